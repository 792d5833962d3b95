// Reading prepared reports (.fp3): where each page lies is found by a scan of the bytes, the small
// sections (templates, dictionary, outline, pictures) are parsed and kept, and a page is parsed when
// it is drawn.
#include "Platform/Report/Fp3.h"

#include "Platform/Report/Fr3Model.h"
#include "Platform/Report/ReportBarcodes.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/ReportLayout.h"
#include "Platform/Report/ReportXml.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/Strings.h"

#include <pugixml.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <deque>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

namespace frx {

namespace {

const String kFp3 = u"Подготовленный отчет";

[[noreturn]] void Refuse(const String& what) { throw EfrxError(kFp3 + u": " + what); }

String Num(std::uint64_t n) { return IntToStr(static_cast<std::int64_t>(n)); }

class TMemoryBytes final : public IByteSource {
 public:
  explicit TMemoryBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::string Read(std::uint64_t offset, std::size_t count) const override {
    if (offset > bytes_.size() || count > bytes_.size() - offset) Refuse(u"документ оборван.");
    return bytes_.substr(static_cast<std::size_t>(offset), count);
  }

 private:
  std::string bytes_;
};

// Reads at offsets (pread), so that pages are read on any thread without a shared position.
class TFileBytes final : public IByteSource {
 public:
  explicit TFileBytes(const String& fileName) : name_(fileName) {
    // Not blocking: a pipe at the name would wait for a writer; only a regular file is read.
    fd_ = ::open(rtl::StringToUtf8(fileName).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw EfrxError(u"Не удалось открыть файл \"" + fileName + u"\". " + rtl::FileErrorReason(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      throw EfrxError(u"Файл \"" + fileName + u"\" " + rtl::InputFileProblem(fileName) + u".");
    }
    const off_t size = ::lseek(fd_, 0, SEEK_END);
    if (size < 0) {
      ::close(fd_);
      throw EfrxError(u"Не удалось прочитать файл \"" + fileName + u"\".");
    }
    size_ = static_cast<std::uint64_t>(size);
  }
  ~TFileBytes() override { ::close(fd_); }
  TFileBytes(const TFileBytes&) = delete;
  TFileBytes& operator=(const TFileBytes&) = delete;

  std::uint64_t Size() const override { return size_; }
  std::string Read(std::uint64_t offset, std::size_t count) const override {
    std::string out(count, '\0');
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(fd_, out.data() + done, count - done, static_cast<off_t>(offset + done));
      if (n <= 0) throw EfrxError(u"Не удалось прочитать файл \"" + name_ + u"\": он изменился или оборван.");
      done += static_cast<std::size_t>(n);
    }
    return out;
  }

 private:
  String name_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// --- the scan -----------------------------------------------------------------------------------

struct TSpan {
  std::string Name;
  std::uint64_t Start = 0, End = 0;
};

struct TScan {
  std::string Root;
  std::vector<TSpan> Sections;  // the root's children
  std::vector<TSpan> Pages;     // the children of previewpages
};

// Finds the root's children and the pages by their tags alone, a chunk at a time: quoted values,
// comments, CDATA and processing instructions are stepped over; whatever else is wrong with the
// markup is found by the parser of the part it is in.
class TScanner {
 public:
  TScan Run(const IByteSource& bytes) {
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    for (std::uint64_t at = 0; at < bytes.Size(); at += kChunk) {
      const std::string chunk = bytes.Read(at, static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, bytes.Size() - at)));
      for (std::size_t i = 0; i < chunk.size(); ++i) {
        // Attribute values and the text between tags are most of a page: stepped over whole.
        if (state_ == kQuote || (state_ == kText && depth_ > 0)) {
          const void* next = std::memchr(chunk.data() + i, state_ == kQuote ? quote_ : '<', chunk.size() - i);
          if (next == nullptr) break;
          i = static_cast<std::size_t>(static_cast<const char*>(next) - chunk.data());
        }
        Step(chunk[i], at + i);
      }
    }
    if (scan_.Root.empty()) Refuse(u"это не подготовленный отчет FastReport.");
    if (depth_ != 0 || state_ != kText) Refuse(u"документ оборван.");
    return std::move(scan_);
  }

 private:
  enum State { kText, kLt, kName, kInTag, kQuote, kEndName, kBang, kComment, kCData, kPI };

  void Step(char c, std::uint64_t at) {
    switch (state_) {
      case kText:
        if (c == '<') {
          state_ = kLt;
          tagStart_ = at;
        } else if (depth_ == 0 && !scan_.Root.empty() && c != ' ' && c != '\n' && c != '\r' && c != '\t') {
          Refuse(u"после корневого элемента есть текст.");
        }
        break;
      case kLt:
        name_.clear();
        if (c == '/') state_ = kEndName;
        else if (c == '?') state_ = kPI, tail_.clear();
        else if (c == '!') state_ = kBang, tail_.clear();
        else state_ = kName, name_ += c;
        break;
      case kName:
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>') {
          state_ = kInTag;
          last_ = 0;
          Step(c, at);
        } else if (name_.size() < 256) {
          name_ += c;
        }
        break;
      case kInTag:
        if (c == '"' || c == '\'') {
          quote_ = c;
          state_ = kQuote;
        } else if (c == '>') {
          Open(last_ == '/', at + 1);
          state_ = kText;
        }
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') last_ = c;
        break;
      case kQuote:
        if (c == quote_) state_ = kInTag, last_ = c;
        break;
      case kEndName:
        if (c == '>') {
          Close(at + 1);
          state_ = kText;
        }
        break;
      case kBang:
        tail_ += c;
        if (tail_ == "--") state_ = kComment, tail_.clear();
        else if (tail_ == "[CDATA[") state_ = kCData, tail_.clear();
        else if (std::string_view("[CDATA[").substr(0, tail_.size()) != tail_ && std::string_view("--").substr(0, tail_.size()) != tail_)
          Refuse(u"объявления <!DOCTYPE> и <!ENTITY> в нем не допускаются.");
        break;
      case kComment:
      case kCData:
      case kPI: {
        tail_ += c;
        if (tail_.size() > 3) tail_.erase(0, tail_.size() - 3);
        const std::string_view end = state_ == kComment ? "-->" : state_ == kCData ? "]]>" : "?>";
        if (std::string_view(tail_).size() >= end.size() && std::string_view(tail_).substr(tail_.size() - end.size()) == end)
          state_ = kText;
        break;
      }
    }
  }

