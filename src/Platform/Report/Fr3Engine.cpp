// The band engine over the report objects: each page of the template runs its bands over the data
// sets into prepared pages.
#include "Platform/Report/Fr3Engine.h"
#include "Platform/Report/Fr3ScriptHost.h"

#include "Platform/Db/DataSet.h"
#include "Platform/Report/ReportBarcodes.h"
#include "Platform/Report/ReportChart.h"
#include "Platform/Report/ReportCross.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/ReportFormat.h"
#include "Platform/Report/ReportLayout.h"
#include "Platform/Rtl/NumberText.h"

#include <algorithm>
#include <numeric>
#include <cmath>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace frx::fr3 {

// Named rather than anonymous: a unity build puts other files of this folder beside these helpers.
namespace engine {

constexpr double kMm = 25.4 / 96;  // one unit of the template in millimetres
constexpr double kEps = 1e-6;
// Stands for the page count in texts until the last page is known: characters of private use drawn
// anew for each run, so that no data or template can hold them by design or chance and print as
// the count. Never shown: a message names it as the template does.
String NewTotalPagesMark() {
  static thread_local std::mt19937_64 random{std::random_device()() ^ (std::uint64_t{std::random_device()()} << 32)};
  String mark(1, u'\uE000');
  for (int i = 0; i < 4; ++i) mark += static_cast<char16_t>(0xE001 + random() % (0xF8FF - 0xE001 + 1));
  return mark;
}
constexpr const char16_t* kTotalPagesName = u"[TotalPages#]";

// The text with each mark in it replaced.
String ReplacedMark(String text, const String& mark, const String& by) {
  for (std::size_t at = text.find(mark); at != String::npos; at = text.find(mark, at + by.size())) text.replace(at, mark.size(), by);
  return text;
}
// Subreports inside subreports: a template that names its own page stops here.
constexpr int kMaxSubreportDepth = 8;
// A chain of child bands longer than this names a band it already printed.
constexpr int kMaxChildChain = 64;
// Bands printed in one run: rows of a RowCount band without height would otherwise run on unseen.
constexpr std::int64_t kMaxPrintedBands = 20'000'000;
// Rows of a band without a data set: enough for any form's blank lines.
constexpr std::int32_t kMaxRowCount = 100'000;
// Faces of a template's objects that the engine remembers at once.
constexpr std::size_t kMaxCachedFonts = 64;
// Points of one series of a chart: more could not be told apart on any page.
constexpr std::size_t kMaxChartPoints = 10'000;
// Names a notice of a chart lists before it says how many more there are.
constexpr std::size_t kMaxNamedChartProperties = 16;

// Set while a template of the FireMonkey component prints: its colours are alpha, red, green, blue.
// No alpha is no fill; a text or line keeps its colour (the model's default for them is 0).
thread_local bool tArgbColors = false;

std::uint32_t Rgb(std::int32_t color, std::uint32_t system) {
  if (color == kColorNone) return kNoColor;
  const auto c = static_cast<std::uint32_t>(color);
  if (tArgbColors) return (c >> 24) == 0 && system != 0 ? kNoColor : c & 0xFFFFFF;
  if (c & 0xFF000000u) return SystemColor(c, system);  // the default Windows scheme's
  return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

TLineStyle LineStyle(int style) {
  switch (style) {
    case fsDash: return TLineStyle::lsDash;
    case fsDot: case fsAltDot: return TLineStyle::lsDot;
    case fsDashDot: return TLineStyle::lsDashDot;
    case fsDashDotDot: return TLineStyle::lsDashDotDot;
    case fsDouble: return TLineStyle::lsDouble;
    default: return TLineStyle::lsSolid;
  }
}

TPenSpec Pen(const TfrxView& v) {
  TPenSpec pen;
  pen.Width = std::clamp(v.FrameWidth * kMm, 0.0, kMaxLineWidth);
  pen.Color = Rgb(v.FrameColor, 0);
  pen.Style = LineStyle(v.FrameStyle);
  return pen;
}

// The object's background: the fill of later versions (a brush, a gradient, glass), else the old
// Color. A brush that names no background of its own takes the old Color.
template <class T>
void ApplyFill(const T& v, TBoxItem& box) {
  box.Fill = Rgb(v.Color, 0xFFFFFF);
  if (v.FillType == ftGradient) {
    static constexpr TGradient kStyles[] = {TGradient::Horizontal, TGradient::Vertical,   TGradient::Elliptic,
                                            TGradient::Rectangle,  TGradient::VertCenter, TGradient::HorizCenter};
    box.Fill = Rgb(v.FillStartColor, 0xFFFFFF);
    box.GradientEnd = Rgb(v.FillEndColor, 0);
    box.Gradient = kStyles[std::clamp(v.FillGradientStyle, 0, 5)];
    if (box.Fill == kNoColor || box.GradientEnd == kNoColor) box.Gradient = TGradient::None;
    return;
  }
  if (v.FillType == ftGlass) {
    box.Fill = Rgb(v.FillGlassColor, 0xFFFFFF);
    return;
  }
  if (v.FillBackColor != kColorNone) box.Fill = Rgb(v.FillBackColor, 0xFFFFFF);
  switch (v.FillStyle) {
    case bsClear: box.Fill = kNoColor; return;
    case bsHorizontal: box.Hatch = THatch::Horizontal; break;
    case bsVertical: box.Hatch = THatch::Vertical; break;
    case bsFDiagonal: box.Hatch = THatch::FDiagonal; break;
    case bsBDiagonal: box.Hatch = THatch::BDiagonal; break;
    case bsCross: box.Hatch = THatch::Cross; break;
    case bsDiagCross: box.Hatch = THatch::DiagCross; break;
    default: return;
  }
  box.HatchColor = Rgb(v.FillForeColor, 0);
  if (box.HatchColor == kNoColor) box.Hatch = THatch::None;
}

TFrameSpec Frame(const TfrxView& v) {
  TFrameSpec frame;
  frame.Sides = static_cast<std::uint8_t>(((v.FrameTyp & ftLeft) ? TFrameSpec::fLeft : 0) |
                                          ((v.FrameTyp & ftRight) ? TFrameSpec::fRight : 0) |
                                          ((v.FrameTyp & ftTop) ? TFrameSpec::fTop : 0) |
                                          ((v.FrameTyp & ftBottom) ? TFrameSpec::fBottom : 0));
  frame.Pen = Pen(v);
  return frame;
}

TFontSpec Font(const TFontProps& from) {
  TFontSpec to;
  std::string family;
  to.Name = ResolveFontFamily(from.Name, family) ? from.Name : String(u"Arial");
  // The height in pixels is what the Windows client draws: 13 pixels are 9.75 points, not 10.
  const double size = std::fabs(static_cast<double>(from.Height)) * 72 / 96;
  to.Size = std::clamp(size == 0 ? 10.0 : size, 1.0, kMaxFontSize);
  to.Bold = (from.Style & 1) != 0;
  to.Italic = (from.Style & 2) != 0;
  to.Underline = (from.Style & 4) != 0;
  to.StrikeOut = (from.Style & 8) != 0;
  to.Color = Rgb(from.Color, 0);
  return to;
}

bool IsNameChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c >= 0x80;
}

// Pascal's operators written as words: they end a name that holds spaces.
bool IsOperatorWord(std::u16string_view word) {
  for (std::u16string_view op : {u"and", u"or", u"not", u"xor", u"div", u"mod", u"in", u"shl", u"shr", u"is", u"as"})
    if (SameText(String(word), String(op))) return true;
  return !word.empty() && word[0] >= u'0' && word[0] <= u'9';
}

// A quoted literal passes through untouched: names inside it are text, not fields or functions.
bool CopyQuoted(const String& e, std::size_t& i, String& out) {
  if (e[i] != u'\'') return false;
  const std::size_t end = e.find(u'\'', i + 1);
  const std::size_t stop = end == String::npos ? e.size() : end + 1;
  out += e.substr(i, stop - i);
  i = stop;
  return true;
}

bool SameValue(const Variant& a, const Variant& b) {
  if (a.IsNull() || a.IsEmpty() || b.IsNull() || b.IsEmpty())
    return (a.IsNull() || a.IsEmpty()) == (b.IsNull() || b.IsEmpty());
  return VarToStr(a) == VarToStr(b);
}

double Number(const Variant& v) {
  if (VarIsNumeric(v) || v.VarType() == varDate || v.VarType() == varBoolean) return v.AsDouble();
  if (VarIsStr(v)) {
    double d = 0;
    String s = Trim(v.AsString());
    for (char16_t& c : s)
      if (c == u'.') c = FormatSettings.DecimalSeparator;
    if (TryStrToFloat(s, d)) return d;
  }
  return 0;
}

// Splits "a, f(b, c), 'x,y'" at its top-level commas.
std::vector<String> SplitArguments(const String& s) {
  std::vector<String> out;
  String current;
  int depth = 0;
  bool quoted = false;
  for (char16_t c : s) {
    if (c == u'\'') quoted = !quoted;
    if (!quoted) {
      if (c == u'(' || c == u'[') ++depth;
      if (c == u')' || c == u']') --depth;
      if (c == u',' && depth == 0) {
        out.push_back(Trim(current));
        current.clear();
        continue;
      }
    }
    current += c;
  }
  out.push_back(Trim(current));
  return out;
}

enum class TAggKind { Sum, Count, Avg, Min, Max };

struct TDataNode;

// An expression that only names a field of a data set or one of the engine's sums: it is read
// without the interpreter, row after row, and gives the value the interpreter would.
struct TDirect {
  enum class TKind : std::uint8_t { None, Field, Aggregate };
  TKind Kind = TKind::None;
  String DataSet, Field;
  std::size_t Index = 0;  // of the sum
  // The field found for it last, and where it stood among its data set's fields.
  mutable const TDataSet* FoundSet = nullptr;
  mutable TField* Found = nullptr;
  mutable std::size_t FoundAt = 0;
};

// <ds."FIELD">, ds."FIELD" or <VESK_AGG#n>, as Aggregates writes a sum; anything else is for the
// interpreter.
TDirect DirectOf(std::u16string_view e) {
  TDirect d;
  const bool angled = e.size() >= 2 && e.front() == u'<' && e.back() == u'>';
  if (angled) e = e.substr(1, e.size() - 2);
  if (angled && e.starts_with(u"VESK_AGG#")) {
    const std::u16string_view digits = e.substr(9);
    if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
      return d;
    d.Kind = TDirect::TKind::Aggregate;
    for (const char16_t c : digits) d.Index = d.Index * 10 + static_cast<std::size_t>(c - u'0');
    return d;
  }
  std::size_t name = 0;
  while (name < e.size() && IsNameChar(e[name])) ++name;
  // Without brackets the data set's name is read as a name of the script; the field is quoted,
  // without quotes or brackets inside.
  if (name == 0 || e.size() < name + 4 || e[name] != u'.' || e[name + 1] != u'"' || e.back() != u'"' ||
      (!angled && !script::IsScriptName(e.substr(0, name))))
    return d;
  const std::u16string_view field = e.substr(name + 2, e.size() - name - 3);
  if (field.find_first_of(u"\"<>") != std::u16string_view::npos) return d;
  d.Kind = TDirect::TKind::Field;
  d.DataSet = String(e.substr(0, name));
  d.Field = String(field);
  return d;
}

struct TAggregate {
  TAggKind Kind = TAggKind::Sum;
  String Expression;  // as the interpreter reads it; empty for COUNT
  TDirect Direct;
  TDataNode* Over = nullptr;
  const TfrxBand* Owner = nullptr;  // printed in this band, and reset after it
  bool Running = false, CountInvisible = false;
  TNumberSum Sum;
  std::int64_t Count = 0;
  Variant Low, High;

  void Reset() {
    Sum = TNumberSum();
    Count = 0;
    Low = Variant();
    High = Variant();
  }
  Variant Value() const {
    switch (Kind) {
      case TAggKind::Sum: return Sum.Sum();
      case TAggKind::Count: return Count;
      case TAggKind::Avg: return Sum.Average(static_cast<std::size_t>(Count));
      case TAggKind::Min: return Low;
      case TAggKind::Max: return High;
    }
    return Variant();
  }
};

struct TDataNode {
  TfrxDataBand* Band = nullptr;
  int Level = 1;
  TDataNode* Parent = nullptr;
  TfrxHeader* Header = nullptr;
  TfrxFooter* Footer = nullptr;
  std::vector<TfrxGroupHeader*> Groups;       // outermost first
  std::vector<TfrxGroupFooter*> GroupFooters;  // matched to Groups; nullptr where none
  // The groups whose header stands on the page and whose rows go on: only these come again at the
  // top of a new page. A group whose header is still to print, or is to print again, is not one.
  std::size_t OpenGroups = 0;
  std::vector<TDataNode*> Children;
  std::vector<TAggregate*> Aggregates;
};

// A page's bands as the engine runs them.
struct TLayout {
  TfrxReportPage* Page = nullptr;
  TfrxBand *Title = nullptr, *Summary = nullptr, *PageHeader = nullptr, *PageFooter = nullptr;
  TfrxBand *ColumnHeader = nullptr, *ColumnFooter = nullptr, *Overlay = nullptr;
  std::vector<std::unique_ptr<TDataNode>> Nodes;
  std::vector<TDataNode*> Roots;
  std::map<const TfrxBand*, TDataNode*> OwnerOf;  // headers, footers and group bands
  std::map<String, TfrxBand*> ByName;            // upper-case names
  // Cross-tabs placed on the page itself, outside bands, from the top: each prints in the flow of
  // the bands, after those above it.
  std::vector<TfrxCustomCrossView*> Crosses;
  bool IsSubreport = false;
};

struct TTextPart {
  bool IsExpression = false;
  String Text;
  // An inline format tag ("[<Sum> #n%2.2n]") overrides the memo's display format for this expression.
  std::optional<TDisplayFormat> Format;
  TDirect Direct;
  bool PageCount = false;  // the expression is the page count alone
};

// [TotalPages#] alone in a text: the count it prints is known only when the last page is.
bool IsPageCount(std::u16string_view e) {
  if (e.size() >= 2 && e.front() == u'<' && e.back() == u'>') e = e.substr(1, e.size() - 2);
  return SameText(String(e), u"TotalPages#") || SameText(String(e), u"TotalPages");
}

// A text of the engine's with the page count's mark in it, as a person reads it.
String Shown(String text, const String& mark) { return ReplacedMark(std::move(text), mark, kTotalPagesName); }

// Splits the component's inline format tag off an expression: " #n…" (a Format or FormatFloat
// pattern; "%2,2m" also names the decimal separator), " #d…" (a FormatDateTime pattern) or " #b…"
// ("False,True" texts), the space before "#" required, outside quotes and brackets. A character
// code ("'a' #13") is no tag.
std::optional<TDisplayFormat> SplitInlineFormat(String& expression) {
  char16_t quote = 0;
  int depth = 0;
  for (std::size_t i = 0; i + 2 < expression.size(); ++i) {
    const char16_t c = expression[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == u'\'' || c == u'"') quote = c;
    else if (c == u'(' || c == u'[') ++depth;
    else if ((c == u')' || c == u']') && depth > 0) --depth;
    else if (c == u' ' && depth == 0 && expression[i + 1] == u'#') {
      const char16_t kind = static_cast<char16_t>(expression[i + 2] | 0x20);
      if (kind != u'n' && kind != u'd' && kind != u'b') continue;
      TDisplayFormat format;
      format.Kind = kind == u'n' ? TDisplayKind::dkNumeric : kind == u'd' ? TDisplayKind::dkDateTime : TDisplayKind::dkBoolean;
      format.FormatStr = expression.substr(i + 3);
      if (kind == u'n' && !format.FormatStr.empty() && format.FormatStr[0] == u'%') {
        // "%2,2m": the mark between width and precision is the decimal separator.
        std::size_t at = 1;
        while (at < format.FormatStr.size() && (format.FormatStr[at] == u'-' || (format.FormatStr[at] >= u'0' && format.FormatStr[at] <= u'9'))) ++at;
        if (at < format.FormatStr.size() && (format.FormatStr[at] == u',' || format.FormatStr[at] == u'.')) {
          format.DecimalSeparator = String(1, format.FormatStr[at]);
          format.FormatStr[at] = u'.';
        }
      }
      expression = TrimRight(expression.substr(0, i));
      return format;
    }
  }
  return std::nullopt;
}

struct TParsedText {
  String Source;
  std::vector<TTextPart> Parts;
};

// A band laid out before it is placed: its objects relative to the band's top left corner.
struct TBuiltBand {
  std::vector<TPageObject> Items;
  std::vector<TfrxSubreport*> Subreports;
  std::vector<TfrxView*> Printed;
  std::vector<std::ptrdiff_t> ItemOf;  // for each printed object its item, -1 for none
  // Cross-tabs of the band, at their place in it: printed after the band, over as many pages as they need.
  struct TCrossAt {
    frx::fr3::TfrxCustomCrossView* View;
    double X, Y;
  };
  std::vector<TCrossAt> Crosses;
  double Height = 0;
};

// An item's top and height within its band (a line's from its lower end).
void ItemSpan(const TPageObject& item, double& top, double& height) {
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, TLineItem>) {
          top = std::min(o.Y1, o.Y2);
          height = std::fabs(o.Y2 - o.Y1);
        } else {
          top = o.Y;
          height = o.Height;
        }
      },
      item);
}

void Offset(TPageObject& item, double dx, double dy) {
  std::visit(
      [&](auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, TLineItem>) {
          o.X1 += dx;
          o.X2 += dx;
          o.Y1 += dy;
          o.Y2 += dy;
        } else {
          o.X += dx;
          o.Y += dy;
        }
      },
      item);
}

void MoveDown(TPageObject& item, double dy) { Offset(item, 0, dy); }

// What an item holds in memory, as the run counts it against its bound.
std::size_t ItemBytes(const TPageObject& item) {
  std::size_t bytes = sizeof(TPageObject);
  if (const auto* memo = std::get_if<TMemoItem>(&item)) bytes += memo->Text.size() * sizeof(char16_t);
  else if (const auto* code = std::get_if<TBarcodeItem>(&item)) bytes += (code->Data.size() + code->Kind.size()) * sizeof(char16_t);
  return bytes;
}

std::size_t ObjectBytes(const TPreparedPage& page, std::size_t from) {
  std::size_t bytes = 0;
  for (std::size_t k = from; k < page.Objects.size(); ++k) bytes += ItemBytes(page.Objects[k]);
  return bytes;
}

class TEngine final : public script::IScriptHost {
 public:
  TEngine(TfrxReport& model, IEngineData& data, TPreparedDocument& doc, std::vector<String>& notices,
          const TEngineOptions& options, const String& totalMark)
      : model_(model), data_(data), doc_(doc), notices_(notices), options_(options), events_(options.Events),
        totalMark_(totalMark) {}

