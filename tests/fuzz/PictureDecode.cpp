// Pictures embedded in templates and prepared pages are outside bytes: any of them either decode
// into pixels within the limits, or keep their bytes with a reason, and never read past their end.
#include "Platform/Report/ReportPictures.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto picture = frx::TPicture::Decode(bytes);
  if (picture->Bytes() != bytes) std::abort();
  if (picture->Valid()) {
    if (picture->Width() <= 0 || picture->Height() <= 0 || picture->Width() > frx::kMaxPictureSide ||
        picture->Height() > frx::kMaxPictureSide ||
        picture->Pixels().size() != static_cast<std::size_t>(picture->Width()) * static_cast<std::size_t>(picture->Height()))
      std::abort();
    // Premultiplied: no colour brighter than its alpha.
    for (std::uint32_t p : picture->Pixels())
      if (((p >> 16) & 0xFF) > (p >> 24) || ((p >> 8) & 0xFF) > (p >> 24) || (p & 0xFF) > (p >> 24)) std::abort();
  } else if (picture->Error().empty()) {
    std::abort();
  }
  return 0;
}
