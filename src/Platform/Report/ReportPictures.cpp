#include "Platform/Report/ReportPictures.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace frx {

namespace {

const String kTooLarge(kPictureTooLarge);

// The pixels the picture being decoded may take (one thread decodes one picture at a time).
thread_local std::size_t budget = kMaxPicturePixels;

bool Fits(long long width, long long height) {
  return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
         static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) <= std::min(budget, kMaxPicturePixels);
}

std::uint32_t Premultiplied(unsigned a, unsigned r, unsigned g, unsigned b) {
  if (a != 255) {
    r = (r * a + 127) / 255;
    g = (g * a + 127) / 255;
    b = (b * a + 127) / 255;
  }
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// ---- PNG, through libpng's simplified reader, which reports the size before decoding ----

// The chunks that make the picture, each checked to lie within the file before libpng sees it: a
// text, profile or other note that draws nothing is left out unread, as libpng would allocate
// whatever length it declares before finding the file too short.
bool PngChunksToDecode(const std::string& bytes, std::string& out) {
  static constexpr std::string_view kDrawn[] = {"tRNS", "gAMA", "sRGB", "cHRM", "sBIT", "bKGD"};
  auto be32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 | static_cast<unsigned char>(bytes[at + 3]);
  };
  out.assign(bytes, 0, 8);
  std::size_t at = 8;
  bool header = false;
  while (at + 12 <= bytes.size()) {
    const std::uint32_t length = be32(at);
    if (length > bytes.size() - at - 12) return false;
    const std::string_view type(bytes.data() + at + 4, 4);
    if (!header && type != "IHDR") return false;
    header = true;
    const bool critical = (type[0] & 0x20) == 0;
    if (critical || std::find(std::begin(kDrawn), std::end(kDrawn), type) != std::end(kDrawn)) out.append(bytes, at, 12 + length);
    at += 12 + length;
    if (type == "IEND") return true;
  }
  return header && at == bytes.size();
}

bool DecodePng(const std::string& file, int& width, int& height, std::vector<std::uint32_t>& pixels, String& error) {
  std::string bytes;
  if (!PngChunksToDecode(file, bytes)) {
    error = u"файл PNG поврежден";
    return false;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    error = u"файл PNG поврежден";
    return false;
  }
  if (!Fits(image.width, image.height)) {
    png_image_free(&image);
    error = kTooLarge;
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    error = u"файл PNG поврежден";
    return false;
  }
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = Premultiplied(rgba[i * 4 + 3], rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]);
  return true;
}

// ---- JPEG, through libjpeg; its errors come back by longjmp, so nothing with a destructor is
// made in the decoding frame after the jump point ----

struct TJpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  int warnings = 0;  // corrupt data libjpeg read past
};

void JpegFailed(j_common_ptr info) { std::longjmp(reinterpret_cast<TJpegError*>(info->err)->jump, 1); }
void JpegQuiet(j_common_ptr info, int level) {
  if (level < 0) ++reinterpret_cast<TJpegError*>(info->err)->warnings;
}
// A progressive file of countless tiny scans takes minutes to decode: past this many it is refused,
// as libjpeg-turbo's own tools do.
constexpr int kMaxJpegScans = 500;
void JpegProgress(j_common_ptr info) {
  if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans)
    info->err->error_exit(info);
}
void JpegNoMessage(j_common_ptr) {}

// whole: the file read to its end without libjpeg passing over damaged data, so that a PDF may
// hold its bytes as they are.
bool DecodeJpeg(const std::string& bytes, int& width, int& height, std::vector<std::uint32_t>& pixels,
                std::vector<unsigned char>& row, String& error, bool& whole) {
  jpeg_decompress_struct info;
  TJpegError failure;
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = JpegFailed;
  failure.manager.emit_message = JpegQuiet;
  failure.manager.output_message = JpegNoMessage;
  if (setjmp(failure.jump) != 0) {
    jpeg_destroy_decompress(&info);
    pixels.clear();
    error = u"файл JPEG поврежден";
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_progress_mgr progress{};
  progress.progress_monitor = JpegProgress;
  info.progress = &progress;
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (!Fits(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    error = kTooLarge;
    return false;
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&info);
  width = static_cast<int>(info.output_width);
  height = static_cast<int>(info.output_height);
  pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  row.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(info.output_components));
  while (info.output_scanline < info.output_height) {
    unsigned char* line = row.data();
    const std::size_t y = info.output_scanline;
    if (jpeg_read_scanlines(&info, &line, 1) != 1) break;
    std::uint32_t* out = pixels.data() + y * static_cast<std::size_t>(width);
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = line + static_cast<std::size_t>(x) * static_cast<std::size_t>(info.output_components);
      if (cmyk) {
        // Such files are written inverted, as Adobe's programs do: 255 is no ink.
        const unsigned k = p[3];
        out[x] = Premultiplied(255, p[0] * k / 255, p[1] * k / 255, p[2] * k / 255);
      } else {
        out[x] = Premultiplied(255, p[0], p[1], p[2]);
      }
    }
  }
  const bool complete = info.output_scanline == info.output_height;
  if (complete) jpeg_finish_decompress(&info);
  whole = complete && failure.warnings == 0;
  jpeg_destroy_decompress(&info);
  return true;
}