  bool Run() {
    const std::size_t firstPage = doc_.Pages.size();
    firstPage_ = firstPage;
    if (events_ != nullptr) templateScript_ = events_->Script(model_, scriptEngine_);
    if (templateScript_ != nullptr) {
      // One program for the handlers and the texts; one that does not compile prints nothing.
      templateScript_->Share(script_, *this);
      scriptHost_ = &templateScript_->Host();
      templateScript_->Compile();
    } else {
      try {
        script_.Compile(model_.ScriptText, *this, options_.TemplateName);
      } catch (const EReportScriptError& e) {
        Notice(u"Сценарий шаблона не выполнен: " + e.Message());
        script_.Compile(String(), *this, options_.TemplateName);
      }
    }
    for (const TDataSetItem& item : model_.DataSets())
      if (!item.DataSet.empty()) userNames_[UpperCase(item.DataSet)] = item.DataSetName.empty() ? item.DataSet : item.DataSetName;
    // Queries and tables of the template's data page, by their component's name.
    for (const auto& page : model_.Children)
      if (dynamic_cast<const TfrxDataPage*>(page.get()) != nullptr)
        for (const auto& child : page->Children)
          if (const auto* set = dynamic_cast<const TfrxUnknownObject*>(child.get()); set && set->IsDataSet())
            userNames_.emplace(UpperCase(set->Name), set->DataSetUserName());
    for (const TVariableItem& item : model_.Variables())
      if (!item.Name.empty() && item.Name[0] != u' ') variables_[UpperCase(item.Name)] = item.Value;

    std::set<String> subreportPages;
    for (TfrxReportPage* page : model_.Pages()) Collect(*page, subreportPages);
    for (TfrxReportPage* page : model_.Pages()) {
      auto layout = Build(*page);
      layout->IsSubreport = subreportPages.contains(UpperCase(page->Name));
      layouts_.push_back(std::move(layout));
    }
    // A page the author hid (a helper page) is not printed, unless a subreport prints it.
    if (std::none_of(layouts_.begin(), layouts_.end(), [](const auto& l) { return !l->IsSubreport && l->Page->Visible; }))
      throw EfrxError(u"Шаблон отчета FastReport не содержит страниц для печати.");
    CheckChildChains();
    for (auto& layout : layouts_) Prepass(*layout);
    if (events_ == nullptr) HandlersNotRun(model_);

    const int passes = model_.DoublePass ? 2 : 1;
    for (int pass = 1; pass <= passes; ++pass) {
      doc_.Pages.resize(firstPage);
      runBytes_ = 0;
      runText_ = 0;
      pageOpen_ = false;
      pageNo_ = 0;
      rows_ = 0;
      printedBands_ = 0;
      finalPass_ = pass == passes;
      handed_ = firstPage;
      for (auto& a : aggregates_) a->Reset();
      runtimeVariables_.clear();
      suppressed_.clear();
      // Texts outside data bands show the first row, as they do in the Windows client.
      for (auto& layout : layouts_)
        for (auto& node : layout->Nodes) {
          const String name = node->Band->DataSetName.empty() ? node->Band->DataSet : node->Band->DataSetName;
          if (TDataSet* set = name.empty() ? nullptr : FindSet(name); set != nullptr && set->Active()) set->First();
        }
      // The template's script starts once: the final pass goes on with what the first left.
      const bool starts = templateScript_ == nullptr || pass == 1;
      if (starts) script_.BeginRun();
      if (events_ != nullptr && starts) {
        script_.RunMain();
        events_->StartReport(model_, script_);
        if (events_->Cancelled()) {
          doc_.Pages.resize(firstPage);
          return false;
        }
      }
      RunPages();
      FinishPage(true);
      if (events_ != nullptr && (templateScript_ == nullptr || finalPass_)) events_->StopReport(model_);
      totalPages_ = static_cast<int>(doc_.Pages.size() - firstPage);
    }
    if (!model_.PrintIfEmpty && rows_ == 0) {
      doc_.Pages.resize(firstPage);
      return false;
    }
    const String total = IntToStr(static_cast<std::int64_t>(totalPages_));
    for (std::size_t p = firstPage; p < doc_.Pages.size(); ++p)
      for (TPageObject& object : doc_.Pages[p].Objects) {
        String* text = nullptr;
        if (auto* memo = std::get_if<TMemoItem>(&object)) text = &memo->Text;
        if (auto* code = std::get_if<TBarcodeItem>(&object)) text = &code->Data;
        if (text == nullptr || text->find(totalMark_) == String::npos) continue;
        *text = ReplacedMark(std::move(*text), totalMark_, total);
      }
    return true;
  }

  // script::IScriptHost
  script::IScriptObject* FindObject(const String& name) override {
    if (scriptHost_ != nullptr) return scriptHost_->FindObject(name);
    return events_ != nullptr ? events_->FindObject(name) : nullptr;
  }

  bool FindConstant(const String& name, Variant& value) override {
    return scriptHost_ != nullptr && scriptHost_->FindConstant(name, value);
  }

  bool GetField(const String& dataSet, const String& field, Variant& value) override {
    TDataSet* set = FindSet(dataSet);
    if (set == nullptr) {
      Notice(u"Набора данных «" + dataSet + u"» нет: его поля напечатаны пустыми");
      value = Variant(Null);
      return true;
    }
    // A data set with no rows has no values to miss: every object prints its fields empty, as a
    // memo does, whether the data set names the field or not.
    if (!set->Active() || set->IsEmpty()) {
      value = Variant(Null);
      return true;
    }
    TField* f = set->FindField(field);
    if (f == nullptr) throw EfrxError(u"поле \"" + field + u"\" не найдено в наборе данных \"" + dataSet + u"\".");
    value = f->Value();
    return true;
  }

  bool HasVariable(const String& name) override {
    const String upper = UpperCase(name);
    if (scriptHost_ != nullptr) return SystemVariable(upper) || scriptHost_->HasVariable(name);
    return SystemVariable(upper) || variables_.contains(upper) || runtimeVariables_.contains(upper);
  }

  bool GetVariable(const String& name, Variant& value) override {
    const String upper = UpperCase(name);
    if (upper.starts_with(u"VESK_AGG#")) {
      const std::size_t index = static_cast<std::size_t>(StrToIntDef(upper.substr(9), 0));
      value = index < aggregates_.size() ? aggregates_[index]->Value() : Variant();
      return true;
    }
    if (upper == u"PAGE#" || upper == u"PAGE") return value = pageNo_, true;
    // Inside an expression the count is a number: the pages of the first pass in a report of two,
    // nought in a report of one, as the component gives it. A text that shows the count alone
    // (TTextPart::PageCount) gets it when the last page is known.
    if (upper == u"TOTALPAGES#" || upper == u"TOTALPAGES") return value = model_.DoublePass ? totalPages_ : 0, true;
    if (upper == u"LINE#" || upper == u"LINE") return value = line_, true;
    if (upper == u"DATE") return value = Variant::FromDateTime(std::floor(options_.Date)), true;
    if (upper == u"TIME") return value = Variant::FromDateTime(options_.Date - std::floor(options_.Date)), true;
    if (upper == u"VALUE") return value = value_, true;
    // The report's variables are the script's: what it set, what the caller gave, the declared.
    if (scriptHost_ != nullptr) return scriptHost_->GetVariable(name, value);
    if (auto it = runtimeVariables_.find(upper); it != runtimeVariables_.end()) return value = it->second, true;
    if (auto it = variables_.find(upper); it != variables_.end()) {
      // A variable's value is an expression of its own; one that names itself stops here.
      if (evaluatingVariables_.contains(upper) || Trim(it->second).empty()) return value = String(), true;
      evaluatingVariables_.insert(upper);
      struct TDone {
        std::set<String>& set;
        String name;
        ~TDone() { set.erase(name); }
      } done{evaluatingVariables_, upper};
      value = script_.Evaluate(ScriptExpression(it->second, model_.ScriptLanguage));
      return true;
    }
    return false;
  }

  void SetVariable(const String& name, const Variant& value) override {
    if (scriptHost_ != nullptr) return scriptHost_->SetVariable(name, value);
    runtimeVariables_[UpperCase(name)] = value;
  }

  const script::TScriptFunction* FindFunction(const String& name) override { return data_.FindFunction(name); }

  Variant CallFunction(const script::TScriptFunction& function, const std::vector<Variant>& arguments) override {
    return data_.CallFunction(function, arguments);
  }

  void ShowMessage(const String& text) override { Notice(text); }

  std::size_t HeldBytes() override { return scriptHost_ != nullptr ? scriptHost_->HeldBytes() : 0; }

 private:
  static bool SystemVariable(const String& upper) {
    return upper == u"PAGE" || upper == u"TOTALPAGES" || upper == u"LINE" || upper == u"DATE" || upper == u"TIME" ||
           upper == u"VALUE";
  }

  void Notice(const String& raw) {
    if (notices_.size() > kMaxNotices) return;
    const String text = Shown(raw, totalMark_);
    if (std::find(notices_.begin(), notices_.end(), text) != notices_.end()) return;
    notices_.push_back(notices_.size() < kMaxNotices ? text : String(kMoreNotices));
  }

  TDataSet* FindSet(const String& name) {
    // The fields of a row name their data set alike, one after another.
    if (lastSetKnown_ && rtl::SameChars(name, lastSetName_)) return lastSet_;
    const String upper = UpperCase(name);
    TDataSet* set = nullptr;
    if (auto it = sets_.find(upper); it != sets_.end()) {
      set = it->second;
    } else {
      set = data_.FindDataSet(name);
      if (set == nullptr)
        if (auto user = userNames_.find(upper); user != userNames_.end()) set = data_.FindDataSet(user->second);
      sets_[upper] = set;
    }
    lastSetName_ = name;
    lastSet_ = set;
    lastSetKnown_ = true;
    return set;
  }

  // ---- the template's structure

  void Collect(const TNode& node, std::set<String>& pages) {
    for (const auto& child : node.Children) {
      if (const auto* sub = dynamic_cast<const TfrxSubreport*>(child.get())) pages.insert(UpperCase(sub->Page));
      Collect(*child, pages);
    }
  }

  std::unique_ptr<TLayout> Build(TfrxReportPage& page) {
    auto layout = std::make_unique<TLayout>();
    layout->Page = &page;
    std::vector<TfrxBand*> bands = page.Bands();
    for (TfrxBand* band : bands) layout->ByName[UpperCase(band->Name)] = band;
    // Bands run in the order they stand on the page; the children of other bands only after them.
    std::set<String> children;
    for (TfrxBand* band : bands)
      if (!band->Child.empty()) children.insert(UpperCase(band->Child));
    std::stable_sort(bands.begin(), bands.end(), [](const TfrxBand* a, const TfrxBand* b) { return a->Top < b->Top; });
    std::vector<TfrxBand*> pending;  // headers and group headers waiting for their data band
    TDataNode* last = nullptr;
    for (TfrxBand* band : bands) {
      if (children.contains(UpperCase(band->Name)) && dynamic_cast<TfrxChild*>(band) != nullptr) continue;
      const std::string kind = band->ElementName();
      if (kind == "TfrxReportTitle") layout->Title = band;
      else if (kind == "TfrxReportSummary") layout->Summary = band;
      else if (kind == "TfrxPageHeader") layout->PageHeader = band;
      else if (kind == "TfrxPageFooter") layout->PageFooter = band;
      else if (kind == "TfrxColumnHeader") layout->ColumnHeader = band;
      else if (kind == "TfrxColumnFooter") layout->ColumnFooter = band;
      else if (kind == "TfrxOverlay") layout->Overlay = band;
      else if (kind == "TfrxHeader" || kind == "TfrxGroupHeader") pending.push_back(band);
      else if (auto* data = dynamic_cast<TfrxDataBand*>(band)) {
        auto node = std::make_unique<TDataNode>();
        node->Band = data;
        node->Level = kind == "TfrxMasterData" ? 1 : kind == "TfrxDetailData" ? 2 : 3;
        for (TDataNode* p = last; p != nullptr; p = p->Parent)
          if (p->Level < node->Level) {
            node->Parent = p;
            break;
          }
        for (TfrxBand* h : pending) {
          if (auto* group = dynamic_cast<TfrxGroupHeader*>(h)) {
            node->Groups.push_back(group);
            node->GroupFooters.push_back(nullptr);
          } else {
            node->Header = static_cast<TfrxHeader*>(h);
          }
          layout->OwnerOf[h] = node.get();
        }
        pending.clear();
        last = node.get();
        (node->Parent != nullptr ? node->Parent->Children : layout->Roots).push_back(node.get());
        layout->Nodes.push_back(std::move(node));
      } else if (kind == "TfrxFooter") {
        TDataNode* n = last;
        while (n != nullptr && n->Footer != nullptr) n = n->Parent;
        if (n != nullptr) {
          n->Footer = static_cast<TfrxFooter*>(band);
          layout->OwnerOf[band] = n;
        } else {
          Notice(u"Подвал «" + band->Name + u"» не относится ни к одному бэнду данных и не напечатан");
        }
      } else if (kind == "TfrxGroupFooter") {
        bool placed = false;
        for (TDataNode* n = last; n != nullptr && !placed; n = n->Parent)
          for (std::size_t g = n->Groups.size(); g-- > 0;)
            if (n->GroupFooters[g] == nullptr) {
              n->GroupFooters[g] = static_cast<TfrxGroupFooter*>(band);
              layout->OwnerOf[band] = n;
              placed = true;
              break;
            }
        if (!placed) Notice(u"Подвал группы «" + band->Name + u"» без заголовка группы не напечатан");
      } else if (kind != "TfrxChild") {
        Notice(u"Объект «" + band->Name + u"» (" + rtl::Utf8ToString(kind) + u") не поддерживается и не напечатан");
      }
    }
    for (TfrxBand* h : pending)
      Notice(u"Заголовок «" + h->Name + u"» не относится ни к одному бэнду данных и не напечатан");
    for (TfrxView* view : page.Objects())
      if (auto* cross = dynamic_cast<TfrxCustomCrossView*>(view)) layout->Crosses.push_back(cross);
    std::stable_sort(layout->Crosses.begin(), layout->Crosses.end(),
                     [](const TfrxCustomCrossView* a, const TfrxCustomCrossView* b) { return a->Top < b->Top; });
    return layout;
  }

  // Without a script host the template's event handlers do not run: each is named once.
  void HandlersNotRun(const TNode& node) {
    auto named = [&](const String& handler, const TfrxComponent& owner) {
      if (!Trim(handler).empty())
        Notice(u"Обработчик «" + handler + u"» объекта «" + owner.Name + u"» из сценария шаблона не выполнен");
    };
    if (const auto* report = dynamic_cast<const TfrxReport*>(&node)) {
      named(report->OnStartReport, *report);
      named(report->OnStopReport, *report);
    } else if (const auto* band = dynamic_cast<const TfrxBand*>(&node)) {
      named(band->OnBeforePrint, *band);
      named(band->OnAfterPrint, *band);
    } else if (const auto* view = dynamic_cast<const TfrxView*>(&node)) {
      named(view->OnBeforePrint, *view);
      named(view->OnAfterPrint, *view);
      named(view->OnAfterData, *view);
    } else if (const auto* page = dynamic_cast<const TfrxReportPage*>(&node)) {
      named(page->OnBeforePrint, *page);
    }
    for (const auto& child : node.Children) HandlersNotRun(*child);
  }

  // A band whose chain of child bands leads back to itself would print without end: such a
  // template is refused before anything prints. Each band has one child, so each chain is walked
  // once.
  void CheckChildChains() {
    std::unordered_map<const TfrxBand*, int> state;  // 1: on the chain being walked, 2: done
    for (auto& layout : layouts_)
      for (const auto& [upper, start] : layout->ByName) {
        std::vector<TfrxBand*> chain;
        for (TfrxBand* band = start; band != nullptr && state[band] != 2; band = ChildOf(*band)) {
          if (state[band] == 1) {
            String names;
            const auto from = std::find(chain.begin(), chain.end(), band);
            for (auto it = from; it != chain.end(); ++it) names += u"«" + (*it)->Name + u"» → ";
            throw EfrxError(u"Дочерние бэнды замыкаются в цикл: " + names + u"«" + band->Name +
                            u"». Отчет не напечатан: исправьте свойство Child.");
          }
          state[band] = 1;
          chain.push_back(band);
        }
        for (TfrxBand* band : chain) state[band] = 2;
      }
  }

  TfrxBand* ChildOf(const TfrxBand& band) {
    if (band.Child.empty()) return nullptr;
    for (auto& layout : layouts_)
      if (auto it = layout->ByName.find(UpperCase(band.Child)); it != layout->ByName.end() && it->second != &band)
        return it->second;
    return nullptr;
  }

  // Texts are read once, before any band prints, so that the sums of a footer count every row
  // above it.
  void Prepass(TLayout& layout) {
    cur_ = &layout;
    for (TfrxBand* band : layout.Page->Bands())
      for (TfrxView* view : band->Objects()) {
        if (auto* memo = dynamic_cast<TfrxCustomMemoView*>(view)) Parsed(*memo, memo->Text, memo->AllowExpressions, memo->ExpressionDelimiters, band);
      }
  }

  // ---- texts and expressions

  const TParsedText& Parsed(const TfrxComponent& object, const String& text, bool allowExpressions,
                            const String& delimiters, const TfrxBand* band) {
    auto it = parsed_.find(&object);
    if (it != parsed_.end() && rtl::SameChars(it->second.Source, text)) return it->second;
    TParsedText parsed;
    parsed.Source = text;
    if (!allowExpressions) {
      parsed.Parts.push_back({false, text, {}, {}});
    } else {
      const auto [openView, closeView] = SplitExpressionDelimiters(delimiters);
      const String open(openView), close(closeView);
      std::size_t i = 0;
      while (i < text.size()) {
        const std::size_t start = text.find(open, i);
        if (start == String::npos) {
          parsed.Parts.push_back({false, text.substr(i), {}, {}});
          break;
        }
        if (start > i) parsed.Parts.push_back({false, text.substr(i, start - i), {}, {}});
        // The expression ends at the delimiter that closes it, nested brackets and quotes aside.
        const std::size_t j = ExpressionClose(text, start + open.size(), close);
        if (j >= text.size()) {
          // An expression never closed prints as it stands.
          parsed.Parts.push_back({false, text.substr(start), {}, {}});
          break;
        }
        String expression = Trim(text.substr(start + open.size(), j - start - open.size()));
        std::optional<TDisplayFormat> format = SplitInlineFormat(expression);
        // The report's date, not the clock's, as the script's functions of the same names would give.
        if (SameText(expression, u"Date") || SameText(expression, u"Time")) expression = u"<" + expression + u">";
        if (!expression.empty()) {
          const bool pageCount = IsPageCount(expression);
          String script = Aggregates(ScriptExpression(expression, model_.ScriptLanguage), band);
          TDirect direct = DirectOf(script);
          parsed.Parts.push_back({true, std::move(script), std::move(format), std::move(direct), pageCount});
        }
        i = j + close.size();
      }
    }
    return parsed_[&object] = std::move(parsed);
  }

  TDataNode* DefaultNode(const TfrxBand* band) {
    if (band == nullptr) return cur_ != nullptr && !cur_->Roots.empty() ? cur_->Roots.front() : nullptr;
    if (auto it = cur_->OwnerOf.find(band); it != cur_->OwnerOf.end()) return it->second;
    for (auto& node : cur_->Nodes)
      if (node->Band == band) return node.get();
    return cur_->Roots.empty() ? nullptr : cur_->Roots.front();
  }

  TDataNode* NodeNamed(const String& name) {
    for (auto& layout : layouts_)
      for (auto& node : layout->Nodes)
        if (AnsiSameText(node->Band->Name, name)) return node.get();
    return nullptr;
  }

  // SUM, COUNT, AVG, MIN and MAX over a band become values the engine keeps as rows print.
  String Aggregates(const String& e, const TfrxBand* band) {
    String out;
    std::size_t i = 0;
    while (i < e.size()) {
      if (CopyQuoted(e, i, out)) continue;
      const char16_t c = e[i];
      if (!IsNameChar(c) || (i > 0 && IsNameChar(e[i - 1]))) {
        out += c;
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < e.size() && IsNameChar(e[end])) ++end;
      const String upper = UpperCase(e.substr(i, end - i));
      std::size_t open = end;
      while (open < e.size() && e[open] == u' ') ++open;
      static const std::map<String, TAggKind> kinds = {{u"SUM", TAggKind::Sum}, {u"COUNT", TAggKind::Count},
                                                       {u"AVG", TAggKind::Avg}, {u"MIN", TAggKind::Min},
                                                       {u"MAX", TAggKind::Max}};
      auto kind = kinds.find(upper);
      if (kind == kinds.end() || open >= e.size() || e[open] != u'(') {
        out += e.substr(i, end - i);
        i = end;
        continue;
      }
      // The closing bracket of the call.
      std::size_t close = open + 1;
      int depth = 1;
      bool quoted = false;
      for (; close < e.size(); ++close) {
        if (e[close] == u'\'') quoted = !quoted;
        if (quoted) continue;
        if (e[close] == u'(') ++depth;
        if (e[close] == u')' && --depth == 0) break;
      }
      if (close >= e.size()) {
        out += e.substr(i);
        break;
      }
      std::vector<String> args = SplitArguments(e.substr(open + 1, close - open - 1));
      auto a = std::make_unique<TAggregate>();
      a->Kind = kind->second;
      a->Owner = band;
      std::size_t next = 1;
      if (a->Kind == TAggKind::Count) {
        next = 0;
      } else {
        a->Expression = Aggregates(args[0], band);
        a->Direct = DirectOf(Trim(a->Expression));
      }
      TDataNode* over = nullptr;
      if (next < args.size() && !args[next].empty()) over = NodeNamed(args[next]);
      // MIN and MAX of two values are the script's own functions.
      if ((a->Kind == TAggKind::Min || a->Kind == TAggKind::Max) && args.size() >= 2 && over == nullptr) {
        out += e.substr(i, close + 1 - i);
        i = close + 1;
        continue;
      }
      if (a->Kind == TAggKind::Count && (args.empty() || args[0].empty())) next = 1;
      if (over == nullptr) over = DefaultNode(band);
      const int flags = next + 1 < args.size() ? StrToIntDef(args[next + 1], 0) : 0;
      a->CountInvisible = (flags & 1) != 0;
      a->Running = (flags & 2) != 0;
      a->Over = over;
      if (over != nullptr) over->Aggregates.push_back(a.get());
      out += u"<VESK_AGG#" + IntToStr(static_cast<std::int64_t>(aggregates_.size())) + u">";
      aggregates_.push_back(std::move(a));
      i = close + 1;
    }
    return out;
  }

  Variant Eval(const String& expression) { return script_.Evaluate(expression); }

  Variant Eval(const String& expression, const TDirect& direct) {
    if (direct.Kind == TDirect::TKind::Field) {
      // A data set or field the report lacks is the interpreter's to tell.
      if (TDataSet* set = FindSet(direct.DataSet))
        if (TField* f = FieldOf(*set, direct)) return !set->Active() || set->IsEmpty() ? Variant(Null) : f->Value();
    } else if (direct.Kind == TDirect::TKind::Aggregate && direct.Index < aggregates_.size()) {
      return aggregates_[direct.Index]->Value();
    }
    return Eval(expression);
  }

