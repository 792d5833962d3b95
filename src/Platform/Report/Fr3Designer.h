#pragma once
// The print designer's page: a template's report page laid out as the report writer sees it (bands
// stacked in the order they print, each under its caption) and edited with the mouse and the keys.
// The control owns the template it edits; every change goes through one undo stack of snapshots.
// Coordinates: the control's pixels hold rulers, a desk and the page at the zoom; the template's
// own units are 96 to the inch, so at 100 % one unit is one pixel.

#include "Platform/Report/Fr3Model.h"
#include "Platform/Vcl/Controls.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace frx::design {

// What a click on the page places; Select chooses and moves.
enum class TTool { Select, Memo, SysMemo, Line, Shape, Picture, Barcode, QRCode, Subreport };
enum class TRulerUnits { Millimetres, Centimetres, Inches };
enum class TAlignKind { Lefts, Rights, Tops, Bottoms, HCenters, VCenters };
enum class TSizeKind { Width, Height, Both };
// What a drag of the mouse is doing.
enum class TDrag { None, Place, Move, Resize, BandResize, BandMove, Frame };

struct TRectD {
  double X = 0, Y = 0, W = 0, H = 0;
  double Right() const { return X + W; }
  double Bottom() const { return Y + H; }
  bool Contains(double x, double y) const { return x >= X && x <= X + W && y >= Y && y <= Y + H; }
};

// A band as laid out: its body starts at Top (units from the paper's top edge), its caption strip
// lies just above.
struct TBandBox {
  fr3::TfrxBand* Band = nullptr;
  double Top = 0;
  double Height = 0;
};

// The caption a band shows in the designer ("Данные 1 уровня: MasterData1 (Contracts)").
String BandCaption(const fr3::TfrxBand& band);
// A new band of that class ("TfrxMasterData"); nullptr for a class that is no band.
std::unique_ptr<fr3::TfrxBand> NewBand(std::string_view className);
// The band classes a report writer inserts, with their Russian names, in menu order.
const std::vector<std::pair<std::string, String>>& BandKinds();
// What an object of the template is, in the words of the designer's palette ("Текст", "Линия",
// "Данные 1 уровня"); its class name for a kind without one.
String KindName(const fr3::TfrxComponent& component);

}  // namespace frx::design

class TfrxDesignerView : public TCustomControl {
  VESK_CLASS(TfrxDesignerView)

 public:
  static constexpr int kRuler = 22;      // pixels of each ruler
  static constexpr int kDesk = 12;       // pixels of desk around the page
  static constexpr double kCaption = 16; // units of a band's caption strip
  static constexpr int kHandle = 5;      // pixels of a selection handle

  explicit TfrxDesignerView(TComponent* owner);
  ~TfrxDesignerView() override;

  // Takes the template; the undo history starts again, nothing is modified.
  void SetReport(std::unique_ptr<frx::fr3::TfrxReport> report);
  frx::fr3::TfrxReport* Report() const { return report_.get(); }
  int PageCount() const;
  int PageIndex() const { return pageIndex_; }
  void SetPageIndex(int index);
  frx::fr3::TfrxReportPage* Page() const;

  // 1 is 100 %; kept within 50 % and 400 %. FitWidth follows the control's width until the next SetZoom.
  double Zoom() const { return zoom_; }
  void SetZoom(double zoom);
  void SetFitWidth();
  bool FitWidth() const { return fitWidth_; }

  // Grid step in millimetres; the grid is drawn and snapped to while the flags are set.
  double GridMm() const { return gridMm_; }
  void SetGridMm(double mm);
  bool ShowGrid() const { return showGrid_; }
  void SetShowGrid(bool value);
  bool SnapToGrid() const { return snapToGrid_; }
  void SetSnapToGrid(bool value) { snapToGrid_ = value; }
  frx::design::TRulerUnits RulerUnits() const { return rulerUnits_; }
  void SetRulerUnits(frx::design::TRulerUnits units);

  frx::design::TTool Tool() const { return tool_; }
  void SetTool(frx::design::TTool tool);

  // The page scrolled by that many pixels; the Qt side sets it from its scroll bars.
  int ScrollX() const { return scrollX_; }
  int ScrollY() const { return scrollY_; }
  void SetScroll(int x, int y);
  // Pixels the page and its desk take at the zoom, rulers left out.
  int ContentWidth() const;
  int ContentHeight() const;

  // Layout, in units from the paper's top-left corner.
  std::vector<frx::design::TBandBox> Layout() const;
  double PaperWidth() const;   // units
  double DesignHeight() const; // the paper's height, or more when the bands need it
  frx::design::TRectD AreaRect() const;  // inside the margins
  // Where an object lies on the paper; its band (or nullptr on the page itself) in band.
  frx::design::TRectD ObjectRect(const frx::fr3::TfrxView& view) const;
  double ToUnitsX(double pixelX) const;
  double ToUnitsY(double pixelY) const;
  double ToPixelX(double unitsX) const;
  double ToPixelY(double unitsY) const;

  // Chosen objects, or one band.
  const std::vector<frx::fr3::TfrxComponent*>& Selection() const { return selection_; }
  std::vector<frx::fr3::TfrxView*> SelectedViews() const;
  frx::fr3::TfrxBand* SelectedBand() const;
  void Select(frx::fr3::TfrxComponent* component, bool add = false);
  void ClearSelection();
  // The band under a point of the control, or nullptr.
  frx::fr3::TfrxBand* BandAt(int x, int y) const;
  frx::fr3::TfrxView* ViewAt(int x, int y) const;
  frx::fr3::TfrxComponent* FindByName(const String& name) const;