  void Open(bool empty, std::uint64_t end) {
    if (depth_ == 0) {
      if (!scan_.Root.empty()) Refuse(u"в нем больше одного корневого элемента.");
      scan_.Root = name_;
      if (name_ != "preparedreport") Refuse(u"это не подготовленный отчет FastReport.");
    } else if (depth_ == 1) {
      scan_.Sections.push_back({name_, tagStart_, end});
      inPages_ = name_ == "previewpages";
    } else if (depth_ == 2 && inPages_) {
      if (scan_.Pages.size() >= kMaxPages) Refuse(u"больше " + Num(kMaxPages) + u" страниц.");
      scan_.Pages.push_back({name_, tagStart_, end});
    }
    if (!empty) {
      if (++depth_ > kMaxFp3Nesting + 3) Refuse(u"вложенность элементов глубже " + Num(kMaxFp3Nesting) + u".");
    } else if (depth_ == 0) {
      Refuse(u"в нем нет ни одной страницы.");
    }
  }

  void Close(std::uint64_t end) {
    if (depth_ == 0) Refuse(u"лишний закрывающий тег.");
    --depth_;
    if (depth_ == 1) {
      if (!scan_.Sections.empty()) scan_.Sections.back().End = end;
      inPages_ = false;
    } else if (depth_ == 2 && inPages_ && !scan_.Pages.empty()) {
      scan_.Pages.back().End = end;
    }
  }

  TScan scan_;
  State state_ = kText;
  std::size_t depth_ = 0;
  bool inPages_ = false;
  std::uint64_t tagStart_ = 0;
  std::string name_, tail_;
  char quote_ = '"', last_ = 0;
};

// --- attributes ---------------------------------------------------------------------------------

// Old versions wrote names in the ANSI code page beside UTF-8 texts.
String AttrText(std::string_view bytes) { return xml::FileText(bytes); }

bool ParseNumber(std::string_view text, double& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  char copy[64];
  if (text.empty() || text.size() > sizeof copy) return false;
  for (std::size_t i = 0; i < text.size(); ++i) copy[i] = text[i] == ',' ? '.' : text[i];
  auto [end, error] = std::from_chars(copy, copy + text.size(), value);
  return error == std::errc() && end == copy + text.size() && std::isfinite(value);
}

// Millimetres to a millionth, so that a page written and read again gives the same numbers (and no
// negative zero).
double Micro(double mm) {
  const double r = std::round(mm * 1e6) / 1e6;
  return r == 0 ? 0.0 : r;
}

bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A template's attributes with a page object's own over them; the page names the common ones
// short (l, t, w, h for the box, u for the text).
class TAttrs {
 public:
  void Add(const pugi::xml_node& node, bool instance) {
    for (pugi::xml_attribute a : node.attributes()) {
      std::string_view name = a.name();
      if (instance) {
        if (name == "l") name = "Left";
        else if (name == "t") name = "Top";
        else if (name == "w") name = "Width";
        else if (name == "h") name = "Height";
        else if (name == "u") name = "Text";
        else if (name == "x") name = "Text";  // the 3.x form: the text in the file's 8-bit code page
        else if (name.size() <= 2) unknown_.push_back(name);
      }
      list_.emplace_back(name, a.value());
    }
  }
  const char* Get(std::string_view name) const {
    for (auto it = list_.rbegin(); it != list_.rend(); ++it)
      if (it->first == name) return it->second;
    return nullptr;
  }
  bool Has(std::string_view prefix) const {
    for (const auto& [name, value] : list_)
      if (name.substr(0, prefix.size()) == prefix) return true;
    return false;
  }

  // Short names of the page's own attributes this reader does not know: what they held is lost.
  const std::vector<std::string_view>& Unknown() const { return unknown_; }

 private:
  std::vector<std::pair<std::string_view, const char*>> list_;
  std::vector<std::string_view> unknown_;
};

// --- the source ---------------------------------------------------------------------------------

struct TTemplatePage {
  pugi::xml_node Node;
  std::unordered_map<std::string, pugi::xml_node> Objects;  // by Name
};

struct TOwnedXml {
  std::string Bytes;
  pugi::xml_document Doc;
};

class TFp3Source final : public IPageSource {
 public:
  std::shared_ptr<const IByteSource> Bytes;
  std::vector<TSpan> Spans;
  std::vector<std::size_t> Templates;  // each page's template page
  std::vector<std::unique_ptr<TOwnedXml>> Sections;
  std::vector<TTemplatePage> TemplatePages;
  std::unordered_map<std::string, pugi::xml_node> Dictionary;  // resolved to template objects
  std::vector<pugi::xml_node> CachedPictures;                  // by ImageIndex - 1
  // A picture's file bytes (or its place in the cache) to its index in the document; filled while
  // the document is read, only looked up after.
  mutable std::map<std::string, int, std::less<>> PictureIndex;

  int Count() const override { return static_cast<int>(Spans.size()); }
  std::shared_ptr<const TPreparedPage> Page(int index) const override;
  const TFontSpec& Font(int index) const override {
    static const TFontSpec kDefault;
    std::lock_guard lock(mutex_);
    return index >= 0 && static_cast<std::size_t>(index) < fonts_.size() ? fonts_[static_cast<std::size_t>(index)] : kDefault;
  }

  int FontCount() const override {
    std::lock_guard lock(mutex_);
    return static_cast<int>(fonts_.size());
  }

  int AddFont(const TFontSpec& font) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < fonts_.size(); ++i)
      if (fonts_[i] == font) return static_cast<int>(i);
    if (fonts_.size() >= kMaxFonts) Refuse(u"больше " + Num(kMaxFonts) + u" разных шрифтов.");
    fonts_.push_back(font);
    return static_cast<int>(fonts_.size() - 1);
  }

  // Builds page index; notices and new pictures go to the document being read (the first pass only).
  TPreparedPage Build(int index, TPreparedDocument* reading) const;

 private:
  mutable std::mutex mutex_;
  mutable std::deque<TFontSpec> fonts_;  // a font given out stays where it is
  mutable std::vector<std::pair<int, std::shared_ptr<const TPreparedPage>>> cache_;
};

std::shared_ptr<const TPreparedPage> TFp3Source::Page(int index) const {
  if (index < 0 || index >= Count()) throw EfrxError(kFp3 + u": страницы " + Num(static_cast<std::uint64_t>(index) + 1) + u" нет.");
  {
    std::lock_guard lock(mutex_);
    for (const auto& [i, page] : cache_)
      if (i == index) return page;
  }
  auto page = std::make_shared<const TPreparedPage>(Build(index, nullptr));
  std::lock_guard lock(mutex_);
  // A few pages are kept: the preview redraws the shown one, the export asks for each once.
  constexpr std::size_t kKept = 4;
  if (cache_.size() >= kKept) cache_.erase(cache_.begin());
  cache_.emplace_back(index, page);
  return page;
}

