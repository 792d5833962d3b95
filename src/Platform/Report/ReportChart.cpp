#include "Platform/Report/ReportChart.h"

#include "Platform/Report/Fr3Model.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/SysUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace frx::fr3 {

// Named rather than anonymous: a unity build puts other files of this folder beside these helpers.
namespace chart {

constexpr double kPx = kMmPerPixel;

// The colours TeeChart gives series and points one after another.
constexpr std::uint32_t kPalette[] = {0xFF0000, 0x008000, 0xFFFF00, 0x0000FF, 0xFFFFFF, 0x808080, 0xFF00FF, 0x008080,
                                      0x000080, 0x800000, 0x00FF00, 0x808000, 0x800080, 0xC0C0C0, 0x00FFFF, 0x000000};

std::uint32_t PaletteColor(std::size_t i) { return kPalette[i % std::size(kPalette)]; }

// Delphi's colour names: the fixed ones, then the Windows colours by their index.
struct TNamedColor {
  const char16_t* Name;
  std::uint32_t Rgb;
};
constexpr TNamedColor kNamedColors[] = {
    {u"clBlack", 0x000000},  {u"clMaroon", 0x800000},     {u"clGreen", 0x008000},   {u"clOlive", 0x808000},
    {u"clNavy", 0x000080},   {u"clPurple", 0x800080},     {u"clTeal", 0x008080},    {u"clGray", 0x808080},
    {u"clSilver", 0xC0C0C0}, {u"clRed", 0xFF0000},        {u"clLime", 0x00FF00},    {u"clYellow", 0xFFFF00},
    {u"clBlue", 0x0000FF},   {u"clFuchsia", 0xFF00FF},    {u"clAqua", 0x00FFFF},    {u"clWhite", 0xFFFFFF},
    {u"clMoneyGreen", 0xC0DCC0}, {u"clSkyBlue", 0xA6CAF0}, {u"clCream", 0xFFFBF0}, {u"clMedGray", 0xA4A0A0}};
constexpr const char16_t* kSystemColors[] = {
    u"clScrollBar", u"clBackground", u"clActiveCaption", u"clInactiveCaption", u"clMenu", u"clWindow", u"clWindowFrame",
    u"clMenuText", u"clWindowText", u"clCaptionText", u"clActiveBorder", u"clInactiveBorder", u"clAppWorkSpace",
    u"clHighlight", u"clHighlightText", u"clBtnFace", u"clBtnShadow", u"clGrayText", u"clBtnText",
    u"clInactiveCaptionText", u"clBtnHighlight", u"cl3DDkShadow", u"cl3DLight", u"clInfoText", u"clInfoBk"};

constexpr std::int64_t kDelphiNone = 0x1FFFFFFF, kDelphiDefault = 0x20000000;

std::uint32_t ColorOf(const TStreamValue& v, std::uint32_t fallback) {
  if (v.Kind == TStreamValue::TKind::Integer) {
    if (v.Integer == kDelphiNone) return kNoColor;
    if (v.Integer == kDelphiDefault) return fallback;
    const auto c = static_cast<std::uint32_t>(v.Integer);
    if ((c & 0xFF000000u) != 0) return SystemColor(c, fallback);
    return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
  }
  if (v.Kind != TStreamValue::TKind::Ident) return fallback;
  if (SameText(v.Text, u"clNone")) return kNoColor;
  for (const TNamedColor& named : kNamedColors)
    if (SameText(v.Text, named.Name)) return named.Rgb;
  for (std::size_t i = 0; i < std::size(kSystemColors); ++i)
    if (SameText(v.Text, kSystemColors[i])) return SystemColor(0xFF000000u | static_cast<std::uint32_t>(i), fallback);
  return fallback;
}

// Reads a component's properties and remembers which were read: the rest are named.
class TProps {
 public:
  explicit TProps(const TStreamComponent& c) : c_(&c) {}

  const TStreamValue* Get(std::u16string_view name) {
    used_.insert(UpperCase(String(name)));
    return c_->Find(name);
  }
  bool Has(std::u16string_view name) const { return c_->Find(name) != nullptr; }
  bool Bool(std::u16string_view name, bool fallback) {
    const TStreamValue* v = Get(name);
    return v != nullptr && v->Kind == TStreamValue::TKind::Boolean ? v->Boolean : fallback;
  }
  double Number(std::u16string_view name, double fallback) {
    const TStreamValue* v = Get(name);
    return v != nullptr && v->IsNumber() && std::isfinite(v->Number()) ? v->Number() : fallback;
  }
  String Ident(std::u16string_view name, std::u16string_view fallback) {
    const TStreamValue* v = Get(name);
    return v != nullptr && (v->Kind == TStreamValue::TKind::Ident || v->Kind == TStreamValue::TKind::Text) ? v->Text : String(fallback);
  }
  // A TStrings' lines, or a text's.
  std::vector<String> Lines(std::u16string_view name) {
    std::vector<String> out;
    const TStreamValue* v = Get(name);
    if (v == nullptr) return out;
    if (v->Kind == TStreamValue::TKind::Text) out.push_back(v->Text);
    for (const TStreamValue& item : v->Items)
      if (item.Kind == TStreamValue::TKind::Text) out.push_back(item.Text);
    while (!out.empty() && Trim(out.back()).empty()) out.pop_back();
    return out;
  }
  String Text(std::u16string_view name) {
    String out;
    for (const String& line : Lines(name)) out += (out.empty() ? u"" : u" ") + line;
    return out;
  }
  std::uint32_t Color(std::u16string_view name, std::uint32_t fallback) {
    const TStreamValue* v = Get(name);
    return v != nullptr ? ColorOf(*v, fallback) : fallback;
  }
  // A font as the stream gives it after prefix (Title.Font): Color, Height in pixels, Name, Style.
  TFontSpec Font(const String& prefix, TFontSpec font) {
    used_.insert(UpperCase(prefix + u".Charset"));
    font.Color = Color(prefix + u".Color", font.Color);
    const double height = Number(prefix + u".Height", 0);
    if (height != 0) font.Size = std::clamp(std::fabs(height) * 72 / 96, 1.0, 400.0);
    const String name = Ident(prefix + u".Name", font.Name);
    std::string family;
    if (ResolveFontFamily(name, family)) font.Name = name;
    if (const TStreamValue* style = Get(prefix + u".Style"); style != nullptr && style->Kind == TStreamValue::TKind::Set) {
      font.Bold = font.Italic = font.Underline = font.StrikeOut = false;
      for (const String& s : style->Names) {
        font.Bold = font.Bold || SameText(s, u"fsBold");
        font.Italic = font.Italic || SameText(s, u"fsItalic");
        font.Underline = font.Underline || SameText(s, u"fsUnderline");
        font.StrikeOut = font.StrikeOut || SameText(s, u"fsStrikeOut");
      }
    }
    return font;
  }

