#pragma once
// Lowers the cap of DecompressAnsiString for a scope: the cap is proved on a megabyte, not on the
// 256 MB it stands at.

#include "Utils/Packet/Compression.h"

#include <cstddef>

class LowerInflateLimit {
 public:
  explicit LowerInflateLimit(std::size_t bytes) { SetInflateLimit(bytes); }
  ~LowerInflateLimit() { SetInflateLimit(was_); }
  LowerInflateLimit(const LowerInflateLimit&) = delete;
  LowerInflateLimit& operator=(const LowerInflateLimit&) = delete;

 private:
  std::size_t was_ = InflateLimit();
};
