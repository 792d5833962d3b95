// The packet's XML text: the writer (UpdatePacket) and the reader (SetPacket). The text is a wire
// contract with the application server, byte for byte.
#include "Utils/Packet/Compression.h"
#include "Utils/Log/Log.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Packet/PacketText.h"
#include "Utils/Packet/UninitializedResize.h"
#include "Utils/Text/StringUtils.h"

#include "Platform/Rtl/SysUtils.h"

#include <pugixml.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <new>

namespace {

constexpr std::size_t kInitialCapacity = 102400;
constexpr std::size_t kCompressAbove = 512;
// From this many characters on, a text the packet took decodes its largest byte value in place.
constexpr std::size_t kInPlaceFrom = 64 << 10;

void AppendUtf8(std::string& out, std::u16string_view text) { out += rtl::StringToUtf8(text); }

// Names and typed values are identifiers and numbers in practice; escaping keeps a value read
// from elsewhere from turning into markup. Line ends and tabs are written as references where a
// reader would otherwise normalise them (to blanks in attributes, CR to LF in content), so that
// what was read comes back unchanged.
const char* EntityFor(char16_t c, bool attribute) {
  switch (c) {
    case u'&': return "&amp;";
    case u'<': return "&lt;";
    case u'>': return "&gt;";
    case u'\r': return "&#13;";
    case u'\'': return attribute ? "&apos;" : nullptr;
    case u'\t': return attribute ? "&#9;" : nullptr;
    case u'\n': return attribute ? "&#10;" : nullptr;
    default: return nullptr;
  }
}

void AppendEscapedAnsi(std::string& out, std::u16string_view text, bool attribute) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const char* entity = EntityFor(c, attribute);
    // A character the code page lacks (read from a reference) is written as one, not as '?'.
    char32_t codePoint = 0;
    std::size_t width = 1;
    if (!entity && c >= 0x80 && rtl::WideCharToAnsi(c) < 0) {
      codePoint = c;
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        codePoint = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        width = 2;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        codePoint = 0;  // a lone surrogate has no reference; it stays '?'
      }
    }
    if (!entity && codePoint == 0) continue;
    utils::AppendAnsi(out, text.substr(from, i - from));
    if (entity) {
      out += entity;
    } else {
      out += "&#";
      out += std::to_string(static_cast<std::uint32_t>(codePoint));
      out += ';';
    }
    i += width - 1;
    from = i + 1;
  }
  utils::AppendAnsi(out, text.substr(from));
}

// The raw form: "&", ">" and "<" escaped, quotes left alone, UTF-8.
void AppendRaw(std::string& out, std::u16string_view text) {
  // Mostly plain ASCII: its own UTF-8, byte for byte.
  if (std::all_of(text.begin(), text.end(),
                  [](char16_t c) { return c > 0 && c < 0x80 && c != u'&' && c != u'<' && c != u'>'; })) {
    for (const char16_t c : text) out.push_back(static_cast<char>(c));
    return;
  }
  String escaped;
  escaped.reserve(text.size());
  for (const char16_t c : text) {
    if (c == u'&') escaped += u"&amp;";
    else if (c == u'>') escaped += u"&gt;";
    else if (c == u'<') escaped += u"&lt;";
    else escaped.push_back(c);
  }
  AppendUtf8(out, escaped);
}

// A CDATA section, "]]" written as "]!]" so that the content cannot close it. A "!" goes between
// every two adjacent "]": replacing pairs one after another would turn "]]]>" into "]!]]>", which
// ends the section early and breaks the whole packet.
void AppendCData(std::string& out, std::string_view bytes) {
  out += "<![CDATA[";
  std::size_t from = 0;
  for (std::size_t at = bytes.find("]]"); at != std::string_view::npos; at = bytes.find("]]", from)) {
    out.append(bytes.substr(from, at + 1 - from));
    out += '!';
    from = at + 1;
  }
  out.append(bytes.substr(from));
  out += "]]>";
}

RawByteString CDataRestored(RawByteString bytes) {
  std::size_t at = bytes.find("]!]");
  if (at == RawByteString::npos) return bytes;
  RawByteString out;
  out.reserve(bytes.size());
  std::size_t from = 0;
  for (; at != RawByteString::npos; at = bytes.find("]!]", from)) {
    out.append(bytes, from, at - from);
    out += "]]";
    from = at + 3;
  }
  out.append(bytes, from);
  return out;
}

// The payload of a Blob as bytes, wherever the mode keeps it.
RawByteString BlobBytes(const TPackerParameter& p) {
  return p.Bytes.empty() ? rtl::StringToAnsi(p.Value) : p.Bytes;
}

// Data that is no markup at all (raw bytes given to a packet, such as a session id) may be anything:
// the log gets its size only.
String MaskedForLog(const AnsiString& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == AnsiString::npos || text[first] != '<')
    return u"(" + IntToStr(static_cast<std::int64_t>(text.size())) + u" байт, не пакет)";
  return rtl::AnsiToString(utils::MaskPacketSecrets(text));
}

}  // namespace

