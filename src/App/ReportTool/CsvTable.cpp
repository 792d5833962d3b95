#include "App/ReportTool/CsvTable.h"

#include "Platform/Db/Fields.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/SysUtils.h"
#include "Utils/Data/MemData.h"
#include "Utils/Data/MemDataWriter.h"

#include <cmath>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>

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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view s, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i)
    if (!IsDigit(s[i])) return false;
  return true;
}

// A whole number as people write it: an optional minus, no leading zeros, no group separators.
bool IsInteger(std::string_view s) {
  const std::size_t start = !s.empty() && s[0] == '-' ? 1 : 0;
  if (!AllDigits(s, start, s.size())) return false;
  // "-0" would print as 0: it stays as written.
  if (s.size() - start == 1) return start == 0 || s[start] != '0';
  return s[start] != '0';
}

bool IsDecimal(std::string_view s) {
  const std::size_t point = s.find_first_of(".,");
  if (point == std::string_view::npos) return IsInteger(s);
  const std::string_view whole = s.substr(0, point);
  return (IsInteger(whole) || whole == "-0") && AllDigits(s, point + 1, s.size());
}

// A number the checks above passed, read as the program reads numbers with either separator: false
// where that refuses it (past a double's range either way).
bool TryDecimal(std::string_view s, double& value) {
  char buffer[64];
  std::string longer;
  char* ascii = buffer;
  if (s.size() > sizeof buffer) {
    longer.assign(s);
    ascii = longer.data();
  } else {
    std::copy(s.begin(), s.end(), buffer);
  }
  std::replace(ascii, ascii + s.size(), ',', '.');
  double v = 0;
  const auto r = std::from_chars(ascii, ascii + s.size(), v);
  if (r.ec != std::errc() || r.ptr != ascii + s.size()) return false;
  value = v;
  return true;
}

// From min to max digits at i, read on past them.
bool Digits(std::string_view s, std::size_t& i, std::size_t min, std::size_t max, int& value) {
  value = 0;
  std::size_t n = 0;
  for (; n < max && i < s.size() && IsDigit(s[i]); ++n, ++i) value = value * 10 + (s[i] - '0');
  return n >= min;
}

bool Char(std::string_view s, std::size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

// d.m.yyyy or yyyy-mm-dd (day and month of one or two digits in the first), each with h:mm or
// h:mm:ss after a space or a T, or without.
bool ParseDate(std::string_view s, TDateTime& value) {
  int year = 0, month = 0, day = 0, first = 0;
  std::size_t i = 0;
  if (!Digits(s, i, 1, 4, first)) return false;
  if (i <= 2 && Char(s, i, '.')) {
    day = first;
    if (!Digits(s, i, 1, 2, month) || !Char(s, i, '.') || !Digits(s, i, 4, 4, year)) return false;
  } else if (i == 4 && Char(s, i, '-')) {
    year = first;
    if (!Digits(s, i, 2, 2, month) || !Char(s, i, '-') || !Digits(s, i, 2, 2, day)) return false;
  } else {
    return false;
  }
  bool timed = false;
  int hour = 0, minute = 0, second = 0;
  if (i < s.size()) {
    if (s[i] != ' ' && s[i] != 'T') return false;
    ++i;
    if (!Digits(s, i, 1, 2, hour) || !Char(s, i, ':') || !Digits(s, i, 2, 2, minute)) return false;
    if (i < s.size() && (!Char(s, i, ':') || !Digits(s, i, 2, 2, second))) return false;
    if (i < s.size()) return false;
    timed = true;
  }
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(year, month, day, date)) return false;
  if (timed && !TryEncodeTime(hour, minute, second, 0, time)) return false;
  value = date + (date < 0 ? -time : time);
  return true;
}

// Digits that carry a value, leading zeros not counted.
std::size_t SignificantDigits(std::string_view s) {
  std::size_t n = 0;
  bool started = false;
  for (char c : s) {
    if (!IsDigit(c)) continue;
    started = started || c != '0';
    n += started;
  }
  return n;
}

