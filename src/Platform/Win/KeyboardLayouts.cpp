#include "Platform/Win/KeyboardLayouts.h"

#include <atomic>

namespace win {
namespace {

thread_local String t_layout = u"00000409";
std::atomic<IKeyboardLayouts*> g_layouts{nullptr};

}  // namespace

String NoopKeyboardLayouts::CurrentLayoutName() { return t_layout; }
void NoopKeyboardLayouts::Activate(const String& layoutName) { t_layout = layoutName; }

IKeyboardLayouts& KeyboardLayouts() {
  static NoopKeyboardLayouts noop;
  IKeyboardLayouts* l = g_layouts.load(std::memory_order_acquire);
  return l ? *l : noop;
}

void SetKeyboardLayouts(IKeyboardLayouts* layouts) { g_layouts.store(layouts, std::memory_order_release); }

}  // namespace win