// --- building a page ----------------------------------------------------------------------------

constexpr std::uint32_t kEmptyFrameColor = 0x808080;

std::uint32_t FromTColor(std::int64_t v, bool fill) {
  if (v == fr3::kColorNone || v == 0x1FFFFFFF) return kNoColor;
  if (v < 0 || (v & 0xFF000000) != 0) return fr3::SystemColor(static_cast<std::uint32_t>(v), fill ? kNoColor : 0);
  return static_cast<std::uint32_t>((v & 0xFF) << 16 | (v & 0xFF00) | ((v >> 16) & 0xFF));
}

struct TNamedColor {
  const char* Name;
  std::uint32_t Rgb;
};
constexpr TNamedColor kColors[] = {{"clBlack", 0x000000}, {"clMaroon", 0x800000}, {"clGreen", 0x008000},
                                   {"clOlive", 0x808000}, {"clNavy", 0x000080},   {"clPurple", 0x800080},
                                   {"clTeal", 0x008080},  {"clGray", 0x808080},   {"clSilver", 0xC0C0C0},
                                   {"clRed", 0xFF0000},   {"clLime", 0x00FF00},   {"clYellow", 0xFFFF00},
                                   {"clBlue", 0x0000FF},  {"clFuchsia", 0xFF00FF}, {"clAqua", 0x00FFFF},
                                   {"clWhite", 0xFFFFFF}};

class TPageBuilder {
 public:
  TPageBuilder(const TFp3Source& source, TPreparedPage& page, TPreparedDocument* reading, int pageNo)
      : source_(source), page_(page), reading_(reading), pageNo_(pageNo) {}

  void Run(const pugi::xml_node& pageNode, const TTemplatePage& templ) {
    TAttrs attrs;
    attrs.Add(templ.Node, false);
    attrs.Add(pageNode, false);
    // Millimetres held as coordinates are, so that a page written back reads back the same.
    page_.Width = Micro(Number(attrs, "PaperWidth", 210, kMinPageSide, kMaxPageSide));
    page_.Height = Micro(Number(attrs, "PaperHeight", 297, kMinPageSide, kMaxPageSide));
    marginX_ = Micro(Number(attrs, "LeftMargin", 10, 0, kMaxPageSide));
    marginY_ = Micro(Number(attrs, "TopMargin", 10, 0, kMaxPageSide));
    TFontSpec font;
    font.Size = 9.75;  // the component's default: Arial of 13 pixels
    ReadFont(attrs, font);
    Walk(pageNode, 0, 0, font, 0);
  }

 private:
  [[noreturn]] void Fail(const String& what) const {
    Refuse(u"страница " + Num(static_cast<std::uint64_t>(pageNo_) + 1) + u": " + what);
  }

  double Number(const TAttrs& attrs, const char* name, double fallback, double low, double high) const {
    const char* text = attrs.Get(name);
    if (text == nullptr) return fallback;
    double value = 0;
    if (!ParseNumber(text, value)) Fail(u"значение " + rtl::Utf8ToString(name) + u"=\"" + AttrText(text) + u"\" не число.");
    if (value < low || value > high)
      Fail(u"значение " + rtl::Utf8ToString(name) + u"=\"" + AttrText(text) + u"\" вне пределов от " +
           rtl::Utf8ToString(xml::Format(low)) + u" до " + rtl::Utf8ToString(xml::Format(high)) + u".");
    return value;
  }

  // A coordinate in units of the component, as millimetres, held to the limits.
  double Units(const TAttrs& attrs, const char* name, double low = -kMaxCoordinate, double high = kMaxCoordinate) const {
    const double mm = Number(attrs, name, 0, -1e12, 1e12) * kMmPerPixel;
    if (mm < low || mm > high)
      Fail(u"значение " + rtl::Utf8ToString(name) + u" вне пределов от " + rtl::Utf8ToString(xml::Format(low)) + u" до " +
           rtl::Utf8ToString(xml::Format(high)) + u" мм.");
    return Micro(mm);
  }

  bool Flag(const TAttrs& attrs, const char* name, bool fallback) const {
    const char* text = attrs.Get(name);
    if (text == nullptr) return fallback;
    if (SameAscii(text, "True") || std::strcmp(text, "1") == 0 || std::strcmp(text, "-1") == 0) return true;
    if (SameAscii(text, "False") || std::strcmp(text, "0") == 0) return false;
    return fallback;
  }

  std::uint32_t Color(const TAttrs& attrs, const char* name, std::uint32_t fallback, bool fill) const {
    const char* text = attrs.Get(name);
    if (text == nullptr) return fallback;
    std::string_view t(text);
    for (const TNamedColor& c : kColors)
      if (SameAscii(t, c.Name)) return c.Rgb;
    if (SameAscii(t, "clNone")) return kNoColor;
    std::int64_t v = 0;
    if (!t.empty() && t[0] == '$') {
      std::uint64_t u = 0;
      auto [end, error] = std::from_chars(t.data() + 1, t.data() + t.size(), u, 16);
      if (error != std::errc() || end != t.data() + t.size() || u > 0xFFFFFFFFull) return fallback;
      v = static_cast<std::int32_t>(static_cast<std::uint32_t>(u));
    } else {
      auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (error != std::errc() || end != t.data() + t.size()) return fallback;
    }
    return FromTColor(v, fill);
  }

  int Choice(const TAttrs& attrs, const char* name, std::initializer_list<const char*> names, int fallback) const {
    const char* text = attrs.Get(name);
    if (text == nullptr) return fallback;
    int i = 0;
    for (const char* n : names) {
      if (SameAscii(text, n)) return i;
      ++i;
    }
    double number = 0;
    if (ParseNumber(text, number) && number >= 0 && number < static_cast<double>(names.size()) && number == std::floor(number))
      return static_cast<int>(number);
    return fallback;
  }

  String Text(const TAttrs& attrs, const char* name) const {
    const char* text = attrs.Get(name);
    if (text == nullptr) return String();
    if (std::strlen(text) > kMaxTextLength * 4) Fail(u"текст длиннее " + Num(kMaxTextLength) + u" символов.");
    String value = AttrText(text);
    if (value.size() > kMaxTextLength) Fail(u"текст длиннее " + Num(kMaxTextLength) + u" символов.");
    return xml::PrintableText(std::move(value));
  }

