#include "Platform/Rtl/DateUtils.h"

#include "Platform/Rtl/Clock.h"

#include <array>

namespace {

constexpr int kDateDelta = 693594;  // days from 01.01.0001 to 30.12.1899

const std::array<const char16_t*, 12> kMonthShort = {u"янв", u"фев", u"мар", u"апр", u"май", u"июн",
                                                     u"июл", u"авг", u"сен", u"окт", u"ноя", u"дек"};
const std::array<const char16_t*, 12> kMonthLong = {u"Январь", u"Февраль", u"Март",     u"Апрель",
                                                    u"Май",    u"Июнь",    u"Июль",     u"Август",
                                                    u"Сентябрь", u"Октябрь", u"Ноябрь", u"Декабрь"};
// After a day the month is named as Windows' Russian locale names it there: "18 февраля 1982".
const std::array<const char16_t*, 12> kMonthOfDay = {u"января",   u"февраля", u"марта",  u"апреля",
                                                     u"мая",      u"июня",    u"июля",   u"августа",
                                                     u"сентября", u"октября", u"ноября", u"декабря"};
const std::array<const char16_t*, 7> kDayShort = {u"Вс", u"Пн", u"Вт", u"Ср", u"Чт", u"Пт", u"Сб"};
const std::array<const char16_t*, 7> kDayLong = {u"воскресенье", u"понедельник", u"вторник", u"среда",
                                                 u"четверг",     u"пятница",     u"суббота"};

// Milliseconds since 30.12.1899 as the original rounds them: the time of a negative date counts
// forward from the date's start.
std::int64_t ToMs(TDateTime value) {
  const double day = std::trunc(value);
  const double frac = std::fabs(value - day);
  auto ms = static_cast<std::int64_t>(std::llround(frac * kMSecsPerDay));
  return static_cast<std::int64_t>(day) * 86400000LL + (value < 0 ? -ms : ms);
}

String Pad(int v, int width) {
  String s = IntToStr(v);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), u'0');
  return s;
}

// The number with zeros before it to the width, written onto the text: a date's parts cost no texts
// of their own.
void AppendPadded(String& out, int v, int width) {
  if (v < 0) {
    out += Pad(v, width);
    return;
  }
  char16_t digits[12];
  char16_t* p = std::end(digits);
  do {
    *--p = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int n = static_cast<int>(std::end(digits) - p); n < width; ++n) out.push_back(u'0');
  out.append(p, std::end(digits));
}

// Whether the pattern holds the word in any letter case (ASCII).
bool HasWord(std::u16string_view pattern, std::u16string_view word) {
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  for (std::size_t i = 0; i + word.size() <= pattern.size(); ++i) {
    std::size_t k = 0;
    while (k < word.size() && lower(pattern[i + k]) == word[k]) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  int days = day;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  const int y = year - 1;
  days += y * 365 + y / 4 - y / 100 + y / 400;
  date = static_cast<double>(days - kDateDelta);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime d = 0;
  if (!TryEncodeDate(year, month, day, d)) throw EConvertError(u"Invalid argument to date encode");
  return d;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) return false;
  time = (hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / kMSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime t = 0;
  if (!TryEncodeTime(hour, min, sec, msec, t)) throw EConvertError(u"Invalid argument to time encode");
  return t;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec) {
  const std::int64_t total = ToMs(value);
  std::int64_t days = total / 86400000LL;
  std::int64_t ms = total % 86400000LL;
  if (ms < 0) ms = -ms;  // time of a negative date counts forward from the date
  hour = static_cast<int>(ms / 3600000);
  min = static_cast<int>(ms / 60000 % 60);
  sec = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);

  std::int64_t t = days + kDateDelta - 1;  // days since 01.01.0001, 0-based
  if (t < 0) {
    year = month = day = 0;
    return;
  }
  int y = 1;
  const std::int64_t d400 = 146097, d100 = 36524, d4 = 1461;
  y += static_cast<int>(t / d400) * 400;
  t %= d400;
  std::int64_t c = t / d100;
  if (c == 4) c = 3;
  y += static_cast<int>(c) * 100;
  t -= c * d100;
  y += static_cast<int>(t / d4) * 4;
  t %= d4;
  std::int64_t yy = t / 365;
  if (yy == 4) yy = 3;
  y += static_cast<int>(yy);
  t -= yy * 365;
  year = y;
  month = 1;
  while (t >= DaysInMonth(year, month)) {
    t -= DaysInMonth(year, month);
    ++month;
  }
  day = static_cast<int>(t) + 1;
}

