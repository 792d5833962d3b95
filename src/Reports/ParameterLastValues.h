#pragma once
// The values a template last ran with: the layout file's section "Report" + the template id, one
// or more keys a parameter, in fixed text forms whatever the user's settings.

#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/SysUtils.h"

#include <string_view>

class TMemIniFile;

namespace reports {

// "dd.mm.yyyy" and "hh:nn:ss".
String DateText(TDateTime value);
String TimeText(TDateTime value);
// One to four decimal digits.
bool ParseDigits(std::u16string_view text, int& value);
// "h:n" or "h:n:s".
bool ParseTime(std::u16string_view text, TDateTime& value);
// "d.m", "d.m.y", optionally followed by a blank and a time; or a time alone. A missing year is
// the current one.
bool ParseDateTime(const String& text, TDateTime& value);

class TLastValues {
 public:
  TLastValues(TMemIniFile* ini, String section) : ini_(ini), section_(std::move(section)) {}

  // What is not there, or does not read as the kind asked for, gives the fallback (0 for dates
  // and times).
  double Number(const String& key, double fallback) const;
  TDateTime Date(const String& key) const;
  TDateTime Time(const String& key) const;
  String Text(const String& key) const;

  void SetNumber(const String& key, double value);
  void SetInteger(const String& key, int value);
  void SetDate(const String& key, TDateTime value);
  void SetTime(const String& key, TDateTime value);
  void SetText(const String& key, const String& value);
  // A caller's preset value of the key name: a number for a number parameter, else a date and time
  // when it reads as one, else a text (also as the display text of a choice).
  void SetPreset(const String& name, const String& value, bool numberParameter);

 private:
  TMemIniFile* ini_;
  String section_;
};

}  // namespace reports
