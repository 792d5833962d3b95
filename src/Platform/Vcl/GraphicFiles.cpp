#include "Platform/Vcl/GraphicFiles.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>

namespace vcl {

namespace {

std::mutex decoderMutex;
TPictureDecoder installedDecoder;

std::uint32_t Le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

[[noreturn]] void Invalid() { throw EInvalidGraphic(u"Неверный формат рисунка"); }

}  // namespace

void ReadBmp(const std::string& b, TBitmap& bitmap) {
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') Invalid();
  const std::uint32_t dataOffset = Le(b, 10, 4);
  const std::uint32_t headerSize = Le(b, 14, 4);
  if (headerSize < 40 || 14 + static_cast<std::size_t>(headerSize) > b.size()) Invalid();
  const auto width = static_cast<std::int32_t>(Le(b, 18, 4));
  auto height = static_cast<std::int32_t>(Le(b, 22, 4));
  const std::uint32_t bits = Le(b, 28, 2);
  const std::uint32_t compression = Le(b, 30, 4);
  const bool topDown = height < 0;
  if (topDown) height = -height;
  // Icons on buttons: anything larger than this is no picture of ours.
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) Invalid();
  if (compression != 0 && !(compression == 3 && bits == 32)) Invalid();
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) Invalid();
  std::vector<TColor> palette;
  if (bits <= 8) {
    std::uint32_t colours = Le(b, 46, 4);
    if (colours == 0) colours = 1u << bits;
    const std::size_t at = 14 + headerSize;
    if (colours > 256 || at + colours * 4 > b.size()) Invalid();
    for (std::uint32_t i = 0; i < colours; ++i) {
      const std::size_t p = at + i * 4;
      palette.push_back(RGB(static_cast<unsigned char>(b[p + 2]), static_cast<unsigned char>(b[p + 1]),
                            static_cast<unsigned char>(b[p])));
    }
  }
  const std::size_t stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
  if (dataOffset > b.size() || stride * static_cast<std::size_t>(height) > b.size() - dataOffset) Invalid();
  TBitmap out;
  out.SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    const std::size_t row = dataOffset + stride * static_cast<std::size_t>(topDown ? y : height - 1 - y);
    for (int x = 0; x < width; ++x) {
      TColor c = clBlack;
      if (bits >= 24) {
        const std::size_t p = row + static_cast<std::size_t>(x) * (bits / 8);
        c = RGB(static_cast<unsigned char>(b[p + 2]), static_cast<unsigned char>(b[p + 1]),
                static_cast<unsigned char>(b[p]));
      } else {
        const std::size_t bit = static_cast<std::size_t>(x) * bits;
        const auto byte = static_cast<unsigned char>(b[row + bit / 8]);
        const unsigned index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index >= palette.size()) Invalid();
        c = palette[index];
      }
      out.SetPixel(x, y, c);
    }
  }
  bitmap.Assign(out);
}

void SetPictureDecoder(TPictureDecoder decoder) {
  std::lock_guard lock(decoderMutex);
  installedDecoder = std::move(decoder);
}

}  // namespace vcl

void LoadBitmapFile(const String& fileName, TBitmap* bitmap) {
  std::ifstream in(rtl::StringToUtf8(fileName), std::ios::binary);
  if (!in) throw EInOutError(u"Не удалось открыть файл " + fileName);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    vcl::ReadBmp(bytes, *bitmap);
    return;
  } catch (const EInvalidGraphic&) {
  }
  vcl::TPictureDecoder decoder;
  {
    std::lock_guard lock(vcl::decoderMutex);
    decoder = vcl::installedDecoder;
  }
  if (!decoder || !decoder(bytes, *bitmap)) vcl::Invalid();
}
