#pragma once
// Print templates as the Windows clients keep them: FastReport's report objects, read from and
// written to its .fr3 XML. Objects are placed in the component's screen units (96 to the inch);
// paper and margins are in millimetres. Everything the model does not know (attributes, elements,
// objects of other classes) is kept as it was read and written back in its place, so a template
// edited here loses nothing that only the Windows client understands.

#include "Platform/Rtl/Strings.h"
#include "Platform/Rtl/Variant.h"

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace frx {
struct TReportTemplate;
}

namespace frx::fr3 {

inline constexpr double kUnitsPerMm = 96 / 25.4;
// Delphi's clNone: no fill.
inline constexpr std::int32_t kColorNone = 0x1FFFFFFF;

// A system colour of a Delphi TColor (clBtnFace, clInfoBk...: the high byte set, the low byte the
// Windows colour index) as the default Windows scheme paints it, 0xRRGGBB; `otherwise` for an
// index that has none, and for the scroll bar's: its 0xFF000000 is the FireMonkey designer's black.
inline constexpr std::uint32_t SystemColor(std::uint32_t color, std::uint32_t otherwise) {
  constexpr std::uint32_t kNone = 0xFFFFFFFF;
  constexpr std::uint32_t kScheme[] = {
      kNone, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,  // scroll bar .. menu text
      0x000000, 0x000000, 0xB4B4B4, 0xF4F7FC, 0xABABAB, 0x0078D7, 0xFFFFFF, 0xF0F0F0,  // window text .. button face
      0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,  // button shadow .. info text
      0xFFFFE1, kNone, 0x0066CC, 0xB9D1EA, 0xD7E4F2, 0x3399FF, 0xF0F0F0};          // info back .. menu bar
  const std::uint32_t index = color & 0xFF;
  return (color & 0x00FFFF00) == 0 && index < std::size(kScheme) && kScheme[index] != kNone ? kScheme[index] : otherwise;
}

// The limits outside templates are held to; each refusal names its limit.
inline constexpr std::size_t kMaxFileBytes = std::size_t{128} << 20;
inline constexpr std::size_t kMaxNesting = 64;
inline constexpr std::size_t kMaxObjects = 100000;
inline constexpr std::size_t kMaxBands = 10000;
inline constexpr std::size_t kMaxPictureSide = 20000;  // points
inline constexpr std::size_t kMaxPictureBytes = std::size_t{32} << 20;
inline constexpr std::size_t kMaxBarcodeData = 4096;  // characters
inline constexpr std::size_t kMaxExpressionDepth = 64;
inline constexpr std::size_t kMaxTextChars = 1 << 20;
inline constexpr double kMaxUnits = 10000 * kUnitsPerMm;  // any coordinate, either sign

// Names a property to the reader, the writer and the comparison; the defaults given here are the
// component's, which it leaves out of its files.
class TPropertyVisitor {
 public:
  virtual ~TPropertyVisitor() = default;
  virtual void Float(const char* name, double& value, double fallback, double low, double high) = 0;
  virtual void Int(const char* name, std::int32_t& value, std::int32_t fallback) = 0;
  virtual void Bool(const char* name, bool& value, bool fallback) = 0;
  virtual void Text(const char* name, String& value, std::u16string_view fallback = {}) = 0;
  // An identifier of names (HAlign="haCenter"); one the model does not know is kept as read.
  virtual void Enum(const char* name, int& value, int fallback, const std::vector<const char*>& names) = 0;
  // A set of bits written as a number or as identifiers (Frame.Typ="15", "ftLeft,ftTop").
  virtual void Set(const char* name, int& value, const std::vector<const char*>& bitNames) = 0;
  virtual void Color(const char* name, std::int32_t& value, std::int32_t fallback) = 0;
  // Binary data written as hexadecimal digits (pictures, rich text, data sets of old versions).
  virtual void Binary(const char* name, std::string& value) = 0;
};

// An attribute as it stood in the file: its name keeps its place; an attribute the model does not
// know keeps its value (UTF-8) as well.
struct TKeptAttribute {
  std::string Name;
  std::string Value;
  bool Known = false;
};

class TNode {
 public:
  virtual ~TNode() = default;
  virtual std::string ElementName() const = 0;
  virtual std::unique_ptr<TNode> Clone() const = 0;
  virtual void Properties(TPropertyVisitor&) {}

