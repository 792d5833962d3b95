#include "Platform/Report/PreparedPages.h"

#include "Platform/Report/Fp3.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/ReportXml.h"
#include "Platform/Rtl/Files.h"

#include <charconv>
#include <cmath>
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

constexpr std::size_t kMaxPictures = 10000;

constexpr const char* kLineStyles[] = {"solid", "dash", "dot", "dashdot", "dashdotdot", "double"};
constexpr const char* kHAligns[] = {"left", "right", "center", "block"};
constexpr const char* kVAligns[] = {"top", "bottom", "center"};
constexpr const char* kShapes[] = {"rect", "roundrect", "ellipse", "triangle", "diamond", "diagonal1", "diagonal2", "polygon"};
// The corners of a polygon: no slice or area of a chart needs more.
constexpr std::size_t kMaxPolygonPoints = 10000;

// The index of an attribute's name among the names; the first when the attribute is missing.
template <std::size_t N>
int Choice(const pugi::xml_node& node, const char* name, const char* const (&names)[N]) {
  const pugi::xml_attribute attribute = node.attribute(name);
  if (!attribute) return 0;
  for (std::size_t i = 0; i < N; ++i)
    if (std::strcmp(attribute.value(), names[i]) == 0) return static_cast<int>(i);
  xml::Fail(kDocument, node, u"неизвестное значение " + rtl::Utf8ToString(name) + u"=\"" +
                                 rtl::Utf8ToString(attribute.value()) + u"\".");
}

std::uint32_t ColorOr(const pugi::xml_node& node, const char* name, std::uint32_t fallback) {
  if (!node.attribute(name)) return fallback;
  if (std::strcmp(node.attribute(name).value(), "none") == 0) return kNoColor;
  return xml::Color(kDocument, node, name);
}

TPenSpec ReadPen(const pugi::xml_node& node, const char* width, const char* color, const char* style) {
  TPenSpec pen;
  pen.Width = xml::Number(kDocument, node, width, kMmPerPixel, 0, kMaxLineWidth);
  pen.Color = ColorOr(node, color, 0);
  pen.Style = static_cast<TLineStyle>(Choice(node, style, kLineStyles));
  return pen;
}

void ReadBox(const pugi::xml_node& node, TBoxItem& box) {
  box.X = Coordinate(node, "x");
  box.Y = Coordinate(node, "y");
  box.Width = xml::Number(kDocument, node, "w", 0, 0, kMaxPageSide, true);
  box.Height = xml::Number(kDocument, node, "h", 0, 0, kMaxPageSide, true);
  box.Fill = ColorOr(node, "fill", kNoColor);
  box.Frame.Sides = static_cast<std::uint8_t>(xml::Number(kDocument, node, "frame", 0, 0, TFrameSpec::fAll));
  box.Frame.Pen = ReadPen(node, "fw", "fc", "fs");
}

int Rotation(const pugi::xml_node& node) {
  return static_cast<int>(xml::Number(kDocument, node, "rot", 0, 0, 360));
}

int Index(const pugi::xml_node& node, const char* name, std::size_t count) {
  if (count == 0) xml::Fail(kDocument, node, u"ссылка на " + rtl::Utf8ToString(name) + u", которого нет.");
  return static_cast<int>(xml::Number(kDocument, node, name, 0, 0, static_cast<double>(count) - 1, true));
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
  Pictures.clear();
  Pages.clear();
  Source.reset();
  Outline.clear();
  Notices.clear();
}

int TPreparedDocument::PageCount() const { return Source ? Source->Count() : static_cast<int>(Pages.size()); }

std::shared_ptr<const TPreparedPage> TPreparedDocument::Page(int index) const {
  if (Source) return Source->Page(index);
  // The page stays where it is: the pointer shares nothing and lives as long as the document.
  return std::shared_ptr<const TPreparedPage>(std::shared_ptr<const TPreparedPage>(), &Pages.at(static_cast<std::size_t>(index)));
}

const TFontSpec& TPreparedDocument::FontAt(int index) const {
  if (Source) return Source->Font(index);
  static const TFontSpec kDefault;
  return index >= 0 && static_cast<std::size_t>(index) < Fonts.size() ? Fonts[static_cast<std::size_t>(index)] : kDefault;
}

TPreparedDocument TPreparedDocument::Loaded() const {
  if (!Source) return *this;
  TPreparedDocument whole;
  whole.Pictures = Pictures;
  whole.Outline = Outline;
  whole.Notices = Notices;
  for (int i = 0; i < Source->Count(); ++i) whole.Pages.push_back(*Source->Page(i));
  for (int i = 0; i < Source->FontCount(); ++i) whole.Fonts.push_back(Source->Font(i));
  return whole;
}

