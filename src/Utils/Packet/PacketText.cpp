/*
 * Turns a packet's single-byte text into UTF-8 for the XML parser, turns UTF-8 and UTF-16 back
 * into such bytes, and makes a log copy with secret content masked. The conversions share one pair
 * of lookup tables, built on first use and read-only afterwards. The mapping constructor is a
 * state machine: PlainRun copies stretches that need no decision, and the switch handles the byte
 * that stopped it, raising an exception with a source offset on a breach. The masking functions
 * use no such states and raise nothing of their own: they re-scan tags tolerantly, so text that
 * the mapping would refuse can still be logged. Both share ParseReference, so they agree on what a
 * legal reference is.
 */
#include "Utils/Packet/PacketText.h"

#include "Platform/Rtl/SysUtils.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace utils {
namespace {

// One mapped character. The unused tail of bytes is zero, so a caller may copy all three bytes
// without a branch and then advance by len.
struct Utf8Seq {
  std::uint8_t len;
  char bytes[3];
};

// Scanner states of the mapping pass.
enum State { kTopLevel, kContent, kTag, kApostrophe, kQuotation, kCData, kComment, kInstruction, kStateCount };

struct CodeTables {
  std::array<Utf8Seq, 256> toUtf8{};
  // Windows-1251 byte of a BMP character; 0 when the code page has none (ASCII is never looked up).
  std::array<std::uint8_t, 65536> fromWide{};
  // Per state, the bytes that are copied as they are without a closer look, and the printable
  // ASCII characters that are not (four at most).
  std::array<std::array<bool, 256>, kStateCount> plain{};
  // Lists of fewer than four characters are padded by repeating the last one, so PlainRun can make
  // four comparisons whatever the state.
  std::array<std::array<char, 4>, kStateCount> special{};

  CodeTables() {
    for (int b = 0; b < 256; ++b) {
      // The encoding length follows from the code point. For U+0410, 0x410 >> 6 is 0x10 and the
      // low six bits are 0x10, giving the two bytes D0 90. U+20AC takes the three-byte branch and
      // gives E2 82 AC.
      const char32_t cp = rtl::AnsiCharToWide(static_cast<unsigned char>(b));
      Utf8Seq& s = toUtf8[b];
      if (cp < 0x80) {
        s = {1, {static_cast<char>(cp), 0, 0}};
      } else if (cp < 0x800) {
        s = {2, {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)), 0}};
      } else {
        s = {3,
             {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
              static_cast<char>(0x80 | (cp & 0x3F))}};
      }
      // Bytes below 0x80 are left out, so an ASCII code point reads 0 here, the same as an
      // unmapped one. Callers must handle ASCII before looking anything up.
      if (b >= 0x80) fromWide[cp] = static_cast<std::uint8_t>(b);
    }
    const auto set = [&](State state, std::string_view chars) {
      for (int b = 0; b < 256; ++b) {
        // 0x7F counts as plain, which agrees with IsXmlChar and with the signed comparison in
        // PlainRun.
        const bool ascii = (b >= 0x20 && b < 0x80) || b == '\t' || b == '\n' || b == '\r';
        plain[state][b] = ascii && chars.find(static_cast<char>(b)) == std::string_view::npos;
      }
      for (std::size_t k = 0; k < 4; ++k) special[state][k] = chars[std::min(k, chars.size() - 1)];
    };
    // Outside the root this is a list of what is allowed instead of what is not: anything but
    // white space has to stop the run.
    for (int b = 0; b < 256; ++b) plain[kTopLevel][b] = b == ' ' || b == '\t' || b == '\n' || b == '\r';
    special[kTopLevel] = {'<', '<', '<', '<'};
    set(kContent, "<&]");
    set(kTag, "'\"<>");
    set(kApostrophe, "'<&");
    set(kQuotation, "\"<&");
    set(kCData, "]");
    set(kComment, "-");
    set(kInstruction, "?");
  }
};