  void ReadFont(const TAttrs& attrs, TFontSpec& font) {
    if (attrs.Get("Font.Name") != nullptr) {
      String name = Text(attrs, "Font.Name");
      std::string family;
      if (!ResolveFontFamily(name, family)) {
        Notice(u"Шрифт «" + name + u"» не установлен: его тексты напечатаны шрифтом Arial");
        name = u"Arial";
      }
      font.Name = name;
    }
    // Sizes to a millionth of a point, which the writer's decimals give back exactly.
    if (attrs.Get("Font.Size") != nullptr) {
      font.Size = Micro(Number(attrs, "Font.Size", 10, 1, kMaxFontSize));
    } else if (attrs.Get("Font.Height") != nullptr) {
      const double height = std::fabs(Number(attrs, "Font.Height", -13, -kMaxFontSize * 2, kMaxFontSize * 2));
      font.Size = Micro(std::clamp(height * 72 / 96, 1.0, kMaxFontSize));
    }
    if (attrs.Get("Font.Style") != nullptr) {
      const char* style = attrs.Get("Font.Style");
      int bits = 0;
      double number = 0;
      if (ParseNumber(style, number)) {
        bits = number >= 0 && number <= 15 ? static_cast<int>(number) : 0;
      } else {
        const std::string_view s(style);
        if (s.find("fsBold") != std::string_view::npos) bits |= 1;
        if (s.find("fsItalic") != std::string_view::npos) bits |= 2;
        if (s.find("fsUnderline") != std::string_view::npos) bits |= 4;
        if (s.find("fsStrikeOut") != std::string_view::npos) bits |= 8;
      }
      font.Bold = bits & 1;
      font.Italic = bits & 2;
      font.Underline = bits & 4;
      font.StrikeOut = bits & 8;
    }
    font.Color = Color(attrs, "Font.Color", font.Color, false);
    if (font.Color == kNoColor) font.Color = 0;
  }

  // A place on the page from a band's offset and the object's own, held to the limits that each
  // of them is: a document that passes them is written back with the sum and must read again.
  double Place(double at, const char* name) const {
    if (std::fabs(at) > kMaxCoordinate)
      Fail(u"значение " + rtl::Utf8ToString(name) + u" вместе со смещением бэнда вне пределов от " +
           rtl::Utf8ToString(xml::Format(-kMaxCoordinate)) + u" до " + rtl::Utf8ToString(xml::Format(kMaxCoordinate)) + u" мм.");
    return at;
  }

  void ReadBox(const TAttrs& attrs, double ox, double oy, TBoxItem& box) {
    box.X = Place(Micro(marginX_ + ox + Units(attrs, "Left")), "Left");
    box.Y = Place(Micro(marginY_ + oy + Units(attrs, "Top")), "Top");
    box.Width = Units(attrs, "Width", 0, kMaxPageSide);
    box.Height = Units(attrs, "Height", 0, kMaxPageSide);
    ReadFill(attrs, box);
    int typ = 0;
    if (const char* text = attrs.Get("Frame.Typ")) {
      double number = 0;
      if (ParseNumber(text, number)) {
        typ = number >= 0 && number <= 15 ? static_cast<int>(number) : 0;
      } else {
        const std::string_view s(text);
        if (s.find("ftLeft") != std::string_view::npos) typ |= fr3::ftLeft;
        if (s.find("ftRight") != std::string_view::npos) typ |= fr3::ftRight;
        if (s.find("ftTop") != std::string_view::npos) typ |= fr3::ftTop;
        if (s.find("ftBottom") != std::string_view::npos) typ |= fr3::ftBottom;
      }
    }
    box.Frame.Sides = static_cast<std::uint8_t>(((typ & fr3::ftLeft) ? TFrameSpec::fLeft : 0) | ((typ & fr3::ftTop) ? TFrameSpec::fTop : 0) |
                                                ((typ & fr3::ftRight) ? TFrameSpec::fRight : 0) |
                                                ((typ & fr3::ftBottom) ? TFrameSpec::fBottom : 0));
    box.Frame.Pen = Pen(attrs);
  }

  // The fill of later versions (FillType, Fill.*), else the old Color; the object's entry in the
  // document's dictionary gives what the page entry does not.
  void ReadFill(const TAttrs& attrs, TBoxItem& box) const {
    box.Fill = Color(attrs, "Color", kNoColor, true);
    const int type = Choice(attrs, "FillType", {"ftBrush", "ftGradient", "ftGlass"}, 0);
    if (type == 1) {
      box.Fill = Color(attrs, "Fill.StartColor", 0xFFFFFF, true);
      box.GradientEnd = Color(attrs, "Fill.EndColor", 0, true);
      const int style = Choice(attrs, "Fill.GradientStyle", {"gsHorizontal", "gsVertical", "gsElliptic", "gsRectangle", "gsVertCenter", "gsHorizCenter"}, 0);
      box.Gradient = static_cast<TGradient>(style + 1);
      if (box.Fill == kNoColor || box.GradientEnd == kNoColor) box.Gradient = TGradient::None;
      return;
    }
    if (type == 2) {
      box.Fill = Color(attrs, "Fill.Color", 0xFFFFFF, true);
      return;
    }
    box.Fill = Color(attrs, "Fill.BackColor", box.Fill, true);
    const int style = Choice(attrs, "Fill.Style", {"bsSolid", "bsClear", "bsHorizontal", "bsVertical", "bsFDiagonal", "bsBDiagonal", "bsCross", "bsDiagCross"}, 0);
    if (style == 1) box.Fill = kNoColor;
    if (style >= 2) {
      box.Hatch = static_cast<THatch>(style - 1);
      box.HatchColor = Color(attrs, "Fill.ForeColor", 0, false);
      if (box.HatchColor == kNoColor) box.Hatch = THatch::None;
    }
  }

  TPenSpec Pen(const TAttrs& attrs) {
    TPenSpec pen;
    pen.Width = attrs.Get("Frame.Width") != nullptr ? Units(attrs, "Frame.Width", 0, kMaxLineWidth) : kMmPerPixel;
    pen.Color = Color(attrs, "Frame.Color", 0, false);
    static const std::initializer_list<const char*> kStyles = {"fsSolid", "fsDash", "fsDot", "fsDashDot", "fsDashDotDot", "fsDouble", "fsAltDot", "fsSquare"};
    const int style = Choice(attrs, "Frame.Style", kStyles, 0);
    pen.Style = style >= 6 ? TLineStyle::lsDot : static_cast<TLineStyle>(style);
    return pen;
  }

  void Notice(const String& text) {
    if (reading_ == nullptr) return;
    std::vector<String>& notices = reading_->Notices;
    if (notices.size() > kMaxNotices || std::find(notices.begin(), notices.end(), text) != notices.end()) return;
    notices.push_back(notices.size() < kMaxNotices ? text : String(kMoreNotices));
  }

