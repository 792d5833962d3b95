#include "Platform/Report/Fr3Model.h"

#include "Platform/Report/ReportXml.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_set>

namespace frx::fr3 {

namespace {

const std::vector<const char*> kFrameSides = {"ftLeft", "ftRight", "ftTop", "ftBottom"};
const std::vector<const char*> kFontStyles = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};

// The fill of objects and bands: the old Color, and the fill objects of later versions.
template <class T>
void VisitFill(TPropertyVisitor& v, T& o) {
  v.Color("Color", o.Color, kColorNone);
  v.Enum("FillType", o.FillType, ftBrush, {"ftBrush", "ftGradient", "ftGlass"});
  v.Color("Fill.BackColor", o.FillBackColor, kColorNone);
  v.Color("Fill.ForeColor", o.FillForeColor, 0);
  v.Enum("Fill.Style", o.FillStyle, bsSolid,
         {"bsSolid", "bsClear", "bsHorizontal", "bsVertical", "bsFDiagonal", "bsBDiagonal", "bsCross", "bsDiagCross"});
  v.Color("Fill.StartColor", o.FillStartColor, 0xFFFFFF);
  v.Color("Fill.EndColor", o.FillEndColor, 0);
  v.Enum("Fill.GradientStyle", o.FillGradientStyle, gsHorizontal,
         {"gsHorizontal", "gsVertical", "gsElliptic", "gsRectangle", "gsVertCenter", "gsHorizCenter"});
  v.Color("Fill.Color", o.FillGlassColor, 0xFFFFFF);
}

}  // namespace

TNode::TNode(const TNode& other) : Attributes(other.Attributes) {
  Children.reserve(other.Children.size());
  for (const auto& c : other.Children) Children.push_back(c->Clone());
}

void TDataSetItem::Properties(TPropertyVisitor& v) {
  v.Text("DataSet", DataSet);
  v.Text("DataSetName", DataSetName);
}

void TVariableItem::Properties(TPropertyVisitor& v) {
  v.Text("Name", Name);
  v.Text("Value", Value);
}

void TFontProps::Visit(TPropertyVisitor& v, const std::string& prefix) {
  v.Int((prefix + "Charset").c_str(), Charset, 1);
  v.Color((prefix + "Color").c_str(), Color, 0);
  // The FireMonkey component writes the height as a fraction of a pixel ("-13,3333330154419").
  double height = Height;
  v.Float((prefix + "Height").c_str(), height, -13, INT32_MIN, INT32_MAX);
  Height = static_cast<std::int32_t>(std::lround(height));
  v.Text((prefix + "Name").c_str(), Name, u"Arial");
  v.Set((prefix + "Style").c_str(), Style, kFontStyles);
}

void THighlightItem::Properties(TPropertyVisitor& v) {
  v.Bool("ApplyFont", ApplyFont, true);
  v.Bool("ApplyFill", ApplyFill, true);
  v.Bool("Visible", Visible, true);
  Font.Visit(v, "Font.");
  v.Color("Color", Color, kColorNone);
  v.Color("Fill.BackColor", FillBackColor, kColorNone);
  v.Text("Condition", Condition);
}

void TFormatItem::Properties(TPropertyVisitor& v) {
  v.Text("DecimalSeparator", DecimalSeparator);
  v.Text("ThousandSeparator", ThousandSeparator);
  v.Text("FormatStr", FormatStr);
  v.Enum("Kind", Kind, fkText, {"fkText", "fkNumeric", "fkDateTime", "fkBoolean"});
}

void TfrxComponent::Properties(TPropertyVisitor& v) {
  v.Text("Name", Name);
  v.Float("Left", Left, 0, -kMaxUnits, kMaxUnits);
  v.Float("Top", Top, 0, -kMaxUnits, kMaxUnits);
  v.Float("Width", Width, 0, -kMaxUnits, kMaxUnits);
  v.Float("Height", Height, 0, -kMaxUnits, kMaxUnits);
  v.Bool("Visible", Visible, true);
}

void TfrxView::Properties(TPropertyVisitor& v) {
  TfrxComponent::Properties(v);
  v.Enum("Align", Align, 0, {"baNone", "baLeft", "baRight", "baCenter", "baWidth", "baBottom", "baClient"});
  v.Text("DataField", DataField);
  v.Text("DataSet", DataSet);
  v.Text("DataSetName", DataSetName);
  v.Set("Frame.Typ", FrameTyp, kFrameSides);
  v.Float("Frame.Width", FrameWidth, 1, 0, 200);
  v.Color("Frame.Color", FrameColor, 0);
  v.Enum("Frame.Style", FrameStyle, fsSolid,
         {"fsSolid", "fsDash", "fsDot", "fsDashDot", "fsDashDotDot", "fsDouble", "fsAltDot", "fsSquare"});
  VisitFill(v, *this);
  v.Bool("Printable", Printable, true);
  v.Enum("ShiftMode", ShiftMode, smAlways, {"smAlways", "smDontShift", "smWhenOverlapped"});
  v.Text("OnBeforePrint", OnBeforePrint);
  v.Text("OnAfterPrint", OnAfterPrint);
  v.Text("OnAfterData", OnAfterData);
}

void TfrxStretcheable::Properties(TPropertyVisitor& v) {
  TfrxView::Properties(v);
  v.Enum("StretchMode", StretchMode, smDontStretch, {"smDontStretch", "smActualHeight", "smMaxHeight"});
}

