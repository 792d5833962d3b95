// BMP files as the model reads them: the common bit depths, both row orders, and what is no BMP.

#include "Platform/Vcl/GraphicFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A BMP of the given depth from rows of palette indexes (bits <= 8) or colours (24, 32).
std::string Bmp(int width, int height, int bits, bool topDown, const std::vector<std::uint32_t>& pixels,
                const std::vector<std::uint32_t>& palette = {}) {
  // Rows are padded to a multiple of four bytes. Two pixels of 24 bits are 48 bits: (48 + 31) / 32
  // = 2 words, so 8 bytes.
  const int stride = ((width * bits + 31) / 32) * 4;
  // The pixels follow 14 bytes of file header, 40 of info header and four for each palette entry,
  // so two colours put them at 62.
  const int offset = 54 + static_cast<int>(palette.size()) * 4;
  std::string b(static_cast<std::size_t>(offset + stride * height), '\0');
  // Writes the low n bytes of v in little-endian order, as BMP fields are stored.
  auto put = [&b](int at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(at + i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, static_cast<std::uint32_t>(b.size()), 4);
  put(10, static_cast<std::uint32_t>(offset), 4);
  put(14, 40, 4);
  put(18, static_cast<std::uint32_t>(width), 4);
  // A negative height marks rows stored from the top down.
  put(22, static_cast<std::uint32_t>(topDown ? -height : height), 4);
  put(26, 1, 2);
  put(28, static_cast<std::uint32_t>(bits), 2);
  put(46, static_cast<std::uint32_t>(palette.size()), 4);
  for (std::size_t i = 0; i < palette.size(); ++i) put(54 + static_cast<int>(i) * 4, palette[i], 4);
  for (int y = 0; y < height; ++y) {
    // The pixels come in with the top row first. For a bottom-up file of height 2, row 0 goes into
    // the second stride and row 1 into the first.
    const int row = offset + stride * (topDown ? y : height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = pixels[static_cast<std::size_t>(y * width + x)];
      if (bits >= 24) {
        // Writing the low three bytes of 0xRRGGBB gives blue, green, red. At 32 bits the fourth
        // byte stays zero.
        put(row + x * (bits / 8), p, 3);
      } else {
        const int bit = x * bits;
        // The leftmost pixel takes the highest bits of a byte. At 1 bit, x = 1 shifts by 8 - 1 - 1
        // = 6 and sets 0x40; at 4 bits it shifts by 0 and fills the low half.
        b[static_cast<std::size_t>(row + bit / 8)] |= static_cast<char>(p << (8 - bits - bit % 8));
      }
    }
  }
  return b;
}

TEST(Vcl, BmpFilesOfEachDepthAndRowOrder) {
  // Pixels given as 0xRRGGBB; TColor is 0xBBGGRR.
  const std::vector<std::uint32_t> colours = {0xFF0000, 0x00FF00, 0x0000FF, 0x102030};
  const std::vector<std::uint32_t> indexes = {0, 1, 1, 0};
  const std::vector<std::uint32_t> palette = {0x00FF00FF, 0x00123456};
  const struct {
    int bits;
    bool topDown;
    const std::vector<std::uint32_t>& pixels;
    TColor topLeft, topRight, bottomRight;
  } cases[] = {
      {24, false, colours, RGB(0xFF, 0, 0), RGB(0, 0xFF, 0), RGB(0x10, 0x20, 0x30)},
      {24, true, colours, RGB(0xFF, 0, 0), RGB(0, 0xFF, 0), RGB(0x10, 0x20, 0x30)},
      {32, false, colours, RGB(0xFF, 0, 0), RGB(0, 0xFF, 0), RGB(0x10, 0x20, 0x30)},
      {8, false, indexes, RGB(0xFF, 0, 0xFF), RGB(0x12, 0x34, 0x56), RGB(0xFF, 0, 0xFF)},
      {4, true, indexes, RGB(0xFF, 0, 0xFF), RGB(0x12, 0x34, 0x56), RGB(0xFF, 0, 0xFF)},
      {1, false, indexes, RGB(0xFF, 0, 0xFF), RGB(0x12, 0x34, 0x56), RGB(0xFF, 0, 0xFF)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + (c.topDown ? " top-down" : " bottom-up"));
    TBitmap bitmap;
    vcl::ReadBmp(Bmp(2, 2, c.bits, c.topDown, c.pixels, c.bits <= 8 ? palette : std::vector<std::uint32_t>{}), bitmap);
    ASSERT_EQ(bitmap.Width(), 2);
    ASSERT_EQ(bitmap.Height(), 2);
    EXPECT_EQ(bitmap.Pixel(0, 0), c.topLeft);
    EXPECT_EQ(bitmap.Pixel(1, 0), c.topRight);
    EXPECT_EQ(bitmap.Pixel(1, 1), c.bottomRight);
  }
}

TEST(Vcl, WhatIsNoBmpIsRefusedAndLeavesTheBitmap) {
  // The full file is 54 + 16 * 48 = 822 bytes, so cutting ten leaves the headers whole and the
  // pixel data short.
  std::string truncated = Bmp(16, 16, 24, false, std::vector<std::uint32_t>(256, 0x112233));
  truncated.resize(truncated.size() - 10);
  std::string huge = Bmp(1, 1, 24, false, {0});
  huge[18] = '\x00';
  huge[19] = '\x00';
  huge[20] = '\x01';  // 65536 wide
  const std::string cases[] = {"", "not a picture", "BM", truncated, huge};
  for (const std::string& bytes : cases) {
    TBitmap bitmap;
    // The size of 3 by 3 shows whether a refused file has already altered the bitmap.
    bitmap.SetSize(3, 3);
    EXPECT_THROW(vcl::ReadBmp(bytes, bitmap), EInvalidGraphic);
    EXPECT_EQ(bitmap.Width(), 3);
  }
}

}  // namespace