void DecodeDate(TDateTime date, int& year, int& month, int& day) {
  int h, n, s, z;
  DecodeDateTime(date, year, month, day, h, n, s, z);
}

void DecodeTime(TDateTime time, int& hour, int& min, int& sec, int& msec) {
  int y, m, d;
  DecodeDateTime(time, y, m, d, hour, min, sec, msec);
}

int DayOfWeek(TDateTime date) {
  const auto days = static_cast<std::int64_t>(std::floor(date));
  return static_cast<int>(((days - 1) % 7 + 7) % 7) + 1;
}

int YearOf(TDateTime date) {
  int y, m, d;
  DecodeDate(date, y, m, d);
  return y;
}

String FormatDateTime(std::u16string_view pattern, TDateTime value, const TFormatSettings& fs) {
  int year, month, day, hour, min, sec, msec;
  DecodeDateTime(value, year, month, day, hour, min, sec, msec);
  String out;
  bool lastWasHour = false;
  bool afterDay = false;  // a day's number, then nothing but spaces and punctuation
  bool ampm = false;
  ampm = HasWord(pattern, u"am/pm") || HasWord(pattern, u"a/p") || HasWord(pattern, u"ampm");
  out.reserve(pattern.size() + 8);
  std::size_t i = 0;
  auto run = [&](char16_t lower) {
    std::size_t n = 0;
    while (i + n < pattern.size() && (pattern[i + n] | 0x20) == lower) ++n;
    return n;
  };
  while (i < pattern.size()) {
    const char16_t c = pattern[i];
    const char16_t lc = static_cast<char16_t>(c | 0x20);
    const bool dayBefore = afterDay;
    afterDay = false;
    if (c == u'"' || c == u'\'') {
      const auto end = pattern.find(c, i + 1);
      const auto stop = end == std::u16string_view::npos ? pattern.size() : end;
      out.append(pattern.substr(i + 1, stop - i - 1));
      afterDay = dayBefore && Trim(String(pattern.substr(i + 1, stop - i - 1))).empty();
      i = stop + 1;
      continue;
    }
    if (c == u'/') {
      out.push_back(fs.DateSeparator);
      afterDay = dayBefore;
      ++i;
      continue;
    }
    if (c == u':') {
      out.push_back(fs.TimeSeparator);
      ++i;
      continue;
    }
    if (lc == u'a' && pattern.size() - i >= 5 && UpperCase(pattern.substr(i, 5)) == u"AM/PM") {
      out += hour < 12 ? (fs.TimeAMString.empty() ? u"am" : fs.TimeAMString)
                       : (fs.TimePMString.empty() ? u"pm" : fs.TimePMString);
      i += 5;
      continue;
    }
    if (lc == u'c') {
      out += DateToStr(value, fs);
      if (hour || min || sec || msec) out += u" " + TimeToStr(value, fs);
      ++i;
      continue;
    }
    if (lc == u'y') {
      const std::size_t n = run(u'y');
      AppendPadded(out, n <= 2 ? year % 100 : year, n <= 2 ? 2 : 4);
      i += n;
      lastWasHour = false;
      continue;
    }
    if (lc == u'm') {
      const std::size_t n = run(u'm');
      if (lastWasHour && n <= 2) {
        AppendPadded(out, min, n == 1 ? 1 : 2);
      } else if (n == 1) {
        AppendPadded(out, month, 1);
      } else if (n == 2) {
        AppendPadded(out, month, 2);
      } else if (n == 3) {
        out += kMonthShort[month - 1];
      } else {
        out += dayBefore ? kMonthOfDay[month - 1] : kMonthLong[month - 1];
      }
      i += n;
      lastWasHour = false;
      continue;
    }
    if (lc == u'd') {
      const std::size_t n = run(u'd');
      const int dow = DayOfWeek(value) - 1;
      if (n == 1) AppendPadded(out, day, 1);
      else if (n == 2) AppendPadded(out, day, 2);
      else if (n == 3) out += kDayShort[dow];
      else if (n == 4) out += kDayLong[dow];
      else if (n == 5) out += DateToStr(value, fs);
      else out += FormatDateTime(fs.LongDateFormat, value, fs);
      i += n;
      lastWasHour = false;
      afterDay = n <= 2;
      continue;
    }
    if (lc == u'h') {
      const std::size_t n = run(u'h');
      int h = hour;
      if (ampm) h = h % 12 == 0 ? 12 : h % 12;
      AppendPadded(out, h, n == 1 ? 1 : 2);
      i += n;
      lastWasHour = true;
      continue;
    }
    if (lc == u'n') {
      const std::size_t n = run(u'n');
      AppendPadded(out, min, n == 1 ? 1 : 2);
      i += n;
      lastWasHour = false;
      continue;
    }
    if (lc == u's') {
      const std::size_t n = run(u's');
      AppendPadded(out, sec, n == 1 ? 1 : 2);
      i += n;
      lastWasHour = false;
      continue;
    }
    if (lc == u'z') {
      const std::size_t n = run(u'z');
      AppendPadded(out, msec, n == 1 ? 1 : 3);
      i += n;
      continue;
    }
    if (lc == u't') {
      const std::size_t n = run(u't');
      out += FormatDateTime(n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, value, fs);
      i += n;
      continue;
    }
    // Spaces and punctuation between a day and its month keep the month's case.
    afterDay = dayBefore && (c == u' ' || c == u'.' || c == u',' || c == u'-' || c == u'\u00A0');
    out.push_back(c);
    ++i;
  }
  return out;
}