const CodeTables& Tables() {
  // A function-local static is initialised once even when several threads arrive together. The
  // tables are const from then on, so they need no lock.
  static const CodeTables tables;
  return tables;
}

// Call sites rely on this not returning: several have no else or break after it. The offset counts
// bytes of the source text, not of the mapped one.
[[noreturn]] void Malformed(const char16_t* reason, std::size_t offset) {
  throw Exception(String(reason) + u" at offset " + IntToStr(static_cast<std::int64_t>(offset)));
}

bool IsSpace(unsigned char b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }

// The gaps leave out the surrogates D800 to DFFF and the values FFFE and FFFF.
bool IsXmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Needs i <= text.size(), since the unsigned subtraction would wrap otherwise. A literal cut off
// by the end of the text does not match.
bool StartsAt(std::string_view text, std::size_t i, std::string_view literal) {
  return text.size() - i >= literal.size() && std::memcmp(text.data() + i, literal.data(), literal.size()) == 0;
}

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses the reference at text[i] ('&'); returns its end (past ';') and the code point it names,
// or npos when it is not a legal reference.
std::size_t ParseReference(std::string_view text, std::size_t i, std::uint32_t& codePoint) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
  const std::size_t n = text.size();
  std::size_t j = i + 1;
  if (j < n && text[j] == '#') {
    ++j;
    // The hexadecimal marker is lower-case 'x'. With "&#X41;" the 'X' is not a digit, so no digits
    // are counted and the reference is refused.
    const bool hex = j < n && text[j] == 'x';
    if (hex) ++j;
    std::uint32_t v = 0;
    std::size_t digits = 0;
    for (; j < n; ++j, ++digits) {
      const int d = HexDigit(static_cast<unsigned char>(text[j]));
      if (d < 0 || (!hex && d > 9)) break;
      v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      // From the clamp, one more hexadecimal digit gives at most 0x110000F, which fits in 32 bits
      // and is clamped again.
      if (v > 0x10FFFF) v = 0x110000;  // stays illegal, never overflows
    }
    // "&#x41;" gives 4 * 16 + 1 = 65 and an end six bytes past i. "&#12a;" stops at 'a', which is
    // not ';', and "&#0;" names an illegal character, so both are refused.
    if (digits == 0 || j >= n || text[j] != ';' || !IsXmlChar(v)) return std::string_view::npos;
    codePoint = v;
    return j + 1;
  }
  // The names include '&' and ';' and are matched with case, so neither "&AMP;" nor an
  // unterminated "&amp" is accepted.
  for (const auto& [name, ch] : kNamed) {
    if (StartsAt(text, i, name)) {
      codePoint = static_cast<unsigned char>(ch);
      return i + name.size();
    }
  }
  return std::string_view::npos;
}

// Checks without decoding. The caller copies the '&' and the rest of the reference follows as
// plain bytes, so the mapped text still holds the reference as written.
void CheckReference(std::string_view text, std::size_t i) {
  std::uint32_t cp = 0;
  if (ParseReference(text, i, cp) == std::string_view::npos) {
    const bool numeric = text.size() > i + 1 && text[i + 1] == '#';
    Malformed(numeric ? u"Invalid character reference" : u"Invalid entity reference", i);
  }
}

// Expects "<?" at text[i]. Or-ing 0x20 folds case, so "<?XML " matches too, while
// "<?xml-stylesheet" does not, because '-' is neither white space nor '?'.
bool IsXmlDeclaration(std::string_view text, std::size_t i) {
  if (text.size() - i < 6) return false;
  const auto lower = [&](std::size_t k) { return static_cast<char>(text[i + k] | 0x20); };
  return lower(2) == 'x' && lower(3) == 'm' && lower(4) == 'l' &&
         (IsSpace(static_cast<unsigned char>(text[i + 5])) || text[i + 5] == '?');
}

