#include "Platform/Vcl/Clipbrd.h"

#include <atomic>
#include <mutex>

namespace vcl {

namespace {

class TProcessClipboard : public IClipboardStore {
 public:
  String Text() override {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void SetText(const String& text) override {
    std::lock_guard lock(mutex_);
    text_ = text;
  }

 private:
  std::mutex mutex_;
  String text_;
};

std::atomic<IClipboardStore*> installedStore{nullptr};

IClipboardStore& Store() {
  static TProcessClipboard own;
  IClipboardStore* store = installedStore.load();
  return store != nullptr ? *store : own;
}

}  // namespace

void SetClipboardStore(IClipboardStore* store) { installedStore.store(store); }

}  // namespace vcl

String TClipboard::AsText() const { return vcl::Store().Text(); }

void TClipboard::SetAsText(const String& text) { vcl::Store().SetText(text); }

TClipboard* Clipboard() {
  static TClipboard clipboard;
  return &clipboard;
}
