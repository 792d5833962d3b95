#include "Admin/SystemTriggerFile.h"

#include "Platform/Rtl/SysUtils.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Packet/UninitializedResize.h"
#include "Utils/Text/StringUtils.h"

#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

namespace admin {
namespace {

// Every line end (CR LF, LF or CR) as CR LF.
template <class Text>
Text WithCrLf(const Text& text) {
  using Char = typename Text::value_type;
  static constexpr Char kEnds[] = {Char('\r'), Char('\n'), Char(0)};
  Text out;
  out.reserve(text.size() + text.size() / 64 + 2);
  const std::size_t end = text.size();
  std::size_t p = 0;
  while (p < end) {
    const std::size_t at = text.find_first_of(kEnds, p);
    if (at == Text::npos) {
      out.append(text, p, end - p);
      break;
    }
    out.append(text, p, at - p);
    out.push_back(Char('\r'));
    out.push_back(Char('\n'));
    p = at + 1;
    if (text[at] == Char('\r') && p < end && text[p] == Char('\n')) ++p;
  }
  return out;
}

// What a text list saved to a file and loaded again gives: CR LF after every line, the last too.
AnsiString AsTextListLines(const AnsiString& text) {
  AnsiString out = WithCrLf(text);
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  return out;
}

// The entries of the file, by their names in the packet (upper-cased): the fixed ones, and the
// numbered ones of the fields and the parameters, from 1.
enum Fixed { kTableName, kTriggerName, kTriggerHeader, kTypeId, kButtonLocation, kBody, kButtonField, kFixedCount };
constexpr std::array<std::string_view, kFixedCount> kFixedNames = {
    "TABLE_NAME", "SYSTEM_TRIGGER_NAME", "SYSTEM_TRIGGER", "SYSTEM_TRIGGER_TYPE_ID",
    "BUTTON_LOCATION", "SYSTEM_TRIGGER_BODY", "BUTTON_FIELD"};
enum Numbered { kField, kFieldTable, kParam, kCaption, kDataType, kParamTable, kSql, kNumberedCount };
constexpr std::array<std::string_view, kNumberedCount> kNumberedNames = {
    "INPUT_CHECKING_FIELD", "INPUT_CHECKING_FIELDTBL", "PARAM", "PARAM_CAPTION",
    "PARAM_DATA_TYPE_ID", "PARAM_TABLE_NAME", "PARAM_SQL"};

String NameOf(Fixed entry) { return rtl::AnsiToString(kFixedNames[entry]); }
String NameOf(Numbered entry, std::size_t n) {
  return rtl::AnsiToString(kNumberedNames[entry]) + IntToStr(static_cast<std::int64_t>(n));
}

bool InAnsi(char16_t c) { return c < 0x80 || (c >= 0x410 && c <= 0x44F) || rtl::WideCharToAnsi(c) >= 0; }

// ---------------------------------------------------------------- writing

// The forms a text is written in: the packet's raw and CDATA forms, and its Base64 of UTF-16,
// which keeps any text.
enum class Form { Raw, CData, Base64, Number };

constexpr std::size_t kNoForm = static_cast<std::size_t>(-1);

// The bytes a text takes in the raw or the CDATA form with the file's line ends, or kNoForm when
// the form does not keep it: XML holds no control characters but TAB and line ends, and turns a
// raw value's CR into LF; the CDATA form reads "]!]" as "]]" one after another, so that neither
// that nor a run of three "]" (written "]!]!]") comes back, and it reads back in the ANSI code
// page; a lone surrogate has no UTF-8.
std::size_t FormBytes(std::u16string_view text, Form form) {
  const bool cdata = form == Form::CData;
  std::size_t bytes = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t c = text[i];
    if (c >= 0x20 && c < 0x80) {
      if (!cdata) bytes += c == u'&' ? 5 : c == u'<' || c == u'>' ? 4 : 1;
      else if (c != u']') bytes += 1;
      else if (i + 1 < n && text[i + 1] == u']') {
        if (i + 2 < n && text[i + 2] == u']') return kNoForm;
        bytes += 2;  // "]!"
      } else if (i + 2 < n && text[i + 1] == u'!' && text[i + 2] == u']') {
        return kNoForm;
      } else {
        bytes += 1;
      }
    } else if (c < 0x20) {
      if (c == u'\t') bytes += 1;
      else if (c == u'\n') bytes += 2;
      else if (c == u'\r' && cdata) bytes += 2, i += i + 1 < n && text[i + 1] == u'\n';
      else return kNoForm;
    } else if (cdata) {
      if (!InAnsi(c)) return kNoForm;
      bytes += c < 0x800 ? 2 : 3;
    } else if (c < 0x800) {
      bytes += 2;
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      bytes += 4;
      ++i;
    } else if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
      return kNoForm;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

// Writes what FormBytes measured: UTF-8, every line end CR LF; in the raw form "&", "<" and ">"
// as references, in the CDATA form a "!" between two "]".
char* PutForm(char* out, std::u16string_view text, Form form) {
  const bool cdata = form == Form::CData;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t c = text[i];
    if (c >= 0x20 && c < 0x80) {
      const char* reference = nullptr;
      if (cdata) {
        *out++ = static_cast<char>(c);
        if (c == u']' && i + 1 < n && text[i + 1] == u']') *out++ = '!';
        continue;
      }
      if (c == u'&') reference = "&amp;";
      else if (c == u'<') reference = "&lt;";
      else if (c == u'>') reference = "&gt;";
      if (reference == nullptr) {
        *out++ = static_cast<char>(c);
      } else {
        const std::size_t k = std::strlen(reference);
        std::memcpy(out, reference, k);
        out += k;
      }
    } else if (c == u'\r' || c == u'\n') {
      *out++ = '\r';
      *out++ = '\n';
      if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
    } else if (c < 0x80) {
      *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c >= 0xD800 && c <= 0xDBFF) {
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[++i] - 0xDC00);
      *out++ = static_cast<char>(0xF0 | (cp >> 18));
      *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out++ = static_cast<char>(0xE0 | (c >> 12));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The file's bytes, written as the packet writes its entries, with the line ends as a text list
// saves them, in one pass over each text.
class FileWriter {
 public:
  explicit FileWriter(std::size_t estimate) {
    out_.reserve(estimate);
    out_ += "<Parameters unicode='1'>";
  }

  // A text in its usual form when that form keeps it, else in the Base64 form.
  void Text(std::string_view name, std::size_t n, std::u16string_view value, Form form) {
    const std::size_t bytes = form == Form::Base64 ? kNoForm : FormBytes(value, form);
    if (bytes == kNoForm) {
      Open("String", name, n, "'>");
      Base64AppendBytes(out_, std::string_view(reinterpret_cast<const char*>(value.data()), value.size() * 2));
    } else {
      Open("String", name, n, form == Form::Raw ? "' raw='1'>" : "' xml:space='preserve' CData='1'><![CDATA[");
      const std::size_t at = out_.size();
      utils::ResizeUninitialized(out_, at + bytes);
      PutForm(out_.data() + at, value, form);
      if (form == Form::CData) out_ += "]]>";
    }
    out_ += "</Parameter>";
  }

  void Number(std::string_view name, std::size_t n, double value) {
    Open("Double", name, n, "'>");
    // The packet's number text: digits, sign, point and exponent, nothing to escape.
    for (const char16_t c : FloatToStr(value, TFormatSettings::Invariant())) out_.push_back(static_cast<char>(c));
    out_ += "</Parameter>";
  }

  AnsiString Finish() {
    out_ += "</Parameters>\r\n";
    return std::move(out_);
  }

 private:
  void Open(std::string_view type, std::string_view name, std::size_t n, std::string_view then) {
    out_ += "<Parameter Type='";
    out_ += type;
    out_ += "' Name='";
    out_ += name;
    if (n > 0) out_ += std::to_string(n);
    out_ += then;
  }

  AnsiString out_;
};

// ---------------------------------------------------------------- reading

// One entry of a file in the writer's own form: its form and the bytes between its tags (of a
// CDATA section, inside it).
struct Entry {
  Form form = Form::Raw;
  std::string_view content;
  // The content holds bytes beyond ASCII, line ends, or references.
  bool wide = false;
  bool lineEnds = false;
  bool references = false;
};

// The entries a file names, the first of each name, as the packet finds them.
struct WrittenEntries {
  std::array<std::optional<Entry>, kFixedCount> fixed;
  std::array<std::vector<std::optional<Entry>>, kNumberedCount> numbered;

  const Entry* Find(Numbered entry, std::size_t n) const {
    const auto& list = numbered[entry];
    return n < list.size() && list[n] ? &*list[n] : nullptr;
  }
};

template <std::size_t N>
bool Takes(std::string_view text, std::size_t& at, const char (&literal)[N]) {
  if (text.size() - at < N - 1 || std::memcmp(text.data() + at, literal, N - 1) != 0) return false;
  at += N - 1;
  return true;
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

bool IsBase64Char(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '+' || b == '/';
}

// The content of an element from at to its end tag, when it holds only what the writer writes
// in that form (and what a parser takes without a question): no control characters but TAB and
// line ends; in the raw form no ">" and no references but the three the writer writes; numbers
// in plain ASCII; Base64 whole groups of its alphabet. A CDATA section ends at its first "]]>".
bool ScanContent(std::string_view text, std::size_t& at, Entry& e) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const std::size_t from = at;
  std::size_t i = at;
  if (e.form == Form::Base64) {
    while (i < n && IsBase64Char(p[i])) ++i;
    std::size_t padding = 0;
    while (i < n && p[i] == '=' && padding < 2) ++i, ++padding;
    if ((i - from) % 4 != 0 || (padding > 0 && i - from < 4)) return false;
  } else if (e.form == Form::CData) {
    for (;; ++i) {
      if (i + 3 > n) return false;
      const unsigned char b = p[i];
      if (b == ']' && p[i + 1] == ']' && p[i + 2] == '>') break;
      if (b >= 0x80) e.wide = true;
      else if (b < 0x20) {
        if (b == '\r' || b == '\n') e.lineEnds = true;
        else if (b != '\t') return false;
      }
    }
  } else {
    for (; i < n && p[i] != '<'; ++i) {
      const unsigned char b = p[i];
      if (b >= 0x80) {
        if (e.form == Form::Number) return false;
        e.wide = true;
      } else if (b < 0x20) {
        if (e.form == Form::Number) return false;
        if (b == '\r' || b == '\n') e.lineEnds = true;
        else if (b != '\t') return false;
      } else if (b == '>' || b == ']') {
        if (e.form == Form::Number || b == '>') return false;
      } else if (b == '&') {
        if (e.form == Form::Number) return false;
        std::size_t k = i;
        if (!Takes(text, k, "&amp;") && !Takes(text, k, "&lt;") && !Takes(text, k, "&gt;")) return false;
        e.references = true;
      }
    }
  }
  e.content = text.substr(from, i - from);
  at = i;
  return true;
}

// Notes an entry under its name, when the reader asks for that name and has not had it yet.
void Note(WrittenEntries& entries, std::string_view name, const Entry& e, std::size_t elements) {
  char upper[32];
  if (name.size() > sizeof upper) return;
  for (std::size_t k = 0; k < name.size(); ++k)
    upper[k] = name[k] >= 'a' && name[k] <= 'z' ? static_cast<char>(name[k] - 'a' + 'A') : name[k];
  const std::string_view key(upper, name.size());
  for (std::size_t f = 0; f < kFixedCount; ++f)
    if (key == kFixedNames[f]) {
      if (!entries.fixed[f]) entries.fixed[f] = e;
      return;
    }
  // A number as IntToStr writes it; numbering stops at the first missing one, so no number past
  // the count of elements is ever asked for.
  std::size_t digits = key.size();
  while (digits > 0 && key[digits - 1] >= '0' && key[digits - 1] <= '9') --digits;
  if (digits == key.size() || key[digits] == '0' || key.size() - digits > 9) return;
  std::size_t number = 0;
  for (std::size_t k = digits; k < key.size(); ++k) number = number * 10 + static_cast<std::size_t>(key[k] - '0');
  if (number > elements) return;
  for (std::size_t f = 0; f < kNumberedCount; ++f)
    if (key.substr(0, digits) == kNumberedNames[f]) {
      auto& list = entries.numbered[f];
      if (list.size() <= number) list.resize(number + 1);
      if (!list[number]) list[number] = e;
      return;
    }
}

// Reads a text of exactly the form the writer gives, and what a text tool may make of it (other
// line ends, blanks between the elements, names in other letter case, entries in any order):
//   <Parameters unicode='1'>, elements
//   <Parameter Type='String' Name='..'[ raw='1'| xml:space='preserve' CData='1']>..</Parameter> or
//   <Parameter Type='Double' Name='..'>..</Parameter>, then </Parameters> and blanks.
// False for any other text, which the packet's own reader then reads: this one gives what that one
// would give, without the copies it makes of the whole text.
bool ScanWrittenForm(std::string_view text, WrittenEntries& entries) {
  std::size_t i = SkipBlanks(text, 0);
  if (!Takes(text, i, "<Parameters unicode='1'>")) return false;
  // The elements, each an entry, for a bound of the numbers that can be asked for.
  const std::size_t elements = text.size() / 32;
  for (;;) {
    i = SkipBlanks(text, i);
    if (Takes(text, i, "</Parameters>")) return SkipBlanks(text, i) == text.size();
    Entry e;
    if (Takes(text, i, "<Parameter Type='String' Name='")) e.form = Form::Base64;
    else if (Takes(text, i, "<Parameter Type='Double' Name='")) e.form = Form::Number;
    else return false;
    const std::size_t nameAt = i;
    // The name as a parser gives it: no references, no white space to turn into blanks.
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 && text[i] != '\'' && text[i] != '<' &&
           text[i] != '&')
      ++i;
    if (i >= text.size() || text[i] != '\'') return false;
    const std::string_view name = text.substr(nameAt, i - nameAt);
    ++i;
    if (!Takes(text, i, ">")) {
      if (e.form == Form::Number) return false;
      if (Takes(text, i, " raw='1'>")) e.form = Form::Raw;
      else if (Takes(text, i, " xml:space='preserve' CData='1'><![CDATA[")) e.form = Form::CData;
      else return false;
    }
    if (!ScanContent(text, i, e)) return false;
    if (e.form == Form::CData) i += 3;
    if (!Takes(text, i, "</Parameter>")) return false;
    Note(entries, name, e, elements);
  }
}

String Widened(std::string_view ascii) { return String(ascii.begin(), ascii.end()); }

// A raw value: line ends as LF and the references resolved, as a parser gives them, read as UTF-8.
String RawText(const Entry& e) {
  std::string_view bytes = e.content;
  std::string plain;
  if (e.lineEnds || e.references) {
    plain.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char b = bytes[i];
      if (b == '\r') {
        plain.push_back('\n');
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      } else if (b == '&') {
        const std::size_t end = bytes.find(';', i);
        const std::string_view reference = bytes.substr(i, end + 1 - i);
        plain.push_back(reference == "&amp;" ? '&' : reference == "&lt;" ? '<' : '>');
        i = end;
      } else {
        plain.push_back(b);
      }
    }
    bytes = plain;
  }
  return e.wide ? rtl::Utf8ToString(bytes) : Widened(bytes);
}

// The character a CDATA text's character reads back as: the file's bytes are read as the ANSI
// code page, where a character outside it is "?".
char16_t ThroughAnsi(char16_t c) { return InAnsi(c) ? c : u'?'; }

// "]!]" back to "]]", one after another, as the packet restores a CDATA section.
void RestoreBrackets(String& text) {
  std::size_t at = text.find(u"]!]");
  if (at == String::npos) return;
  String out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (; at != String::npos; at = text.find(u"]!]", from)) {
    out.append(text, from, at - from);
    out += u"]]";
    from = at + 3;
  }
  out.append(text, from);
  text = std::move(out);
}

// A CDATA section's text: line ends CR LF, as the packet reads it from a text list's lines, UTF-8
// through the ANSI code page. Sequences of one to three bytes are decoded here; any other, and
// bytes that are no UTF-8, go through the code page's own conversions.
String CDataText(const Entry& e) {
  const std::string_view bytes = e.content;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  String out;
  if (!e.wide && !e.lineEnds) {
    out = Widened(bytes);
  } else {
    // At most two characters (CR LF) a byte.
    utils::ResizeUninitialized(out, 2 * n);
    char16_t* o = out.data();
    bool decoded = true;
    for (std::size_t i = 0; i < n && decoded; ++i) {
      const unsigned char b = p[i];
      if (b < 0x80) {
        if (b == '\r' || b == '\n') {
          *o++ = u'\r';
          *o++ = u'\n';
          if (b == '\r' && i + 1 < n && p[i + 1] == '\n') ++i;
        } else {
          *o++ = b;
        }
      } else if (b >= 0xC2 && b < 0xE0 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
        *o++ = ThroughAnsi(static_cast<char16_t>(((b & 0x1F) << 6) | (p[i + 1] & 0x3F)));
        i += 1;
      } else if (b >= 0xE0 && b < 0xF0 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
        const char16_t c = static_cast<char16_t>(((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F));
        if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) decoded = false;
        *o++ = ThroughAnsi(c);
        i += 2;
      } else {
        decoded = false;
      }
    }
    if (decoded) {
      out.resize(static_cast<std::size_t>(o - out.data()));
    } else {
      AnsiString lines(bytes);
      lines = WithCrLf(lines);
      out = rtl::AnsiToString(rtl::StringToAnsi(rtl::Utf8ToString(lines)));
    }
  }
  RestoreBrackets(out);
  return out;
}

String Base64Text(const Entry& e) {
  String out;
  utils::ResizeUninitialized(out, (Base64DecodedBound(e.content.size()) + 1) / 2);
  const std::size_t bytes = Base64DecodeTo(e.content, reinterpret_cast<char*>(out.data()));
  out.resize(bytes / 2);  // an odd last byte is no character
  return out;
}

String TextOf(const Entry* e) {
  if (e == nullptr) return String();
  switch (e->form) {
    case Form::Raw: return RawText(*e);
    case Form::CData: return CDataText(*e);
    case Form::Base64: return Base64Text(*e);
    case Form::Number: break;
  }
  return Widened(e->content);
}

// A number the file holds; 0 when it is missing or does not convert.
double NumberIn(const String& text) {
  double value = 0;
  // A number past the double's range has no text that reads back.
  return TryStrToFloatAnySeparator(Trim(text), value) && std::isfinite(value) ? value : 0;
}

std::optional<TSystemTriggerFileData> ReadWrittenForm(const AnsiString& bytes) {
  WrittenEntries entries;
  if (!ScanWrittenForm(bytes, entries)) return std::nullopt;
  const auto fixed = [&](Fixed f) { return entries.fixed[f] ? &*entries.fixed[f] : nullptr; };
  TSystemTriggerFileData data;
  data.TableName = TextOf(fixed(kTableName));
  data.TriggerName = TextOf(fixed(kTriggerName));
  data.TriggerHeader = TextOf(fixed(kTriggerHeader));
  data.TypeId = NumberIn(TextOf(fixed(kTypeId)));
  data.ButtonLocation = NumberIn(TextOf(fixed(kButtonLocation)));
  data.Body = TextOf(fixed(kBody));
  // A CDATA section's line ends are CR LF already.
  if (fixed(kBody) != nullptr && fixed(kBody)->form != Form::CData) data.Body = WithCrLf(data.Body);
  data.ButtonField = TextOf(fixed(kButtonField));
  for (std::size_t n = 1; const Entry* field = entries.Find(kField, n); ++n)
    data.InputCheckingFields.push_back({TextOf(field), TextOf(entries.Find(kFieldTable, n))});
  for (std::size_t n = 1; const Entry* name = entries.Find(kParam, n); ++n)
    data.Parameters.push_back({TextOf(name), TextOf(entries.Find(kCaption, n)),
                               NumberIn(TextOf(entries.Find(kDataType, n))), TextOf(entries.Find(kParamTable, n)),
                               TextOf(entries.Find(kSql, n))});
  return data;
}

// The packet's look-ups, for a text in any form.
String PacketText(TPacker& packet, const String& name) {
  return packet.Exists(name) ? packet.GetString(name) : String();
}

double PacketNumber(TPacker& packet, const String& name) {
  TPackerParameter* p = packet.FindParameter(name);
  if (p == nullptr) return 0;
  return NumberIn(p->Type == utils::kPackerString || p->Type == utils::kPackerBlob ? packet.GetString(name) : p->Value);
}

}  // namespace

AnsiString WriteSystemTriggerFile(const TSystemTriggerFileData& data) {
  std::size_t estimate = 256 + 2 * (data.TableName.size() + data.TriggerName.size() + data.TriggerHeader.size() +
                                    data.Body.size() + data.ButtonField.size());
  for (const auto& f : data.InputCheckingFields) estimate += 128 + 2 * (f.FieldName.size() + f.TableName.size());
  for (const auto& p : data.Parameters)
    estimate += 384 + 2 * (p.Name.size() + 2 * p.Caption.size() + p.TableName.size() + p.Sql.size());
  FileWriter file(estimate);
  file.Text(kFixedNames[kTableName], 0, data.TableName, Form::Raw);
  file.Text(kFixedNames[kTriggerName], 0, data.TriggerName, Form::Raw);
  file.Text(kFixedNames[kTriggerHeader], 0, data.TriggerHeader, Form::Raw);
  file.Number(kFixedNames[kTypeId], 0, data.TypeId);
  file.Number(kFixedNames[kButtonLocation], 0, data.ButtonLocation);
  file.Text(kFixedNames[kBody], 0, data.Body, Form::CData);
  file.Text(kFixedNames[kButtonField], 0, data.ButtonField, Form::Raw);
  for (std::size_t i = 0; i < data.InputCheckingFields.size(); ++i) {
    const TSystemTriggerFileField& field = data.InputCheckingFields[i];
    file.Text(kNumberedNames[kField], i + 1, field.FieldName, Form::Raw);
    file.Text(kNumberedNames[kFieldTable], i + 1, field.TableName, Form::Raw);
  }
  for (std::size_t i = 0; i < data.Parameters.size(); ++i) {
    const TSystemTriggerFileParameter& parameter = data.Parameters[i];
    file.Text(kNumberedNames[kParam], i + 1, parameter.Name, Form::Raw);
    file.Text(kNumberedNames[kCaption], i + 1, parameter.Caption, Form::Base64);
    file.Number(kNumberedNames[kDataType], i + 1, parameter.DataTypeId);
    file.Text(kNumberedNames[kParamTable], i + 1, parameter.TableName, Form::Raw);
    file.Text(kNumberedNames[kSql], i + 1, parameter.Sql, Form::CData);
  }
  return file.Finish();
}

TSystemTriggerFileData ReadSystemTriggerFile(const AnsiString& bytes) {
  try {
    if (std::optional<TSystemTriggerFileData> data = ReadWrittenForm(bytes)) return std::move(*data);
  } catch (const Exception&) {
    // The packet's reader gives its own error.
  }
  return ReadSystemTriggerFileByPacket(bytes);
}

TSystemTriggerFileData ReadSystemTriggerFileByPacket(const AnsiString& bytes) {
  TPacker packet(AsTextListLines(bytes));
  // The packet's error, before anything is taken from it.
  if (!packet.ErrorText().empty()) throw Exception(packet.ErrorText());
  TSystemTriggerFileData data;
  data.TableName = PacketText(packet, NameOf(kTableName));
  data.TypeId = PacketNumber(packet, NameOf(kTypeId));
  data.ButtonLocation = PacketNumber(packet, NameOf(kButtonLocation));
  data.Body = WithCrLf(PacketText(packet, NameOf(kBody)));
  data.TriggerName = PacketText(packet, NameOf(kTriggerName));
  data.TriggerHeader = PacketText(packet, NameOf(kTriggerHeader));
  data.ButtonField = PacketText(packet, NameOf(kButtonField));
  for (std::size_t n = 1; packet.Exists(NameOf(kField, n)); ++n)
    data.InputCheckingFields.push_back({packet.GetString(NameOf(kField, n)), PacketText(packet, NameOf(kFieldTable, n))});
  for (std::size_t n = 1; packet.Exists(NameOf(kParam, n)); ++n) {
    TSystemTriggerFileParameter parameter;
    parameter.Name = packet.GetString(NameOf(kParam, n));
    parameter.Caption = PacketText(packet, NameOf(kCaption, n));
    parameter.DataTypeId = PacketNumber(packet, NameOf(kDataType, n));
    parameter.TableName = PacketText(packet, NameOf(kParamTable, n));
    parameter.Sql = PacketText(packet, NameOf(kSql, n));
    data.Parameters.push_back(std::move(parameter));
  }
  return data;
}

String SystemTriggerFileName(const String& tableName, const String& triggerName, int typeId) {
  String name = tableName;
  if (!triggerName.empty()) name += u"." + triggerName;
  return name + u"." + IntToStr(typeId) + u".strg";
}

}  // namespace admin