  void Add(TPageObject object) {
    if (page_.Objects.size() >= kMaxItemsPerPage) Fail(u"больше " + Num(kMaxItemsPerPage) + u" объектов на странице.");
    page_.Objects.push_back(std::move(object));
  }

  static bool IsBand(std::string_view cls) {
    static const std::set<std::string_view> kBands = {
        "TfrxReportTitle", "TfrxReportSummary", "TfrxPageHeader",    "TfrxPageFooter",  "TfrxColumnHeader",
        "TfrxColumnFooter", "TfrxHeader",       "TfrxFooter",        "TfrxMasterData",  "TfrxDetailData",
        "TfrxSubdetailData", "TfrxDataBand4",   "TfrxDataBand5",     "TfrxDataBand6",   "TfrxGroupHeader",
        "TfrxGroupFooter",  "TfrxChild",        "TfrxOverlay",       "TfrxNullBand"};
    return kBands.count(cls) != 0;
  }

  void Walk(const pugi::xml_node& parent, double ox, double oy, const TFontSpec& parentFont, std::size_t depth) {
    if (depth > kMaxFp3Nesting) Fail(u"вложенность объектов глубже " + Num(kMaxFp3Nesting) + u".");
    for (pugi::xml_node node : parent.children()) {
      if (node.type() != pugi::node_element) continue;
      const std::string_view tag = node.name();
      pugi::xml_node templ;
      if (auto found = source_.Dictionary.find(std::string(tag)); found != source_.Dictionary.end()) {
        templ = found->second;
      } else if (tag.substr(0, 4) != "Tfrx") {
        Notice(u"Объект «" + AttrText(tag) + u"» не найден в словаре документа и не напечатан");
        continue;
      }
      const std::string_view cls = templ ? std::string_view(templ.name()) : tag;
      TAttrs attrs;
      if (templ) attrs.Add(templ, false);
      attrs.Add(node, true);
      if (!Flag(attrs, "Visible", true)) continue;
      TFontSpec font = parentFont;
      ReadFont(attrs, font);
      if (IsBand(cls) || (cls.find("View") == std::string_view::npos && node.first_child().type() == pugi::node_element)) {
        Walk(node, ox + Units(attrs, "Left"), oy + Units(attrs, "Top"), font, depth + 1);
        continue;
      }
      if (!attrs.Unknown().empty())
        Notice(u"Объект «" + AttrText(tag) + u"» (" + AttrText(cls) + u") готового отчета прочитан не полностью: атрибут «" +
               AttrText(attrs.Unknown().front()) + u"» не распознан, его данные не напечатаны");
      Object(cls, attrs, ox, oy, font);
    }
  }

