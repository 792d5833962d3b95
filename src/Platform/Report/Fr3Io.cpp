// Reading and writing .fr3 documents.
#include "Platform/Report/Fr3Model.h"

#include "Platform/Report/Fr3Dialog.h"

#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/ReportStream.h"
#include "Platform/Report/ReportTemplate.h"
#include "Platform/Report/ReportXml.h"
#include "Platform/Rtl/Files.h"

#include <pugixml.hpp>
#include <zlib.h>

#include <cctype>
#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace frx::fr3 {

namespace {

const String kFr3Document = u"Шаблон отчета";

[[noreturn]] void Refuse(const String& what) { throw EfrxError(kFr3Document + u": " + what); }

String SizeText(std::size_t n) { return IntToStr(static_cast<std::int64_t>(n)); }

// Old versions wrote names in the ANSI code page beside UTF-8 texts: each attribute is read in
// UTF-8 when it is valid UTF-8, else in Windows-1251.
String AttrText(const char* value) { return xml::FileText(value); }

std::string AttrUtf8(const char* value) {
  const std::string_view bytes(value);
  return rtl::IsValidUtf8(bytes) ? std::string(bytes) : rtl::StringToUtf8(xml::FileText(bytes));
}

bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view TrimAscii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A number with a dot or a decimal comma; false for anything else.
bool ParseNumber(std::string_view text, double& value) {
  text = TrimAscii(text);
  std::string copy(text);
  for (char& c : copy)
    if (c == ',') c = '.';
  if (!copy.empty() && copy[0] == '+') copy.erase(0, 1);
  auto [end, error] = std::from_chars(copy.data(), copy.data() + copy.size(), value);
  return error == std::errc() && end == copy.data() + copy.size() && !copy.empty() && std::isfinite(value);
}

bool ParseInteger(std::string_view text, std::int64_t& value) {
  text = TrimAscii(text);
  if (!text.empty() && text[0] == '$') {
    std::uint64_t u = 0;
    auto [end, error] = std::from_chars(text.data() + 1, text.data() + text.size(), u, 16);
    if (error != std::errc() || end != text.data() + text.size() || text.size() < 2 || u > 0xFFFFFFFFull) return false;
    value = static_cast<std::int64_t>(u);
    return true;
  }
  double d = 0;
  if (!ParseNumber(text, d) || d != std::floor(d) || std::fabs(d) > 4294967295.0) return false;
  value = static_cast<std::int64_t>(d);
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// --- reading ---------------------------------------------------------------------------------

String ObjectLabel(const pugi::xml_node& node) {
  const char* name = node.attribute("Name").value();
  return *name ? u"«" + AttrText(name) + u"» (" + rtl::Utf8ToString(node.name()) + u")" : rtl::Utf8ToString(node.name());
}

class TReadVisitor final : public TPropertyVisitor {
 public:
  explicit TReadVisitor(const pugi::xml_node& node) : node_(node) {}

  void Float(const char* name, double& value, double fallback, double low, double high) override {
    value = fallback;
    const char* text = Find(name);
    if (text == nullptr) return;
    if (!ParseNumber(text, value)) Bad(name, text, u"не число");
    if (value < low || value > high)
      Bad(name, text, u"вне допустимых пределов от " + rtl::Utf8ToString(xml::Format(low)) + u" до " +
                          rtl::Utf8ToString(xml::Format(high)));
    Take(name);
  }
  void Int(const char* name, std::int32_t& value, std::int32_t fallback) override {
    value = fallback;
    const char* text = Find(name);
    if (text == nullptr) return;
    std::int64_t n = 0;
    if (!ParseInteger(text, n) || n < INT32_MIN || n > INT32_MAX) Bad(name, text, u"не целое число");
    value = static_cast<std::int32_t>(n);
    Take(name);
  }
  void Bool(const char* name, bool& value, bool fallback) override {
    value = fallback;
    const char* text = Find(name);
    if (text == nullptr) return;
    const std::string_view t = TrimAscii(text);
    if (SameAscii(t, "True") || t == "1" || t == "-1") value = true;
    else if (SameAscii(t, "False") || t == "0") value = false;
    else return;  // kept as read
    Take(name);
  }
  void Text(const char* name, String& value, std::u16string_view) override {
    const char* text = Find(name);
    if (text == nullptr) return;
    value = AttrText(text);
    if (value.size() > kMaxTextChars)
      Refuse(u"объект " + ObjectLabel(node_) + u": текст " + rtl::Utf8ToString(name) + u" длиннее " +
             SizeText(kMaxTextChars) + u" символов.");
    Take(name);
  }
  void Enum(const char* name, int& value, int fallback, const std::vector<const char*>& names) override {
    value = fallback;
    const char* text = Find(name);
    if (text == nullptr) return;
    const std::string_view t = TrimAscii(text);
    for (std::size_t i = 0; i < names.size(); ++i)
      if (SameAscii(t, names[i])) {
        value = static_cast<int>(i);
        Take(name);
        return;
      }
  }
  void Set(const char* name, int& value, const std::vector<const char*>& bitNames) override {
    value = 0;
    const char* text = Find(name);
    if (text == nullptr) return;
    std::string_view t = TrimAscii(text);
    std::int64_t n = 0;
    if (ParseInteger(t, n)) {
      if (n < 0 || n >= (std::int64_t{1} << bitNames.size())) return;
      value = static_cast<int>(n);
      Take(name);
      return;
    }
    if (!t.empty() && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
    int bits = 0;
    while (!t.empty()) {
      const std::size_t comma = t.find(',');
      const std::string_view word = TrimAscii(t.substr(0, comma));
      t = comma == std::string_view::npos ? std::string_view() : t.substr(comma + 1);
      if (word.empty()) continue;
      bool known = false;
      for (std::size_t i = 0; i < bitNames.size(); ++i)
        if (SameAscii(word, bitNames[i])) {
          bits |= 1 << i;
          known = true;
        }
      if (!known) return;
    }
    value = bits;
    Take(name);
  }
  void Color(const char* name, std::int32_t& value, std::int32_t fallback) override {
    value = fallback;
    const char* text = Find(name);
    if (text == nullptr) return;
    std::int64_t n = 0;
    if (!ParseInteger(text, n)) return;  // a named colour is kept as read
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(n & 0xFFFFFFFF));
    Take(name);
  }
  void Binary(const char* name, std::string& value) override {
    value.clear();
    const char* text = Find(name);
    if (text == nullptr) return;
    const std::string_view hex(text);
    if (hex.size() / 2 > kMaxPictureBytes)
      Refuse(u"объект " + ObjectLabel(node_) + u": данные " + rtl::Utf8ToString(name) + u" больше " +
             SizeText(kMaxPictureBytes >> 20) + u" МБ.");
    if (hex.size() % 2 != 0) Bad(name, "", u"не шестнадцатеричные данные");
    value.resize(hex.size() / 2);
    for (std::size_t i = 0; i < value.size(); ++i) {
      const int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
      if (hi < 0 || lo < 0) Bad(name, "", u"не шестнадцатеричные данные");
      value[i] = static_cast<char>(hi << 4 | lo);
    }
    Take(name);
  }

  const std::set<std::string>& Taken() const { return taken_; }

 private:
  const char* Find(const char* name) const {
    pugi::xml_attribute a = node_.attribute(name);
    return a ? a.value() : nullptr;
  }
  void Take(const char* name) { taken_.insert(name); }
  [[noreturn]] void Bad(const char* name, const char* text, const String& what) const {
    String shown = AttrText(text);
    if (shown.size() > 40) shown = shown.substr(0, 40) + u"…";
    Refuse(u"объект " + ObjectLabel(node_) + u": значение " + rtl::Utf8ToString(name) + u"=\"" + shown + u"\" " + what +
           u".");
  }

  pugi::xml_node node_;
  std::set<std::string> taken_;
};

using TFactory = std::unique_ptr<TNode> (*)();
template <class T>
std::unique_ptr<TNode> Make() {
  return std::make_unique<T>();
}

struct TClassEntry {
  const char* name;
  TFactory make;
  bool band;
  bool dialogControl = false;
};

const TClassEntry kClasses[] = {
    {"TfrxReportPage", Make<TfrxReportPage>, false},
    {"TfrxDataPage", Make<TfrxDataPage>, false},
    {"TfrxDMPPage", Make<TfrxDMPPage>, false},
    {"TfrxDMPMemoView", Make<TfrxDMPMemoView>, false},
    {"TfrxDMPLineView", Make<TfrxDMPLineView>, false},
    {"TfrxDMPCommand", Make<TfrxDMPCommand>, false},
    {"TfrxReportTitle", Make<TfrxReportTitle>, true},
    {"TfrxReportSummary", Make<TfrxReportSummary>, true},
    {"TfrxPageHeader", Make<TfrxPageHeader>, true},
    {"TfrxPageFooter", Make<TfrxPageFooter>, true},
    {"TfrxColumnHeader", Make<TfrxColumnHeader>, true},
    {"TfrxColumnFooter", Make<TfrxColumnFooter>, true},
    {"TfrxHeader", Make<TfrxHeader>, true},
    {"TfrxFooter", Make<TfrxFooter>, true},
    {"TfrxMasterData", Make<TfrxMasterData>, true},
    {"TfrxDetailData", Make<TfrxDetailData>, true},
    {"TfrxSubdetailData", Make<TfrxSubdetailData>, true},
    {"TfrxGroupHeader", Make<TfrxGroupHeader>, true},
    {"TfrxGroupFooter", Make<TfrxGroupFooter>, true},
    {"TfrxChild", Make<TfrxChild>, true},
    {"TfrxOverlay", Make<TfrxOverlay>, true},
    {"TfrxMemoView", Make<TfrxMemoView>, false},
    {"TfrxSysMemoView", Make<TfrxSysMemoView>, false},
    {"TfrxLineView", Make<TfrxLineView>, false},
    {"TfrxShapeView", Make<TfrxShapeView>, false},
    {"TfrxPictureView", Make<TfrxPictureView>, false},
    {"TfrxBarCodeView", Make<TfrxBarCodeView>, false},
    {"TfrxBarcode2DView", Make<TfrxBarcode2DView>, false},
    {"TfrxRichView", Make<TfrxRichView>, false},
    {"TfrxCheckBoxView", Make<TfrxCheckBoxView>, false},
    {"TfrxGradientView", Make<TfrxGradientView>, false},
    {"TfrxCrossView", Make<TfrxCrossView>, false},
    {"TfrxDBCrossView", Make<TfrxDBCrossView>, false},
    {"TfrxChartView", Make<TfrxChartView>, false},
    {"TfrxSubreport", Make<TfrxSubreport>, false},
    {"TfrxDialogPage", Make<TfrxDialogPage>, false},
    {"TfrxLabelControl", Make<TfrxLabelControl>, false, true},
    {"TfrxEditControl", Make<TfrxEditControl>, false, true},
    {"TfrxMemoControl", Make<TfrxMemoControl>, false, true},
    {"TfrxButtonControl", Make<TfrxButtonControl>, false, true},
    {"TfrxBitBtnControl", Make<TfrxBitBtnControl>, false, true},
    {"TfrxCheckBoxControl", Make<TfrxCheckBoxControl>, false, true},
    {"TfrxRadioButtonControl", Make<TfrxRadioButtonControl>, false, true},
    {"TfrxListBoxControl", Make<TfrxListBoxControl>, false, true},
    {"TfrxComboBoxControl", Make<TfrxComboBoxControl>, false, true},
    {"TfrxDateEditControl", Make<TfrxDateEditControl>, false, true},
    {"TfrxMaskEditControl", Make<TfrxMaskEditControl>, false, true},
    {"TfrxDBLookupComboBox", Make<TfrxDBLookupComboBox>, false, true},
    {"TfrxGroupBoxControl", Make<TfrxGroupBoxControl>, false, true},
    {"TfrxPanelControl", Make<TfrxPanelControl>, false, true},
};

const TClassEntry* FindClass(std::string_view name) {
  for (const TClassEntry& e : kClasses)
    if (name == e.name) return &e;
  return nullptr;
}

// Which collections an element holds, and of what items.
std::unique_ptr<TCollectionItem> MakeItem(std::string_view collection) {
  if (collection == "Datasets") return std::make_unique<TDataSetItem>();
  if (collection == "Variables") return std::make_unique<TVariableItem>();
  if (collection == "Highlights") return std::make_unique<THighlightItem>();
  if (collection == "Formats") return std::make_unique<TFormatItem>();
  return nullptr;
}

bool HoldsCollection(const TNode& parent, std::string_view name) {
  if (name == "Datasets" || name == "Variables") return dynamic_cast<const TfrxReport*>(&parent) != nullptr;
  if (name == "Highlights" || name == "Formats") return dynamic_cast<const TfrxCustomMemoView*>(&parent) != nullptr;
  return false;
}

bool Blank(std::string_view text) { return text.find_first_not_of("\r\n\t ") == std::string_view::npos; }

// The XML of an element kept as it was, its texts made UTF-8 the way attributes are read. A text
// of blanks inside it goes: written as written it would be one of the blanks between elements,
// which the reader drops, and the element would not read back as it was.
std::string KeptXml(pugi::xml_node node) {
  std::vector<pugi::xml_node> stack{node}, blank;
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    for (pugi::xml_attribute a : n.attributes())
      if (!rtl::IsValidUtf8(a.value())) a.set_value(AttrUtf8(a.value()).c_str());
    if ((n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) && !rtl::IsValidUtf8(n.value()))
      n.set_value(AttrUtf8(n.value()).c_str());
    if (n.type() == pugi::node_pcdata && n != node && Blank(n.value())) blank.push_back(n);
    for (pugi::xml_node c : n.children()) stack.push_back(c);
  }
  for (pugi::xml_node n : blank) n.parent().remove_child(n);
  std::ostringstream out;
  node.print(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

std::size_t ExpressionDepth(std::u16string_view text) {
  std::size_t depth = 0, deepest = 0;
  for (char16_t c : text) {
    if (c == u'(' || c == u'[') deepest = std::max(deepest, ++depth);
    else if ((c == u')' || c == u']') && depth > 0) --depth;
  }
  return deepest;
}

// The deepest of a text's expressions, found between its delimiters as the engine finds them;
// the text around them is printed as it stands and does not count.
std::size_t TextExpressionDepth(std::u16string_view text, std::u16string_view delimiters) {
  const auto [open, close] = SplitExpressionDelimiters(delimiters);
  std::size_t deepest = 0, i = 0;
  while (i < text.size()) {
    const std::size_t start = text.find(open, i);
    if (start == std::u16string_view::npos) break;
    const std::size_t j = ExpressionClose(text, start + open.size(), close);
    // One never closed is printed as it stands, but is held to the limit all the same.
    deepest = std::max(deepest, ExpressionDepth(text.substr(start + open.size(), j - start - open.size())));
    if (j >= text.size()) break;
    i = j + close.size();
  }
  return deepest;
}

void CheckShape(const pugi::xml_node& root);

constexpr unsigned kParseFlags =
    (pugi::parse_default | pugi::parse_declaration | pugi::parse_comments) & ~(pugi::parse_wconv_attribute | pugi::parse_eol);

class TReader {
 public:
  explicit TReader(TfrxReport& report) : report_(report) {}

  void Fill(TNode& target, const pugi::xml_node& node) {
    if (auto* memo = dynamic_cast<TfrxCustomMemoView*>(&target)) {
      for (const char* name : {"Text", "Memo.UTF8W", "Memo.UTF8", "Memo.Text"})
        if (node.attribute(name)) {
          memo->TextAttribute = name;
          break;
        }
    }
    TReadVisitor visitor(node);
    target.Properties(visitor);
    std::set<std::string_view> seen;
    for (pugi::xml_attribute a : node.attributes()) {
      if (!seen.insert(a.name()).second) continue;  // a repeated name: the first stands, as for the component
      const bool known = visitor.Taken().count(a.name()) != 0;
      target.Attributes.push_back({a.name(), known ? std::string() : AttrUtf8(a.value()), known});
    }
    Check(target, node);
    const bool dataPage = dynamic_cast<TfrxDataPage*>(&target) != nullptr;
    for (pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element) {
        if (child.type() == pugi::node_pcdata && TrimAscii(child.value()).find_first_not_of("\r\n\t ") == std::string_view::npos)
          continue;
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata || child.type() == pugi::node_comment)
          target.Children.push_back(std::make_unique<TRawElement>("", KeptXml(child)));
        continue;
      }
      const std::string_view name = child.name();
      if (dataPage) {
        // Connections, queries and tables of the Windows client's database libraries: never
        // printed, but their scripts name them, and a query or table is a data set by its name.
        if (!child.attribute("Name").empty()) {
          auto object = std::make_unique<TfrxUnknownObject>(std::string(name), KeptXml(child));
          object->Name = AttrText(child.attribute("Name").value());
          object->UserName = AttrText(child.attribute("UserName").value());
          target.Children.push_back(std::move(object));
        } else {
          target.Children.push_back(std::make_unique<TRawElement>(std::string(name), KeptXml(child)));
        }
        continue;
      }
      if (HoldsCollection(target, name)) {
        auto collection = std::make_unique<TCollection>(std::string(name));
        ReadCollection(*collection, child);
        target.Children.push_back(std::move(collection));
        continue;
      }
      if (const TClassEntry* entry = FindClass(name); entry != nullptr && Fits(target, *entry)) {
        std::unique_ptr<TNode> made = entry->make();
        Fill(*made, child);
        target.Children.push_back(std::move(made));
        continue;
      }
      if (name.substr(0, 4) == "Tfrx") {
        const String label = ObjectLabel(child);
        target.Children.push_back(std::make_unique<TfrxUnknownObject>(std::string(name), KeptXml(child)));
        Notice(u"Объект " + label + u" не поддерживается и не напечатан");
        auto* unknown = static_cast<TfrxUnknownObject*>(target.Children.back().get());
        unknown->Name = AttrText(child.attribute("Name").value());
        continue;
      }
      target.Children.push_back(std::make_unique<TRawElement>(std::string(name), KeptXml(child)));
    }
  }

 private:
  // Pages sit in the report, bands in pages, objects in pages, bands and objects; anything else is
  // kept as read and named.
  static bool Fits(const TNode& parent, const TClassEntry& entry) {
    const bool page = std::strcmp(entry.name, "TfrxReportPage") == 0 || std::strcmp(entry.name, "TfrxDataPage") == 0 ||
                      std::strcmp(entry.name, "TfrxDialogPage") == 0 || std::strcmp(entry.name, "TfrxDMPPage") == 0;
    if (dynamic_cast<const TfrxReport*>(&parent)) return page;
    if (page) return false;
    // Controls sit in dialog pages, group boxes and panels, and nothing else does.
    const bool inDialog = dynamic_cast<const TfrxDialogPage*>(&parent) != nullptr ||
                          dynamic_cast<const TfrxGroupBoxControl*>(&parent) != nullptr ||
                          dynamic_cast<const TfrxPanelControl*>(&parent) != nullptr;
    if (entry.dialogControl || inDialog) return entry.dialogControl && inDialog;
    if (dynamic_cast<const TfrxReportPage*>(&parent)) return true;
    return !entry.band;
  }

  void ReadCollection(TCollection& collection, const pugi::xml_node& node) {
    for (pugi::xml_attribute a : node.attributes())
      collection.Attributes.push_back({a.name(), AttrUtf8(a.value()), false});
    for (pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      std::unique_ptr<TCollectionItem> item =
          std::string_view(child.name()) == "item" ? MakeItem(collection.ElementName()) : nullptr;
      if (!item) {
        collection.Children.push_back(std::make_unique<TRawElement>(child.name(), KeptXml(child)));
        continue;
      }
      Fill(*item, child);
      collection.Children.push_back(std::move(item));
    }
  }

  void Notice(const String& text) {
    for (const String& n : report_.Notices)
      if (n == text) return;
    report_.Notices.push_back(text);
  }

  void Expression(const pugi::xml_node& node, const String& text) { Depth(node, ExpressionDepth(text)); }

  void Depth(const pugi::xml_node& node, std::size_t depth) {
    if (depth > kMaxExpressionDepth)
      Refuse(u"объект " + ObjectLabel(node) + u": выражение вложено глубже " + SizeText(kMaxExpressionDepth) +
             u" уровней.");
  }

  void Check(TNode& target, const pugi::xml_node& node) {
    if (auto* memo = dynamic_cast<TfrxCustomMemoView*>(&target)) {
      // Only the expressions of a text are evaluated; a text without them is printed as it stands.
      if (memo->AllowExpressions) Depth(node, TextExpressionDepth(memo->Text, memo->ExpressionDelimiters));
      Expression(node, memo->HighlightCondition);
    } else if (auto* item = dynamic_cast<THighlightItem*>(&target)) {
      Expression(node, item->Condition);
    } else if (auto* variable = dynamic_cast<TVariableItem*>(&target)) {
      Expression(node, variable->Value);
    } else if (auto* group = dynamic_cast<TfrxGroupHeader*>(&target)) {
      Expression(node, group->Condition);
    } else if (auto* data = dynamic_cast<TfrxDataBand*>(&target)) {
      Expression(node, data->Filter);
    } else if (auto* bar = dynamic_cast<TfrxBarCodeView*>(&target)) {
      Barcode(node, bar->Text, bar->Expression);
    } else if (auto* bar2 = dynamic_cast<TfrxBarcode2DView*>(&target)) {
      Barcode(node, bar2->Text, bar2->Expression);
    } else if (auto* box = dynamic_cast<TfrxCheckBoxView*>(&target)) {
      Expression(node, box->Expression);
    } else if (auto* cross = dynamic_cast<TfrxCustomCrossView*>(&target)) {
      Cross(node, *cross);
    } else if (auto* chart = dynamic_cast<TfrxChartView*>(&target)) {
      Chart(node, *chart);
    } else if (auto* picture = dynamic_cast<TfrxPictureView*>(&target)) {
      Picture(node, picture->PictureData);
    } else if (auto* page = dynamic_cast<TfrxReportPage*>(&target)) {
      Picture(node, page->BackPicture);
    }
  }

  // The look of a cross-tab's cells: the designer's XML in Memos (or its bytes in hexadecimal),
  // <cross> with the memos of each part and the functions and sort orders of each level.
  void Cross(const pugi::xml_node& node, TfrxCustomCrossView& cross) {
    constexpr int kMaxLevels = 16;
    for (std::int32_t* levels : {&cross.RowLevels, &cross.ColumnLevels, &cross.CellLevels})
      if (*levels < 0 || *levels > kMaxLevels)
        Refuse(u"кросс-таблица " + ObjectLabel(node) + u": уровней больше " + SizeText(kMaxLevels) + u".");
    auto design = std::make_shared<TCrossDesign>();
    cross.Design = design;
    std::string xmlText = rtl::StringToUtf8(cross.Memos);
    // Versions that wrote the memos among the properties the component defines itself keep them in
    // PropData; later ones may write them as elements of the cross-tab.
    if (TrimAscii(xmlText).empty()) xmlText = PropDataMemos(node);
    if (TrimAscii(xmlText).empty()) {
      pugi::xml_node nested = node.child("cross");
      if (!nested)
        for (const char* part : {"cellmemos", "columnmemos", "rowmemos", "cornermemos"})
          if (node.child(part)) nested = node;
      if (nested) CrossDesign(nested, *design);
      return;
    }
    const std::string_view trimmed = TrimAscii(xmlText);
    if (trimmed.front() != '<') {
      std::string bytes;
      bool hex = trimmed.size() % 2 == 0;
      for (std::size_t i = 0; hex && i + 1 < trimmed.size(); i += 2) {
        const int hi = HexDigit(trimmed[i]), lo = HexDigit(trimmed[i + 1]);
        hex = hi >= 0 && lo >= 0;
        bytes += static_cast<char>(hi << 4 | lo);
      }
      if (!hex) {
        Notice(u"Оформление ячеек кросс-таблицы " + ObjectLabel(node) + u" не прочитано: она напечатана в оформлении по умолчанию");
        return;
      }
      xmlText = std::move(bytes);
    }
    // The designer writes the numbers of a level's list as bare words: <item 1/>.
    std::string fixed;
    fixed.reserve(xmlText.size());
    for (std::size_t i = 0; i < xmlText.size();) {
      if (xmlText.compare(i, 6, "<item ") == 0) {
        std::size_t j = i + 6;
        while (j < xmlText.size() && (std::isdigit(static_cast<unsigned char>(xmlText[j])) || xmlText[j] == '-')) ++j;
        if (j > i + 6 && xmlText.compare(j, 2, "/>") == 0) {
          fixed += "<item v=\"" + xmlText.substr(i + 6, j - i - 6) + "\"/>";
          i = j + 2;
          continue;
        }
      }
      fixed += xmlText[i++];
    }
    xml::MendNul(fixed);
    pugi::xml_document doc;
    if (!doc.load_buffer(fixed.data(), fixed.size(), kParseFlags, pugi::encoding_utf8) || !doc.child("cross")) {
      Notice(u"Оформление ячеек кросс-таблицы " + ObjectLabel(node) + u" не прочитано: она напечатана в оформлении по умолчанию");
      return;
    }
    CrossDesign(doc.child("cross"), *design);
  }

  // The memos of each part and the functions and sort orders of each level, from <cross> or an
  // element that holds its parts.
  void CrossDesign(const pugi::xml_node& root, TCrossDesign& d) {
    CheckShape(root);
    TCrossDesign* design = &d;
    const std::pair<const char*, std::vector<std::shared_ptr<const TfrxMemoView>>*> parts[] = {
        {"cellmemos", &design->Cells},       {"cellheadermemos", &design->CellHeaders}, {"columnmemos", &design->Columns},
        {"columntotalmemos", &design->ColumnTotals}, {"cornermemos", &design->Corners}, {"rowmemos", &design->Rows},
        {"rowtotalmemos", &design->RowTotals}};
    for (const auto& [name, list] : parts)
      for (pugi::xml_node memo : root.child(name).children("TfrxMemoView")) {
        auto made = std::make_shared<TfrxMemoView>();
        Fill(*made, memo);
        list->push_back(std::move(made));
      }
    const std::pair<const char*, std::vector<int>*> numbers[] = {
        {"cellfunctions", &design->Functions}, {"columnsort", &design->ColumnSort}, {"rowsort", &design->RowSort}};
    for (const auto& [name, list] : numbers)
      for (pugi::xml_node item : root.child(name).children("item")) {
        // <item 1/> as the designer writes it in Memos was read as v="1"; an element writes the number as its attribute.
        pugi::xml_attribute value = item.attribute("v");
        if (!value) value = item.first_attribute();
        list->push_back(value ? value.as_int(0) : 0);
      }
  }

  // The XML of a cross-tab's memos among the properties of its PropData: "Memos" as binary data
  // or as a text.
  static std::string PropDataMemos(const pugi::xml_node& node) {
    const std::optional<std::string> bytes = HexBytes(node.attribute("PropData").value());
    if (!bytes || bytes->empty()) return {};
    const std::optional<TStreamProperties> properties = ReadStreamProperties(*bytes);
    if (!properties) return {};
    for (const auto& [name, value] : *properties) {
      if (!SameText(name, u"Memos")) continue;
      if (value.Kind == TStreamValue::TKind::Binary) return value.Bytes;
      if (value.Kind == TStreamValue::TKind::Text) return rtl::StringToUtf8(value.Text);
    }
    return {};
  }

  // A chart's TChart, in Chart or among the properties of PropData (old versions), and where its
  // series take their values: the items of SeriesData, as elements or, in PropData, as strings of
  // their attributes.
  void Chart(const pugi::xml_node& node, TfrxChartView& chart) {
    auto design = std::make_shared<TChartDesign>();
    chart.Design = design;
    std::string stream = chart.Chart;
    std::optional<TStreamProperties> defined;
    if (!chart.PropData.empty()) defined = ReadStreamProperties(chart.PropData);
    auto source = [&](const pugi::xml_node& item) {
      TChartSource& s = design->Sources.emplace_back();
      const std::pair<const char*, String*> texts[] = {
          {"DataType", &s.DataType}, {"DataBand", &s.DataBand}, {"DataSet", &s.DataSet}, {"DataSetName", &s.DataSetName},
          {"SortOrder", &s.SortOrder}, {"XType", &s.XType}, {"TopNCaption", &s.TopNCaption}};
      for (const auto& [name, value] : texts)
        if (pugi::xml_attribute a = item.attribute(name)) *value = AttrText(a.value());
      // Source1 and Source2 are the names versions before XSource and YSource wrote.
      s.XSource = AttrText((item.attribute("XSource") ? item.attribute("XSource") : item.attribute("Source1")).value());
      s.YSource = AttrText((item.attribute("YSource") ? item.attribute("YSource") : item.attribute("Source2")).value());
      s.TopN = item.attribute("TopN").as_int(0);
      Expression(node, s.XSource);
      Expression(node, s.YSource);
    };
    for (pugi::xml_node item : node.child("SeriesData").children("item")) source(item);
    if (defined) {
      for (const auto& [name, value] : *defined) {
        if (SameText(name, u"Chart") && stream.empty() && value.Kind == TStreamValue::TKind::Binary) stream = value.Bytes;
        if (!SameText(name, u"SeriesData") || !design->Sources.empty()) continue;
        // Each series a string of its attributes, as the element's items hold them.
        for (const TStreamValue& text : value.Items) {
          if (text.Kind != TStreamValue::TKind::Text) continue;
          pugi::xml_document doc;
          const std::string xmlText = "<item " + rtl::StringToUtf8(text.Text) + "/>";
          if (doc.load_buffer(xmlText.data(), xmlText.size(), kParseFlags, pugi::encoding_utf8)) source(doc.child("item"));
        }
        // Or a collection, each item its properties.
        for (const TStreamProperties& record : value.Records) {
          pugi::xml_document doc;
          pugi::xml_node item = doc.append_child("item");
          for (const auto& [key, field] : record) {
            if (field.Kind == TStreamValue::TKind::Text || field.Kind == TStreamValue::TKind::Ident)
              item.append_attribute(rtl::StringToUtf8(key).c_str()).set_value(rtl::StringToUtf8(field.Text).c_str());
            else if (field.Kind == TStreamValue::TKind::Integer)
              item.append_attribute(rtl::StringToUtf8(key).c_str()).set_value(static_cast<long long>(field.Integer));
          }
          source(item);
        }
      }
    }
    if (std::optional<TStreamComponent> read = stream.empty() ? std::nullopt : ReadStreamComponent(stream))
      design->Chart = std::make_shared<const TStreamComponent>(std::move(*read));
    else
      Notice(u"Диаграмма " + ObjectLabel(node) + u" не напечатана: ее описание (TChart) в шаблоне не прочитано");
  }

  void Barcode(const pugi::xml_node& node, const String& text, const String& expression) {
    if (text.size() > kMaxBarcodeData || expression.size() > kMaxBarcodeData)
      Refuse(u"штрихкод " + ObjectLabel(node) + u": данные длиннее " + SizeText(kMaxBarcodeData) + u" символов.");
    Expression(node, expression);
  }

  void Picture(const pugi::xml_node& node, const std::string& data) {
    const TPicture picture = DecodePicture(data);
    if (picture.Format == TPictureFormat::None) return;
    if (picture.Format == TPictureFormat::Unknown || picture.PixelWidth == 0 || picture.PixelHeight == 0) {
      Notice(u"Рисунок " + ObjectLabel(node) + u" не удалось прочитать: напечатана пустая рамка");
      return;
    }
    if (picture.PixelWidth > kMaxPictureSide || picture.PixelHeight > kMaxPictureSide)
      Refuse(u"рисунок " + ObjectLabel(node) + u": больше " + SizeText(kMaxPictureSide) + u"×" +
             SizeText(kMaxPictureSide) + u" точек (" + SizeText(picture.PixelWidth) + u"×" +
             SizeText(picture.PixelHeight) + u").");
  }

  TfrxReport& report_;
};

// Depth and counts before any model is built: the tree is walked without recursion.
void CheckShape(const pugi::xml_node& root) {
  std::vector<std::pair<pugi::xml_node, std::size_t>> stack{{root, 1}};
  std::size_t objects = 0, bands = 0;
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (depth > kMaxNesting) Refuse(u"элементы вложены глубже " + SizeText(kMaxNesting) + u" уровней.");
    if (const TClassEntry* e = FindClass(node.name()); e && e->band && ++bands > kMaxBands)
      Refuse(u"больше " + SizeText(kMaxBands) + u" бэндов.");
    if (++objects > kMaxObjects) Refuse(u"больше " + SizeText(kMaxObjects) + u" объектов.");
    for (pugi::xml_node c : node.children())
      if (c.type() == pugi::node_element) stack.push_back({c, depth + 1});
  }
}