// ---- BMP: the Windows bitmap file, uncompressed or with bit fields, 1 to 32 bits a pixel ----

std::uint32_t U32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
unsigned U16(const std::string& b, std::size_t at) {
  return static_cast<unsigned>(static_cast<unsigned char>(b[at])) | static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 8;
}

// The value of a bit field scaled to 0..255.
unsigned Field(std::uint32_t value, std::uint32_t mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1u) == 0) ++shift;
  const std::uint32_t max = mask >> shift;
  return static_cast<unsigned>((static_cast<std::uint64_t>((value & mask) >> shift) * 255 + max / 2) / max);
}

bool DecodeBmp(const std::string& b, int& width, int& height, std::vector<std::uint32_t>& pixels, String& error) {
  error = u"файл BMP поврежден или в неизвестном виде";
  if (b.size() < 26) return false;
  const std::uint32_t dataAt = U32(b, 10);
  const std::uint32_t headerSize = U32(b, 14);
  long long w = 0, h = 0;
  unsigned bits = 0;
  std::uint32_t compression = 0, colorsUsed = 0;
  std::size_t paletteAt = 0, paletteEntry = 4;
  std::uint32_t masks[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0};
  if (headerSize == 12) {
    w = U16(b, 18);
    h = static_cast<std::int16_t>(U16(b, 20));
    bits = U16(b, 24);
    paletteAt = 26;
    paletteEntry = 3;
  } else if (headerSize >= 40 && headerSize <= 124 && b.size() >= 14 + std::size_t{headerSize}) {
    w = static_cast<std::int32_t>(U32(b, 18));
    h = static_cast<std::int32_t>(U32(b, 22));
    bits = U16(b, 28);
    compression = U32(b, 30);
    colorsUsed = U32(b, 46);
    paletteAt = 14 + headerSize;
    if (compression == 3 || compression == 6) {
      std::size_t maskAt = 54;
      if (headerSize == 40) {
        paletteAt += compression == 6 ? 16 : 12;  // the masks follow a short header
      }
      if (b.size() < maskAt + 16) return false;
      for (int i = 0; i < (compression == 6 || headerSize > 52 ? 4 : 3); ++i) masks[i] = U32(b, maskAt + 4 * static_cast<std::size_t>(i));
    } else if (compression != 0) {
      error = u"сжатые рисунки BMP не поддерживаются";
      return false;
    }
  } else {
    return false;
  }
  const bool topDown = h < 0;
  if (topDown) h = -h;
  if (!Fits(w, h)) {
    error = w > 0 && h > 0 ? kTooLarge : error;
    return false;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (bits == 16 && compression == 0) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  std::vector<std::uint32_t> palette;
  if (bits <= 8) {
    std::size_t count = colorsUsed != 0 && colorsUsed <= (1u << bits) ? colorsUsed : (1u << bits);
    if (paletteAt + count * paletteEntry > b.size()) return false;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = paletteAt + i * paletteEntry;
      palette.push_back(Premultiplied(255, static_cast<unsigned char>(b[at + 2]), static_cast<unsigned char>(b[at + 1]),
                                      static_cast<unsigned char>(b[at])));
    }
  }
  const std::size_t stride = ((static_cast<std::size_t>(w) * bits + 31) / 32) * 4;
  if (dataAt > b.size() || stride * static_cast<std::size_t>(h) > b.size() - dataAt) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  const bool alpha = masks[3] != 0;
  for (int y = 0; y < height; ++y) {
    const std::size_t row = dataAt + stride * static_cast<std::size_t>(topDown ? y : height - 1 - y);
    std::uint32_t* out = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (int x = 0; x < width; ++x) {
      const std::size_t ux = static_cast<std::size_t>(x);
      if (bits <= 8) {
        const unsigned byte = static_cast<unsigned char>(b[row + ux * bits / 8]);
        const unsigned shift = 8 - bits - (ux * bits % 8);
        const unsigned index = (byte >> shift) & ((1u << bits) - 1);
        out[x] = index < palette.size() ? palette[index] : 0xFF000000u;
      } else if (bits == 24) {
        const std::size_t at = row + ux * 3;
        out[x] = Premultiplied(255, static_cast<unsigned char>(b[at + 2]), static_cast<unsigned char>(b[at + 1]),
                               static_cast<unsigned char>(b[at]));
      } else {
        const std::uint32_t v = bits == 16 ? U16(b, row + ux * 2) : U32(b, row + ux * 4);
        out[x] = Premultiplied(alpha ? Field(v, masks[3]) : 255, Field(v, masks[0]), Field(v, masks[1]), Field(v, masks[2]));
      }
    }
  }
  error.clear();
  return true;
}

