#pragma once
// The gauge: a progress bar drawn by the program (the loading window's bar).

#include "Platform/Vcl/Controls.h"

enum TGaugeKind { gkText, gkHorizontalBar, gkVerticalBar, gkPie, gkNeedle };

class TGauge : public TGraphicControl {
  VESK_CLASS(TGauge)

 public:
  explicit TGauge(TComponent* owner);

  TGaugeKind Kind() const { return kind_; }
  void SetKind(TGaugeKind value);
  int MinValue() const { return minValue_; }
  int MaxValue() const { return maxValue_; }
  // Raise EInvalidOperation when the range would be empty or inverted.
  void SetMinValue(int value);
  void SetMaxValue(int value);
  int Progress() const { return progress_; }
  // Kept inside MinValue..MaxValue.
  void SetProgress(int value);
  void AddProgress(int value) { SetProgress(progress_ + value); }
  // Whole per cent of the range done.
  int PercentDone() const;
  bool ShowText() const { return showText_; }
  void SetShowText(bool value);
  TColor ForeColor() const { return foreColor_; }
  void SetForeColor(TColor value);
  TColor BackColor() const { return backColor_; }
  void SetBackColor(TColor value);
  int BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(int value) { borderStyle_ = value; }

 private:
  TGaugeKind kind_ = gkHorizontalBar;
  int minValue_ = 0;
  int maxValue_ = 100;
  int progress_ = 0;
  bool showText_ = true;
  TColor foreColor_ = clBlack;
  TColor backColor_ = clWhite;
  int borderStyle_ = 1;
};