void TfrxCustomMemoView::Properties(TPropertyVisitor& v) {
  TfrxStretcheable::Properties(v);
  v.Bool("AllowExpressions", AllowExpressions, true);
  v.Bool("AllowHTMLTags", AllowHTMLTags, false);
  v.Bool("AutoWidth", AutoWidth, false);
  v.Bool("Clipped", Clipped, true);
  v.Text("ExpressionDelimiters", ExpressionDelimiters, u"[,]");
  v.Text("DisplayFormat.DecimalSeparator", DisplayDecimalSeparator);
  v.Text("DisplayFormat.FormatStr", DisplayFormatStr);
  v.Enum("DisplayFormat.Kind", DisplayKind, fkText, {"fkText", "fkNumeric", "fkDateTime", "fkBoolean"});
  Font.Visit(v, "Font.");
  v.Float("GapX", GapX, 2, -kMaxUnits, kMaxUnits);
  v.Float("GapY", GapY, 1, -kMaxUnits, kMaxUnits);
  v.Float("LineSpacing", LineSpacing, 2, -kMaxUnits, kMaxUnits);
  v.Float("CharSpacing", CharSpacing, 0, -kMaxUnits, kMaxUnits);
  v.Float("ParagraphGap", ParagraphGap, 0, -kMaxUnits, kMaxUnits);
  v.Enum("HAlign", HAlign, haLeft, {"haLeft", "haRight", "haCenter", "haBlock"});
  v.Enum("VAlign", VAlign, vaTop, {"vaTop", "vaBottom", "vaCenter"});
  v.Bool("HideZeros", HideZeros, false);
  v.Text("Highlight.Condition", HighlightCondition);
  v.Color("Highlight.Color", HighlightColor, kColorNone);
  HighlightFont.Visit(v, "Highlight.Font.");
  v.Bool("ParentFont", ParentFont, true);
  v.Int("Rotation", Rotation, 0);
  v.Bool("RTLReading", RTLReading, false);
  v.Bool("SuppressRepeated", SuppressRepeated, false);
  v.Bool("Underlines", Underlines, false);
  v.Bool("WordWrap", WordWrap, true);
  v.Text(TextAttribute.c_str(), Text);
}

std::vector<THighlightItem> TfrxCustomMemoView::Highlights() const {
  std::vector<THighlightItem> out;
  if (const TCollection* c = FindCollection(*this, "Highlights"))
    for (const auto* item : c->ChildrenOf<THighlightItem>()) out.push_back(*item);
  if (!HighlightCondition.empty()) {
    THighlightItem h;
    h.Condition = HighlightCondition;
    h.Font = HighlightFont;
    h.Color = HighlightColor;
    out.push_back(std::move(h));
  }
  return out;
}

std::vector<TFormatItem> TfrxCustomMemoView::Formats() const {
  std::vector<TFormatItem> out;
  VisitFormats([&out](const TFormatItem& f) { out.push_back(f); });
  return out;
}

void TfrxCustomMemoView::VisitFormats(const std::function<void(const TFormatItem&)>& visit) const {
  bool any = false;
  if (const TCollection* c = Children.empty() ? nullptr : FindCollection(*this, "Formats"))
    for (const auto* item : c->ChildrenOf<TFormatItem>()) {
      visit(*item);
      any = true;
    }
  if (any) return;
  TFormatItem f;
  f.FormatStr = DisplayFormatStr;
  f.DecimalSeparator = DisplayDecimalSeparator;
  f.Kind = DisplayKind;
  visit(f);
}

void TfrxLineView::Properties(TPropertyVisitor& v) {
  TfrxView::Properties(v);
  v.Bool("ArrowEnd", ArrowEnd, false);
  v.Bool("ArrowStart", ArrowStart, false);
  v.Bool("Diagonal", Diagonal, false);
}

void TfrxShapeView::Properties(TPropertyVisitor& v) {
  TfrxView::Properties(v);
  v.Int("Curve", Curve, 0);
  v.Enum("Shape", Shape, skRectangle,
         {"skRectangle", "skRoundRectangle", "skEllipse", "skTriangle", "skDiamond", "skDiagonal1", "skDiagonal2"});
}

void TfrxPictureView::Properties(TPropertyVisitor& v) {
  TfrxView::Properties(v);
  v.Bool("Center", Center, false);
  v.Text("FileLink", FileLink);
  v.Bool("KeepAspectRatio", KeepAspectRatio, true);
  v.Bool("Stretched", Stretched, true);
  v.Binary("Picture.PropData", PictureData);
  v.Bool("Transparent", Transparent, false);
}

void TfrxBarCodeView::Properties(TPropertyVisitor& v) {
  TfrxView::Properties(v);
  v.Bool("AutoSize", AutoSize, true);
  v.Text("BarType", BarType);
  v.Bool("CalcCheckSum", CalcCheckSum, false);
  v.Text("Expression", Expression);
  v.Int("Rotation", Rotation, 0);
  v.Bool("ShowText", ShowText, true);
  v.Text("Text", Text);
  v.Float("Zoom", Zoom, 1, 0, 1000);
}

void TfrxBarcode2DView::Properties(TPropertyVisitor& v) {
  TfrxView::Properties(v);
  v.Text("BarType", BarType);
  v.Text("Expression", Expression);
  v.Int("Rotation", Rotation, 0);
  v.Bool("ShowText", ShowText, true);
  v.Text("Text", Text);
  v.Float("Zoom", Zoom, 1, 0, 1000);
}

