#include "App/ReportTool/CsvTable.h"

#include "Platform/Db/Fields.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/SysUtils.h"
#include "Utils/Data/MemData.h"
#include "Utils/Data/MemDataWriter.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <regex>
#include <span>

namespace reporttool {

namespace {

String LineText(std::size_t line) { return IntToStr(static_cast<std::int64_t>(line)); }

char Separator(std::string_view bytes) {
  std::size_t commas = 0, semicolons = 0, tabs = 0;
  bool quoted = false;
  for (char c : bytes) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n' || c == '\r') break;
    commas += c == ',';
    semicolons += c == ';';
    tabs += c == '\t';
  }
  if (semicolons > commas && semicolons >= tabs) return ';';
  if (tabs > commas && tabs > semicolons) return '\t';
  return ',';
}

enum class TKind { Integer, Large, Float, Date, Text };

bool AllDigits(const std::string& s, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// A whole number as people write it: an optional minus, no leading zeros, no group separators.
bool IsInteger(const std::string& s) {
  const std::size_t start = !s.empty() && s[0] == '-' ? 1 : 0;
  if (!AllDigits(s, start, s.size())) return false;
  // "-0" would print as 0: it stays as written.
  if (s.size() - start == 1) return start == 0 || s[start] != '0';
  return s[start] != '0';
}

bool IsDecimal(const std::string& s) {
  const std::size_t point = s.find_first_of(".,");
  if (point == std::string::npos) return IsInteger(s);
  const std::string whole = s.substr(0, point);
  return (IsInteger(whole) || whole == "-0") && AllDigits(s, point + 1, s.size());
}

bool ParseDate(const std::string& s, TDateTime& value) {
  static const std::regex russian(R"((\d{1,2})\.(\d{1,2})\.(\d{4})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2}))?)?)");
  static const std::regex iso(R"((\d{4})-(\d{2})-(\d{2})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2}))?)?)");
  std::smatch m;
  int year = 0, month = 0, day = 0;
  if (std::regex_match(s, m, russian)) {
    day = std::stoi(m[1]), month = std::stoi(m[2]), year = std::stoi(m[3]);
  } else if (std::regex_match(s, m, iso)) {
    year = std::stoi(m[1]), month = std::stoi(m[2]), day = std::stoi(m[3]);
  } else {
    return false;
  }
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(year, month, day, date)) return false;
  if (m[4].matched &&
      !TryEncodeTime(std::stoi(m[4]), std::stoi(m[5]), m[6].matched ? std::stoi(m[6]) : 0, 0, time))
    return false;
  value = date + (date < 0 ? -time : time);
  return true;
}

// Digits that carry a value, leading zeros not counted.
std::size_t SignificantDigits(const std::string& s) {
  std::size_t n = 0;
  bool started = false;
  for (char c : s) {
    if (c < '0' || c > '9') continue;
    started = started || c != '0';
    n += started;
  }
  return n;
}

// A number is a number only as far as a double holds it exactly as written: a card number of 16
// digits, an account of 20 or a number past a double's range stay text, printed as they stand.
TKind KindOf(const std::string& s) {
  TDateTime date = 0;
  if (IsInteger(s)) {
    std::int64_t n = 0;
    if (!TryStrToInt64(rtl::Utf8ToString(s), n)) return TKind::Text;
    if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max()) return TKind::Integer;
    // A double prints 15 digits; past them to where it stops being exact, a whole number is kept
    // as a 64-bit one.
    if (SignificantDigits(s) <= 15) return TKind::Float;
    constexpr std::int64_t kExact = std::int64_t{1} << 53;
    return n >= -kExact && n <= kExact ? TKind::Large : TKind::Text;
  }
  if (IsDecimal(s)) {
    double value = 0;
    if (SignificantDigits(s) > 15 || !TryStrToFloatAnySeparator(rtl::Utf8ToString(s), value) || !std::isfinite(value))
      return TKind::Text;
    return TKind::Float;
  }
  if (ParseDate(s, date)) return TKind::Date;
  return TKind::Text;
}

