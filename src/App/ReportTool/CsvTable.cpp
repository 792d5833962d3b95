#include "App/ReportTool/CsvTable.h"

#include "Platform/Db/Fields.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/SysUtils.h"
#include "Utils/Data/MemData.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <regex>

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

enum class TKind { Integer, Float, Date, Text };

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
  return s.size() - start == 1 || s[start] != '0';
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

TKind KindOf(const std::string& s) {
  TDateTime date = 0;
  if (IsInteger(s)) {
    std::int64_t n = 0;
    if (TryStrToInt64(rtl::Utf8ToString(s), n) && n >= std::numeric_limits<std::int32_t>::min() &&
        n <= std::numeric_limits<std::int32_t>::max())
      return TKind::Integer;
    return TKind::Float;
  }
  if (IsDecimal(s)) return TKind::Float;
  if (ParseDate(s, date)) return TKind::Date;
  return TKind::Text;
}

}  // namespace

namespace {

// Each record to onRow as it is read, without holding the others: a table is built from the file in
// two passes rather than from a copy of all its texts.
void ParseCsv(std::string_view bytes, const std::function<void(std::vector<String>&)>& onRow) {
  if (bytes.size() > kMaxCsvBytes)
    throw Exception(u"Файл данных больше " + IntToStr(static_cast<std::int64_t>(kMaxCsvBytes >> 20)) +
                    u" МБ.");
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (!rtl::IsValidUtf8(bytes)) throw Exception(u"Файл данных не в кодировке UTF-8.");
  const char separator = Separator(bytes);
  std::vector<String> row;
  std::string value;
  bool quoted = false, wasQuoted = false, any = false;
  std::size_t line = 1, rowLine = 1;
  auto endValue = [&] {
    if (value.size() > kMaxCsvValueLength)
      throw Exception(u"Строка " + LineText(rowLine) + u" файла данных: значение длиннее " +
                      IntToStr(static_cast<std::int64_t>(kMaxCsvValueLength)) + u" символов.");
    row.push_back(rtl::Utf8ToString(value));
    if (row.size() > kMaxCsvFields)
      throw Exception(u"Строка " + LineText(rowLine) + u" файла данных: больше " +
                      IntToStr(static_cast<std::int64_t>(kMaxCsvFields)) + u" полей.");
    value.clear();
    wasQuoted = false;
  };
  auto endRow = [&] {
    endValue();
    // Blank lines between records are no records.
    if (!(row.size() == 1 && row[0].empty() && !any)) onRow(row);
    row.clear();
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
  ParseCsv(bytes, [&](std::vector<String>& row) { rows.push_back(std::move(row)); });
  return rows;
}

TdxMemData* CsvTable(std::string_view bytes, TComponent* owner) {
  // First pass: the names, each record's count of values, and the kind and width of each column.
  std::vector<String> names;
  std::vector<TKind> kinds;
  std::vector<bool> seen;
  std::vector<std::size_t> widths;
  std::size_t records = 0;
  bool named = false;
  ParseCsv(bytes, [&](std::vector<String>& row) {
    if (!named) {
      named = true;
      names = row;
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
      if (text.empty() || kinds[c] == TKind::Text) continue;
      TKind kind = KindOf(rtl::StringToUtf8(text));
      if (seen[c] && kind != kinds[c]) {
        const bool numbers = (kind == TKind::Integer || kind == TKind::Float) &&
                             (kinds[c] == TKind::Integer || kinds[c] == TKind::Float);
        kind = numbers ? TKind::Float : TKind::Text;
      }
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
                            : kinds[c] == TKind::Float ? ftFloat
                            : kinds[c] == TKind::Date  ? ftDateTime
                                                       : ftWideString;  // UTF-8 text keeps every letter
    TField* field = db::CreateField(type, table);
    field->SetFieldName(Trim(names[c]));
    if (type == ftWideString) field->SetSize(static_cast<int>(widths[c]));
    field->SetDataSet(table);
    fields.push_back(field);
  }
  table->Open();
  // Second pass: the records into the table, one at a time.
  bool first = true;
  ParseCsv(bytes, [&](std::vector<String>& row) {
    if (first) {
      first = false;
      return;
    }
    table->Append();
    for (std::size_t c = 0; c < names.size(); ++c) {
      const String& text = row[c];
      if (text.empty()) continue;
      switch (kinds[c]) {
        case TKind::Integer: fields[c]->SetValue(StrToInt(text)); break;
        case TKind::Float: {
          double number = 0;
          TryStrToFloatAnySeparator(text, number);
          fields[c]->SetValue(number);
          break;
        }
        case TKind::Date: {
          TDateTime date = 0;
          ParseDate(rtl::StringToUtf8(text), date);
          fields[c]->SetValue(VarFromDateTime(date));
          break;
        }
        case TKind::Text: fields[c]->SetValue(text); break;
      }
    }
    table->Post();
  });
  table->First();
  return table;
}

}  // namespace reporttool