  // The properties neither read nor among those that change nothing on a flat printed page (a
  // prefix, or a part of the name when it starts with a dot).
  void Unused(const std::vector<String>& harmless, const String& owner, std::vector<String>& out) const {
    for (const auto& [name, value] : c_->Properties) {
      const String upper = UpperCase(name);
      if (used_.contains(upper)) continue;
      const bool skip = std::any_of(harmless.begin(), harmless.end(), [&](const String& h) {
        const String u = UpperCase(h);
        return u.front() == u'.' ? upper.find(u) != String::npos : upper == u || (u.back() == u'.' && upper.starts_with(u));
      });
      if (skip) continue;
      const String full = owner.empty() ? name : owner + u"." + name;
      if (std::find(out.begin(), out.end(), full) == out.end()) out.push_back(full);
    }
  }

 private:
  const TStreamComponent* c_;
  std::set<String> used_;
};

enum class TSeriesKind { Bar, HorizBar, Line, Area, Point, Pie, Other };

TSeriesKind KindOf(const String& className) {
  const String c = UpperCase(className);
  if (c == u"TBARSERIES") return TSeriesKind::Bar;
  if (c == u"THORIZBARSERIES") return TSeriesKind::HorizBar;
  if (c == u"TLINESERIES" || c == u"TFASTLINESERIES") return TSeriesKind::Line;
  if (c == u"TAREASERIES") return TSeriesKind::Area;
  if (c == u"TPOINTSERIES") return TSeriesKind::Point;
  if (c == u"TPIESERIES") return TSeriesKind::Pie;
  return TSeriesKind::Other;
}

struct TSeries {
  explicit TSeries(const TStreamComponent& c) : Component(&c), Props(c) {}
  const TStreamComponent* Component = nullptr;
  TProps Props;
  TSeriesKind Kind = TSeriesKind::Other;
  const std::vector<TChartPoint>* Points = nullptr;
  std::uint32_t Color = 0;
  bool ColorEach = false;
  String Title, ValueFormat, PercentFormat;
  double Total = 0;

  std::uint32_t PointColor(std::size_t i) const { return ColorEach ? PaletteColor(i) : Color; }
  String Value(double v) const { return FormatFloat(ValueFormat, v); }
  String Percent(double v) const { return FormatFloat(PercentFormat, Total != 0 ? std::fabs(v) * 100 / Total : 0); }
  String Label(const TChartPoint& p) const { return p.Label.empty() ? Value(p.Y) : p.Label; }
};

// Round steps (1, 2, 5 times a power of ten) from low to high, about count of them.
std::vector<double> NiceTicks(double low, double high, double count) {
  std::vector<double> ticks;
  if (!(high > low) || !std::isfinite(low) || !std::isfinite(high)) return ticks;
  const double raw = (high - low) / std::max(count, 1.0);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power * 10;
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (power * m >= raw) {
      step = power * m;
      break;
    }
  for (double t = std::ceil(low / step - 1e-9) * step; t <= high + step * 1e-9 && ticks.size() < 100; t += step)
    ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
  return ticks;
}

class TChartPainter {
 public:
  TChartPainter(TChartDrawing& out, const std::function<int(const TFontSpec&)>& addFont, TTextMeasurer& measurer)
      : out_(out), addFont_(addFont), measurer_(measurer) {}

  double Width(const TFontSpec& font, const String& text) { return text.empty() ? 0 : measurer_.Width(font, text); }
  double LineHeight(const TFontSpec& font) { return measurer_.Metrics(font).Height; }

  void Text(double x, double y, double w, double h, const String& text, const TFontSpec& font, THorzAlign align,
            int rotation = 0, std::uint32_t fill = kNoColor, bool frame = false) {
    TMemoItem m;
    m.X = x;
    m.Y = y;
    m.Width = std::max(w, 0.0);
    m.Height = std::max(h, 0.0);
    m.Text = text;
    m.Font = addFont_(font);
    m.HAlign = align;
    m.VAlign = TVertAlign::vaCenter;
    m.WordWrap = false;
    m.GapX = m.GapY = 0;
    m.Rotation = rotation;
    m.Fill = fill;
    if (frame) {
      m.Frame.Sides = TFrameSpec::fAll;
      m.Frame.Pen = {kPx, 0, TLineStyle::lsSolid};
    }
    out_.Items.push_back(std::move(m));
  }
  void Line(double x1, double y1, double x2, double y2, std::uint32_t color, double width = kPx,
            TLineStyle style = TLineStyle::lsSolid) {
    if (color == kNoColor) return;
    out_.Items.push_back(TLineItem{x1, y1, x2, y2, width, color, style});
  }
  void Shape(frx::TShapeKind kind, double x, double y, double w, double h, std::uint32_t fill, std::uint32_t pen) {
    TShapeItem s;
    s.Kind = kind;
    s.X = std::min(x, x + w);
    s.Y = std::min(y, y + h);
    s.Width = std::fabs(w);
    s.Height = std::fabs(h);
    s.Fill = fill;
    s.Frame.Pen = {kPx, pen, TLineStyle::lsSolid};
    out_.Items.push_back(std::move(s));
  }
  // Corners in the chart's millimetres.
  void Polygon(const std::vector<TShapePoint>& points, std::uint32_t fill, std::uint32_t pen) {
    if (points.size() < 3) return;
    TShapeItem s;
    s.Kind = frx::TShapeKind::skPolygon;
    double left = points[0].X, top = points[0].Y, right = left, bottom = top;
    for (const TShapePoint& p : points) {
      left = std::min(left, p.X);
      top = std::min(top, p.Y);
      right = std::max(right, p.X);
      bottom = std::max(bottom, p.Y);
    }
    s.X = left;
    s.Y = top;
    s.Width = right - left;
    s.Height = bottom - top;
    for (const TShapePoint& p : points) s.Points.push_back({p.X - left, p.Y - top});
    s.Fill = fill;
    s.Frame.Pen = {kPx, pen, TLineStyle::lsSolid};
    out_.Items.push_back(std::move(s));
  }