// A number is a number only as far as a double holds it exactly as written: a card number of 16
// digits, an account of 20 or a number past a double's range stay text, printed as they stand.
TKind KindOf(std::string_view s) {
  TDateTime date = 0;
  if (IsInteger(s)) {
    std::int64_t n = 0;
    if (std::from_chars(s.data(), s.data() + s.size(), n).ec != std::errc()) return TKind::Text;
    if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max()) return TKind::Integer;
    // A double prints 15 digits; past them to where it stops being exact, a whole number is kept
    // as a 64-bit one.
    if (SignificantDigits(s) <= 15) return TKind::Float;
    constexpr std::int64_t kExact = std::int64_t{1} << 53;
    return n >= -kExact && n <= kExact ? TKind::Large : TKind::Text;
  }
  if (IsDecimal(s)) {
    double value = 0;
    if (SignificantDigits(s) > 15 || !TryDecimal(s, value) || !std::isfinite(value)) return TKind::Text;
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
  out.resize(utf8.size());  // never fewer bytes than UTF-16 units
  char16_t* to = out.data();
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      *to++ = b == 0 ? u'\uFFFD' : static_cast<char16_t>(b);  // a NUL would end the value where it is stored
      ++i;
      continue;
    }
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    char32_t cp = b & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) cp = cp << 6 | (utf8[i + k] & 0x3F);
    i += length;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *to++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *to++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *to++ = static_cast<char16_t>(cp);
    }
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
}

// The length AssignUtf8 gives checked UTF-8, in UTF-16 units.
std::size_t Utf16Length(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    n += ((b & 0xC0) != 0x80) + (b >= 0xF0);
  }
  return n;
}

// A data file checked once, read record by record as often as asked without holding the others:
// a table is built from the file in two passes rather than from a copy of all its texts.
class TCsvReader {
 public:
  explicit TCsvReader(std::string_view bytes) : bytes_(bytes) {
    if (bytes_.size() > kMaxCsvBytes)
      throw Exception(u"Файл данных больше " + IntToStr(static_cast<std::int64_t>(kMaxCsvBytes >> 20)) +
                      u" МБ.");
    if (bytes_.substr(0, 3) == "\xEF\xBB\xBF") bytes_.remove_prefix(3);
    if (!rtl::IsValidUtf8(bytes_)) throw Exception(u"Файл данных не в кодировке UTF-8.");
    separator_ = Separator(bytes_);
  }

  // Each record to onRow as its values' UTF-8, unquoted, and whether each was quoted when onRow
  // asks; the views last until the next record.
  template <class TOnRow>
  void Read(TOnRow&& onRow) const {
    const std::string_view bytes = bytes_;
    const char separator = separator_;
    std::string text;               // the record's values one after another
    std::vector<std::size_t> ends;  // where each of them ends in text
    std::vector<char> quotes;       // whether each of them was quoted
    std::vector<std::string_view> row;
    std::size_t start = 0;  // where the value being read begins in text
    bool quoted = false, wasQuoted = false, any = false;
    std::size_t line = 1, rowLine = 1;
    auto endValue = [&] {
      // Counted in characters, as the message says: a Cyrillic letter takes two bytes.
      if (text.size() - start > kMaxCsvValueLength &&
          static_cast<std::size_t>(std::count_if(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(),
                                                 [](char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; })) >
              kMaxCsvValueLength)
        throw Exception(u"Строка " + LineText(rowLine) + u" файла данных: значение длиннее " +
                        IntToStr(static_cast<std::int64_t>(kMaxCsvValueLength)) + u" символов.");
      ends.push_back(text.size());
      quotes.push_back(wasQuoted ? 1 : 0);
      if (ends.size() > kMaxCsvFields)
        throw Exception(u"Строка " + LineText(rowLine) + u" файла данных: больше " +
                        IntToStr(static_cast<std::int64_t>(kMaxCsvFields)) + u" полей.");
      start = text.size();
      wasQuoted = false;
    };
    auto endRow = [&] {
      endValue();
      // Blank lines between records are no records.
      if (!(ends.size() == 1 && ends[0] == 0 && !any)) {
        row.clear();
        std::size_t from = 0;
        for (std::size_t end : ends) {
          row.emplace_back(text.data() + from, end - from);
          from = end;
        }
        if constexpr (std::is_invocable_v<TOnRow, std::span<const std::string_view>, std::span<const char>>)
          onRow(std::span<const std::string_view>(row), std::span<const char>(quotes));
        else
          onRow(std::span<const std::string_view>(row));
      }
      text.clear();
      ends.clear();
      quotes.clear();
      start = 0;
      any = false;
      rowLine = line;
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (quoted) {
        if (c == '"') {
          if (i + 1 < bytes.size() && bytes[i + 1] == '"') {
            text += '"';
            ++i;
          } else {
            quoted = false;
          }
        } else {
          std::size_t to = bytes.find('"', i);
          if (to == std::string_view::npos) to = bytes.size();
          const std::string_view run = bytes.substr(i, to - i);
          line += static_cast<std::size_t>(std::count(run.begin(), run.end(), '\n'));
          text += run;
          i = to - 1;
        }
        continue;
      }
      if (c == '"') {
        if (text.size() != start || wasQuoted)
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
        std::size_t to = i + 1;
        while (to < bytes.size() && bytes[to] != '"' && bytes[to] != separator && bytes[to] != '\r' && bytes[to] != '\n')
          ++to;
        text += bytes.substr(i, to - i);
        i = to - 1;
        any = true;
      }
    }
    if (quoted) throw Exception(u"Строка " + LineText(rowLine) + u" файла данных: кавычка не закрыта.");
    if (any || text.size() != start) endRow();
  }

