#pragma once
// Panels, radio groups, images, shapes, bevels, splitters, control bars, paint boxes and timers.

#include "Platform/Vcl/StdCtrls.h"

#include <cstdint>

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
enum TShapeType { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };
enum TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelStyle { bsLowered, bsRaised };
enum TResizeStyle { rsNone, rsLine, rsUpdate, rsPattern };

class TCustomPanel : public TCustomControl {
  VESK_CLASS(TCustomPanel)

 public:
  explicit TCustomPanel(TComponent* owner);

  TBevelCut BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TBevelCut value);
  TBevelCut BevelInner() const { return bevelInner_; }
  void SetBevelInner(TBevelCut value);
  int BevelWidth() const { return bevelWidth_; }
  void SetBevelWidth(int value);
  // bsNone or bsSingle (a sunken edge).
  int BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(int value);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value) { alignment_ = value; }
  bool FullRepaint() const { return fullRepaint_; }
  void SetFullRepaint(bool value) { fullRepaint_ = value; }
  bool ShowCaption() const { return showCaption_; }
  void SetShowCaption(bool value) { showCaption_ = value; }

  int ClientWidth() const override;
  int ClientHeight() const override;

 protected:
  TRect AdjustClientRect() const override;

 private:
  int Edge() const;
  TBevelCut bevelOuter_ = bvRaised;
  TBevelCut bevelInner_ = bvNone;
  int bevelWidth_ = 1;
  int borderStyle_ = 0;
  TAlignment alignment_ = taCenter;
  bool fullRepaint_ = true;
  bool showCaption_ = true;
};

class TPanel : public TCustomPanel {
  VESK_CLASS(TPanel)

 public:
  using TCustomPanel::TCustomPanel;
};

class TControlBar : public TCustomControl {
  VESK_CLASS(TControlBar)

 public:
  explicit TControlBar(TComponent* owner);
};

class TRadioGroup : public TCustomGroupBox {
  VESK_CLASS(TRadioGroup)

 public:
  explicit TRadioGroup(TComponent* owner);
  ~TRadioGroup() override;

  TStrings* Items() const { return items_.get(); }
  int ItemIndex() const { return itemIndex_; }
  // A changed index fires OnClick, by code as by the user.
  void SetItemIndex(int value);
  int Columns() const { return columns_; }
  void SetColumns(int value) { columns_ = value; }

 private:
  std::unique_ptr<vcl::TControlItems> items_;
  int itemIndex_ = -1;
  int columns_ = 1;
};

class TImage : public TGraphicControl {
  VESK_CLASS(TImage)

 public:
  explicit TImage(TComponent* owner);
  ~TImage() override;

  TPicture* Picture() const { return picture_.get(); }
  bool Center() const { return center_; }
  void SetCenter(bool value) { center_ = value; }
  bool Stretch() const { return stretch_; }
  void SetStretch(bool value) { stretch_ = value; }
  bool Proportional() const { return proportional_; }
  void SetProportional(bool value) { proportional_ = value; }
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value) { transparent_ = value; }

 protected:
  void AdjustSize() override;

 private:
  std::unique_ptr<TPicture> picture_;
  bool center_ = false;
  bool stretch_ = false;
  bool proportional_ = false;
  bool transparent_ = false;
};

class TShape : public TGraphicControl {
  VESK_CLASS(TShape)

 public:
  explicit TShape(TComponent* owner);
  ~TShape() override;

  TShapeType Shape() const { return shape_; }
  void SetShape(TShapeType value);
  TBrush* Brush() const { return brush_.get(); }
  TPen* Pen() const { return pen_.get(); }

 private:
  TShapeType shape_ = stRectangle;
  std::unique_ptr<TBrush> brush_;
  std::unique_ptr<TPen> pen_;
};

class TBevel : public TGraphicControl {
  VESK_CLASS(TBevel)

 public:
  explicit TBevel(TComponent* owner);
  TBevelShape Shape() const { return shape_; }
  void SetShape(TBevelShape value) { shape_ = value; }
  TBevelStyle Style() const { return style_; }
  void SetStyle(TBevelStyle value) { style_ = value; }

 private:
  TBevelShape shape_ = bsBox;
  TBevelStyle style_ = bsLowered;
};

class TPaintBox : public TGraphicControl {
  VESK_CLASS(TPaintBox)

 public:
  explicit TPaintBox(TComponent* owner);
  TNotifyEvent OnPaint;
};

// Resizes the control it is aligned against. A splitter aligned to the top or bottom gets the
// vertical-split cursor, otherwise the horizontal one.
class TSplitter : public TGraphicControl {
  VESK_CLASS(TSplitter)

 public:
  explicit TSplitter(TComponent* owner);

  bool Beveled() const { return beveled_; }
  void SetBeveled(bool value) { beveled_ = value; }
  bool AutoSnap() const { return autoSnap_; }
  void SetAutoSnap(bool value) { autoSnap_ = value; }
  int MinSize() const { return minSize_; }
  void SetMinSize(int value) { minSize_ = value; }
  TResizeStyle ResizeStyle() const { return resizeStyle_; }
  void SetResizeStyle(TResizeStyle value) { resizeStyle_ = value; }
  void SetAlign(TAlign align) override;

  TNotifyEvent OnMoved;

 private:
  bool beveled_ = false;
  bool autoSnap_ = true;
  int minSize_ = 30;
  TResizeStyle resizeStyle_ = rsPattern;
};

// Fires OnTimer every Interval milliseconds of the process clock while Enabled, from the message
// loop (Application->ProcessMessages); a zero interval keeps it still.
class TTimer : public TComponent {
  VESK_CLASS(TTimer)

 public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  std::uint32_t Interval() const { return interval_; }
  void SetInterval(std::uint32_t value);

  TNotifyEvent OnTimer;

 private:
  void UpdateTimer();
  bool enabled_ = true;
  std::uint32_t interval_ = 1000;
};
