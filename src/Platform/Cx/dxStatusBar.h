#pragma once
// The status bar with its panels (aligned to the bottom of its parent).

#include "Platform/Cx/cxControls.h"

#include <memory>
#include <vector>

// The kind of a panel: plain text.
class TdxStatusBarTextPanelStyle : public TPersistent {
  VESK_CLASS(TdxStatusBarTextPanelStyle)
};

class TdxStatusBarPanel : public TPersistent {
  VESK_CLASS(TdxStatusBarPanel)

 public:
  const String& Text() const { return text_; }
  void SetText(const String& value);
  int Width() const { return width_; }
  void SetWidth(int value);
  bool Fixed() const { return fixed_; }
  void SetFixed(bool value) { fixed_ = value; }
  // TdxStatusBarTextPanelStyle, or nullptr for none.
  const TMetaClass* PanelStyleClass() const { return panelStyleClass_; }
  void SetPanelStyleClass(const TMetaClass* value) { panelStyleClass_ = value; }

  TNotifyEvent OnChanged;

 private:
  String text_;
  int width_ = 50;
  bool fixed_ = true;
  const TMetaClass* panelStyleClass_ = nullptr;
};

class TdxStatusBarPanels : public TPersistent {
  VESK_CLASS(TdxStatusBarPanels)

 public:
  explicit TdxStatusBarPanels(TControl& bar) : bar_(bar) {}
  ~TdxStatusBarPanels() override;
  int Count() const { return static_cast<int>(items_.size()); }
  TdxStatusBarPanel* Items(int index) const;
  TdxStatusBarPanel* operator[](int index) const { return Items(index); }
  TdxStatusBarPanel* Add();
  void Delete(int index);
  void Clear();

 private:
  void Changed();
  TControl& bar_;
  std::vector<std::unique_ptr<TdxStatusBarPanel>> items_;
};

class TdxStatusBar : public TcxControl {
  VESK_CLASS(TdxStatusBar)

 public:
  explicit TdxStatusBar(TComponent* owner);
  ~TdxStatusBar() override;
  TdxStatusBarPanels* Panels() const { return panels_.get(); }
  // Shows the hint of the control under the mouse in the first panel.
  bool AutoHint() const { return autoHint_; }
  void SetAutoHint(bool value) { autoHint_ = value; }

 private:
  std::unique_ptr<TdxStatusBarPanels> panels_;
  bool autoHint_ = false;
};
