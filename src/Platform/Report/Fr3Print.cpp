// What the band engine prints of a .fr3 template: its pages, the bands it lays out, memos, lines
// and rectangles. The rest is named to the user, once, as not printed.
#include "Platform/Report/Fr3Model.h"

#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/ReportExpression.h"
#include "Platform/Report/ReportTemplate.h"

#include <algorithm>
#include <cmath>

namespace frx::fr3 {

namespace {

// To a tenth of a micrometre: what our earlier form wrote in millimetres comes back as written.
double Mm(double units) { return std::round(units / kUnitsPerMm * 1e4) / 1e4; }

std::uint32_t Rgb(std::int32_t color) {
  const auto c = static_cast<std::uint32_t>(color);
  if (c & 0xFF000000u) return 0;  // system colours and none: black
  return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

class TPrintConverter {
 public:
  explicit TPrintConverter(std::vector<String>& notices) : notices_(notices) {}

  TReportTemplate Convert(const TfrxReport& model) {
    TReportTemplate out;
    for (const TfrxReportPage* page : model.Pages()) out.Pages.push_back(Page(*page));
    if (out.Pages.empty()) throw EfrxError(u"Шаблон отчета FastReport не содержит страниц для печати.");
    return out;
  }

 private:
  void Notice(const String& text) {
    if (std::find(notices_.begin(), notices_.end(), text) == notices_.end()) notices_.push_back(text);
  }
  void NotPrinted(const TfrxComponent& c) {
    Notice(u"Объект «" + c.Name + u"» (" + rtl::Utf8ToString(c.ElementName()) + u") не поддерживается и не напечатан");
  }

  TReportPage Page(const TfrxReportPage& p) {
    TReportPage page;
    page.Name = p.Name;
    page.Width = std::clamp(p.PaperWidth, kMinPageSide, kMaxPageSide);
    page.Height = std::clamp(p.PaperHeight, kMinPageSide, kMaxPageSide);
    page.Landscape = p.Orientation == poLandscape;
    page.LeftMargin = std::clamp(p.LeftMargin, 0.0, page.Width / 2 - 1);
    page.RightMargin = std::clamp(p.RightMargin, 0.0, page.Width / 2 - 1);
    page.TopMargin = std::clamp(p.TopMargin, 0.0, page.Height / 2 - 1);
    page.BottomMargin = std::clamp(p.BottomMargin, 0.0, page.Height / 2 - 1);
    pageFont_ = &p.Font;
    const double area = page.Height - page.TopMargin - page.BottomMargin;
    for (const auto& child : p.Children) {
      const auto* component = dynamic_cast<const TfrxComponent*>(child.get());
      if (component == nullptr || dynamic_cast<const TfrxUnknownObject*>(component) != nullptr) continue;
      const auto* band = dynamic_cast<const TfrxBand*>(component);
      if (band == nullptr) {
        if (component->Visible) NotPrinted(*component);
        continue;
      }
      if (!band->Visible) continue;
      std::optional<TBandKind> kind = Kind(*band);
      if (!kind) {
        NotPrinted(*band);
        continue;
      }
      TReportBand out;
      out.Kind = *kind;
      out.Name = band->Name;
      out.Height = std::clamp(Mm(band->Height), 0.0, area);
      if (const auto* data = dynamic_cast<const TfrxDataBand*>(band)) {
        out.DataSet = data->DataSetName.empty() ? data->DataSet : data->DataSetName;
        if (out.DataSet.empty()) {
          NotPrinted(*band);
          continue;
        }
        if (out.Kind == TBandKind::MasterData) master_ = out.DataSet;
        out.Links = Links(data->Filter, out.DataSet);
      }
      for (const TfrxView* view : band->Objects()) Object(*view, out, page.Width);
      page.Bands.push_back(std::move(out));
    }
    return page;
  }

  static std::optional<TBandKind> Kind(const TfrxBand& band) {
    const std::string name = band.ElementName();
    if (name == "TfrxReportTitle") return TBandKind::ReportTitle;
    if (name == "TfrxPageHeader") return TBandKind::PageHeader;
    if (name == "TfrxColumnHeader" || name == "TfrxHeader") return TBandKind::ColumnHeader;
    if (name == "TfrxMasterData") return TBandKind::MasterData;
    if (name == "TfrxDetailData" || name == "TfrxSubdetailData") return TBandKind::DetailData;
    if (name == "TfrxFooter") return TBandKind::Footer;
    if (name == "TfrxPageFooter") return TBandKind::PageFooter;
    if (name == "TfrxReportSummary") return TBandKind::ReportSummary;
    return std::nullopt;
  }

  // A detail's filter of equal fields (<detail."A"> = <master."B"> and ...) is its link.
  std::vector<std::pair<String, String>> Links(const String& filter, const String& detail) {
    std::vector<std::pair<String, String>> links;
    if (filter.empty()) return links;
    String rest = filter;
    while (!rest.empty()) {
      std::size_t and_ = rest.find(u" and ");
      String part = Trim(rest.substr(0, and_));
      rest = and_ == String::npos ? String() : rest.substr(and_ + 5);
      const std::size_t eq = part.find(u'=');
      auto field = [&](String side, String& set, String& name) {
        side = Trim(side);
        if (side.size() < 2 || side.front() != u'<' || side.back() != u'>') return false;
        side = side.substr(1, side.size() - 2);
        const std::size_t dot = side.find(u".\"");
        if (dot == String::npos || side.back() != u'"') return false;
        set = side.substr(0, dot);
        name = side.substr(dot + 2, side.size() - dot - 3);
        return true;
      };
      String leftSet, leftField, rightSet, rightField;
      if (eq == String::npos || !field(part.substr(0, eq), leftSet, leftField) || !field(part.substr(eq + 1), rightSet, rightField)) {
        Notice(u"Фильтр «" + filter + u"» бэнда данных «" + detail + u"» не поддерживается: напечатаны все строки");
        return {};
      }
      if (AnsiSameText(rightSet, detail)) {
        std::swap(leftSet, rightSet);
        std::swap(leftField, rightField);
      }
      links.emplace_back(leftField, rightField);
    }
    return links;
  }

  void Object(const TfrxView& view, TReportBand& band, double pageWidth) {
    if (!view.Visible || !view.Printable) return;
    const std::string kind = view.ElementName();
    TReportObject o;
    o.Name = view.Name;
    o.Left = std::clamp(Mm(view.Left), -kMaxCoordinate, kMaxCoordinate);
    o.Top = std::clamp(Mm(view.Top), -kMaxCoordinate, kMaxCoordinate);
    o.Width = std::clamp(Mm(view.Width), -pageWidth, pageWidth);
    o.Height = std::clamp(Mm(view.Height), -band.Height, std::max(band.Height, 0.0));
    o.LineWidth = std::clamp(Mm(view.FrameWidth), 0.0, kMaxLineWidth);
    o.LineColor = Rgb(view.FrameColor);
    if (const auto* memo = dynamic_cast<const TfrxCustomMemoView*>(&view)) {
      o.Kind = TObjectKind::Text;
      o.Width = std::max(o.Width, 0.0);
      o.Height = std::max(o.Height, 0.0);
      o.Text = Text(memo->Text, memo->AllowExpressions, memo->ExpressionDelimiters, memo->Name);
      const TFontProps& font = memo->ParentFont && pageFont_ != nullptr ? *pageFont_ : memo->Font;
      Font(font, o.Font);
      o.HAlign = memo->HAlign == haCenter ? THAlign::Center : memo->HAlign == haRight ? THAlign::Right : THAlign::Left;
      o.VAlign = memo->VAlign == vaCenter ? TVAlign::Center : memo->VAlign == vaBottom ? TVAlign::Bottom : TVAlign::Top;
      o.WordWrap = memo->WordWrap;
      Frame(view, o, band);
      band.Objects.push_back(std::move(o));
      return;
    }
    if (const auto* rich = dynamic_cast<const TfrxRichView*>(&view)) {
      o.Kind = TObjectKind::Text;
      o.Width = std::max(o.Width, 0.0);
      o.Height = std::max(o.Height, 0.0);
      o.Text = Text(rich->PlainText(), rich->AllowExpressions, rich->ExpressionDelimiters, rich->Name);
      o.WordWrap = true;
      Frame(view, o, band);
      band.Objects.push_back(std::move(o));
      return;
    }
    if (kind == "TfrxLineView") {
      o.Kind = TObjectKind::Line;
      band.Objects.push_back(std::move(o));
      return;
    }
    if (const auto* shape = dynamic_cast<const TfrxShapeView*>(&view);
        shape != nullptr && (shape->Shape == skRectangle || shape->Shape == skRoundRectangle)) {
      o.Kind = TObjectKind::Rect;
      o.Width = std::max(o.Width, 0.0);
      o.Height = std::max(o.Height, 0.0);
      band.Objects.push_back(std::move(o));
      return;
    }
    NotPrinted(view);
  }

  // The frame's sides: all four as the object's frame, some of them as lines.
  static void Frame(const TfrxView& view, TReportObject& o, TReportBand& band) {
    const int sides = view.FrameTyp & 15;
    if (sides == 15) {
      o.Frame = true;
      return;
    }
    auto line = [&](double x, double y, double w, double h) {
      TReportObject l;
      l.Kind = TObjectKind::Line;
      l.Name = o.Name;
      l.Left = x;
      l.Top = y;
      l.Width = w;
      l.Height = h;
      l.LineWidth = o.LineWidth;
      l.LineColor = o.LineColor;
      band.Objects.push_back(l);
    };
    if (sides & ftLeft) line(o.Left, o.Top, 0, o.Height);
    if (sides & ftRight) line(o.Left + o.Width, o.Top, 0, o.Height);
    if (sides & ftTop) line(o.Left, o.Top, o.Width, 0);
    if (sides & ftBottom) line(o.Left, o.Top + o.Height, o.Width, 0);
  }

  static void Font(const TFontProps& from, TFontSpec& to) {
    std::string family;
    to.Name = ResolveFontFamily(from.Name, family) ? from.Name : String(u"Arial");
    // Whole points, as the component's fonts have them.
    const double size = std::round(std::fabs(static_cast<double>(from.Height)) * 72 / 96);
    to.Size = std::clamp(size == 0 ? 10.0 : size, 1.0, kMaxFontSize);
    to.Bold = (from.Style & 1) != 0;
    to.Italic = (from.Style & 2) != 0;
    to.Color = Rgb(from.Color);
  }

  static String Escape(const String& literal) {
    String out;
    for (char16_t c : literal) {
      if (c == u'{') out += u'{';
      out += c;
    }
    return out;
  }

  // The text with its [expressions] in the engine's {expressions}.
  String Text(const String& t, bool allowExpressions, const String& delimiters, const String& name) {
    if (!allowExpressions) return Escape(t);
    String open = u"[", close = u"]";
    if (const std::size_t comma = delimiters.find(u','); comma != String::npos && comma > 0 && comma + 1 < delimiters.size()) {
      open = delimiters.substr(0, comma);
      close = delimiters.substr(comma + 1);
    }
    String out;
    std::size_t i = 0;
    while (i < t.size()) {
      const std::size_t start = t.find(open, i);
      if (start == String::npos) {
        out += Escape(t.substr(i));
        break;
      }
      out += Escape(t.substr(i, start - i));
      // The expression ends at the delimiter that closes it, nested brackets and quotes aside.
      std::size_t j = start + open.size(), depth = 0;
      char16_t quote = 0;
      for (; j < t.size(); ++j) {
        const char16_t c = t[j];
        if (quote != 0) {
          if (c == quote) quote = 0;
          continue;
        }
        if (c == u'\'' || c == u'"') quote = c;
        else if (depth == 0 && t.compare(j, close.size(), close) == 0) break;
        else if (c == u'[' || c == u'(') ++depth;
        else if ((c == u']' || c == u')') && depth > 0) --depth;
      }
      const String expression = t.substr(start + open.size(), j - start - open.size());
      out += Expression(expression, name);
      i = j >= t.size() ? t.size() : j + close.size();
    }
    return out;
  }

  String Expression(const String& e, const String& name) {
    String out;
    for (std::size_t i = 0; i < e.size();) {
      const char16_t c = e[i];
      if (c == u'\'') {
        const std::size_t end = e.find(u'\'', i + 1);
        const std::size_t stop = end == String::npos ? e.size() : end + 1;
        out += e.substr(i, stop - i);
        i = stop;
      } else if (c == u'<' || c == u'>') {
        ++i;  // field brackets: the engine reads fields without them
      } else if (c == u'"') {
        const std::size_t end = e.find(u'"', i + 1);
        const std::size_t stop = end == String::npos ? e.size() : end;
        out += e.substr(i + 1, stop - i - 1);
        i = stop + 1;
      } else if (c == u'#') {
        ++i;  // Page#, TotalPages#, Line#
      } else {
        out += c;
        ++i;
      }
    }
    try {
      TTextTemplate check(u"{" + out + u"}");
    } catch (const EfrxError&) {
      Notice(u"Выражение [" + e + u"] объекта «" + name + u"» не поддерживается и не напечатано");
      return String();
    }
    return u"{" + out + u"}";
  }

  std::vector<String>& notices_;
  const TFontProps* pageFont_ = nullptr;
  String master_;
};

}  // namespace

TReportTemplate ToPrintTemplate(const TfrxReport& model, std::vector<String>& notices) {
  return TPrintConverter(notices).Convert(model);
}

}  // namespace frx::fr3
