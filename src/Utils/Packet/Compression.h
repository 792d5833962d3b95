#pragma once
// zlib streams (RFC 1950) at level 9, shared by the remote message and the parameter packet,
// and the checksum that travels in message headers.

#include "Platform/Rtl/SysUtils.h"

#include <cstddef>
#include <cstdint>

// The compression library's failure; its message is the library's own text.
VESK_DECLARE_EXCEPTION(EZCompressionError, Exception)
VESK_DECLARE_EXCEPTION(EZDecompressionError, Exception)

// Inflating stops with the decompression error past this many bytes: no real reply comes near
// it, and a small packet from outside could otherwise claim gigabytes.
inline constexpr std::size_t kMaxInflatedSize = std::size_t{256} << 20;

// The cap DecompressAnsiString applies: kMaxInflatedSize, lowered only where the cap itself is proved
// without inflating that much.
std::size_t InflateLimit();
void SetInflateLimit(std::size_t bytes);

AnsiString CompressAnsiString(const AnsiString& data);
AnsiString DecompressAnsiString(const AnsiString& data, std::size_t expected = 0);
RawByteString CompressRawString(const RawByteString& data);
// expected: the inflated size the sender announced, or 0. A stream of at most that size is inflated
// whole into one buffer of it; a wrong size costs time, not a fault.
RawByteString DecompressRawString(const RawByteString& data, std::size_t limit = kMaxInflatedSize,
                                  std::size_t expected = 0);

// Adler-32 started from 0 instead of 1, so that the empty string gives 0 ("no checksum").
std::uint32_t StringAdler32(const AnsiString& data);
// Adler-32 of the bytes continued from a previous value (1 for none), as zlib's adler32 gives it.
std::uint32_t Adler32(std::uint32_t adler, const void* data, std::size_t size);