namespace {

const char* TypeNameText(int type) {
  switch (type) {
    case utils::kPackerString:
    case utils::kPackerBlob: return "String";
    case utils::kPackerInteger: return "Integer";
    case utils::kPackerDouble: return "Double";
    case utils::kPackerDateTime: return "DateTime";
    default: return "Unknown";
  }
}

// The UTF-16LE bytes of a text, in place where memory holds them so.
std::string_view Utf16LeView(const String& text, RawByteString& scratch) {
  if constexpr (std::endian::native == std::endian::little)
    return std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
  scratch = rtl::StringToUtf16LeBytes(text);
  return scratch;
}

}  // namespace

std::size_t TPacker::TextEstimate(const TPackerParameter& p) const {
  std::size_t estimate = 96 + p.Name.size() * 2;
  if (p.Flags & (utils::kPackerRaw | utils::kPackerCData)) estimate += (p.Value.size() + p.Bytes.size()) * 3;
  else if (p.Type != utils::kPackerString && p.Type != utils::kPackerBlob) estimate += p.Value.size() * 2;
  else if (Unicode) estimate += Base64EncodedSize(p.Type == utils::kPackerBlob ? p.Bytes.size() : p.Value.size() * 2);
  else estimate += Base64EncodedSize(p.Value.size());
  return estimate;
}

void TPacker::WriteParameter(AnsiString& out, const TPackerParameter& p, RawByteString& scratch) const {
  const bool blob = p.Type == utils::kPackerBlob;
  const bool raw = (p.Flags & utils::kPackerRaw) != 0;
  const bool cdata = !raw && (p.Flags & utils::kPackerCData) != 0;
  const bool typed = p.Type != utils::kPackerString && !blob;
  const bool base64 = !raw && !cdata && !typed;
  // A String goes as UTF-16LE in Unicode mode, else the byte payload, compressed when asked
  // and large.
  const bool compressed = base64 && !(Unicode && !blob) &&
                          CompressValues && (Unicode ? p.Bytes.size() : p.Value.size()) > kCompressAbove;

  out += "<Parameter Type='";
  out += TypeNameText(p.Type);
  out += "' Name='";
  AppendEscapedAnsi(out, p.Name, true);
  if (compressed) out += "' Compressed='1";
  if (blob) out += "' Blob='1";
  if (raw) out += "' raw='1";
  else if (cdata) out += "' xml:space='preserve' CData='1";
  out += "'>";

  if (raw) {
    // A Blob whose payload sits in Bytes is written as that payload's text, not lost.
    AppendRaw(out, blob && p.Value.empty() ? rtl::AnsiToString(p.Bytes) : p.Value);
  } else if (cdata && blob) {
    AppendCData(out, BlobBytes(p));
  } else if (cdata) {
    AppendCData(out, rtl::StringToUtf8(p.Value));
  } else if (typed) {
    AppendEscapedAnsi(out, p.Value, false);
  } else if (Unicode && !blob) {
    Base64AppendBytes(out, Utf16LeView(p.Value, scratch));
  } else if (Unicode) {
    Base64AppendBytes(out, compressed ? std::string_view(CompressRawString(p.Bytes)) : std::string_view(p.Bytes));
  } else {
    const AnsiString ansi = rtl::StringToAnsi(p.Value);
    Base64AppendBytes(out, compressed ? std::string_view(CompressAnsiString(ansi)) : std::string_view(ansi));
  }
  out += "</Parameter>";
}

namespace {

constexpr std::string_view kClosingTag = "</Parameters>";

}  // namespace

void TPacker::UpdatePacket() {
  // One reserve for the whole text: the Base64 forms at their exact length (compressed ones at
  // their uncompressed length), the others generously.
  std::size_t estimate = 64;
  for (const auto& holder : parameters_) estimate += TextEstimate(*holder);
  AnsiString out;
  out.reserve(std::max(kInitialCapacity, estimate));
  out += Unicode ? "<Parameters unicode='1'>" : "<Parameters>";

  // Written in the order they were read or added: lookups may have sorted the list.
  std::vector<const TPackerParameter*> inOrder;
  inOrder.reserve(parameters_.size());
  for (const auto& holder : parameters_) inOrder.push_back(holder.get());
  const auto bySeq = [](const TPackerParameter* a, const TPackerParameter* b) { return a->Seq < b->Seq; };
  if (!std::is_sorted(inOrder.begin(), inOrder.end(), bySeq)) std::sort(inOrder.begin(), inOrder.end(), bySeq);

  RawByteString scratch;
  for (const TPackerParameter* holder : inOrder) WriteParameter(out, *holder, scratch);
  out += kClosingTag;

  *packetText_ = std::move(out);
  NoteWritten();
  if (IsLogLevelEnabled(llPacket)) WriteLog(u"TPacker::UpdatePacket", MaskedForLog(*packetText_), llPacket);
}

