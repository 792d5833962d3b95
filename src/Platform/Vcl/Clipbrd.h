#pragma once
// The clipboard. Headless it is a text held by the process; a backend installs the desktop's.

#include "Platform/Rtl/Events.h"

namespace vcl {

class IClipboardStore {
 public:
  virtual ~IClipboardStore() = default;
  virtual String Text() = 0;
  virtual void SetText(const String& text) = 0;
};

// nullptr restores the process's own store; the caller keeps the installed one alive.
void SetClipboardStore(IClipboardStore* store);

}  // namespace vcl

class TClipboard : public TObject {
 public:
  String ClassName() const override { return u"TClipboard"; }
  String AsText() const;
  void SetAsText(const String& text);
  bool HasText() const { return !AsText().empty(); }
  void Clear() { SetAsText(String()); }
};

// The process-wide clipboard.
TClipboard* Clipboard();