  std::vector<TKeptAttribute> Attributes;
  std::vector<std::unique_ptr<TNode>> Children;

  template <class T>
  std::vector<T*> ChildrenOf() const {
    std::vector<T*> out;
    for (const auto& c : Children)
      if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    return out;
  }

 protected:
  TNode() = default;
  TNode(const TNode& other);
  TNode& operator=(const TNode&) = delete;
};

// An element the model does not know, kept as its XML.
class TRawElement final : public TNode {
 public:
  TRawElement(std::string name, std::string xml) : Xml(std::move(xml)), name_(std::move(name)) {}
  std::string ElementName() const override { return name_; }
  std::unique_ptr<TNode> Clone() const override { return std::make_unique<TRawElement>(*this); }
  std::string Xml;

 private:
  std::string name_;
};

// One <item> of a collection (Datasets, Variables, Highlights, Formats).
class TCollectionItem : public TNode {
 public:
  std::string ElementName() const override { return "item"; }
};

class TDataSetItem final : public TCollectionItem {
 public:
  std::unique_ptr<TNode> Clone() const override { return std::make_unique<TDataSetItem>(*this); }
  void Properties(TPropertyVisitor& v) override;
  String DataSet, DataSetName;
};

// A variable, or a category when the name begins with a space.
class TVariableItem final : public TCollectionItem {
 public:
  std::unique_ptr<TNode> Clone() const override { return std::make_unique<TVariableItem>(*this); }
  void Properties(TPropertyVisitor& v) override;
  String Name, Value;
};

struct TFontProps {
  std::int32_t Charset = 1, Color = 0, Height = -13;
  String Name = u"Arial";
  int Style = 0;  // 1 bold, 2 italic, 4 underline, 8 strike-out
  void Visit(TPropertyVisitor& v, const std::string& prefix);
};

enum TFillType { ftBrush, ftGradient, ftGlass };
// Delphi's brush styles: a solid colour, none, or hatching in Fill.ForeColor over Fill.BackColor.
enum TBrushStyle { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };
enum TGradientStyle { gsHorizontal, gsVertical, gsElliptic, gsRectangle, gsVertCenter, gsHorizCenter };
enum TFrameStyle { fsSolid, fsDash, fsDot, fsDashDot, fsDashDotDot, fsDouble, fsAltDot, fsSquare };
enum TFrameSide { ftLeft = 1, ftRight = 2, ftTop = 4, ftBottom = 8 };
enum TfrxHAlign { haLeft, haRight, haCenter, haBlock };
enum TfrxVAlign { vaTop, vaBottom, vaCenter };
// How an object moves when one above it in its band grows: always, only when the grown one stands
// over it (their widths overlap), or never.
enum TShiftMode { smAlways, smDontShift, smWhenOverlapped };
enum TFormatKind { fkText, fkNumeric, fkDateTime, fkBoolean };

class THighlightItem final : public TCollectionItem {
 public:
  std::unique_ptr<TNode> Clone() const override { return std::make_unique<THighlightItem>(*this); }
  void Properties(TPropertyVisitor& v) override;
  String Condition;
  TFontProps Font;
  std::int32_t Color = kColorNone, FillBackColor = kColorNone;  // the fill of old and later versions
  bool ApplyFont = true, ApplyFill = true, Visible = true;
};

class TFormatItem final : public TCollectionItem {
 public:
  std::unique_ptr<TNode> Clone() const override { return std::make_unique<TFormatItem>(*this); }
  void Properties(TPropertyVisitor& v) override;
  String FormatStr, DecimalSeparator, ThousandSeparator;
  int Kind = fkText;
};

class TCollection final : public TNode {
 public:
  explicit TCollection(std::string name) : name_(std::move(name)) {}
  std::string ElementName() const override { return name_; }
  std::unique_ptr<TNode> Clone() const override { return std::make_unique<TCollection>(*this); }