TPictureFormat Sniff(const std::string& b) {
  if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1A\n", 8) == 0) return TPictureFormat::pfPng;
  if (b.size() >= 3 && std::memcmp(b.data(), "\xFF\xD8\xFF", 3) == 0) return TPictureFormat::pfJpeg;
  if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return TPictureFormat::pfBmp;
  return TPictureFormat::pfUnknown;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::shared_ptr<const TPicture> TPicture::Decode(std::string bytes, std::size_t pixelBudget) {
  budget = pixelBudget;
  auto picture = std::make_shared<TPicture>();
  picture->bytes_ = std::move(bytes);
  const std::string& b = picture->bytes_;
  picture->format_ = Sniff(b);
  bool decoded = false;
  if (b.size() > kMaxPictureBytes) {
    picture->error_ = kTooLarge;
  } else {
    switch (picture->format_) {
      case TPictureFormat::pfPng:
        decoded = DecodePng(b, picture->width_, picture->height_, picture->pixels_, picture->error_);
        break;
      case TPictureFormat::pfJpeg: {
        std::vector<unsigned char> row;
        decoded = DecodeJpeg(b, picture->width_, picture->height_, picture->pixels_, row, picture->error_, picture->wholeJpeg_);
        break;
      }
      case TPictureFormat::pfBmp:
        decoded = DecodeBmp(b, picture->width_, picture->height_, picture->pixels_, picture->error_);
        break;
      case TPictureFormat::pfUnknown:
        picture->error_ = b.empty() ? u"рисунок пуст" : u"рисунок не в виде BMP, PNG или JPEG";
        break;
    }
  }
  if (!decoded) {
    picture->pixels_.clear();
    picture->pixels_.shrink_to_fit();
    picture->width_ = picture->height_ = 0;
    if (picture->error_.empty()) picture->error_ = u"рисунок не удалось прочитать";
  }
  return picture;
}

TPlacedRect PlacePicture(double x, double y, double width, double height, int pixelsWide, int pixelsHigh, bool stretched,
                         bool keepAspectRatio, bool center) {
  TPlacedRect r{x, y, width, height};
  if (pixelsWide <= 0 || pixelsHigh <= 0) return r;
  if (!stretched) {
    r.Width = pixelsWide * 25.4 / 96;
    r.Height = pixelsHigh * 25.4 / 96;
  } else if (keepAspectRatio) {
    const double scale = std::min(width / pixelsWide, height / pixelsHigh);
    r.Width = pixelsWide * scale;
    r.Height = pixelsHigh * scale;
  }
  if (center) {
    r.X = x + (width - r.Width) / 2;
    r.Y = y + (height - r.Height) / 2;
  }
  return r;
}

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool DecodeBase64(std::string_view text, std::string& bytes) {
  bytes.clear();
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t v = 0;
  int count = 0, padding = 0;
  for (char c : text) {
    int d;
    if (c >= 'A' && c <= 'Z') d = c - 'A';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
    else if (c >= '0' && c <= '9') d = c - '0' + 52;
    else if (c == '+') d = 62;
    else if (c == '/') d = 63;
    else if (c == '=') {
      ++padding;
      d = 0;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      continue;
    } else {
      return false;
    }
    if (padding != 0 && c != '=') return false;
    v = v << 6 | static_cast<std::uint32_t>(d);
    if (++count == 4) {
      bytes += static_cast<char>(v >> 16);
      if (padding < 2) bytes += static_cast<char>((v >> 8) & 0xFF);
      if (padding < 1) bytes += static_cast<char>(v & 0xFF);
      v = 0;
      count = 0;
    }
  }
  return count == 0 && padding <= 2;
}

bool TPicture::IsRgbJpeg() const {
  if (format_ != TPictureFormat::pfJpeg || !wholeJpeg_) return false;
  const std::string& b = bytes_;
  for (std::size_t i = 2; i + 9 < b.size();) {
    if (static_cast<unsigned char>(b[i]) != 0xFF) return false;
    const unsigned marker = static_cast<unsigned char>(b[i + 1]);
    const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(b[i + 2])) << 8 | static_cast<unsigned char>(b[i + 3]);
    if (marker >= 0xC0 && marker <= 0xC2) return static_cast<unsigned char>(b[i + 9]) == 3;
    if (marker == 0xD9 || marker == 0xDA || length < 2) return false;
    i += 2 + length;
  }
  return false;
}

}  // namespace frx
