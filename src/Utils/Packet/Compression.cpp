#include "Utils/Packet/Compression.h"

#include "Utils/Packet/UninitializedResize.h"

#include <zlib.h>

#include <atomic>
#include <limits>

namespace {

String ZlibMessage(int code, const z_stream& stream) {
  if (stream.msg) return rtl::Utf8ToString(stream.msg);
  switch (code) {
    case Z_BUF_ERROR: return u"buffer error";
    case Z_MEM_ERROR: return u"insufficient memory";
    case Z_DATA_ERROR: return u"data error";
    case Z_STREAM_ERROR: return u"stream error";
    case Z_VERSION_ERROR: return u"incompatible version";
    default: return u"error " + IntToStr(code);
  }
}

// zlib counts in 32-bit units; larger inputs go in slices.
constexpr std::size_t kSlice = std::numeric_limits<uInt>::max() / 2;

}  // namespace

RawByteString CompressRawString(const RawByteString& data) {
  z_stream zs{};
  if (const int rc = deflateInit(&zs, Z_BEST_COMPRESSION); rc != Z_OK) throw EZCompressionError(ZlibMessage(rc, zs));
  RawByteString out;
  out.resize(deflateBound(&zs, static_cast<uLong>(std::min(data.size(), kSlice))) + 64);
  std::size_t produced = 0;
  std::size_t consumed = 0;
  int rc = Z_OK;
  do {
    const std::size_t chunk = std::min(data.size() - consumed, kSlice);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
    zs.avail_in = static_cast<uInt>(chunk);
    consumed += chunk;
    const int flush = consumed == data.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      if (produced == out.size()) out.resize(out.size() * 2);
      const std::size_t room = std::min(out.size() - produced, kSlice);
      zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
      zs.avail_out = static_cast<uInt>(room);
      rc = deflate(&zs, flush);
      produced += room - zs.avail_out;
      if (rc == Z_STREAM_ERROR) {
        const String msg = ZlibMessage(rc, zs);
        deflateEnd(&zs);
        throw EZCompressionError(msg);
      }
    } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  } while (consumed < data.size());
  deflateEnd(&zs);
  out.resize(produced);
  return out;
}

RawByteString DecompressRawString(const RawByteString& data, std::size_t limit, std::size_t expected) {
  z_stream zs{};
  if (const int rc = inflateInit(&zs); rc != Z_OK) throw EZDecompressionError(ZlibMessage(rc, zs));
  // The buffer never grows past limit + 1 bytes: one byte more than allowed tells the overflow.
  const std::size_t most = limit + 1;
  RawByteString out;
  // One byte past the announced size: the stream's end is then seen without a second buffer. A size
  // that deflate cannot reach from these bytes (1032 to 1 at most) is ignored, not allocated.
  const bool believable = expected > 0 && expected / 1032 <= data.size();
  const std::size_t first = believable ? expected + 1 : std::max<std::size_t>(data.size() * 4, 256);
  // inflate writes every byte it reports; the rest is cut off at the end, never read.
  utils::ResizeUninitialized(out, std::min(first, most));
  std::size_t produced = 0;
  std::size_t consumed = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0 && consumed < data.size()) {
      const std::size_t chunk = std::min(data.size() - consumed, kSlice);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
      zs.avail_in = static_cast<uInt>(chunk);
      consumed += chunk;
    }
    if (produced == out.size()) utils::ResizeUninitialized(out, std::min(out.size() * 2, most));
    const std::size_t room = std::min(out.size() - produced, kSlice);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    zs.avail_out = static_cast<uInt>(room);
    rc = inflate(&zs, Z_NO_FLUSH);
    produced += room - zs.avail_out;
    if (produced > limit) {
      inflateEnd(&zs);
      throw EZDecompressionError(u"inflated data larger than " + IntToStr(static_cast<std::int64_t>(limit)) + u" bytes");
    }
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR ||
        (rc == Z_BUF_ERROR && zs.avail_in == 0 && consumed == data.size())) {
      // A truncated stream ends in a buffer error with no input left.
      const String msg = rc == Z_BUF_ERROR ? String(u"unexpected end of data") : ZlibMessage(rc, zs);
      inflateEnd(&zs);
      throw EZDecompressionError(msg);
    }
  }
  inflateEnd(&zs);
  out.resize(produced);
  return out;
}

namespace {
std::atomic<std::size_t> inflateLimit{kMaxInflatedSize};
}  // namespace

std::size_t InflateLimit() { return inflateLimit.load(std::memory_order_relaxed); }
void SetInflateLimit(std::size_t bytes) { inflateLimit.store(bytes, std::memory_order_relaxed); }

AnsiString CompressAnsiString(const AnsiString& data) { return CompressRawString(data); }
AnsiString DecompressAnsiString(const AnsiString& data, std::size_t expected) {
  return DecompressRawString(data, InflateLimit(), expected);
}

std::uint32_t StringAdler32(const AnsiString& data) {
  // The usual recurrence with A starting at 0: B picks up no extra n*1 term.
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::size_t i = 0;
  const std::size_t n = data.size();
  while (i < n) {
    // 5552 keeps the sums below 2^32 between reductions, as zlib does.
    const std::size_t end = std::min(n, i + 5552);
    for (; i < end; ++i) {
      a += static_cast<unsigned char>(data[i]);
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  return static_cast<std::uint32_t>((b << 16) | a);
}