 private:
  std::string_view bytes_;
  char separator_ = ',';
};

}  // namespace

std::vector<std::vector<String>> ReadCsv(std::string_view bytes) {
  std::vector<std::vector<String>> rows;
  TCsvReader(bytes).Read([&](std::span<const std::string_view> row) {
    std::vector<String>& out = rows.emplace_back(row.size());
    for (std::size_t c = 0; c < row.size(); ++c) AssignUtf8(out[c], row[c]);
  });
  return rows;
}

TdxMemData* CsvTable(std::string_view bytes, TComponent* owner) {
  const TCsvReader reader(bytes);
  // First pass: the names, each record's count of values, and the kind and width of each column.
  std::vector<String> names;
  std::vector<TKind> kinds;
  std::vector<bool> seen;
  std::vector<std::size_t> widths, lengths;  // the longest value and the sum of all, in characters
  std::size_t records = 0;
  bool named = false;
  reader.Read([&](std::span<const std::string_view> row, std::span<const char> quoted) {
    if (!named) {
      named = true;
      names.resize(row.size());
      // A name in quotes is the name exactly, spaces at its ends too: a template may name a column
      // "IdPersonal " so. One without quotes loses the spaces around it.
      for (std::size_t c = 0; c < names.size(); ++c) {
        AssignUtf8(names[c], row[c]);
        if (!quoted[c]) names[c] = Trim(names[c]);
      }
      for (std::size_t c = 0; c < names.size(); ++c) {
        if (Trim(names[c]).empty())
          throw Exception(u"Первая строка файла данных: у поля " + IntToStr(static_cast<std::int64_t>(c + 1)) +
                          u" нет имени.");
        for (std::size_t d = 0; d < c; ++d)
          if (SameText(names[c], names[d]))
            throw Exception(u"Первая строка файла данных: поле «" + names[c] + u"» названо дважды.");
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
      const std::string_view text = row[c];
      const std::size_t length = Utf16Length(text);
      widths[c] = std::max(widths[c], length);
      lengths[c] += length;
      if (text.empty() || kinds[c] == TKind::Text) continue;
      TKind kind = KindOf(text);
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
    field->SetFieldName(names[c]);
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
  // than through an edit buffer of the record's full width. Every value passed its kind's check in
  // the first pass.
  {
    TdxMemRecordWriter writer(*table);
    std::vector<const TdxMemField*> stored;
    for (TField* field : fields) stored.push_back(writer.Find(field));
    String wide;
    bool first = true;
    reader.Read([&](std::span<const std::string_view> row) {
      if (first) {
        first = false;
        return;
      }
      std::uint8_t* record = writer.Append();
      for (std::size_t c = 0; c < names.size(); ++c) {
        const std::string_view text = row[c];
        if (text.empty()) continue;
        switch (kinds[c]) {
          case TKind::Integer:
          case TKind::Large: {
            std::int64_t number = 0;
            std::from_chars(text.data(), text.data() + text.size(), number);
            TdxMemRecordWriter::SetNumber(record, stored[c], static_cast<double>(number));
            break;
          }
          case TKind::Float: {
            double number = 0;
            TryDecimal(text, number);
            TdxMemRecordWriter::SetNumber(record, stored[c], number);
            break;
          }
          case TKind::Date: {
            TDateTime date = 0;
            ParseDate(text, date);
            memdata::WriteDateTime(record, stored[c], date);
            break;
          }
          case TKind::Text:
            AssignUtf8(wide, text);
            memdata::WriteText(record, stored[c], wide);
            break;
        }
      }
    });
  }
  table->First();
  return table;
}

}  // namespace reporttool
