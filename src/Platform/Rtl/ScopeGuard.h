#pragma once
// Undo that runs however a block is left, the way the original's try/finally did.

#include <exception>
#include <utility>

namespace rtl {

// Runs the undo when the block ends. While an error is already leaving the block, that first error
// is the one that travels on: a failing undo then cannot end the program.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F undo) : undo_(std::move(undo)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() noexcept(false) {
    if (!armed_) return;
    if (std::uncaught_exceptions() == pending_) {
      undo_();
      return;
    }
    try {
      undo_();
    } catch (...) {
    }
  }
  // The block's work made the undo needless (or another owner takes it over).
  void Release() { armed_ = false; }

 private:
  F undo_;
  int pending_ = std::uncaught_exceptions();
  bool armed_ = true;
};

// Gives a variable a value for the length of a block, and its own value back after.
template <class T>
class RestoreValue {
 public:
  RestoreValue(T& target, T value) : target_(target), saved_(std::move(target)) { target_ = std::move(value); }
  RestoreValue(const RestoreValue&) = delete;
  RestoreValue& operator=(const RestoreValue&) = delete;
  ~RestoreValue() { target_ = std::move(saved_); }

 private:
  T& target_;
  T saved_;
};

}  // namespace rtl