void TfrxCheckBoxView::Properties(TPropertyVisitor& v) {
  TfrxView::Properties(v);
  v.Color("CheckColor", CheckColor, 0);
  v.Bool("Checked", Checked, true);
  v.Enum("CheckStyle", CheckStyle, csCheck, {"csCross", "csCheck", "csLineCross", "csPlus"});
  v.Text("Expression", Expression);
  v.Enum("UncheckStyle", UncheckStyle, usEmpty, {"usEmpty", "usCross", "usLineCross", "usMinus"});
}

void TfrxGradientView::Properties(TPropertyVisitor& v) {
  TfrxView::Properties(v);
  v.Color("BeginColor", BeginColor, 0x808080);
  v.Color("EndColor", EndColor, 0xFFFFFF);
  v.Enum("Style", Style, gsHorizontal, {"gsHorizontal", "gsVertical", "gsElliptic", "gsRectangle", "gsVertCenter", "gsHorizCenter"});
}

void TfrxChartView::Properties(TPropertyVisitor& v) {
  TfrxView::Properties(v);
  v.Binary("Chart", Chart);
  v.Binary("PropData", PropData);
}

void TfrxCustomCrossView::Properties(TPropertyVisitor& v) {
  TfrxView::Properties(v);
  v.Bool("AutoSize", AutoSize, true);
  v.Int("CellLevels", CellLevels, 1);
  v.Int("ColumnLevels", ColumnLevels, 1);
  v.Float("DefHeight", DefHeight, 0, 0, kMaxUnits);
  v.Bool("DownThenAcross", DownThenAcross, true);
  v.Float("MaxWidth", MaxWidth, 200, 0, kMaxUnits);
  v.Float("MinWidth", MinWidth, 0, 0, kMaxUnits);
  v.Bool("RepeatHeaders", RepeatHeaders, true);
  v.Int("RowLevels", RowLevels, 1);
  v.Bool("ShowColumnHeader", ShowColumnHeader, true);
  v.Bool("ShowColumnTotal", ShowColumnTotal, true);
  v.Bool("ShowCorner", ShowCorner, true);
  v.Bool("ShowRowHeader", ShowRowHeader, true);
  v.Bool("ShowRowTotal", ShowRowTotal, true);
  v.Bool("ShowTitle", ShowTitle, true);
  v.Text("Memos", Memos);
}

void TfrxDBCrossView::Properties(TPropertyVisitor& v) {
  TfrxCustomCrossView::Properties(v);
  v.Text("CellFields.Text", CellFields);
  v.Text("ColumnFields.Text", ColumnFields);
  v.Text("RowFields.Text", RowFields);
}

void TfrxRichView::Properties(TPropertyVisitor& v) {
  TfrxStretcheable::Properties(v);
  v.Bool("AllowExpressions", AllowExpressions, true);
  v.Text("ExpressionDelimiters", ExpressionDelimiters, u"[,]");
  v.Float("GapX", GapX, 2, -kMaxUnits, kMaxUnits);
  v.Float("GapY", GapY, 1, -kMaxUnits, kMaxUnits);
  v.Binary("PropData", RichData);
}

void TfrxSubreport::Properties(TPropertyVisitor& v) {
  TfrxView::Properties(v);
  v.Text("Page", Page);
  v.Bool("PrintOnParent", PrintOnParent, false);
}

void TfrxBand::Properties(TPropertyVisitor& v) {
  TfrxComponent::Properties(v);
  v.Bool("AllowSplit", AllowSplit, false);
  v.Text("Child", Child);
  v.Bool("KeepChild", KeepChild, false);
  v.Bool("PrintChildIfInvisible", PrintChildIfInvisible, false);
  v.Bool("StartNewPage", StartNewPage, false);
  v.Bool("Stretched", Stretched, false);
  VisitFill(v, *this);
  v.Text("OnAfterCalcHeight", OnAfterCalcHeight);
  v.Text("OnAfterPrint", OnAfterPrint);
  v.Text("OnBeforePrint", OnBeforePrint);
}

void TfrxReportSummary::Properties(TPropertyVisitor& v) {
  TfrxBand::Properties(v);
  v.Bool("PrintAtBottom", PrintAtBottom, false);
}

void TfrxPageHeader::Properties(TPropertyVisitor& v) {
  TfrxBand::Properties(v);
  v.Bool("PrintOnFirstPage", PrintOnFirstPage, true);
}

void TfrxPageFooter::Properties(TPropertyVisitor& v) {
  TfrxBand::Properties(v);
  v.Bool("PrintOnFirstPage", PrintOnFirstPage, true);
  v.Bool("PrintOnLastPage", PrintOnLastPage, true);
}

void TfrxHeader::Properties(TPropertyVisitor& v) {
  TfrxBand::Properties(v);
  v.Bool("ReprintOnNewPage", ReprintOnNewPage, false);
}

