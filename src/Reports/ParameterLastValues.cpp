#include "Reports/ParameterLastValues.h"

#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Vcl/IniFiles.h"
#include "Utils/Text/TextUtils.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace reports {

String DateText(TDateTime value) {
  int y = 0, m = 0, d = 0;
  DecodeDate(value, y, m, d);
  char text[16];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", d, m, y);
  return rtl::Utf8ToString(text);
}

String TimeText(TDateTime value) {
  int h = 0, n = 0, s = 0, ms = 0;
  DecodeTime(value, h, n, s, ms);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, n, s);
  return rtl::Utf8ToString(text);
}

bool ParseDigits(std::u16string_view text, int& value) {
  if (text.empty() || text.size() > 4) return false;
  value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  return true;
}

bool ParseTime(std::u16string_view text, TDateTime& value) {
  const std::vector<String> parts = SplitText(String(text), u':');
  if (parts.size() < 2 || parts.size() > 3) return false;
  int h = 0, n = 0, s = 0;
  if (!ParseDigits(parts[0], h) || !ParseDigits(parts[1], n) || (parts.size() == 3 && !ParseDigits(parts[2], s)))
    return false;
  return TryEncodeTime(h, n, s, 0, value);
}

bool ParseDateTime(const String& raw, TDateTime& value) {
  const String text = Trim(raw);
  if (text.empty()) return false;
  const auto blank = text.find(u' ');
  const String datePart = blank == String::npos ? text : text.substr(0, blank);
  const String timePart = blank == String::npos ? String() : Trim(text.substr(blank + 1));
  if (blank == String::npos && datePart.find(u':') != String::npos) return ParseTime(datePart, value);
  const std::vector<String> parts = SplitText(datePart, u'.');
  if (parts.size() < 2 || parts.size() > 3) return false;
  int d = 0, m = 0, y = YearOf(Date());
  if (!ParseDigits(parts[0], d) || !ParseDigits(parts[1], m) || (parts.size() == 3 && !ParseDigits(parts[2], y)))
    return false;
  if (!TryEncodeDate(y, m, d, value)) return false;
  if (timePart.empty()) return true;
  TDateTime time = 0;
  if (!ParseTime(timePart, time)) return false;
  value += time;
  return true;
}

double TLastValues::Number(const String& key, double fallback) const {
  double v = 0;
  return TryStrToFloatAnySeparator(Trim(Text(key)), v) ? v : fallback;
}

TDateTime TLastValues::Date(const String& key) const {
  const TDateTime v = ParseDateText(Text(key));
  return v > 0 ? std::floor(v) : 0;
}

TDateTime TLastValues::Time(const String& key) const {
  TDateTime v = 0;
  return ParseTime(Trim(Text(key)), v) ? v : 0;
}

String TLastValues::Text(const String& key) const { return ini_->ReadString(section_, key, String()); }

void TLastValues::SetNumber(const String& key, double value) {
  ini_->WriteString(section_, key, FloatToStr(value, TFormatSettings::Invariant()));
}

void TLastValues::SetInteger(const String& key, int value) { ini_->WriteInteger(section_, key, value); }

void TLastValues::SetDate(const String& key, TDateTime value) { SetText(key, DateText(value)); }

void TLastValues::SetTime(const String& key, TDateTime value) { SetText(key, TimeText(value)); }

void TLastValues::SetText(const String& key, const String& value) { ini_->WriteString(section_, key, value); }

void TLastValues::SetPreset(const String& name, const String& value, bool numberParameter) {
  double number = 0;
  if (numberParameter && TryStrToFloatAnySeparator(Trim(value), number)) {
    SetNumber(name, number);
    return;
  }
  TDateTime moment = 0;
  const bool looksTimed = value.find(u'.') != String::npos || value.find(u':') != String::npos;
  if (looksTimed && ParseDateTime(value, moment)) {
    SetTime(name + u"_time", moment);
    SetDate(name + u"_date", moment);
    SetDate(name, moment);
  } else {
    SetText(name, value);
    SetText(name + u"_text", value);
  }
}

}  // namespace reports
