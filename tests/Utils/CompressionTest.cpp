#include "Utils/Packet/Compression.h"
#include "Utils/Packet/UninitializedResize.h"
#include "InflateLimit.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <random>

using testing_support::Bytes;
using testing_support::Hex;

namespace {

TEST(Utils, CompressionAtLevelNine) {
  EXPECT_EQ(Hex(CompressAnsiString("abc")), "78 DA 4B 4C 4A 06 00 02 4D 01 27");
  EXPECT_EQ(Hex(CompressRawString("")), "78 DA 03 00 00 00 00 01");
  EXPECT_EQ(DecompressRawString(Bytes({0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01})), "");
  EXPECT_EQ(DecompressAnsiString(CompressAnsiString("abc")), "abc");
}

TEST(Utils, CompressionRoundTripOfOneMegabyte) {
  std::mt19937 rng(7);
  std::string data(1 << 20, '\0');
  // Half noise, half text: both the stored and the compressed paths of deflate are taken.
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = i < data.size() / 2 ? static_cast<char>(rng()) : "Страховой случай "[i % 17];
  const std::string packed = CompressRawString(data);
  EXPECT_EQ(packed.substr(0, 2), Bytes({0x78, 0xDA}));
  EXPECT_EQ(DecompressRawString(packed), data);
}

TEST(Utils, DecompressionErrors) {
  const std::string good = CompressRawString("Договор страхования");
  const std::string cases[] = {
      "not zlib at all",
      good.substr(0, good.size() - 3),  // truncated trailer
      good.substr(0, 2),                // header only
      std::string(),
  };
  for (const auto& input : cases) {
    try {
      DecompressRawString(input);
      ADD_FAILURE() << "no error for " << Hex(input);
    } catch (const EZDecompressionError& e) {
      EXPECT_FALSE(e.Message().empty());
    }
  }
  std::string corrupt = good;
  corrupt[corrupt.size() - 1] ^= 1;  // checksum no longer matches
  EXPECT_THROW(DecompressRawString(corrupt), EZDecompressionError);
}

TEST(Utils, Adler32AsZlibGivesIt) {
  // Every length around the 32-byte blocks and the runs between reductions, bytes of all ones
  // (the largest sums) and of noise, from the start and continued.
  std::mt19937 rng(11);
  std::string noise(3 * 5552 + 100, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  for (const std::string& bytes : {noise, std::string(noise.size(), '\xFF')})
    for (std::size_t n : {0, 1, 31, 32, 33, 63, 64, 100, 5551, 5552, 5553, 5568, 11104, 11200, 16756}) {
      const auto* p = reinterpret_cast<const Bytef*>(bytes.data());
      ASSERT_EQ(Adler32(1, bytes.data(), n), adler32(1, p, static_cast<uInt>(n))) << n;
      ASSERT_EQ(Adler32(0, bytes.data(), n), adler32(0, p, static_cast<uInt>(n))) << n;
      const std::uint32_t half = Adler32(1, bytes.data(), n / 2);
      ASSERT_EQ(Adler32(half, bytes.data() + n / 2, n - n / 2), adler32(1, p, static_cast<uInt>(n))) << n;
    }
  EXPECT_EQ(StringAdler32(""), 0u);
}

// zlib stream of `size` zero bytes, made without holding them.
std::string ZeroBomb(std::size_t size) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_RLE);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 14];
  std::size_t left = size;
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t chunk = std::min(left, zeros.size());
    left -= chunk;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    zs.avail_in = static_cast<uInt>(chunk);
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = sizeof buffer;
      deflate(&zs, flush);
      out.append(buffer, sizeof buffer - zs.avail_out);
    } while (zs.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&zs);
  return out;
}

TEST(Utils, DecompressionStopsAtItsLimit) {
  EXPECT_EQ(InflateLimit(), kMaxInflatedSize);
  {
    // A few kilobytes from outside must not claim more than the cap; at the cap they still inflate.
    const LowerInflateLimit cap(1 << 20);
    const std::string bomb = ZeroBomb(InflateLimit() + 1);
    EXPECT_LT(bomb.size(), InflateLimit() / 64);
    EXPECT_THROW(DecompressAnsiString(bomb), EZDecompressionError);
    EXPECT_EQ(DecompressAnsiString(ZeroBomb(InflateLimit())), std::string(InflateLimit(), '\0'));
  }
  EXPECT_EQ(InflateLimit(), kMaxInflatedSize);
  // At the limit it still inflates; a byte more fails, whatever the input size suggests.
  const std::string text(5000, 'x');
  const std::string packed = CompressRawString(text);
  EXPECT_EQ(DecompressRawString(packed, text.size()), text);
  EXPECT_THROW(DecompressRawString(packed, text.size() - 1), EZDecompressionError);
  EXPECT_THROW(DecompressRawString(packed, 0), EZDecompressionError);
  EXPECT_EQ(DecompressRawString(CompressRawString(""), 0), "");
}