void TfrxDataBand::Properties(TPropertyVisitor& v) {
  TfrxBand::Properties(v);
  v.Int("Columns", Columns, 0);
  v.Float("ColumnWidth", ColumnWidth, 0, 0, kMaxUnits);
  v.Float("ColumnGap", ColumnGap, 0, 0, kMaxUnits);
  v.Text("DataSet", DataSet);
  v.Text("DataSetName", DataSetName);
  v.Text("Filter", Filter);
  v.Bool("FooterAfterEach", FooterAfterEach, false);
  v.Bool("KeepFooter", KeepFooter, false);
  v.Bool("KeepHeader", KeepHeader, false);
  v.Bool("KeepTogether", KeepTogether, false);
  v.Bool("PrintIfDetailEmpty", PrintIfDetailEmpty, false);
  v.Int("RowCount", RowCount, 0);
}

void TfrxGroupHeader::Properties(TPropertyVisitor& v) {
  TfrxBand::Properties(v);
  v.Text("Condition", Condition);
  v.Bool("KeepTogether", KeepTogether, false);
  v.Bool("ReprintOnNewPage", ReprintOnNewPage, false);
  v.Bool("ResetPageNumbers", ResetPageNumbers, false);
}

void TfrxGroupFooter::Properties(TPropertyVisitor& v) {
  TfrxBand::Properties(v);
  v.Bool("HideIfSingleDataRecord", HideIfSingleDataRecord, false);
}

void TfrxOverlay::Properties(TPropertyVisitor& v) {
  TfrxBand::Properties(v);
  v.Bool("PrintOnTop", PrintOnTop, false);
}

void TfrxReportPage::Properties(TPropertyVisitor& v) {
  TfrxComponent::Properties(v);
  v.Float("PaperWidth", PaperWidth, 210, 1, 10000);
  v.Float("PaperHeight", PaperHeight, 297, 1, 10000);
  v.Int("PaperSize", PaperSize, 9);
  v.Enum("Orientation", Orientation, poPortrait, {"poPortrait", "poLandscape"});
  v.Float("LeftMargin", LeftMargin, 10, 0, 10000);
  v.Float("RightMargin", RightMargin, 10, 0, 10000);
  v.Float("TopMargin", TopMargin, 10, 0, 10000);
  v.Float("BottomMargin", BottomMargin, 10, 0, 10000);
  v.Int("Columns", Columns, 0);
  v.Float("ColumnWidth", ColumnWidth, 0, 0, 10000);
  v.Text("ColumnPositions.Text", ColumnPositions);
  v.Text("DataSet", DataSet);
  v.Text("DataSetName", DataSetName);
  Font.Visit(v, "Font.");
  v.Bool("MirrorMargins", MirrorMargins, false);
  v.Bool("PrintIfEmpty", PrintIfEmpty, true);
  v.Bool("PrintOnPreviousPage", PrintOnPreviousPage, false);
  v.Bool("ResetPageNumbers", ResetPageNumbers, false);
  v.Bool("TitleBeforeHeader", TitleBeforeHeader, true);
  v.Binary("BackPicture.PropData", BackPicture);
  v.Text("OnBeforePrint", OnBeforePrint);
}

void TfrxReport::Properties(TPropertyVisitor& v) {
  v.Text("Version", Version);
  v.Text("Name", Name);
  v.Text("DataSet", DataSet);
  v.Text("DataSetName", DataSetName);
  v.Bool("EngineOptions.ConvertNulls", ConvertNulls, true);
  v.Bool("EngineOptions.DoublePass", DoublePass, false);
  v.Bool("EngineOptions.PrintIfEmpty", PrintIfEmpty, true);
  v.Int("PreviewOptions.Buttons", PreviewButtons, 0);
  v.Float("PreviewOptions.Zoom", PreviewZoom, 1, 0, 1000);
  v.Text("PrintOptions.Printer", Printer);
  v.Text("ReportOptions.Author", Author);
  v.Bool("ReportOptions.Compressed", Compressed, false);
  v.Bool("ReportOptions.IsFMXReport", FmxReport, false);
  v.Float("ReportOptions.CreateDate", CreateDate, 0, -1e7, 1e7);
  v.Text("ReportOptions.Description.Text", Description);
  v.Float("ReportOptions.LastChange", LastChange, 0, -1e7, 1e7);
  v.Text("ReportOptions.Name", ReportName);
  v.Text("ScriptLanguage", ScriptLanguage, u"PascalScript");
  v.Text("ScriptText.Text", ScriptText);
  v.Text("OnStartReport", OnStartReport);
  v.Text("OnStopReport", OnStopReport);
  v.Binary("PropData", PropData);
}

std::vector<TDataSetItem> TfrxReport::DataSets() const {
  std::vector<TDataSetItem> out;
  if (const TCollection* c = FindCollection(*this, "Datasets"))
    for (const auto* item : c->ChildrenOf<TDataSetItem>()) out.push_back(*item);
  return out;
}

std::vector<TVariableItem> TfrxReport::Variables() const {
  std::vector<TVariableItem> out;
  if (const TCollection* c = FindCollection(*this, "Variables"))
    for (const auto* item : c->ChildrenOf<TVariableItem>()) out.push_back(*item);
  // Those of the property data that the element does not list as well.
  for (const TVariableItem& old : PropDataVariables)
    if (std::none_of(out.begin(), out.end(), [&](const TVariableItem& v) { return AnsiSameText(v.Name, old.Name); }))
      out.push_back(old);
  return out;
}

