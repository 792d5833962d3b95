#pragma once
// Message boxes and the host that shows them: the backend's real dialogs, a test script, or in
// headless mode nothing at all (every box is answered with its default button).

#include "Platform/Rtl/Strings.h"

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
};

// The installed host; nullptr for none. The caller keeps it alive while installed.
IDialogHost* DialogHost();
void SetDialogHost(IDialogHost* host);

}  // namespace vcl

// A message with an OK button, captioned with the application's title.
void ShowMessage(const String& text);