String DateToStr(TDateTime value, const TFormatSettings& fs) { return FormatDateTime(fs.ShortDateFormat, value, fs); }
String TimeToStr(TDateTime value, const TFormatSettings& fs) { return FormatDateTime(fs.LongTimeFormat, value, fs); }
String DateTimeToStr(TDateTime value, const TFormatSettings& fs) { return FormatDateTime(u"c", value, fs); }

namespace {

// Reads up to `maxDigits` digits at i; false when none.
bool ReadNumber(const String& s, std::size_t& i, int& value, std::size_t maxDigits = 4, std::size_t* count = nullptr) {
  std::size_t n = 0;
  value = 0;
  while (i < s.size() && s[i] >= u'0' && s[i] <= u'9' && n < maxDigits) {
    value = value * 10 + (s[i] - u'0');
    ++i;
    ++n;
  }
  if (count) *count = n;
  return n > 0;
}

void SkipBlanks(const String& s, std::size_t& i) {
  while (i < s.size() && s[i] == u' ') ++i;
}

// The order of day, month and year in a short date format: "DMY", "MDY" or "YMD".
std::u16string DateOrder(const String& fmt) {
  std::u16string order;
  for (char16_t c : fmt) {
    const char16_t u = static_cast<char16_t>(c & ~0x20);
    if ((u == u'D' || u == u'M' || u == u'Y') && order.find(u) == std::u16string::npos) order.push_back(u);
  }
  return order.size() == 3 ? order : u"DMY";
}

bool ScanDate(const String& s, std::size_t& i, TDateTime& value, const TFormatSettings& fs) {
  int n[3] = {0, 0, 0};
  std::size_t digits[3] = {0, 0, 0};
  int count = 0;
  SkipBlanks(s, i);
  for (; count < 3; ++count) {
    if (!ReadNumber(s, i, n[count], 4, &digits[count])) break;
    if (count < 2) {
      if (i < s.size() && s[i] == fs.DateSeparator) ++i;
      else {
        ++count;
        break;
      }
    }
  }
  if (count < 2) return false;
  const std::u16string order = DateOrder(fs.ShortDateFormat);
  int year = 0, month = 0, day = 0;
  bool yearGiven = count == 3;
  if (count == 3) {
    for (int k = 0; k < 3; ++k) {
      if (order[k] == u'D') day = n[k];
      else if (order[k] == u'M') month = n[k];
      else year = n[k];
    }
  } else {
    // Two parts: day and month in the format's order, this year.
    std::u16string dm;
    for (char16_t c : order) if (c != u'Y') dm.push_back(c);
    day = dm[0] == u'D' ? n[0] : n[1];
    month = dm[0] == u'D' ? n[1] : n[0];
    year = YearOf(Now());
  }
  if (yearGiven) {
    const std::size_t yearDigits = order[0] == u'Y' ? digits[0] : (order[1] == u'Y' ? digits[1] : digits[2]);
    if (yearDigits <= 2) {
      const int current = YearOf(Now());
      const int base = current - fs.TwoDigitYearCenturyWindow;
      year += base / 100 * 100;
      if (fs.TwoDigitYearCenturyWindow > 0 && year < base) year += 100;
    }
  }
  return TryEncodeDate(year, month, day, value);
}

bool ScanTime(const String& s, std::size_t& i, TDateTime& value, const TFormatSettings& fs) {
  SkipBlanks(s, i);
  int h = 0, m = 0, sec = 0, ms = 0;
  if (!ReadNumber(s, i, h, 2)) return false;
  if (i >= s.size() || s[i] != fs.TimeSeparator) return false;
  ++i;
  if (!ReadNumber(s, i, m, 2)) return false;
  if (i < s.size() && s[i] == fs.TimeSeparator) {
    ++i;
    if (!ReadNumber(s, i, sec, 2)) return false;
    if (i < s.size() && (s[i] == fs.DecimalSeparator || s[i] == u'.')) {
      ++i;
      std::size_t n = 0;
      if (!ReadNumber(s, i, ms, 3, &n)) return false;
      while (n++ < 3) ms *= 10;
    }
  }
  SkipBlanks(s, i);
  if (i < s.size()) {
    const String rest = UpperCase(s.substr(i));
    if (rest == u"AM" || rest == u"PM") {
      if (h > 12) return false;
      if (rest == u"PM" && h < 12) h += 12;
      if (rest == u"AM" && h == 12) h = 0;
      i = s.size();
    }
  }
  return TryEncodeTime(h, m, sec, ms, value);
}

}  // namespace