namespace {

// Delphi's binary property stream: a property name as a short string, then a typed value. Old
// versions wrote the report's data sets so, as items with DataSet and DataSetName.
bool ReadStreamString(std::string_view data, std::size_t& at, String& out) {
  if (at >= data.size()) return false;
  const unsigned char type = static_cast<unsigned char>(data[at++]);
  auto length32 = [&](std::uint32_t& n) {
    if (at + 4 > data.size()) return false;
    n = static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8 |
        static_cast<unsigned char>(data[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 3])) << 24;
    at += 4;
    return true;
  };
  std::uint32_t n = 0;
  switch (type) {
    case 6:  // short string, ANSI
    case 7:  // identifier
      if (at >= data.size()) return false;
      n = static_cast<unsigned char>(data[at++]);
      if (at + n > data.size()) return false;
      out = rtl::AnsiToString(data.substr(at, n));
      at += n;
      return true;
    case 12:  // long string, ANSI
      if (!length32(n) || n > data.size() - at) return false;
      out = rtl::AnsiToString(data.substr(at, n));
      at += n;
      return true;
    case 18:  // wide string
      if (!length32(n) || n > (data.size() - at) / 2) return false;
      out = rtl::Utf16LeBytesToString(data.substr(at, std::size_t{n} * 2));
      at += std::size_t{n} * 2;
      return true;
    case 20:  // UTF-8 string
      if (!length32(n) || n > data.size() - at) return false;
      out = rtl::Utf8ToString(data.substr(at, n));
      at += n;
      return true;
    default:
      return false;
  }
}

// Where a pattern next stands at or after a place, for places asked in rising order: each byte is
// looked through once, however many strings start before it. With a parity, only places of that
// parity count (the pattern in UTF-16).
class TNextPattern {
 public:
  TNextPattern(std::string_view data, std::string_view pattern, std::size_t parity = 2)
      : data_(data), pattern_(pattern), parity_(parity) {}
  std::size_t From(std::size_t at) {
    if (searched_ && (found_ == std::string_view::npos || found_ >= at)) return found_;
    searched_ = true;
    found_ = data_.find(pattern_, at);
    while (found_ != std::string_view::npos && parity_ < 2 && found_ % 2 != parity_) found_ = data_.find(pattern_, found_ + 1);
    return found_;
  }

 private:
  std::string_view data_, pattern_;
  std::size_t parity_;
  bool searched_ = false;
  std::size_t found_ = std::string_view::npos;
};

// Versions 3 and 4 wrote each item of a collection as a string of its attributes instead:
// ` Name="ContNum" Value="'17'"` (in the code page of the Windows that saved it).
std::vector<String> PropDataItemTexts(std::string_view list) {
  std::vector<String> out;
  // A long string is read only when its bytes begin with a space and hold =" : a list of strings
  // nested in one another is not read again from every byte.
  TNextPattern narrow(list, "=\""), wide[] = {{list, std::string_view("=\0\"\0", 4), 0}, {list, std::string_view("=\0\"\0", 4), 1}};
  auto mayBeItem = [&](std::size_t i, unsigned char type) {
    if (type == 6 || i + 5 >= list.size()) return true;
    const std::size_t p = i + 5;
    const std::size_t n = static_cast<unsigned char>(list[i + 1]) | static_cast<unsigned char>(list[i + 2]) << 8 |
                          static_cast<unsigned char>(list[i + 3]) << 16 | static_cast<std::size_t>(static_cast<unsigned char>(list[i + 4])) << 24;
    const std::size_t bytes = type == 18 ? n * 2 : n;
    if (bytes > list.size() - p) return true;  // refused at once by the reader
    if (n <= 2 || list[p] != ' ' || (type == 18 && list[p + 1] != 0)) return false;
    const std::size_t quote = type == 18 ? wide[p % 2].From(p) : narrow.From(p);
    return quote != std::string_view::npos && quote + (type == 18 ? 4 : 2) <= p + bytes;
  };
  for (std::size_t i = 0; i < list.size() && out.size() <= kMaxObjects;) {
    const unsigned char type = static_cast<unsigned char>(list[i]);
    std::size_t at = i;
    String text;
    if ((type == 6 || type == 12 || type == 18 || type == 20) && mayBeItem(i, type) && ReadStreamString(list, at, text) &&
        text.size() > 2 && text[0] == u' ' && text.find(u"=\"") != String::npos) {
      out.push_back(std::move(text));
      i = at;
    } else {
      ++i;
    }
  }
  return out;
}

// The value of one attribute of such a string, its entities read; none when it has no such attribute.
std::optional<String> PropDataAttribute(const String& text, std::u16string_view name) {
  const String key = u" " + String(name) + u"=\"";
  const std::size_t start = text.find(key);
  if (start == String::npos) return std::nullopt;
  const std::size_t from = start + key.size(), to = text.find(u'"', from);
  const std::u16string_view raw = std::u16string_view(text).substr(from, to == String::npos ? String::npos : to - from);
  String value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == u'&') {
      const std::size_t semi = raw.find(u';', i);
      const std::u16string_view entity = semi == String::npos ? std::u16string_view() : raw.substr(i + 1, semi - i - 1);
      char16_t c = 0;
      if (entity == u"quot") c = u'"';
      else if (entity == u"amp") c = u'&';
      else if (entity == u"lt") c = u'<';
      else if (entity == u"gt") c = u'>';
      else if (entity == u"apos") c = u'\'';
      else if (entity.size() > 1 && entity[0] == u'#') {
        unsigned code = 0;
        bool digits = entity.size() <= 6;
        for (char16_t d : entity.substr(1)) {
          digits = digits && d >= u'0' && d <= u'9';
          code = code * 10 + static_cast<unsigned>(d - u'0');
        }
        if (digits && code > 0 && code < 0xD800) c = static_cast<char16_t>(code);
      }
      if (c != 0) {
        value += c;
        i = semi;
        continue;
      }
    }
    value += raw[i];
  }
  return value;
}

}  // namespace