void TPacker::NoteWritten() {
  written_ = {packetText_, packetText_->size(), nextSeq_, Unicode, CompressValues, true};
}

bool TPacker::AppendNewParameters() {
  // Only parameters added since the text was written, with nothing else changed since, neither in
  // the packet nor in the text: then the text is the same as a full write gives.
  if (!written_.valid || written_.text != packetText_ || written_.size != packetText_->size() ||
      written_.unicode != Unicode || written_.compressValues != CompressValues)
    return false;
  AnsiString& text = *packetText_;
  if (text.size() < kClosingTag.size() || std::string_view(text).substr(text.size() - kClosingTag.size()) != kClosingTag)
    return false;
  std::vector<const TPackerParameter*> added;
  std::size_t estimate = kClosingTag.size();
  for (const auto& holder : parameters_)
    if (holder->Seq >= written_.seq) {
      added.push_back(holder.get());
      estimate += TextEstimate(*holder);
    }
  const auto bySeq = [](const TPackerParameter* a, const TPackerParameter* b) { return a->Seq < b->Seq; };
  if (!std::is_sorted(added.begin(), added.end(), bySeq)) std::sort(added.begin(), added.end(), bySeq);

  const std::size_t kept = text.size() - kClosingTag.size();
  text.resize(kept);
  text.reserve(text.size() + estimate);
  RawByteString scratch;
  try {
    for (const TPackerParameter* p : added) WriteParameter(text, *p, scratch);
  } catch (...) {
    // A failed write (a compression error) leaves the text as it was, as a full write does.
    text.resize(kept);
    text += kClosingTag;
    throw;
  }
  text += kClosingTag;
  NoteWritten();
  if (IsLogLevelEnabled(llPacket)) WriteLog(u"TPacker::UpdatePacket", MaskedForLog(text), llPacket);
  return true;
}

void TPacker::SetPacket(AnsiString* packetText) {
  dirty_ = false;
  packetText_ = packetText ? packetText : &ownText_;
  RecycleAll();
  if (packetText_->empty()) return;
  if (IsLogLevelEnabled(llPacket)) WriteLog(u"TPacker::SetPacket", MaskedForLog(*packetText_), llPacket);
  String failure;
  try {
    ReadText(*packetText_);
  } catch (const Exception& e) {
    failure = u"Ошибка обработки пакета - " + e.Message();
  } catch (const std::exception& e) {
    failure = u"Ошибка обработки пакета - " + ExceptionMessage(e);
  } catch (...) {
    failure = u"Неизвестная ошибка обработки пакета";
  }
  if (!sorted_) SortAll();
  if (!failure.empty()) FailRead(failure);
}

void TPacker::FailRead(const String& message) {
  if (IsLogLevelEnabled(llError)) WriteLog(message, MaskedForLog(*packetText_), llError);
  if (constructing_) errorText_ = message;
  else throw Exception(message);
}