// The kind of a column that holds values of both kinds.
TKind Joined(TKind a, TKind b) {
  if (a == b) return a;
  auto number = [](TKind k) { return k == TKind::Integer || k == TKind::Large || k == TKind::Float; };
  if (!number(a) || !number(b)) return TKind::Text;
  if (a == TKind::Float || b == TKind::Float) {
    // Whole numbers past 15 digits would print rounded among fractions.
    return a == TKind::Large || b == TKind::Large ? TKind::Text : TKind::Float;
  }
  return TKind::Large;
}

}  // namespace

namespace {

// Checked UTF-8 into a text whose memory is kept from the value before: a file of a million values
// costs no million allocations.
void AssignUtf8(String& out, std::string_view utf8) {
  out.clear();
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.push_back(b == 0 ? u'\uFFFD' : static_cast<char16_t>(b));  // a NUL would end the value where it is stored
      ++i;
      continue;
    }
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    char32_t cp = b & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) cp = cp << 6 | (utf8[i + k] & 0x3F);
    i += length;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
}

// Each record to onRow as it is read, without holding the others: a table is built from the file in
// two passes rather than from a copy of all its texts. The record's texts are reused for the next.
void ParseCsv(std::string_view bytes, const std::function<void(std::span<String>)>& onRow) {
  if (bytes.size() > kMaxCsvBytes)
    throw Exception(u"Файл данных больше " + IntToStr(static_cast<std::int64_t>(kMaxCsvBytes >> 20)) +
                    u" МБ.");
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (!rtl::IsValidUtf8(bytes)) throw Exception(u"Файл данных не в кодировке UTF-8.");
  const char separator = Separator(bytes);
  std::vector<String> row;
  std::size_t count = 0;  // the values of the record being read; row holds more from records before
  std::string value;
  bool quoted = false, wasQuoted = false, any = false;
  std::size_t line = 1, rowLine = 1;
  auto endValue = [&] {
    // Counted in characters, as the message says: a Cyrillic letter takes two bytes.
    if (value.size() > kMaxCsvValueLength &&
        static_cast<std::size_t>(std::count_if(value.begin(), value.end(), [](char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; })) >
            kMaxCsvValueLength)
      throw Exception(u"Строка " + LineText(rowLine) + u" файла данных: значение длиннее " +
                      IntToStr(static_cast<std::int64_t>(kMaxCsvValueLength)) + u" символов.");
    if (count == row.size()) row.emplace_back();
    AssignUtf8(row[count++], value);
    if (count > kMaxCsvFields)
      throw Exception(u"Строка " + LineText(rowLine) + u" файла данных: больше " +
                      IntToStr(static_cast<std::int64_t>(kMaxCsvFields)) + u" полей.");
    value.clear();
    wasQuoted = false;
  };
  auto endRow = [&] {
    endValue();
    // Blank lines between records are no records.
    if (!(count == 1 && row[0].empty() && !any)) onRow(std::span<String>(row.data(), count));
    count = 0;
    any = false;
    rowLine = line;
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < bytes.size() && bytes[i + 1] == '"') {
          value += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        if (c == '\n') ++line;
        value += c;
      }
      continue;
    }
    if (c == '"') {
      if (!value.empty() || wasQuoted)
        throw Exception(u"Строка " + LineText(line) + u" файла данных: кавычка внутри значения без кавычек.");
      quoted = wasQuoted = any = true;
    } else if (c == separator) {
      endValue();
      any = true;
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      ++line;
      endRow();
    } else {
      if (wasQuoted)
        throw Exception(u"Строка " + LineText(line) + u" файла данных: текст после закрывающей кавычки.");
      value += c;
      any = true;
    }
  }
  if (quoted) throw Exception(u"Строка " + LineText(rowLine) + u" файла данных: кавычка не закрыта.");
  if (any || !value.empty()) endRow();
}

}  // namespace

std::vector<std::vector<String>> ReadCsv(std::string_view bytes) {
  std::vector<std::vector<String>> rows;
  ParseCsv(bytes, [&](std::span<String> row) { rows.emplace_back(row.begin(), row.end()); });
  return rows;
}

