#pragma once
// The base of the DevExpress-style controls and their look-and-feel.

#include "Platform/Vcl/Controls.h"

enum TcxLookAndFeelKind { lfFlat, lfStandard, lfUltraFlat, lfOffice11 };

class TcxLookAndFeel : public TPersistent {
  VESK_CLASS(TcxLookAndFeel)

 public:
  TcxLookAndFeelKind Kind() const { return kind_; }
  void SetKind(TcxLookAndFeelKind value);
  bool NativeStyle() const { return nativeStyle_; }
  void SetNativeStyle(bool value);

  TNotifyEvent OnChanged;

 private:
  TcxLookAndFeelKind kind_ = lfStandard;
  bool nativeStyle_ = false;
};

class TcxControl : public TCustomControl {
  VESK_CLASS(TcxControl)

 public:
  explicit TcxControl(TComponent* owner);
  ~TcxControl() override;
  TcxLookAndFeel* LookAndFeel() const { return lookAndFeel_.get(); }

 private:
  std::unique_ptr<TcxLookAndFeel> lookAndFeel_;
};
