#pragma once
// Prepared pages: what a report looks like once prepared, as placed items in millimetres. Saved
// to streams and ".fp3" files as FastReport's prepared report (Fp3.h); read from that and from the
// XML form of our own that earlier versions saved and sent.

#include "Platform/Report/ReportFonts.h"
#include "Platform/Report/ReportPictures.h"
#include "Platform/Rtl/Classes.h"

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace frx {

// Colours are 0xRRGGBB; this one stands for "no colour": nothing is filled or drawn.
inline constexpr std::uint32_t kNoColor = 0xFFFFFFFFu;
// One pixel of a template (96 to the inch) in millimetres.
inline constexpr double kMmPerPixel = 25.4 / 96;

// One line of text; x is its left edge, y its baseline. Angle turns the run counterclockwise
// about that point, in degrees. Scale narrows the glyphs along the run (a line condensed to fit
// its box; 1 as the font draws it).
struct TTextRun {
  double X = 0, Y = 0;
  int Font = 0;  // index into the document's fonts
  String Text;
  double Angle = 0;
  double Scale = 1;
};

enum class TLineStyle : std::uint8_t { lsSolid, lsDash, lsDot, lsDashDot, lsDashDotDot, lsDouble };

struct TLineItem {
  double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  double Width = 0.2;
  std::uint32_t Color = 0;
  TLineStyle Style = TLineStyle::lsSolid;
};

struct TRectItem {
  double X = 0, Y = 0, Width = 0, Height = 0;
  double LineWidth = 0.2;
  std::uint32_t Color = 0;
};

// The outline of shapes, and of the sides of frames.
struct TPenSpec {
  double Width = kMmPerPixel;
  std::uint32_t Color = 0;
  TLineStyle Style = TLineStyle::lsSolid;
  friend bool operator==(const TPenSpec&, const TPenSpec&) = default;
};

// The sides of an object's frame that are drawn, each centred on its edge.
struct TFrameSpec {
  enum : std::uint8_t { fLeft = 1, fTop = 2, fRight = 4, fBottom = 8, fAll = 15 };
  std::uint8_t Sides = 0;
  TPenSpec Pen;
  friend bool operator==(const TFrameSpec&, const TFrameSpec&) = default;
};

// Lines over a box's background, a hatched brush's, in its own colour.
enum class THatch : std::uint8_t { None, Horizontal, Vertical, FDiagonal, BDiagonal, Cross, DiagCross };
// A background that runs from Fill to GradientEnd: left to right, top to bottom, from the centre
// out (ellipse, rectangle), or from the middle line out to both edges.
enum class TGradient : std::uint8_t { None, Horizontal, Vertical, Elliptic, Rectangle, VertCenter, HorizCenter };

// What every placed object has: its box, a background (kNoColor: none) and a frame; the
// background is painted first, the frame last.
struct TBoxItem {
  double X = 0, Y = 0, Width = 0, Height = 0;
  std::uint32_t Fill = kNoColor;
  std::uint32_t HatchColor = 0;
  THatch Hatch = THatch::None;
  TGradient Gradient = TGradient::None;
  std::uint32_t GradientEnd = 0;
  TFrameSpec Frame;
};

// An object of a class this program does not draw, as its document gave it: drawn as the empty
// frame that stands for it, and written back as it came, so that it reads again the same.
struct TUnsupportedObject {
  std::string Class;
  String Name;
  TBoxItem Box;  // its place, fill and frame
};

enum class THorzAlign : std::uint8_t { haLeft, haRight, haCenter, haBlock };
enum class TVertAlign : std::uint8_t { vaTop, vaBottom, vaCenter };

// A text object: its text laid out in its box by LayoutText (ReportLayout.h), the same for every
// painter. Gaps, line and character spacing and the first line's indent in millimetres; rotation in
// degrees counterclockwise (a quarter turn turns the box; another angle turns the text about the
// box's centre, inside the box).
struct TMemoItem : TBoxItem {
  String Text;
  int Font = 0;
  THorzAlign HAlign = THorzAlign::haLeft;
  TVertAlign VAlign = TVertAlign::vaTop;
  bool WordWrap = true;
  double GapX = 2 * kMmPerPixel, GapY = 1 * kMmPerPixel;
  double LineSpacing = 2 * kMmPerPixel;
  int Rotation = 0;
  bool Clip = true;  // text past the box is cut at its edges
  // Read right to left: the order of words and the place of neutrals follow that.
  bool RightToLeft = false;
  // The text holds the tags of the component's memos (<b>, <i>, <u>, <s>, <sub>, <sup>,
  // <font color>, <br>, entities): LayoutText builds them.
  bool Html = false;
  // A ruled line under each line of text, down to the box's bottom, in the frame's pen.
  bool Underlines = false;
  // Set when the memo is the empty frame of an object this program does not draw.
  std::shared_ptr<const TUnsupportedObject> Unsupported;
  // Added after each character; the first line of each paragraph indented by ParagraphGap.
  double CharSpacing = 0, ParagraphGap = 0;
};

enum class TShapeKind : std::uint8_t { skRectangle, skRoundRectangle, skEllipse, skTriangle, skDiamond, skDiagonal1, skDiagonal2, skPolygon };

struct TShapePoint {
  double X = 0, Y = 0;
  friend bool operator==(const TShapePoint&, const TShapePoint&) = default;
};

// A shape drawn with the frame's pen, filled with Fill; Curve is the corner radius of a rounded
// rectangle in millimetres. Frame sides are not used. A polygon (a chart's slice or area) runs
// through its Points, measured from the box's top left corner.
struct TShapeItem : TBoxItem {
  TShapeKind Kind = TShapeKind::skRectangle;
  double Curve = 2;
  std::vector<TShapePoint> Points;
};

// A picture of the document's Pictures, drawn stretched over the box, or at its own size (96 dots
// to the inch) from the top left corner or centred; KeepAspectRatio keeps its proportions when
// stretched. A picture that is missing or could not be decoded leaves the box empty.
struct TPictureItem : TBoxItem {
  int Picture = -1;
  // The picture meant here could not be had (unreadable, linked to a file): an empty frame keeps its
  // place. A picture left empty in the template prints nothing, as the component prints it.
  bool Missing = false;
  bool Stretched = true;
  bool KeepAspectRatio = true;
  bool Center = false;
};

// A bar code or 2-D code (ReportBarcodes.h), its bars in Color, its text under them in Font when
// ShowText; rotation as a text object's. Data that the kind cannot encode leaves the box empty.
struct TBarcodeItem : TBoxItem {
  String Kind = u"bcCode128";  // the template's name of the kind: bcCode39, bcCodeEAN13, bcCodeQR ...
  String Data;
  bool ShowText = true;
  int Rotation = 0;
  std::uint32_t Color = 0;
  int Font = 0;
};

// A check box: its mark in Color inside its box, background and frame as any box's. Style is the
// component's mark of the state: checked, a cross, a tick, a cross from corner to corner or a plus;
// unchecked, none, a cross, a cross from corner to corner or a minus.
struct TCheckItem : TBoxItem {
  bool Checked = true;
  std::uint8_t Style = 1;
  std::uint32_t Color = 0;
};

// Objects are painted in their order, each over the ones before it.
using TPageObject = std::variant<TMemoItem, TShapeItem, TPictureItem, TBarcodeItem, TLineItem, TCheckItem>;

// One entry of the document's outline: a heading that leads to a place on a page.
struct TOutlineItem {
  String Text;
  int Page = 0;     // 0-based
  double Top = 0;   // mm from the page's top
  int Level = 0;    // 0 for the top level; an entry's children follow it one level deeper
  friend bool operator==(const TOutlineItem&, const TOutlineItem&) = default;
};

struct TPreparedPage {
  double Width = 209.97, Height = 296.97;
  std::vector<TPageObject> Objects;
  // Plain runs, rectangles and lines, painted over the objects.
  std::vector<TRectItem> Rects;
  std::vector<TLineItem> Lines;
  std::vector<TTextRun> Texts;
};

// Pages kept outside the document until they are drawn (a prepared report read from a file): each
// is parsed when asked for, so that a document of thousands of pages never holds more than a few.
class IPageSource {
 public:
  virtual ~IPageSource() = default;
  virtual int Count() const = 0;
  // Raises EfrxError for a page that cannot be read.
  virtual std::shared_ptr<const TPreparedPage> Page(int index) const = 0;
  // The fonts the source's pages name by index; more come as pages are read, and those given out
  // stay where they are.
  virtual const TFontSpec& Font(int index) const = 0;
  virtual int FontCount() const = 0;
};

class TPreparedDocument {
 public:
  // Fonts and pages of a document held whole; a document with a Source keeps both there.
  std::vector<TFontSpec> Fonts;
  // Shared by every page that shows them; kept as they came, decoded once.
  std::vector<std::shared_ptr<const TPicture>> Pictures;
  std::vector<TPreparedPage> Pages;
  std::shared_ptr<const IPageSource> Source;
  std::vector<TOutlineItem> Outline;
  // What of the document is not drawn (objects of unknown kinds), each named once for the user.
  std::vector<String> Notices;

  int PageCount() const;
  // The page, from Pages or read from the Source (EfrxError when it cannot be read).
  std::shared_ptr<const TPreparedPage> Page(int index) const;
  // The default font for an index past the fonts.
  const TFontSpec& FontAt(int index) const;
  // Pages, fonts and pictures held whole, read from the Source when there is one.
  TPreparedDocument Loaded() const;

  // The index of the font, added when new.
  int AddFont(const TFontSpec& font);
  // The index of the picture with these bytes (decoded now, once), added when new. A picture that
  // cannot be decoded, or that would take the document's pictures past kMaxDocumentPicturePixels,
  // is added all the same (its Error says why) and painted as an empty box.
  int AddPicture(std::string bytes);
  // The pixels the document's decoded pictures hold.
  std::size_t PicturePixels() const;
  void Clear();

  // Raises EfrxError (nothing is kept) for a document that is not prepared pages, or whose counts,
  // sizes, coordinates, texts or fonts are past the limits. Reads FastReport's prepared report
  // (root preparedreport) and our earlier form (root PreparedReport).
  void Read(std::string_view utf8Xml);
  // Our earlier form: a text equal for equal documents, which tests compare.
  std::string Write() const;

 private:
  friend class TfrxPreviewPages;
  // Reads bytes already held to the size and markup bounds; parses them in place.
  void ReadChecked(std::string& utf8Xml);
};

// Takes a report's pages as it is prepared, in order, each once nothing can change it any more: a
// long report is written out as it goes instead of held whole.
class IPageSink {
 public:
  virtual ~IPageSink() = default;
  // The page is final but for its objects from `later` on, which print the page count (not known
  // until the end): the sink draws those before `later` now. Then the page gives up those objects
  // and keeps the later ones, which its owner gives the sink again once the count is in them.
  virtual void PageReady(const TPreparedDocument& document, std::size_t index, std::size_t later) = 0;
};

// Where what a report does not print is written besides the preview (which shows it): the program
// connects its log. Without one the notices are only shown.
using TNoticeLog = std::function<void(const String& notice)>;
void SetNoticeLog(TNoticeLog log);
// Each notice from the first one on, to the log connected.
void LogNotices(const std::vector<String>& notices, std::size_t first = 0);

// The report component's preview pages.
class TfrxPreviewPages {
 public:
  TPreparedDocument& Document() { return document_; }
  const TPreparedDocument& Document() const { return document_; }
  int Count() const { return document_.PageCount(); }
  std::shared_ptr<const TPreparedPage> Page(int index) const { return document_.Page(index); }

  void Clear() { document_.Clear(); }
  // Reads the whole stream from its start: a prepared report (.fp3) or our earlier form.
  void LoadFromStream(TStream& stream);
  // As a prepared report (.fp3).
  void SaveToStream(TStream& stream) const;
  // A missing file leaves the pages empty and is no error. The pages of a prepared report are read
  // from the file as they are drawn; it stays open while the pages live.
  void LoadFromFile(const String& fileName);
  // A prepared report (.fp3), written beside its name and renamed into place.
  void SaveToFile(const String& fileName) const;

 private:
  TPreparedDocument document_;
};

}  // namespace frx