 private:
  std::string name_;
};

#define VESK_FR3_CLASS(Class)                                         \
 public:                                                              \
  std::string ElementName() const override { return #Class; }         \
  std::unique_ptr<TNode> Clone() const override { return std::make_unique<Class>(*this); }

class TfrxComponent : public TNode {
 public:
  void Properties(TPropertyVisitor& v) override;
  String Name;
  double Left = 0, Top = 0, Width = 0, Height = 0;
  bool Visible = true;
};

// An object of a class the model does not know (a chart, a cross-tab, a dialog page): kept whole
// and named once to the user.
class TfrxUnknownObject final : public TfrxComponent {
 public:
  TfrxUnknownObject(std::string className, std::string xml) : Xml(std::move(xml)), className_(std::move(className)) {}
  std::string ElementName() const override { return className_; }
  std::unique_ptr<TNode> Clone() const override { return std::make_unique<TfrxUnknownObject>(*this); }
  // A query or table of the data page: whether it is one, and the name data binds to it by.
  bool IsDataSet() const;
  String DataSetUserName() const { return UserName.empty() ? Name : UserName; }
  std::string Xml;
  String UserName;  // of an object of the data page

 private:
  std::string className_;
};

class TfrxView : public TfrxComponent {
 public:
  void Properties(TPropertyVisitor& v) override;
  String DataField, DataSet, DataSetName;
  int Align = 0;  // baNone ...
  int FrameTyp = 0;
  double FrameWidth = 1;
  std::int32_t FrameColor = 0;
  int FrameStyle = fsSolid;
  // The old versions' fill; later ones write the fill's own properties (Fill.BackColor ...).
  std::int32_t Color = kColorNone;
  int FillType = ftBrush;
  std::int32_t FillBackColor = kColorNone, FillForeColor = 0;
  int FillStyle = bsSolid;
  std::int32_t FillStartColor = 0xFFFFFF, FillEndColor = 0, FillGlassColor = 0xFFFFFF;
  int FillGradientStyle = gsHorizontal;
  bool Printable = true;
  int ShiftMode = smAlways;
  String OnBeforePrint, OnAfterPrint, OnAfterData;
};

enum TStretchMode { smDontStretch, smActualHeight, smMaxHeight };

class TfrxStretcheable : public TfrxView {
 public:
  void Properties(TPropertyVisitor& v) override;
  int StretchMode = smDontStretch;
};

class TfrxCustomMemoView : public TfrxStretcheable {
 public:
  void Properties(TPropertyVisitor& v) override;
  String Text;
  // Where the text was read from: old versions wrote Memo.UTF8 or Memo.Text; it is written back there.
  std::string TextAttribute = "Text";
  bool AllowExpressions = true, AutoWidth = false, HideZeros = false, SuppressRepeated = false, WordWrap = true;
  bool ParentFont = true, RTLReading = false, Clipped = true, Underlines = false, AllowHTMLTags = false;
  String ExpressionDelimiters = u"[,]";
  TFontProps Font;
  String DisplayFormatStr, DisplayDecimalSeparator;
  int DisplayKind = fkText;
  int HAlign = haLeft, VAlign = vaTop;
  std::int32_t Rotation = 0;
  double GapX = 2, GapY = 1, LineSpacing = 2, CharSpacing = 0, ParagraphGap = 0;
  // One highlight written as attributes by versions before the collection.
  String HighlightCondition;
  TFontProps HighlightFont;
  std::int32_t HighlightColor = kColorNone;

  // The highlights of the collection and of the attributes, in that order.
  std::vector<THighlightItem> Highlights() const;
  // The display formats of the collection, else the one of the attributes.
  std::vector<TFormatItem> Formats() const;
  // The same, each given to visit in turn without a copy of the list.
  void VisitFormats(const std::function<void(const TFormatItem&)>& visit) const;
};

class TfrxMemoView : public TfrxCustomMemoView {
  VESK_FR3_CLASS(TfrxMemoView)
};

// SUM, COUNT, AVG, MIN and MAX over a band, written in its text.
class TfrxSysMemoView : public TfrxCustomMemoView {
  VESK_FR3_CLASS(TfrxSysMemoView)
};

class TfrxLineView : public TfrxView {
  VESK_FR3_CLASS(TfrxLineView)
 public:
  void Properties(TPropertyVisitor& v) override;
  bool Diagonal = false, ArrowStart = false, ArrowEnd = false;
};

enum TShapeKind { skRectangle, skRoundRectangle, skEllipse, skTriangle, skDiamond, skDiagonal1, skDiagonal2 };

class TfrxShapeView : public TfrxView {
  VESK_FR3_CLASS(TfrxShapeView)
 public:
  void Properties(TPropertyVisitor& v) override;
  int Shape = skRectangle;
  std::int32_t Curve = 0;
};

enum class TPictureFormat { None, Bmp, Png, Jpeg, Unknown };

// A picture's bytes as the format keeps them: the graphic's class name, then its data.
struct TPicture {
  TPictureFormat Format = TPictureFormat::None;
  std::string ClassName;
  std::string_view Bytes;  // the image file within the property data
  std::uint32_t PixelWidth = 0, PixelHeight = 0;
};
// Finds the image in a picture property's data; Format None for no data, Unknown for data it
// cannot read (it then prints as an empty frame).
TPicture DecodePicture(std::string_view propData);

class TfrxPictureView : public TfrxView {
  VESK_FR3_CLASS(TfrxPictureView)
 public:
  void Properties(TPropertyVisitor& v) override;
  std::string PictureData;  // Picture.PropData
  bool Stretched = true, KeepAspectRatio = true, Center = false, Transparent = false;
  String FileLink;
};

class TfrxBarCodeView : public TfrxView {
  VESK_FR3_CLASS(TfrxBarCodeView)
 public:
  void Properties(TPropertyVisitor& v) override;
  String BarType = u"bcCode39", Text = u"12345678", Expression;
  std::int32_t Rotation = 0;
  // AutoSize: the code keeps the module the designer saw for Text, and its width follows the data.
  bool ShowText = true, CalcCheckSum = false, AutoSize = true;
  double Zoom = 1;
};

// QR, Data Matrix, PDF417 and the other 2-D codes.
class TfrxBarcode2DView : public TfrxView {
  VESK_FR3_CLASS(TfrxBarcode2DView)
 public:
  void Properties(TPropertyVisitor& v) override;
  String BarType = u"bcCodeQR", Text = u"12345678", Expression;
  std::int32_t Rotation = 0;
  bool ShowText = true;
  double Zoom = 1;
};

// A check box: checked by its Expression or DataField when it has one, else by Checked; the
// mark of each state drawn in CheckColor inside its frame.
enum TCheckStyle { csCross, csCheck, csLineCross, csPlus };
enum TUncheckStyle { usEmpty, usCross, usLineCross, usMinus };

class TfrxCheckBoxView : public TfrxView {
  VESK_FR3_CLASS(TfrxCheckBoxView)
 public:
  void Properties(TPropertyVisitor& v) override;
  bool Checked = true;
  std::int32_t CheckColor = 0;
  int CheckStyle = csCheck, UncheckStyle = usEmpty;
  String Expression;
};

// A box filled from BeginColor to EndColor.
class TfrxGradientView : public TfrxView {
  VESK_FR3_CLASS(TfrxGradientView)
 public:
  void Properties(TPropertyVisitor& v) override;
  std::int32_t BeginColor = 0x808080, EndColor = 0xFFFFFF;
  int Style = gsHorizontal;
};

struct TStreamComponent;

// Where one series of a chart takes its values: DataType dtDBData (the records of a data set),
// dtBandData (those of a data band) or dtFixedData (texts separated by ";"), XSource and YSource
// the expressions or texts of the labels and values.
struct TChartSource {
  String DataType = u"dtDBData", DataBand, DataSet, DataSetName, SortOrder = u"soNone", XType = u"xtText";
  String XSource, YSource, TopNCaption;
  std::int32_t TopN = 0;
};

// What a chart is drawn from: the TChart the Windows component streams (its series, axes, legend
// and title), and where each series takes its values.
struct TChartDesign {
  std::shared_ptr<const TStreamComponent> Chart;  // none when the stream could not be read
  std::vector<TChartSource> Sources;
};

// A chart of the TeeChart library the Windows component draws with.
class TfrxChartView : public TfrxView {
  VESK_FR3_CLASS(TfrxChartView)
 public:
  void Properties(TPropertyVisitor& v) override;
  std::string Chart;     // the TChart's stream
  std::string PropData;  // old versions: Chart and SeriesData among the properties the component defines
  // Read from Chart, PropData and the SeriesData element; not written (they keep it).
  std::shared_ptr<const TChartDesign> Design;
};

class TfrxMemoView;

// What the cross-tab's designer keeps of its cells (the Memos property): the memos of the cells,
// headers, totals and corner that each printed cell takes its look from, and the function each
// level of cells aggregates with.
enum TCrossFunction { cfNone, cfSum, cfMin, cfMax, cfAvg, cfCount };
enum TCrossSort { soAscending, soDescending, soNone };
struct TCrossDesign {
  std::vector<std::shared_ptr<const TfrxMemoView>> Cells, CellHeaders, Columns, ColumnTotals, Corners, Rows, RowTotals;
  std::vector<int> Functions, ColumnSort, RowSort;
};

// One call of AddValue: the row's, the column's and the cells' values.
struct TCrossRecord {
  std::vector<Variant> Rows, Columns, Cells;
};

class TfrxCustomCrossView : public TfrxView {
 public:
  void Properties(TPropertyVisitor& v) override;
  std::int32_t RowLevels = 1, ColumnLevels = 1, CellLevels = 1;
  bool ShowColumnHeader = true, ShowRowHeader = true, ShowColumnTotal = true, ShowRowTotal = true;
  bool ShowTitle = true, ShowCorner = true, AutoSize = true, RepeatHeaders = true, DownThenAcross = true;
  double MaxWidth = 200, MinWidth = 0, DefHeight = 0;
  String Memos;  // as read: the designer's XML, or its hexadecimal bytes
  // Read from Memos; not written (Memos keeps it).
  std::shared_ptr<const TCrossDesign> Design;
  // What the script added since the cross-tab last printed, and the bytes it holds. Not part of the
  // template.
  std::vector<TCrossRecord> Added;
  std::size_t AddedBytes = 0;
};

// A cross-tab the script fills (AddValue).
class TfrxCrossView : public TfrxCustomCrossView {
  VESK_FR3_CLASS(TfrxCrossView)
};

// A cross-tab over every record of its data set: rows and columns by the values of their fields,
// cells aggregated from theirs.
class TfrxDBCrossView : public TfrxCustomCrossView {
  VESK_FR3_CLASS(TfrxDBCrossView)
 public:
  void Properties(TPropertyVisitor& v) override;
  String RowFields, ColumnFields, CellFields;  // one field a line
};

// Rich text, printed as its plain text.
class TfrxRichView : public TfrxStretcheable {
  VESK_FR3_CLASS(TfrxRichView)
 public:
  void Properties(TPropertyVisitor& v) override;
  std::string RichData;  // PropData
  bool AllowExpressions = true;
  String ExpressionDelimiters = u"[,]";
  double GapX = 2, GapY = 1;
  // The rich text's plain text (paragraphs joined with CR LF); empty when there is none.
  String PlainText() const;
};

class TfrxSubreport : public TfrxView {
  VESK_FR3_CLASS(TfrxSubreport)
 public:
  void Properties(TPropertyVisitor& v) override;
  String Page;
  bool PrintOnParent = false;
};

class TfrxBand : public TfrxComponent {
 public:
  void Properties(TPropertyVisitor& v) override;
  bool Stretched = false, StartNewPage = false, KeepChild = false, PrintChildIfInvisible = false, AllowSplit = false;
  String Child;  // the name of the band printed after this one
  // The band's background, as an object's.
  std::int32_t Color = kColorNone;
  int FillType = ftBrush;
  std::int32_t FillBackColor = kColorNone, FillForeColor = 0;
  int FillStyle = bsSolid;
  std::int32_t FillStartColor = 0xFFFFFF, FillEndColor = 0, FillGlassColor = 0xFFFFFF;
  int FillGradientStyle = gsHorizontal;
  String OnBeforePrint, OnAfterPrint, OnAfterCalcHeight;
  std::vector<TfrxView*> Objects() const { return ChildrenOf<TfrxView>(); }
};

class TfrxReportTitle : public TfrxBand {
  VESK_FR3_CLASS(TfrxReportTitle)
};
class TfrxReportSummary : public TfrxBand {
  VESK_FR3_CLASS(TfrxReportSummary)
 public:
  void Properties(TPropertyVisitor& v) override;
  bool PrintAtBottom = false;
};
class TfrxPageHeader : public TfrxBand {
  VESK_FR3_CLASS(TfrxPageHeader)
 public:
  void Properties(TPropertyVisitor& v) override;
  bool PrintOnFirstPage = true;
};
class TfrxPageFooter : public TfrxBand {
  VESK_FR3_CLASS(TfrxPageFooter)
 public:
  void Properties(TPropertyVisitor& v) override;
  bool PrintOnFirstPage = true, PrintOnLastPage = true;
};
class TfrxColumnHeader : public TfrxBand {
  VESK_FR3_CLASS(TfrxColumnHeader)
};
class TfrxColumnFooter : public TfrxBand {
  VESK_FR3_CLASS(TfrxColumnFooter)
};
class TfrxHeader : public TfrxBand {
  VESK_FR3_CLASS(TfrxHeader)
 public:
  void Properties(TPropertyVisitor& v) override;
  bool ReprintOnNewPage = false;
};
class TfrxFooter : public TfrxBand {
  VESK_FR3_CLASS(TfrxFooter)
};

class TfrxDataBand : public TfrxBand {
 public:
  void Properties(TPropertyVisitor& v) override;
  String DataSet, DataSetName, Filter;
  std::int32_t RowCount = 0, Columns = 0;
  double ColumnWidth = 0, ColumnGap = 0;
  bool PrintIfDetailEmpty = false, KeepTogether = false, KeepFooter = false, KeepHeader = false, FooterAfterEach = false;
};
class TfrxMasterData : public TfrxDataBand {
  VESK_FR3_CLASS(TfrxMasterData)
};
class TfrxDetailData : public TfrxDataBand {
  VESK_FR3_CLASS(TfrxDetailData)
};
class TfrxSubdetailData : public TfrxDataBand {
  VESK_FR3_CLASS(TfrxSubdetailData)
};

class TfrxGroupHeader : public TfrxBand {
  VESK_FR3_CLASS(TfrxGroupHeader)
 public:
  void Properties(TPropertyVisitor& v) override;
  String Condition;
  bool KeepTogether = false, ReprintOnNewPage = false, ResetPageNumbers = false;
};
class TfrxGroupFooter : public TfrxBand {
  VESK_FR3_CLASS(TfrxGroupFooter)
 public:
  void Properties(TPropertyVisitor& v) override;
  bool HideIfSingleDataRecord = false;
};
class TfrxChild : public TfrxBand {
  VESK_FR3_CLASS(TfrxChild)
};
class TfrxOverlay : public TfrxBand {
  VESK_FR3_CLASS(TfrxOverlay)
 public:
  void Properties(TPropertyVisitor& v) override;
  bool PrintOnTop = false;
};

class TfrxPage : public TfrxComponent {};

enum TOrientation { poPortrait, poLandscape };

class TfrxReportPage : public TfrxPage {
  VESK_FR3_CLASS(TfrxReportPage)
 public:
  void Properties(TPropertyVisitor& v) override;
  double PaperWidth = 210, PaperHeight = 297;
  std::int32_t PaperSize = 9;
  int Orientation = poPortrait;
  double LeftMargin = 10, RightMargin = 10, TopMargin = 10, BottomMargin = 10;
  std::int32_t Columns = 0;
  double ColumnWidth = 0;
  String ColumnPositions;
  bool TitleBeforeHeader = true, PrintOnPreviousPage = false, PrintIfEmpty = true, MirrorMargins = false;
  bool ResetPageNumbers = false;
  String DataSet, DataSetName;
  TFontProps Font;
  std::string BackPicture;  // BackPicture.PropData
  String OnBeforePrint;

  std::vector<TfrxBand*> Bands() const { return ChildrenOf<TfrxBand>(); }
  // Objects placed on the page itself, outside bands.
  std::vector<TfrxView*> Objects() const { return ChildrenOf<TfrxView>(); }
};

// A dot-matrix page: its objects stand on a grid of characters (kDmpCharWidth by kDmpLineHeight
// units) and print in one monospaced face.
inline constexpr double kDmpCharWidth = 9.6, kDmpLineHeight = 17;

class TfrxDMPPage : public TfrxReportPage {
  VESK_FR3_CLASS(TfrxDMPPage)
};

class TfrxDMPMemoView : public TfrxCustomMemoView {
  VESK_FR3_CLASS(TfrxDMPMemoView)
};

class TfrxDMPLineView : public TfrxLineView {
  VESK_FR3_CLASS(TfrxDMPLineView)
};

// A command to the printer itself (a control sequence): nothing on the page.
class TfrxDMPCommand : public TfrxView {
  VESK_FR3_CLASS(TfrxDMPCommand)
};

// The page that holds connections and queries of the Windows client: kept, never printed.
class TfrxDataPage : public TfrxPage {
  VESK_FR3_CLASS(TfrxDataPage)
};

class TfrxReport : public TfrxComponent {
  VESK_FR3_CLASS(TfrxReport)
 public:
  void Properties(TPropertyVisitor& v) override;
  String Version, ScriptLanguage = u"PascalScript", ScriptText;
  std::int32_t PreviewButtons = 0;
  double PreviewZoom = 1;
  String Printer;
  bool DoublePass = false, PrintIfEmpty = true, ConvertNulls = true;
  String ReportName, Author, Description;
  double CreateDate = 0, LastChange = 0;
  String OnStartReport, OnStopReport;
  std::string PropData;  // data sets and variables as old versions wrote them
  String DataSet, DataSetName;  // the pages run once for each of its records
  // Variables old versions declared in PropData, as read; not written (PropData keeps them).
  std::vector<TVariableItem> PropDataVariables;
  bool Compressed = false;  // the designer's option: the file is a gzip stream of the XML
  bool FmxReport = false;   // made by the FireMonkey component: its colours are 0xAARRGGBB

  std::vector<TfrxReportPage*> Pages() const { return ChildrenOf<TfrxReportPage>(); }
  std::vector<TDataSetItem> DataSets() const;
  std::vector<TVariableItem> Variables() const;
  // The user names of every data set the template binds: those listed and those only PropData names.
  std::vector<String> DataSetNames() const;

  // What the reader could not take in (objects of unknown classes, pictures it cannot read), each
  // once, as the user is told it. Not part of the template.
  std::vector<String> Notices;
  // The parent template the script was read from, when not this one: its errors name it. Not part
  // of the template.
  String ScriptSource;
};

// The variables (categories and values) old versions wrote into the report's PropData.
std::vector<TVariableItem> ReadPropDataVariables(std::string_view propData);

// The collection of this name among the node's children, created at the end when create is set.
TCollection* FindCollection(TNode& node, std::string_view name, bool create = false);
const TCollection* FindCollection(const TNode& node, std::string_view name);

// The body of the parent template an inherited one names (ParentReport="Base.fr3", a name without
// a folder), or nullopt when there is none of that name.
using TParentTemplates = std::function<std::optional<std::string>(const String& name)>;
// How many parents a chain of inherited templates may have.
inline constexpr std::size_t kMaxParents = 16;

// Reads a template. Raises EfrxError with a Russian message for malformed XML, a file that is
// not a template, and whatever passes a limit (the message names it). A document of our earlier
// <PrintTemplate> form is read into the same model. An inherited template is read over its parent
// (and the parent over its own): its objects, bands and properties replace or extend the parent's
// by name; a parent named with a folder, one that cannot be found and a chain that comes back to
// a template in it are refused. name is the template's own file name, for the chain.
std::unique_ptr<TfrxReport> ReadReport(std::string_view bytes, const TParentTemplates& parents = {},
                                       const String& name = {});
// UTF-8 XML with the component's element and attribute names, numbers with a dot.
std::string WriteReport(const TfrxReport& report);
// The bytes of the template's file: its XML, as a gzip stream when the template is compressed (read
// so, or its ReportOptions.Compressed set), as the designer saves it.
std::string WriteReportFile(const TfrxReport& report);

// A template saved with the designer's compression is a gzip stream (1F 8B) of its XML.
bool IsCompressedReport(std::string_view bytes);
// The XML a compressed template holds, held to kMaxFileBytes as it inflates; raises EfrxError that
// says the compressed template is damaged.
std::string InflateReport(std::string_view bytes);
std::string CompressReport(std::string_view xml);
// A text of the whole model, equal for equal models (tests compare models through it).
std::string Dump(const TNode& node);

// A template of our earlier <PrintTemplate> form as report objects: millimetres become the
// component's units, {expressions} its [expressions], a detail's link its filter.
std::unique_ptr<TfrxReport> FromPrintTemplate(const TReportTemplate& old);

// Whether the document's root element is a .fr3 report, inherited or not (and not our earlier form
// or anything else).
bool IsReportDocument(std::string_view bytes);

// A memo's expression delimiters ("[,]" unless its ExpressionDelimiters say otherwise), as views
// into the text given.
std::pair<std::u16string_view, std::u16string_view> SplitExpressionDelimiters(std::u16string_view delimiters);
// Where an expression whose text starts at from ends: the index of its closing delimiter, brackets
// nested inside it and quoted texts aside; text.size() when it is never closed.
std::size_t ExpressionClose(std::u16string_view text, std::size_t from, std::u16string_view close);

// The empty template a new report starts from: one A4 page "Page1" with 10 mm margins, no bands.
std::unique_ptr<TfrxReport> NewReport();

}  // namespace frx::fr3
