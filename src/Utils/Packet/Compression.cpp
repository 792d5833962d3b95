#include "Utils/Packet/Compression.h"

#include "Utils/Packet/UninitializedResize.h"
#include "Utils/System/Processor.h"

#include <libdeflate.h>
#include <zlib.h>

#include <atomic>
#include <limits>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

constexpr std::uint32_t kAdlerBase = 65521;
// Bytes summed between reductions: the sums stay below 2^32.
constexpr std::size_t kAdlerRun = 5552;

#if defined(__x86_64__)
// Whole blocks of 32 bytes. Over the blocks of a run with sums S_j, the second sum gains for each
// byte its distance from the run's end: 32 times the sums of the blocks before each block (Q), and
// within each block the weights 32 down to 1 (W).
__attribute__((target("avx2"))) void AdlerBlocks(std::uint32_t& a, std::uint32_t& b, const unsigned char* p,
                                                 std::size_t blocks) {
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                           13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  while (blocks > 0) {
    const std::size_t run = std::min(blocks, kAdlerRun / 32);
    __m256i sums = zero, before = zero, weighted = zero;
    for (std::size_t j = 0; j < run; ++j, p += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      before = _mm256_add_epi64(before, sums);
      sums = _mm256_add_epi64(sums, _mm256_sad_epu8(v, zero));
      weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
    }
    alignas(32) std::uint64_t s[4], q[4];
    alignas(32) std::uint32_t w[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(s), sums);
    _mm256_store_si256(reinterpret_cast<__m256i*>(q), before);
    _mm256_store_si256(reinterpret_cast<__m256i*>(w), weighted);
    const std::uint64_t total = s[0] + s[1] + s[2] + s[3];
    const std::uint64_t distance = 32 * (q[0] + q[1] + q[2] + q[3]) + w[0] + w[1] + w[2] + w[3] + w[4] + w[5] + w[6] + w[7];
    b = static_cast<std::uint32_t>((b + 32 * run * std::uint64_t{a} + distance) % kAdlerBase);
    a = static_cast<std::uint32_t>((a + total) % kAdlerBase);
    blocks -= run;
  }
}

#endif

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

namespace {

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// A stream of a believable known size inflated whole, about twice as fast as zlib. False, with
// nothing kept, for anything short of a clean stream of at most the size (and the limit): zlib
// then decides it as it always did, errors and their texts included.
bool InflateKnownSize(const RawByteString& data, std::size_t limit, std::size_t expected, RawByteString& out) {
  if (expected > limit) return false;
  thread_local std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return false;
  utils::ResizeUninitialized(out, expected);
  std::size_t read = 0, produced = 0;
  const libdeflate_result rc = libdeflate_zlib_decompress_ex(decompressor.get(), data.data(), data.size(), out.data(),
                                                             out.size(), &read, &produced);
  if (rc != LIBDEFLATE_SUCCESS) return false;
  out.resize(produced);
  return true;
}

}  // namespace

RawByteString DecompressRawString(const RawByteString& data, std::size_t limit, std::size_t expected) {
  // A size that deflate cannot reach from these bytes (1032 to 1 at most) is ignored, not allocated.
  const bool believable = expected > 0 && expected / 1032 <= data.size();
  if (RawByteString whole; believable && InflateKnownSize(data, limit, expected, whole)) return whole;
  z_stream zs{};
  if (const int rc = inflateInit(&zs); rc != Z_OK) throw EZDecompressionError(ZlibMessage(rc, zs));
  // The stream's check is made here over the whole output at once, several times faster than
  // zlib's own as it goes.
  inflateValidate(&zs, 0);
  // The buffer never grows past limit + 1 bytes: one byte more than allowed tells the overflow.
  const std::size_t most = limit + 1;
  RawByteString out;
  // One byte past the announced size: the stream's end is then seen without a second buffer.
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
  // The stream ends with the check, four bytes high first.
  const std::size_t end = consumed - zs.avail_in;
  const auto* trailer = reinterpret_cast<const unsigned char*>(data.data() + end - 4);
  const std::uint32_t check = std::uint32_t{trailer[0]} << 24 | std::uint32_t{trailer[1]} << 16 |
                              std::uint32_t{trailer[2]} << 8 | trailer[3];
  if (Adler32(1, out.data(), produced) != check) throw EZDecompressionError(u"incorrect data check");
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

// The usual recurrence with A starting at 0: B picks up no extra n*1 term.
std::uint32_t StringAdler32(const AnsiString& data) { return Adler32(0, data.data(), data.size()); }

std::uint32_t Adler32(std::uint32_t adler, const void* data, std::size_t size) {
  std::uint32_t a = adler & 0xFFFF;
  std::uint32_t b = adler >> 16;
  const auto* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
  if (utils::ProcessorHasAvx2() && size >= 32) {
    AdlerBlocks(a, b, p, size / 32);
    p += size / 32 * 32;
    size %= 32;
  }
#endif
  while (size > 0) {
    const std::size_t run = std::min(size, kAdlerRun);
    for (std::size_t i = 0; i < run; ++i) {
      a += p[i];
      b += a;
    }
    a %= kAdlerBase;
    b %= kAdlerBase;
    p += run;
    size -= run;
  }
  return b << 16 | a;
}
