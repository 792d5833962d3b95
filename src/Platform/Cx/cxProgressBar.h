#pragma once
// The progress bar: a position between Properties.Min and Properties.Max, drawn in one of the bar
// styles, with or without the percentage as text.

#include "Platform/Cx/cxControls.h"

#include <memory>

enum TcxProgressBarBarStyle {
  cxbsSolid,
  cxbsLEDs,
  cxbsGradient,
  cxbsGradientLEDs,
  cxbsBitmap,
  cxbsBitmapLEDs,
  cxbsAnimation,
  cxbsAnimationLEDs
};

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

  TNotifyEvent OnChanged;

 private:
  void Changed();

  TcxProgressBarBarStyle barStyle_ = cxbsSolid;
  bool showText_ = true;
  double min_ = 0;
  double max_ = 100;
};

class TcxProgressBar : public TcxControl {
  VESK_CLASS(TcxProgressBar)

 public:
  explicit TcxProgressBar(TComponent* owner);
  ~TcxProgressBar() override;

  TcxProgressBarProperties* Properties() const { return properties_.get(); }
  // Kept inside Min..Max, as the bar shows it.
  double Position() const;
  void SetPosition(double value);

 private:
  std::unique_ptr<TcxProgressBarProperties> properties_;
  double position_ = 0;
};
