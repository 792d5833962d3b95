#pragma once
// Pictures that templates and prepared pages embed (BMP, PNG, JPEG), decoded once into pixels that
// every painter draws. Their bytes come from outside: sizes and dimensions are held to limits before
// anything is allocated for them.

#include "Platform/Rtl/Strings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace frx {

inline constexpr std::size_t kMaxPictureBytes = std::size_t{32} << 20;
inline constexpr int kMaxPictureSide = 10000;                      // pixels
inline constexpr std::size_t kMaxPicturePixels = std::size_t{16} << 20;  // 64 MB of pixels
// All the pictures of one document together: a few hundred small PNGs can each unpack to the
// limit above.
inline constexpr std::size_t kMaxDocumentPicturePixels = std::size_t{64} << 20;  // 256 MB

// The error of a picture past the limits.
inline constexpr std::u16string_view kPictureTooLarge = u"рисунок слишком велик";

enum class TPictureFormat : std::uint8_t { pfUnknown, pfBmp, pfPng, pfJpeg };

class TPicture {
 public:
  // Never fails: a picture that cannot be decoded, or would take more than pixelBudget pixels,
  // keeps its bytes and says why in Error().
  static std::shared_ptr<const TPicture> Decode(std::string bytes, std::size_t pixelBudget = kMaxPicturePixels);

  const std::string& Bytes() const { return bytes_; }
  TPictureFormat Format() const { return format_; }
  // A whole JPEG of three colour components, which a PDF can hold as it is (CMYK ones are stored
  // inverted, damaged ones would be copied damaged: those are given as their decoded pixels).
  bool IsRgbJpeg() const;
  bool Valid() const { return !pixels_.empty(); }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Premultiplied ARGB in native 32-bit words, rows top to bottom: what cairo's and Qt's
  // premultiplied formats hold.
  const std::vector<std::uint32_t>& Pixels() const { return pixels_; }
  // Empty for a picture that was decoded.
  const String& Error() const { return error_; }

 private:
  std::string bytes_;
  TPictureFormat format_ = TPictureFormat::pfUnknown;
  int width_ = 0, height_ = 0;
  std::vector<std::uint32_t> pixels_;
  String error_;
  bool wholeJpeg_ = false;
};

// Where a picture of width x height pixels goes in a box: stretched over it (keeping its
// proportions when asked, then centred or at the top left), or at its own size at 96 dots to the
// inch. The result may stand out of the box; painters clip it.
struct TPlacedRect {
  double X = 0, Y = 0, Width = 0, Height = 0;
};
TPlacedRect PlacePicture(double x, double y, double width, double height, int pixelsWide, int pixelsHigh,
                         bool stretched, bool keepAspectRatio, bool center);

std::string EncodeBase64(std::string_view bytes);
// False for text that is not base64 (white space is skipped).
bool DecodeBase64(std::string_view text, std::string& bytes);

}  // namespace frx