// Where the run of plain bytes of a state that starts at p[i] ends. Sixteen bytes at a time
// where the processor allows: control characters and bytes from 0x80 are negative as signed
// bytes, so one comparison finds both; white space is then let through by the table.
std::size_t PlainRun(const CodeTables& tables, State state, const unsigned char* p, std::size_t i, std::size_t n) {
  const auto& plain = tables.plain[state];
#if defined(__SSE2__)
  // The top level is left to the table loop: the vector test stops at listed characters, but there
  // every byte except white space must stop.
  if (state != kTopLevel) {
    const auto& sp = tables.special[state];
    const __m128i blank = _mm_set1_epi8(0x20);
    const __m128i s0 = _mm_set1_epi8(sp[0]), s1 = _mm_set1_epi8(sp[1]), s2 = _mm_set1_epi8(sp[2]),
                  s3 = _mm_set1_epi8(sp[3]);
    // A block is loaded only when all sixteen bytes lie before n. The table loop below finishes
    // the tail.
    while (i + 16 <= n) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      __m128i m = _mm_cmplt_epi8(x, blank);
      m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(x, s0), _mm_cmpeq_epi8(x, s1)));
      m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(x, s2), _mm_cmpeq_epi8(x, s3)));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(m));
      if (mask == 0) {
        i += 16;
        continue;
      }
      // The lowest set bit is the first suspect byte. If it is a tab or line break, the scan
      // restarts just after it, since later suspects in the block have not been judged yet.
      i += static_cast<std::size_t>(std::countr_zero(mask));
      if (!plain[p[i]]) return i;
      ++i;
    }
  }
#endif
  while (i < n && plain[p[i]]) ++i;
  return i;
}

// The number of bytes from 0x80, eight at a time.
std::size_t HighBytes(const unsigned char* p, std::size_t n) {
  // Each word adds up eight values of 0 or 1 in the top byte of the product. The sum is at most 8,
  // so nothing carries between bytes, and byte order does not matter.
  std::size_t count = 0, i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    // The top bits moved to the bottom of each byte, summed by the multiplication.
    count += static_cast<std::size_t>((((w >> 7) & 0x0101010101010101ull) * 0x0101010101010101ull) >> 56);
  }
  for (; i < n; ++i) count += p[i] >> 7;
  return count;
}

}  // namespace