std::vector<TVariableItem> ReadPropDataVariables(std::string_view data) {
  std::vector<TVariableItem> out;
  // Old versions wrote the variables as a collection property "Variables" whose items hold Name
  // (categories start with a space) and Value (an expression).
  std::size_t at = data.find("\x09Variables");
  if (at == std::string_view::npos) return out;
  std::string_view list = data.substr(at + 10);
  for (const std::string_view following : {std::string_view("\x08" "Datasets"), std::string_view("\x05" "Style")})
    if (const std::size_t next = list.find(following); next != std::string_view::npos) list = list.substr(0, next);
  constexpr std::string_view kName = "\x04Name", kValue = "\x05Value";
  if (list.find(kName) == std::string_view::npos) {
    for (const String& text : PropDataItemTexts(list))
      if (std::optional<String> name = PropDataAttribute(text, u"Name"); name && !name->empty()) {
        TVariableItem item;
        item.Name = std::move(*name);
        item.Value = PropDataAttribute(text, u"Value").value_or(String());
        out.push_back(std::move(item));
      }
    return out;
  }
  for (std::size_t key = list.find(kName); key != std::string_view::npos && out.size() <= kMaxObjects;) {
    std::size_t value = key + kName.size();
    TVariableItem item;
    if (!ReadStreamString(list, value, item.Name)) {
      key = list.find(kName, key + 1);
      continue;
    }
    const std::size_t following = list.find(kName, value);
    const std::string_view rest = list.substr(value, following == std::string_view::npos ? std::string_view::npos : following - value);
    if (std::size_t v = rest.find(kValue); v != std::string_view::npos) {
      v += kValue.size();
      ReadStreamString(rest, v, item.Value);
    }
    if (!item.Name.empty()) out.push_back(std::move(item));
    key = following;
  }
  return out;
}

bool TfrxUnknownObject::IsDataSet() const {
  // TfrxADOQuery, TfrxIBXTable, TfrxFDQuery, TfrxDBXStoredProc, TfrxUserDataSet...
  const std::string& c = className_;
  for (const char* kind : {"Query", "Table", "DataSet", "Dataset", "StoredProc", "MemData"})
    if (c.find(kind) != std::string::npos) return true;
  return false;
}

std::vector<String> TfrxReport::DataSetNames() const {
  std::vector<String> names;
  std::unordered_set<String> seen;  // upper case: a list of tens of thousands is read in one pass
  auto add = [&](const String& name) {
    if (name.empty() || !seen.insert(AnsiUpperCase(name)).second) return;
    names.push_back(name);
  };
  for (const TDataSetItem& d : DataSets()) add(d.DataSetName.empty() ? d.DataSet : d.DataSetName);
  // Items name the wrapper component (DataSet) and the name templates use (DataSetName); the
  // component's name serves only where no item gives the other.
  const std::string_view data = PropData;
  for (const std::string_view key : {std::string_view("\x0B" "DataSetName"), std::string_view("\x07" "DataSet")}) {
    const std::size_t before = names.size();
    // The next key is looked for after the name read: one inside a name is its text, and a name
    // holding many would otherwise be read again from each.
    for (std::size_t at = data.find(key); at != std::string_view::npos;) {
      std::size_t value = at + key.size();
      String name;
      const bool read = ReadStreamString(data, value, name);
      if (read) add(name);
      at = data.find(key, read ? value : at + 1);
    }
    if (names.size() > before) break;
  }
  if (std::size_t at = data.find("\x08" "Datasets"); at != std::string_view::npos) {
    std::string_view list = data.substr(at + 9);
    for (const std::string_view following : {std::string_view("\x09" "Variables"), std::string_view("\x05" "Style")})
      if (const std::size_t next = list.find(following); next != std::string_view::npos) list = list.substr(0, next);
    for (const String& text : PropDataItemTexts(list)) {
      std::optional<String> name = PropDataAttribute(text, u"DataSetName");
      if (!name || name->empty()) name = PropDataAttribute(text, u"DataSet");
      if (name) add(*name);
    }
  }
  // Queries and tables placed in the template itself bind by their own names.
  for (const auto& page : Children)
    if (dynamic_cast<const TfrxDataPage*>(page.get()) != nullptr)
      for (const auto& child : page->Children)
        if (const auto* object = dynamic_cast<const TfrxUnknownObject*>(child.get()); object && object->IsDataSet())
          add(object->DataSetUserName());
  return names;
}

TCollection* FindCollection(TNode& node, std::string_view name, bool create) {
  for (auto& c : node.Children)
    if (auto* collection = dynamic_cast<TCollection*>(c.get()); collection && collection->ElementName() == name)
      return collection;
  if (!create) return nullptr;
  node.Children.push_back(std::make_unique<TCollection>(std::string(name)));
  return static_cast<TCollection*>(node.Children.back().get());
}

const TCollection* FindCollection(const TNode& node, std::string_view name) {
  return FindCollection(const_cast<TNode&>(node), name, false);
}