  void Object(std::string_view cls, const TAttrs& attrs, double ox, double oy, const TFontSpec& font) {
    if (cls == "TfrxMemoView" || cls == "TfrxSysMemoView" || cls == "TfrxDMPMemoView" || cls == "TfrxRichView") {
      TMemoItem memo;
      ReadBox(attrs, ox, oy, memo);
      if (cls == "TfrxRichView") {
        fr3::TfrxRichView rich;
        if (const char* hex = attrs.Get("PropData")) rich.RichData = Hex(hex);
        memo.Text = xml::PrintableText(rich.PlainText());
        if (memo.Text.size() > kMaxTextLength) Fail(u"текст длиннее " + Num(kMaxTextLength) + u" символов.");
      } else {
        memo.Text = Text(attrs, attrs.Get("Text") != nullptr ? "Text" : attrs.Get("Memo.UTF8W") != nullptr ? "Memo.UTF8W" : "Memo.UTF8");
        if (Flag(attrs, "AllowHTMLTags", false) && !memo.Text.empty()) {
          memo.Html = true;
          if (reading_ != nullptr && memo.Text.find(u'<') != String::npos) {
            std::vector<String> unknown;
            ParseHtmlText(memo.Text, font, &unknown);
            for (const String& tag : unknown)
              Notice(u"Тег <" + tag + u"> в тексте " + ObjectName(attrs) + u" не поддерживается: текст напечатан без него");
          }
        }
      }
      memo.Font = source_.AddFont(font);
      memo.HAlign = static_cast<THorzAlign>(Choice(attrs, "HAlign", {"haLeft", "haRight", "haCenter", "haBlock"}, 0));
      memo.VAlign = static_cast<TVertAlign>(Choice(attrs, "VAlign", {"vaTop", "vaBottom", "vaCenter"}, 0));
      memo.WordWrap = Flag(attrs, "WordWrap", true);
      memo.GapX = attrs.Get("GapX") ? Units(attrs, "GapX", 0, kMaxPageSide) : 2 * kMmPerPixel;
      memo.GapY = attrs.Get("GapY") ? Units(attrs, "GapY", 0, kMaxPageSide) : 1 * kMmPerPixel;
      memo.LineSpacing = attrs.Get("LineSpacing") ? Units(attrs, "LineSpacing", 0, kMaxPageSide) : 2 * kMmPerPixel;
      const int rotation = static_cast<int>(Number(attrs, "Rotation", 0, -360, 360));
      memo.Rotation = ((rotation % 360) + 360) % 360;
      memo.Clip = Flag(attrs, "Clipped", true);
      memo.CharSpacing = attrs.Get("CharSpacing") ? Units(attrs, "CharSpacing", -kMaxLineWidth, kMaxLineWidth) : 0;
      memo.ParagraphGap = attrs.Get("ParagraphGap") ? Units(attrs, "ParagraphGap", 0, kMaxPageSide) : 0;
      memo.Underlines = Flag(attrs, "Underlines", false);
      Add(std::move(memo));
    } else if (cls == "TfrxLineView") {
      // A line runs from its box's corner by its width and height, either of which may be negative.
      const double x = Place(Micro(marginX_ + ox + Units(attrs, "Left")), "Left");
      const double y = Place(Micro(marginY_ + oy + Units(attrs, "Top")), "Top");
      const double w = Units(attrs, "Width", -kMaxPageSide, kMaxPageSide);
      const double h = Units(attrs, "Height", -kMaxPageSide, kMaxPageSide);
      const TPenSpec pen = Pen(attrs);
      Add(TLineItem{x, y, Micro(x + w), Micro(y + h), pen.Width, pen.Color, pen.Style});
    } else if (cls == "TfrxShapeView") {
      TShapeItem shape;
      ReadBox(attrs, ox, oy, shape);
      shape.Kind = static_cast<TShapeKind>(Choice(attrs, "Shape", {"skRectangle", "skRoundRectangle", "skEllipse", "skTriangle", "skDiamond", "skDiagonal1", "skDiagonal2"}, 0));
      const double curve = Number(attrs, "Curve", 0, 0, 10000);
      if (curve > 0) shape.Curve = Micro(curve * kMmPerPixel);
      Add(std::move(shape));
    } else if (cls == "TfrxPictureView") {
      TPictureItem picture;
      ReadBox(attrs, ox, oy, picture);
      picture.Stretched = Flag(attrs, "Stretched", true);
      picture.KeepAspectRatio = Flag(attrs, "KeepAspectRatio", true);
      picture.Center = Flag(attrs, "Center", false);
      picture.Picture = PictureOf(attrs, picture.Missing);
      Add(std::move(picture));
    } else if (cls == "TfrxBarCodeView" || cls == "TfrxBarcode2DView") {
      TBarcodeItem code;
      ReadBox(attrs, ox, oy, code);
      code.Kind = attrs.Get("BarType") ? Text(attrs, "BarType") : String(cls == "TfrxBarCodeView" ? u"bcCode39" : u"bcCodeQR");
      code.Data = Text(attrs, "Text");
      if (code.Data.size() > fr3::kMaxBarcodeData) Fail(u"данные штрихкода длиннее " + Num(fr3::kMaxBarcodeData) + u" символов.");
      code.ShowText = Flag(attrs, "ShowText", true);
      const int rotation = static_cast<int>(Number(attrs, "Rotation", 0, -360, 360));
      code.Rotation = ((rotation % 360) + 360) % 360 / 90 * 90;
      code.Font = source_.AddFont(font);
      if (reading_ != nullptr && !code.Data.empty()) {
        const TBarcodeSymbol symbol = EncodeBarcode(code.Kind, code.Data);
        if (!symbol.Error.empty()) Notice(u"Штрихкод " + ObjectName(attrs) + u" не напечатан: " + symbol.Error);
      }
      Add(std::move(code));
    } else if (cls == "TfrxCheckBoxView") {
      TCheckItem check;
      ReadBox(attrs, ox, oy, check);
      check.Checked = Flag(attrs, "Checked", true);
      check.Style = check.Checked ? static_cast<std::uint8_t>(Choice(attrs, "CheckStyle", {"csCross", "csCheck", "csLineCross", "csPlus"}, 1))
                                  : static_cast<std::uint8_t>(Choice(attrs, "UncheckStyle", {"usEmpty", "usCross", "usLineCross", "usMinus"}, 0));
      check.Color = Color(attrs, "CheckColor", 0, false);
      Add(std::move(check));
    } else if (cls == "TfrxGradientView") {
      TMemoItem box;
      ReadBox(attrs, ox, oy, box);
      box.Fill = Color(attrs, "BeginColor", 0x808080, true);
      box.GradientEnd = Color(attrs, "EndColor", 0xFFFFFF, true);
      box.Gradient = static_cast<TGradient>(
          Choice(attrs, "Style", {"gsHorizontal", "gsVertical", "gsElliptic", "gsRectangle", "gsVertCenter", "gsHorizCenter"}, 0) + 1);
      if (box.Fill == kNoColor || box.GradientEnd == kNoColor) box.Gradient = TGradient::None;
      box.Font = source_.AddFont(font);
      Add(std::move(box));
    } else {
      // What cannot be drawn keeps its place as an empty frame and is named once; the object is
      // kept as it came, for the document written again.
      const char* name = attrs.Get("Name");
      auto object = std::make_shared<TUnsupportedObject>();
      object->Class = std::string(cls);
      object->Name = name != nullptr ? AttrText(name) : String();
      ReadBox(attrs, ox, oy, object->Box);
      TMemoItem frame;
      frame.X = object->Box.X, frame.Y = object->Box.Y, frame.Width = object->Box.Width, frame.Height = object->Box.Height;
      frame.Frame.Sides = TFrameSpec::fAll;
      frame.Frame.Pen = {kMmPerPixel, kEmptyFrameColor, TLineStyle::lsSolid};
      frame.Font = source_.AddFont(font);
      frame.Unsupported = std::move(object);
      Add(std::move(frame));
      Notice(u"Объект «" + AttrText(name != nullptr ? name : "") + u"» (" + AttrText(cls) + u") не поддерживается и не напечатан");
    }
  }

  std::string Hex(std::string_view text) const {
    if (text.size() / 2 > kMaxPictureBytes) Fail(u"данные объекта больше " + Num(kMaxPictureBytes >> 20) + u" МБ.");
    std::string out;
    out.reserve(text.size() / 2);
    auto digit = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
      const int hi = digit(text[i]), lo = digit(text[i + 1]);
      if (hi < 0 || lo < 0) return std::string();
      out += static_cast<char>(hi << 4 | lo);
    }
    return out;
  }

  static String ObjectName(const TAttrs& attrs) {
    const char* name = attrs.Get("Name");
    return u"«" + AttrText(name != nullptr ? name : "") + u"»";
  }

  // A picture the page names that cannot be drawn leaves an empty frame, and is named once.
  void PictureNotice(const TAttrs& attrs, const String& why) {
    Notice(u"Рисунок " + ObjectName(attrs) + u" не напечатан: " + why + u"; на его месте пустая рамка");
  }

  int Checked(const TAttrs& attrs, int index) {
    if (reading_ != nullptr && index >= 0 && static_cast<std::size_t>(index) < reading_->Pictures.size())
      if (const auto& picture = reading_->Pictures[static_cast<std::size_t>(index)]; !picture->Valid())
        PictureNotice(attrs, picture->Error().empty() ? String(u"его не удалось прочитать") : picture->Error());
    return index;
  }

  // The picture of a picture object; `missing` is set when it names one that cannot be had (an
  // empty picture is none and prints nothing).
  int PictureOf(const TAttrs& attrs, bool& missing) {
    std::string bytes;
    if (const char* data = attrs.Get("Picture.PropData")) {
      bytes = std::string(fr3::DecodePicture(Hex(data)).Bytes);
      missing = bytes.empty() && data[0] != 0;
      if (missing && reading_ != nullptr) PictureNotice(attrs, u"его не удалось прочитать");
    } else if (attrs.Get("ImageIndex") != nullptr) {
      const double index = Number(attrs, "ImageIndex", 0, 0, 1e9);
      if (index < 1 || index > static_cast<double>(source_.CachedPictures.size())) {
        missing = true;
        if (reading_ != nullptr)
          PictureNotice(attrs, u"в кэше рисунков документа нет рисунка № " +
                                   rtl::Utf8ToString(xml::Format(index)) + u" (их " + Num(source_.CachedPictures.size()) + u")");
        return -1;
      }
      return Checked(attrs, source_.PictureIndex.find(CachedKey(static_cast<std::size_t>(index) - 1))->second);
    }
    if (bytes.empty()) return -1;
    if (auto found = source_.PictureIndex.find(bytes); found != source_.PictureIndex.end()) return Checked(attrs, found->second);
    if (reading_ == nullptr) return -1;  // every picture was taken in when the document was read
    if (reading_->Pictures.size() >= 10000) Fail(u"больше 10000 рисунков.");
    const int index = reading_->AddPicture(bytes);
    source_.PictureIndex.emplace(std::move(bytes), index);
    return Checked(attrs, index);
  }

  std::string CachedKey(std::size_t i) const { return "\x01" "cache" + std::to_string(i); }

  const TFp3Source& source_;
  TPreparedPage& page_;
  TPreparedDocument* reading_;
  int pageNo_;
  double marginX_ = 0, marginY_ = 0;
};