TEST(Utils, DecompressionTakesTheAnnouncedSizeAsAHintOnly) {
  std::string text(300000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = "Полис "[i % 6];
  const std::string packed = CompressRawString(text);
  // The sender's length may be right, short, long or absurd: the bytes alone decide.
  for (const std::size_t announced :
       {text.size(), text.size() - 1, text.size() + 1, std::size_t{1}, text.size() * 3, std::size_t{1} << 40}) {
    SCOPED_TRACE(announced);
    EXPECT_EQ(DecompressRawString(packed, kMaxInflatedSize, announced), text);
  }
  EXPECT_EQ(DecompressAnsiString(packed, text.size()), text);
  // Announcing more than the limit lets nothing past it.
  EXPECT_THROW(DecompressRawString(packed, text.size() - 1, text.size()), EZDecompressionError);
  EXPECT_THROW(DecompressRawString("not zlib", kMaxInflatedSize, 8), EZDecompressionError);
}

// With the size announced right, a damaged stream fails, or reads, exactly as it does without one.
TEST(Utils, DecompressionOfADamagedStreamIsAlikeWithTheSizeAnnounced) {
  std::string text(70000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>("Договор "[i % 15] + i / 997);
  const std::string packed = CompressRawString(text);
  const auto flipped = [&](std::size_t at) {
    std::string d = packed;
    d[at] = static_cast<char>(d[at] ^ 0x10);
    return d;
  };
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut by one", packed.substr(0, packed.size() - 1)},
      {"cut before the check", packed.substr(0, packed.size() - 4)},
      {"cut in half", packed.substr(0, packed.size() / 2)},
      {"check damaged", flipped(packed.size() - 1)},
      {"body damaged", flipped(packed.size() / 2)},
      {"header damaged", flipped(1)},
      {"bytes after the end", packed + "tail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    String plain, announced;
    std::string plainBytes, announcedBytes;
    try {
      plainBytes = DecompressRawString(c.bytes);
    } catch (const EZDecompressionError& e) {
      plain = e.Message();
    }
    try {
      announcedBytes = DecompressRawString(c.bytes, kMaxInflatedSize, text.size());
    } catch (const EZDecompressionError& e) {
      announced = e.Message();
    }
    EXPECT_EQ(announced, plain);
    EXPECT_EQ(announcedBytes, plainBytes);
  }
}

TEST(Utils, Adler32StartsFromZero) {
  EXPECT_EQ(StringAdler32("abc"), 38404390u);
  EXPECT_EQ(StringAdler32(""), 0u);
  EXPECT_EQ(StringAdler32(Bytes({0x78, 0xDA, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27})), 368116400u);
  // Long input: the sums are reduced on the way without losing the result.
  const std::string big(100000, '\xFF');
  std::uint64_t a = 0, b = 0;
  for (unsigned char c : big) a = (a + c) % 65521, b = (b + a) % 65521;
  EXPECT_EQ(StringAdler32(big), static_cast<std::uint32_t>(b << 16 | a));
}

}  // namespace

// The buffers that inflating and decoding grow without clearing: what they held stays, whatever
// the sizes (large ones take huge-page advice over the part added).
TEST(Utils, GrowingATextUnclearedKeepsWhatItHeld) {
  struct Case {
    std::size_t from, to;
  };
  const Case cases[] = {{0, 10}, {5, 3}, {100, 5u << 20}, {(3u << 20) + 7, (9u << 20) + 1}, {1u << 20, 1u << 20}};
  for (const Case& c : cases) {
    std::string bytes(c.from, '\0');
    std::u16string units(c.from, u'\0');
    for (std::size_t i = 0; i < c.from; ++i) {
      bytes[i] = static_cast<char>(i * 7);
      units[i] = static_cast<char16_t>(i * 13);
    }
    utils::ResizeUninitialized(bytes, c.to);
    utils::ResizeUninitialized(units, c.to);
    ASSERT_EQ(bytes.size(), c.to);
    ASSERT_EQ(units.size(), c.to);
    const std::size_t kept = std::min(c.from, c.to);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < kept; ++i)
      wrong += bytes[i] != static_cast<char>(i * 7) || units[i] != static_cast<char16_t>(i * 13);
    EXPECT_EQ(wrong, 0u) << c.from << " -> " << c.to;
    // The added part is the caller's to write.
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(kept), bytes.end(), 'x');
    EXPECT_EQ(std::count(bytes.begin() + static_cast<std::ptrdiff_t>(kept), bytes.end(), 'x'),
              static_cast<std::ptrdiff_t>(c.to - kept));
  }
}
