#pragma once
// Message boxes and the host that shows them: the backend's real dialogs, a test script, or in
// headless mode nothing at all (every box is answered with its default button).

#include "Platform/Vcl/Component.h"
#include "Platform/Vcl/Sets.h"

#include <vector>

class TCustomForm;
class TPopupMenu;

// Buttons, icons and default button of a message box (flags of Application->MessageBox).
inline constexpr int MB_OK = 0x00;
inline constexpr int MB_OKCANCEL = 0x01;
inline constexpr int MB_ABORTRETRYIGNORE = 0x02;
inline constexpr int MB_YESNOCANCEL = 0x03;
inline constexpr int MB_YESNO = 0x04;
inline constexpr int MB_RETRYCANCEL = 0x05;
// The original's MessageDlg with Yes, No, All and Cancel (Windows' boxes have no All button).
inline constexpr int MB_YESNOALLCANCEL = 0x08;
inline constexpr int MB_ICONHAND = 0x10;
inline constexpr int MB_ICONSTOP = 0x10;
inline constexpr int MB_ICONERROR = 0x10;
inline constexpr int MB_ICONQUESTION = 0x20;
inline constexpr int MB_ICONEXCLAMATION = 0x30;
inline constexpr int MB_ICONWARNING = 0x30;
inline constexpr int MB_ICONASTERISK = 0x40;
inline constexpr int MB_ICONINFORMATION = 0x40;
inline constexpr int MB_DEFBUTTON1 = 0x000;
inline constexpr int MB_DEFBUTTON2 = 0x100;
inline constexpr int MB_DEFBUTTON3 = 0x200;

// The button the user chose.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDALL = 12;

namespace vcl {

// The buttons of a box with these flags, left to right.
std::vector<int> MessageBoxButtons(int flags);
// The button that Enter presses.
int MessageBoxDefaultButton(int flags);

enum class TDialogKind { MessageBox, ShowMessage, Exception };

struct TDialogRequest {
  TDialogKind Kind = TDialogKind::MessageBox;
  String Text;
  String Caption;
  int Flags = MB_OK;
};

enum class TFileDialogKind { Open, Save };

// A file dialog as the program asks for it; the host writes the chosen name into FileName.
struct TFileDialogRequest {
  TFileDialogKind Kind = TFileDialogKind::Open;
  String Title;
  String Filter;  // "Отчеты (*.fp3)|*.fp3|..."
  int FilterIndex = 1;
  String DefaultExt;
  String InitialDir;
  String FileName;
  unsigned Options = 0;  // TOpenOption bits
};

// Shows what the program asks the user. Called on the main thread.
class IDialogHost {
 public:
  virtual ~IDialogHost() = default;
  // Returns the chosen button (IDOK for a plain message).
  virtual int ShowDialog(const TDialogRequest& request) = 0;
  // A message loop has nothing to do (inside ShowModal: modal is that form). Returns whether it did
  // something; false lets the loop wait for the backend.
  virtual bool Idle(TCustomForm* modal) = 0;
  // A popup menu asks to be shown; returns whether the host handled it.
  virtual bool Popup(TPopupMenu& menu, int x, int y) = 0;
  virtual void Beep() = 0;
  // A file dialog: true with the chosen name in the request, false when cancelled. A host without
  // file dialogs cancels.
  virtual bool ShowFileDialog(TFileDialogRequest& request) {
    (void)request;
    return false;
  }
};

// The installed host; nullptr for none. The caller keeps it alive while installed.
IDialogHost* DialogHost();
void SetDialogHost(IDialogHost* host);
// A host of the calling thread's own, other than the main thread: its message boxes go there,
// on that thread, instead of to the main thread's host. nullptr removes it.
IDialogHost* ThreadDialogHost();
void SetThreadDialogHost(IDialogHost* host);

// Files the user chose to open through the program's own file dialogs in this run (an open dialog
// registers its choice). Only these may be read on the strength of a name the program holds: a
// name that came from a server or a record is no permission to read a local file.
void RegisterChosenFile(const String& path);
bool IsChosenFile(const String& path);
void ForgetChosenFiles();

}  // namespace vcl

// A message with an OK button, captioned with the application's title.
void ShowMessage(const String& text);

enum TOpenOption {
  ofReadOnly,
  ofOverwritePrompt,
  ofHideReadOnly,
  ofNoChangeDir,
  ofShowHelp,
  ofNoValidate,
  ofAllowMultiSelect,
  ofExtensionDifferent,
  ofPathMustExist,
  ofFileMustExist,
  ofCreatePrompt,
  ofShareAware,
  ofNoReadOnlyReturn,
  ofNoTestFileCreate,
  ofNoNetworkButton,
  ofNoLongNames,
  ofOldStyleDialog,
  ofNoDereferenceLinks,
  ofEnableIncludeNotify,
  ofEnableSizing,
};
using TOpenOptions = TSet<TOpenOption>;

// The file-open dialog; Execute asks the dialog host.
class TOpenDialog : public TComponent {
  VESK_CLASS(TOpenDialog)

 public:
  explicit TOpenDialog(TComponent* owner);
  const String& FileName() const { return fileName_; }
  void SetFileName(const String& value) { fileName_ = value; }
  const String& Filter() const { return filter_; }
  void SetFilter(const String& value) { filter_ = value; }
  int FilterIndex() const { return filterIndex_; }
  void SetFilterIndex(int value) { filterIndex_ = value; }
  const String& DefaultExt() const { return defaultExt_; }
  void SetDefaultExt(const String& value) { defaultExt_ = value; }
  const String& InitialDir() const { return initialDir_; }
  void SetInitialDir(const String& value) { initialDir_ = value; }
  const String& Title() const { return title_; }
  void SetTitle(const String& value) { title_ = value; }
  TOpenOptions Options() const { return options_; }
  void SetOptions(TOpenOptions value) { options_ = value; }
  // True when the user chose a file (FileName holds it); false when cancelled or without a host.
  bool Execute();

 protected:
  virtual vcl::TFileDialogKind Kind() const { return vcl::TFileDialogKind::Open; }

 private:
  String fileName_;
  String filter_;
  int filterIndex_ = 1;
  String defaultExt_;
  String initialDir_;
  String title_;
  TOpenOptions options_{ofHideReadOnly, ofEnableSizing};
};

class TSaveDialog : public TOpenDialog {
  VESK_CLASS(TSaveDialog)

 public:
  using TOpenDialog::TOpenDialog;

 protected:
  vcl::TFileDialogKind Kind() const override { return vcl::TFileDialogKind::Save; }
};
