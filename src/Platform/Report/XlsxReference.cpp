#include "Platform/Report/XlsxReference.h"

#include <charconv>

namespace xlsx {

std::string ColumnName(int column) {
  std::string name;
  for (int c = column + 1; c > 0; c = (c - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
  return name;
}

void AppendCellName(std::string& out, int column, int row) {
  char letters[4];
  int n = 0;
  for (int c = column + 1; c > 0; c = (c - 1) / 26) letters[n++] = static_cast<char>('A' + (c - 1) % 26);
  while (n > 0) out.push_back(letters[--n]);
  char digits[12];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, row);
  (void)ec;
  out.append(digits, end);
}

std::string CellName(int column, int row) {
  std::string out;
  AppendCellName(out, column, row);
  return out;
}

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Characters of names, sheet names, numbers and references outside quotes.
bool IsWordChar(char c) {
  return IsLetter(c) || IsDigit(c) || c == '_' || c == '.' || c == '$' || c == '\\' || c == '?' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Parses "$A$1", "A1", and, when partsAllowed, "$A" or "$1" alone; the whole text must match.
bool ParseEnd(std::string_view w, TRefEnd& end, bool partsAllowed) {
  std::size_t i = 0;
  end = TRefEnd{};
  bool abs = false;
  if (i < w.size() && w[i] == '$') abs = true, ++i;
  std::size_t letters = 0;
  int column = 0;
  while (i < w.size() && IsLetter(w[i]) && letters < 4) {
    column = column * 26 + ((w[i] & ~0x20) - 'A' + 1);
    ++i, ++letters;
  }
  if (letters > 3) return false;
  if (letters > 0) {
    if (column > kMaxColumns) return false;
    end.Column = column - 1;
    end.AbsColumn = abs;
    abs = false;
    if (i < w.size() && w[i] == '$') abs = true, ++i;
  }
  std::size_t digits = 0;
  long row = 0;
  while (i < w.size() && IsDigit(w[i]) && digits < 8) row = row * 10 + (w[i] - '0'), ++i, ++digits;
  if (i != w.size()) return false;
  if (digits > 0) {
    if (row < 1 || row > kMaxRows || w[i - digits] == '0') return false;
    end.Row = static_cast<int>(row);
    end.AbsRow = abs;
  } else if (abs) {
    return false;  // "$A$" or "$"
  }
  if (letters == 0 && digits == 0) return false;
  if (!partsAllowed && (letters == 0 || digits == 0)) return false;
  return true;
}

void AppendEnd(std::string& out, const TRefEnd& end) {
  if (end.HasColumn()) {
    if (end.AbsColumn) out += '$';
    out += ColumnName(end.Column);
  }
  if (end.HasRow()) {
    if (end.AbsRow) out += '$';
    out += std::to_string(end.Row);
  }
}

std::size_t WordEnd(std::string_view s, std::size_t i) {
  while (i < s.size() && IsWordChar(s[i])) ++i;
  return i;
}

// Tries a reference at i (after any sheet prefix); on success appends it rewritten and returns the
// position after it.
std::size_t TryReference(std::string_view s, std::size_t i, std::string_view sheet, std::string_view prefix,
                         bool keep, const TRefVisitor& visitor, std::string& out) {
  const std::size_t e1 = WordEnd(s, i);
  if (e1 == i || (e1 < s.size() && s[e1] == '(')) return std::string_view::npos;
  TRefEnd first, last;
  const std::string_view w1 = s.substr(i, e1 - i);
  bool range = false;
  std::size_t end = e1;
  if (e1 < s.size() && s[e1] == ':') {
    const std::size_t e2 = WordEnd(s, e1 + 1);
    const std::string_view w2 = s.substr(e1 + 1, e2 - e1 - 1);
    if (!w2.empty() && (e2 >= s.size() || s[e2] != '(') && ParseEnd(w1, first, true) && ParseEnd(w2, last, true) &&
        first.HasColumn() == last.HasColumn() && first.HasRow() == last.HasRow()) {
      range = true;
      end = e2;
    }
  }
  if (!range && !ParseEnd(w1, first, false)) return std::string_view::npos;
  out += prefix;
  if (keep) {
    out.append(s.substr(i, end - i));
    return end;
  }
  if (!visitor(sheet, first, range ? &last : nullptr)) {
    out += "#REF!";
    return end;
  }
  AppendEnd(out, first);
  if (range) {
    out += ':';
    AppendEnd(out, last);
  }
  return end;
}

}  // namespace

std::optional<TCellRef> ParseCellName(std::string_view text) {
  TRefEnd end;
  if (text.empty() || text.front() == '$' || text.find('$') != std::string_view::npos || !ParseEnd(text, end, false))
    return std::nullopt;
  return TCellRef{end.Column, end.Row};
}

std::string RewriteReferences(std::string_view s, const TRefVisitor& visitor) {
  std::string out;
  out.reserve(s.size() + 8);
  bool external = false;  // the next reference belongs to another workbook
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < s.size()) {
        if (s[j] == '"') {
          if (j + 1 < s.size() && s[j + 1] == '"') {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      j = std::min(j + 1, s.size());
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '[') {
      const std::size_t j = s.find(']', i);
      const std::size_t stop = j == std::string_view::npos ? s.size() : j + 1;
      out.append(s.substr(i, stop - i));
      // "[1]Sheet!A1" names another workbook; "Table[Column]" is no cell reference at all.
      external = i == 0 || !IsWordChar(s[i - 1]);
      i = stop;
      continue;
    }
    if (c == '\'') {
      std::size_t j = i + 1;
      std::string sheet;
      while (j < s.size()) {
        if (s[j] == '\'') {
          if (j + 1 < s.size() && s[j + 1] == '\'') {
            sheet += '\'';
            j += 2;
            continue;
          }
          break;
        }
        sheet += s[j++];
      }
      if (j < s.size() && j + 1 < s.size() && s[j + 1] == '!') {
        const std::string_view prefix = s.substr(i, j + 2 - i);
        const std::size_t next = TryReference(s, j + 2, sheet, prefix, external, visitor, out);
        external = false;
        if (next != std::string_view::npos) {
          i = next;
          continue;
        }
      }
      const std::size_t stop = std::min(j + 1, s.size());
      out.append(s.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (IsWordChar(c)) {
      const std::size_t e = WordEnd(s, i);
      if (e < s.size() && s[e] == '!') {
        const std::string_view sheet = s.substr(i, e - i);
        const std::size_t next = TryReference(s, e + 1, sheet, s.substr(i, e + 1 - i), external, visitor, out);
        external = false;
        if (next != std::string_view::npos) {
          i = next;
          continue;
        }
        out.append(s.substr(i, e + 1 - i));
        i = e + 1;
        continue;
      }
      const std::size_t next = TryReference(s, i, {}, {}, external, visitor, out);
      external = false;
      if (next != std::string_view::npos) {
        i = next;
        continue;
      }
      out.append(s.substr(i, e - i));
      i = e;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

std::string RewriteRangeList(std::string_view list, const TRefVisitor& visitor) {
  std::string out;
  std::size_t i = 0;
  while (i < list.size()) {
    const std::size_t j = std::min(list.find(' ', i), list.size());
    if (j > i) {
      std::string piece = RewriteReferences(list.substr(i, j - i), visitor);
      if (piece.find("#REF!") == std::string::npos) {
        if (!out.empty()) out += ' ';
        out += piece;
      }
    }
    i = j + 1;
  }
  return out;
}

}  // namespace xlsx
