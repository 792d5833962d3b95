#pragma once
// A fast Base64 decoder for the floors, written for them and sharing nothing with the product's:
// 32 characters at a time with AVX2 (the published nibble-table method: validate and translate by
// byte shuffles, pack with two multiply-adds), four characters at a time through four tables
// otherwise. Line breaks and other blanks between groups are passed over; padding only at the end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace bench {

namespace base64detail {

// kShift[k][c]: the six bits of character c placed for position k of a group; all ones for a
// character outside the alphabet, so that any of them sets the bits above the 24 of a group.
struct Tables {
  std::uint32_t shift[4][256];
  constexpr Tables() : shift{} {
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (auto& row : shift)
      for (auto& v : row) v = 0xFFFFFFFFu;
    for (std::uint32_t v = 0; v < 64; ++v) {
      const auto c = static_cast<unsigned char>(kAlphabet[v]);
      shift[0][c] = v << 18;
      shift[1][c] = v << 12;
      shift[2][c] = v << 6;
      shift[3][c] = v;
    }
  }
};
inline constexpr Tables kTables{};

inline bool IsBlank(unsigned char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

#if defined(__x86_64__)
// Decodes 32 alphabet characters into 24 bytes (storing 32: the caller leaves room); false, with
// nothing written that counts, when any of them is outside the alphabet.
__attribute__((target("avx2"))) inline bool Block32(const unsigned char* in, unsigned char* out) {
  const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                                         0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                         0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                                         0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                           -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask2F = _mm256_set1_epi8(0x2F);
  const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(text, 4), mask2F);
  const __m256i loNibbles = _mm256_and_si256(text, mask2F);
  const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
  const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
  if (!_mm256_testz_si256(lo, hi)) return false;
  const __m256i eq2F = _mm256_cmpeq_epi8(text, mask2F);
  const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(eq2F, hiNibbles));
  const __m256i sextets = _mm256_add_epi8(text, roll);
  const __m256i pairs = _mm256_maddubs_epi16(sextets, _mm256_set1_epi32(0x01400140));
  const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  const __m256i bytes = _mm256_shuffle_epi8(
      words, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10, 9, 8, 14,
                              13, 12, -1, -1, -1, -1));
  const __m256i packed = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
  return true;
}

inline bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace base64detail

// Decodes Base64 text (in lines or not) into room of text.size() / 4 * 3 + 3 bytes; the bytes
// decoded, or -1 for a text that is not Base64.
inline long FastDecodeBase64(std::string_view text, unsigned char* to) {
  using namespace base64detail;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  unsigned char* o = to;
  std::size_t i = 0;
#if defined(__x86_64__)
  const bool wide = HasAvx2();
#endif
  while (i < n) {
#if defined(__x86_64__)
    // 32 characters written as 32 bytes: 44 characters left keep the store inside the room.
    if (wide && i + 44 <= n && Block32(p + i, o)) {
      i += 32;
      o += 24;
      continue;
    }
#endif
    if (IsBlank(p[i])) {
      ++i;
      continue;
    }
    if (i + 4 > n) return -1;
    const std::uint32_t v =
        kTables.shift[0][p[i]] | kTables.shift[1][p[i + 1]] | kTables.shift[2][p[i + 2]] | kTables.shift[3][p[i + 3]];
    if (v <= 0xFFFFFFu) {
      o[0] = static_cast<unsigned char>(v >> 16);
      o[1] = static_cast<unsigned char>(v >> 8);
      o[2] = static_cast<unsigned char>(v);
      o += 3;
      i += 4;
      continue;
    }
    // The last group, padded: "xx==" or "xxx=", and nothing but blanks after it.
    const std::uint32_t head = kTables.shift[0][p[i]] | kTables.shift[1][p[i + 1]];
    if (head > 0xFFFFFFu || p[i + 3] != '=') return -1;
    if (p[i + 2] == '=') {
      *o++ = static_cast<unsigned char>(head >> 16);
    } else {
      const std::uint32_t three = head | kTables.shift[2][p[i + 2]];
      if (three > 0xFFFFFFu) return -1;
      *o++ = static_cast<unsigned char>(three >> 16);
      *o++ = static_cast<unsigned char>(three >> 8);
    }
    for (i += 4; i < n; ++i)
      if (!IsBlank(p[i])) return -1;
  }
  return static_cast<long>(o - to);
}

}  // namespace bench