  // The field a cell names, looked up by name once: while the one found before stands where it stood
  // under the very name the cell gives, it is the one the lookup would find again.
  static TField* FieldOf(const TDataSet& set, const TDirect& direct) {
    const TFields& fields = *set.Fields();
    const std::size_t count = static_cast<std::size_t>(fields.Count());
    if (direct.FoundSet == &set && direct.FoundAt < count && fields.begin()[static_cast<std::ptrdiff_t>(direct.FoundAt)] == direct.Found &&
        rtl::SameChars(direct.Found->FieldName(), direct.Field))
      return direct.Found;
    TField* f = set.FindField(direct.Field);
    const int at = f != nullptr ? fields.IndexOf(f) : -1;
    direct.FoundSet = at >= 0 ? &set : nullptr;
    direct.Found = f;
    direct.FoundAt = at >= 0 ? static_cast<std::size_t>(at) : 0;
    return f;
  }

  bool Condition(const String& text) {
    if (Trim(text).empty()) return true;
    const Variant v = Eval(ScriptExpression(text, model_.ScriptLanguage));
    if (v.VarType() == varBoolean) return v.AsBoolean();
    if (VarIsNumeric(v)) return v.AsDouble() != 0;
    return VarIsStr(v) && SameText(Trim(VarToStr(v)), u"True");
  }

  // A face of the template as the document has it. Resolving a family takes a lock and the
  // document's fonts are searched one by one: each face is looked up once a run.
  struct TFontEntry {
    TFontProps Props;
    TFontSpec Spec;
    int Index = 0;
  };
  const TFontEntry& FontOf(const TFontProps& p) {
    for (const TFontEntry& e : fonts_)
      if (e.Props.Height == p.Height && e.Props.Style == p.Style && e.Props.Color == p.Color && rtl::SameChars(e.Props.Name, p.Name))
        return e;
    // A script may give every row a face of its own: the list stays short all the same.
    if (fonts_.size() >= kMaxCachedFonts) fonts_.clear();
    TFontEntry& e = fonts_.emplace_back();
    e.Props = p;
    e.Spec = Font(p);
    e.Index = doc_.AddFont(e.Spec);
    return e;
  }

  static TDisplayKind DisplayKind(int kind) {
    return kind == fkNumeric ? TDisplayKind::dkNumeric
           : kind == fkDateTime ? TDisplayKind::dkDateTime
           : kind == fkBoolean ? TDisplayKind::dkBoolean
                               : TDisplayKind::dkText;
  }

  static TDisplayFormat DisplayFormat(const TFormatItem& f) {
    TDisplayFormat d;
    d.Kind = DisplayKind(f.Kind);
    d.FormatStr = f.FormatStr;
    d.DecimalSeparator = f.DecimalSeparator;
    d.ThousandSeparator = f.ThousandSeparator;
    return d;
  }

  // The memo's display formats into the engine's own list, kept from row to row so that a cell
  // allocates nothing for them.
  const std::vector<TDisplayFormat>& DisplayFormats(const TfrxCustomMemoView& memo) {
    // A memo without collections holds its one format itself: copied into the texts of the list's
    // first, whose room stays from cell to cell.
    if (memo.Children.empty()) {
      formats_.resize(1);
      TDisplayFormat& d = formats_.front();
      d.Kind = DisplayKind(memo.DisplayKind);
      d.FormatStr = memo.DisplayFormatStr;
      d.DecimalSeparator = memo.DisplayDecimalSeparator;
      d.ThousandSeparator.clear();
      return formats_;
    }
    formats_.clear();
    memo.VisitFormats([this](const TFormatItem& f) { formats_.push_back(DisplayFormat(f)); });
    return formats_;
  }

  String Evaluated(const TParsedText& parsed, const std::vector<TDisplayFormat>& formats, bool hideZeros) {
    String out;
    std::size_t index = 0;
    for (const TTextPart& part : parsed.Parts) {
      if (!part.IsExpression) {
        out += part.Text;
        continue;
      }
      if (part.PageCount) value_ = model_.DoublePass && finalPass_ ? Variant(totalPages_) : Variant(totalMark_);
      else value_ = Eval(part.Text, part.Direct);
      const Variant& v = value_;
      const std::size_t f = std::min(index++, formats.empty() ? 0 : formats.size() - 1);
      if (hideZeros && (VarIsNumeric(v) && v.AsDouble() == 0)) continue;
      AppendFormatted(out, v, part.Format ? *part.Format : formats.empty() ? TDisplayFormat() : formats[f], &part);
      // A text the template could not hold is not built from its expressions either: laid out, a
      // text of millions of characters takes the machine's memory.
      if (out.size() > kMaxTextChars)
        throw EfrxError(u"текст со значениями выражений длиннее " + IntToStr(static_cast<std::int64_t>(kMaxTextChars)) + u" символов.");
    }
    return out;
  }

  // Numbers and dates of a column come again from row to row (amounts, days): in a run each is
  // formatted once a column, to the text the formatter gives for it in that format. A column whose
  // values mostly differ stops being remembered.
  // The texts by their values' bits, in open slots: a cell's lookup is a multiply and a probe or two
  // in a few kilobytes, not a division and a walk over nodes spread through the heap.
  class TTextsByValue {
   public:
    const String* Find(std::uint64_t key) const {
      if (texts_.empty()) return nullptr;
      for (std::size_t i = Slot(key);; i = (i + 1) & (keys_.size() - 1)) {
        if (at_[i] < 0) return nullptr;
        if (keys_[i] == key) return &texts_[static_cast<std::size_t>(at_[i])];
      }
    }
    // For a key not there.
    void Add(std::uint64_t key, String text) {
      if (2 * (texts_.size() + 1) > keys_.size()) Grow();
      std::size_t i = Slot(key);
      while (at_[i] >= 0) i = (i + 1) & (keys_.size() - 1);
      keys_[i] = key;
      at_[i] = static_cast<std::int32_t>(texts_.size());
      texts_.push_back(std::move(text));
    }
    std::size_t size() const { return texts_.size(); }
    void clear() {
      texts_.clear();
      std::fill(at_.begin(), at_.end(), -1);
    }