  // What a drag shows while it lasts: the frame being drawn or the object being placed.
  frx::design::TDrag Dragging() const { return drag_; }
  std::optional<frx::design::TRectD> DragFrame() const;

  // Editing; each is one step of undo.
  frx::fr3::TfrxView* Place(frx::design::TTool tool, frx::fr3::TfrxBand* band, frx::design::TRectD rect);
  void MoveSelection(double dx, double dy);
  void ResizeSelection(double dw, double dh);
  void AlignSelection(frx::design::TAlignKind kind);
  void SameSize(frx::design::TSizeKind kind);
  void BringToFront();
  void SendToBack();
  void DeleteSelection();
  void CopySelection();
  void CutSelection();
  bool CanPaste() const;
  void Paste();
  void SelectAll();
  // Inserts a band of that class: a data band takes its data set, a group header its condition.
  frx::fr3::TfrxBand* InsertBand(std::string_view className, const String& dataSet = {}, const String& condition = {});
  // A memo bound to the field where the control's point lies, and its caption in the header band
  // right above when there is one. Returns the memo, or nullptr outside every band.
  frx::fr3::TfrxMemoView* DropField(const String& dataSet, const String& field, int x, int y);
  // The header that prints above a data band's rows (its own, else a column header right above),
  // or nullptr.
  frx::fr3::TfrxBand* HeaderOf(const frx::fr3::TfrxBand* data) const;
  // A change made elsewhere (the inspector, the memo editor): Checkpoint before, Changed after.
  void Checkpoint();
  void Changed();

  bool CanUndo() const { return !undo_.empty(); }
  std::size_t UndoCount() const { return undo_.size(); }
  bool CanRedo() const { return !redo_.empty(); }
  void Undo();
  void Redo();

  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }

  // The template changed; the selection changed; a memo asks to be edited (double click, Enter).
  TNotifyEvent OnChange;
  TNotifyEvent OnSelectionChange;
  TNotifyEvent OnEditObject;
  // A band of a class that asks (a data band, a group header) is about to be inserted from the
  // keyboard or a menu; the form asks the user. Returns false to give up.
  Event<bool(std::string_view className, String& dataSet, String& condition)> OnAskBand;

  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  bool MouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) override;
  void DblClick() override;
  WORD KeyDown(WORD key, TShiftState shift) override;
  bool WantsKey(WORD key) const override;

  // The handle (0 top-left, clockwise to 7 left) under a point of the control, or -1.
  int HandleAt(int x, int y) const;
  // The band whose lower edge lies under a point of the control, or nullptr.
  frx::fr3::TfrxBand* BandEdgeAt(int x, int y) const;

 protected:
  void Resize() override;

 private:
  struct TSnapshot {
    std::unique_ptr<frx::fr3::TfrxReport> Report;
    std::vector<String> Selection;
    int PageIndex = 0;
  };
  TSnapshot Snapshot() const;
  void Restore(TSnapshot snapshot);
  void Notify();
  void SelectionChanged();
  void ApplyFitWidth();
  void ClampScroll();
  double Unit() const;  // one grid step in units
  double Threshold() const { return 5 / zoom_; }
  // A coordinate on the paper snapped to the grid of the printable area and to other objects' edges.
  double SnapValue(double value, bool horizontal, double origin, const std::vector<double>& edges) const;
  std::vector<double> Edges(bool horizontal) const;
  double SnapMove(double start, double size, bool horizontal, double origin, const std::vector<double>& edges) const;
  // The band box of a band, or of the band an object lies in.
  std::optional<frx::design::TBandBox> BoxOf(const frx::fr3::TfrxBand* band) const;
  frx::fr3::TNode* ParentOf(const frx::fr3::TNode* node) const;
  double OriginX(const frx::fr3::TNode* container) const;
  double OriginY(const frx::fr3::TNode* container) const;
  void SetRect(frx::fr3::TfrxView& view, const frx::design::TRectD& rect);
  // Moves an object into the band its top-left corner now lies in.
  void Rehome(frx::fr3::TfrxView& view);
  String UniqueName(const String& base) const;
  void NormalizeBands();

  std::unique_ptr<frx::fr3::TfrxReport> report_;
  int pageIndex_ = 0;
  double zoom_ = 1;
  bool fitWidth_ = false;
  double gridMm_ = 2.5;
  bool showGrid_ = true, snapToGrid_ = true;
  frx::design::TRulerUnits rulerUnits_ = frx::design::TRulerUnits::Millimetres;
  frx::design::TTool tool_ = frx::design::TTool::Select;
  int scrollX_ = 0, scrollY_ = 0;
  std::vector<frx::fr3::TfrxComponent*> selection_;
  std::vector<TSnapshot> undo_, redo_;
  bool modified_ = false;

  // The drag in progress.
  frx::design::TDrag drag_ = frx::design::TDrag::None;
  double startX_ = 0, startY_ = 0, nowX_ = 0, nowY_ = 0;  // units
  int handle_ = -1;
  bool dragAdd_ = false;
  std::vector<std::pair<frx::fr3::TfrxView*, frx::design::TRectD>> dragFrom_;
  frx::fr3::TfrxBand* dragBand_ = nullptr;
  double dragBandFrom_ = 0;
  std::optional<TSnapshot> dragBefore_;
  int lastX_ = 0, lastY_ = 0;
};
