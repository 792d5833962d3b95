#include "Platform/Report/PreparedPages.h"

#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/ReportXml.h"
#include "Platform/Rtl/Files.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace frx {

namespace {

constexpr const char* kRoot = "PreparedReport";
const String kDocument = u"Подготовленный отчет";

// Holds prepared pages to their bounds while their bytes come in, so that a file of countless small
// elements is refused before a tree of them is built.
class TBoundedBytes {
 public:
  void Add(std::string_view chunk) {
    if (chunk.size() > kMaxPreparedBytes - bytes_.size()) Refuse(u"файл слишком велик.");
    for (char c : chunk)
      if (c == '<' || c == '=') ++markup_;
    if (markup_ > kMaxPreparedMarkup) Refuse(u"слишком много элементов и атрибутов.");
    bytes_.append(chunk);
  }
  std::string& Bytes() { return bytes_; }

 private:
  [[noreturn]] static void Refuse(const String& what) { throw EfrxError(kDocument + u": " + what); }
  std::string bytes_;
  std::size_t markup_ = 0;
};

constexpr std::size_t kChunk = std::size_t{1} << 20;

double Coordinate(const pugi::xml_node& node, const char* name) {
  return xml::Number(kDocument, node, name, 0, -kMaxCoordinate, kMaxCoordinate);
}

}  // namespace

int TPreparedDocument::AddFont(const TFontSpec& font) {
  for (std::size_t i = 0; i < Fonts.size(); ++i)
    if (Fonts[i] == font) return static_cast<int>(i);
  Fonts.push_back(font);
  return static_cast<int>(Fonts.size() - 1);
}

void TPreparedDocument::Clear() {
  Fonts.clear();
  Pages.clear();
}

void TPreparedDocument::Read(std::string_view utf8Xml) {
  // Checked a chunk at a time, as the loaders do; the copy is what the parser would make anyway.
  TBoundedBytes bounded;
  for (std::size_t at = 0; at < utf8Xml.size(); at += kChunk) bounded.Add(utf8Xml.substr(at, kChunk));
  ReadChecked(bounded.Bytes());
}

void TPreparedDocument::ReadChecked(std::string& utf8Xml) {
  pugi::xml_document doc;
  xml::ParseInPlace(doc, utf8Xml, kDocument);
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != kRoot) throw EfrxError(u"Файл не является подготовленным отчетом.");
  if (root.attribute("version").as_int(0) != 1)
    throw EfrxError(u"Подготовленный отчет другой версии: " + rtl::Utf8ToString(root.attribute("version").value()) + u".");
  TPreparedDocument read;
  for (pugi::xml_node node : root.children("Font")) {
    if (read.Fonts.size() >= kMaxFonts) xml::Fail(kDocument, root, u"слишком много шрифтов.");
    TFontSpec font;
    font.Name = xml::Text(kDocument, node, "name");
    font.Size = xml::Number(kDocument, node, "size", 10, 1, kMaxFontSize);
    font.Bold = xml::Flag(node, "bold", false);
    font.Italic = xml::Flag(node, "italic", false);
    font.Color = xml::Color(kDocument, node, "color");
    std::string family;
    if (!ResolveFontFamily(font.Name, family)) xml::Fail(kDocument, node, u"шрифт \"" + font.Name + u"\" не установлен в системе.");
    read.Fonts.push_back(font);
  }
  for (pugi::xml_node node : root.children()) {
    if (node.type() != pugi::node_element) continue;
    const std::string_view tag = node.name();
    if (tag == "Font") continue;
    if (tag != "Page") xml::Fail(kDocument, node, u"неизвестный элемент.");
    if (read.Pages.size() >= kMaxPages) xml::Fail(kDocument, root, u"слишком много страниц.");
    TPreparedPage& page = read.Pages.emplace_back();
    page.Width = xml::Number(kDocument, node, "width", 0, kMinPageSide, kMaxPageSide, true);
    page.Height = xml::Number(kDocument, node, "height", 0, kMinPageSide, kMaxPageSide, true);
    std::size_t items = 0;
    for (pugi::xml_node item : node.children()) {
      if (item.type() != pugi::node_element) continue;
      if (++items > kMaxItemsPerPage) xml::Fail(kDocument, node, u"слишком много объектов на странице.");
      const std::string_view kind = item.name();
      if (kind == "T") {
        TTextRun& run = page.Texts.emplace_back();
        run.X = Coordinate(item, "x");
        run.Y = Coordinate(item, "y");
        run.Font = static_cast<int>(xml::Number(kDocument, item, "f", 0, 0, static_cast<double>(read.Fonts.size()) - 1, true));
        run.Text = xml::PrintableText(xml::Body(kDocument, item));
      } else if (kind == "L") {
        TLineItem& line = page.Lines.emplace_back();
        line.X1 = Coordinate(item, "x1");
        line.Y1 = Coordinate(item, "y1");
        line.X2 = Coordinate(item, "x2");
        line.Y2 = Coordinate(item, "y2");
        line.Width = xml::Number(kDocument, item, "w", 0.2, 0, kMaxLineWidth);
        line.Color = xml::Color(kDocument, item, "c");
      } else if (kind == "R") {
        TRectItem& rect = page.Rects.emplace_back();
        rect.X = Coordinate(item, "x");
        rect.Y = Coordinate(item, "y");
        rect.Width = xml::Number(kDocument, item, "w", 0, 0, kMaxPageSide, true);
        rect.Height = xml::Number(kDocument, item, "h", 0, 0, kMaxPageSide, true);
        rect.LineWidth = xml::Number(kDocument, item, "lw", 0.2, 0, kMaxLineWidth);
        rect.Color = xml::Color(kDocument, item, "c");
      } else {
        xml::Fail(kDocument, item, u"неизвестный объект страницы.");
      }
    }
  }
  *this = std::move(read);
}

