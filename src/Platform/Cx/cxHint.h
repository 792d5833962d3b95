#pragma once
// The hint style controller: how the hints of a form look and how long they stay.

#include "Platform/Vcl/Controls.h"

#include <memory>

enum TcxHintIconType { cxhiNone, cxhiApplication, cxhiInformation, cxhiWarning, cxhiError, cxhiQuestion, cxhiWinLogo, cxhiCurrentApplication, cxhiCustom };
enum TcxHintIconSize { cxisDefault, cxisLarge, cxisSmall };
enum TcxCallOutPosition { cxbpNone, cxbpAuto, cxbpLeftBottom, cxbpLeftTop, cxbpTopLeft, cxbpTopRight, cxbpRightBottom, cxbpRightTop, cxbpBottomRight, cxbpBottomLeft };
enum TcxHintAnimate { cxhaNone, cxhaSlideFromLeft, cxhaSlideFromRight, cxhaSlideDownward, cxhaSlideUpward, cxhaRoll, cxhaFade, cxhaAuto };

class TcxHintStyle : public TPersistent {
  VESK_CLASS(TcxHintStyle)

 public:
  TcxHintStyle();
  ~TcxHintStyle() override;
  TcxHintIconType IconType() const { return iconType_; }
  void SetIconType(TcxHintIconType value) { iconType_ = value; }
  TcxHintIconSize IconSize() const { return iconSize_; }
  void SetIconSize(TcxHintIconSize value) { iconSize_ = value; }
  bool Rounded() const { return rounded_; }
  void SetRounded(bool value) { rounded_ = value; }
  int RoundRadius() const { return roundRadius_; }
  void SetRoundRadius(int value) { roundRadius_ = value; }
  TcxCallOutPosition CallOutPosition() const { return callOutPosition_; }
  void SetCallOutPosition(TcxCallOutPosition value) { callOutPosition_ = value; }
  TcxHintAnimate Animate() const { return animate_; }
  void SetAnimate(TcxHintAnimate value) { animate_ = value; }
  TColor Color() const { return color_; }
  void SetColor(TColor value) { color_ = value; }
  const String& Caption() const { return caption_; }
  void SetCaption(const String& value) { caption_ = value; }
  TFont* Font() const { return font_.get(); }

 private:
  TcxHintIconType iconType_ = cxhiNone;
  TcxHintIconSize iconSize_ = cxisDefault;
  bool rounded_ = false;
  int roundRadius_ = 11;
  TcxCallOutPosition callOutPosition_ = cxbpNone;
  TcxHintAnimate animate_ = cxhaAuto;
  TColor color_ = clInfoBk;
  String caption_;
  std::unique_ptr<TFont> font_;
};

class TcxHintStyleController : public TComponent {
  VESK_CLASS(TcxHintStyleController)

 public:
  explicit TcxHintStyleController(TComponent* owner);
  ~TcxHintStyleController() override;
  TcxHintStyle* HintStyle() const { return hintStyle_.get(); }
  // A global controller sets the application's hint timing.
  bool Global() const { return global_; }
  void SetGlobal(bool value);
  int HintPause() const { return hintPause_; }
  void SetHintPause(int value) { hintPause_ = value; }
  int HintShortPause() const { return hintShortPause_; }
  void SetHintShortPause(int value) { hintShortPause_ = value; }
  // Milliseconds a hint stays.
  int HintHidePause() const { return hintHidePause_; }
  void SetHintHidePause(int value);

 private:
  void ApplyToApplication() const;
  std::unique_ptr<TcxHintStyle> hintStyle_;
  bool global_ = true;
  int hintPause_ = 500;
  int hintShortPause_ = 50;
  int hintHidePause_ = 2500;
};
