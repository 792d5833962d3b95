#include "Platform/Vcl/Dialogs.h"

#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/Forms.h"

#include <atomic>

namespace vcl {

namespace {
std::atomic<IDialogHost*> installedHost{nullptr};
}

std::vector<int> MessageBoxButtons(int flags) {
  switch (flags & 0x0F) {
    case MB_OKCANCEL:
      return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
      return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_RETRYCANCEL:
      return {IDRETRY, IDCANCEL};
    default:
      return {IDOK};
  }
}

int MessageBoxDefaultButton(int flags) {
  std::vector<int> buttons = MessageBoxButtons(flags);
  std::size_t index = static_cast<std::size_t>((flags >> 8) & 0x0F);
  return index < buttons.size() ? buttons[index] : buttons.front();
}

IDialogHost* DialogHost() { return installedHost.load(); }

void SetDialogHost(IDialogHost* host) { installedHost.store(host); }

}  // namespace vcl

void ShowMessage(const String& text) {
  if (!rtl::IsMainThread()) {
    TThread::Synchronize([&] { ShowMessage(text); });
    return;
  }
  vcl::TDialogRequest request{vcl::TDialogKind::ShowMessage, text, Application->Title(), MB_OK};
  if (vcl::IDialogHost* host = vcl::DialogHost()) host->ShowDialog(request);
}
