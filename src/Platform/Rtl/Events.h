#pragma once
// TObject, the root of the class library, and events: closures that remember what they were made
// from, so that a handler can be saved, replaced, restored and recognised again later.

#include "Platform/Rtl/SysUtils.h"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

// Root of the class library. Objects are used by reference (pointer), never copied.
class TObject {
 public:
  TObject() = default;
  virtual ~TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;

  virtual String ClassName() const { return u"TObject"; }
};

template <class Sig>
class Event;

// An event handler: empty, an (object, method) pair, a function, or any callable. Two events are
// equal when they were made from the same (object, method) pair, the same function, the same
// identity key, or are copies of one callable; empty events equal each other.
template <class R, class... Args>
class Event<R(Args...)> {
 public:
  using Function = std::function<R(Args...)>;

  Event() = default;
  Event(std::nullptr_t) {}

  template <class C, class M>
    requires std::is_base_of_v<M, C>
  Event(C* object, R (M::*method)(Args...)) {
    M* target = object;
    if (target == nullptr) return;
    Key key;
    SetCode(key, method);
    key.object = target;
    held_ = std::make_shared<const Held>(
        key, [target, method](Args... args) -> R { return (target->*method)(std::forward<Args>(args)...); });
  }

  template <class C, class M>
    requires std::is_base_of_v<M, C>
  Event(const C* object, R (M::*method)(Args...) const) {
    const M* target = object;
    if (target == nullptr) return;
    Key key;
    SetCode(key, method);
    key.object = target;
    held_ = std::make_shared<const Held>(
        key, [target, method](Args... args) -> R { return (target->*method)(std::forward<Args>(args)...); });
  }

  // A plain function is its own identity.
  Event(R (*function)(Args...)) {
    if (function == nullptr) return;
    Key key;
    SetCode(key, function);
    held_ = std::make_shared<const Held>(key, function);
  }

  // Any other callable. Without an identity only copies of this event compare equal to it; with one,
  // every event made with the same identity does.
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Event> && !std::is_pointer_v<std::remove_cvref_t<F>> &&
             !std::is_same_v<std::remove_cvref_t<F>, std::nullptr_t> && std::is_invocable_r_v<R, F&, Args...>)
  Event(F&& callable, const void* identity = nullptr) {
    // Without an identity the shared state is one: made first, then named by its own address.
    auto held = std::make_shared<Held>(Key{}, std::forward<F>(callable));
    held->key.object = identity;
    if (identity == nullptr) held->key.anonymous = held.get();
    held_ = std::move(held);
  }

  explicit operator bool() const { return held_ != nullptr; }

  // Calling an empty event is a programming error.
  R operator()(Args... args) const {
    if (!held_) throw EInvalidOperation(u"Event handler is not assigned");
    // Held for the call: a handler may free the object that owns this event.
    const std::shared_ptr<const Held> held = held_;
    return held->fn(std::forward<Args>(args)...);
  }

  // The object the handler was made from (the identity key for a callable); nullptr otherwise.
  const void* Object() const { return held_ ? held_->key.object : nullptr; }

  friend bool operator==(const Event& a, const Event& b) { return Same(a.held_.get(), b.held_.get()); }

  // The handler's shared state without its type, for holders of events of any type (the values of
  // published event members): kept and given back without a copy of the handler.
  std::shared_ptr<const void> Shared() const { return held_; }
  static Event FromShared(std::shared_ptr<const void> shared) {
    Event e;
    e.held_ = std::static_pointer_cast<const Held>(std::move(shared));
    return e;
  }
  // Whether two such states, of this event type, are equal events.
  static bool SameShared(const void* a, const void* b) {
    return Same(static_cast<const Held*>(a), static_cast<const Held*>(b));
  }

 private:
  struct Key {
    const void* object = nullptr;
    const void* anonymous = nullptr;        // a callable without identity: its shared state
    std::array<unsigned char, 16> code{};   // bytes of the method or function pointer
    const std::type_info* type = nullptr;   // type of that pointer
  };

  // The identity and the callable in one block: an event is a single pointer, and the thousands of
  // empty ones a large window's controls carry cost no more than that.
  struct Held {
    template <class F>
    Held(const Key& k, F&& f) : key(k), fn(std::forward<F>(f)) {}
    Key key;
    Function fn;
  };

  static bool Same(const Held* a, const Held* b) {
    if (a == b) return true;
    static const Key none{};
    const Key& x = a != nullptr ? a->key : none;
    const Key& y = b != nullptr ? b->key : none;
    if (x.object != y.object || x.anonymous != y.anonymous || x.code != y.code) return false;
    if (x.type == nullptr || y.type == nullptr) return x.type == y.type;
    return *x.type == *y.type;
  }

  template <class P>
  static void SetCode(Key& key, P pointer) {
    static_assert(sizeof(P) <= sizeof(Key::code), "pointer does not fit the event's identity");
    std::memcpy(key.code.data(), &pointer, sizeof(P));
    key.type = &typeid(P);
  }

  std::shared_ptr<const Held> held_;
};

using TNotifyEvent = Event<void(TObject* Sender)>;