MappedPacketText::MappedPacketText(std::string_view in) {
  const CodeTables& tables = Tables();
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  // Counting first allows a single allocation with no bounds checks while writing. Each high byte
  // is budgeted at three: 10 bytes with 4 high ones reserve 10 + 8 + 3 = 21, which also leaves
  // room for the terminator.
  const std::size_t high = HighBytes(p, n);
  // Slack: a mapped byte is copied as three and trimmed by its length.
  data_.reset(new char[n + 2 * high + 3]);
  char* o = data_.get();

  State state = kTopLevel;
  int depth = 0;
  bool rootSeen = false;
  // Set at '<' and read at the matching '>', because attribute values with their own states may
  // lie between the two.
  bool endTag = false;
  const auto copy = [&](std::size_t& i, std::size_t count) {
    std::memcpy(o, p + i, count);
    o += count;
    i += count;
  };
  // Comments and instructions may stand inside or outside the root, so the state to return to
  // comes from the depth. Call it after the depth has been updated.
  const auto textState = [&] { return depth > 0 ? kContent : kTopLevel; };

  std::size_t i = 0;
  while (i < n) {
    copy(i, PlainRun(tables, state, p, i, n) - i);
    if (i == n) break;

    const unsigned char b = p[i];
    if (b >= 0x80) {
      if (state == kTopLevel) Malformed(u"Text outside the root element", i);
      const Utf8Seq& s = tables.toUtf8[b];
      // Copies three bytes whatever the length; the next write overwrites the surplus.
      std::memcpy(o, s.bytes, 3);
      o += s.len;
      ++i;
      continue;
    }
    // White space is plain everywhere: any other control character is refused.
    if (b < 0x20) Malformed(u"Invalid character", i);
    switch (state) {
      case kTopLevel:
      case kContent:
        if (b == '<') {
          // The order matters: comments and CDATA must be recognised before the bare "<!" test,
          // which refuses everything else that begins that way. Copying the whole opener keeps its
          // own dashes from being taken for "--" inside the comment.
          if (StartsAt(in, i, "<!--")) {
            state = kComment;
            copy(i, 4);
          } else if (StartsAt(in, i, "<![CDATA[")) {
            if (depth == 0) Malformed(u"Text outside the root element", i);
            state = kCData;
            copy(i, 9);
          } else if (StartsAt(in, i, "<!")) {
            Malformed(u"DTD is prohibited", i);
          } else if (StartsAt(in, i, "<?")) {
            if (i != 0 && IsXmlDeclaration(in, i)) Malformed(u"XML declaration not at the start", i);
            state = kInstruction;
            copy(i, 2);
          } else {
            endTag = i + 1 < n && p[i + 1] == '/';
            // A self-closing root leaves the depth at 0, so rootSeen is what stops a second
            // element after it.
            if (!endTag && depth == 0) {
              if (rootSeen) Malformed(u"More than one root element", i);
              rootSeen = true;
            }
            state = kTag;
            copy(i, 1);
          }
          continue;
        }
        if (state == kTopLevel) Malformed(u"Text outside the root element", i);
        // In content just '&' and ']' get this far. A ']' that does not begin "]]>" is ordinary
        // text.
        if (b == '&') CheckReference(in, i);
        else if (StartsAt(in, i, "]]>")) Malformed(u"\"]]>\" in text", i);
        break;
      case kTag:
        if (b == '\'') {
          state = kApostrophe;
        } else if (b == '"') {
          state = kQuotation;
        } else if (b == '>') {
          if (endTag) {
            if (depth > 0) --depth;
          } else if (p[i - 1] != '/') {
            ++depth;
          }
          state = textState();
        } else {
          Malformed(u"\"<\" inside a tag", i);
        }
        break;
      case kApostrophe:
      case kQuotation:
        if (b == '<') Malformed(u"\"<\" in an attribute value", i);
        // The other kind of quote is plain in each of these states, so in 'a"b' the double quote
        // does not end the value.
        if (b == '&') CheckReference(in, i);
        else state = kTag;  // the closing quote
        break;
      case kCData:
        // With "]]]>" the first ']' does not match and is copied alone; the next position matches
        // and closes the section.
        if (StartsAt(in, i, "]]>")) {
          state = kContent;
          copy(i, 3);
          continue;
        }
        break;
      case kComment:
        if (StartsAt(in, i, "--")) {
          // A comment ending in "--->" is refused as well: at its first dash the text reads "---",
          // not "-->".
          if (!StartsAt(in, i, "-->")) Malformed(u"\"--\" in a comment", i);
          state = textState();
          copy(i, 3);
          continue;
        }
        break;
      case kInstruction:
        if (StartsAt(in, i, "?>")) {
          state = textState();
          copy(i, 2);
          continue;
        }
        break;
      case kStateCount:
        break;
    }
    *o++ = static_cast<char>(b);
    // Reached by the cases that break, whose byte is copied singly. Those that continue have
    // already advanced i through copy.
    ++i;
  }
  size_ = static_cast<std::size_t>(o - data_.get());
  *o = '\0';
}

// Walks from the start, adding mapped lengths until they pass the offset, so an offset inside a
// character gives that character's byte. With lengths 1, 2, 1, mapped offsets 1 and 2 both give
// source offset 1, and 3 gives 2. Offsets at or past the end give bytes.size().
std::size_t MappedPacketText::SourceOffset(std::string_view bytes, std::size_t mappedOffset) {
  const CodeTables& tables = Tables();
  std::size_t mapped = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    mapped += tables.toUtf8[static_cast<unsigned char>(bytes[i])].len;
    if (mapped > mappedOffset) return i;
  }
  return bytes.size();
}

