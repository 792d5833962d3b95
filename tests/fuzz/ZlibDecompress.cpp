// Compressed packet values: a hostile stream gives the decompression error, never a crash; what
// inflates deflates and inflates back to the same bytes, with or without its size announced; and a limit (taken from the first input
// byte) lets through exactly what fits in it.
#include "Utils/Packet/Compression.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = static_cast<std::size_t>(data[0]) * 16;
  const std::string packed(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string bytes;
  try {
    bytes = DecompressRawString(packed);
    if (DecompressRawString(CompressRawString(bytes)) != bytes) std::abort();
  } catch (const EZDecompressionError&) {
    // An announced size changes no verdict.
    try {
      DecompressRawString(packed, kMaxInflatedSize, limit + 1);
    } catch (const EZDecompressionError&) {
      return 0;
    }
    std::abort();
  }
  if (DecompressRawString(packed, kMaxInflatedSize, bytes.size()) != bytes) std::abort();
  try {
    if (DecompressRawString(packed, limit) != bytes || bytes.size() > limit) std::abort();
  } catch (const EZDecompressionError&) {
    if (bytes.size() <= limit) std::abort();
  }
  return 0;
}