int TPreparedDocument::AddPicture(std::string bytes) {
  for (std::size_t i = 0; i < Pictures.size(); ++i)
    if (Pictures[i]->Bytes() == bytes) return static_cast<int>(i);
  const std::size_t used = PicturePixels();
  Pictures.push_back(TPicture::Decode(std::move(bytes), used < kMaxDocumentPicturePixels ? kMaxDocumentPicturePixels - used : 0));
  return static_cast<int>(Pictures.size() - 1);
}

std::size_t TPreparedDocument::PicturePixels() const {
  std::size_t pixels = 0;
  for (const auto& picture : Pictures) pixels += picture->Pixels().size();
  return pixels;
}

void TPreparedDocument::Read(std::string_view utf8Xml) {
  if (IsFp3(utf8Xml.substr(0, 4096))) return ReadFp3(MemoryBytes(std::string(utf8Xml)), *this);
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
    font.Underline = xml::Flag(node, "underline", false);
    font.StrikeOut = xml::Flag(node, "strike", false);
    font.Color = xml::Color(kDocument, node, "color");
    std::string family;
    if (!ResolveFontFamily(font.Name, family)) xml::Fail(kDocument, node, u"шрифт \"" + font.Name + u"\" не установлен в системе.");
    read.Fonts.push_back(font);
  }
  for (pugi::xml_node node : root.children()) {
    if (node.type() != pugi::node_element) continue;
    const std::string_view tag = node.name();
    if (tag == "Font") continue;
    if (tag == "Picture") {
      if (read.Pictures.size() >= kMaxPictures) xml::Fail(kDocument, root, u"слишком много рисунков.");
      const std::string_view text = node.text().get();
      std::string bytes;
      if (text.size() / 4 * 3 > kMaxPictureBytes) xml::Fail(kDocument, node, u"рисунок слишком велик.");
      if (!DecodeBase64(text, bytes)) xml::Fail(kDocument, node, u"рисунок не в виде base64.");
      const std::size_t used = read.PicturePixels();
      read.Pictures.push_back(TPicture::Decode(std::move(bytes), kMaxDocumentPicturePixels - used));
      if (!read.Pictures.back()->Valid() && read.Pictures.back()->Error() == kPictureTooLarge && used > 0)
        xml::Fail(kDocument, node, u"рисунки отчета вместе слишком велики.");
      continue;
    }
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
        run.Angle = xml::Number(kDocument, item, "rot", 0, 0, 360);
      } else if (kind == "L" || kind == "Ln") {
        TLineItem line;
        line.X1 = Coordinate(item, "x1");
        line.Y1 = Coordinate(item, "y1");
        line.X2 = Coordinate(item, "x2");
        line.Y2 = Coordinate(item, "y2");
        line.Width = xml::Number(kDocument, item, "w", 0.2, 0, kMaxLineWidth);
        line.Color = ColorOr(item, "c", 0);
        line.Style = static_cast<TLineStyle>(Choice(item, "s", kLineStyles));
        if (kind == "L") page.Lines.push_back(line);
        else page.Objects.emplace_back(line);
      } else if (kind == "M") {
        TMemoItem memo;
        ReadBox(item, memo);
        memo.Text = xml::PrintableText(xml::Body(kDocument, item));
        memo.Font = Index(item, "f", read.Fonts.size());
        memo.HAlign = static_cast<THorzAlign>(Choice(item, "ha", kHAligns));
        memo.VAlign = static_cast<TVertAlign>(Choice(item, "va", kVAligns));
        memo.WordWrap = xml::Flag(item, "wrap", true);
        memo.GapX = xml::Number(kDocument, item, "gx", 2 * kMmPerPixel, 0, kMaxPageSide);
        memo.GapY = xml::Number(kDocument, item, "gy", 1 * kMmPerPixel, 0, kMaxPageSide);
        memo.LineSpacing = xml::Number(kDocument, item, "ls", 2 * kMmPerPixel, 0, kMaxPageSide);
        memo.Rotation = Rotation(item);
        memo.Clip = xml::Flag(item, "clip", true);
        memo.RightToLeft = xml::Flag(item, "rtl", false);
        memo.CharSpacing = xml::Number(kDocument, item, "cs", 0, -kMaxLineWidth, kMaxLineWidth);
        memo.ParagraphGap = xml::Number(kDocument, item, "pg", 0, 0, kMaxPageSide);
        memo.Underlines = xml::Flag(item, "ul", false);
        page.Objects.emplace_back(std::move(memo));
      } else if (kind == "S") {
        TShapeItem shape;
        ReadBox(item, shape);
        shape.Kind = static_cast<TShapeKind>(Choice(item, "kind", kShapes));
        shape.Curve = xml::Number(kDocument, item, "curve", 2, 0, kMaxPageSide);
        if (shape.Kind == TShapeKind::skPolygon) {
          // "x,y x,y ...", from the box's corner
          auto number = [](std::string_view text, double& value) {
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            return error == std::errc() && end == text.data() + text.size() && std::fabs(value) <= kMaxPageSide;
          };
          std::istringstream points(item.attribute("pts").value());
          for (std::string pair; points >> pair;) {
            const std::size_t comma = pair.find(',');
            double x = 0, y = 0;
            if (shape.Points.size() >= kMaxPolygonPoints || comma == std::string::npos ||
                !number(std::string_view(pair).substr(0, comma), x) || !number(std::string_view(pair).substr(comma + 1), y))
              xml::Fail(kDocument, item, u"неверные точки многоугольника.");
            shape.Points.push_back({x, y});
          }
        }
        page.Objects.emplace_back(std::move(shape));
      } else if (kind == "P") {
        TPictureItem picture;
        ReadBox(item, picture);
        picture.Picture = item.attribute("pic") ? Index(item, "pic", read.Pictures.size()) : -1;
        picture.Stretched = xml::Flag(item, "stretch", true);
        picture.KeepAspectRatio = xml::Flag(item, "keep", true);
        picture.Center = xml::Flag(item, "center", false);
        picture.Missing = xml::Flag(item, "missing", false);
        page.Objects.emplace_back(picture);
      } else if (kind == "B") {
        TBarcodeItem barcode;
        ReadBox(item, barcode);
        barcode.Kind = xml::Text(kDocument, item, "kind");
        barcode.Data = xml::PrintableText(xml::Body(kDocument, item));
        barcode.ShowText = xml::Flag(item, "text", true);
        barcode.Rotation = Rotation(item);
        barcode.Color = ColorOr(item, "c", 0);
        barcode.Font = item.attribute("f") ? Index(item, "f", read.Fonts.size()) : 0;
        page.Objects.emplace_back(std::move(barcode));
      } else if (kind == "K") {
        TCheckItem check;
        ReadBox(item, check);
        check.Checked = xml::Flag(item, "checked", true);
        check.Style = static_cast<std::uint8_t>(xml::Number(kDocument, item, "style", 1, 0, 3));
        check.Color = ColorOr(item, "c", 0);
        page.Objects.emplace_back(check);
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
  if (Source) return Loaded().Write();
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
    if (font.Underline) out += " underline=\"1\"";
    if (font.StrikeOut) out += " strike=\"1\"";
    if (font.Color != 0) out += " color=\"" + xml::FormatColor(font.Color) + "\"";
    out += "/>\n";
  }
  for (const auto& picture : Pictures) {
    out += "<Picture>";
    out += EncodeBase64(picture->Bytes());
    out += "</Picture>\n";
  }
  auto color = [&out](const char* name, std::uint32_t value, std::uint32_t fallback) {
    if (value == fallback) return;
    out += ' ';
    out += name;
    out += "=\"";
    out += value == kNoColor ? std::string("none") : xml::FormatColor(value);
    out += '"';
  };
  auto choice = [&out](const char* name, int value, const char* const* names) {
    if (value == 0) return;
    out += ' ';
    out += name;
    out += "=\"";
    out += names[value];
    out += '"';
  };
  auto flag = [&out](const char* name, bool value, bool fallback) {
    if (value == fallback) return;
    out += ' ';
    out += name;
    out += value ? "=\"1\"" : "=\"0\"";
  };
  auto box = [&](const char* tag, const TBoxItem& b) {
    out += '<';
    out += tag;
    number("x", b.X);
    number("y", b.Y);
    number("w", b.Width);
    number("h", b.Height);
    color("fill", b.Fill, kNoColor);
    if (b.Frame.Sides != 0) number("frame", b.Frame.Sides);
    if (b.Frame.Pen.Width != kMmPerPixel) number("fw", b.Frame.Pen.Width);
    color("fc", b.Frame.Pen.Color, 0);
    choice("fs", static_cast<int>(b.Frame.Pen.Style), kLineStyles);
  };
  auto object = [&](const TPageObject& o) {
    if (const auto* m = std::get_if<TMemoItem>(&o)) {
      box("M", *m);
      number("f", m->Font);
      choice("ha", static_cast<int>(m->HAlign), kHAligns);
      choice("va", static_cast<int>(m->VAlign), kVAligns);
      flag("wrap", m->WordWrap, true);
      if (m->GapX != 2 * kMmPerPixel) number("gx", m->GapX);
      if (m->GapY != 1 * kMmPerPixel) number("gy", m->GapY);
      if (m->LineSpacing != 2 * kMmPerPixel) number("ls", m->LineSpacing);
      if (m->Rotation != 0) number("rot", m->Rotation);
      flag("clip", m->Clip, true);
      flag("rtl", m->RightToLeft, false);
      if (m->CharSpacing != 0) number("cs", m->CharSpacing);
      if (m->ParagraphGap != 0) number("pg", m->ParagraphGap);
      flag("ul", m->Underlines, false);
      out += '>';
      escaped(m->Text);
      out += "</M>\n";
    } else if (const auto* sh = std::get_if<TShapeItem>(&o)) {
      box("S", *sh);
      choice("kind", static_cast<int>(sh->Kind), kShapes);
      if (sh->Curve != 2) number("curve", sh->Curve);
      if (sh->Kind == TShapeKind::skPolygon) {
        out += " pts=\"";
        for (std::size_t i = 0; i < sh->Points.size(); ++i) {
          if (i > 0) out += ' ';
          out += xml::Format(sh->Points[i].X) + ',' + xml::Format(sh->Points[i].Y);
        }
        out += '"';
      }
      out += "/>\n";
    } else if (const auto* p = std::get_if<TPictureItem>(&o)) {
      box("P", *p);
      if (p->Picture >= 0) number("pic", p->Picture);
      flag("missing", p->Missing, false);
      flag("stretch", p->Stretched, true);
      flag("keep", p->KeepAspectRatio, true);
      flag("center", p->Center, false);
      out += "/>\n";
    } else if (const auto* b = std::get_if<TBarcodeItem>(&o)) {
      box("B", *b);
      out += " kind=\"";
      escaped(b->Kind);
      out += '"';
      flag("text", b->ShowText, true);
      if (b->Rotation != 0) number("rot", b->Rotation);
      color("c", b->Color, 0);
      number("f", b->Font);
      out += '>';
      escaped(b->Data);
      out += "</B>\n";
    } else if (const auto* k = std::get_if<TCheckItem>(&o)) {
      box("K", *k);
      flag("checked", k->Checked, true);
      if (k->Style != 1) number("style", k->Style);
      color("c", k->Color, 0);
      out += "/>\n";
    } else if (const auto* l = std::get_if<TLineItem>(&o)) {
      out += "<Ln";
      number("x1", l->X1);
      number("y1", l->Y1);
      number("x2", l->X2);
      number("y2", l->Y2);
      number("w", l->Width);
      color("c", l->Color, 0);
      choice("s", static_cast<int>(l->Style), kLineStyles);
      out += "/>\n";
    }
  };
  for (const TPreparedPage& page : Pages) {
    out += "<Page";
    number("width", page.Width);
    number("height", page.Height);
    out += ">\n";
    for (const TPageObject& o : page.Objects) object(o);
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
      choice("s", static_cast<int>(l.Style), kLineStyles);
      out += "/>\n";
    }
    for (const TTextRun& t : page.Texts) {
      out += "<T";
      number("x", t.X);
      number("y", t.Y);
      number("f", t.Font);
      if (t.Angle != 0) number("rot", t.Angle);
      out += '>';
      escaped(t.Text);
      out += "</T>\n";
    }
    out += "</Page>\n";
  }
  out += "</PreparedReport>\n";
  return out;
}

