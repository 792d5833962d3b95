// Compressed packet values: a hostile stream gives the decompression error, never a crash, and
// what inflates deflates and inflates back to the same bytes.
#include "Utils/Compression.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string packed(reinterpret_cast<const char*>(data), size);
  try {
    const std::string bytes = DecompressRawString(packed);
    if (DecompressRawString(CompressRawString(bytes)) != bytes) std::abort();
  } catch (const EZDecompressionError&) {
  }
  return 0;
}