namespace {

std::string_view Value(const pugi::char_t* s) { return std::string_view(s); }

bool IsAscii(std::string_view s) {
  unsigned char any = 0;
  for (const char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// Text of the mapped UTF-8 (Windows-1251 characters, or characters given by reference).
String Text(std::string_view utf8) {
  if (!IsAscii(utf8)) return rtl::Utf8ToString(utf8);
  return String(utf8.begin(), utf8.end());
}

// Bytes of the content as the packet text held them, read as UTF-8.
String Utf8BytesAsText(std::string_view mapped) {
  return IsAscii(mapped) ? Text(mapped) : rtl::Utf8ToString(utils::Utf8ToAnsiBytes(mapped));
}

// A name upper-cased as packet names are, ASCII letters only; into the slot's own room.
void AssignName(String& name, std::string_view utf8) {
  if (!IsAscii(utf8)) {
    name = rtl::Utf8ToString(utf8);
    for (char16_t& c : name)
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return;
  }
  name.resize(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    name[i] = static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
}

// ASCII text, each byte a character.
void AssignAscii(String& out, std::string_view ascii) {
  out.resize(ascii.size());
  char16_t* o = out.data();
  for (std::size_t i = 0; i < ascii.size(); ++i) o[i] = static_cast<unsigned char>(ascii[i]);
}

// Text() into the slot's own room.
void AssignText(String& out, std::string_view utf8) {
  if (IsAscii(utf8)) AssignAscii(out, utf8);
  else out = rtl::Utf8ToString(utf8);
}

// Base64 of UTF-16LE decoded straight into the text, without the bytes in between.
void AssignBase64Utf16(String& out, std::string_view base64) {
  if constexpr (std::endian::native == std::endian::little) {
    utils::ResizeUninitialized(out, (Base64DecodedBound(base64.size()) + 1) / 2);
    const std::size_t bytes = Base64DecodeTo(base64, reinterpret_cast<char*>(out.data()));
    out.resize(bytes / 2);  // an odd last byte is no character
  } else {
    out = rtl::Utf16LeBytesToString(Base64DecodeBytes(base64));
  }
}

void AssignBase64(RawByteString& out, std::string_view base64) {
  utils::ResizeUninitialized(out, Base64DecodedBound(base64.size()));
  out.resize(Base64DecodeTo(base64, out.data()));
}

int TypeCode(std::string_view text) {
  const auto is = [&](std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != upper[i]) return false;
    }
    return true;
  };
  if (is("STRING")) return utils::kPackerString;
  if (is("INTEGER")) return utils::kPackerInteger;
  if (is("DOUBLE")) return utils::kPackerDouble;
  if (is("DATETIME")) return utils::kPackerDateTime;
  return utils::kPackerUnknown;
}

// A flag attribute: set when its value, read as an integer, is 1.
bool FlagValue(const char* value) {
  const std::string_view v(value);
  if (v == "1") return true;
  if (v == "0") return false;
  return StrToInt(Text(v)) == 1;
}

[[noreturn]] void DuplicateAttribute(const pugi::xml_node& element, const char* name) {
  throw Exception(u"Duplicate attribute " + Text(name) + u" in element " + Text(element.name()));
}

// Attributes must be unique in an element; the parser does not check it.
void CheckAttributes(const pugi::xml_node& element) {
  for (auto a = element.first_attribute(); a; a = a.next_attribute())
    for (auto b = a.next_attribute(); b; b = b.next_attribute())
      if (std::strcmp(a.name(), b.name()) == 0) DuplicateAttribute(element, a.name());
}

// Whether a parser's name is the given one, without a call per character.
template <std::size_t N>
bool NameIs(const char* name, const char (&known)[N]) {
  // Stops at the first difference, at the latest at the end of the shorter name.
  for (std::size_t i = 0; i < N; ++i)
    if (name[i] != known[i]) return false;
  return true;
}

// The index of an attribute of a Parameter element, -1 for any other.
int KnownAttribute(const char* name) {
  switch (name[0]) {
    case 'T': return NameIs(name, "Type") ? 0 : -1;
    case 'N': return NameIs(name, "Name") ? 1 : -1;
    case 'B': return NameIs(name, "Blob") ? 2 : -1;
    case 'C': return NameIs(name, "CData") ? 3 : NameIs(name, "Compressed") ? 5 : -1;
    case 'r': return NameIs(name, "raw") ? 4 : -1;
    default: return -1;
  }
}

// What the attributes of a Parameter element say.
struct ParameterFields {
  std::string_view type;
  std::string_view name;
  bool blob = false;
  bool cdata = false;
  bool raw = false;
  bool compressed = false;
};

// The attributes of a Parameter element, taken in one walk.
struct ParameterAttributes : ParameterFields {
  explicit ParameterAttributes(const pugi::xml_node& element) {
    const char* type = nullptr;
    const char* name = nullptr;
    unsigned seen = 0;
    // A parsed attribute always has a name; the empty name marks the end of the list.
    for (auto a = element.first_attribute();; a = a.next_attribute()) {
      const char* attr = a.name();
      if (!*attr) break;
      const int known = KnownAttribute(attr);
      if (known < 0) {
        for (auto b = a.next_attribute(); b; b = b.next_attribute())
          if (std::strcmp(attr, b.name()) == 0) DuplicateAttribute(element, attr);
        continue;
      }
      if (seen & (1u << known)) DuplicateAttribute(element, attr);
      seen |= 1u << known;
      switch (known) {
        case 0: type = a.value(); break;
        case 1: name = a.value(); break;
        case 2: blob = FlagValue(a.value()); break;
        case 3: cdata = FlagValue(a.value()); break;
        case 4: raw = FlagValue(a.value()); break;
        default: compressed = FlagValue(a.value()); break;
      }
    }
    if (!type) throw Exception(u"Attribute Type is missing");
    if (!name) throw Exception(u"Attribute Name is missing");
    this->type = type;
    this->name = name;
  }
};

void AppendTextOf(const pugi::xml_node& node, std::string& out) {
  for (auto c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      out += c.value();
    } else if (c.type() == pugi::node_element) {
      CheckAttributes(c);
      AppendTextOf(c, out);
    }
  }
}

// The text of an element and its descendants, without a copy in the usual case of one text child.
std::string_view TextContent(const pugi::xml_node& element, std::string& scratch) {
  const pugi::xml_node first = element.first_child();
  if (!first) return {};
  if (!first.next_sibling() && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata))
    return Value(first.value());
  scratch.clear();
  AppendTextOf(element, scratch);
  return scratch;
}

