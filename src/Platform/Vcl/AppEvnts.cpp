#include "Platform/Vcl/AppEvnts.h"

#include "Platform/Vcl/Publish.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace {

// Live components in creation order; touched on the main thread only.
std::vector<TApplicationEvents*>& EventsComponents() {
  static std::vector<TApplicationEvents*> list;
  return list;
}

void PublishAppEvents(vcl::TPropertyList& list) {
  vcl::TPublisher<TApplicationEvents>(list)
      .Event(u"OnActivate", &TApplicationEvents::OnActivate)
      .Event(u"OnDeactivate", &TApplicationEvents::OnDeactivate)
      .Event(u"OnMessage", &TApplicationEvents::OnMessage)
      .Event(u"OnException", &TApplicationEvents::OnException);
}

// A handler may free components: walk a copy and skip the ones gone meanwhile.
template <class F>
void ForEachLive(F&& f) {
  std::vector<TApplicationEvents*> snapshot = EventsComponents();
  for (TApplicationEvents* c : snapshot) {
    auto& live = EventsComponents();
    if (std::find(live.begin(), live.end(), c) == live.end()) continue;
    if (f(c)) break;
  }
}

}  // namespace

VESK_DEFINE_CLASS(TApplicationEvents, TComponent, &vcl::Construct<TApplicationEvents>, &PublishAppEvents)

TApplicationEvents::TApplicationEvents(TComponent* owner) : TComponent(owner) { EventsComponents().push_back(this); }

TApplicationEvents::~TApplicationEvents() {
  auto& list = EventsComponents();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

std::uint32_t RegisterWindowMessage(const AnsiString& name) {
  static std::mutex lock;
  static std::map<AnsiString, std::uint32_t> numbers;
  AnsiString key = name;
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::lock_guard<std::mutex> guard(lock);
  auto it = numbers.find(key);
  if (it != numbers.end()) return it->second;
  std::uint32_t number = 0xC000u + static_cast<std::uint32_t>(numbers.size());
  numbers.emplace(key, number);
  return number;
}

void PostAppMessage(const TMsg& msg) {
  Application->Post([msg] {
    TMsg m = msg;
    DispatchAppMessage(m);
  });
}

bool DispatchAppMessage(TMsg& msg) {
  bool handled = false;
  if (Application->OnMessage) Application->OnMessage(msg, handled);
  if (handled) return true;
  ForEachLive([&](TApplicationEvents* c) {
    if (c->OnMessage) c->OnMessage(msg, handled);
    return handled;
  });
  return handled;
}

void ApplicationActivated() {
  ForEachLive([](TApplicationEvents* c) {
    if (c->OnActivate) c->OnActivate(c);
    return false;
  });
}

void ApplicationDeactivated() {
  ForEachLive([](TApplicationEvents* c) {
    if (c->OnDeactivate) c->OnDeactivate(c);
    return false;
  });
}

bool DispatchAppException(TObject* sender, const Exception& e) {
  bool any = false;
  ForEachLive([&](TApplicationEvents* c) {
    if (!c->OnException) return false;
    any = true;
    c->OnException(sender, e);
    return false;
  });
  return any;
}