   private:
    std::size_t Slot(std::uint64_t key) const {
      return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
    }
    void Grow() {
      std::vector<std::uint64_t> keys = std::move(keys_);
      std::vector<std::int32_t> at = std::move(at_);
      bits_ = keys.empty() ? 6 : bits_ + 1;
      keys_.assign(std::size_t{1} << bits_, 0);
      at_.assign(std::size_t{1} << bits_, -1);
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (at[k] < 0) continue;
        std::size_t i = Slot(keys[k]);
        while (at_[i] >= 0) i = (i + 1) & (keys_.size() - 1);
        keys_[i] = keys[k];
        at_[i] = at[k];
      }
    }
    std::vector<std::uint64_t> keys_;
    std::vector<std::int32_t> at_;  // the text of each slot; -1 for none
    std::vector<String> texts_;
    int bits_ = 0;
  };

  struct TFormattedTexts {
    const void* Column = nullptr;
    TDisplayFormat Format;
    TVarType Type = varEmpty;
    TTextsByValue Texts;
    std::size_t Asked = 0, Found = 0;
    bool Off = false;
  };
  static constexpr std::size_t kMaxFormattedTexts = 4096, kMaxFormattedColumns = 32;

  void AppendFormatted(String& out, const Variant& v, const TDisplayFormat& format, const void* column) {
    // A text as text is itself.
    if (const String* text = v.StringIf(); text != nullptr && format.Kind == TDisplayKind::dkText) {
      out += *text;
      return;
    }
    const TVarType type = v.VarType();
    if ((format.Kind != TDisplayKind::dkNumeric && format.Kind != TDisplayKind::dkDateTime) ||
        (type != varDouble && type != varDate && type != varInteger && type != varInt64)) {
      out += FormatDisplayValue(v, format);
      return;
    }
    TFormattedTexts* texts = nullptr;
    for (TFormattedTexts& t : formatted_)
      if (t.Column == column && t.Type == type && t.Format == format) texts = &t;
    if (texts == nullptr) {
      if (formatted_.size() >= kMaxFormattedColumns) formatted_.clear();
      texts = &formatted_.emplace_back();
      texts->Column = column;
      texts->Format = format;
      texts->Type = type;
    }
    if (texts->Off) {
      out += FormatDisplayValue(v, format);
      return;
    }
    std::uint64_t key = 0;
    if (type == varDouble || type == varDate) {
      const double d = v.AsDouble();
      std::memcpy(&key, &d, sizeof key);
    } else {
      key = static_cast<std::uint64_t>(v.AsInt64());
    }
    ++texts->Asked;
    if (const String* known = texts->Texts.Find(key)) {
      ++texts->Found;
      out += *known;
      return;
    }
    String text = FormatDisplayValue(v, format);
    out += text;
    if (texts->Texts.size() >= kMaxFormattedTexts) {
      texts->Off = texts->Found * 2 < texts->Asked;
      texts->Texts.clear();
      if (texts->Off) return;
    }
    texts->Texts.Add(key, std::move(text));
  }

  // ---- objects

  void BuildObject(TfrxView& view, const TfrxBand* band, TBuiltBand& built, bool stretch) {
    if (events_ != nullptr && !quiet_) events_->BeforePrint(view);
    if (!view.Visible || !view.Printable) return;
    const std::size_t itemsBefore = built.Items.size();
    TBoxItem box;
    box.X = view.Left * kMm;
    box.Y = view.Top * kMm;
    box.Width = std::max(view.Width * kMm, 0.0);
    box.Height = std::max(view.Height * kMm, 0.0);
    ApplyFill(view, box);
    box.Frame = Frame(view);
    // Most objects are plain memos: their exact type tells them at a fraction of the cast's cost.
    auto* memo = typeid(view) == typeid(TfrxMemoView) ? static_cast<TfrxCustomMemoView*>(static_cast<TfrxMemoView*>(&view))
                                                      : dynamic_cast<TfrxCustomMemoView*>(&view);
    if (memo != nullptr) {
      Memo(*memo, band, box, built, stretch);
    } else if (auto* rich = dynamic_cast<TfrxRichView*>(&view)) {
      TMemoItem m;
      static_cast<TBoxItem&>(m) = box;
      m.Text = Evaluated(Parsed(*rich, rich->PlainText(), rich->AllowExpressions, rich->ExpressionDelimiters, band), {}, false);
      const TFontEntry& font = FontOf(cur_->Page->Font);
      m.Font = font.Index;
      m.GapX = rich->GapX * kMm;
      m.GapY = rich->GapY * kMm;
      Stretch(m, font.Spec, rich->StretchMode, stretch, built);
      built.Items.push_back(std::move(m));
    } else if (auto* line = dynamic_cast<TfrxLineView*>(&view)) {
      TLineItem l;
      l.X1 = view.Left * kMm;
      l.Y1 = view.Top * kMm;
      l.X2 = l.X1 + view.Width * kMm;
      l.Y2 = l.Y1 + view.Height * kMm;
      if (!line->Diagonal) {
        if (std::fabs(view.Width) >= std::fabs(view.Height)) l.Y2 = l.Y1;
        else l.X2 = l.X1;
      }
      const TPenSpec pen = Pen(view);
      l.Width = pen.Width;
      l.Color = pen.Color;
      l.Style = pen.Style;
      built.Items.push_back(l);
    } else if (auto* shape = dynamic_cast<TfrxShapeView*>(&view)) {
      TShapeItem s;
      static_cast<TBoxItem&>(s) = box;
      s.Frame.Sides = 0;
      s.Kind = static_cast<frx::TShapeKind>(std::clamp(shape->Shape, 0, static_cast<int>(frx::TShapeKind::skDiagonal2)));
      if (shape->Curve > 0) s.Curve = std::min(shape->Curve * kMm * 2, std::min(s.Width, s.Height) / 2);
      built.Items.push_back(s);
    } else if (auto* picture = dynamic_cast<TfrxPictureView*>(&view)) {
      TPictureItem p;
      static_cast<TBoxItem&>(p) = box;
      p.Stretched = picture->Stretched;
      p.KeepAspectRatio = picture->KeepAspectRatio;
      p.Center = picture->Center;
      const frx::fr3::TPicture found = DecodePicture(picture->PictureData);
      if (!found.Bytes.empty()) {
        p.Picture = doc_.AddPicture(std::string(found.Bytes));
        const auto& decoded = doc_.Pictures[static_cast<std::size_t>(p.Picture)];
        if (!decoded->Valid() && !NoticeFor(u"Рисунок «" + view.Name + u"»"))
          Notice(u"Рисунок «" + view.Name + u"» (" + rtl::Utf8ToString(view.ElementName()) +
                 u") не удалось прочитать: напечатана пустая рамка");
      } else if (found.Format == TPictureFormat::None && !Trim(picture->FileLink).empty()) {
        // A template does not reach the files of the machine it prints on: the picture's place
        // shows what the template asks of it without the picture, its own fill and frame only.
        Notice(u"Рисунок «" + view.Name + u"» по ссылке на файл не загружается: его место оставлено пустым");
      } else if (found.Format == TPictureFormat::Unknown) {
        p.Missing = true;
        if (!NoticeFor(u"Рисунок «" + view.Name + u"»"))
          Notice(u"Рисунок «" + view.Name + u"» (" + rtl::Utf8ToString(view.ElementName()) +
                 u") не удалось прочитать: напечатана пустая рамка");
      }
      built.Items.push_back(std::move(p));
    } else if (auto* code = dynamic_cast<TfrxBarCodeView*>(&view)) {
      Barcode(view, code->BarType, code->Text, code->Expression, code->ShowText, code->Rotation, code->AutoSize, band, box, built);
    } else if (auto* code2 = dynamic_cast<TfrxBarcode2DView*>(&view)) {
      Barcode(view, code2->BarType, code2->Text, code2->Expression, code2->ShowText, code2->Rotation, false, band, box, built);
    } else if (auto* sub = dynamic_cast<TfrxSubreport*>(&view)) {
      built.Subreports.push_back(sub);
    } else if (auto* check = dynamic_cast<TfrxCheckBoxView*>(&view)) {
      TCheckItem k;
      static_cast<TBoxItem&>(k) = box;
      k.Checked = CheckState(*check, band);
      k.Style = static_cast<std::uint8_t>(std::clamp(k.Checked ? check->CheckStyle : check->UncheckStyle, 0, 3));
      k.Color = Rgb(check->CheckColor, 0);
      built.Items.push_back(k);
    } else if (auto* gradient = dynamic_cast<TfrxGradientView*>(&view)) {
      TMemoItem g;
      static_cast<TBoxItem&>(g) = box;
      g.Fill = Rgb(gradient->BeginColor, 0x808080);
      g.GradientEnd = Rgb(gradient->EndColor, 0xFFFFFF);
      g.Hatch = THatch::None;
      g.Gradient = g.Fill == kNoColor || g.GradientEnd == kNoColor ? TGradient::None
                                                                   : static_cast<TGradient>(std::clamp(gradient->Style, 0, 5) + 1);
      built.Items.push_back(std::move(g));
    } else if (auto* cross = dynamic_cast<TfrxCustomCrossView*>(&view)) {
      built.Crosses.push_back({cross, box.X, box.Y});
    } else if (auto* chart = dynamic_cast<TfrxChartView*>(&view)) {
      Chart(*chart, box, built);
    } else if (dynamic_cast<TfrxDMPCommand*>(&view) != nullptr) {
      return;  // a control sequence for the printer: nothing to see on the page
    } else {
      Notice(u"Объект «" + view.Name + u"» (" + rtl::Utf8ToString(view.ElementName()) + u") не поддерживается и не напечатан");
      return;
    }
    built.Printed.push_back(&view);
    built.ItemOf.push_back(built.Items.size() > itemsBefore ? static_cast<std::ptrdiff_t>(itemsBefore) : -1);
  }

  // A value as a check box reads it: True, a number other than nought, or a text that says yes.
  static bool Truth(const Variant& v) {
    if (v.IsNull() || v.IsEmpty()) return false;
    if (v.VarType() == varBoolean) return v.AsBoolean();
    if (VarIsNumeric(v)) return v.AsDouble() != 0;
    const String s = Trim(VarToStr(v));
    double d = 0;
    if (TryStrToFloat(s, d)) return d != 0;
    for (const char16_t* yes : {u"True", u"T", u"Yes", u"Y", u"Да", u"Д"})
      if (SameText(s, yes)) return true;
    return false;
  }

  bool CheckState(TfrxCheckBoxView& check, const TfrxBand* band) {
    if (!check.DataField.empty()) {
      if (BoundSetEmpty(check)) return false;
      return Truth(Eval(Aggregates(u"<" + BoundSetName(check) + u".\"" + check.DataField + u"\">", band)));
    }
    if (!Trim(check.Expression).empty()) return Truth(Eval(Aggregates(ScriptExpression(check.Expression, model_.ScriptLanguage), band)));
    return check.Checked;
  }

  // ---- charts

  // A chart as its TChart describes it, over the values its series take from their data sets or
  // its texts; what the chart asks that is not drawn is named.
  void Chart(TfrxChartView& view, const TBoxItem& box, TBuiltBand& built) {
    const TChartDesign* design = view.Design.get();
    if (design == nullptr || design->Chart == nullptr) {  // named as the template was read
      TMemoItem empty;
      static_cast<TBoxItem&>(empty) = box;
      built.Items.push_back(std::move(empty));
      return;
    }
    const std::vector<const TStreamComponent*> series = ChartSeries(*design->Chart);
    std::vector<std::vector<TChartPoint>> points(series.size());
    for (std::size_t i = 0; i < series.size() && i < design->Sources.size(); ++i) points[i] = ChartPoints(view, design->Sources[i]);
    TChartDrawing drawing =
        DrawChart(*design->Chart, points, box, [this](const TFontSpec& font) { return doc_.AddFont(font); }, measurer_);
    for (TPageObject& item : drawing.Items) {
      Offset(item, box.X, box.Y);
      built.Items.push_back(std::move(item));
    }
    for (const String& s : drawing.UnreadSeries) Notice(u"Диаграмма «" + view.Name + u"»: ряд " + s + u" не поддерживается и не напечатан");
    if (!drawing.UnreadProperties.empty()) {
      String names;
      for (std::size_t k = 0; k < drawing.UnreadProperties.size() && k < kMaxNamedChartProperties; ++k)
        names += (k > 0 ? u", " : u"") + drawing.UnreadProperties[k];
      if (drawing.UnreadProperties.size() > kMaxNamedChartProperties)
        names += u" и еще " + IntToStr(static_cast<std::int64_t>(drawing.UnreadProperties.size() - kMaxNamedChartProperties));
      Notice(u"Диаграмма «" + view.Name + u"»: не учтены свойства " + names + u"; остальное напечатано");
    }
  }

  // The data set a series of a chart walks; empty for fixed values.
  String ChartSetName(const TChartSource& source) {
    if (SameText(source.DataType, u"dtFixedData")) return {};
    if (SameText(source.DataType, u"dtBandData") && !source.DataBand.empty()) {
      // The band by its name, after the report's name where the component writes it so.
      const std::size_t dot = source.DataBand.rfind(u'.');
      if (TDataNode* node = NodeNamed(dot == String::npos ? source.DataBand : source.DataBand.substr(dot + 1)))
        return node->Band->DataSetName.empty() ? node->Band->DataSet : node->Band->DataSetName;
    }
    return source.DataSetName.empty() ? source.DataSet : source.DataSetName;
  }

  // Whether a series of the chart reads every record of this data set.
  bool ChartWalks(const TfrxChartView& view, const String& setName) {
    if (view.Design == nullptr) return false;
    for (const TChartSource& source : view.Design->Sources) {
      const String name = ChartSetName(source);
      if (!name.empty() && FindSet(name) != nullptr && FindSet(name) == FindSet(setName)) return true;
    }
    return false;
  }

  // One series' points: its labels and values from each record of its data set (the band stays on
  // its own record), or from its fixed texts; sorted and cut to its first TopN as it says.
  std::vector<TChartPoint> ChartPoints(const TfrxChartView& view, const TChartSource& source) {
    std::vector<TChartPoint> out;
    const bool numbers = SameText(source.XType, u"xtNumber"), dates = SameText(source.XType, u"xtDate");
    auto add = [&](const Variant& x, const Variant& y) {
      TChartPoint p;
      if (!x.IsNull() && !x.IsEmpty()) p.Label = VarToStr(x);
      if ((numbers || dates) && !p.Label.empty()) {
        p.X = Number(x);
        p.HasX = true;
        p.Date = dates;
      }
      p.Y = Number(y);
      out.push_back(std::move(p));
    };
    if (SameText(source.DataType, u"dtFixedData")) {
      auto split = [](const String& text) {
        std::vector<String> parts;
        for (std::size_t from = 0; from <= text.size();) {
          std::size_t to = text.find(u';', from);
          if (to == String::npos) to = text.size();
          parts.push_back(Trim(text.substr(from, to - from)));
          from = to + 1;
        }
        return parts;
      };
      const std::vector<String> xs = source.XSource.empty() ? std::vector<String>{} : split(source.XSource);
      const std::vector<String> ys = split(source.YSource);
      for (std::size_t i = 0; i < ys.size() && i < kMaxChartPoints; ++i) {
        if (ys[i].empty() && i + 1 == ys.size()) break;
        add(i < xs.size() ? Variant(xs[i]) : Variant(), Variant(ys[i]));
      }
    } else {
      const String setName = ChartSetName(source);
      TDataSet* set = setName.empty() ? nullptr : FindSet(setName);
      if (set == nullptr) {
        Notice(setName.empty() ? u"Диаграмма «" + view.Name + u"»: у ряда нет набора данных, он напечатан без значений"
                               : u"Набора данных «" + setName + u"» нет: диаграмма «" + view.Name + u"» напечатана без его значений");
        return out;
      }
      if (!set->Active() || set->IsEmpty()) return out;
      auto script = [&](const String& text) {
        String e = Trim(text);
        if (e.size() >= 2 && e.front() == u'[' && e.back() == u']') e = Trim(e.substr(1, e.size() - 2));
        return e.empty() ? String() : ScriptExpression(e, model_.ScriptLanguage);
      };
      const String xs = script(source.XSource), ys = script(source.YSource);
      const TDirect xd = DirectOf(xs), yd = DirectOf(ys);
      // Every record, as a cross-tab reads them; the band goes on from where it stood.
      const int record = set->RecNo();
      const bool atEnd = set->Eof();
      const TBookmark mark = set->GetBookmark();
      std::size_t skipped = 0;
      for (set->First(); !set->Eof(); set->Next()) {
        if (out.size() >= kMaxChartPoints) {
          ++skipped;
          continue;
        }
        add(xs.empty() ? Variant() : Eval(xs, xd), ys.empty() ? Variant() : Eval(ys, yd));
      }
      if (record > 0) set->SetRecNo(record);
      else if (!atEnd) set->GotoBookmark(mark);
      if (skipped > 0)
        Notice(u"Диаграмма «" + view.Name + u"»: напечатаны первые " + IntToStr(static_cast<std::int64_t>(kMaxChartPoints)) + u" точек из " +
               IntToStr(static_cast<std::int64_t>(kMaxChartPoints + skipped)));
    }
    if (SameText(source.SortOrder, u"soAscending"))
      std::stable_sort(out.begin(), out.end(), [](const TChartPoint& a, const TChartPoint& b) { return a.Y < b.Y; });
    else if (SameText(source.SortOrder, u"soDescending"))
      std::stable_sort(out.begin(), out.end(), [](const TChartPoint& a, const TChartPoint& b) { return a.Y > b.Y; });
    if (source.TopN > 0 && out.size() > static_cast<std::size_t>(source.TopN)) {
      // The rest as one point of their sum, under its caption when the series gives one.
      double rest = 0;
      for (std::size_t i = static_cast<std::size_t>(source.TopN); i < out.size(); ++i) rest += out[i].Y;
      out.resize(static_cast<std::size_t>(source.TopN));
      if (!source.TopNCaption.empty()) {
        TChartPoint other;
        other.Label = source.TopNCaption;
        other.Y = rest;
        out.push_back(std::move(other));
      }
    }
    return out;
  }

  // ---- cross-tabs

  // Cells that show one value share its text: a long value in every group's cell is held once.
  struct TGridCell {
    int Row = 0, Col = 0, Rows = 1, Cols = 1;
    std::shared_ptr<const String> Text;
    const TfrxMemoView* Design = nullptr;
  };
  struct TCrossGrid {
    std::vector<double> Widths, Heights;  // mm
    int HeaderRows = 0, HeaderCols = 0;
    std::vector<TGridCell> Cells;
  };

  static std::vector<String> FieldLines(const String& text) {
    std::vector<String> out;
    std::size_t from = 0;
    while (from <= text.size()) {
      std::size_t to = text.find_first_of(u"\r\n", from);
      if (to == String::npos) to = text.size();
      const String line = Trim(text.substr(from, to - from));
      if (!line.empty()) out.push_back(line);
      from = to + 1;
    }
    return out;
  }

  // The look of a part whose design the template does not keep: as the designer makes a new cross-tab.
  const TfrxMemoView* DefaultCrossMemo(bool cell, bool total) {
    std::unique_ptr<TfrxMemoView>& slot = crossDefaults_[(cell ? 2 : 0) + (total ? 1 : 0)];
    if (!slot) {
      slot = std::make_unique<TfrxMemoView>();
      slot->FrameTyp = ftLeft | ftRight | ftTop | ftBottom;
      slot->GapX = slot->GapY = 3;
      slot->HAlign = cell ? haRight : haCenter;
      slot->VAlign = vaCenter;
      slot->ParentFont = false;
      if (total) slot->Font.Style = 1;
    }
    return slot.get();
  }

  static const TfrxMemoView* Pick(const std::vector<std::shared_ptr<const TfrxMemoView>>& list, std::size_t i) {
    return i < list.size() ? list[i].get() : nullptr;
  }

  // A total's caption: the text of its memo, [Value] standing for the value of the group it totals.
  static String TotalText(const TfrxMemoView* design, const TCrossLine& line, const char16_t* fallback) {
    String text = design != nullptr ? design->Text : String(fallback);
    const String value = line.Key.empty() ? String() : VarToStr(line.Key.back());
    // Replaced in one pass, and the text counted before it is built: a caption of many [Value]
    // costs its own length once.
    std::size_t count = 0;
    for (std::size_t at = text.find(u"[Value]"); at != String::npos; at = text.find(u"[Value]", at + 7)) ++count;
    if (count == 0) return text;
    if (value.size() > 7 && count > (kMaxTextChars - std::min(text.size(), kMaxTextChars)) / (value.size() - 7))
      throw EfrxError(u"текст со значениями выражений длиннее " + IntToStr(static_cast<std::int64_t>(kMaxTextChars)) + u" символов.");
    return StringReplaceAll(text, u"[Value]", value);
  }

  String CrossValueText(const Variant& v, const TfrxMemoView& design) {
    if (v.IsNull() || v.IsEmpty()) return {};
    if (design.HideZeros && VarIsNumeric(v) && v.AsDouble() == 0) return {};
    const std::vector<TDisplayFormat>& formats = DisplayFormats(design);
    if (!formats.empty() && formats.front().Kind != TDisplayKind::dkText) return FormatDisplayValue(v, formats.front());
    return VarToStr(v);
  }

  TCrossGrid CrossGrid(TfrxCustomCrossView& cross) {
    TCrossGrid g;
    static const TCrossDesign kNoDesign;
    const TCrossDesign& d = cross.Design ? *cross.Design : kNoDesign;
    auto* db = dynamic_cast<TfrxDBCrossView*>(&cross);
    std::vector<String> rowNames, columnNames, cellNames;
    int R = std::clamp(cross.RowLevels, 0, 16), C = std::clamp(cross.ColumnLevels, 0, 16), K = std::clamp(cross.CellLevels, 0, 16);
    if (db != nullptr) {
      rowNames = FieldLines(db->RowFields);
      columnNames = FieldLines(db->ColumnFields);
      cellNames = FieldLines(db->CellFields);
      R = static_cast<int>(std::min<std::size_t>(rowNames.size(), 16));
      C = static_cast<int>(std::min<std::size_t>(columnNames.size(), 16));
      K = static_cast<int>(std::min<std::size_t>(cellNames.size(), 16));
    }
    if (K == 0) return g;
    crossNeeds_.clear();
    TCrossMatrix m(R, C, K, d.Functions, d.RowSort, d.ColumnSort);
    if (db != nullptr) {
      const String setName = BoundSetName(cross);
      TDataSet* set = FindSet(setName);
      if (set == nullptr) {
        Notice(u"Набора данных «" + setName + u"» нет: кросс-таблица «" + cross.Name + u"» не напечатана");
        return g;
      }
      if (!set->Active() || set->IsEmpty()) return g;
      auto fields = [&](const std::vector<String>& names) {
        std::vector<TField*> out;
        for (const String& name : names) {
          TField* f = set->FindField(name);
          if (f == nullptr) throw EfrxError(u"поле \"" + name + u"\" не найдено в наборе данных \"" + setName + u"\".");
          out.push_back(f);
        }
        return out;
      };
      const std::vector<TField*> rf = fields(rowNames), cf = fields(columnNames), kf = fields(cellNames);
      // The cross-tab reads every record; the band that holds it stays on its own.
      const int record = set->RecNo();
      const bool atEnd = set->Eof();
      const TBookmark mark = set->GetBookmark();
      std::vector<Variant> r(rf.size()), c(cf.size()), k(kf.size());
      for (set->First(); !set->Eof(); set->Next()) {
        for (std::size_t i = 0; i < rf.size(); ++i) r[i] = rf[i]->Value();
        for (std::size_t i = 0; i < cf.size(); ++i) c[i] = cf[i]->Value();
        for (std::size_t i = 0; i < kf.size(); ++i) k[i] = kf[i]->Value();
        m.Add(r, c, k);
      }
      if (record > 0) set->SetRecNo(record);
      else if (!atEnd) set->GotoBookmark(mark);
    } else {
      for (const TCrossRecord& record : cross.Added) m.Add(record.Rows, record.Columns, record.Cells);
    }
    if (m.Empty()) return g;

    auto shown = [](const TfrxMemoView* memo) { return memo == nullptr || memo->Visible; };
    std::vector<bool> rowSub(static_cast<std::size_t>(std::max(R - 1, 0))), columnSub(static_cast<std::size_t>(std::max(C - 1, 0)));
    for (std::size_t l = 0; l < rowSub.size(); ++l) rowSub[l] = shown(Pick(d.RowTotals, l + 1));
    for (std::size_t l = 0; l < columnSub.size(); ++l) columnSub[l] = shown(Pick(d.ColumnTotals, l + 1));
    const std::vector<TCrossLine> rows = m.RowLines(rowSub, R > 0 && cross.ShowRowTotal && shown(Pick(d.RowTotals, 0)));
    const std::vector<TCrossLine> columns = m.ColumnLines(columnSub, C > 0 && cross.ShowColumnTotal && shown(Pick(d.ColumnTotals, 0)));

    // The table is printed whole: every line of rows meets every line of columns.
    if (static_cast<double>(rows.size()) * static_cast<double>(columns.size()) * K > static_cast<double>(kMaxCrossCells))
      throw EfrxError(u"в кросс-таблице больше " + IntToStr(static_cast<std::int64_t>(kMaxCrossCells)) + u" ячеек.");
    const int hc = cross.ShowRowHeader ? R : 0;
    int row = 0;
    const TfrxMemoView* title = Pick(d.Corners, 2);
    const int titleRow = cross.ShowTitle && title != nullptr && title->Visible && !Trim(title->Text).empty() ? row++ : -1;
    const bool corner = cross.ShowCorner && cross.ShowColumnHeader;
    const int cornerRow = corner ? row++ : -1;
    const int headerTop = row;
    if (cross.ShowColumnHeader) row += C;
    const int cellHeaderRow = K > 1 ? row++ : -1;
    g.HeaderRows = row;
    g.HeaderCols = hc;
    const int ncols = hc + static_cast<int>(columns.size()) * K;
    const int nrows = row + static_cast<int>(rows.size());
    auto add = [&g](int r, int c, int rs, int cs, String text, const TfrxMemoView* design) {
      g.Cells.push_back({r, c, rs, cs, std::make_shared<const String>(std::move(text)), design});
    };
    std::map<std::pair<const void*, const TfrxMemoView*>, std::shared_ptr<const String>> shownValues;
    // Texts of our own (field names, "Итого") only for a cross-tab without a design: one that has
    // its memos prints their texts, or none.
    const bool designed = !d.Cells.empty() || !d.Corners.empty() || !d.Rows.empty() || !d.Columns.empty() ||
                          !d.RowTotals.empty() || !d.ColumnTotals.empty() || !d.CellHeaders.empty();
    auto join = [designed](const std::vector<String>& names) {
      String out;
      if (designed) return out;
      for (const String& n : names) out += (out.empty() ? u"" : u", ") + n;
      return out;
    };
    if (titleRow >= 0) add(titleRow, 0, 1, ncols, title->Text, title);
    if (corner) {
      const TfrxMemoView* c0 = Pick(d.Corners, 0);
      const TfrxMemoView* c1 = Pick(d.Corners, 1);
      if (hc > 0) add(cornerRow, 0, 1, hc, c0 != nullptr ? c0->Text : String(), c0 != nullptr ? c0 : DefaultCrossMemo(false, false));
      if (ncols > hc)
        add(cornerRow, hc, 1, ncols - hc, c1 != nullptr ? c1->Text : join(columnNames), c1 != nullptr ? c1 : DefaultCrossMemo(false, false));
      const int span = (cross.ShowColumnHeader ? C : 0) + (K > 1 ? 1 : 0);
      // The caption of each level of rows: the corner memos from the fourth on, one a level.
      const TfrxMemoView* c3 = Pick(d.Corners, 3);
      if (span > 0)
        for (int l = 0; l < hc; ++l) {
          const String name = !designed && static_cast<std::size_t>(l) < rowNames.size() ? rowNames[static_cast<std::size_t>(l)] : String();
          const TfrxMemoView* caption = Pick(d.Corners, 3 + static_cast<std::size_t>(l));
          add(headerTop, l, span, 1, caption != nullptr ? caption->Text : name,
              caption != nullptr ? caption : c3 != nullptr ? c3 : DefaultCrossMemo(false, false));
        }
    }
    // Headers of one axis: a value's cell spans the lines of its group, a total's the levels below it.
    auto headers = [&](const std::vector<TCrossLine>& lines, int levels, int span, bool across,
                       const std::vector<std::shared_ptr<const TfrxMemoView>>& memos,
                       const std::vector<std::shared_ptr<const TfrxMemoView>>& totals, int at, int start) {
      for (int l = 0; l < levels; ++l) {
        const TfrxMemoView* design = Pick(memos, static_cast<std::size_t>(l));
        if (design == nullptr) design = DefaultCrossMemo(false, false);
        for (std::size_t j = 0; j < lines.size();) {
          const TCrossLine& line = lines[j];
          const int own = line.Total ? static_cast<int>(line.Key.size()) : levels;
          if (own > l) {
            std::size_t e = j + 1;
            while (e < lines.size() && static_cast<int>(lines[e].Key.size()) > l &&
                   std::equal(line.Key.begin(), line.Key.begin() + l + 1, lines[e].Key.begin()))
              ++e;
            const int from = start + static_cast<int>(j) * span, count = static_cast<int>(e - j) * span;
            String text = CrossValueText(line.Key[static_cast<std::size_t>(l)], *design);
            if (across) add(at + l, from, 1, count, std::move(text), design);
            else add(from, at + l, count, 1, std::move(text), design);
            j = e;
            continue;
          }
          if (own == l) {
            const TfrxMemoView* total = Pick(totals, line.Key.empty() ? 0 : static_cast<std::size_t>(l));
            String text = TotalText(total, line, designed ? u"" : line.Key.empty() ? u"Общий итог" : u"Итого");
            if (total == nullptr) total = DefaultCrossMemo(false, true);
            const int from = start + static_cast<int>(j) * span;
            if (across) add(at + l, from, levels - l, span, std::move(text), total);
            else add(from, at + l, span, levels - l, std::move(text), total);
          }
          ++j;
        }
      }
    };
    if (cross.ShowColumnHeader) headers(columns, C, K, true, d.Columns, d.ColumnTotals, headerTop, hc);
    if (hc > 0) headers(rows, R, 1, false, d.Rows, d.RowTotals, 0, g.HeaderRows);
    if (cellHeaderRow >= 0)
      for (std::size_t j = 0; j < columns.size(); ++j)
        for (int k = 0; k < K; ++k) {
          const TfrxMemoView* design = Pick(d.CellHeaders, static_cast<std::size_t>(k));
          String text = design != nullptr ? design->Text
                                          : !designed && static_cast<std::size_t>(k) < cellNames.size() ? cellNames[static_cast<std::size_t>(k)] : String();
          add(cellHeaderRow, hc + static_cast<int>(j) * K + k, 1, 1, std::move(text), design != nullptr ? design : DefaultCrossMemo(false, false));
        }
    for (std::size_t i = 0; i < rows.size(); ++i)
      for (std::size_t j = 0; j < columns.size(); ++j) {
        const int ri = rows[i].Total ? R - static_cast<int>(rows[i].Key.size()) : 0;
        const int ci = columns[j].Total ? C - static_cast<int>(columns[j].Key.size()) : 0;
        for (int k = 0; k < K; ++k) {
          const TfrxMemoView* design = Pick(d.Cells, static_cast<std::size_t>(k + K * (ri + (R + 1) * ci)));
          if (design == nullptr) design = DefaultCrossMemo(true, ri != 0 || ci != 0);
          const int at = g.HeaderRows + static_cast<int>(i), col = hc + static_cast<int>(j) * K + k;
          const void* value = m.Shared(rows[i], columns[j], k);
          if (value == nullptr) {
            add(at, col, 1, 1, CrossValueText(m.Value(rows[i], columns[j], k), *design), design);
            continue;
          }
          std::shared_ptr<const String>& text = shownValues[{value, design}];
          if (!text) text = std::make_shared<const String>(CrossValueText(m.Value(rows[i], columns[j], k), *design));
          g.Cells.push_back({at, col, 1, 1, text, design});
        }
      }
    // Sizes: the designer's in a cross-tab that does not size itself, else what the texts need.
    g.Widths.assign(static_cast<std::size_t>(ncols), 0);
    g.Heights.assign(static_cast<std::size_t>(nrows), 0);
    for (const TGridCell& cell : g.Cells) {
      if (cell.Cols != 1) continue;
      double need = cross.AutoSize || cell.Design->Width <= 0 ? CrossNeed(cell, 0).first : cell.Design->Width * kMm;
      if (cross.AutoSize) need = std::clamp(need, cross.MinWidth * kMm, std::max(cross.MaxWidth, cross.MinWidth) * kMm);
      double& w = g.Widths[static_cast<std::size_t>(cell.Col)];
      w = std::max(w, need);
    }
    for (double& w : g.Widths) w = std::max(w, 4 * kMm);
    for (const TGridCell& cell : g.Cells) {
      if (cell.Cols == 1) continue;
      double have = 0;
      for (int c = cell.Col; c < cell.Col + cell.Cols; ++c) have += g.Widths[static_cast<std::size_t>(c)];
      const double need = CrossNeed(cell, 0).first;
      if (need > have + kEps) g.Widths[static_cast<std::size_t>(cell.Col + cell.Cols - 1)] += need - have;
    }
    for (const TGridCell& cell : g.Cells) {
      if (cell.Rows != 1) continue;
      double width = 0;
      for (int c = cell.Col; c < cell.Col + cell.Cols; ++c) width += g.Widths[static_cast<std::size_t>(c)];
      double need = cross.AutoSize || cell.Design->Height <= 0 ? CrossNeed(cell, width).second : cell.Design->Height * kMm;
      need = std::max(need, cross.DefHeight * kMm);
      double& h = g.Heights[static_cast<std::size_t>(cell.Row)];
      h = std::max(h, need);
    }
    for (double& h : g.Heights) h = std::max(h, 4 * kMm);
    crossNeeds_.clear();
    return g;
  }

  // What a cell's text needs: its width on one line, and its height wrapped to the width given.
  std::pair<double, double> CrossNeed(const TGridCell& cell, double width) {
    // A text shared by many cells is measured once for each width it is given.
    const auto key = std::make_tuple(cell.Text.get(), cell.Design, width);
    if (cell.Text.use_count() > 1)
      if (const auto it = crossNeeds_.find(key); it != crossNeeds_.end()) return it->second;
    const TfrxMemoView& d = *cell.Design;
    const TFontEntry& font = FontOf(d.ParentFont ? cur_->Page->Font : d.Font);
    TMemoItem probe;
    probe.Text = cell.Text->empty() ? String(u" ") : *cell.Text;
    probe.GapX = d.GapX * kMm;
    probe.GapY = d.GapY * kMm;
    probe.LineSpacing = d.LineSpacing * kMm;
    probe.WordWrap = width > 0 && d.WordWrap;
    probe.Width = width > 0 ? width : 10000;
    const TTextNeed measured = MeasureText(probe, font.Spec, measurer_);
    const std::pair<double, double> need{measured.Width, measured.Height};
    if (cell.Text.use_count() > 1) crossNeeds_.emplace(key, need);
    return need;
  }

  void CrossMemo(const TGridCell& cell, double x, double y, double width, double height, TBuiltBand& built) {
    TfrxMemoView memo(*cell.Design);
    memo.Text = *cell.Text;
    memo.AllowExpressions = false;
    memo.DataField.clear();
    memo.HideZeros = false;
    memo.AutoWidth = false;
    memo.SuppressRepeated = false;
    memo.Visible = true;
    TBoxItem box;
    box.X = x;
    box.Y = y;
    box.Width = width;
    box.Height = height;
    ApplyFill(memo, box);
    box.Frame = Frame(memo);
    Memo(memo, nullptr, box, built, false);
  }

  // A cross-tab from its place on: the rows that do not fit go on to the next pages with the
  // headers again, the columns that do not fit the page's width go to pages of their own, down
  // each block of columns first (DownThenAcross) or across each block of rows first.
  void PrintCross(TfrxCustomCrossView& cross, double x0, double y0) {
    // The handlers a cross-tab calls for each cell are not run: the cells print as their memos say.
    for (const char16_t* event : {u"OnPrintCell", u"OnPrintColumnHeader", u"OnPrintRowHeader", u"OnCalcWidth", u"OnCalcHeight"}) {
      const String handler = TFr3Script::HandlerOf(cross, event);
      const String notice = u"Обработчик «" + handler + u"» события " + String(event) + u" кросс-таблицы «" + cross.Name +
                            u"» не выполнен: ячейки напечатаны без него";
      if (!Trim(handler).empty() && !NoticeFor(notice)) Notice(notice);
    }
    const TCrossGrid g = CrossGrid(cross);
    const int nrows = static_cast<int>(g.Heights.size()), ncols = static_cast<int>(g.Widths.size());
    if (nrows == 0 || ncols == 0 || nrows == g.HeaderRows) return;
    const TfrxReportPage& p = *pageLayout_->Page;
    const double right = std::clamp(p.PaperWidth, kMinPageSide, kMaxPageSide) - std::max(p.RightMargin, 0.0);
    const bool repeat = cross.RepeatHeaders;
    double headerWidth = 0, headerHeight = 0;
    for (int c = 0; c < g.HeaderCols; ++c) headerWidth += g.Widths[static_cast<std::size_t>(c)];
    for (int r = 0; r < g.HeaderRows; ++r) headerHeight += g.Heights[static_cast<std::size_t>(r)];
    std::vector<std::pair<int, int>> blocks;
    for (int c = g.HeaderCols; c < ncols;) {
      double w = blocks.empty() || repeat ? headerWidth : 0;
      int e = c;
      while (e < ncols && (e == c || x0 + w + g.Widths[static_cast<std::size_t>(e)] <= right + kEps)) w += g.Widths[static_cast<std::size_t>(e++)];
      blocks.push_back({c, e});
      c = e;
    }
    auto fit = [&](int from, double top, bool withHeaders) {
      double y = top + (withHeaders ? headerHeight : 0);
      int e = from;
      while (e < nrows && (e == from || y + g.Heights[static_cast<std::size_t>(e)] <= limit_ + kEps)) y += g.Heights[static_cast<std::size_t>(e++)];
      return e;
    };
    // Where each row and column starts from the first (one more than the lines).
    std::vector<double> rowAt(static_cast<std::size_t>(nrows) + 1, 0), colAt(static_cast<std::size_t>(ncols) + 1, 0);
    for (int r = 0; r < nrows; ++r) rowAt[static_cast<std::size_t>(r) + 1] = rowAt[static_cast<std::size_t>(r)] + g.Heights[static_cast<std::size_t>(r)];
    for (int c = 0; c < ncols; ++c) colAt[static_cast<std::size_t>(c) + 1] = colAt[static_cast<std::size_t>(c)] + g.Widths[static_cast<std::size_t>(c)];
    // Where the lines from..from+count of a cell stand in a piece that shows the header lines (when
    // heads) and the lines lo..hi: the first shown one's offset and the size of those shown; -1
    // when none shows.
    auto shownOf = [](const std::vector<double>& at, int from, int count, bool heads, int headCount, int lo, int hi) {
      const auto p = [&at](int i) { return at[static_cast<std::size_t>(i)]; };
      double first = -1, size = 0;
      if (heads && from < std::min(from + count, headCount)) {
        first = p(from);
        size = p(std::min(from + count, headCount)) - p(from);
      }
      const int a = std::max({from, lo, headCount}), b = std::min(from + count, hi);
      if (a < b) {
        if (first < 0) first = (heads ? p(headCount) : 0) + p(a) - p(lo);
        size += p(b) - p(a);
      }
      return std::pair{first, size};
    };
    // The cells by the row they start on, and those over several rows by their column: a piece
    // looks at the cells of its own rows only, so a table over many pages is laid out in time that
    // grows with its cells, not with its cells times its pages.
    std::vector<std::size_t> byRow(g.Cells.size());
    std::iota(byRow.begin(), byRow.end(), std::size_t{0});
    std::stable_sort(byRow.begin(), byRow.end(), [&g](std::size_t a, std::size_t b) { return g.Cells[a].Row < g.Cells[b].Row; });
    const auto rowOf = [&g](std::size_t i, int row) { return g.Cells[i].Row < row; };
    std::map<int, std::vector<std::size_t>> tall;
    for (std::size_t i : byRow)
      if (g.Cells[i].Rows > 1 && g.Cells[i].Row >= g.HeaderRows) tall[g.Cells[i].Col].push_back(i);
    auto startingAt = [&](int row) { return std::lower_bound(byRow.begin(), byRow.end(), row, rowOf); };
    auto piece = [&](int r0, int r1, std::pair<int, int> cols, bool headRows, bool headCols, double x, double y) {
      const double height = (headRows ? rowAt[static_cast<std::size_t>(g.HeaderRows)] : 0) + rowAt[static_cast<std::size_t>(r1)] -
                            rowAt[static_cast<std::size_t>(r0)];
      std::vector<std::size_t> cells;
      if (headRows) cells.assign(byRow.begin(), startingAt(g.HeaderRows));
      for (const auto& [col, list] : tall) {
        const auto after = std::lower_bound(list.begin(), list.end(), r0, rowOf);
        if (after != list.begin() && g.Cells[*std::prev(after)].Row + g.Cells[*std::prev(after)].Rows > r0) cells.push_back(*std::prev(after));
      }
      cells.insert(cells.end(), startingAt(r0), startingAt(r1));
      std::sort(cells.begin(), cells.end());  // in the order they were made: shared edges overlap as before
      TBuiltBand built;
      for (std::size_t i : cells) {
        const TGridCell& cell = g.Cells[i];
        const auto [top, h] = shownOf(rowAt, cell.Row, cell.Rows, headRows, g.HeaderRows, r0, r1);
        const auto [left, w] = shownOf(colAt, cell.Col, cell.Cols, headCols, g.HeaderCols, cols.first, cols.second);
        if (top >= 0 && left >= 0) CrossMemo(cell, left, top, w, h, built);
      }
      Place(built, x, y);
      return height;
    };
    double y = y0;
    if (y + headerHeight + g.Heights[static_cast<std::size_t>(g.HeaderRows)] > limit_ + kEps && !pageEmpty_) {
      BreakPage();
      y = y_;
    }
    auto next = [&] {
      BreakPage();
      y = y_;
    };
    if (cross.DownThenAcross) {
      for (std::size_t b = 0; b < blocks.size(); ++b) {
        if (b > 0) next();
        for (int r = g.HeaderRows; r < nrows;) {
          const bool first = r == g.HeaderRows;
          if (!first) next();
          const int e = fit(r, y, first || repeat);
          y += piece(r, e, blocks[b], first || repeat, b == 0 || repeat, x0, y);
          r = e;
        }
      }
    } else {
      for (int r = g.HeaderRows; r < nrows;) {
        const bool first = r == g.HeaderRows;
        if (!first) next();
        const int e = fit(r, y, first || repeat);
        const double top = y;
        for (std::size_t b = 0; b < blocks.size(); ++b) {
          if (b > 0) next();
          y = (b > 0 ? y : top) + piece(r, e, blocks[b], first || repeat || b > 0, b == 0 || repeat, x0, b > 0 ? y : top);
        }
        r = e;
      }
    }
    y_ = std::max(y_, y);
    colMaxY_ = std::max(colMaxY_, y_);
    pageEmpty_ = false;
  }

  bool NoticeFor(const String& prefix) {
    return std::any_of(notices_.begin(), notices_.end(), [&](const String& n) { return n.starts_with(prefix); });
  }

  String BoundSetName(const TfrxView& view) {
    if (!view.DataSetName.empty()) return view.DataSetName;
    auto it = userNames_.find(UpperCase(view.DataSet));
    return it != userNames_.end() ? it->second : view.DataSet;
  }

  bool BoundSetEmpty(const TfrxView& view) {
    TDataSet* set = FindSet(BoundSetName(view));
    return set == nullptr || !set->Active() || set->IsEmpty();
  }

  String FieldValue(const TfrxView& view, const TfrxBand* band, const std::vector<TDisplayFormat>& formats, bool hideZeros) {
    const String set = BoundSetName(view);
    TParsedText field;
    String script = Aggregates(u"<" + set + u".\"" + view.DataField + u"\">", band);
    TDirect direct = DirectOf(script);
    field.Parts.push_back({true, std::move(script), {}, std::move(direct)});
    return Evaluated(field, formats, hideZeros);
  }

  void Memo(TfrxCustomMemoView& memo, const TfrxBand* band, const TBoxItem& box, TBuiltBand& built, bool stretch) {
    TMemoItem m;
    static_cast<TBoxItem&>(m) = box;
    const std::vector<TDisplayFormat>& formats = DisplayFormats(memo);
    value_ = Variant();
    if (!memo.DataField.empty())
      m.Text = FieldValue(memo, band, formats, memo.HideZeros);
    else
      m.Text = Evaluated(Parsed(memo, memo.Text, memo.AllowExpressions, memo.ExpressionDelimiters, band), formats, memo.HideZeros);
    Written(m.Text.size());
    if (memo.SuppressRepeated) {
      auto [it, fresh] = suppressed_.try_emplace(&memo, m.Text);
      if (!fresh && it->second == m.Text) m.Text.clear();
      else it->second = m.Text;
    }
    const TFontEntry* font = &FontOf(memo.ParentFont ? cur_->Page->Font : memo.Font);
    // A memo without highlights has no collections and no condition of its own.
    if (!memo.Children.empty() || !memo.HighlightCondition.empty())
      for (const THighlightItem& h : memo.Highlights()) {
        if (Trim(h.Condition).empty() || !Condition(h.Condition)) continue;
        if (!h.Visible) return;
        if (h.ApplyFont) font = &FontOf(h.Font);
        if (h.ApplyFill) {
          m.Fill = Rgb(h.FillBackColor != kColorNone ? h.FillBackColor : h.Color, 0xFFFFFF);
          m.Hatch = THatch::None;
          m.Gradient = TGradient::None;
        }
        break;
      }
    m.Font = font->Index;
    m.HAlign = static_cast<THorzAlign>(std::clamp(memo.HAlign, 0, 3));
    m.VAlign = static_cast<TVertAlign>(std::clamp(memo.VAlign, 0, 2));
    m.WordWrap = memo.WordWrap;
    m.GapX = memo.GapX * kMm;
    m.GapY = memo.GapY * kMm;
    m.LineSpacing = memo.LineSpacing * kMm;
    m.Rotation = ((memo.Rotation % 360) + 360) % 360;
    m.Clip = memo.Clipped;
    m.CharSpacing = std::clamp(memo.CharSpacing * kMm, -kMaxLineWidth, kMaxLineWidth);
    m.ParagraphGap = std::clamp(memo.ParagraphGap * kMm, 0.0, std::max(m.Width, 0.0));
    m.Underlines = memo.Underlines;
    m.RightToLeft = memo.RTLReading;
    // Nothing derives from the printer's memo: its exact type tells it at a fraction of a failed
    // cast's cost, paid by every cell.
    if (typeid(memo) == typeid(TfrxDMPMemoView)) {
      // The printer's own face: ten characters to the inch, a line every kDmpLineHeight units.
      TFontProps face;
      face.Name = u"Courier New";
      face.Height = -16;
      face.Color = memo.Font.Color;
      font = &FontOf(face);
      m.Font = font->Index;
      m.GapX = m.GapY = 0;
      m.LineSpacing = kDmpLineHeight * kMm - measurer_.Metrics(font->Spec).Height;
    }
    if (memo.AllowHTMLTags && !m.Text.empty()) {
      m.Html = true;
      HtmlNotices(memo, m.Text, font->Spec);
    }
    if (memo.AutoWidth && !m.Text.empty()) {
      TMemoItem wide = m;
      wide.WordWrap = false;
      const double width = MeasureText(wide, font->Spec, measurer_).Width;
      // The object keeps the edge or the centre its alignment holds it by.
      if (memo.Align == 2) m.X += m.Width - width;            // baRight
      else if (memo.Align == 3) m.X += (m.Width - width) / 2;  // baCenter
      m.Width = width;
    }
    FitNumber(m, font, stretch && memo.StretchMode != smDontStretch);
    Stretch(m, font->Spec, memo.StretchMode, stretch, built);
    built.Items.push_back(std::move(m));
  }

  // A number wider than its box would print cut on one side, or on lines the box does not show,
  // and read as another number: it prints in a smaller face, down to half its size, or as marks
  // where even that is too wide. A number that wraps onto lines the box shows, or grows to show,
  // prints as it is.
  void FitNumber(TMemoItem& m, const TFontEntry*& font, bool grows) {
    if (m.Html || m.Text.empty() || m.Width <= 0 || !ReadsAsNumber(m.Text)) return;
    auto fits = [&](const TMemoItem& memo, const TFontSpec& spec) {
      // Wrapped onto more lines than its box shows, a number does not fit: known from its width on
      // one line, without breaking thousands of digits into lines.
      const double inner = memo.Width - 2 * memo.GapX;
      const double step = measurer_.Metrics(spec).Height + memo.LineSpacing;
      if (memo.WordWrap && !grows && memo.Rotation == 0 && inner > 0 && step > 0.01) {
        const double room = memo.Height - 2 * memo.GapY + memo.LineSpacing;
        const double shown = room <= 0 ? 0 : std::floor(room / step);
        const double one = measurer_.Width(spec, memo.Text) + memo.CharSpacing * static_cast<double>(memo.Text.size());
        if (one > inner * 1.1 * (shown + 1)) return false;
      }
      const TTextNeed need = MeasureText(memo, spec, measurer_);
      if (need.Width > memo.Width + kEps) return false;
      if (!memo.WordWrap || grows || need.Height <= memo.Height + kEps) return true;
      TMemoItem line = memo;
      line.WordWrap = false;
      return need.Height <= MeasureText(line, spec, measurer_).Height + kEps;  // on one line
    };
    if (fits(m, font->Spec)) return;
    const TFontProps props = font->Props;  // the entry may go with the cache as faces are added
    TFontProps smaller = props;
    const int full = std::abs(smaller.Height);
    // A face is tried only where the number, as wide as at its own size scaled down, could come
    // near its box: one of thousands of digits is not laid out again at every size.
    const double inner = m.Width - 2 * m.GapX;
    const double whole = measurer_.Width(font->Spec, m.Text) + m.CharSpacing * static_cast<double>(m.Text.size());
    for (int height = full - 1; height > 0 && height * 2 >= full; --height) {
      if (inner <= 0 || whole * height > full * inner * 1.5) continue;
      smaller.Height = smaller.Height < 0 ? -height : height;
      const TFontEntry& candidate = FontOf(smaller);
      if (fits(m, candidate.Spec)) {
        font = &candidate;
        m.Font = candidate.Index;
        return;
      }
    }
    const TFontEntry& own = FontOf(props);
    font = &own;
    m.Font = own.Index;
    // As many marks as fit: no more than the box's width over a mark's advance, the count found
    // by halving.
    const double advance = measurer_.Width(own.Spec, u"#") + m.CharSpacing;
    std::size_t low = 1, high = m.Text.size();
    if (advance > 0) high = std::min(high, static_cast<std::size_t>(std::clamp(m.Width / advance, 0.0, 1e9)) + 2);
    TMemoItem marks = m;
    while (low < high) {
      const std::size_t count = low + (high - low + 1) / 2;
      marks.Text.assign(count, u'#');
      if (fits(marks, own.Spec)) low = count;
      else high = count - 1;
    }
    m.Text.assign(low, u'#');
  }

  // A tag the memo's text holds that is not built: the text prints without it, named once.
  void HtmlNotices(const TfrxCustomMemoView& memo, const String& text, const TFontSpec& font) {
    if (text.find(u'<') == String::npos) return;
    std::vector<String> unknown;
    ParseHtmlText(text, font, &unknown);
    for (const String& tag : unknown) {
      const String prefix = u"Тег <" + tag + u">";
      if (!NoticeFor(prefix)) Notice(prefix + u" в тексте «" + memo.Name + u"» не поддерживается: текст напечатан без него");
    }
  }

  void Stretch(TMemoItem& m, const TFontSpec& font, int mode, bool stretch, TBuiltBand& built) {
    if (!stretch || mode == smDontStretch || m.Text.empty() || (m.Rotation != 0 && m.Rotation != 180)) return;
    const double needed = MeasureText(m, font, measurer_).Height;
    if (mode == smActualHeight || needed > m.Height) m.Height = needed;
    built.Height = std::max(built.Height, m.Y + m.Height);
  }

  void Barcode(TfrxView& view, const String& kind, const String& text, const String& expression, bool showText,
               int rotation, bool autoSize, const TfrxBand* band, const TBoxItem& box, TBuiltBand& built) {
    TBarcodeItem b;
    static_cast<TBoxItem&>(b) = box;
    b.Kind = kind;
    b.ShowText = showText;
    b.Rotation = ((rotation % 360) + 360) % 360;
    b.Color = 0;
    b.Font = FontOf(cur_->Page->Font).Index;
    // Bound to a data set with no rows, a code prints its design text, as a memo prints its empty value.
    if (!view.DataField.empty() && !BoundSetEmpty(view)) b.Data = FieldValue(view, band, {}, false);
    else if (!Trim(expression).empty()) b.Data = VarToStr(Eval(Aggregates(ScriptExpression(expression, model_.ScriptLanguage), band)));
    else b.Data = Evaluated(Parsed(view, text, true, u"[,]", band), {}, false);
    Written(b.Data.size());
    if (b.Data.size() > kMaxBarcodeData) {
      // Cut short it would be another code: none is printed.
      Notice(u"Штрихкод «" + view.Name + u"» не напечатан: данные длиннее " +
             IntToStr(static_cast<std::int64_t>(kMaxBarcodeData)) + u" символов");
      b.Data.clear();
    } else if (b.Data.find(totalMark_) == String::npos) {
      const TBarcodeSymbol symbol = EncodeBarcode(b.Kind, b.Data);
      if (!symbol.Error.empty())
        Notice(u"Штрихкод «" + view.Name + u"» не напечатан: " + symbol.Error);
      else
        FitBarcode(view, text, autoSize, symbol, b);
    }
    built.Items.push_back(std::move(b));
  }

  // The designer sized a code for its design text: with AutoSize its bars keep that width and the
  // code grows or shrinks along them with its data. A code whose bars come out narrower than a
  // printer draws and a scanner reads is named and left out, never printed unreadable.
  void FitBarcode(const TfrxView& view, const String& text, bool autoSize, const TBarcodeSymbol& symbol, TBarcodeItem& b) {
    const bool upright = b.Rotation < 45 || (b.Rotation >= 135 && b.Rotation < 225) || b.Rotation >= 315;
    double& along = upright ? b.Width : b.Height;
    if (autoSize && !symbol.TwoD && symbol.Width > 0 && b.Data != text) {
      const TBarcodeSymbol design = EncodeBarcode(b.Kind, text);
      const double module = design.Error.empty() && design.Width > 0 ? along / design.Width : kMmPerPixel;
      along = std::min(symbol.Width * module, kMaxCoordinate);
    }
    const double side = symbol.TwoD ? std::min(b.Width, b.Height) : along;
    const double module = side / std::max(symbol.TwoD ? std::max(symbol.Width, symbol.Height) : symbol.Width, 1.0);
    if (module + kEps >= kMinBarcodeModule) return;
    Notice(u"Штрихкод «" + view.Name + u"» не напечатан: его данные не помещаются в рамку шириной " + FormatFloat(u"0.#", side) +
           u" мм — штрихи вышли бы шириной " + FormatFloat(u"0.##", module) + u" мм (меньше " +
           FormatFloat(u"0.##", kMinBarcodeModule) + u" мм), и сканер их не прочтет");
    b.Data.clear();
  }

  // ---- bands

  TBuiltBand BuildBand(TfrxBand& band) {
    TBuiltBand built;
    const std::vector<TfrxView*>& views = ViewsOf(band);
    built.Items.reserve(views.size());
    built.Printed.reserve(views.size());
    built.ItemOf.reserve(views.size());
    built.Height = std::max(band.Height * kMm, 0.0);
    const double designed = built.Height;
    for (TfrxView* view : views) {
      try {
        BuildObject(*view, &band, built, band.Stretched);
      } catch (const EfrxTooLarge&) {
        throw;  // the whole report's, not the object's
      } catch (const EfrxError& e) {
        throw EfrxError(u"Объект \"" + view->Name + u"\" (бэнд \"" + band.Name + u"\"): " + Shown(e.Message(), totalMark_));
      } catch (const Exception& e) {
        throw EfrxError(u"Объект \"" + view->Name + u"\" (бэнд \"" + band.Name + u"\"): " + Shown(e.Message(), totalMark_));
      }
    }
    if (!band.Stretched) {
      built.Height = designed;
      Background(band, built);
      return built;
    }
    Shift(built);
    // Objects that reach the bottom of a stretched band grow with it.
    if (built.Height > designed + kEps)
      for (std::size_t k = 0; k < built.Printed.size(); ++k) {
        auto* s = dynamic_cast<TfrxStretcheable*>(built.Printed[k]);
        if (s != nullptr && s->StretchMode == smMaxHeight && built.ItemOf[k] >= 0)
          if (auto* m = std::get_if<TMemoItem>(&built.Items[static_cast<std::size_t>(built.ItemOf[k])]))
            m->Height = built.Height - m->Y;
      }
    Background(band, built);
    return built;
  }

  // A band's fill under its objects, as high as the band printed.
  static void Background(const TfrxBand& band, TBuiltBand& built) {
    TMemoItem fill;
    ApplyFill(band, fill);
    if (fill.Fill == kNoColor && fill.Hatch == THatch::None) return;
    fill.Width = std::max(band.Width * kMm, 0.0);
    fill.Height = built.Height;
    built.Items.insert(built.Items.begin(), std::move(fill));
    for (std::ptrdiff_t& item : built.ItemOf)
      if (item >= 0) ++item;
  }

  // The objects a band prints, found once a run: nothing adds objects to a template as it prints.
  const std::vector<TfrxView*>& ViewsOf(const TfrxBand& band) {
    auto [it, fresh] = views_.try_emplace(&band);
    if (fresh)
      for (TfrxView* view : band.Objects())
        if (dynamic_cast<TfrxUnknownObject*>(static_cast<TfrxComponent*>(view)) == nullptr) it->second.push_back(view);
    return it->second;
  }

  // Objects below one that grew move down by as much, as their ShiftMode says; the band grows to
  // hold them.
  static void Shift(TBuiltBand& built) {
    struct TEntry {
      const TfrxView* View;
      std::size_t Item, End;  // its items (a chart has many; its first spans it)
      double Top, Bottom, Left, Right, Grown, Moved;
    };
    std::vector<TEntry> entries;
    for (std::size_t k = 0; k < built.Printed.size(); ++k) {
      if (built.ItemOf[k] < 0) continue;
      const TfrxView& v = *built.Printed[k];
      const auto item = static_cast<std::size_t>(built.ItemOf[k]);
      std::size_t end = built.Items.size();
      for (std::size_t j = k + 1; j < built.Printed.size(); ++j)
        if (built.ItemOf[j] >= 0) {
          end = static_cast<std::size_t>(built.ItemOf[j]);
          break;
        }
      double top = 0, height = 0;
      ItemSpan(built.Items[item], top, height);
      const double designedHeight = std::max(v.Height * kMm, 0.0);
      entries.push_back({&v, item, end, v.Top * kMm, v.Top * kMm + designedHeight, v.Left * kMm,
                         (v.Left + std::max(v.Width, 0.0)) * kMm, std::max(height - designedHeight, 0.0), 0.0});
    }
    if (std::none_of(entries.begin(), entries.end(), [](const TEntry& e) { return e.Grown > kEps; })) return;
    std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.Top < b.Top; });
    for (std::size_t k = 0; k < entries.size(); ++k) {
      TEntry& e = entries[k];
      if (e.View->ShiftMode == smDontShift) continue;
      for (std::size_t j = 0; j < k; ++j) {
        const TEntry& above = entries[j];
        const double push = above.Moved + above.Grown;
        if (push <= kEps || above.Bottom > e.Top + kEps) continue;
        if (e.View->ShiftMode == smWhenOverlapped &&
            !(above.Left < e.Right - kEps && e.Left < above.Right - kEps && above.Bottom + push > e.Top + kEps))
          continue;
        e.Moved = std::max(e.Moved, push);
      }
      if (e.Moved <= kEps) continue;
      for (std::size_t item = e.Item; item < e.End; ++item) MoveDown(built.Items[item], e.Moved);
      double top = 0, height = 0;
      ItemSpan(built.Items[e.Item], top, height);
      built.Height = std::max(built.Height, top + height);
    }
  }

  double ColumnX() const {
    const TfrxReportPage& p = *pageLayout_->Page;
    double x = p.LeftMargin + subX_;
    if (columns_ > 1 && inColumns_) {
      std::vector<String> positions;
      for (std::size_t from = 0; from <= p.ColumnPositions.size();) {
        std::size_t to = p.ColumnPositions.find(u'\n', from);
        if (to == String::npos) to = p.ColumnPositions.size();
        if (to > from) positions.push_back(Trim(p.ColumnPositions.substr(from, to - from)));
        from = to + 1;
      }
      double at = colIndex_ * p.ColumnWidth;
      if (static_cast<std::size_t>(colIndex_) < positions.size()) {
        String s = positions[static_cast<std::size_t>(colIndex_)];
        for (char16_t& c : s)
          if (c == u'.') c = FormatSettings.DecimalSeparator;
        double v = 0;
        if (TryStrToFloat(s, v)) at = v;
      }
      x += at;
    }
    return x;
  }

  void Place(TBuiltBand& built, double x, double y) {
    std::vector<TPageObject>& objects = capture_ != nullptr ? *capture_ : doc_.Pages.back().Objects;
    if (objects.size() + built.Items.size() > kMaxItemsPerPage)
      throw EfrxError(u"На странице " + IntToStr(static_cast<std::int64_t>(pageNo_)) + u" больше " +
                      IntToStr(static_cast<std::int64_t>(kMaxItemsPerPage)) + u" объектов.");
    if (capture_ == nullptr) {
      for (const TPageObject& item : built.Items) runBytes_ += ItemBytes(item);
      CheckRunBytes();
    }
    for (TPageObject& item : built.Items) {
      std::visit(
          [&](auto& o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, TLineItem>) {
              o.X1 += x;
              o.X2 += x;
              o.Y1 += y;
              o.Y2 += y;
            } else {
              o.X += x;
              o.Y += y;
            }
          },
          item);
      objects.push_back(std::move(item));
    }
  }

  void CheckRunBytes() const {
    if (runBytes_ > kMaxPreparedRunBytes)
      throw EfrxTooLarge(u"Отчет слишком велик: его страницы заняли бы в памяти больше " +
                         IntToStr(static_cast<std::int64_t>(kMaxPreparedRunBytes >> 20)) + u" МБ. " + kTooLargeAdvice);
  }

  // Counted as each text is made, before it is measured or laid out: a report whose pages would
  // hold text without end stops here, whether its pages are kept or handed on.
  void Written(std::size_t chars) {
    runText_ += chars;
    if (runText_ > kMaxRunTextChars)
      throw EfrxTooLarge(u"Отчет слишком велик: тексты его страниц длиннее " +
                         IntToStr(static_cast<std::int64_t>(kMaxRunTextChars / 1000000)) + u" млн символов. " + kTooLargeAdvice);
  }

  // Gives back what the objects of a page from this one on held, and what whole pages from this
  // one on held, before they go.
  void DropObjects(std::size_t page, std::size_t from) {
    if (page < doc_.Pages.size()) runBytes_ -= std::min(runBytes_, ObjectBytes(doc_.Pages[page], from));
  }
  void DropPages(std::size_t from) {
    for (std::size_t p = from; p < doc_.Pages.size(); ++p) {
      DropObjects(p, 0);
      runBytes_ -= std::min(runBytes_, sizeof(TPreparedPage));
    }
  }

  // Prints a band at the current place; with flow, one that does not fit goes to the next column
  // or page.
  bool PrintBand(TfrxBand* band, bool flow = true) {
    if (band == nullptr) return false;
    // What prints on its parent's band stays there.
    if (capture_ != nullptr) flow = false;
    if (events_ != nullptr) events_->BeforePrint(*band);
    TfrxBand* child = ChildOf(*band);
    if (!band->Visible) {
      if (child != nullptr && band->PrintChildIfInvisible) {
        if (++childChain_ <= kMaxChildChain) PrintBand(child, flow);
        --childChain_;
      }
      return false;
    }
    if (++printedBands_ > kMaxPrintedBands)
      throw EfrxTooLarge(u"Отчет слишком велик: в нем больше " + IntToStr(kMaxPrintedBands) + u" бэндов. " + kTooLargeAdvice);
    // A data band of its own columns lays its rows across them, then down; any other band ends the row.
    auto* across = dynamic_cast<TfrxDataBand*>(band);
    if (across != nullptr && (across->Columns < 2 || !flow)) across = nullptr;
    if (acrossBand_ != band) acrossBand_ = nullptr;
    TBuiltBand built = BuildBand(*band);
    const TOnParent onParent = PrintOnParent(built);
    onParent.AddTo(built);
    const bool nextInRow = across != nullptr && acrossBand_ == band && acrossPage_ == doc_.Pages.size() &&
                           acrossTop_ + built.Height <= limit_ + kEps;
    if (flow && !nextInRow) {
      double need = built.Height;
      if (band->KeepChild && child != nullptr && child->Visible) need += child->Height * kMm;
      if (y_ + need > limit_ + kEps && !pageEmpty_) {
        BreakPage();
        // Texts such as [Page#] are taken again on the new page; the events have seen the band once.
        quiet_ = true;
        struct TLoud {
          bool& quiet;
          ~TLoud() { quiet = false; }
        } loud{quiet_};
        built = BuildBand(*band);
        onParent.AddTo(built);
      }
    }
    double x = ColumnX(), top = y_;
    if (nextInRow) {
      x += acrossIndex_ * AcrossStep(*across);
      top = acrossTop_;
    } else if (across != nullptr) {
      acrossBand_ = band;
      acrossIndex_ = 0;
      acrossTop_ = top;
      acrossPage_ = doc_.Pages.size();
    }
    Place(built, x, top);
    y_ = std::max(nextInRow ? y_ : top, top + built.Height);
    for (const TBuiltBand::TCrossAt& cross : built.Crosses) {
      try {
        PrintCross(*cross.View, x + cross.X, top + cross.Y);
      } catch (const EfrxTooLarge&) {
        throw;  // the whole report's, not the object's
      } catch (const EfrxError& e) {
        throw EfrxError(u"Объект \"" + cross.View->Name + u"\" (бэнд \"" + band->Name + u"\"): " + e.Message());
      } catch (const Exception& e) {
        throw EfrxError(u"Объект \"" + cross.View->Name + u"\" (бэнд \"" + band->Name + u"\"): " + e.Message());
      }
      cross.View->Added.clear();
      cross.View->AddedBytes = 0;
    }
    if (across != nullptr && ++acrossIndex_ >= across->Columns) acrossBand_ = nullptr;
    colMaxY_ = std::max(colMaxY_, y_);
    if (flow) pageEmpty_ = false;
    if (events_ != nullptr) {
      for (TfrxView* view : built.Printed) events_->AfterPrint(*view);
      events_->AfterPrint(*band);
    }
    for (auto& a : aggregates_)
      if (a->Owner == band && !a->Running) a->Reset();
    for (TfrxSubreport* sub : built.Subreports) Subreport(*sub, top, top + built.Height);
    if (child != nullptr) {
      if (++childChain_ > kMaxChildChain) {
        Notice(u"Цепочка дочерних бэндов от «" + band->Name + u"» замкнута: она напечатана один раз");
      } else {
        PrintBand(child, flow);
      }
      --childChain_;
    }
    return true;
  }

  // How far one column of a data band's own columns stands from the next.
  static double AcrossStep(const TfrxDataBand& band) {
    const double width = band.ColumnWidth > 0 ? band.ColumnWidth
                                              : (band.Width - band.ColumnGap * (band.Columns - 1)) / band.Columns;
    return std::max(width + band.ColumnGap, 0.0) * kMm;
  }

  // Subreports printed on their parent's band: their bands laid out once, inside the band, which
  // grows to hold them.
  struct TOnParent {
    std::vector<TPageObject> Items;
    std::vector<TfrxSubreport*> Subreports;
    double Bottom = 0;
    void AddTo(TBuiltBand& built) const {
      if (Subreports.empty()) return;
      std::erase_if(built.Subreports, [&](TfrxSubreport* s) {
        return std::find(Subreports.begin(), Subreports.end(), s) != Subreports.end();
      });
      built.Items.insert(built.Items.end(), Items.begin(), Items.end());
      built.Height = std::max(built.Height, Bottom);
    }
  };

  TOnParent PrintOnParent(const TBuiltBand& built) {
    TOnParent out;
    for (TfrxSubreport* sub : built.Subreports) {
      if (!sub->PrintOnParent) continue;
      out.Subreports.push_back(sub);
      std::vector<TPageObject>* const savedCapture = capture_;
      const double savedY = y_, savedMaxY = colMaxY_, left = ColumnX();
      capture_ = &out.Items;
      struct TRestore {
        TEngine& e;
        std::vector<TPageObject>* capture;
        double y, maxY;
        ~TRestore() {
          e.capture_ = capture;
          e.y_ = y;
          e.colMaxY_ = maxY;
        }
      } restore{*this, savedCapture, savedY, savedMaxY};
      const std::size_t from = out.Items.size();
      Subreport(*sub, 0, 0);
      out.Bottom = std::max(out.Bottom, y_);
      // Laid out from the page's left edge; the band places them again.
      for (std::size_t k = from; k < out.Items.size(); ++k)
        std::visit(
            [&](auto& o) {
              using T = std::decay_t<decltype(o)>;
              if constexpr (std::is_same_v<T, TLineItem>) {
                o.X1 -= left;
                o.X2 -= left;
              } else {
                o.X -= left;
              }
            },
            out.Items[k]);
    }
    return out;
  }

  void Subreport(TfrxSubreport& sub, double bandTop, double bandBottom) {
    TLayout* target = nullptr;
    for (auto& layout : layouts_)
      if (AnsiSameText(layout->Page->Name, sub.Page)) target = layout.get();
    if (target == nullptr || subDepth_ >= kMaxSubreportDepth) {
      Notice(u"Объект «" + sub.Name + u"» (TfrxSubreport): страницы «" + sub.Page + u"» нет, вложенный отчет не напечатан");
      return;
    }
    TLayout* saved = cur_;
    const double savedX = subX_;
    ++subDepth_;
    cur_ = target;
    subX_ += sub.Left * kMm;
    y_ = bandTop + sub.Top * kMm;
    PrintBand(target->Title);
    for (TDataNode* root : target->Roots) RunNode(*root);
    PrintBand(target->Summary);
    --subDepth_;
    subX_ = savedX;
    cur_ = saved;
    y_ = std::max(y_, bandBottom);
  }

  // ---- pages

  void NewPage(TfrxBand* before = nullptr) {
    if (capture_ != nullptr) return;  // a subreport on its parent's band never breaks the page
    FinishPage(false);
    if (doc_.Pages.size() >= kMaxPages)
      throw EfrxTooLarge(u"Отчет слишком велик: в нем больше " + IntToStr(static_cast<std::int64_t>(kMaxPages)) + u" страниц. " +
                         kTooLargeAdvice);
    const TfrxReportPage& p = *pageLayout_->Page;
    // A pass that only counts the pages keeps none of their objects: the page just finished lends
    // its room to the next one. The final pass makes room for as many objects as the page before had.
    std::vector<TPageObject> room;
    std::size_t expected = 0;
    if (doc_.Pages.size() > firstPage_) {
      std::vector<TPageObject>& finished = doc_.Pages.back().Objects;
      expected = finished.size();
      if (!finalPass_) {
        DropObjects(doc_.Pages.size() - 1, 0);
        room = std::move(finished);
        room.clear();
      }
    }
    // Pages the sink has drawn lend theirs, still warm, as the counting pass does.
    HandOver();
    if (room.capacity() == 0) room = std::move(spare_);
    runBytes_ += sizeof(TPreparedPage);
    CheckRunBytes();
    TPreparedPage& page = doc_.Pages.emplace_back();
    page.Objects = std::move(room);
    page.Objects.reserve(expected);
    page.Width = std::clamp(p.PaperWidth, kMinPageSide, kMaxPageSide);
    page.Height = std::clamp(p.PaperHeight, kMinPageSide, kMaxPageSide);
    pageOpen_ = true;
    ++pageNo_;
    if (templateScript_ != nullptr) templateScript_->FireEvent(*pageLayout_->Page, u"OnBeforePrint");
    ++pagesOfLayout_;
    suppressed_.clear();
    const bool saveColumns = inColumns_;
    inColumns_ = false;
    colIndex_ = 0;
    const double savedSubX = subX_;
    subX_ = 0;
    const double top = std::clamp(p.TopMargin, 0.0, page.Height / 2);
    limit_ = page.Height - std::clamp(p.BottomMargin, 0.0, page.Height / 2);
    if (pageLayout_->PageFooter != nullptr && pageLayout_->PageFooter->Visible) limit_ -= pageLayout_->PageFooter->Height * kMm;
    if (pageLayout_->ColumnFooter != nullptr && pageLayout_->ColumnFooter->Visible)
      limit_ -= pageLayout_->ColumnFooter->Height * kMm;
    TLayout* saved = cur_;
    cur_ = pageLayout_;
    if (!p.BackPicture.empty()) {
      const frx::fr3::TPicture back = DecodePicture(p.BackPicture);
      if (!back.Bytes.empty()) {
        TPictureItem item;
        item.Width = page.Width;
        item.Height = page.Height;
        item.KeepAspectRatio = false;
        item.Picture = doc_.AddPicture(std::string(back.Bytes));
        doc_.Pages.back().Objects.push_back(std::move(item));
      }
    }
    if (pageLayout_->Overlay != nullptr && !static_cast<TfrxOverlay*>(pageLayout_->Overlay)->PrintOnTop) {
      y_ = top;
      PrintBand(pageLayout_->Overlay, false);
    }
    // Objects placed on the page itself stand on every page; its cross-tabs print once, in the flow
    // of its bands (PageCrosses).
    TBuiltBand onPage;
    for (TfrxView* view : pageLayout_->Page->Objects()) {
      if (dynamic_cast<TfrxUnknownObject*>(static_cast<TfrxComponent*>(view)) != nullptr) continue;
      if (dynamic_cast<TfrxCustomCrossView*>(view) != nullptr) continue;
      try {
        BuildObject(*view, nullptr, onPage, false);
      } catch (const EfrxTooLarge&) {
        throw;  // the whole report's, not the object's
      } catch (const EfrxError& e) {
        throw EfrxError(u"Объект \"" + view->Name + u"\" (страница \"" + pageLayout_->Page->Name + u"\"): " + e.Message());
      } catch (const Exception& e) {
        throw EfrxError(u"Объект \"" + view->Name + u"\" (страница \"" + pageLayout_->Page->Name + u"\"): " + e.Message());
      }
    }
    if (!onPage.Items.empty()) Place(onPage, p.LeftMargin, top);
    y_ = top;
    if (before != nullptr) PrintBand(before, false);
    auto* header = static_cast<TfrxPageHeader*>(pageLayout_->PageHeader);
    if (header != nullptr && (pagesOfLayout_ > 1 || header->PrintOnFirstPage)) PrintBand(header, false);
    // On the first page a title printed after the page header comes before the column header.
    if (!(pagesOfLayout_ == 1 && titleAfterHeader_)) PrintBand(pageLayout_->ColumnHeader, false);
    cur_ = saved;
    subX_ = savedSubX;
    inColumns_ = saveColumns;
    colTop_ = y_;
    colMaxY_ = y_;
    pageEmpty_ = true;
    // Headers of the rows still printing come again on the new page.
    for (TDataNode* node : active_) {
      for (std::size_t g = 0; g < std::min(node->OpenGroups, node->Groups.size()); ++g)
        if (node->Groups[g]->ReprintOnNewPage) PrintBand(node->Groups[g], false);
      if (node->Header != nullptr && node->Header->ReprintOnNewPage) PrintBand(node->Header, false);
    }
  }

  // The first page that a drop of pages without rows could still take, were the rows to stay at
  // `rows` (the document's end when none).
  std::size_t RowsHold(std::int64_t rows) const {
    std::size_t from = std::numeric_limits<std::size_t>::max();
    if (!model_.PrintIfEmpty && rows == 0) from = firstPage_;
    if (emptyRows_ >= 0 && rows == emptyRows_) from = std::min(from, emptyPages_);
    return from;
  }

  // Gives the sink the finished pages that nothing can change any more, in order: the printing
  // pass's pages before the open one, short of what a mark or a drop may take back. The texts with
  // the page count stay on their page until the count is known.
  void HandOver() {
    if (options_.Sink == nullptr || !finalPass_ || firstPage_ != 0) return;
    std::size_t final = doc_.Pages.size() - (pageOpen_ ? 1 : 0);
    final = std::min(final, RowsHold(rows_));
    if (!pins_.empty()) final = std::min(final, *pins_.begin());
    for (; handed_ < final; ++handed_) {
      std::vector<TPageObject>& objects = doc_.Pages[handed_].Objects;
      std::size_t later = 0;
      while (later < objects.size() && !HoldsPageCount(objects[later])) ++later;
      options_.Sink->PageReady(doc_, handed_, later);
      // What the sink has drawn is no longer held.
      for (std::size_t k = 0; k < later; ++k) runBytes_ -= std::min(runBytes_, ItemBytes(objects[k]));
      std::vector<TPageObject> kept(std::make_move_iterator(objects.begin() + static_cast<std::ptrdiff_t>(later)),
                                    std::make_move_iterator(objects.end()));
      objects.clear();
      spare_ = std::move(objects);
      objects = std::move(kept);
    }
  }

  bool HoldsPageCount(const TPageObject& object) const {
    if (const auto* memo = std::get_if<TMemoItem>(&object)) return memo->Text.find(totalMark_) != String::npos;
    if (const auto* code = std::get_if<TBarcodeItem>(&object)) return code->Data.find(totalMark_) != String::npos;
    return false;
  }

  void BreakPage() {
    if (capture_ != nullptr) return;
    if (inColumns_ && colIndex_ + 1 < columns_) {
      ++colIndex_;
      y_ = colTop_;
      pageEmpty_ = true;
      return;
    }
    NewPage();
  }

  void FinishPage(bool last) {
    if (!pageOpen_) return;
    pageOpen_ = false;
    TLayout* saved = cur_;
    cur_ = pageLayout_;
    const double savedSubX = subX_;
    subX_ = 0;
    const bool saveColumns = inColumns_;
    inColumns_ = false;
    const TfrxReportPage& p = *pageLayout_->Page;
    const double pageHeight = doc_.Pages.back().Height;
    if (pageLayout_->ColumnFooter != nullptr) {
      y_ = colMaxY_;
      PrintBand(pageLayout_->ColumnFooter, false);
    }
    if (auto* footer = static_cast<TfrxPageFooter*>(pageLayout_->PageFooter)) {
      const bool skip = (last && !footer->PrintOnLastPage) || (pagesOfLayout_ == 1 && !footer->PrintOnFirstPage);
      y_ = pageHeight - std::clamp(p.BottomMargin, 0.0, pageHeight / 2) - footer->Height * kMm;
      if (!skip) PrintBand(footer, false);
    }
    if (pageLayout_->Overlay != nullptr && static_cast<TfrxOverlay*>(pageLayout_->Overlay)->PrintOnTop) {
      y_ = std::clamp(p.TopMargin, 0.0, pageHeight / 2);
      PrintBand(pageLayout_->Overlay, false);
    }
    inColumns_ = saveColumns;
    subX_ = savedSubX;
    cur_ = saved;
  }

  // The report's pages in order, once, or once for each record of the report's own data set.
  void RunPages() {
    auto runAll = [this] {
      for (auto& layout : layouts_)
        if (!layout->IsSubreport && layout->Page->Visible) RunPage(*layout);
    };
    const String setName = model_.DataSetName.empty() ? model_.DataSet : model_.DataSetName;
    TDataSet* set = setName.empty() ? nullptr : FindSet(setName);
    if (!setName.empty() && set == nullptr) Notice(u"Набора данных «" + setName + u"» нет: отчет напечатан один раз");
    if (set == nullptr || !set->Active()) return runAll();
    std::vector<TBookmark> records;
    for (set->First(); !set->Eof(); set->Next()) records.push_back(set->GetBookmark());
    // A band or page over the report's own data set walks the one cursor they share: its pass
    // leaves the data set at its end and the report's round is the only one. So a receipt whose
    // items are the report's records prints once, not once for each item.
    if (records.size() > 1 && WalksSet(set)) records.resize(1);
    // Once for each record, as a page over a data set runs: with no records, no page at all.
    for (const TBookmark& record : records) {
      set->GotoBookmark(record);
      runAll();
    }
  }

  // Whether a printed page, or a data band on one, runs over this data set.
  bool WalksSet(const TDataSet* set) {
    auto over = [&](const String& dataSetName, const String& dataSet) {
      const String name = dataSetName.empty() ? dataSet : dataSetName;
      return !name.empty() && FindSet(name) == set;
    };
    for (auto& layout : layouts_) {
      if (!layout->IsSubreport && !layout->Page->Visible) continue;
      if (over(layout->Page->DataSetName, layout->Page->DataSet)) return true;
      for (auto& node : layout->Nodes)
        if (over(node->Band->DataSetName, node->Band->DataSet)) return true;
    }
    return false;
  }

  void RunPage(TLayout& layout) {
    TfrxReportPage& p = *layout.Page;
    const String setName = p.DataSetName.empty() ? p.DataSet : p.DataSetName;
    TDataSet* set = setName.empty() ? nullptr : FindSet(setName);
    if (!setName.empty() && set == nullptr) Notice(u"Набора данных «" + setName + u"» нет: страница «" + p.Name + u"» напечатана один раз");
    if (set == nullptr || !set->Active()) return RunPageOnce(layout, false);
    std::vector<TBookmark> records;
    for (set->First(); !set->Eof(); set->Next()) records.push_back(set->GetBookmark());
    for (const TBookmark& record : records) {
      set->GotoBookmark(record);
      RunPageOnce(layout, false);
    }
  }

  void RunPageOnce(TLayout& layout, bool) {
    TfrxReportPage& p = *layout.Page;
    const std::size_t pagesBefore = doc_.Pages.size();
    const std::int64_t rowsBefore = rows_;
    if (!p.PrintIfEmpty && !layout.Roots.empty()) {
      emptyRows_ = rowsBefore;
      emptyPages_ = pagesBefore;
    }
    struct TRelease {
      std::int64_t& rows;
      ~TRelease() { rows = -1; }
    } release{emptyRows_};
    cur_ = &layout;
    const bool continues = p.PrintOnPreviousPage && pageOpen_;
    if (!continues) {
      FinishPage(false);
      pageLayout_ = &layout;
      pagesOfLayout_ = 0;
      columns_ = std::max(1, p.Columns);
      const bool titleFirst = p.TitleBeforeHeader && layout.Title != nullptr;
      titleAfterHeader_ = !titleFirst && layout.Title != nullptr;
      NewPage(titleFirst ? layout.Title : nullptr);
      if (titleAfterHeader_) {
        PrintBand(layout.Title);
        PrintBand(pageLayout_->ColumnHeader, false);
      }
      titleAfterHeader_ = false;
    } else {
      PrintBand(layout.Title);
    }
    inColumns_ = columns_ > 1;
    colTop_ = y_;
    TPageCrosses crosses{layout};
    if (layout.Title != nullptr) crosses.Bottom = layout.Title->Top + layout.Title->Height;
    for (TDataNode* root : layout.Roots) {
      PageCrosses(crosses, root->Band->Top);
      RunNode(*root);
      crosses.Bottom = std::max(crosses.Bottom, DesignBottom(*root));
    }
    if (inColumns_) {
      inColumns_ = false;
      colIndex_ = 0;
      y_ = colMaxY_;
    }
    PageCrosses(crosses, layout.Summary != nullptr ? layout.Summary->Top : std::numeric_limits<double>::infinity());
    if (layout.Summary != nullptr) {
      auto* summary = static_cast<TfrxReportSummary*>(layout.Summary);
      if (summary->PrintAtBottom) {
        const double h = summary->Height * kMm;
        if (y_ + h > limit_ + kEps) NewPage();
        y_ = std::max(y_, limit_ - h);
      }
      PrintBand(summary);
      crosses.Bottom = std::max(crosses.Bottom, summary->Top + summary->Height);
    }
    PageCrosses(crosses, std::numeric_limits<double>::infinity());
    // A page whose data bands printed no row is left out when it says so.
    if (!p.PrintIfEmpty && rows_ == rowsBefore && !layout.Roots.empty() && doc_.Pages.size() > pagesBefore) {
      DropPages(pagesBefore);
      doc_.Pages.resize(pagesBefore);
      pageNo_ -= static_cast<int>(pagesOfLayout_);
      pageOpen_ = false;
    }
  }

  // The cross-tabs placed on a page, printed in turn as the bands above them are done.
  struct TPageCrosses {
    TLayout& Layout;
    std::size_t Next = 0;
    double Bottom = 0;  // where the bands printed so far end in the designer, in units
  };

  // Where a data band and the bands that belong to it end in the designer.
  static double DesignBottom(const TDataNode& node) {
    double bottom = node.Band->Top + node.Band->Height;
    if (node.Footer != nullptr) bottom = std::max(bottom, node.Footer->Top + node.Footer->Height);
    for (const TfrxGroupFooter* footer : node.GroupFooters)
      if (footer != nullptr) bottom = std::max(bottom, footer->Top + footer->Height);
    for (const TDataNode* child : node.Children) bottom = std::max(bottom, DesignBottom(*child));
    return bottom;
  }

  // The page's cross-tabs that stand above this place: each where it stands below the bands printed
  // before it, growing over pages as one in a band does.
  void PageCrosses(TPageCrosses& crosses, double before) {
    std::vector<TfrxCustomCrossView*>& list = crosses.Layout.Crosses;
    for (; crosses.Next < list.size() && list[crosses.Next]->Top < before; ++crosses.Next) {
      TfrxCustomCrossView& cross = *list[crosses.Next];
      if (events_ != nullptr) events_->BeforePrint(cross);
      if (!cross.Visible || !cross.Printable) continue;
      const TfrxReportPage& p = *pageLayout_->Page;
      const double gap = std::max(cross.Top - crosses.Bottom, 0.0) * kMm;
      crosses.Bottom = std::max(crosses.Bottom, cross.Top + cross.Height);
      try {
        PrintCross(cross, p.LeftMargin + cross.Left * kMm, y_ + gap);
      } catch (const Exception& e) {
        throw EfrxError(u"Объект \"" + cross.Name + u"\" (страница \"" + crosses.Layout.Page->Name + u"\"): " + e.Message());
      }
      cross.Added.clear();
      cross.AddedBytes = 0;
      if (events_ != nullptr) events_->AfterPrint(cross);
    }
  }

  // ---- data

  // The rows a data band prints: record numbers where the data set has them (going back to one is
  // cheap), else bookmarks.
  struct TRows {
    std::vector<TBookmark> Marks;
    std::vector<int> Records;
    bool ByRecord = false;
    std::size_t Count = 0;  // rows without a data set (RowCount)
    TDataSet* Set = nullptr;
    std::size_t Size() const { return Set == nullptr ? Count : ByRecord ? Records.size() : Marks.size(); }
  };

  bool Passes(const TfrxDataBand& band, const String& filter) {
    try {
      return Condition(filter);
    } catch (const Exception& e) {
      throw EfrxError(u"Фильтр бэнда \"" + band.Name + u"\": " + e.Message());
    }
  }

  TRows Rows(TDataNode& node) {
    TRows rows;
    TfrxDataBand& band = *node.Band;
    const String name = band.DataSetName.empty() ? band.DataSet : band.DataSetName;
    const String filter = Trim(band.Filter);
    if (name.empty()) {
      if (band.RowCount > kMaxRowCount)
        Notice(u"Бэнд данных «" + band.Name + u"»: строк напечатано " + IntToStr(kMaxRowCount) + u" из " +
               IntToStr(band.RowCount));
      if (band.RowCount <= 0) {
        Notice(u"Бэнд данных «" + band.Name + u"» не связан с набором данных и не напечатан");
        return rows;
      }
      const auto count = static_cast<std::size_t>(std::min(band.RowCount, kMaxRowCount));
      if (filter.empty()) {
        rows.Count = count;
        return rows;
      }
      // Each row is asked, with its number as [Line#].
      const int savedLine = line_;
      for (std::size_t i = 0; i < count; ++i) {
        line_ = static_cast<int>(i + 1);
        if (Passes(band, filter)) ++rows.Count;
      }
      line_ = savedLine;
      return rows;
    }
    TDataSet* set = FindSet(name);
    if (set == nullptr) {
      Notice(u"Набора данных «" + name + u"» нет: бэнд «" + band.Name + u"» напечатан пустым");
      return rows;
    }
    rows.Set = set;
    if (!set->Active()) return rows;
    // A filter the script gave the data set itself (Filter with Filtered) holds for its bands too.
    const String setFilter = templateScript_ != nullptr ? templateScript_->Host().DataSetFilter(name) : String();
    for (set->First(); !set->Eof(); set->Next()) {
      if (!filter.empty() && !Passes(band, filter)) continue;
      if (!setFilter.empty() && !Passes(band, setFilter)) continue;
      const int record = set->RecNo();
      if (rows.Records.empty() && rows.Marks.empty()) rows.ByRecord = record > 0;
      if (rows.ByRecord && record > 0)
        rows.Records.push_back(record);
      else if (rows.ByRecord)
        throw EfrxError(u"Набор данных бэнда \"" + band.Name + u"\" потерял номера записей.");
      else
        rows.Marks.push_back(set->GetBookmark());
    }
    // A cross-tab or a chart over the band's own data set reads every record itself: the band prints once.
    for (TfrxView* view : ViewsOf(band))
      if (auto* cross = dynamic_cast<TfrxDBCrossView*>(view);
          (cross != nullptr && SameText(BoundSetName(*cross), name)) ||
          (dynamic_cast<TfrxChartView*>(view) != nullptr && ChartWalks(*static_cast<TfrxChartView*>(view), name))) {
        if (rows.Records.size() > 1) rows.Records.resize(1);
        if (rows.Marks.size() > 1) rows.Marks.resize(1);
        break;
      }
    return rows;
  }

  static void Go(const TRows& rows, std::size_t i) {
    if (rows.Set == nullptr) return;
    if (!rows.ByRecord) return rows.Set->GotoBookmark(rows.Marks[i]);
    if (rows.Set->RecNo() != rows.Records[i]) rows.Set->SetRecNo(rows.Records[i]);
  }

  bool HasDetails(TDataNode& node) {
    if (node.Children.empty() || node.Band->PrintIfDetailEmpty) return true;
    for (TDataNode* child : node.Children)
      if (Rows(*child).Size() > 0) return true;
    return false;
  }

  Variant GroupValue(TfrxGroupHeader& group) {
    try {
      // Each row asks again: the condition is read into the interpreter's words once a text.
      auto [it, fresh] = conditions_.try_emplace(&group);
      if (fresh || it->second.Source != group.Condition) {
        it->second.Source = group.Condition;
        it->second.Script = ScriptExpression(group.Condition, model_.ScriptLanguage);
        it->second.Direct = DirectOf(Trim(it->second.Script));
      }
      return Eval(it->second.Script, it->second.Direct);
    } catch (const Exception& e) {
      throw EfrxError(u"Условие группы \"" + group.Name + u"\": " + e.Message());
    }
  }

  void GroupFooters(TDataNode& node, std::size_t from, const std::vector<std::size_t>& counts) {
    for (std::size_t g = node.Groups.size(); g-- > from;) {
      TfrxGroupFooter* footer = node.GroupFooters[g];
      if (footer == nullptr) continue;
      if (footer->HideIfSingleDataRecord && counts[g] == 1) {
        for (auto& a : aggregates_)
          if (a->Owner == footer && !a->Running) a->Reset();
        continue;
      }
      // A footer carried over to a new page comes under its own group's header, not an inner one's.
      node.OpenGroups = g + 1;
      PrintBand(footer);
    }
    node.OpenGroups = from;
  }

  // A band under this one that walks the same data set moves the one cursor they share: when its
  // rows are done, the data set stands at its end and this band's rows end with it. So an invoice
  // whose head and lines are bands over one data set prints its head once, its lines under it.
  bool SharesCursor(const TDataNode& node, const TDataSet* set) {
    for (const TDataNode* child : node.Children) {
      const String name = child->Band->DataSetName.empty() ? child->Band->DataSet : child->Band->DataSetName;
      if ((!name.empty() && FindSet(name) == set) || SharesCursor(*child, set)) return true;
    }
    return false;
  }

  void RunNode(TDataNode& node) {
    TRows rows = Rows(node);
    if (rows.Size() == 0) return;
    const bool sharedCursor = rows.Set != nullptr && SharesCursor(node, rows.Set);
    const int savedLine = line_;
    active_.push_back(&node);
    struct TPop {
      std::vector<TDataNode*>& active;
      int& line;
      int saved;
      ~TPop() {
        active.pop_back();
        line = saved;
      }
    } pop{active_, line_, savedLine};
    Go(rows, 0);
    node.OpenGroups = 0;
    PrintBand(node.Header);
    const std::size_t groups = node.Groups.size();
    std::vector<Variant> values(groups);
    std::vector<std::size_t> counts(groups, 0), starts(groups, 0);
    // A group kept together starts again on a new page when it did not fit where it began.
    std::vector<std::optional<TMark>> marks(groups);
    std::vector<bool> retried(groups, false);
    std::size_t forced = groups;
    int line = 0;
    auto keptGroupBroke = [&](std::size_t from) -> std::size_t {
      for (std::size_t g = from; g < groups; ++g)
        if (marks[g] && !retried[g] && (doc_.Pages.size() > marks[g]->Pages || colIndex_ != marks[g]->Column)) return g;
      return groups;
    };
    // The group goes back to where it began and starts again on a new page. The page's reprinted
    // headers are those of the groups around it, as they stood at its first row: the row the engine
    // stands on may already belong to a later group.
    auto moveGroup = [&](std::size_t broke) {
      Rewind(*marks[broke]);
      Go(rows, starts[broke]);
      node.OpenGroups = broke;
      NewPage();
      retried[broke] = true;
      for (std::size_t g = broke + 1; g < groups; ++g) marks[g].reset();
      forced = broke;
    };
    // A footer kept with its data that does not fit under the last row takes that row along to
    // the next page; the row starts again from where it stood, its group's bands with it.
    struct TLastRow {
      TMark Mark;
      std::vector<Variant> Values;
      std::vector<std::size_t> Counts, Starts;
      std::vector<bool> Retried;
      std::size_t Forced = 0, OpenGroups = 0;
      int Line = 0;
    };
    const bool keepFooter = node.Band->KeepFooter && node.Footer != nullptr && !sharedCursor;
    std::optional<TLastRow> lastRow;
    bool footerMoved = false;
    for (std::size_t from = 0;;) {
      for (std::size_t i = from; i < rows.Size(); ++i) {
        Go(rows, i);
        if (i + 1 == rows.Size()) lastRow.reset();
        if (keepFooter && !footerMoved && i + 1 == rows.Size() && !pageEmpty_ && capture_ == nullptr)
          lastRow = TLastRow{Mark(), values, counts, starts, retried, forced, node.OpenGroups, line};
        std::size_t changed = groups;
        for (std::size_t g = 0; g < groups; ++g) {
          Variant v = GroupValue(*node.Groups[g]);
          if (i == 0 || (changed == groups && !SameValue(v, values[g]))) changed = std::min(changed, g);
          values[g] = std::move(v);
        }
        if (i == 0) changed = 0;
        // A group started again begins at its own header: the groups around it go on as they were.
        const bool retry = forced < groups;
        if (retry) changed = forced;
        forced = groups;
        if (changed < groups) {
          if (i > 0 && !retry) {
            if (const std::size_t broke = keptGroupBroke(changed); broke < groups) {
              moveGroup(broke);
              i = starts[broke] - 1;
              continue;
            }
            Go(rows, i - 1);
            GroupFooters(node, changed, counts);
            Go(rows, i);
          }
          for (std::size_t g = changed; g < groups; ++g) {
            counts[g] = 0;
            starts[g] = i;
            if (!(retry && g == changed)) retried[g] = false;
            node.OpenGroups = g;
            if (node.Groups[g]->StartNewPage && !pageEmpty_) NewPage();
            marks[g].reset();
            if (node.Groups[g]->KeepTogether && !pageEmpty_ && !retried[g]) marks[g] = Mark();
            PrintBand(node.Groups[g]);
          }
          node.OpenGroups = groups;
          line = 0;
        }
        for (std::size_t& c : counts) ++c;
        if (!HasDetails(node)) continue;
        Go(rows, i);
        line_ = ++line;
        if (events_ != nullptr) events_->AfterData(*node.Band);
        if (node.Band->StartNewPage && i > 0 && !pageEmpty_) NewPage();
        // A row kept together with its details that did not fit where it began starts again on the
        // next page or column, once.
        std::optional<TMark> kept;
        if (node.Band->KeepTogether && !pageEmpty_ && capture_ == nullptr) kept = Mark();
        for (bool again = false;; again = true) {
          const bool printed = PrintBand(node.Band);
          ++rows_;
          for (TAggregate* a : node.Aggregates)
            if (printed || a->CountInvisible) Accumulate(*a);
          for (TDataNode* child : node.Children) {
            RunNode(*child);
            Go(rows, i);
          }
          if (!kept || again || (doc_.Pages.size() == kept->Pages && colIndex_ == kept->Column)) break;
          Rewind(*kept);
          BreakPage();
          Go(rows, i);
          line_ = line;
        }
        line_ = line;
        const bool last = i + 1 == rows.Size() || sharedCursor;
        if (last) {
          if (const std::size_t broke = keptGroupBroke(0); broke < groups) {
            moveGroup(broke);
            i = starts[broke] - 1;
            continue;
          }
          break;
        }
      }
      Go(rows, rows.Size() - 1);
      const std::size_t pageOfRows = doc_.Pages.size();
      const int columnOfRows = colIndex_;
      GroupFooters(node, 0, counts);
      PrintBand(node.Footer);
      if (!lastRow || (doc_.Pages.size() == pageOfRows && colIndex_ == columnOfRows)) break;
      Rewind(lastRow->Mark);
      values = std::move(lastRow->Values);
      counts = std::move(lastRow->Counts);
      starts = std::move(lastRow->Starts);
      retried = std::move(lastRow->Retried);
      forced = lastRow->Forced;
      node.OpenGroups = lastRow->OpenGroups;
      line = lastRow->Line;
      lastRow.reset();
      footerMoved = true;
      BreakPage();
      from = rows.Size() - 1;
    }
  }

  // While a mark lives, the pages it may take back (and those a drop of pages without rows would
  // take) are not handed to the sink.
  struct TPin {
    std::multiset<std::size_t>* Set = nullptr;
    std::multiset<std::size_t>::iterator At;
    TPin() = default;
    TPin(std::multiset<std::size_t>& set, std::size_t page) : Set(&set), At(set.insert(page)) {}
    TPin(TPin&& o) noexcept : Set(std::exchange(o.Set, nullptr)), At(o.At) {}
    TPin& operator=(TPin&& o) noexcept {
      if (this != &o) {
        Release();
        Set = std::exchange(o.Set, nullptr);
        At = o.At;
      }
      return *this;
    }
    ~TPin() { Release(); }
    void Release() {
      if (Set != nullptr) Set->erase(At);
      Set = nullptr;
    }
  };

  // Where the report stood, to go back to when a group kept together has to move to a new page.
  struct TMark {
    TPin Pin;
    std::size_t Pages = 0, Objects = 0;
    double Y = 0, ColMaxY = 0;
    int Column = 0, PageNo = 0;
    std::size_t PagesOfLayout = 0;
    std::int64_t Rows = 0, Printed = 0;
    std::vector<TAggregate> Aggregates;
    std::map<const TfrxComponent*, String> Suppressed;
    std::map<String, Variant> Variables;
  };

  TMark Mark() {
    TMark m;
    m.Pages = doc_.Pages.size();
    // Going back to it trims its last page; with the rows it stands at, a drop of pages without
    // rows may come back too.
    if (options_.Sink != nullptr) m.Pin = TPin(pins_, std::min(m.Pages == 0 ? 0 : m.Pages - 1, RowsHold(rows_)));
    m.Objects = doc_.Pages.empty() ? 0 : doc_.Pages.back().Objects.size();
    m.Y = y_;
    m.ColMaxY = colMaxY_;
    m.Column = colIndex_;
    m.PageNo = pageNo_;
    m.PagesOfLayout = pagesOfLayout_;
    m.Rows = rows_;
    m.Printed = printedBands_;
    for (const auto& a : aggregates_) m.Aggregates.push_back(*a);
    m.Suppressed = suppressed_;
    m.Variables = runtimeVariables_;
    return m;
  }

  void Rewind(const TMark& m) {
    acrossBand_ = nullptr;
    DropPages(m.Pages);
    if (m.Pages > 0) DropObjects(m.Pages - 1, m.Objects);
    doc_.Pages.resize(m.Pages);
    doc_.Pages.back().Objects.resize(m.Objects);
    pageOpen_ = true;
    y_ = m.Y;
    colMaxY_ = m.ColMaxY;
    colIndex_ = m.Column;
    pageNo_ = m.PageNo;
    pagesOfLayout_ = m.PagesOfLayout;
    rows_ = m.Rows;
    printedBands_ = m.Printed;
    for (std::size_t k = 0; k < aggregates_.size() && k < m.Aggregates.size(); ++k) *aggregates_[k] = m.Aggregates[k];
    suppressed_ = m.Suppressed;
    runtimeVariables_ = m.Variables;
  }

  void Accumulate(TAggregate& a) {
    if (a.Kind == TAggKind::Count) {
      ++a.Count;
      return;
    }
    Variant v;
    try {
      v = Eval(a.Expression, a.Direct);
    } catch (const Exception& e) {
      throw EfrxError(u"Итог по бэнду \"" + a.Over->Band->Name + u"\": " + e.Message());
    }
    if (v.IsNull() || v.IsEmpty()) return;
    ++a.Count;
    if (a.Kind == TAggKind::Sum || a.Kind == TAggKind::Avg) {
      a.Sum.Add(v, Number(v));
      return;
    }
    auto less = [](const Variant& x, const Variant& y) {
      if (VarIsStr(x) || VarIsStr(y)) return VarToStr(x) < VarToStr(y);
      return NumberLess(x, Number(x), y, Number(y));
    };
    if (a.Low.IsEmpty() || less(v, a.Low)) a.Low = v;
    if (a.High.IsEmpty() || less(a.High, v)) a.High = v;
  }

  TfrxReport& model_;
  IEngineData& data_;
  TPreparedDocument& doc_;
  std::vector<String>& notices_;
  const TEngineOptions& options_;
  // What the template's script asks of the running engine.
  class TScriptEngine final : public IScriptEngine {
   public:
    explicit TScriptEngine(TEngine& e) : e_(e) {}
    bool GetField(const String& dataSet, const String& field, Variant& value) override {
      return e_.GetField(dataSet, field, value);
    }
    bool GetSystemVariable(const String& name, Variant& value) override {
      if (SameText(name, u"CopyName#")) return value = String(), true;
      return e_.GetVariable(name, value);
    }
    int CurLine() override { return e_.line_; }
    int TotalPages() override { return e_.totalPages_; }
    int PageNo() override { return e_.pageNo_; }
    double CurY() override { return e_.y_ / kMm; }
    double FreeSpace() override { return std::max(e_.limit_ - e_.y_, 0.0) / kMm; }
    double PageWidth() override {
      const TfrxReportPage* p = Page();
      return p == nullptr ? 0 : std::max(p->PaperWidth - p->LeftMargin - p->RightMargin, 0.0) / kMm;
    }
    double PageHeight() override {
      const TfrxReportPage* p = Page();
      return p == nullptr ? 0 : std::max(p->PaperHeight - p->TopMargin - p->BottomMargin, 0.0) / kMm;
    }
    double CurX() override { return e_.pageLayout_ == nullptr ? 0 : (e_.ColumnX() - e_.pageLayout_->Page->LeftMargin) / kMm; }
    int CurColumn() override { return e_.colIndex_ + 1; }
    void ShowBand(TfrxBand& band) override {
      // A band shows only on a page, and one whose handler shows it again would never end.
      if (!e_.pageOpen_) throw EfrxError(u"Бэнд «" + band.Name + u"» нельзя вывести из сценария до начала страницы");
      if (depth_ >= kMaxShowDepth)
        throw EfrxError(u"Бэнд «" + band.Name + u"» выводится из сценария сам из себя: отчет не напечатан");
      ++depth_;
      struct TDone {
        int& depth;
        ~TDone() { --depth; }
      } done{depth_};
      e_.PrintBand(&band);
    }
    bool FinalPass() override { return e_.finalPass_; }
    void NewPage() override {
      if (!e_.pageEmpty_) e_.NewPage();
    }
    const script::TScriptFunction* FindFunction(const String& name) override { return e_.FindFunction(name); }
    Variant CallFunction(const script::TScriptFunction& function, const std::vector<Variant>& arguments) override {
      return e_.CallFunction(function, arguments);
    }
    void ShowMessage(const String& text) override { e_.ShowMessage(text); }
    void Notice(const String& text) override { e_.Notice(text); }
    TDataSet* FindDataSet(const String& userName) override { return e_.FindSet(userName); }

   private:
    // The page being printed; before the first, the first the report prints.
    const TfrxReportPage* Page() const {
      if (e_.pageLayout_ != nullptr) return e_.pageLayout_->Page;
      for (const auto& layout : e_.layouts_)
        if (!layout->IsSubreport && layout->Page->Visible) return layout->Page;
      return nullptr;
    }
    static constexpr int kMaxShowDepth = 32;
    TEngine& e_;
    int depth_ = 0;
  };

  IEngineEvents* events_;
  TReportScript script_;
  TScriptEngine scriptEngine_{*this};
  TFr3Script* templateScript_ = nullptr;
  script::IScriptHost* scriptHost_ = nullptr;
  TTextMeasurer measurer_;

  std::vector<std::unique_ptr<TLayout>> layouts_;
  std::vector<std::unique_ptr<TAggregate>> aggregates_;
  std::map<const TfrxComponent*, TParsedText> parsed_;
  struct TCondition {
    String Source, Script;
    TDirect Direct;
  };
  std::unordered_map<const TfrxGroupHeader*, TCondition> conditions_;
  std::deque<TFontEntry> fonts_;
  std::vector<TDisplayFormat> formats_;
  std::vector<TFormattedTexts> formatted_;
  std::unique_ptr<TfrxMemoView> crossDefaults_[4];
  // What the shared texts of the cross-tab being sized need, by text, look and width.
  std::map<std::tuple<const String*, const TfrxMemoView*, double>, std::pair<double, double>> crossNeeds_;
  std::map<const TfrxComponent*, String> suppressed_;
  std::map<String, TDataSet*> sets_;
  String lastSetName_;
  TDataSet* lastSet_ = nullptr;
  bool lastSetKnown_ = false;
  std::unordered_map<const TfrxBand*, std::vector<TfrxView*>> views_;
  std::map<String, String> userNames_;  // component names of data sets to their user names
  std::map<String, String> variables_;  // upper-case names to their expressions
  std::map<String, Variant> runtimeVariables_;
  std::set<String> evaluatingVariables_;
  std::vector<TDataNode*> active_;

  TLayout* cur_ = nullptr;         // whose bands print now
  std::vector<TPageObject>* capture_ = nullptr;  // where bands go instead of the page
  // The row of a data band's own columns being filled: its band, next column, top and page.
  TfrxBand* acrossBand_ = nullptr;
  int acrossIndex_ = 0;
  double acrossTop_ = 0;
  std::size_t acrossPage_ = 0;
  TLayout* pageLayout_ = nullptr;  // whose page, headers and footers frame the pages
  double y_ = 0, limit_ = 0, colTop_ = 0, colMaxY_ = 0, subX_ = 0;
  int columns_ = 1, colIndex_ = 0, subDepth_ = 0;
  bool inColumns_ = false, titleAfterHeader_ = false, quiet_ = false;
  int childChain_ = 0;
  std::int64_t printedBands_ = 0;
  const String totalMark_;    // what texts hold for the page count until it is known
  std::size_t runBytes_ = 0;  // what this run's pages hold, as ItemBytes counts it
  std::size_t runText_ = 0;   // the characters of every text this pass made for its pages
  bool pageOpen_ = false, pageEmpty_ = true, finalPass_ = true;
  int pageNo_ = 0, totalPages_ = 0, line_ = 0;
  std::size_t pagesOfLayout_ = 0;
  std::size_t firstPage_ = 0;  // the document's pages before this run's
  std::int64_t rows_ = 0;
  Variant value_;
  // Pages from firstPage_ up to this one are the sink's.
  std::size_t handed_ = 0;
  std::multiset<std::size_t> pins_;  // the first page each live mark may change
  // While the page layout's rows stay at emptyRows_, its pages from emptyPages_ on may be dropped.
  std::int64_t emptyRows_ = -1;
  std::size_t emptyPages_ = 0;
  std::vector<TPageObject> spare_;  // the room of a page handed over
};

}  // namespace engine