TPicture DecodePicture(std::string_view data) {
  TPicture picture;
  if (data.empty()) return picture;
  picture.Format = TPictureFormat::Unknown;
  // The property's own name and binary type come first when the whole property was kept.
  std::size_t at = 0;
  if (data.size() > 5 && static_cast<unsigned char>(data[0]) == 4 && data.substr(1, 4) == "Data") {
    at = 5;
    if (at < data.size() && data[at] == 0x0A) at += 5;  // binary value and its length
  }
  if (at >= data.size()) return picture;
  const std::size_t nameLength = static_cast<unsigned char>(data[at]);
  if (at + 1 + nameLength > data.size()) return picture;
  picture.ClassName = std::string(data.substr(at + 1, nameLength));
  std::string_view rest = data.substr(at + 1 + nameLength);
  auto u16be = [](std::string_view s, std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i]) << 8 | static_cast<unsigned char>(s[i + 1]));
  };
  auto u32be = [&](std::string_view s, std::size_t i) { return u16be(s, i) << 16 | u16be(s, i + 2); };
  auto u32le = [](std::string_view s, std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i]) | static_cast<unsigned char>(s[i + 1]) << 8 |
                                      static_cast<unsigned char>(s[i + 2]) << 16 |
                                      static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + 3])) << 24);
  };
  // Some graphics write their size before the file: the image is found at its signature.
  for (std::size_t skip : {std::size_t{0}, std::size_t{4}}) {
    if (rest.size() < skip + 26) continue;
    std::string_view image = rest.substr(skip);
    if (image.substr(0, 8) == "\x89PNG\r\n\x1A\n" && image.substr(12, 4) == "IHDR") {
      picture.Format = TPictureFormat::Png;
      picture.PixelWidth = u32be(image, 16);
      picture.PixelHeight = u32be(image, 20);
    } else if (image.substr(0, 2) == "BM") {
      picture.Format = TPictureFormat::Bmp;
      const std::uint32_t header = u32le(image, 14);
      if (header == 12) {
        picture.PixelWidth = u16be(image, 18) >> 8 | (u16be(image, 18) & 0xFF) << 8;
        picture.PixelHeight = u16be(image, 20) >> 8 | (u16be(image, 20) & 0xFF) << 8;
      } else {
        picture.PixelWidth = u32le(image, 18);
        const std::int32_t h = static_cast<std::int32_t>(u32le(image, 22));
        picture.PixelHeight = h < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(h)) : static_cast<std::uint32_t>(h);
      }
    } else if (image.substr(0, 3) == "\xFF\xD8\xFF") {
      picture.Format = TPictureFormat::Jpeg;
      // The frame header (SOF0 to SOF15 but DHT, JPG and DAC) holds the size.
      std::size_t i = 2;
      while (i + 9 < image.size()) {
        if (static_cast<unsigned char>(image[i]) != 0xFF) break;
        const unsigned char marker = static_cast<unsigned char>(image[i + 1]);
        if (marker == 0xFF) {
          ++i;
          continue;
        }
        const std::uint32_t length = u16be(image, i + 2);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
          picture.PixelHeight = u16be(image, i + 5);
          picture.PixelWidth = u16be(image, i + 7);
          break;
        }
        if (length < 2) break;
        i += 2 + length;
      }
    } else {
      continue;
    }
    picture.Bytes = image;
    return picture;
  }
  return picture;
}