TdxMemData* CsvTable(std::string_view bytes, TComponent* owner) {
  // First pass: the names, each record's count of values, and the kind and width of each column.
  std::vector<String> names;
  std::vector<TKind> kinds;
  std::vector<bool> seen;
  std::vector<std::size_t> widths, lengths;  // the longest value and the sum of all, in characters
  std::size_t records = 0;
  bool named = false;
  ParseCsv(bytes, [&](std::span<String> row) {
    if (!named) {
      named = true;
      names.assign(row.begin(), row.end());
      for (std::size_t c = 0; c < names.size(); ++c) {
        if (Trim(names[c]).empty())
          throw Exception(u"Первая строка файла данных: у поля " + IntToStr(static_cast<std::int64_t>(c + 1)) +
                          u" нет имени.");
        for (std::size_t d = 0; d < c; ++d)
          if (SameText(Trim(names[c]), Trim(names[d])))
            throw Exception(u"Первая строка файла данных: поле «" + Trim(names[c]) + u"» названо дважды.");
      }
      kinds.assign(names.size(), TKind::Integer);
      seen.assign(names.size(), false);
      widths.assign(names.size(), 1);
      lengths.assign(names.size(), 0);
      return;
    }
    ++records;
    if (row.size() != names.size())
      throw Exception(u"Запись " + IntToStr(static_cast<std::int64_t>(records)) + u" файла данных: полей " +
                      IntToStr(static_cast<std::int64_t>(row.size())) + u", а в первой строке " +
                      IntToStr(static_cast<std::int64_t>(names.size())) + u".");
    for (std::size_t c = 0; c < names.size(); ++c) {
      const String& text = row[c];
      widths[c] = std::max(widths[c], text.size());
      lengths[c] += text.size();
      if (text.empty() || kinds[c] == TKind::Text) continue;
      TKind kind = KindOf(rtl::StringToUtf8(text));
      if (seen[c]) kind = Joined(kinds[c], kind);
      kinds[c] = kind;
      seen[c] = true;
    }
  });
  if (!named) throw Exception(u"В файле данных нет строки с именами полей.");

  auto* table = new TdxMemData(owner);
  std::vector<TField*> fields;
  for (std::size_t c = 0; c < names.size(); ++c) {
    if (!seen[c]) kinds[c] = TKind::Text;
    const TFieldType type = kinds[c] == TKind::Integer ? ftInteger
                            : kinds[c] == TKind::Large ? ftLargeint
                            : kinds[c] == TKind::Float ? ftFloat
                            : kinds[c] == TKind::Date  ? ftDateTime
                                                       : ftWideString;  // UTF-8 text keeps every letter
    TField* field = db::CreateField(type, table);
    field->SetFieldName(Trim(names[c]));
    if (type == ftWideString) {
      // A text field narrow enough is held in every record at its full width; when most of its values
      // are far shorter than the longest, it is held outside at each value's own length instead, so
      // that one long value among millions of short or empty ones does not multiply the table.
      const std::size_t average = records > 0 ? lengths[c] / records : 0;
      std::size_t size = widths[c];
      if (size > 2 * average + 8) size = std::max(size, static_cast<std::size_t>(memdata::OutsideTextWidth() / 2));
      field->SetSize(static_cast<int>(size));
    }
    field->SetDataSet(table);
    fields.push_back(field);
  }
  table->Open();
  // Second pass: the records written in place, one at a time, each value at its own length rather
  // than through an edit buffer of the record's full width.
  {
    TdxMemRecordWriter writer(*table);
    std::vector<const TdxMemField*> stored;
    for (TField* field : fields) stored.push_back(writer.Find(field));
    bool first = true;
    ParseCsv(bytes, [&](std::span<String> row) {
      if (first) {
        first = false;
        return;
      }
      std::uint8_t* record = writer.Append();
      for (std::size_t c = 0; c < names.size(); ++c) {
        const String& text = row[c];
        if (text.empty()) continue;
        switch (kinds[c]) {
          case TKind::Integer: TdxMemRecordWriter::SetNumber(record, stored[c], StrToInt(text)); break;
          case TKind::Large: TdxMemRecordWriter::SetNumber(record, stored[c], static_cast<double>(StrToInt64(text))); break;
          case TKind::Float: {
            double number = 0;
            TryStrToFloatAnySeparator(text, number);
            TdxMemRecordWriter::SetNumber(record, stored[c], number);
            break;
          }
          case TKind::Date: {
            TDateTime date = 0;
            ParseDate(rtl::StringToUtf8(text), date);
            memdata::WriteDateTime(record, stored[c], date);
            break;
          }
          case TKind::Text: memdata::WriteText(record, stored[c], text); break;
        }
      }
    });
  }
  table->First();
  return table;
}

}  // namespace reporttool