bool IsBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Makes a parameter of its attributes and content, in a slot that may hold an earlier read's
// parameter. firstChild is the value of the element's first child node (CDATA contents are taken
// from there).
void FillParameter(TPackerParameter& p, const ParameterFields& a, int type, std::string_view content,
                   std::string_view firstChild, bool unicode, std::size_t& inflateBudget) {
  p.Type = type;
  p.Flags = 0;
  AssignName(p.Name, a.name);
  p.Value.clear();
  p.Bytes.clear();
  if (p.Type == utils::kPackerString && a.blob) p.Type = utils::kPackerBlob;

  if (p.Type != utils::kPackerString && p.Type != utils::kPackerBlob) {
    AssignText(p.Value, content);
  } else if (a.raw) {
    if (IsAscii(content)) AssignText(p.Value, content);
    else p.Value = Utf8BytesAsText(content);
    p.Flags |= utils::kPackerRaw;
  } else if (a.cdata) {
    p.Flags |= utils::kPackerCData;
    if (p.Type == utils::kPackerString) p.Bytes = CDataRestored(rtl::StringToAnsi(Utf8BytesAsText(firstChild)));
    else p.Bytes = CDataRestored(utils::Utf8ToAnsiBytes(firstChild));
    p.Type = utils::kPackerBlob;
  } else if (unicode && p.Type == utils::kPackerString) {
    AssignBase64Utf16(p.Value, content);
  } else {
    AssignBase64(p.Bytes, content);
    if (a.compressed) {
      p.Bytes = DecompressRawString(p.Bytes, inflateBudget);
      inflateBudget -= p.Bytes.size();
    }
    if (!unicode) {
      p.Value = rtl::AnsiToString(p.Bytes);
      p.Bytes.clear();
      p.Bytes.shrink_to_fit();
    }
  }
}

// The literal's length is known here, so the comparison compiles to a few loads.
template <std::size_t N>
bool StartsWith(std::string_view text, std::size_t at, const char (&literal)[N]) {
  return text.size() - at >= N - 1 && std::memcmp(text.data() + at, literal, N - 1) == 0;
}

template <std::size_t N>
bool Same(std::string_view a, const char (&literal)[N]) {
  return a.size() == N - 1 && std::memcmp(a.data(), literal, N - 1) == 0;
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

// Bytes that XML takes as they are wherever they stand, so that such a text is its own UTF-8 and
// needs no mapping: ASCII from the blank up but '&' and ']' (no references, no CDATA section
// ends), and TAB, LF, CR. A content ends at '<', and stops at CR, which the
// parser turns into LF; an attribute value ends at its quote and keeps its characters only without
// white space, which the parser turns into blanks.
template <bool attribute>
constexpr std::array<bool, 256> StopTable() {
  std::array<bool, 256> stop{};
  for (int b = 0; b < 256; ++b) stop[b] = b < 0x20 || b >= 0x80 || b == '&' || b == ']' || b == '<';
  if (!attribute) stop['\t'] = stop['\n'] = false;
  else stop['\''] = true;
  return stop;
}
constexpr auto kContentStop = StopTable<false>();
constexpr auto kValueStop = StopTable<true>();

// The first position from `at` of a byte that ends the content or value, or that the plain form
// lacks; the text's size when there is none.
template <bool attribute>
std::size_t FindStop(std::string_view text, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
#if defined(__SSE2__)
  // Sixteen bytes at a time; control characters and bytes from 0x80 are below a blank as signed bytes.
  const __m128i blank = _mm_set1_epi8(' '), amp = _mm_set1_epi8('&'), bracket = _mm_set1_epi8(']'),
                lt = _mm_set1_epi8('<'), quote = _mm_set1_epi8('\''), tab = _mm_set1_epi8('\t'),
                lf = _mm_set1_epi8('\n');
  for (; at + 16 <= n; at += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    __m128i stop = _mm_cmplt_epi8(x, blank);
    if constexpr (attribute) {
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, quote));
    } else {
      stop = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(x, tab), _mm_cmpeq_epi8(x, lf)), stop);
    }
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(x, lt),
                                           _mm_or_si128(_mm_cmpeq_epi8(x, amp), _mm_cmpeq_epi8(x, bracket))));
    if (const int mask = _mm_movemask_epi8(stop)) return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
  }
#endif
  const auto& table = attribute ? kValueStop : kContentStop;
  while (at < n && !table[p[at]]) ++at;
  return at;
}

using SortKey = std::array<std::uint8_t, 16>;

// The sort key of a plain (ASCII) name of up to 16 characters: upper-cased, zero-padded.
void MakeKey(std::string_view text, std::size_t at, std::size_t size, SortKey& key) {
#if defined(__SSE2__)
  if (at + 16 <= text.size()) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i inside = _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(size)));
    const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(x, _mm_set1_epi8('z' + 1)));
    const __m128i upper = _mm_sub_epi8(x, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(key.data()), _mm_and_si128(upper, inside));
    return;
  }
