#pragma once
// zlib streams (RFC 1950) at level 9, shared by the remote message and the parameter packet,
// and the checksum that travels in message headers.

#include "Platform/Rtl/SysUtils.h"

#include <cstdint>

// The compression library's failure; its message is the library's own text.
VESK_DECLARE_EXCEPTION(EZCompressionError, Exception)
VESK_DECLARE_EXCEPTION(EZDecompressionError, Exception)

AnsiString CompressAnsiString(const AnsiString& data);
AnsiString DecompressAnsiString(const AnsiString& data);
RawByteString CompressRawString(const RawByteString& data);
RawByteString DecompressRawString(const RawByteString& data);

// Adler-32 started from 0 instead of 1, so that the empty string gives 0 ("no checksum").
std::uint32_t StringAdler32(const AnsiString& data);
