/*
 * Routes message boxes and file dialogs to an installed host and turns message box flags into
 * button lists. A message shown off the main thread goes to that thread's own host if it has one,
 * otherwise over to the main thread; without any host it is dropped. File dialogs use the
 * installed host alone. Execute copies the dialog's fields into a request, takes the answer back
 * only on success, and records opened files in a set that IsChosenFile consults.
 */
#include "Platform/Vcl/Dialogs.h"

#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/Publish.h"

#include <atomic>
#include <mutex>
#include <set>

namespace vcl {

namespace {
std::atomic<IDialogHost*> installedHost{nullptr};
}

std::vector<int> MessageBoxButtons(int flags) {
  // The low four bits choose the button set; the icon and default-button bits above them are
  // masked off. An unlisted value gets a lone OK.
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
    case MB_YESNOALLCANCEL:
      return {IDYES, IDNO, IDALL, IDCANCEL};
    default:
      return {IDOK};
  }
}

int MessageBoxDefaultButton(int flags) {
  std::vector<int> buttons = MessageBoxButtons(flags);
  // The default button's index sits in bits 8 to 11: MB_YESNO with MB_DEFBUTTON2 is 0x104, so
  // index 1 and IDNO. An index past the end, such as MB_OK with MB_DEFBUTTON3, falls back to the
  // first button.
  std::size_t index = static_cast<std::size_t>((flags >> 8) & 0x0F);
  return index < buttons.size() ? buttons[index] : buttons.front();
}

IDialogHost* DialogHost() { return installedHost.load(); }

void SetDialogHost(IDialogHost* host) { installedHost.store(host); }

namespace {
// Each thread starts with null here, and setting a host on one thread leaves the others unchanged.
thread_local IDialogHost* threadHost = nullptr;
}

IDialogHost* ThreadDialogHost() { return threadHost; }

void SetThreadDialogHost(IDialogHost* host) { threadHost = host; }

}  // namespace vcl

void ShowMessage(const String& text) {
  vcl::TDialogRequest request{vcl::TDialogKind::ShowMessage, text, Application->Title(), MB_OK};
  if (!rtl::IsMainThread()) {
    if (vcl::IDialogHost* own = vcl::ThreadDialogHost()) {
      own->ShowDialog(request);
      return;
    }
    // The repeated call runs on the main thread, so it passes the thread check and reaches the
    // installed host. Capturing text by reference relies on Synchronize waiting until the call is
    // done.
    TThread::Synchronize([&] { ShowMessage(text); });
    return;
  }
  if (vcl::IDialogHost* host = vcl::DialogHost()) host->ShowDialog(request);
}

namespace {

void PublishOpenDialog(vcl::TPropertyList& list) {
  vcl::TPublisher<TOpenDialog>(list)
      .Value(u"FileName", &TOpenDialog::FileName, &TOpenDialog::SetFileName)
      .Value(u"Filter", &TOpenDialog::Filter, &TOpenDialog::SetFilter)
      .Value(u"FilterIndex", &TOpenDialog::FilterIndex, &TOpenDialog::SetFilterIndex)
      .Value(u"DefaultExt", &TOpenDialog::DefaultExt, &TOpenDialog::SetDefaultExt)
      .Value(u"InitialDir", &TOpenDialog::InitialDir, &TOpenDialog::SetInitialDir)
      .Value(u"Title", &TOpenDialog::Title, &TOpenDialog::SetTitle)
      .Value(u"Options", &TOpenDialog::Options, &TOpenDialog::SetOptions);
}

}  // namespace

VESK_DEFINE_CLASS(TOpenDialog, TComponent, &vcl::Construct<TOpenDialog>, &PublishOpenDialog)
VESK_DEFINE_CLASS(TSaveDialog, TOpenDialog, &vcl::Construct<TSaveDialog>, nullptr)

TOpenDialog::TOpenDialog(TComponent* owner) : TComponent(owner) {}

namespace {

// The folder of the last file chosen in a file dialog of this run that had no folder of its own:
// the next such dialog starts there, as the user expects.
std::mutex& LastFolderMutex() {
  static std::mutex m;
  return m;
}
String& LastFolder() {
  static String folder;
  return folder;
}

}  // namespace

bool TOpenDialog::Execute() {
  vcl::IDialogHost* host = vcl::DialogHost();
  if (host == nullptr) return false;
  vcl::TFileDialogRequest request;
  request.Kind = Kind();
  request.Title = title_;
  request.Filter = filter_;
  request.FilterIndex = filterIndex_;
  request.DefaultExt = defaultExt_;
  request.InitialDir = initialDir_;
  request.FileName = fileName_;
  // The remembered folder is used only when neither InitialDir nor the file name gives one; a name
  // with either kind of slash counts as having a folder.
  if (request.InitialDir.empty() && fileName_.find_first_of(u"/\\") == String::npos) {
    std::lock_guard lock(LastFolderMutex());
    request.InitialDir = LastFolder();
  }
  request.Options = options_.Bits();
  // The host writes into the request, not the dialog, so a cancelled dialog or an empty name
  // leaves the fields as they were.
  if (!host->ShowFileDialog(request) || request.FileName.empty()) return false;
  fileName_ = request.FileName;
  // A dialog opened on a folder of the caller's own does not move where the others start.
  if (const std::size_t slash = fileName_.find_last_of(u"/\\");
      initialDir_.empty() && slash != String::npos && slash > 0) {
    std::lock_guard lock(LastFolderMutex());
    // For "/home/a/x.fp3" the last slash is at 7, which stores "/home/a". A file directly under
    // "/" has its slash at 0 and leaves the remembered folder alone.
    LastFolder() = fileName_.substr(0, slash);
  }
  filterIndex_ = request.FilterIndex;
  // A save dialog does not register its name, so choosing where to write grants no reading.
  if (Kind() == vcl::TFileDialogKind::Open) vcl::RegisterChosenFile(fileName_);
  return true;
}

namespace vcl {
namespace {

std::mutex& ChosenMutex() {
  static std::mutex m;
  return m;
}

std::set<String>& ChosenFiles() {
  static std::set<String> files;
  return files;
}

}  // namespace

void RegisterChosenFile(const String& path) {
  std::lock_guard lock(ChosenMutex());
  // Paths are stored and compared exactly as spelled: another spelling of the same file is not
  // found.
  ChosenFiles().insert(path);
}

bool IsChosenFile(const String& path) {
  std::lock_guard lock(ChosenMutex());
  return ChosenFiles().count(path) > 0;
}

void ForgetChosenFiles() {
  std::lock_guard lock(ChosenMutex());
  ChosenFiles().clear();
}

}  // namespace vcl