namespace {
TNoticeLog noticeLog;
}  // namespace

void SetNoticeLog(TNoticeLog log) { noticeLog = std::move(log); }

void LogNotices(const std::vector<String>& notices, std::size_t first) {
  if (!noticeLog) return;
  for (std::size_t i = first; i < notices.size(); ++i) noticeLog(notices[i]);
}

void TfrxPreviewPages::LoadFromStream(TStream& stream) {
  stream.Seek(0, soFromBeginning);
  const std::int64_t size = stream.Size();
  char head[4096];
  const std::int64_t got = stream.Read(head, sizeof head);
  stream.Seek(0, soFromBeginning);
  if (got > 0 && IsFp3(std::string_view(head, static_cast<std::size_t>(got)))) {
    if (static_cast<std::uint64_t>(size) > kMaxFp3Bytes) throw EfrxError(kDocument + u": файл слишком велик.");
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      const std::int64_t n = stream.Read(bytes.data() + done, static_cast<std::int64_t>(bytes.size() - done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    ReadFp3(MemoryBytes(std::move(bytes)), document_);
    LogNotices(document_.Notices);
    return;
  }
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
  const std::string bytes = WriteFp3(document_);
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TfrxPreviewPages::LoadFromFile(const String& fileName) {
  if (!FileExists(fileName)) {
    document_.Clear();
    return;
  }
  std::ifstream in(rtl::StringToUtf8(fileName), std::ios::binary);
  if (!in) throw EfrxError(u"Не удалось открыть файл \"" + fileName + u"\".");
  char head[4096];
  in.read(head, sizeof head);
  if (IsFp3(std::string_view(head, static_cast<std::size_t>(in.gcount())))) {
    ReadFp3(FileBytes(fileName), document_);
    LogNotices(document_.Notices);
    return;
  }
  in.clear();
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
  WriteFileAtomically(fileName, WriteFp3(document_), u"Не удалось записать файл \"" + fileName + u"\".");
}

}  // namespace frx
