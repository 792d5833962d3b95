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
    SetCode(method);
    key_.object = target;
    fn_ = std::make_shared<const Function>(
        [target, method](Args... args) -> R { return (target->*method)(std::forward<Args>(args)...); });
  }

  template <class C, class M>
    requires std::is_base_of_v<M, C>
  Event(const C* object, R (M::*method)(Args...) const) {
    const M* target = object;
    if (target == nullptr) return;
    SetCode(method);
    key_.object = target;
    fn_ = std::make_shared<const Function>(
        [target, method](Args... args) -> R { return (target->*method)(std::forward<Args>(args)...); });
  }

  // A plain function is its own identity.
  Event(R (*function)(Args...)) {
    if (function == nullptr) return;
    SetCode(function);
    fn_ = std::make_shared<const Function>(function);
  }

  // Any other callable. Without an identity only copies of this event compare equal to it; with one,
  // every event made with the same identity does.
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Event> && !std::is_pointer_v<std::remove_cvref_t<F>> &&
             !std::is_same_v<std::remove_cvref_t<F>, std::nullptr_t> && std::is_invocable_r_v<R, F&, Args...>)
  Event(F&& callable, const void* identity = nullptr)
      : fn_(std::make_shared<const Function>(std::forward<F>(callable))) {
    key_.object = identity;
    if (identity == nullptr) key_.anonymous = fn_.get();
  }

  explicit operator bool() const { return fn_ != nullptr; }

  // Calling an empty event is a programming error.
  R operator()(Args... args) const {
    if (!fn_) throw EInvalidOperation(u"Event handler is not assigned");
    // Held for the call: a handler may free the object that owns this event.
    const std::shared_ptr<const Function> fn = fn_;
    return (*fn)(std::forward<Args>(args)...);
  }

  // The object the handler was made from (the identity key for a callable); nullptr otherwise.
  const void* Object() const { return key_.object; }

  friend bool operator==(const Event& a, const Event& b) {
    const Key& x = a.key_;
    const Key& y = b.key_;
    if (x.object != y.object || x.anonymous != y.anonymous || x.code != y.code) return false;
    if (x.type == nullptr || y.type == nullptr) return x.type == y.type;
    return *x.type == *y.type;
  }

 private:
  struct Key {
    const void* object = nullptr;
    const void* anonymous = nullptr;        // a callable without identity: its shared state
    std::array<unsigned char, 16> code{};   // bytes of the method or function pointer
    const std::type_info* type = nullptr;   // type of that pointer
  };

  template <class P>
  void SetCode(P pointer) {
    static_assert(sizeof(P) <= sizeof(Key::code), "pointer does not fit the event's identity");
    std::memcpy(key_.code.data(), &pointer, sizeof(P));
    key_.type = &typeid(P);
  }

  std::shared_ptr<const Function> fn_;
  Key key_;
};

using TNotifyEvent = Event<void(TObject* Sender)>;