// --- writing ---------------------------------------------------------------------------------

class TWriteVisitor final : public TPropertyVisitor {
 public:
  struct TValue {
    std::string name, text;
    bool isDefault;
  };
  std::vector<TValue> Values;

  void Float(const char* name, double& value, double fallback, double, double) override {
    Put(name, xml::Format(value + 0.0), value == fallback);  // no "-0"
  }
  void Int(const char* name, std::int32_t& value, std::int32_t fallback) override {
    Put(name, std::to_string(value), value == fallback);
  }
  void Bool(const char* name, bool& value, bool fallback) override { Put(name, value ? "True" : "False", value == fallback); }
  void Text(const char* name, String& value, std::u16string_view fallback) override {
    Put(name, rtl::StringToUtf8(value), value == fallback);
  }
  void Enum(const char* name, int& value, int fallback, const std::vector<const char*>& names) override {
    const bool inRange = value >= 0 && static_cast<std::size_t>(value) < names.size();
    Put(name, inRange ? names[static_cast<std::size_t>(value)] : names[0], value == fallback || !inRange);
  }
  void Set(const char* name, int& value, const std::vector<const char*>&) override {
    Put(name, std::to_string(value), value == 0);
  }
  void Color(const char* name, std::int32_t& value, std::int32_t fallback) override {
    Put(name, std::to_string(value), value == fallback);
  }
  void Binary(const char* name, std::string& value) override {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(value.size() * 2);
    for (unsigned char c : value) {
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    Put(name, hex, value.empty());
  }

 private:
  void Put(const char* name, std::string text, bool isDefault) { Values.push_back({name, std::move(text), isDefault}); }
};

void AppendXml(pugi::xml_node parent, const std::string& xml) {
  if (xml.empty()) return;
  // A kept text or comment stands for itself; an element is parsed back in.
  pugi::xml_document fragment;
  // A text that begins with U+FEFF keeps it: at the start of a buffer the parser would take it for
  // the byte-order mark and drop it, inside an element it is the text's own.
  if (xml.starts_with("\xEF\xBB\xBF")) {
    const std::string wrapped = "<w>" + xml + "</w>";
    if (fragment.load_buffer(wrapped.data(), wrapped.size(), kParseFlags | pugi::parse_fragment, pugi::encoding_utf8))
      for (pugi::xml_node n : fragment.first_child().children()) parent.append_copy(n);
    return;
  }
  if (fragment.load_buffer(xml.data(), xml.size(), kParseFlags | pugi::parse_fragment, pugi::encoding_utf8))
    for (pugi::xml_node n : fragment.children()) parent.append_copy(n);
}

void WriteNode(pugi::xml_node parent, const TNode& node) {
  if (const auto* raw = dynamic_cast<const TRawElement*>(&node)) {
    AppendXml(parent, raw->Xml);
    return;
  }
  if (const auto* unknown = dynamic_cast<const TfrxUnknownObject*>(&node)) {
    AppendXml(parent, unknown->Xml);
    return;
  }
  pugi::xml_node element = parent.append_child(node.ElementName().c_str());
  TWriteVisitor visitor;
  const_cast<TNode&>(node).Properties(visitor);
  std::set<std::string> written;
  for (const TKeptAttribute& a : node.Attributes) {
    if (!written.insert(a.Name).second) continue;
    if (!a.Known) {
      element.append_attribute(a.Name.c_str()) = a.Value.c_str();
      continue;
    }
    for (const auto& v : visitor.Values)
      if (v.name == a.Name) {
        element.append_attribute(v.name.c_str()) = v.text.c_str();
        break;
      }
  }
  for (const auto& v : visitor.Values)
    if (!v.isDefault && written.insert(v.name).second) element.append_attribute(v.name.c_str()) = v.text.c_str();
  for (const auto& c : node.Children) WriteNode(element, *c);
}

// In attribute values the component writes quotes and angle brackets as character references
// (Text="[ds.&#34;F&#34;]"): a file saved here then differs from the one it wrote only where the
// template changed. pugixml quotes values with '"' and escapes it inside them.
std::string ComponentReferences(std::string_view saved) {
  static constexpr std::pair<std::string_view, std::string_view> kReferences[] = {
      {"&quot;", "&#34;"}, {"&lt;", "&#60;"}, {"&gt;", "&#62;"}, {">", "&#62;"}};
  static constexpr std::pair<std::string_view, std::string_view> kWhole[] = {
      {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
  std::string xml;
  xml.reserve(saved.size() + saved.size() / 8);
  bool inTag = false, inValue = false;
  std::size_t i = 0;
  auto take = [&](std::string_view from, std::string_view to) {
    xml += to;
    i += from.size();
  };
  while (i < saved.size()) {
    const std::string_view rest = saved.substr(i);
    if (inValue) {
      const auto* ref = std::find_if(std::begin(kReferences), std::end(kReferences),
                                     [&](const auto& r) { return rest.starts_with(r.first); });
      if (ref != std::end(kReferences)) {
        take(ref->first, ref->second);
        continue;
      }
      inValue = rest[0] != '"';
    } else if (!inTag) {
      // Comments, character data and instructions pass whole.
      const auto* whole = std::find_if(std::begin(kWhole), std::end(kWhole),
                                       [&](const auto& w) { return rest.starts_with(w.first); });
      if (whole != std::end(kWhole)) {
        const std::size_t end = rest.find(whole->second, whole->first.size());
        const std::string_view part = rest.substr(0, end == std::string_view::npos ? rest.size() : end + whole->second.size());
        take(part, part);
        continue;
      }
      inTag = rest[0] == '<';
    } else {
      inValue = rest[0] == '"';
      inTag = rest[0] != '>';
    }
    xml += rest[0];
    ++i;
  }
  return xml;
}

}  // namespace

namespace {

// zlib's reasons in the user's words.
String InflateReason(int code) {
  switch (code) {
    case Z_BUF_ERROR: return u"файл обрывается";
    case Z_DATA_ERROR: return u"сжатые данные испорчены";
    case Z_NEED_DICT: return u"для распаковки нужен словарь, которого в файле нет";
    case Z_MEM_ERROR: return u"не хватило памяти";
    default: return u"ошибка распаковки " + IntToStr(code);
  }
}

String OverChain(const String& parent) {
  return u"цепочка родительских шаблонов вместе с шаблоном больше " + SizeText(kMaxFileBytes >> 20) + u" МБ (на «" + parent + u"»).";
}

// The XML of a compressed template: its gzip members one after another, as gzip reads them, held
// to limit as they inflate (over: the refusal then). The bytes after the last member are counted
// in trailing, for the user to be told.
std::string Inflate(std::string_view bytes, std::size_t limit, const String& over, std::size_t& trailing) {
  const String damaged = u"поврежденный сжатый шаблон: ";
  z_stream stream{};
  // 16 over the window bits: the gzip wrapper, as the designer writes it.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) Refuse(damaged + u"не удалось начать распаковку.");
  std::string out;
  std::string buffer(std::size_t{1} << 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    const int code = inflate(&stream, Z_NO_FLUSH);
    const std::size_t made = buffer.size() - stream.avail_out;
    // What the stream inflates to is counted, not what its trailer claims.
    if (out.size() + made > limit) {
      inflateEnd(&stream);
      Refuse(over);
    }
    out.append(buffer.data(), made);
    if (code == Z_STREAM_END) {
      if (stream.avail_in >= 2 && stream.next_in[0] == 0x1F && stream.next_in[1] == 0x8B && inflateReset(&stream) == Z_OK) continue;
      break;
    }
    if (code != Z_OK) {
      inflateEnd(&stream);
      Refuse(damaged + InflateReason(code) + u".");
    }
  }
  trailing = stream.avail_in;
  inflateEnd(&stream);
  return out;
}

String TrailingNotice(const String& name, std::size_t trailing) {
  return u"Сжатый шаблон" + (name.empty() ? String() : u" «" + name + u"»") + u": после сжатых данных " + SizeText(trailing) +
         u" байт лишние, они не прочитаны";
}

}  // namespace

namespace {

// Parses a .fr3 document (or our earlier form) into doc. A document declared in the ANSI code page
// is read as such throughout.
pugi::xml_node ParseDocument(std::string_view bytes, pugi::xml_document& doc, bool* nul = nullptr) {
  if (bytes.size() > kMaxFileBytes) Refuse(u"файл больше " + SizeText(kMaxFileBytes >> 20) + u" МБ.");
  std::string inflated;
  if (IsCompressedReport(bytes)) {
    inflated = InflateReport(bytes);
    bytes = inflated;
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::string text(bytes);
  const std::size_t declarationEnd = text.rfind("?>", 200);
  if (text.rfind("<?xml", 0) == 0 && declarationEnd != std::string::npos) {
    std::string declaration = text.substr(0, declarationEnd);
    for (char& c : declaration) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (declaration.find("windows-1251") != std::string::npos || declaration.find("cp1251") != std::string::npos) {
      text = "<?xml version=\"1.0\"?>" + rtl::StringToUtf8(rtl::AnsiToString(std::string_view(text).substr(declarationEnd + 2)));
    }
  }
  if (xml::MendNul(text) && nul != nullptr) *nul = true;
  const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_utf8);
  if (!parsed)
    Refuse(u"неверный XML (" + xml::ParseError(parsed) + u").");
  return doc.document_element();
}

bool IsObjectElement(std::string_view name) { return name == "inherited" || name.substr(0, 4) == "Tfrx"; }

String LowerName(const String& name) { return AnsiLowerCase(name); }

// The child's elements laid over the parent's tree: attributes replace the parent's of that name or
// are added; an <inherited> element is the parent's object of its name (anywhere: names are the
// report's own) with what the child changed in it; an object of a class replaces the parent's of
// its name in its place or is added where it stands; a collection (Datasets, Variables...)
// replaces the parent's. Names, collections and attributes are found through indexes, so that a
// child of many elements over a parent of many costs no more than reading the two.
class TOverlay {
 public:
  explicit TOverlay(pugi::xml_node root) { Index(root); }

  void Apply(pugi::xml_node target, pugi::xml_node source) {
    Assign(target, source);
    for (pugi::xml_node child : source.children()) {
      if (child.type() != pugi::node_element) {
        if (child.type() == pugi::node_pcdata && TrimAscii(child.value()).find_first_not_of("\r\n\t ") == std::string_view::npos)
          continue;
        target.append_copy(child);
        continue;
      }
      const std::string_view element = child.name();
      const std::string_view name = child.attribute("Name").value();
      pugi::xml_node match;
      if (!IsObjectElement(element)) {
        if (const auto found = collections_.find({target.internal_object(), std::string(element)}); found != collections_.end())
          match = found->second;
      } else if (!name.empty()) {
        if (const auto found = names_.find(std::string(name)); found != names_.end()) match = found->second;
      }
      if (element == "inherited") {
        // One the parent no longer has went with it.
        if (match) Apply(match, child);
        continue;
      }
      if (match && !IsObjectElement(element) && MergeCollection(match, child)) continue;
      if (match) {
        pugi::xml_node parent = match.parent();
        pugi::xml_node copy = parent.insert_copy_after(child, match);
        Unindex(match);
        parent.remove_child(match);
        Index(copy);
      } else {
        Index(target.append_copy(child));
      }
    }
  }

 private:
  // The name an item of a collection is known by: variables and styles by Name, data sets by the
  // name the report uses.
  static std::string_view ItemKey(pugi::xml_node item) {
    for (const char* key : {"Name", "DataSetName", "DataSet"})
      if (const std::string_view v = item.attribute(key).value(); !v.empty()) return v;
    return {};
  }

  // The source's attributes over the target's: those of a name it has are replaced, others added.
  void Assign(pugi::xml_node target, pugi::xml_node source, std::string_view skipped = {}) {
    if (!source.first_attribute()) return;
    auto& attributes = Attributes(target);
    for (pugi::xml_attribute a : source.attributes()) {
      if (!skipped.empty() && a.name() == skipped) continue;
      if (const auto have = attributes.find(a.name()); have != attributes.end()) {
        have->second.set_value(a.value());
      } else {
        pugi::xml_attribute made = target.append_attribute(a.name());
        made.set_value(a.value());
        attributes.emplace(made.name(), made);
      }
    }
  }

  // A collection of named items (Variables, Datasets, Styles...) is merged item by item: an item
  // <item InheritedName="X"/> is the parent's X with what the child changed in it, an item of a
  // name the parent has replaces it, a new one is added; the parent's items the child does not
  // name stay after the child's. False when neither side names its items: the child's replaces.
  // The list is changed in place and its items are found through an index kept with it, so that
  // a child of many such lists over a parent of many items costs no more than reading the two.
  bool MergeCollection(pugi::xml_node target, pugi::xml_node source) {
    TItems& inherited = Items(target);
    bool named = !inherited.empty();
    for (pugi::xml_node item : source.children())
      if (item.attribute("InheritedName") || !ItemKey(item).empty()) named = true;
    if (!named) return false;
    Assign(target, source);
    pugi::xml_node last;  // the child's item placed last: the child's go first, in its order
    std::unordered_set<const void*> used;
    std::vector<std::pair<std::string, pugi::xml_node>> added;
    auto place = [&](pugi::xml_node item, bool move) {
      if (move) return last ? target.insert_move_after(item, last) : target.prepend_move(item);
      pugi::xml_node copy = last ? target.insert_copy_after(item, last) : target.prepend_copy(item);
      Index(copy);
      if (const std::string_view key = ItemKey(copy); !key.empty()) added.emplace_back(std::string(key), copy);
      return copy;
    };
    for (pugi::xml_node item : source.children()) {
      if (item.type() != pugi::node_element) continue;
      const pugi::xml_attribute from = item.attribute("InheritedName");
      const std::string key(from ? std::string_view(from.value()) : ItemKey(item));
      const auto found = key.empty() ? inherited.end() : inherited.find(key);
      if (found == inherited.end()) {
        // One the parent no longer has went with it.
        if (!from) last = place(item, false);
        continue;
      }
      // An item named twice is the second time a copy of it as it then stands.
      pugi::xml_node placed = place(found->second, used.insert(found->second.internal_object()).second);
      Assign(placed, item, "InheritedName");
      for (pugi::xml_node inner : item.children()) Index(placed.append_copy(inner));
      last = placed;
    }
    for (auto& [key, item] : added) inherited.emplace(std::move(key), item);
    return true;
  }

  // The named items of a collection; those without a name are dropped when it is first merged
  // into, as they stood for nothing the child could keep.
  using TItems = std::unordered_map<std::string, pugi::xml_node>;
  TItems& Items(pugi::xml_node list) {
    auto [at, made] = items_.try_emplace(list.internal_object());
    if (!made) return at->second;
    std::vector<pugi::xml_node> unnamed;
    for (pugi::xml_node item : list.children()) {
      if (item.type() != pugi::node_element) continue;
      if (const std::string_view key = ItemKey(item); !key.empty()) at->second.emplace(std::string(key), item);
      else unnamed.push_back(item);
    }
    for (pugi::xml_node item : unnamed) {
      Unindex(item);
      list.remove_child(item);
    }
    return at->second;
  }

  using TKey = std::pair<const void*, std::string>;
  struct THash {
    std::size_t operator()(const TKey& k) const {
      return std::hash<const void*>()(k.first) ^ (std::hash<std::string>()(k.second) << 1);
    }
  };
  using TAttributes = std::unordered_map<std::string_view, pugi::xml_attribute>;

  template <class F>
  static void Walk(pugi::xml_node node, F&& visit) {
    std::vector<pugi::xml_node> stack{node};
    while (!stack.empty()) {
      pugi::xml_node n = stack.back();
      stack.pop_back();
      if (n.type() != pugi::node_element) continue;
      visit(n);
      for (pugi::xml_node c : n.children()) stack.push_back(c);
    }
  }
  void Index(pugi::xml_node node) {
    Walk(node, [this](pugi::xml_node n) {
      if (IsObjectElement(n.name())) {
        if (const std::string_view name = n.attribute("Name").value(); !name.empty()) names_.emplace(std::string(name), n);
      } else if (n.parent()) {
        collections_.emplace(TKey{n.parent().internal_object(), n.name()}, n);
      }
    });
  }
  void Unindex(pugi::xml_node node) {
    Walk(node, [this](pugi::xml_node n) {
      attributes_.erase(n.internal_object());
      items_.erase(n.internal_object());
      if (IsObjectElement(n.name())) {
        if (const auto found = names_.find(n.attribute("Name").value()); found != names_.end() && found->second == n)
          names_.erase(found);
      } else if (const auto found = collections_.find({n.parent().internal_object(), n.name()});
                 found != collections_.end() && found->second == n) {
        collections_.erase(found);
      }
    });
  }
  TAttributes& Attributes(pugi::xml_node node) {
    auto [at, made] = attributes_.try_emplace(node.internal_object());
    if (made)
      for (pugi::xml_attribute a : node.attributes()) at->second.emplace(a.name(), a);
    return at->second;
  }

  std::unordered_map<std::string, pugi::xml_node> names_;
  std::unordered_map<TKey, pugi::xml_node, THash> collections_;
  std::unordered_map<const void*, TAttributes> attributes_;
  std::unordered_map<const void*, TItems> items_;
};

bool HasFolder(const String& name) {
  return name.find_first_of(u"/\\:") != String::npos || name == u".." || name == u"." || name.empty();
}

// The parsed document with its chain of parents under it, as one .fr3 tree in out. chain holds
// the names of the templates read so far, the child first.
// total counts the bytes of the chain read so far: the templates of one chain are held at once,
// so the file limit holds for all of them together.
pugi::xml_node ResolveDocument(pugi::xml_document& out, const TParentTemplates& parents, std::vector<String>& chain,
                               std::size_t& total, bool& nul, String& scriptHolder, std::vector<String>& notices,
                               std::size_t depth = 0) {
  pugi::xml_node root = out.document_element();
  // Which template of the chain the script comes from: the last to set it.
  const String self = chain.empty() ? String() : chain.back();
  const bool ownScript = static_cast<bool>(root.attribute("ScriptText.Text"));
  const std::string_view rootName = root.name();
  if (rootName != "TfrxReport" && rootName != "inherited")
    throw EfrxError(u"Файл не является шаблоном отчета FastReport (.fr3).");
  // Each document is held to the limits before anything is built over it.
  CheckShape(root);
  const pugi::xml_attribute parentAttribute = root.attribute("ParentReport");
  if (!parentAttribute) {
    if (rootName == "inherited") Refuse(u"шаблон унаследован, но родительский шаблон (ParentReport) не назван.");
    if (ownScript) scriptHolder = self;
    return root;
  }
  const String parent = Trim(AttrText(parentAttribute.value()));
  if (HasFolder(parent))
    Refuse(u"родительский шаблон «" + parent +
           u"» указан с папкой: он берется только по имени файла из той же папки или с сервера.");
  for (const String& seen : chain)
    if (LowerName(seen) == LowerName(parent)) {
      String path;
      for (const String& n : chain) path += n + u" → ";
      Refuse(u"шаблоны наследуют друг друга по кругу: " + path + parent + u".");
    }
  if (depth >= kMaxParents)
    Refuse(u"цепочка родительских шаблонов длиннее " + SizeText(kMaxParents) + u".");
  std::optional<std::string> body = parents ? parents(parent) : std::nullopt;
  if (!body) Refuse(u"родительский шаблон «" + parent + u"» не найден.");
  if (!IsCompressedReport(*body)) {
    total += body->size();
    if (total > kMaxFileBytes) Refuse(OverChain(parent));
  }
  chain.push_back(parent);
  pugi::xml_document base;
  try {
    // A compressed parent counts with what it inflates to, and stops inflating at what is left.
    if (IsCompressedReport(*body)) {
      std::size_t trailing = 0;
      *body = Inflate(*body, kMaxFileBytes - std::min(total, kMaxFileBytes), OverChain(parent), trailing);
      total += body->size();
      if (trailing > 0) notices.push_back(TrailingNotice(parent, trailing));
    }
    ParseDocument(*body, base, &nul);
    ResolveDocument(base, parents, chain, total, nul, scriptHolder, notices, depth + 1);
  } catch (const EfrxError& e) {
    // A parent's own fault names the parent; a fault of the chain already says where it is.
    const String prefix = kFr3Document + u": ";
    const String message = e.Message();
    if (message.rfind(prefix + u"шаблоны наследуют", 0) == 0 || message.rfind(prefix + u"родительский шаблон", 0) == 0 ||
        message.rfind(prefix + u"цепочка", 0) == 0)
      throw;
    Refuse(u"родительский шаблон «" + parent + u"»: " +
           (message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message));
  }
  if (ownScript) scriptHolder = self;
  pugi::xml_node merged = base.document_element();
  TOverlay(merged).Apply(merged, root);
  merged.remove_attribute("ParentReport");
  out.reset(base);
  return out.document_element();
}

}  // namespace

bool IsCompressedReport(std::string_view bytes) { return bytes.size() >= 2 && bytes[0] == '\x1F' && bytes[1] == '\x8B'; }

std::string InflateReport(std::string_view bytes) {
  std::size_t trailing = 0;
  return Inflate(bytes, kMaxFileBytes, u"сжатый шаблон распаковывается больше чем в " + SizeText(kMaxFileBytes >> 20) + u" МБ.",
                 trailing);
}

std::string CompressReport(std::string_view xml) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw EfrxError(u"Не удалось сжать шаблон отчета.");
  std::string out(deflateBound(&stream, static_cast<uLong>(xml.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(xml.data()));
  stream.avail_in = static_cast<uInt>(xml.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int code = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (code != Z_STREAM_END) throw EfrxError(u"Не удалось сжать шаблон отчета.");
  return out;
}

std::unique_ptr<TfrxReport> ReadReport(std::string_view bytes, const TParentTemplates& parents, const String& name) {
  pugi::xml_document doc;
  std::string inflated;
  const bool compressed = IsCompressedReport(bytes);
  std::vector<String> notices;
  if (compressed) {
    if (bytes.size() > kMaxFileBytes) Refuse(u"файл больше " + SizeText(kMaxFileBytes >> 20) + u" МБ.");
    std::size_t trailing = 0;
    inflated = Inflate(bytes, kMaxFileBytes, u"сжатый шаблон распаковывается больше чем в " + SizeText(kMaxFileBytes >> 20) + u" МБ.",
                       trailing);
    if (trailing > 0) notices.push_back(TrailingNotice(name.empty() ? String() : ExtractFileName(name), trailing));
    bytes = inflated;
  }
  bool nul = false;
  if (std::string_view(ParseDocument(bytes, doc, &nul).name()) == "PrintTemplate") {
    auto converted = FromPrintTemplate(ReadTemplate(bytes));
    if (nul) converted->Notices.push_back(kNulNotice);
    return converted;
  }
  std::vector<String> chain;
  if (!name.empty()) chain.push_back(ExtractFileName(name));
  std::size_t total = bytes.size();
  String scriptHolder;
  pugi::xml_node root = ResolveDocument(doc, parents, chain, total, nul, scriptHolder, notices);
  CheckShape(root);
  auto report = std::make_unique<TfrxReport>();
  report->Notices.insert(report->Notices.end(), notices.begin(), notices.end());
  if (!chain.empty() && scriptHolder != (name.empty() ? String() : chain.front())) report->ScriptSource = scriptHolder;
  if (nul) report->Notices.push_back(kNulNotice);
  TReader(*report).Fill(*report, root);
  // Variables of the property data are held to the limits of the <Variables> element.
  report->PropDataVariables = ReadPropDataVariables(report->PropData);
  if (report->PropDataVariables.size() > kMaxObjects) Refuse(u"больше " + SizeText(kMaxObjects) + u" объектов.");
  for (const TVariableItem& v : report->PropDataVariables) {
    if (v.Name.size() > kMaxTextChars || v.Value.size() > kMaxTextChars)
      Refuse(u"переменная в PropData: текст длиннее " + SizeText(kMaxTextChars) + u" символов.");
    if (ExpressionDepth(v.Value) > kMaxExpressionDepth)
      Refuse(u"переменная «" + v.Name + u"»: выражение вложено глубже " + SizeText(kMaxExpressionDepth) + u" уровней.");
  }
  // Read compressed, written back compressed, whatever the option says.
  if (compressed) report->Compressed = true;
  return report;
}

bool IsReportDocument(std::string_view bytes) {
  // Only .fr3 templates come compressed; a damaged one is refused as such when read.
  if (IsCompressedReport(bytes)) return true;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  // The first element after the declaration, comments and white space.
  std::size_t at = 0;
  while ((at = bytes.find('<', at)) != std::string_view::npos) {
    if (bytes.substr(at, 4) == "<!--") {
      at = bytes.find("-->", at);
      if (at == std::string_view::npos) return false;
      continue;
    }
    if (at + 1 < bytes.size() && (bytes[at + 1] == '?' || bytes[at + 1] == '!')) {
      ++at;
      continue;
    }
    for (const std::string_view root : {std::string_view("TfrxReport"), std::string_view("inherited")}) {
      const std::size_t end = at + 1 + root.size();
      if (bytes.substr(at + 1, root.size()) == root &&
          (end >= bytes.size() || !std::isalnum(static_cast<unsigned char>(bytes[end]))))
        return true;
    }
    return false;
  }
  return false;
}

std::string WriteReport(const TfrxReport& report) {
  pugi::xml_document doc;
  WriteNode(doc, report);
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf8);
  const std::string xml = ComponentReferences(out.view());
  return "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\n" + xml;
}

std::string WriteReportFile(const TfrxReport& report) {
  std::string xml = WriteReport(report);
  return report.Compressed ? CompressReport(xml) : xml;
}

}  // namespace frx::fr3