RawByteString Utf8ToAnsiBytes(std::string_view utf8) {
  const CodeTables& tables = Tables();
  RawByteString out;
  // Each step consumes at least one byte and writes exactly one, so the input size is an upper
  // bound and the result is trimmed at the end.
  out.resize(utf8.size());
  char* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      *o++ = static_cast<char>(b);
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    std::size_t len = 0;
    if ((b & 0xE0) == 0xC0) cp = b & 0x1F, len = 2;
    else if ((b & 0xF0) == 0xE0) cp = b & 0x0F, len = 3;
    else if ((b & 0xF8) == 0xF0) cp = b & 0x07, len = 4;
    // A stray continuation byte or a sequence cut off by the end costs one '?' and one byte, and
    // decoding resumes at the next byte.
    if (len == 0 || i + len > n) {
      *o++ = '?';
      ++i;
      continue;
    }
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
    // The range test keeps four-byte characters from indexing past the table. D0 90 decodes to
    // (0x10 << 6) | 0x10 = 0x410 and is looked up there.
    const std::uint8_t ansi = cp < 0x10000 ? tables.fromWide[cp] : 0;
    *o++ = ansi ? static_cast<char>(ansi) : '?';
    i += len;
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

void AppendAnsi(std::string& out, std::u16string_view text) {
  const CodeTables& tables = Tables();
  const std::size_t start = out.size();
  // Every UTF-16 unit yields one byte, so this size is exact. A surrogate pair therefore takes two
  // bytes in the output.
  out.resize(start + text.size());
  char* o = out.data() + start;
  for (const char16_t c : text) {
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
    } else {
      const std::uint8_t ansi = tables.fromWide[c];
      *o++ = ansi ? static_cast<char>(ansi) : '?';
    }
  }
}

bool IsSecretParameterName(std::string_view name) {
  // The session id ("PIN") is the only credential a request carries; "RESULT" is the session key blob.
  static constexpr std::string_view kSecrets[] = {"PASSWORD",   "OLD_PASSWORD", "PASS", "LOGIN", "PARAMETER",
                                                  "PARAMETER2", "PIN",          "RESULT"};
  for (const auto secret : kSecrets) {
    // Equal lengths keep "PASS" from matching a longer name and keep secret[k] in range. Only the
    // name is upper-cased, so entries of the list must be in capitals.
    if (secret.size() != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) {
      char c = name[k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == secret[k];
    }
    if (same) return true;
  }
  return false;
}

namespace {

// The end of the tag that starts at text[i] ('<'): past its '>', or the end of the text.
std::size_t TagEnd(std::string_view text, std::size_t i) {
  // Remembers which quote is open, so the '>' in <a b=">"> does not end the tag. A quote left open
  // takes the rest of the text into the tag.
  char quote = 0;
  for (std::size_t j = i + 1; j < text.size(); ++j) {
    const char c = text[j];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '>') {
      return j + 1;
    }
  }
  return text.size();
}

// Skips a comment, CDATA section or processing instruction at text[i]; npos when there is none.
std::size_t SkipSection(std::string_view text, std::size_t i) {
  static constexpr std::pair<std::string_view, std::string_view> kSections[] = {
      {"<![CDATA[", "]]>"}, {"<!--", "-->"}, {"<?", "?>"}};
  for (const auto& [open, close] : kSections) {
    if (StartsAt(text, i, open)) {
      // The search starts after the opener, so "<!-->" does not close itself. An unclosed section
      // runs to the end of the text.
      const std::size_t end = text.find(close, i + open.size());
      return end == std::string_view::npos ? text.size() : end + close.size();
    }
  }
  return std::string_view::npos;
}

// The value of an attribute as the parser would see it, for the comparison of names only.
std::string DecodeAttribute(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size();) {
    std::uint32_t cp = 0;
    const std::size_t end = value[i] == '&' ? ParseReference(value, i, cp) : std::string_view::npos;
    if (end == std::string_view::npos) {
      out.push_back(value[i++]);
    } else {
      // Anything outside ASCII becomes one placeholder byte, which cannot equal a secret name
      // since those are all ASCII. "P&#73;N" decodes to "PIN", so a name written with references
      // is still recognised.
      out.push_back(cp < 0x80 ? static_cast<char>(cp) : '\x80');
      i = end;
    }
  }
  return out;
}

