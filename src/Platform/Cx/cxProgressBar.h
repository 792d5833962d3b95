/*
 * Declares the bar and the properties object it owns, which holds the range and look while the bar
 * holds the position. Changes to the properties travel back to the bar through OnChanged.
 */
#pragma once
// The progress bar of the DevExpress pack (the update download's animated bar).

#include "Platform/Cx/cxControls.h"

#include <memory>

enum TcxProgressBarBarStyle { cxbsSolid, cxbsLEDs, cxbsGradient, cxbsGradientLEDs, cxbsBitmap, cxbsBitmapLEDs, cxbsAnimation, cxbsAnimationLEDs };

class TcxProgressBarProperties : public TPersistent {
  VESK_CLASS(TcxProgressBarProperties)

 public:
  TcxProgressBarBarStyle BarStyle() const { return barStyle_; }
  void SetBarStyle(TcxProgressBarBarStyle value);
  bool ShowText() const { return showText_; }
  void SetShowText(bool value);
  double Min() const { return min_; }
  void SetMin(double value);
  double Max() const { return max_; }
  void SetMax(double value);
  int AnimationSpeed() const { return animationSpeed_; }
  void SetAnimationSpeed(int value) { animationSpeed_ = value; }
  TColor BeginColor() const { return beginColor_; }
  void SetBeginColor(TColor value);

  // A single handler, taken by the owning bar's constructor; replacing it leaves the bar unaware
  // of new ranges and looks.
  TNotifyEvent OnChanged;

 private:
  void Changed();
  TcxProgressBarBarStyle barStyle_ = cxbsSolid;
  bool showText_ = true;
  // min_ does not exceed max_: each bound's setter moves the other when they would cross.
  double min_ = 0;
  double max_ = 100;
  int animationSpeed_ = 10;
  TColor beginColor_ = clNavy;
};

class TcxProgressBar : public TcxControl {
  VESK_CLASS(TcxProgressBar)

 public:
  explicit TcxProgressBar(TComponent* owner);
  ~TcxProgressBar() override;
  TcxProgressBarProperties* Properties() const { return properties_.get(); }
  double Position() const { return position_; }
  // Kept inside Min..Max.
  void SetPosition(double value);
  // From 0 at Min to 100 at Max.
  double PercentDone() const;

 private:
  std::unique_ptr<TcxProgressBarProperties> properties_;
  double position_ = 0;
};
