#pragma once
// Walks over thousands of components touch each one in turn, scattered over the heap by the windows
// opened and closed before: asking for the next few ahead lets their misses overlap.

#include <cstddef>

namespace rtl {

// The first bytes of an object, where a component keeps what the walks read.
inline void PrefetchObject(const void* object, std::size_t bytes = 768) {
  const char* p = static_cast<const char*>(object);
  for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(p + at);
}

// How far ahead the walks ask.
constexpr int kPrefetchAhead = 6;

}  // namespace rtl
