#pragma once
// Switching the keyboard input language by layout identifier ("00000419" Russian, "00000409"
// English). Linux desktops switch layouts themselves, so the default service only remembers the
// requested layout per thread.

#include "Platform/Rtl/Strings.h"

#include <mutex>
#include <vector>

namespace win {

class IKeyboardLayouts {
 public:
  virtual ~IKeyboardLayouts() = default;
  virtual String CurrentLayoutName() = 0;
  virtual void Activate(const String& layoutName) = 0;
};

class NoopKeyboardLayouts : public IKeyboardLayouts {
 public:
  String CurrentLayoutName() override;
  void Activate(const String& layoutName) override;
};

// Keeps every activation, for tests.
class RecordingKeyboardLayouts : public IKeyboardLayouts {
 public:
  String CurrentLayoutName() override {
    std::lock_guard lock(mutex_);
    return current_;
  }
  void Activate(const String& layoutName) override {
    std::lock_guard lock(mutex_);
    current_ = layoutName;
    activations_.push_back(layoutName);
  }
  std::vector<String> Activations() const {
    std::lock_guard lock(mutex_);
    return activations_;
  }

 private:
  mutable std::mutex mutex_;
  String current_ = u"00000409";
  std::vector<String> activations_;
};

IKeyboardLayouts& KeyboardLayouts();
// nullptr restores the default service; the caller keeps the installed one alive.
void SetKeyboardLayouts(IKeyboardLayouts* layouts);

}  // namespace win
