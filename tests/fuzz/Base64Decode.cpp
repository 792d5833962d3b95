// Base64 text from a packet: decoding never reads or writes out of bounds, and what decodes
// encodes back to the same bytes.
#include "Utils/Text/StringUtils.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const std::string bytes = Base64DecodeBytes(text);
    if (Base64DecodeBytes(Base64EncodeBytes(bytes)) != bytes) std::abort();
  } catch (const EConvertError&) {
  }
  return 0;
}