TPreparedPage TFp3Source::Build(int index, TPreparedDocument* reading) const {
  const TSpan& span = Spans[static_cast<std::size_t>(index)];
  std::string bytes = Bytes->Read(span.Start, static_cast<std::size_t>(span.End - span.Start));
  pugi::xml_document doc;
  const bool nul = xml::MendNul(bytes);
  xml::ParseInPlace(doc, bytes, kFp3 + u", страница " + Num(static_cast<std::uint64_t>(index) + 1));
  TPreparedPage page;
  if (nul && reading != nullptr && std::find(reading->Notices.begin(), reading->Notices.end(), kNulNotice) == reading->Notices.end() &&
      reading->Notices.size() < kMaxNotices)
    reading->Notices.push_back(kNulNotice);
  TPageBuilder(*this, page, reading, index).Run(doc.document_element(), TemplatePages[Templates[static_cast<std::size_t>(index)]]);
  return page;
}

// The template object a dictionary name stands for: "Page<N>.<object name>", or another entry.
pugi::xml_node Resolve(const std::string& shortName, const std::unordered_map<std::string, std::string>& entries,
                       const std::vector<TTemplatePage>& pages) {
  std::set<std::string> seen;
  std::string name = shortName;
  for (;;) {
    if (!seen.insert(name).second) Refuse(u"ссылки словаря замыкаются в круг на «" + AttrText(shortName) + u"».");
    auto entry = entries.find(name);
    if (entry == entries.end()) return {};
    const std::string& target = entry->second;
    if (entries.count(target) != 0) {
      name = target;
      continue;
    }
    const std::size_t dot = target.find('.');
    if (dot != std::string::npos && target.compare(0, 4, "Page") == 0) {
      std::size_t page = 0;
      auto [end, error] = std::from_chars(target.data() + 4, target.data() + dot, page);
      if (error == std::errc() && end == target.data() + dot) {
        if (page >= pages.size())
          Refuse(u"словарь ссылается на страницу шаблона " + Num(page + 1) + u", а их в документе " + Num(pages.size()) + u".");
        auto found = pages[page].Objects.find(target.substr(dot + 1));
        return found != pages[page].Objects.end() ? found->second : pugi::xml_node();
      }
    }
    for (const TTemplatePage& p : pages)
      if (auto found = p.Objects.find(target); found != p.Objects.end()) return found->second;
    return {};
  }
}

void CollectNames(const pugi::xml_node& node, TTemplatePage& page, std::size_t depth) {
  if (depth > kMaxFp3Nesting) Refuse(u"вложенность объектов шаблона глубже " + Num(kMaxFp3Nesting) + u".");
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    if (const char* name = child.attribute("Name").value(); *name) page.Objects.emplace(name, child);
    CollectNames(child, page, depth + 1);
  }
}

}  // namespace

std::shared_ptr<const IByteSource> MemoryBytes(std::string bytes) { return std::make_shared<TMemoryBytes>(std::move(bytes)); }
std::shared_ptr<const IByteSource> FileBytes(const String& fileName) { return std::make_shared<TFileBytes>(fileName); }

