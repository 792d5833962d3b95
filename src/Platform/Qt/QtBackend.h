#pragma once
// The Qt backend: while a TQtBackend lives, shown forms get Qt widgets, message boxes are Qt
// dialogs, text is measured with the real fonts, and the message loop waits in Qt's event loop
// (woken by work that other threads queue with Synchronize). The program installs it at start;
// tests stay headless unless they make one.

#include "Platform/Vcl/Backend.h"
#include "Platform/Vcl/Clipbrd.h"
#include "Platform/Vcl/Descriptors.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/FolderDialog.h"
#include "Platform/Vcl/Graphics.h"
#include "Platform/Vcl/Metrics.h"

#include <Qt>

#include <memory>

#include <QSocketNotifier>

class QApplication;
class QImage;
class QWidget;
class TComponent;
class TControl;

namespace qtui {

// The process's QApplication, made on first use when the program made none (platform from
// QT_QPA_PLATFORM, or Qt's default).
QApplication& EnsureApplication();
// Qt's Russian texts for its own dialogs and buttons; false when they are not installed.
bool LoadRussianTranslations(QApplication& app);
// The user's documents folder, where file dialogs start; the home folder when there is none.
QString DocumentsFolder();

// Message boxes as Qt dialogs with the original's Russian button texts; file and folder choices.
class TQtDialogHost final : public vcl::IDialogHost, public vcl::IFolderDialogHost {
 public:
  int ShowDialog(const vcl::TDialogRequest& request) override;
  bool Idle(TCustomForm*) override { return false; }
  bool Popup(TPopupMenu&, int, int) override { return false; }
  void Beep() override;
  bool ShowFileDialog(vcl::TFileDialogRequest& request) override;
  bool ShowFolderDialog(vcl::TFileDialogRequest& request) override;
};

// The Qt cursor of a model cursor.
Qt::CursorShape ToCursorShape(TCursor cursor);

class TQtBackend final : public vcl::IWidgetBackend, public vcl::IMetrics {
 public:
  TQtBackend();
  ~TQtBackend() override;
  TQtBackend(const TQtBackend&) = delete;
  TQtBackend& operator=(const TQtBackend&) = delete;

  // IWidgetBackend
  std::unique_ptr<vcl::IControlPeer> CreatePeer(TControl& control) override;
  bool WaitForEvents() override;
  void ServePendingEvents() override;
  void Popup(TPopupMenu& menu, int x, int y) override;
  bool WindowAt(int x, int y, TWinControl*& control) override;
  void ScreenCursorChanged() override;
  void PopupComponentMenu(TComponent& menu, int x, int y) override;

  // IMetrics
  int LineWidth(const TFont& font, std::u16string_view line) override;
  int LineHeight(const TFont& font) override;
  int SystemMetric(int index) override;

 private:
  class TInputFilter;
  // The desktop's clipboard, so that what the program copies can be pasted into other programs.
  class TDesktopClipboard : public vcl::IClipboardStore {
   public:
    String Text() override;
    void SetText(const String& text) override;
  };
  // Follows the descriptors the message loop watches (Vcl/Descriptors.h).
  void DescriptorsChanged();
  std::unique_ptr<TInputFilter> filter_;
  TDesktopClipboard clipboard_;
  TQtDialogHost dialogs_;
  vcl::IWidgetBackend* previousBackend_;
  vcl::IDialogHost* previousHost_;
  vcl::TFixedMetrics fixed_;
  // Widths of the lines measured so far, by font and text: shaping a line costs a hundred times a
  // lookup, and a window measures each caption more than once (as it is set, as the font comes from
  // the parent), and the same captions again each time it opens.
  struct TWidthCache;
  std::unique_ptr<TWidthCache> widths_;
  bool cursorOverridden_ = false;  // GUI thread only
  void ShowScreenCursor();
  // One notifier per descriptor the application watches: it only ends the wait; the application's
  // loop reads the descriptor.
  std::vector<std::pair<vcl::TWatchedDescriptor, std::unique_ptr<QSocketNotifier>>> notifiers_;
};

// The widget that shows a control, or nullptr while it has no peer.
QWidget* WidgetOf(const TControl& control);
// The control's window as it is drawn now.
QImage Grab(const TControl& control);

}  // namespace qtui