// Expects a tag beginning with '<'. It steps over the element name, then reads attributes one by
// one, accepting white space around '=' and either quote.
bool NamesSecret(std::string_view tag) {
  std::size_t i = 1;
  const std::size_t n = tag.size();
  while (i < n && !IsSpace(static_cast<unsigned char>(tag[i])) && tag[i] != '>' && tag[i] != '/') ++i;
  while (i < n) {
    while (i < n && IsSpace(static_cast<unsigned char>(tag[i]))) ++i;
    const std::size_t nameStart = i;
    while (i < n && tag[i] != '=' && tag[i] != '>' && !IsSpace(static_cast<unsigned char>(tag[i]))) ++i;
    const std::string_view attr = tag.substr(nameStart, i - nameStart);
    while (i < n && IsSpace(static_cast<unsigned char>(tag[i]))) ++i;
    if (i >= n || tag[i] != '=') {
      // At a '>' no name is consumed, so the index has to be moved here or the loop would not end.
      if (i == nameStart) ++i;
      continue;
    }
    ++i;
    while (i < n && IsSpace(static_cast<unsigned char>(tag[i]))) ++i;
    // An unquoted value is not compared; the scan goes on and reads it as the next attribute name.
    if (i >= n || (tag[i] != '\'' && tag[i] != '"')) continue;
    const char quote = tag[i++];
    const std::size_t valueStart = i;
    while (i < n && tag[i] != quote) ++i;
    if (attr == "Name" && IsSecretParameterName(DecodeAttribute(tag.substr(valueStart, i - valueStart)))) return true;
    ++i;
  }
  return false;
}

// Where the content that starts at text[i] ends: the '<' of the end tag that closes it, or the
// end of the text when nothing closes it.
std::size_t ContentEnd(std::string_view text, std::size_t i) {
  // Starts at 1 for the opening tag the caller has already passed. Names are not compared, just
  // nesting: in "a<b>c</b>d</P>" the depth goes 1, 2, 1, 0 and the result is the '<' of "</P>".
  int depth = 1;
  while (i < text.size()) {
    const std::size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) break;
    const std::size_t skipped = SkipSection(text, lt);
    // Sections are jumped over whole, so markup inside CDATA or a comment does not change the
    // depth.
    if (skipped != std::string_view::npos) {
      i = skipped;
      continue;
    }
    const std::size_t end = TagEnd(text, lt);
    if (lt + 1 < text.size() && text[lt + 1] == '/') {
      if (--depth == 0) return lt;
    } else if (text[end - 1] != '>' || text[end - 2] != '/') {
      ++depth;
    }
    i = end;
  }
  return text.size();
}

}  // namespace

// Copies text up to each '<', then the section or tag found there. After a tag that names a
// secret, the content is replaced and the scan resumes at the closing tag: <P Name="PIN">42</P>
// becomes <P Name="PIN">***</P>.
AnsiString MaskPacketSecrets(std::string_view text) {
  AnsiString out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, lt - i));
    const std::size_t skipped = SkipSection(text, lt);
    if (skipped != std::string_view::npos) {
      out.append(text.substr(lt, skipped - lt));
      i = skipped;
      continue;
    }
    const std::size_t end = TagEnd(text, lt);
    const std::string_view tag = text.substr(lt, end - lt);
    out.append(tag);
    i = end;
    // Requires a complete tag that has content to hide; end tags and self-closing ones do not
    // qualify. The size test comes first because the last check reads the byte before the '>'.
    const bool opening = tag.size() >= 2 && tag[1] != '/' && tag.back() == '>' && tag[tag.size() - 2] != '/';
    if (opening && NamesSecret(tag)) {
      out.append("***");
      // Nested elements are dropped along with the text. If nothing closes the element, everything
      // to the end of the text is left out, so a truncated packet does not show the secret.
      i = ContentEnd(text, i);
    }
  }
  return out;
}

}  // namespace utils