 private:
  TChartDrawing& out_;
  const std::function<int(const TFontSpec&)>& addFont_;
  TTextMeasurer& measurer_;
};

THorzAlign AlignOf(const String& alignment) {
  if (SameText(alignment, u"taLeftJustify")) return THorzAlign::haLeft;
  if (SameText(alignment, u"taRightJustify")) return THorzAlign::haRight;
  return THorzAlign::haCenter;
}

// What a legend's line says of a point, as its text style asks.
String LegendText(const String& style, const TSeries& s, const TChartPoint& p) {
  const String label = p.Label, value = s.Value(p.Y), percent = s.Percent(p.Y);
  const String x = p.HasX ? s.Value(p.X) : label;
  auto join = [](const String& a, const String& b) { return a.empty() ? b : b.empty() ? a : a + u" " + b; };
  if (SameText(style, u"ltsPlain")) return label.empty() ? value : label;
  if (SameText(style, u"ltsRightValue")) return join(label, value);
  if (SameText(style, u"ltsLeftPercent")) return join(percent, label);
  if (SameText(style, u"ltsRightPercent")) return join(label, percent);
  if (SameText(style, u"ltsXValue")) return x;
  if (SameText(style, u"ltsValue")) return value;
  if (SameText(style, u"ltsPercent")) return percent;
  if (SameText(style, u"ltsXAndValue")) return join(x, value);
  if (SameText(style, u"ltsXAndPercent")) return join(x, percent);
  return join(value, label);  // ltsLeftValue
}

// What a point's mark says, as the series' marks style asks.
String MarkText(const String& style, const TSeries& s, const TChartPoint& p) {
  auto join = [](const String& a, const String& b) { return a.empty() ? b : a + u" " + b; };
  if (SameText(style, u"smsValue")) return s.Value(p.Y);
  if (SameText(style, u"smsPercent")) return s.Percent(p.Y);
  if (SameText(style, u"smsLabelPercent")) return join(p.Label, s.Percent(p.Y));
  if (SameText(style, u"smsLabelValue")) return join(p.Label, s.Value(p.Y));
  if (SameText(style, u"smsLegend")) return LegendText(u"ltsLeftValue", s, p);
  if (SameText(style, u"smsPercentTotal")) return s.Percent(p.Y) + u" из " + s.Value(s.Total);
  if (SameText(style, u"smsLabelPercentTotal")) return join(p.Label, s.Percent(p.Y) + u" из " + s.Value(s.Total));
  if (SameText(style, u"smsXValue")) return p.HasX ? s.Value(p.X) : p.Label;
  if (SameText(style, u"smsXY")) return join(p.HasX ? s.Value(p.X) : p.Label, s.Value(p.Y));
  return s.Label(p);  // smsLabel
}

// Chart properties that change nothing on a flat printed page: the component's place on the form,
// its bevels, the third dimension, zooming and scrolling, and axes that are hidden by default.
const std::vector<String>& ChartHarmless() {
  static const std::vector<String> kHarmless = {
      u"Left", u"Top", u"Width", u"Height", u"Align", u"Anchors", u"Visible", u"TabOrder", u"TabStop", u"ParentColor",
      u"ParentShowHint", u"ShowHint", u"BevelOuter", u"BevelInner", u"BevelWidth", u"DefaultCanvas", u"View3D",
      u"View3DOptions.", u"View3DWalls", u"Chart3DPercent", u"Zoom.", u"AllowZoom", u"AllowPanning", u"AnimatedZoom",
      u"AnimatedZoomSteps", u"Panning.", u"ScrollMouseButton", u"PrintProportional", u"BackWall.Brush.", u"BackWall.Size",
      u"BottomWall.", u"LeftWall.", u"RightWall.", u"DepthAxis.", u"DepthTopAxis.", u"TopAxis.", u"RightAxis.",
      u".Charset", u".LabelsFormat.", u"Legend.Shadow.", u"Title.Font.Quality", u".Font.Quality"};
  return kHarmless;
}

const std::vector<String>& SeriesHarmless() {
  static const std::vector<String> kHarmless = {
      u"XValues.", u"YValues.", u"PieValues.", u"Bar.", u"Marks.Arrow.", u"Marks.Callout.", u"Marks.Shadow.",
      u"Marks.Tail.", u"Pointer.InflateMargins", u"AutoBarSize", u"ParentChart", u"DataSource", u"Shadow.", u"Depth",
      u"Dark3D", u"Emboss.", u"Tag", u"SeriesGroup", u".Charset", u"Title.Font.Quality", u".Font.Quality",
      u"Marks.Margins.", u"Marks.Symbol."};
  return kHarmless;
}

}  // namespace chart

std::vector<const TStreamComponent*> ChartSeries(const TStreamComponent& chart) {
  std::vector<const TStreamComponent*> out;
  for (const TStreamComponent& child : chart.Children)
    if (UpperCase(child.ClassName).ends_with(u"SERIES")) out.push_back(&child);
  return out;
}

