#include "Platform/Vcl/IniFiles.h"

#include "Platform/Rtl/Files.h"

#include <algorithm>

namespace {

// A value with a line break (which would start a new key or section) is written after this mark,
// with "\", line breaks, control characters and the spaces at its ends escaped, and reads back as
// it was. Reading trims every character up to the space, so no value of a file written before
// started with the mark: those files read as they did, and other values are written as before.
constexpr char16_t kEscapedMark = u'\x1B';

bool NeedsEscape(const String& value) {
  const std::size_t first = value.find_first_not_of(u" \t");
  if (first != String::npos && value[first] == kEscapedMark) return true;
  return value.find_first_of(u"\r\n") != String::npos;
}

String Escaped(const String& value) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  String out(1, kEscapedMark);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char16_t c = value[i];
    if (c == u'\\') {
      out += u"\\\\";
    } else if (c == u'\r') {
      out += u"\\r";
    } else if (c == u'\n') {
      out += u"\\n";
    } else if (c < u' ' || (c == u' ' && (i == 0 || i + 1 == value.size()))) {
      out += u"\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += c;
    }
  }
  return out;
}

int HexDigit(char16_t c) {
  return c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'F' ? c - u'A' + 10 : c >= u'a' && c <= u'f' ? c - u'a' + 10 : -1;
}

// The text after the mark; an escape it does not know stays as it stands.
String Unescaped(std::u16string_view text) {
  String out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c != u'\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    const char16_t next = text[i + 1];
    if (next == u'\\' || next == u'r' || next == u'n') {
      out += next == u'r' ? u'\r' : next == u'n' ? u'\n' : u'\\';
      ++i;
    } else if (next == u'x' && i + 3 < text.size() && HexDigit(text[i + 2]) >= 0 && HexDigit(text[i + 3]) >= 0) {
      out += static_cast<char16_t>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
      i += 3;
    } else {
      out += c;
    }
  }
  return out;
}

// The value of a "key=value" line as it was written: the part after "=".
String ValueOf(std::u16string_view raw) {
  std::size_t start = 0;
  while (start < raw.size() && (raw[start] == u' ' || raw[start] == u'\t')) ++start;
  if (start < raw.size() && raw[start] == kEscapedMark) return Unescaped(raw.substr(start + 1));
  return Trim(String(raw));
}

}  // namespace

TMemIniFile::TMemIniFile(const String& fileName) : fileName_(fileName) { Load(); }

TMemIniFile::~TMemIniFile() = default;

void TMemIniFile::Load() {
  sections_.clear();
  if (fileName_.empty() || !FileExists(fileName_)) return;
  TStringList lines;
  lines.LoadFromFile(fileName_, rtl::TextEncoding::Utf8);
  SetStrings(lines);
}

const TMemIniFile::Section* TMemIniFile::FindSection(const String& name) const {
  for (const Section& s : sections_)
    if (AnsiSameText(s.name, name)) return &s;
  return nullptr;
}

TMemIniFile::Section& TMemIniFile::AddSection(const String& name) {
  if (const Section* s = FindSection(name)) return const_cast<Section&>(*s);
  sections_.push_back({name, {}});
  return sections_.back();
}

String TMemIniFile::ReadString(const String& section, const String& ident, const String& fallback) const {
  if (const Section* s = FindSection(section))
    for (const Entry& e : s->entries)
      if (!e.plain && AnsiSameText(e.key, ident)) return e.value;
  return fallback;
}

void TMemIniFile::WriteString(const String& section, const String& ident, const String& value) {
  Section& s = AddSection(section);
  for (Entry& e : s.entries)
    if (!e.plain && AnsiSameText(e.key, ident)) {
      e.value = value;
      return;
    }
  s.entries.push_back({ident, value, false});
}

String TMemIniFile::Line(const Entry& e) {
  if (e.plain) return e.key;
  return e.key + u"=" + (NeedsEscape(e.value) ? Escaped(e.value) : e.value);
}

int TMemIniFile::ReadInteger(const String& section, const String& ident, int fallback) const {
  String text = ReadString(section, ident, String());
  if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    // Up to eight digits, read as the 32 bits they spell: "0xFFFFFFFF" is -1.
    std::uint32_t value = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
      char16_t c = text[i];
      int digit = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
      if (digit < 0 || i > 9) return fallback;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return static_cast<int>(value);
  }
  return StrToIntDef(text, fallback);
}

void TMemIniFile::WriteInteger(const String& section, const String& ident, int value) {
  WriteString(section, ident, IntToStr(value));
}

bool TMemIniFile::ReadBool(const String& section, const String& ident, bool fallback) const {
  return ReadInteger(section, ident, fallback ? 1 : 0) != 0;
}

void TMemIniFile::WriteBool(const String& section, const String& ident, bool value) {
  WriteString(section, ident, value ? u"1" : u"0");
}