bool TryStrToDate(const String& s, TDateTime& value, const TFormatSettings& fs) {
  std::size_t i = 0;
  TDateTime d = 0;
  if (!ScanDate(s, i, d, fs)) return false;
  SkipBlanks(s, i);
  if (i != s.size()) return false;
  value = d;
  return true;
}

bool TryStrToTime(const String& s, TDateTime& value, const TFormatSettings& fs) {
  std::size_t i = 0;
  TDateTime t = 0;
  if (!ScanTime(s, i, t, fs)) return false;
  SkipBlanks(s, i);
  if (i != s.size()) return false;
  value = t;
  return true;
}

bool TryStrToDateTime(const String& s, TDateTime& value, const TFormatSettings& fs) {
  std::size_t i = 0;
  TDateTime d = 0;
  if (!ScanDate(s, i, d, fs)) {
    // A time alone is a time of day 0.
    return TryStrToTime(s, value, fs);
  }
  SkipBlanks(s, i);
  TDateTime t = 0;
  if (i < s.size()) {
    if (!ScanTime(s, i, t, fs)) return false;
    SkipBlanks(s, i);
    if (i != s.size()) return false;
  }
  value = d < 0 ? d - t : d + t;
  return true;
}

TDateTime StrToDate(const String& s, const TFormatSettings& fs) {
  TDateTime v = 0;
  if (!TryStrToDate(s, v, fs)) throw EConvertError(u"'" + s + u"' is not a valid date");
  return v;
}

TDateTime StrToDateTime(const String& s, const TFormatSettings& fs) {
  TDateTime v = 0;
  if (!TryStrToDateTime(s, v, fs)) throw EConvertError(u"'" + s + u"' is not a valid date and time");
  return v;
}