bool IsFp3(std::string_view head) {
  // Saved compressed: gzip members of its XML.
  if (head.substr(0, 2) == "\x1F\x8B") return true;
  // The root's name after the declaration, comments and white space.
  std::size_t at = 0;
  if (head.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
  for (int guard = 0; guard < 64; ++guard) {
    at = head.find('<', at);
    if (at == std::string_view::npos || at + 1 >= head.size()) return false;
    if (head[at + 1] == '?' || head[at + 1] == '!') {
      const std::size_t end = head.find('>', at);
      if (end == std::string_view::npos) return false;
      at = end + 1;
      continue;
    }
    const std::string_view name = head.substr(at + 1, 14);
    return name == "preparedreport" && (head.size() == at + 15 || std::strchr(" \t\r\n/>", head[at + 15]) != nullptr);
  }
  return false;
}

void ReadFp3(std::shared_ptr<const IByteSource> bytes, TPreparedDocument& document, const TPageVisitor& eachPage) {
  if (bytes->Size() > kMaxFp3Bytes) Refuse(u"файл больше " + Num(kMaxFp3Bytes >> 20) + u" МБ.");
  // A report the preview saved compressed is read from its XML, inflated whole: every member, as
  // gzip reads them.
  std::size_t trailing = 0;
  if (bytes->Size() >= 2 && bytes->Read(0, 2) == "\x1F\x8B") {
    const String over = kFp3 + u": сжатый отчет распаковывается больше чем в " + Num(kMaxFp3InflatedBytes >> 20) + u" МБ.";
    if (bytes->Size() > kMaxFp3InflatedBytes) throw EfrxError(over);
    bytes = MemoryBytes(fr3::InflateGzip(bytes->Read(0, static_cast<std::size_t>(bytes->Size())), kMaxFp3InflatedBytes,
                                         kFp3 + u": сжатые данные повреждены: ", over, trailing));
  }
  TScan scan = TScanner().Run(*bytes);
  auto source = std::make_shared<TFp3Source>();
  source->Bytes = bytes;
  TPreparedDocument read;
  if (trailing > 0) read.Notices.push_back(u"Сжатый подготовленный отчет: после сжатых данных " + Num(trailing) + u" байт лишние, они не прочитаны");

  std::size_t held = 0;
  std::unordered_map<std::string, std::string> entries;
  pugi::xml_node outline, pictures;
  for (const TSpan& section : scan.Sections) {
    if (section.Name == "previewpages") continue;
    if (section.Name != "sourcepages" && section.Name != "dictionary" && section.Name != "outline" && section.Name != "picturecache")
      continue;  // the report's options, logical page numbers: nothing that is drawn
    const std::uint64_t size = section.End - section.Start;
    if (size > kMaxFp3SectionBytes - held) Refuse(u"шаблоны, словарь и рисунки вместе больше " + Num(kMaxFp3SectionBytes >> 20) + u" МБ.");
    held += static_cast<std::size_t>(size);
    auto owned = std::make_unique<TOwnedXml>();
    owned->Bytes = bytes->Read(section.Start, static_cast<std::size_t>(size));
    if (xml::MendNul(owned->Bytes) && std::find(read.Notices.begin(), read.Notices.end(), kNulNotice) == read.Notices.end()) read.Notices.push_back(kNulNotice);
    xml::ParseInPlace(owned->Doc, owned->Bytes, kFp3 + u", раздел " + rtl::Utf8ToString(section.Name));
    pugi::xml_node root = owned->Doc.document_element();
    if (section.Name == "sourcepages") {
      for (pugi::xml_node page : root.children()) {
        if (page.type() != pugi::node_element) continue;
        if (source->TemplatePages.size() >= kMaxBands) Refuse(u"больше " + Num(kMaxBands) + u" страниц шаблона.");
        TTemplatePage& t = source->TemplatePages.emplace_back();
        t.Node = page;
        CollectNames(page, t, 0);
      }
    } else if (section.Name == "dictionary") {
      for (pugi::xml_node entry : root.children())
        if (entry.type() == pugi::node_element) entries[entry.name()] = entry.attribute("name").value();
    } else if (section.Name == "outline") {
      outline = root;
    } else {
      pictures = root;
    }
    source->Sections.push_back(std::move(owned));
  }
  for (const auto& [name, target] : entries)
    if (pugi::xml_node node = Resolve(name, entries, source->TemplatePages)) source->Dictionary.emplace(name, node);

  // The picture cache, in the order pictures name it (ImageIndex from 1).
  if (pictures) {
    for (pugi::xml_node item : pictures.children()) {
      if (item.type() != pugi::node_element) continue;
      if (source->CachedPictures.size() >= 10000) Refuse(u"больше 10000 рисунков.");
      const std::size_t i = source->CachedPictures.size();
      source->CachedPictures.push_back(item);
      const char* hex = item.attribute("Picture.PropData").value();
      std::string data;
      if (std::strlen(hex) / 2 > kMaxPictureBytes) Refuse(u"рисунок больше " + Num(kMaxPictureBytes >> 20) + u" МБ.");
      for (std::size_t k = 0; hex[k] != 0 && hex[k + 1] != 0; k += 2) {
        auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
        const int hi = digit(hex[k]), lo = digit(hex[k + 1]);
        if (hi < 0 || lo < 0) break;
        data += static_cast<char>(hi << 4 | lo);
      }
      const std::size_t used = read.PicturePixels();
      const int index = read.AddPicture(std::string(fr3::DecodePicture(data).Bytes));
      if (!read.Pictures[static_cast<std::size_t>(index)]->Valid() && read.Pictures[static_cast<std::size_t>(index)]->Error() == kPictureTooLarge && used > 0)
        Refuse(u"рисунки отчета вместе больше " + Num(kMaxDocumentPicturePixels >> 20) + u" миллионов точек.");
      source->PictureIndex.emplace("\x01" "cache" + std::to_string(i), index);
    }
  }

  if (source->TemplatePages.empty()) Refuse(u"в нем нет страниц шаблона (sourcepages).");
  for (std::size_t i = 0; i < scan.Pages.size(); ++i) {
    const TSpan& span = scan.Pages[i];
    if (span.End <= span.Start) Refuse(u"страница " + Num(i + 1) + u" оборвана.");
    if (span.End - span.Start > kMaxFp3PageBytes) Refuse(u"страница " + Num(i + 1) + u" больше " + Num(kMaxFp3PageBytes >> 20) + u" МБ.");
    std::size_t templ = 0;
    const std::string_view name = span.Name;
    auto [end, error] = std::from_chars(name.data() + std::min<std::size_t>(4, name.size()), name.data() + name.size(), templ);
    if (name.substr(0, 4) != "page" || name.size() == 4 || error != std::errc() || end != name.data() + name.size())
      Refuse(u"неизвестный элемент <" + AttrText(name) + u"> среди страниц.");
    if (templ >= source->TemplatePages.size())
      Refuse(u"страница " + Num(i + 1) + u" построена на странице шаблона " + Num(templ + 1) + u", а их в документе " +
             Num(source->TemplatePages.size()) + u".");
    source->Templates.push_back(templ);
  }
  source->Spans = std::move(scan.Pages);

  // The outline: items within items, each leading to a page and a place on it.
  if (outline) {
    std::function<void(const pugi::xml_node&, int)> items = [&](const pugi::xml_node& parent, int level) {
      if (level > static_cast<int>(kMaxFp3Nesting)) Refuse(u"вложенность оглавления глубже " + Num(kMaxFp3Nesting) + u".");
      for (pugi::xml_node item : parent.children("item")) {
        if (read.Outline.size() >= kMaxFp3OutlineItems) Refuse(u"в оглавлении больше " + Num(kMaxFp3OutlineItems) + u" пунктов.");
        TOutlineItem entry;
        entry.Text = xml::PrintableText(AttrText(item.attribute("text").value()));
        if (entry.Text.size() > kMaxTextLength) Refuse(u"пункт оглавления длиннее " + Num(kMaxTextLength) + u" символов.");
        double page = 0, top = 0;
        if (!ParseNumber(item.attribute("page").as_string("0"), page) || page != std::floor(page) || page < 0 ||
            page >= static_cast<double>(source->Spans.size()))
          Refuse(u"пункт оглавления «" + entry.Text + u"» ведет на страницу " + AttrText(item.attribute("page").value()) +
                 u", а их в документе " + Num(source->Spans.size()) + u".");
        if (!ParseNumber(item.attribute("top").as_string("0"), top) || std::fabs(top * kMmPerPixel) > kMaxCoordinate)
          Refuse(u"пункт оглавления «" + entry.Text + u"»: место на странице вне пределов.");
        entry.Page = static_cast<int>(page);
        entry.Top = Micro(top * kMmPerPixel);
        entry.Level = level;
        read.Outline.push_back(std::move(entry));
        items(item, level + 1);
      }
    };
    items(outline, 0);
  }

  // Every page is read once now, so that a document that cannot be drawn is refused whole and what
  // it holds that is not drawn is known before it is shown; none is kept.
  read.Source = source;
  for (int i = 0; i < source->Count(); ++i) {
    const TPreparedPage page = source->Build(i, &read);
    if (eachPage) eachPage(read, page);
  }
  document = std::move(read);
}

}  // namespace frx