#endif
  key = {};
  for (std::size_t k = 0; k < size; ++k) {
    const auto c = static_cast<std::uint8_t>(text[at + k]);
    key[k] = c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
  }
}

// Whether key a orders at most as key b.
bool KeyNotAfter(const SortKey& a, const SortKey& b) {
  std::uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, a.data(), 8);
  std::memcpy(&a1, a.data() + 8, 8);
  std::memcpy(&b0, b.data(), 8);
  std::memcpy(&b1, b.data() + 8, 8);
  if constexpr (std::endian::native == std::endian::little) {
    a0 = __builtin_bswap64(a0), a1 = __builtin_bswap64(a1), b0 = __builtin_bswap64(b0), b1 = __builtin_bswap64(b1);
  }
  return a0 != b0 ? a0 < b0 : a1 <= b1;
}

// The type named exactly as the writer writes it, else as TypeCode reads it.
int PlainTypeCode(std::string_view text) {
  if (Same(text, "String")) return utils::kPackerString;
  if (Same(text, "Integer")) return utils::kPackerInteger;
  if (Same(text, "Double")) return utils::kPackerDouble;
  if (Same(text, "DateTime")) return utils::kPackerDateTime;
  return TypeCode(text);
}

// One element of a plain text, as found.
struct PlainParameter {
  std::string_view name;
  std::string_view content;
  int type = utils::kPackerString;
  bool blob = false;
  bool raw = false;
  bool compressed = false;
  // The content holds a CR.
  bool cr = false;
};

// What a scan of a plain text found.
struct PlainPacket {
  bool unicode = false;
  std::vector<PlainParameter> parameters;
  // The names' sort keys, while every name has one (keyed).
  std::vector<SortKey> keys;
  bool keyed = true;
  // The names come in their sorted order.
  bool inOrder = true;
};

// Reads a text of exactly the form that this client's writer and the servers produce, every byte
// of it plain (see FindStop):
//   blanks <Parameters> or <Parameters unicode='0|1'>
//   then elements <Parameter Type='..' Name='..'[ Compressed='0|1'][ Blob='0|1'][ raw='0|1']>content</Parameter>
//   (or the same ending in "/>"), attributes in any order, one blank before each, blanks between
//   elements, then </Parameters> and blanks.
// Such a text parses into the document that the general reader would walk, with the same
// attribute values and contents; so reading it here gives the same packet without building that
// document. False at the first departure from the form (the text is then left to the general
// reader).
bool ScanPlainPacket(std::string_view text, PlainPacket& found) {
  std::size_t i = SkipBlanks(text, 0);
  if (StartsWith(text, i, "<Parameters>")) {
    found.unicode = false;
    i += 12;
  } else if (StartsWith(text, i, "<Parameters unicode='") && i + 24 <= text.size() &&
             (text[i + 21] == '0' || text[i + 21] == '1') && text.compare(i + 22, 2, "'>") == 0) {
    found.unicode = text[i + 21] == '1';
    i += 24;
  } else {
    return false;
  }
  found.parameters.reserve(text.size() / 64);
  found.keys.reserve(text.size() / 64);
  static constexpr char kStart[] = "<Parameter", kEnd[] = "</Parameter>", kRootEnd[] = "</Parameters>";
  for (;;) {
    i = SkipBlanks(text, i);
    if (StartsWith(text, i, kRootEnd)) break;
    if (!StartsWith(text, i, kStart)) return false;
    i += sizeof kStart - 1;
    PlainParameter f;
    std::string_view type;
    std::size_t nameAt = 0;
    bool hasType = false, hasName = false;
    unsigned seen = 0;
    while (i < text.size() && text[i] == ' ') {
      ++i;
      unsigned bit;
      bool* flag = nullptr;
      // An attribute's name runs to its "=": so a known name followed by "='" is that attribute.
      if (StartsWith(text, i, "Type='")) bit = 1, i += 6;
      else if (StartsWith(text, i, "Name='")) bit = 2, i += 6;
      else if (StartsWith(text, i, "Compressed='")) bit = 4, i += 12, flag = &f.compressed;
      else if (StartsWith(text, i, "Blob='")) bit = 8, i += 6, flag = &f.blob;
      else if (StartsWith(text, i, "raw='")) bit = 16, i += 5, flag = &f.raw;
      else return false;
      if (seen & bit) return false;
      seen |= bit;
      if (flag) {
        if (i + 1 >= text.size() || (text[i] != '0' && text[i] != '1') || text[i + 1] != '\'') return false;
        *flag = text[i] == '1';
        i += 2;
        continue;
      }
      const std::size_t valueStart = i;
      i = FindStop<true>(text, i);
      if (i >= text.size() || text[i] != '\'') return false;
      const std::string_view value = text.substr(valueStart, i - valueStart);
      ++i;
      if (bit == 1) type = value, hasType = true;
      else f.name = value, nameAt = valueStart, hasName = true;
    }
    if (!hasType || !hasName) return false;
    if (StartsWith(text, i, "/>")) {
      i += 2;
    } else if (i < text.size() && text[i] == '>') {
      std::size_t lt = FindStop<false>(text, ++i);
      for (; lt < text.size() && text[lt] == '\r'; lt = FindStop<false>(text, lt + 1)) f.cr = true;
      if (!StartsWith(text, lt, kEnd)) return false;
      f.content = text.substr(i, lt - i);
      i = lt + sizeof kEnd - 1;
    } else {
      return false;
    }
    f.type = PlainTypeCode(type);
    if (found.keyed && f.name.size() <= std::tuple_size_v<SortKey>) {
      SortKey& key = found.keys.emplace_back();
      MakeKey(text, nameAt, f.name.size(), key);
      if (found.inOrder && found.keys.size() > 1) found.inOrder = KeyNotAfter(found.keys[found.keys.size() - 2], key);
    } else {
      found.keyed = false;
    }
    found.parameters.push_back(f);
  }
  return SkipBlanks(text, i + sizeof kRootEnd - 1) == text.size();
}

}  // namespace

