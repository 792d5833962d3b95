#pragma once
// The folder choice. A dialog host that can show it implements IFolderDialogHost as well; with any
// other host the choice is cancelled.

#include "Platform/Vcl/Dialogs.h"

namespace vcl {

class IFolderDialogHost {
 public:
  virtual ~IFolderDialogHost() = default;
  // Opens on request.FileName; true with the chosen folder written there, false when cancelled. The
  // user may make a new folder in it first.
  virtual bool ShowFolderDialog(TFileDialogRequest& request) = 0;
};

}  // namespace vcl

// The folder choice, opening on folder: true with the chosen folder in it; false, the folder kept,
// when the user cancels.
inline bool SelectDirectory(const String& caption, String& folder) {
  auto* host = dynamic_cast<vcl::IFolderDialogHost*>(vcl::DialogHost());
  if (host == nullptr) return false;
  vcl::TFileDialogRequest request;
  request.Title = caption;
  request.FileName = folder;
  if (!host->ShowFolderDialog(request) || request.FileName.empty()) return false;
  folder = request.FileName;
  return true;
}