double TMemIniFile::ReadFloat(const String& section, const String& ident, double fallback) const {
  double value = 0;
  return TryStrToFloatAnySeparator(ReadString(section, ident, String()), value) ? value : fallback;
}

void TMemIniFile::WriteFloat(const String& section, const String& ident, double value) {
  WriteString(section, ident, FloatToStr(value, TFormatSettings::Invariant()));
}

TDateTime TMemIniFile::ReadDate(const String& section, const String& ident, TDateTime fallback) const {
  TDateTime value = 0;
  return TryStrToDate(ReadString(section, ident, String()), value) ? value : fallback;
}

void TMemIniFile::WriteDate(const String& section, const String& ident, TDateTime value) {
  WriteString(section, ident, DateToStr(value));
}

TDateTime TMemIniFile::ReadTime(const String& section, const String& ident, TDateTime fallback) const {
  TDateTime value = 0;
  return TryStrToTime(ReadString(section, ident, String()), value) ? value : fallback;
}

void TMemIniFile::WriteTime(const String& section, const String& ident, TDateTime value) {
  WriteString(section, ident, TimeToStr(value));
}

TDateTime TMemIniFile::ReadDateTime(const String& section, const String& ident, TDateTime fallback) const {
  TDateTime value = 0;
  return TryStrToDateTime(ReadString(section, ident, String()), value) ? value : fallback;
}

void TMemIniFile::WriteDateTime(const String& section, const String& ident, TDateTime value) {
  WriteString(section, ident, DateTimeToStr(value));
}

bool TMemIniFile::SectionExists(const String& section) const { return FindSection(section) != nullptr; }

bool TMemIniFile::ValueExists(const String& section, const String& ident) const {
  if (const Section* s = FindSection(section))
    for (const Entry& e : s->entries)
      if (!e.plain && AnsiSameText(e.key, ident)) return true;
  return false;
}

void TMemIniFile::ReadSection(const String& section, TStrings& keys) const {
  keys.BeginUpdate();
  keys.Clear();
  if (const Section* s = FindSection(section))
    for (const Entry& e : s->entries)
      if (!e.plain) keys.Add(e.key);
  keys.EndUpdate();
}

void TMemIniFile::ReadSections(TStrings& sections) const {
  sections.BeginUpdate();
  sections.Clear();
  for (const Section& s : sections_) sections.Add(s.name);
  sections.EndUpdate();
}

void TMemIniFile::ReadSectionValues(const String& section, TStrings& values) const {
  values.BeginUpdate();
  values.Clear();
  if (const Section* s = FindSection(section))
    for (const Entry& e : s->entries) values.Add(Line(e));
  values.EndUpdate();
}

void TMemIniFile::EraseSection(const String& section) {
  sections_.erase(std::remove_if(sections_.begin(), sections_.end(),
                                 [&](const Section& s) { return AnsiSameText(s.name, section); }),
                  sections_.end());
}

void TMemIniFile::DeleteKey(const String& section, const String& ident) {
  if (const Section* found = FindSection(section)) {
    auto& entries = const_cast<Section*>(found)->entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return !e.plain && AnsiSameText(e.key, ident); }),
                  entries.end());
  }
}

void TMemIniFile::GetStrings(TStrings& lines) const {
  lines.BeginUpdate();
  lines.Clear();
  for (const Section& s : sections_) {
    lines.Add(u"[" + s.name + u"]");
    for (const Entry& e : s.entries) lines.Add(Line(e));
    lines.Add(String());
  }
  lines.EndUpdate();
}

// As the original: blank lines and ";" comments are dropped, names and values trimmed, lines
// before the first section ignored.
void TMemIniFile::SetStrings(const TStrings& lines) {
  sections_.clear();
  Section* current = nullptr;
  for (int i = 0; i < lines.Count(); ++i) {
    String line = Trim(lines.Strings(i));
    if (line.empty() || line[0] == u';') continue;
    if (line.front() == u'[' && line.back() == u']') {
      current = &AddSection(Trim(line.substr(1, line.size() - 2)));
      continue;
    }
    if (current == nullptr) continue;
    std::size_t eq = line.find(u'=');
    if (eq == String::npos)
      current->entries.push_back({line, String(), true});
    else
      current->entries.push_back({Trim(line.substr(0, eq)), ValueOf(std::u16string_view(line).substr(eq + 1)), false});
  }
}

void TMemIniFile::Clear() { sections_.clear(); }

void TMemIniFile::UpdateFile() const {
  TStringList lines;
  GetStrings(lines);
  TMemoryStream memory;
  lines.SaveToStream(memory, rtl::TextEncoding::Utf8);
  // Beside the file and renamed into place: a crash or a second copy never leaves half a file.
  WriteFileAtomically(fileName_,
                      std::string(static_cast<const char*>(memory.Memory()), static_cast<std::size_t>(memory.Size())),
                      u"Cannot write " + fileName_);
}

void TMemIniFile::Rename(const String& fileName, bool reload) {
  fileName_ = fileName;
  if (reload) Load();
}