String ScriptExpression(const String& e) {
  using engine::CopyQuoted;
  using engine::IsNameChar;
  using engine::IsOperatorWord;
  String out;
  std::size_t i = 0;
  bool inAngle = false;
  std::vector<std::size_t> closers;  // where the brackets of nested expressions close
  while (i < e.size()) {
    if (CopyQuoted(e, i, out)) continue;
    const char16_t c = e[i];
    if (!closers.empty() && i == closers.back()) {
      out += u')';
      closers.pop_back();
      ++i;
      continue;
    }
    if (c == u'<') {
      // A name in angle brackets (<ds."F">, <Page#>) rather than "less than".
      std::size_t j = i + 1;
      while (j < e.size() && e[j] == u' ') ++j;
      inAngle = j < e.size() && IsNameChar(e[j]) && e.find(u'>', j) != String::npos;
    }
    if (c == u'>') inAngle = false;
    if (!inAngle && c == u'[') {
      // A bracketed name or expression inside an expression ([Date] in YearOf([Date])) is its
      // value, as in a memo's text; brackets after a value index it, and with commas make a set.
      std::size_t back = out.size();
      while (back > 0 && out[back - 1] == u' ') --back;
      const char16_t before = back > 0 ? out[back - 1] : u'\0';
      std::size_t word = back;
      while (word > 0 && IsNameChar(out[word - 1])) --word;
      const bool value = before != u')' && before != u']' && before != u'>' && before != u'#' &&
                         (!IsNameChar(before) || IsOperatorWord(out.substr(word, back - word)));
      const std::size_t close = value ? ExpressionClose(e, i + 1, u"]") : String::npos;
      if (close < e.size() && !SameText(out.substr(word, back - word), u"in")) {
        const String inner = Trim(e.substr(i + 1, close - i - 1));
        bool name = !inner.empty(), comma = false;
        for (char16_t k : inner) name = name && (IsNameChar(k) || k == u'#');
        for (std::size_t k = 0, depth = 0; k < inner.size(); ++k) {
          const char16_t ch = inner[k];
          if (ch == u'\'' || ch == u'"') {
            const std::size_t end = inner.find(ch, k + 1);
            k = end == String::npos ? inner.size() : end;
          } else if (ch == u'(' || ch == u'[') {
            ++depth;
          } else if ((ch == u')' || ch == u']') && depth > 0) {
            --depth;
          } else if (ch == u',' && depth == 0) {
            comma = true;
          }
        }
        if (name) {
          out += u"<" + inner + u">";
          i = close + 1;
          continue;
        }
        if (!inner.empty() && !comma) {
          out += u'(';
          closers.push_back(close);
          ++i;
          continue;
        }
      }
    }
    if (!inAngle && IsNameChar(c) && (i == 0 || !IsNameChar(e[i - 1]))) {
      std::size_t end = i;
      while (end < e.size() && IsNameChar(e[end])) ++end;
      // A data set's name may hold spaces (Договоры страхования."Дата"): the words up to a
      // quoted field, none of them an operator.
      if (!IsOperatorWord(e.substr(i, end - i)))
        for (std::size_t k = end;;) {
          std::size_t word = k;
          while (word < e.size() && e[word] == u' ') ++word;
          if (word == k || word >= e.size() || !IsNameChar(e[word])) break;
          std::size_t wordEnd = word;
          while (wordEnd < e.size() && IsNameChar(e[wordEnd])) ++wordEnd;
          if (IsOperatorWord(e.substr(word, wordEnd - word))) break;
          std::size_t after = wordEnd;
          while (after < e.size() && e[after] == u' ') ++after;
          if (after + 1 < e.size() && e[after] == u'.' && e[after + 1] == u'"') {
            end = wordEnd;
            break;
          }
          k = wordEnd;
        }
      std::size_t dot = end;
      while (dot < e.size() && e[dot] == u' ') ++dot;
      if (dot + 1 < e.size() && e[dot] == u'.' && e[dot + 1] == u'"') {
        const std::size_t close = e.find(u'"', dot + 2);
        if (close != String::npos) {
          out += u"<" + e.substr(i, end - i) + u"." + e.substr(dot + 1, close - dot) + u">";
          i = close + 1;
          continue;
        }
      }
      out += e.substr(i, end - i);
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

namespace engine {

// An expression of C++Script, JScript or BasicScript in Pascal's words. Field names in quotes
// (<ds."FIELD">, ds."FIELD") stay as they are; a text in double quotes becomes a Pascal literal.
String PascalOf(const String& e, bool basic) {
  String out;
  auto word = [&out](const char16_t* w) {
    if (!out.empty() && out.back() != u' ' && out.back() != u'(') out += u' ';
    out += w;
    out += u' ';
  };
  std::size_t i = 0;
  while (i < e.size()) {
    const char16_t c = e[i];
    const char16_t next = i + 1 < e.size() ? e[i + 1] : u'\0';
    if (c == u'\'') {
      // Pascal's literal already (JScript takes it too).
      const std::size_t end = e.find(u'\'', i + 1);
      const std::size_t stop = end == String::npos ? e.size() : end + 1;
      out += e.substr(i, stop - i);
      i = stop;
      continue;
    }
    if (c == u'"') {
      std::size_t back = out.size();
      while (back > 0 && out[back - 1] == u' ') --back;
      std::size_t j = i + 1;
      if (back > 0 && out[back - 1] == u'.') {
        // A field's name: up to its closing quote, as it stands.
        const std::size_t end = e.find(u'"', j);
        const std::size_t stop = end == String::npos ? e.size() : end + 1;
        out += e.substr(i, stop - i);
        i = stop;
        continue;
      }
      String literal = u"'";
      for (; j < e.size(); ++j) {
        char16_t t = e[j];
        if (t == u'"') {
          if (!basic || j + 1 >= e.size() || e[j + 1] != u'"') break;
          ++j;  // "" inside a Basic text is one quote
        } else if (t == u'\\' && !basic && j + 1 < e.size()) {
          t = e[++j];
          t = t == u'n' ? u'\n' : t == u't' ? u'\t' : t == u'r' ? u'\r' : t;
        }
        literal += t == u'\'' ? String(u"''") : String(1, t);
      }
      out += literal + u"'";
      i = j < e.size() ? j + 1 : j;
      continue;
    }
    if (!basic && c == u'=' && next == u'=') {
      out += u'=';
      i += 2;
    } else if (!basic && c == u'!' && next == u'=') {
      out += u"<>";
      i += 2;
    } else if (!basic && c == u'&' && next == u'&') {
      word(u"and");
      i += 2;
    } else if (!basic && c == u'|' && next == u'|') {
      word(u"or");
      i += 2;
    } else if (!basic && c == u'!') {
      word(u"not");
      ++i;
    } else if (!basic && c == u'%') {
      word(u"mod");
      ++i;
    } else {
      out += basic && c == u'&' ? u'+' : c;
      ++i;
    }
  }
  return out;
}

}  // namespace engine

String ScriptExpression(const String& expression, std::u16string_view language) {
  const String trimmed = Trim(String(language));
  if (trimmed.empty() || SameText(trimmed, u"PascalScript")) return ScriptExpression(expression);
  return ScriptExpression(engine::PascalOf(expression, SameText(trimmed, u"BasicScript")));
}

namespace engine {

// The run-time library's messages are its own English ones: the user reads them in Russian.
String InRussian(const String& message) {
  static const std::pair<std::regex, const char*> kMessages[] = {
      {std::regex("Format '(.*)' invalid or incompatible with argument"), "формат «$1» не подходит к значению"},
      {std::regex("No argument for format '(.*)'"), "формату «$1» не хватает значений"},
      {std::regex("Floating point overflow"), "переполнение при вычислении"},
      {std::regex("(Floating point division|Division) by zero"), "деление на ноль"},
      {std::regex("Invalid argument to date encode"), "неверная дата"},
      {std::regex("Invalid argument to time encode"), "неверное время"},
  };
  std::string text = rtl::StringToUtf8(message);
  bool changed = false;
  for (const auto& [pattern, russian] : kMessages)
    if (std::regex_search(text, pattern)) {
      text = std::regex_replace(text, pattern, russian);
      changed = true;
    }
  return changed ? rtl::Utf8ToString(text) : message;
}

}  // namespace engine

bool PrepareTemplate(TfrxReport& model, IEngineData& data, TPreparedDocument& document, std::vector<String>& notices,
                     const TEngineOptions& options) {
  struct TArgb {
    explicit TArgb(bool on) : Saved(engine::tArgbColors) { engine::tArgbColors = on; }
    ~TArgb() { engine::tArgbColors = Saved; }
    bool Saved;
  } argb(model.FmxReport);
  const String mark = engine::NewTotalPagesMark();
  try {
    return engine::TEngine(model, data, document, notices, options, mark).Run();
  } catch (const EfrxTooLarge&) {
    throw;
  } catch (const Exception& e) {
    // The script's own errors and its budget stop the report as any other error of the template.
    throw EfrxError(engine::Shown(engine::InRussian(e.Message()), mark));
  } catch (const std::bad_alloc&) {
    throw EfrxError(kOutOfMemory);
  }
}

}  // namespace frx::fr3