TChartDrawing DrawChart(const TStreamComponent& chart, const std::vector<std::vector<TChartPoint>>& points, const TBoxItem& box,
                        const std::function<int(const TFontSpec&)>& addFont, TTextMeasurer& measurer) {
  using namespace chart;
  TChartDrawing out;
  TChartPainter paint(out, addFont, measurer);
  TProps c(chart);
  const double W = std::max(box.Width, 0.0), H = std::max(box.Height, 0.0);

  // The panel: the object's own fill over the chart's colour, its frame or the chart's border.
  TMemoItem back;
  static_cast<TBoxItem&>(back) = box;
  back.X = back.Y = 0;
  const std::uint32_t panel = c.Color(u"Color", SystemColor(0xFF00000Fu, 0xF0F0F0));
  if (back.Fill == kNoColor && back.Gradient == TGradient::None && back.Hatch == THatch::None) back.Fill = panel;
  if (c.Bool(u"Border.Visible", false) && back.Frame.Sides == 0) {
    back.Frame.Sides = TFrameSpec::fAll;
    back.Frame.Pen = {kPx, c.Color(u"Border.Color", 0), TLineStyle::lsSolid};
  }
  out.Items.push_back(back);

  const bool pixels = SameText(c.Ident(u"MarginUnits", u"muPercent"), u"muPixels");
  auto margin = [&](const char16_t* name, double percent, double side) {
    const double v = c.Number(name, percent);
    return std::clamp(pixels ? v * kPx : side * v / 100, 0.0, side / 3);
  };
  double left = margin(u"MarginLeft", 3, W), right = W - margin(u"MarginRight", 3, W);
  double top = margin(u"MarginTop", 4, H), bottom = H - margin(u"MarginBottom", 4, H);

  TFontSpec arial;
  arial.Name = u"Arial";
  arial.Size = 11 * 72.0 / 96;
  TFontSpec blue = arial, red = arial;
  blue.Color = 0x0000FF;
  red.Color = 0xFF0000;

  // Title and foot.
  if (c.Bool(u"Title.Visible", true)) {
    const std::vector<String> lines = c.Lines(u"Title.Text.Strings");
    const TFontSpec font = c.Font(u"Title.Font", blue);
    const THorzAlign align = AlignOf(c.Ident(u"Title.Alignment", u"taCenter"));
    const double lh = paint.LineHeight(font);
    for (const String& line : lines) {
      paint.Text(left, top, right - left, lh, line, font, align);
      top += lh;
    }
    if (!lines.empty()) top += lh * 0.3;
  }
  if (c.Bool(u"Foot.Visible", true)) {
    const std::vector<String> lines = c.Lines(u"Foot.Text.Strings");
    const TFontSpec font = c.Font(u"Foot.Font", red);
    const THorzAlign align = AlignOf(c.Ident(u"Foot.Alignment", u"taCenter"));
    const double lh = paint.LineHeight(font);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      bottom -= lh;
      paint.Text(left, bottom, right - left, lh, *it, font, align);
    }
    if (!lines.empty()) bottom -= lh * 0.3;
  }

  // The series it draws: the first pie alone, or the others over one pair of axes, horizontal bars
  // alone across theirs.
  const std::vector<const TStreamComponent*> all = ChartSeries(chart);
  std::vector<TSeries> series;
  for (std::size_t i = 0; i < all.size(); ++i) {
    TSeries s(*all[i]);
    if (!s.Props.Bool(u"Active", true)) continue;
    s.Kind = KindOf(all[i]->ClassName);
    if (s.Kind == TSeriesKind::Other) {
      out.UnreadSeries.push_back(u"«" + all[i]->Name + u"» (" + all[i]->ClassName + u")");
      continue;
    }
    static const std::vector<TChartPoint> kNone;
    s.Points = i < points.size() ? &points[i] : &kNone;
    s.Color = s.Props.Color(u"SeriesColor", PaletteColor(i));
    s.ColorEach = s.Props.Bool(u"ColorEachPoint", s.Kind == TSeriesKind::Pie);
    s.Title = s.Props.Text(u"Title");
    s.ValueFormat = s.Props.Ident(u"ValueFormat", u"#,##0.###");
    s.PercentFormat = s.Props.Ident(u"PercentFormat", u"##0.## %");
    for (const TChartPoint& p : *s.Points) s.Total += std::fabs(p.Y);
    series.push_back(std::move(s));
  }
  const bool pie = !series.empty() && series.front().Kind == TSeriesKind::Pie;
  const bool horizontal = !pie && std::any_of(series.begin(), series.end(), [](const TSeries& s) { return s.Kind == TSeriesKind::HorizBar; });
  {
    std::vector<TSeries> drawn;
    for (std::size_t k = 0; k < series.size(); ++k) {
      TSeries& s = series[k];
      if (pie ? k == 0 : s.Kind != TSeriesKind::Pie && (s.Kind == TSeriesKind::HorizBar) == horizontal)
        drawn.push_back(std::move(s));
      else
        out.UnreadSeries.push_back(u"«" + s.Component->Name + u"» (" + s.Component->ClassName + u")");
    }
    series = std::move(drawn);
  }

  // The legend: the points of one series, or the series.
  if (c.Bool(u"Legend.Visible", true) && !series.empty()) {
    struct TItem {
      std::uint32_t Color;
      String Text;
    };
    std::vector<TItem> items;
    const String legendStyle = c.Ident(u"Legend.LegendStyle", u"lsAuto");
    const String textStyle = c.Ident(u"Legend.TextStyle", u"ltsLeftValue");
    const bool values = SameText(legendStyle, u"lsValues") || (!SameText(legendStyle, u"lsSeries") && !SameText(legendStyle, u"lsLastValues") &&
                                                               (pie || series.size() == 1));
    if (values) {
      const TSeries& s = series.front();
      for (std::size_t k = 0; k < s.Points->size(); ++k) items.push_back({s.PointColor(k), LegendText(textStyle, s, (*s.Points)[k])});
    } else {
      for (std::size_t k = 0; k < series.size(); ++k) {
        TSeries& s = series[k];
        if (!s.Props.Bool(u"ShowInLegend", true)) continue;
        String text = s.Title.empty() ? s.Component->Name : s.Title;
        if (SameText(legendStyle, u"lsLastValues") && !s.Points->empty()) text = s.Value(s.Points->back().Y) + u" " + text;
        items.push_back({s.Color, text});
      }
    }
    const TFontSpec font = c.Font(u"Legend.Font", arial);
    const double lh = paint.LineHeight(font) * 1.1, symbol = lh * 0.6, pad = lh * 0.3, gap = lh * 0.5;
    const String alignment = c.Ident(u"Legend.Alignment", u"laRight");
    const std::uint32_t fill = c.Bool(u"Legend.Transparent", false) ? kNoColor : c.Color(u"Legend.Color", 0xFFFFFF);
    const bool framed = c.Bool(u"Legend.Frame.Visible", true);
    const bool across = SameText(alignment, u"laTop") || SameText(alignment, u"laBottom");
    if (!across) {
      // As many lines as the height holds, no wider than half the chart.
      const auto fits = static_cast<std::size_t>(std::max((bottom - top - 2 * pad) / lh, 0.0));
      if (items.size() > fits) items.resize(fits);
      double textWidth = 0;
      for (const TItem& item : items) textWidth = std::max(textWidth, paint.Width(font, item.Text));
      const double lw = std::min(3 * pad + symbol + textWidth, (right - left) / 2), height = static_cast<double>(items.size()) * lh + 2 * pad;
      if (!items.empty()) {
        const bool atLeft = SameText(alignment, u"laLeft");
        const double lx = atLeft ? left : right - lw, ly = top + (bottom - top - height) / 2;
        paint.Text(lx, ly, lw, height, String(), font, THorzAlign::haLeft, 0, fill, framed);
        for (std::size_t k = 0; k < items.size(); ++k) {
          const double y = ly + pad + static_cast<double>(k) * lh;
          paint.Shape(frx::TShapeKind::skRectangle, lx + pad, y + (lh - symbol) / 2, symbol, symbol, items[k].Color, 0);
          paint.Text(lx + 2 * pad + symbol, y, lw - 3 * pad - symbol, lh, items[k].Text, font, THorzAlign::haLeft);
        }
        if (atLeft) left = lx + lw + gap;
        else right = lx - gap;
      }
    } else if (!items.empty()) {
      // Side by side, in as many rows as they need, up to a third of the height.
      std::vector<std::vector<std::pair<const TItem*, double>>> rows(1);
      double rowWidth = 0, widest = 0;
      for (const TItem& item : items) {
        const double w = std::min(symbol + 3 * pad + paint.Width(font, item.Text), right - left);
        if (rowWidth + w > right - left && !rows.back().empty()) {
          rows.emplace_back();
          rowWidth = 0;
        }
        rows.back().push_back({&item, w});
        rowWidth += w;
        widest = std::max(widest, rowWidth);
      }
      while (rows.size() > 1 && static_cast<double>(rows.size()) * lh + 2 * pad > (bottom - top) / 3) rows.pop_back();
      const double height = static_cast<double>(rows.size()) * lh + 2 * pad;
      const bool atTop = SameText(alignment, u"laTop");
      const double lx = left + (right - left - widest - 2 * pad) / 2, ly = atTop ? top : bottom - height;
      paint.Text(lx, ly, widest + 2 * pad, height, String(), font, THorzAlign::haLeft, 0, fill, framed);
      for (std::size_t r = 0; r < rows.size(); ++r) {
        double x = lx + pad;
        const double y = ly + pad + static_cast<double>(r) * lh;
        for (const auto& [item, w] : rows[r]) {
          paint.Shape(frx::TShapeKind::skRectangle, x + pad, y + (lh - symbol) / 2, symbol, symbol, item->Color, 0);
          paint.Text(x + 2 * pad + symbol, y, w - 3 * pad - symbol, lh, item->Text, font, THorzAlign::haLeft);
          x += w;
        }
      }
      if (atTop) top = ly + height + gap;
      else bottom = ly - gap;
    }
  }

  TFontSpec markFontDefault = arial;
  if (pie && !series.empty()) {
    TSeries& s = series.front();
    const bool marks = s.Props.Bool(u"Marks.Visible", true);
    const String markStyle = s.Props.Ident(u"Marks.Style", u"smsLabel");
    const TFontSpec font = s.Props.Font(u"Marks.Font", markFontDefault);
    const std::uint32_t markFill = s.Props.Bool(u"Marks.Transparent", false) ? kNoColor : s.Props.Color(u"Marks.Color", 0xFFFFE1);
    const bool markFrame = s.Props.Bool(u"Marks.Frame.Visible", true);
    const double arrow = s.Props.Number(u"Marks.ArrowLength", 8) * kPx;
    const std::uint32_t pen = s.Props.Bool(u"PiePen.Visible", true) ? s.Props.Color(u"PiePen.Color", 0) : kNoColor;
    if (!SameText(s.Props.Ident(u"OtherSlice.Style", u"poNone"), u"poNone")) out.UnreadProperties.push_back(s.Component->Name + u".OtherSlice.Style");
    if (s.Props.Number(u"ExplodeBiggest", 0) != 0) out.UnreadProperties.push_back(s.Component->Name + u".ExplodeBiggest");
    const double lh = paint.LineHeight(font), pad = lh * 0.2;
    double markWidth = 0;
    if (marks)
      for (const TChartPoint& p : *s.Points) markWidth = std::max(markWidth, paint.Width(font, MarkText(markStyle, s, p)) + 2 * pad);
    double rx = (right - left) / 2 - (marks ? markWidth + arrow : 0), ry = (bottom - top) / 2 - (marks ? lh + arrow : 0);
    if (s.Props.Bool(u"Circled", false)) rx = ry = std::min(rx, ry);
    const double cx = (left + right) / 2, cy = (top + bottom) / 2;
    if (rx > 1 && ry > 1 && s.Total > 0) {
      const double start = s.Props.Number(u"RotationAngle", 0);
      double done = 0;
      auto at = [&](double degrees, double grow) {
        const double a = degrees * M_PI / 180;
        return TShapePoint{cx + (rx + grow) * std::cos(a), cy - (ry + grow) * std::sin(a)};
      };
      for (std::size_t k = 0; k < s.Points->size(); ++k) {
        const TChartPoint& p = (*s.Points)[k];
        const double share = std::fabs(p.Y) / s.Total * 360;
        if (share <= 0) continue;
        const double a0 = start + done, a1 = a0 + share;
        done += share;
        std::vector<TShapePoint> slice{{cx, cy}};
        const int steps = std::max(2, static_cast<int>(std::ceil(share / 3)));
        for (int i = 0; i <= steps; ++i) slice.push_back(at(a0 + share * i / steps, 0));
        if (share >= 359.999) slice.erase(slice.begin());  // one value: the whole ellipse
        paint.Polygon(slice, s.PointColor(k), pen);
        if (!marks) continue;
        const double middle = (a0 + a1) / 2;
        const TShapePoint edge = at(middle, 0), tip = at(middle, arrow);
        const String text = MarkText(markStyle, s, p);
        const double w = paint.Width(font, text) + 2 * pad, h = lh + pad;
        const bool rightSide = std::cos(middle * M_PI / 180) >= 0;
        if (s.Props.Bool(u"Marks.Arrow.Visible", true)) paint.Line(edge.X, edge.Y, tip.X, tip.Y, 0);
        const double x = std::clamp(rightSide ? tip.X : tip.X - w, 0.0, std::max(W - w, 0.0));
        const double y = std::clamp(tip.Y - h / 2, 0.0, std::max(H - h, 0.0));
        paint.Text(x, y, w, h, text, font, THorzAlign::haCenter, 0, markFill, markFrame);
      }
    }
  } else if (!series.empty()) {
    // The axes: values along the left axis (the bottom one for horizontal bars), labels or X
    // values along the other.
    const String valueAxis = horizontal ? u"BottomAxis" : u"LeftAxis", labelAxis = horizontal ? u"LeftAxis" : u"BottomAxis";
    const bool axes = c.Bool(u"AxisVisible", true);
    const bool valueShown = axes && c.Bool(valueAxis + u".Visible", true), labelShown = axes && c.Bool(labelAxis + u".Visible", true);
    const TFontSpec valueFont = c.Font(valueAxis + u".LabelsFont", arial), labelFont = c.Font(labelAxis + u".LabelsFont", arial);
    const TFontSpec valueTitleFont = c.Font(valueAxis + u".Title.Font", arial), labelTitleFont = c.Font(labelAxis + u".Title.Font", arial);
    const String valueTitle = c.Text(valueAxis + u".Title.Caption"), labelTitle = c.Text(labelAxis + u".Title.Caption");
    const String valueFormat = c.Ident(valueAxis + u".AxisValuesFormat", u"#,##0.###");
    const String labelFormat = c.Ident(labelAxis + u".AxisValuesFormat", u"#,##0.###");
    String dateFormat = c.Ident(labelAxis + u".DateTimeFormat", u"");
    if (dateFormat.empty()) dateFormat = FormatSettings.ShortDateFormat;

    bool bars = false;
    double low = std::numeric_limits<double>::infinity(), high = -low;
    std::size_t count = 0;
    bool numericX = true, dates = false;
    for (const TSeries& s : series) {
      const bool bar = s.Kind == TSeriesKind::Bar || s.Kind == TSeriesKind::HorizBar;
      bars = bars || bar;
      if (bar || s.Kind == TSeriesKind::Area) low = std::min(low, 0.0), high = std::max(high, 0.0);
      count = std::max(count, s.Points->size());
      for (const TChartPoint& p : *s.Points) {
        low = std::min(low, p.Y);
        high = std::max(high, p.Y);
        numericX = numericX && p.HasX;
        dates = dates || p.Date;
      }
    }
    numericX = numericX && !bars && count > 0;
    if (!(low <= high)) low = 0, high = 1;
    if (low == high) {
      if (low == 0) high = 1;
      else low -= std::fabs(low) / 10, high += std::fabs(high) / 10;
    }
    if (!c.Bool(valueAxis + u".Automatic", true) || !c.Bool(valueAxis + u".AutomaticMinimum", true)) low = c.Number(valueAxis + u".Minimum", low);
    if (!c.Bool(valueAxis + u".Automatic", true) || !c.Bool(valueAxis + u".AutomaticMaximum", true)) high = c.Number(valueAxis + u".Maximum", high);
    if (!(high > low)) high = low + 1;
    double xLow = std::numeric_limits<double>::infinity(), xHigh = -xLow;
    if (numericX)
      for (const TSeries& s : series)
        for (const TChartPoint& p : *s.Points) xLow = std::min(xLow, p.X), xHigh = std::max(xHigh, p.X);
    if (numericX && !(xHigh > xLow)) xLow -= 1, xHigh += 1;

    // The labels of each place along the label axis: the first series' that has one there.
    std::vector<String> labels(count);
    for (std::size_t i = 0; i < count; ++i)
      for (const TSeries& s : series)
        if (i < s.Points->size()) {
          labels[i] = s.Label((*s.Points)[i]);
          if (!(*s.Points)[i].Label.empty()) break;
        }
    auto xText = [&](double x) { return dates ? FormatDateTime(dateFormat, x) : FormatFloat(labelFormat, x); };

    const double valueLine = paint.LineHeight(valueFont), labelLine = paint.LineHeight(labelFont);
    const double tick = valueLine * 0.4, gap = valueLine * 0.3;
    const double valueLength = horizontal ? right - left : bottom - top - 2 * labelLine;
    const std::vector<double> valueTicks = NiceTicks(low, high, std::clamp(valueLength / (valueLine * (horizontal ? 5 : 2.5)), 2.0, 10.0));
    std::vector<String> valueTexts;
    double valueWidth = 0;
    for (const double t : valueTicks) {
      valueTexts.push_back(FormatFloat(valueFormat, t));
      valueWidth = std::max(valueWidth, paint.Width(valueFont, valueTexts.back()));
    }
    double labelWidth = 0;
    for (const String& label : labels) labelWidth = std::max(labelWidth, paint.Width(labelFont, label));
    labelWidth = std::min(labelWidth, (right - left) * 0.4);
    // Room for the marks over the highest values (and under the lowest, past the end of the
    // longest bars when they lie), as TeeChart leaves it.
    double markRoom = 0;
    for (TSeries& s : series)
      if (s.Props.Bool(u"Marks.Visible", true)) {
        const TFontSpec font = s.Props.Font(u"Marks.Font", arial);
        const String style = s.Props.Ident(u"Marks.Style", u"smsLabel");
        const double arrow = s.Props.Number(u"Marks.ArrowLength", 8) * kPx, lh = paint.LineHeight(font);
        double room = arrow + lh * 1.2;
        if (horizontal)
          for (const TChartPoint& p : *s.Points) room = std::max(room, arrow + paint.Width(font, MarkText(style, s, p)) + lh * 0.4);
        markRoom = std::max(markRoom, room);
      }
    double plotLeft = left, plotRight = right - gap, plotTop = top + (horizontal ? valueLine / 2 : std::max(valueLine / 2, markRoom)),
           plotBottom = bottom;
    if (horizontal) plotRight -= markRoom;
    if (!horizontal) {
      if (valueShown) plotLeft += valueWidth + tick + gap;
      if (!valueTitle.empty()) plotLeft += paint.LineHeight(valueTitleFont) + gap;
      if (labelShown) plotBottom -= labelLine + tick + gap;
      if (!labelTitle.empty()) plotBottom -= paint.LineHeight(labelTitleFont) + gap;
      if (numericX) plotRight -= paint.Width(labelFont, xText(xHigh)) / 2;
    } else {
      if (labelShown) plotLeft += labelWidth + tick + gap;
      if (!labelTitle.empty()) plotLeft += paint.LineHeight(labelTitleFont) + gap;
      if (valueShown) plotBottom -= valueLine + tick + gap;
      if (!valueTitle.empty()) plotBottom -= paint.LineHeight(valueTitleFont) + gap;
      if (!valueTexts.empty()) plotRight -= paint.Width(valueFont, valueTexts.back()) / 2;
    }
    if (plotRight - plotLeft > 1 && plotBottom - plotTop > 1) {
      auto valueAt = [&](double v) {
        const double f = (std::clamp(v, low, high) - low) / (high - low);
        return horizontal ? plotLeft + f * (plotRight - plotLeft) : plotBottom - f * (plotBottom - plotTop);
      };
      const double slot = (horizontal ? plotBottom - plotTop : plotRight - plotLeft) / static_cast<double>(std::max<std::size_t>(count, 1));
      auto placeAt = [&](std::size_t i, const TChartPoint& p) {
        if (numericX) return plotLeft + (p.X - xLow) / (xHigh - xLow) * (plotRight - plotLeft);
        const double offset = slot * (static_cast<double>(i) + 0.5);
        return horizontal ? plotBottom - offset : plotLeft + offset;
      };

      // The back wall, its grid and frame.
      if (c.Has(u"BackWall.Color") && !c.Bool(u"BackWall.Transparent", false))
        paint.Shape(frx::TShapeKind::skRectangle, plotLeft, plotTop, plotRight - plotLeft, plotBottom - plotTop, c.Color(u"BackWall.Color", 0xFFFFFF), kNoColor);
      auto grid = [&](const String& axis) {
        const bool shown = c.Bool(axis + u".Grid.Visible", true);
        const TLineStyle style = SameText(c.Ident(axis + u".Grid.Style", u"psDot"), u"psSolid") ? TLineStyle::lsSolid : TLineStyle::lsDot;
        return std::tuple{shown, c.Color(axis + u".Grid.Color", 0x808080), style};
      };
      if (const auto [shown, color, style] = grid(valueAxis); shown)
        for (const double t : valueTicks) {
          const double at = valueAt(t);
          if (horizontal) paint.Line(at, plotTop, at, plotBottom, color, kPx, style);
          else paint.Line(plotLeft, at, plotRight, at, color, kPx, style);
        }
      const std::vector<double> xTicks = numericX ? NiceTicks(xLow, xHigh, std::clamp((plotRight - plotLeft) / (labelLine * 6), 2.0, 10.0))
                                                  : std::vector<double>{};
      if (const auto [shown, color, style] = grid(labelAxis); shown && numericX)
        for (const double t : xTicks) {
          const double at = placeAt(0, {String(), t, true});
          paint.Line(at, plotTop, at, plotBottom, color, kPx, style);
        }
      if (c.Bool(u"Frame.Visible", true) && c.Bool(u"BackWall.Pen.Visible", true))
        paint.Shape(frx::TShapeKind::skRectangle, plotLeft, plotTop, plotRight - plotLeft, plotBottom - plotTop, kNoColor,
                    c.Color(u"BackWall.Pen.Color", 0));

      // The series: bars side by side in each place, then areas, lines and points over them.
      std::size_t barCount = 0;
      for (const TSeries& s : series) barCount += s.Kind == TSeriesKind::Bar || s.Kind == TSeriesKind::HorizBar;
      std::size_t barIndex = 0;
      for (TSeries& s : series) {
        const auto& ps = *s.Points;
        if (s.Kind == TSeriesKind::Bar || s.Kind == TSeriesKind::HorizBar) {
          const String multi = s.Props.Ident(u"MultiBar", u"mbSide");
          if (!SameText(multi, u"mbSide") && !SameText(multi, u"mbNone")) out.UnreadProperties.push_back(s.Component->Name + u".MultiBar");
          if (!SameText(s.Props.Ident(u"BarStyle", u"bsRectangle"), u"bsRectangle")) out.UnreadProperties.push_back(s.Component->Name + u".BarStyle");
          const double group = slot * std::clamp(s.Props.Number(u"BarWidthPercent", 70), 1.0, 100.0) / 100;
          const bool side = !SameText(multi, u"mbNone");
          const double width = side ? group / static_cast<double>(barCount) : group;
          const double offset = side ? static_cast<double>(barIndex) * width : 0;
          const std::uint32_t pen = s.Props.Bool(u"BarPen.Visible", true) ? s.Props.Color(u"BarPen.Color", 0) : kNoColor;
          const double base = valueAt(0);
          for (std::size_t i = 0; i < ps.size(); ++i) {
            // Across its place from one side of the group, along the values from nought.
            const double from = placeAt(i, ps[i]) - group / 2 + offset, end = valueAt(ps[i].Y);
            if (horizontal) paint.Shape(frx::TShapeKind::skRectangle, base, from, end - base, width, s.PointColor(i), pen);
            else paint.Shape(frx::TShapeKind::skRectangle, from, end, width, base - end, s.PointColor(i), pen);
          }
          ++barIndex;
          continue;
        }
        std::vector<TShapePoint> line;
        for (std::size_t i = 0; i < ps.size(); ++i) line.push_back({placeAt(i, ps[i]), valueAt(ps[i].Y)});
        if (s.Kind == TSeriesKind::Area && !line.empty()) {
          std::vector<TShapePoint> area{{line.front().X, valueAt(0)}};
          area.insert(area.end(), line.begin(), line.end());
          area.push_back({line.back().X, valueAt(0)});
          paint.Polygon(area, s.Color, s.Props.Bool(u"AreaLinesPen.Visible", true) ? s.Props.Color(u"AreaLinesPen.Color", 0) : kNoColor);
        }
        if (s.Kind == TSeriesKind::Line && s.Props.Bool(u"LinePen.Visible", true)) {
          const double width = std::max(s.Props.Number(u"LinePen.Width", 1), 1.0) * kPx;
          for (std::size_t i = 1; i < line.size(); ++i)
            paint.Line(line[i - 1].X, line[i - 1].Y, line[i].X, line[i].Y, s.PointColor(i), width);
        }
        if (s.Props.Bool(u"Pointer.Visible", s.Kind == TSeriesKind::Point)) {
          const String style = s.Props.Ident(u"Pointer.Style", u"psRectangle");
          const frx::TShapeKind kind = SameText(style, u"psCircle")      ? frx::TShapeKind::skEllipse
                                  : SameText(style, u"psTriangle") ? frx::TShapeKind::skTriangle
                                  : SameText(style, u"psDiamond")  ? frx::TShapeKind::skDiamond
                                                                   : frx::TShapeKind::skRectangle;
          const double hs = s.Props.Number(u"Pointer.HorizSize", 4) * kPx, vs = s.Props.Number(u"Pointer.VertSize", 4) * kPx;
          for (std::size_t i = 0; i < line.size(); ++i)
            paint.Shape(kind, line[i].X - hs, line[i].Y - vs, 2 * hs, 2 * vs, s.PointColor(i), 0);
        }
      }

      // The axes, their labels and titles.
      const std::uint32_t valuePen = c.Color(valueAxis + u".Axis.Color", 0), labelPen = c.Color(labelAxis + u".Axis.Color", 0);
      const double valueWidthPen = c.Number(valueAxis + u".Axis.Width", 2) * kPx, labelWidthPen = c.Number(labelAxis + u".Axis.Width", 2) * kPx;
      if (valueShown) {
        if (horizontal) paint.Line(plotLeft, plotBottom, plotRight, plotBottom, valuePen, valueWidthPen);
        else paint.Line(plotLeft, plotTop, plotLeft, plotBottom, valuePen, valueWidthPen);
        for (std::size_t k = 0; k < valueTicks.size(); ++k) {
          const double at = valueAt(valueTicks[k]);
          if (horizontal) {
            paint.Line(at, plotBottom, at, plotBottom + tick, valuePen);
            const double w = paint.Width(valueFont, valueTexts[k]);
            paint.Text(at - w / 2, plotBottom + tick + gap / 2, w, valueLine, valueTexts[k], valueFont, THorzAlign::haCenter);
          } else {
            paint.Line(plotLeft - tick, at, plotLeft, at, valuePen);
            paint.Text(plotLeft - tick - gap / 2 - valueWidth, at - valueLine / 2, valueWidth, valueLine, valueTexts[k], valueFont, THorzAlign::haRight);
          }
        }
      }
      if (labelShown) {
        if (horizontal) paint.Line(plotLeft, plotTop, plotLeft, plotBottom, labelPen, labelWidthPen);
        else paint.Line(plotLeft, plotBottom, plotRight, plotBottom, labelPen, labelWidthPen);
        if (numericX) {
          for (const double t : xTicks) {
            const String text = xText(t);
            const double at = placeAt(0, {String(), t, true}), w = paint.Width(labelFont, text);
            paint.Line(at, plotBottom, at, plotBottom + tick, labelPen);
            paint.Text(at - w / 2, plotBottom + tick + gap / 2, w, labelLine, text, labelFont, THorzAlign::haCenter);
          }
        } else if (count > 0) {
          // Every place's label where they fit, else every second, third ... so that none overlaps.
          double widest = 0;
          for (const String& label : labels) widest = std::max(widest, paint.Width(labelFont, label));
          const double need = horizontal ? labelLine : widest + gap;
          const auto every = static_cast<std::size_t>(std::max(1.0, std::ceil(need / std::max(slot, 1e-6))));
          for (std::size_t i = 0; i < count; i += every) {
            const double at = placeAt(i, {});
            if (horizontal) {
              paint.Line(plotLeft - tick, at, plotLeft, at, labelPen);
              paint.Text(plotLeft - tick - gap / 2 - labelWidth, at - labelLine / 2, labelWidth, labelLine, labels[i], labelFont, THorzAlign::haRight);
            } else {
              const double w = std::max(paint.Width(labelFont, labels[i]), slot * static_cast<double>(every));
              paint.Text(at - w / 2, plotBottom + tick + gap / 2, w, labelLine, labels[i], labelFont, THorzAlign::haCenter);
            }
          }
        }
      }
      if (!valueTitle.empty()) {
        const double lh = paint.LineHeight(valueTitleFont);
        if (horizontal) paint.Text(plotLeft, bottom - lh, plotRight - plotLeft, lh, valueTitle, valueTitleFont, THorzAlign::haCenter);
        else paint.Text(left, plotTop, lh, plotBottom - plotTop, valueTitle, valueTitleFont, THorzAlign::haCenter, 90);
      }
      if (!labelTitle.empty()) {
        const double lh = paint.LineHeight(labelTitleFont);
        if (horizontal) paint.Text(left, plotTop, lh, plotBottom - plotTop, labelTitle, labelTitleFont, THorzAlign::haCenter, 90);
        else paint.Text(plotLeft, bottom - lh, plotRight - plotLeft, lh, labelTitle, labelTitleFont, THorzAlign::haCenter);
      }

      // Marks over each point, in the series' value format.
      for (TSeries& s : series) {
        if (!s.Props.Bool(u"Marks.Visible", true)) continue;
        const String style = s.Props.Ident(u"Marks.Style", u"smsLabel");
        const TFontSpec font = s.Props.Font(u"Marks.Font", markFontDefault);
        const std::uint32_t fill = s.Props.Bool(u"Marks.Transparent", false) ? kNoColor : s.Props.Color(u"Marks.Color", 0xFFFFE1);
        const bool framed = s.Props.Bool(u"Marks.Frame.Visible", true);
        const double arrow = s.Props.Number(u"Marks.ArrowLength", 8) * kPx;
        const bool arrowShown = s.Props.Bool(u"Marks.Arrow.Visible", true);
        const double lh = paint.LineHeight(font), pad = lh * 0.2;
        const auto& ps = *s.Points;
        for (std::size_t i = 0; i < ps.size(); ++i) {
          const String text = MarkText(style, s, ps[i]);
          const double w = paint.Width(font, text) + 2 * pad, h = lh + pad;
          const double along = placeAt(i, ps[i]), value = valueAt(ps[i].Y);
          const bool below = ps[i].Y < 0 && (s.Kind == TSeriesKind::Bar || s.Kind == TSeriesKind::HorizBar);
          double x = 0, y = 0;
          if (horizontal) {
            x = below ? value - arrow - w : value + arrow;
            y = along - h / 2;
            if (arrowShown) paint.Line(value, along, below ? value - arrow : value + arrow, along, 0);
          } else {
            x = along - w / 2;
            y = below ? value + arrow : value - arrow - h;
            if (arrowShown) paint.Line(along, value, along, below ? value + arrow : value - arrow, 0);
          }
          paint.Text(std::clamp(x, 0.0, std::max(W - w, 0.0)), std::clamp(y, 0.0, std::max(H - h, 0.0)), w, h, text, font,
                     THorzAlign::haCenter, 0, fill, framed);
        }
      }
    }
  }

  // What the properties ask that was not read.
  std::vector<String> harmless = ChartHarmless();
  if (!c.Bool(u"Gradient.Visible", false)) harmless.push_back(u"Gradient.");
  c.Unused(harmless, String(), out.UnreadProperties);
  for (const TSeries& s : series) {
    std::vector<String> seriesHarmless = SeriesHarmless();
    s.Props.Unused(seriesHarmless, s.Component->Name, out.UnreadProperties);
  }
  return out;
}

}  // namespace frx::fr3