namespace {

int RtfHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

String TfrxRichView::PlainText() const {
  const std::size_t start = RichData.find("{\\rtf");
  if (start == std::string::npos) return String();
  // Enough of RTF for the text: groups of destinations are skipped, \par and \line break lines,
  // \'hh is a byte of the ANSI code page, \uN a character.
  String out;
  std::vector<bool> skip{false};
  int ucSkip = 0;
  const std::string& s = RichData;
  for (std::size_t i = start; i < s.size();) {
    const char c = s[i];
    if (c == '{') {
      skip.push_back(skip.back());
      ++i;
    } else if (c == '}') {
      if (skip.size() > 1) skip.pop_back();
      if (skip.size() == 1 && i > start) break;
      ++i;
    } else if (c == '\\') {
      ++i;
      if (i >= s.size()) break;
      const char n = s[i];
      if (n == '\\' || n == '{' || n == '}') {
        if (!skip.back()) out += static_cast<char16_t>(n);
        ++i;
      } else if (n == '\'') {
        const int hi = i + 1 < s.size() ? RtfHex(s[i + 1]) : -1, lo = i + 2 < s.size() ? RtfHex(s[i + 2]) : -1;
        if (hi >= 0 && lo >= 0) {
          if (!skip.back() && ucSkip == 0) out += rtl::AnsiCharToWide(static_cast<unsigned char>(hi << 4 | lo));
          if (ucSkip > 0) --ucSkip;
        }
        i += 3;
      } else if (n == '*') {
        skip.back() = true;
        ++i;
      } else if ((n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z')) {
        std::size_t j = i;
        while (j < s.size() && ((s[j] >= 'a' && s[j] <= 'z') || (s[j] >= 'A' && s[j] <= 'Z'))) ++j;
        const std::string word = s.substr(i, j - i);
        std::size_t k = j;
        if (k < s.size() && (s[k] == '-' || (s[k] >= '0' && s[k] <= '9'))) {
          ++k;
          while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
        }
        const std::string number = s.substr(j, k - j);
        if (k < s.size() && s[k] == ' ') ++k;
        i = k;
        if (skip.back()) continue;
        if (word == "par" || word == "line") out += u"\r\n";
        else if (word == "tab") out += u'\t';
        else if (word == "u" && number.size() > (number[0] == '-' ? 1u : 0u) && number.size() < 8) {
          out += static_cast<char16_t>(std::atoi(number.c_str()) & 0xFFFF);
          ucSkip = 1;
        } else if (word == "fonttbl" || word == "colortbl" || word == "stylesheet" || word == "info" || word == "pict")
          skip.back() = true;
      } else {
        ++i;
      }
    } else if (c == '\r' || c == '\n') {
      ++i;
    } else {
      if (!skip.back()) {
        if (ucSkip > 0) --ucSkip;
        else out += rtl::AnsiCharToWide(static_cast<unsigned char>(c));
      }
      ++i;
    }
  }
  while (out.size() >= 2 && out.compare(out.size() - 2, 2, u"\r\n") == 0) out.resize(out.size() - 2);
  return out;
}

namespace {

class TDumpVisitor final : public TPropertyVisitor {
 public:
  explicit TDumpVisitor(std::string& out) : out_(out) {}
  void Float(const char* name, double& value, double, double, double) override { Put(name, xml::Format(value + 0.0)); }
  void Int(const char* name, std::int32_t& value, std::int32_t) override { Put(name, std::to_string(value)); }
  void Bool(const char* name, bool& value, bool) override { Put(name, value ? "1" : "0"); }
  void Text(const char* name, String& value, std::u16string_view) override { Put(name, rtl::StringToUtf8(value)); }
  void Enum(const char* name, int& value, int, const std::vector<const char*>&) override { Put(name, std::to_string(value)); }
  void Set(const char* name, int& value, const std::vector<const char*>&) override { Put(name, std::to_string(value)); }
  void Color(const char* name, std::int32_t& value, std::int32_t) override { Put(name, std::to_string(value)); }
  void Binary(const char* name, std::string& value) override { Put(name, std::to_string(value.size()) + ":" + value); }

 private:
  void Put(const char* name, const std::string& value) {
    out_ += ' ';
    out_ += name;
    out_ += '=';
    out_ += value;
  }
  std::string& out_;
};

void DumpInto(const TNode& node, std::string& out, int depth) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += '<' + node.ElementName();
  TDumpVisitor v(out);
  const_cast<TNode&>(node).Properties(v);
  // Where the known attributes stood is a matter of writing, not of the template.
  for (const TKeptAttribute& a : node.Attributes)
    if (!a.Known) out += " @" + a.Name + "=" + a.Value;
  if (const auto* raw = dynamic_cast<const TRawElement*>(&node)) out += " raw=" + raw->Xml;
  if (const auto* unknown = dynamic_cast<const TfrxUnknownObject*>(&node)) out += " raw=" + unknown->Xml;
  out += ">\n";
  for (const auto& c : node.Children) DumpInto(*c, out, depth + 1);
}

}  // namespace

std::string Dump(const TNode& node) {
  std::string out;
  DumpInto(node, out, 0);
  return out;
}

std::unique_ptr<TfrxReport> NewReport() {
  auto report = std::make_unique<TfrxReport>();
  report->Version = u"3.20";
  report->ScriptLanguage = u"PascalScript";
  report->ScriptText = u"begin\r\n\r\nend.";
  report->PreviewButtons = 4095;
  report->PreviewZoom = 1;
  report->Printer = u"Default";
  // Written in this order even where a value is the component's default.
  for (const char* name : {"Version", "PreviewOptions.Buttons", "PreviewOptions.Zoom", "PrintOptions.Printer",
                           "ScriptLanguage", "ScriptText.Text"})
    report->Attributes.push_back({name, std::string(), true});
  auto page = std::make_unique<TfrxReportPage>();
  page->Name = u"Page1";
  page->PaperWidth = 209.97;
  page->PaperHeight = 296.97;
  page->PaperSize = 9;
  for (const char* name : {"Name", "PaperWidth", "PaperHeight", "PaperSize", "LeftMargin", "RightMargin", "TopMargin",
                           "BottomMargin"})
    page->Attributes.push_back({name, std::string(), true});
  report->Children.push_back(std::move(page));
  return report;
}

std::pair<std::u16string_view, std::u16string_view> SplitExpressionDelimiters(std::u16string_view delimiters) {
  const std::size_t comma = delimiters.find(u',');
  if (comma == std::u16string_view::npos || comma == 0 || comma + 1 >= delimiters.size()) return {u"[", u"]"};
  return {delimiters.substr(0, comma), delimiters.substr(comma + 1)};
}

std::size_t ExpressionClose(std::u16string_view text, std::size_t from, std::u16string_view close) {
  std::size_t j = from, depth = 0;
  bool quoted = false;
  for (; j < text.size(); ++j) {
    const char16_t c = text[j];
    if (c == u'\'') quoted = !quoted;
    if (quoted) continue;
    if (depth == 0 && text.compare(j, close.size(), close) == 0) break;
    if (c == u'[' || c == u'(') ++depth;
    else if ((c == u']' || c == u')') && depth > 0) --depth;
  }
  return j;
}

}  // namespace frx::fr3
