#pragma once
// Byte-level helpers of the packet's XML text: the byte-preserving view that the parser reads, the
// way back to bytes, and the masked copy that goes to the log.

#include "Platform/Rtl/Strings.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace utils {

// The packet text as UTF-8 for the XML parser: every byte becomes its Windows-1251 character
// (0x98 included), so the bytes of any content can be recovered. While mapping, the text is held
// to the well-formedness rules that the parser itself does not enforce: no control characters
// but TAB, LF and CR, no DTD, only the predefined entities and references to legal characters,
// no "<" in attribute values, no "]]>" in text, no "--" inside comments, an XML declaration only
// at the very start, and one root element with nothing but white space around it. A breach
// raises Exception with the reason and the byte offset.
class MappedPacketText {
 public:
  explicit MappedPacketText(std::string_view bytes);
  // Writable: the parser works in place.
  char* Data() { return data_.get(); }
  std::size_t Size() const { return size_; }
  // The byte offset in the original text of an offset in the mapped one.
  static std::size_t SourceOffset(std::string_view bytes, std::size_t mappedOffset);

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

// UTF-8 of Windows-1251 characters back to bytes; characters outside the code page become '?'.
RawByteString Utf8ToAnsiBytes(std::string_view utf8);
// Appends the Windows-1251 bytes of a text ('?' for characters outside the code page).
void AppendAnsi(std::string& out, std::u16string_view text);

// Whether a packet name (as written or read) names a secret: compared as packet names are, with
// the ASCII letters upper-cased.
bool IsSecretParameterName(std::string_view name);
// A copy of a packet text for the log, with the content of every element whose Name names a
// secret replaced by "***". Works on texts that are not well-formed too.
AnsiString MaskPacketSecrets(std::string_view text);

}  // namespace utils
