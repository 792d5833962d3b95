#pragma once
// TDateTime: days since 30.12.1899 as a double, the fraction being the time of day.

#include "Platform/Rtl/SysUtils.h"

#include <cmath>

using TDateTime = double;

inline constexpr double kMSecsPerDay = 86400000.0;
inline constexpr double kSecsPerDay = 86400.0;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
TDateTime EncodeDate(int year, int month, int day);  // raises EConvertError
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time);
TDateTime EncodeTime(int hour, int min, int sec, int msec);  // raises EConvertError
void DecodeDate(TDateTime date, int& year, int& month, int& day);
void DecodeTime(TDateTime time, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec);
int DayOfWeek(TDateTime date);  // 1 = Sunday, as the original
int YearOf(TDateTime date);

// The original's FormatDateTime: d dd ddd dddd m mm mmm mmmm yy yyyy h hh n nn s ss z zzz
// am/pm, c, "/", ":" and quoted literals; "m" right after an hour means minutes. Letters in
// either case.
String FormatDateTime(std::u16string_view pattern, TDateTime value, const TFormatSettings& fs = FormatSettings);
String DateToStr(TDateTime value, const TFormatSettings& fs = FormatSettings);
String TimeToStr(TDateTime value, const TFormatSettings& fs = FormatSettings);
String DateTimeToStr(TDateTime value, const TFormatSettings& fs = FormatSettings);

// Parsing by the settings' short date format (its order of day, month and year) and separators.
// Two-digit years follow the settings' century window. Nothing global changes.
bool TryStrToDate(const String& s, TDateTime& value, const TFormatSettings& fs = FormatSettings);
bool TryStrToTime(const String& s, TDateTime& value, const TFormatSettings& fs = FormatSettings);
bool TryStrToDateTime(const String& s, TDateTime& value, const TFormatSettings& fs = FormatSettings);
TDateTime StrToDate(const String& s, const TFormatSettings& fs = FormatSettings);
TDateTime StrToDateTime(const String& s, const TFormatSettings& fs = FormatSettings);