std::string TPreparedDocument::Write() const {
  // Written by hand: a thousand pages of runs go out several times faster than through a DOM.
  std::string out;
  out.reserve(64 + Pages.size() * 4096);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PreparedReport version=\"1\">\n";
  auto escaped = [&out](std::u16string_view text) {
    const std::string utf8 = rtl::StringToUtf8(text);
    for (char c : utf8) {
      switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\r': out += "&#13;"; break;
        case '\n': out += "&#10;"; break;
        case '\t': out += "&#9;"; break;
        default: out += c;
      }
    }
  };
  auto number = [&out](const char* name, double value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += xml::Format(value);
    out += '"';
  };
  for (const TFontSpec& font : Fonts) {
    out += "<Font name=\"";
    escaped(font.Name);
    out += '"';
    number("size", font.Size);
    if (font.Bold) out += " bold=\"1\"";
    if (font.Italic) out += " italic=\"1\"";
    if (font.Color != 0) out += " color=\"" + xml::FormatColor(font.Color) + "\"";
    out += "/>\n";
  }
  for (const TPreparedPage& page : Pages) {
    out += "<Page";
    number("width", page.Width);
    number("height", page.Height);
    out += ">\n";
    for (const TRectItem& r : page.Rects) {
      out += "<R";
      number("x", r.X);
      number("y", r.Y);
      number("w", r.Width);
      number("h", r.Height);
      number("lw", r.LineWidth);
      if (r.Color != 0) out += " c=\"" + xml::FormatColor(r.Color) + "\"";
      out += "/>\n";
    }
    for (const TLineItem& l : page.Lines) {
      out += "<L";
      number("x1", l.X1);
      number("y1", l.Y1);
      number("x2", l.X2);
      number("y2", l.Y2);
      number("w", l.Width);
      if (l.Color != 0) out += " c=\"" + xml::FormatColor(l.Color) + "\"";
      out += "/>\n";
    }
    for (const TTextRun& t : page.Texts) {
      out += "<T";
      number("x", t.X);
      number("y", t.Y);
      number("f", t.Font);
      out += '>';
      escaped(t.Text);
      out += "</T>\n";
    }
    out += "</Page>\n";
  }
  out += "</PreparedReport>\n";
  return out;
}

void TfrxPreviewPages::LoadFromStream(TStream& stream) {
  stream.Seek(0, soFromBeginning);
  const std::int64_t size = stream.Size();
  if (size < 0 || static_cast<std::uint64_t>(size) > kMaxPreparedBytes) throw EfrxError(kDocument + u": файл слишком велик.");
  TBoundedBytes bounded;
  std::string chunk(kChunk, '\0');
  for (;;) {
    const std::int64_t n = stream.Read(chunk.data(), static_cast<std::int64_t>(chunk.size()));
    if (n <= 0) break;
    bounded.Add(std::string_view(chunk).substr(0, static_cast<std::size_t>(n)));
  }
  document_.ReadChecked(bounded.Bytes());
}

void TfrxPreviewPages::SaveToStream(TStream& stream) const {
  const std::string bytes = document_.Write();
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TfrxPreviewPages::LoadFromFile(const String& fileName) {
  if (!FileExists(fileName)) {
    document_.Clear();
    return;
  }
  std::ifstream in(rtl::StringToUtf8(fileName), std::ios::binary);
  if (!in) throw EfrxError(u"Не удалось открыть файл \"" + fileName + u"\".");
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<std::uint64_t>(size) > kMaxPreparedBytes) throw EfrxError(kDocument + u": файл слишком велик.");
  in.seekg(0);
  TBoundedBytes bounded;
  std::string chunk(kChunk, '\0');
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    bounded.Add(std::string_view(chunk).substr(0, static_cast<std::size_t>(in.gcount())));
  }
  if (in.bad()) throw EfrxError(u"Не удалось прочитать файл \"" + fileName + u"\".");
  document_.ReadChecked(bounded.Bytes());
}

void TfrxPreviewPages::SaveToFile(const String& fileName) const {
  WriteFileAtomically(fileName, document_.Write(), u"Не удалось записать файл \"" + fileName + u"\".");
}

}  // namespace frx