namespace utils {

// Outside CDATA sections CR LF and a lone CR become LF, as XML readers do; a CDATA section keeps
// its line ends, so that a report body or a query text comes back byte for byte.
std::string_view LinesNormalised(std::string_view content, std::string& scratch) {
  if (content.find('\r') == std::string_view::npos) return content;
  scratch.clear();
  scratch.reserve(content.size());
  constexpr std::string_view open = "<![CDATA[", close = "]]>";
  for (std::size_t i = 0; i < content.size();) {
    if (content[i] == '<' && content.substr(i, open.size()) == open) {
      const std::size_t end = content.find(close, i + open.size());
      const std::size_t stop = end == std::string_view::npos ? content.size() : end + close.size();
      scratch.append(content.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (content[i] != '\r') scratch.push_back(content[i]);
    else if (i + 1 >= content.size() || content[i + 1] != '\n') scratch.push_back('\n');
    ++i;
  }
  return scratch;
}

}  // namespace utils

namespace {

using utils::LinesNormalised;

}  // namespace

namespace {

// A short name from its sort key, which holds it upper-cased.
void AssignNameFromKey(String& name, const SortKey& key, std::size_t size) {
  char16_t wide[std::tuple_size_v<SortKey>];
  for (std::size_t k = 0; k < std::tuple_size_v<SortKey>; ++k) wide[k] = key[k];
  name.assign(wide, size);
}

// FillParameter for an element of a plain text, whose bytes are all ASCII.
void FillPlainParameter(TPackerParameter& p, const PlainParameter& f, const SortKey* key, std::string_view content,
                        bool unicode, std::size_t& inflateBudget) {
  // Typed values, and Strings that are no Blob, raw or Base64 of UTF-16; the rest as any element.
  const bool typed = f.type != utils::kPackerString;
  if (!typed && (f.blob || (!f.raw && !unicode))) {
    ParameterFields a;
    a.name = f.name;
    a.blob = f.blob;
    a.raw = f.raw;
    a.compressed = f.compressed;
    FillParameter(p, a, f.type, content, content, unicode, inflateBudget);
    return;
  }
  p.Type = f.type;
  p.Flags = 0;
  if (key) AssignNameFromKey(p.Name, *key, f.name.size());
  else AssignName(p.Name, f.name);
  p.Bytes.clear();
  if (typed) {
    AssignAscii(p.Value, content);
  } else if (f.raw) {
    AssignAscii(p.Value, content);
    p.Flags = utils::kPackerRaw;
  } else {
    AssignBase64Utf16(p.Value, content);
  }
}

}  // namespace

bool TPacker::ReadPlainText(std::string_view text) {
  PlainPacket found;
  if (!ScanPlainPacket(text, found)) return false;
  Unicode = found.unicode;
  const std::size_t n = found.parameters.size();
  ReserveSlots(n);
  parameters_.reserve(n);
  // Made in the text's order (its memory is read once, in order), then put in the order of the
  // keys taken during the scan when the names are short and did not come in order; the rest is
  // sorted after the read.
  std::vector<TPackerParameter*> made(n);
  std::vector<std::uint32_t> order;
  const bool ordered = found.keyed && !found.inOrder;
  if (ordered) OrderByKeys(found.keys, order);
  // A text the packet took for its own gives its memory to its largest byte value: decoded from
  // the text's start on, the bytes never pass the characters still to be read (three for four), and
  // the text's parameters before it are read already. The text is then that value's.
  std::size_t inPlace = n;
  if (consumeText_ && found.unicode && text.data() == ownText_.data()) {
    // Only a value that is most of the text: the value keeps the text's whole memory.
    std::size_t largest = std::max(kInPlaceFrom, text.size() / 2) - 1;
    for (std::size_t i = 0; i < n; ++i) {
      const PlainParameter& f = found.parameters[i];
      if (f.type == utils::kPackerString && f.blob && !f.raw && !f.compressed && f.content.size() > largest) {
        largest = f.content.size();
        inPlace = i;
      }
    }
  }
  std::string scratch;
  std::size_t count = 0;
  std::size_t inflateBudget = utils::PacketInflateLimit();
  std::size_t inPlaceSize = 0;
  const auto keepDecoded = [&] {
    if (inPlace >= count) return;
    ownText_.resize(inPlaceSize);
    made[inPlace]->Bytes = std::move(ownText_);
    ownText_.clear();
    NoteRoom(*made[inPlace]);
    dirty_ = true;  // the text is gone: a write makes it again from the parameters
  };
  try {
    for (const PlainParameter& f : found.parameters) {
      TPackerParameter* p = made[count] = TakeSlot();
      p->Seq = nextSeq_++;
      if (count == inPlace) {
        FillPlainParameter(*p, f, found.keyed ? &found.keys[count] : nullptr, std::string_view(), true, inflateBudget);
        inPlaceSize = Base64DecodeTo(f.content, ownText_.data());
        ++count;
        continue;
      }
      // Base64 skips line ends anyway; other contents are taken as the parser would give them.
      const bool base64 = !f.raw && f.type == utils::kPackerString;
      const std::string_view given = base64 || !f.cr ? f.content : LinesNormalised(f.content, scratch);
      FillPlainParameter(*p, f, found.keyed ? &found.keys[count] : nullptr, given, found.unicode, inflateBudget);
      NoteRoom(*p);
      ++count;
    }
    keepDecoded();
  } catch (...) {
    // A failed parameter ends the read, as in the general reader: what came before it stays.
    keepDecoded();
    for (std::size_t i = 0; i < count; ++i) parameters_.push_back(ParameterPtr(made[i], ParameterDeleter{true}));
    throw;
  }
  if (ordered) {
    for (const std::uint32_t i : order) parameters_.push_back(ParameterPtr(made[i], ParameterDeleter{true}));
  } else {
    for (TPackerParameter* p : made) parameters_.push_back(ParameterPtr(p, ParameterDeleter{true}));
  }
  if (found.keyed) {
    sortedCount_ = n;
    sorted_ = true;
  }
  return true;
}

void TPacker::ReadText(const AnsiString& text) {
  if (ReadPlainText(text)) return;
  utils::MappedPacketText mapped(text);
  // Line ends are normalised to LF outside CDATA sections (the parser's own normalisation would
  // reach into them too) and attribute white space to blanks, as XML parsers do; a content of
  // white space only is kept.
  std::string lines;
  const std::string_view normalised = LinesNormalised(std::string_view(mapped.Data(), mapped.Size()), lines);
  char* buffer = normalised.data() == mapped.Data() ? mapped.Data() : lines.data();
  pugi::xml_document doc;
  const unsigned options = (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single;
  const pugi::xml_parse_result parsed = doc.load_buffer_inplace(buffer, normalised.size(), options, pugi::encoding_utf8);
  if (!parsed) {
    const auto at = utils::MappedPacketText::SourceOffset(text, static_cast<std::size_t>(parsed.offset));
    throw Exception(Text(parsed.description()) + u" at offset " + IntToStr(static_cast<std::int64_t>(at)));
  }
  const pugi::xml_node root = doc.document_element();
  CheckAttributes(root);
  if (std::strcmp(root.name(), "Parameters") != 0) throw Exception(u"Wrong root node - " + Text(root.name()));
  const pugi::xml_attribute unicode = root.attribute("unicode");
  Unicode = unicode && FlagValue(unicode.value());

  std::string scratch;
  std::size_t inflateBudget = utils::PacketInflateLimit();
  for (auto node = root.first_child(); node; node = node.next_sibling()) {
    // White space between elements is no child; other text is one, without attributes.
    if (node.type() != pugi::node_element) {
      const bool isText = node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
      if (!isText || IsBlank(node.value())) continue;
    }
    const ParameterAttributes a(node);
    TPackerParameter* p = TakeSlot();
    p->Seq = nextSeq_++;
    const std::string_view content = TextContent(node, scratch);
    std::string_view firstChild = content;
    if (a.cdata) {
      const pugi::xml_node first = node.first_child();
      if (first) firstChild = first.type() == pugi::node_element ? std::string_view() : Value(first.value());
    }
    FillParameter(*p, a, TypeCode(a.type), content, firstChild, Unicode, inflateBudget);
    NoteRoom(*p);
    parameters_.push_back(ParameterPtr(p, ParameterDeleter{true}));
  }
}
