// The run-time functions of template scripts, over the run-time library's own helpers so that a
// script formats numbers, dates and texts exactly as the rest of the program does.
#include "Platform/Report/Script/ScriptNodes.h"

#include "Platform/Rtl/NumberText.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/DateUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace script {

namespace lib {

using Args = std::vector<ExprPtr>;

Value Arg(Machine& m, const Args& a, std::size_t i) { return a[i]->Eval(m); }

String Str(Machine& m, const Args& a, std::size_t i) {
  const Value v = Arg(m, a, i);
  if (v.isObject) m.Fail(a[i]->pos, u"ожидается текст, а не объект");
  return TextOf(v);
}

std::int64_t Int(Machine& m, const Args& a, std::size_t i) {
  const Value v = Arg(m, a, i);
  if (v.isObject) m.Fail(a[i]->pos, u"ожидается число, а не объект");
  if (v.v.IsNull() || v.v.IsEmpty()) return 0;
  try {
    return v.v.AsInt64();
  } catch (const Exception&) {
    m.Fail(a[i]->pos, u"значение «" + TextOf(v) + u"» не является целым числом");
  }
}

double RealOf(Machine& m, const Value& v, SrcPos pos) {
  if (v.isObject) m.Fail(pos, u"ожидается число, а не объект");
  if (v.v.IsNull() || v.v.IsEmpty()) return 0;
  if (VarIsStr(v.v)) {
    double d = 0;
    if (TryStrToFloatAnySeparator(Trim(v.v.AsString()), d)) return d;
    m.Fail(pos, u"значение «" + v.v.AsString() + u"» не является числом");
  }
  try {
    return v.v.AsDouble();
  } catch (const Exception&) {
    m.Fail(pos, u"значение «" + TextOf(v) + u"» не является числом");
  }
}

double Real(Machine& m, const Args& a, std::size_t i) { return RealOf(m, Arg(m, a, i), a[i]->pos); }

TDateTime DateArg(Machine& m, const Args& a, std::size_t i) {
  const Value v = Arg(m, a, i);
  if (v.isObject) m.Fail(a[i]->pos, u"ожидается дата, а не объект");
  if (v.v.IsNull() || v.v.IsEmpty()) return 0;
  if (VarIsStr(v.v)) {
    TDateTime d = 0;
    if (TryStrToDateTime(Trim(v.v.AsString()), d)) return d;
    m.Fail(a[i]->pos, u"значение «" + v.v.AsString() + u"» не является датой");
  }
  try {
    return v.v.AsDateTime();
  } catch (const Exception&) {
    m.Fail(a[i]->pos, u"значение «" + TextOf(v) + u"» не является датой");
  }
}

Value Text(Machine& m, String s, SrcPos pos) {
  m.CheckText(s, pos);
  return Value(Variant(std::move(s)));
}

Value Integer(std::int64_t v) {
  if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
    return Value(Variant(static_cast<std::int32_t>(v)));
  return Value(Variant(v));
}

Value Whole(Machine& m, double v, SrcPos pos) {
  if (!std::isfinite(v) || v >= 9.2e18 || v <= -9.2e18) m.Fail(pos, u"число слишком велико для целого");
  return Integer(static_cast<std::int64_t>(v));
}

// --- texts ---

Value FnIntToStr(Machine& m, const Args& a, SrcPos) { return Value(Variant(IntToStr(Int(m, a, 0)))); }

Value FnStrToInt(Machine& m, const Args& a, SrcPos pos) {
  const String s = Trim(Str(m, a, 0));
  std::int64_t v = 0;
  if (!TryStrToInt64(s, v)) m.Fail(pos, u"«" + s + u"» не является целым числом");
  return Integer(v);
}

Value FnStrToIntDef(Machine& m, const Args& a, SrcPos) {
  const String s = Trim(Str(m, a, 0));
  std::int64_t v = 0;
  if (!TryStrToInt64(s, v)) v = Int(m, a, 1);
  return Integer(v);
}

Value FnFloatToStr(Machine& m, const Args& a, SrcPos) { return Value(Variant(FloatToStr(Real(m, a, 0)))); }

Value FnStrToFloat(Machine& m, const Args& a, SrcPos pos) {
  const String s = Trim(Str(m, a, 0));
  double v = 0;
  if (!TryStrToFloatAnySeparator(s, v)) m.Fail(pos, u"«" + s + u"» не является числом");
  return Value(Variant(v));
}

Value FnStrToFloatDef(Machine& m, const Args& a, SrcPos) {
  const String s = Trim(Str(m, a, 0));
  double v = 0;
  if (!TryStrToFloatAnySeparator(s, v)) v = Real(m, a, 1);
  return Value(Variant(v));
}

Value FnFormatFloat(Machine& m, const Args& a, SrcPos pos) {
  const String pattern = Str(m, a, 0);
  if (pattern.size() > 256) m.Fail(pos, u"слишком длинный образец числа");
  // An amount prints exactly, as the original's extended type holds it.
  const Value v = Arg(m, a, 1);
  if (!v.isObject && v.v.VarType() == varCurrency) return Text(m, FormatCurr(pattern, v.v.AsCurrency()), pos);
  return Text(m, FormatFloat(pattern, RealOf(m, v, a[1]->pos)), pos);
}

Value FnFormatDateTime(Machine& m, const Args& a, SrcPos pos) {
  const String pattern = Str(m, a, 0);
  if (pattern.size() > 256) m.Fail(pos, u"слишком длинный образец даты");
  return Text(m, FormatDateTime(pattern, DateArg(m, a, 1)), pos);
}

Value FnFormat(Machine& m, const Args& a, SrcPos pos) {
  const String pattern = Str(m, a, 0);
  if (pattern.size() > 1024) m.Fail(pos, u"слишком длинный образец");
  std::vector<FormatArg> args;
  if (a.size() > 1) {
    const Value list = Arg(m, a, 1);
    auto add = [&](const Variant& v) {
      switch (v.VarType()) {
        case varInteger:
        case varInt64:
        case varSmallint:
        case varByte:
        case varWord:
        case varLongWord:
        case varShortInt: args.emplace_back(static_cast<long long>(v.AsInt64())); break;
        case varDouble:
        case varSingle:
        case varCurrency:
        case varDate: args.emplace_back(v.AsDouble()); break;
        default: args.emplace_back(VarToStr(v)); break;
      }
    };
    if (list.isObject) m.Fail(pos, u"Format ожидает список значений в квадратных скобках");
    // One amount prints exactly, as the original formats its currency type.
    const Variant* one = &list.v;
    if (list.v.IsArray())
      one = VarArrayHighBound(list.v, 1) == VarArrayLowBound(list.v, 1) ? &list.v[VarArrayLowBound(list.v, 1)] : nullptr;
    if (one != nullptr && one->VarType() == varCurrency) return Text(m, FormatAmount(pattern, one->AsCurrency()), pos);
    if (list.v.IsArray()) {
      for (int i = VarArrayLowBound(list.v, 1); i <= VarArrayHighBound(list.v, 1); ++i) add(list.v[i]);
    } else {
      add(list.v);
    }
  }
  auto at = [&](std::size_t i) -> const FormatArg& { return args[i]; };
  String r;
  switch (args.size()) {
    case 0: r = Format(pattern, {}); break;
    case 1: r = Format(pattern, {at(0)}); break;
    case 2: r = Format(pattern, {at(0), at(1)}); break;
    case 3: r = Format(pattern, {at(0), at(1), at(2)}); break;
    case 4: r = Format(pattern, {at(0), at(1), at(2), at(3)}); break;
    case 5: r = Format(pattern, {at(0), at(1), at(2), at(3), at(4)}); break;
    case 6: r = Format(pattern, {at(0), at(1), at(2), at(3), at(4), at(5)}); break;
    case 7: r = Format(pattern, {at(0), at(1), at(2), at(3), at(4), at(5), at(6)}); break;
    case 8: r = Format(pattern, {at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7)}); break;
    default: m.Fail(pos, u"Format принимает не более восьми значений");
  }
  return Text(m, std::move(r), pos);
}

Value FnCopy(Machine& m, const Args& a, SrcPos) {
  const String s = Str(m, a, 0);
  const std::int64_t index = Int(m, a, 1);
  const std::int64_t count = a.size() > 2 ? Int(m, a, 2) : std::numeric_limits<std::int32_t>::max();
  return Value(Variant(Copy(s, static_cast<std::ptrdiff_t>(index), static_cast<std::ptrdiff_t>(count))));
}

Value FnPos(Machine& m, const Args& a, SrcPos) {
  const String sub = Str(m, a, 0);
  const String s = Str(m, a, 1);
  return Integer(Pos(sub, s));
}

Value FnLength(Machine& m, const Args& a, SrcPos) {
  const Value v = Arg(m, a, 0);
  if (!v.isObject && v.v.IsArray())
    return Integer(VarArrayHighBound(v.v, 1) - VarArrayLowBound(v.v, 1) + 1);
  if (const String* s = v.v.StringIf()) return Integer(static_cast<std::int64_t>(s->size()));
  return Integer(static_cast<std::int64_t>(TextOf(v).size()));
}

Value FnTrim(Machine& m, const Args& a, SrcPos) { return Value(Variant(Trim(Str(m, a, 0)))); }
Value FnTrimLeft(Machine& m, const Args& a, SrcPos) { return Value(Variant(TrimLeft(Str(m, a, 0)))); }
Value FnTrimRight(Machine& m, const Args& a, SrcPos) { return Value(Variant(TrimRight(Str(m, a, 0)))); }
// Templates are Russian: their upper- and lower-casing covers the Cyrillic letters too.
Value FnUpperCase(Machine& m, const Args& a, SrcPos) { return Value(Variant(AnsiUpperCase(Str(m, a, 0)))); }
Value FnLowerCase(Machine& m, const Args& a, SrcPos) { return Value(Variant(AnsiLowerCase(Str(m, a, 0)))); }

Value FnChr(Machine& m, const Args& a, SrcPos pos) {
  const std::int64_t c = Int(m, a, 0);
  if (c < 0 || c > 0xFFFF) m.Fail(pos, u"неверный код символа " + IntToStr(c));
  return Value(Variant(String(1, static_cast<char16_t>(c))));
}

Value FnOrd(Machine& m, const Args& a, SrcPos pos) {
  const Value v = Arg(m, a, 0);
  if (v.isObject) m.Fail(pos, u"Ord неприменим к объекту");
  if (v.v.VarType() == varBoolean) return Integer(v.v.AsBoolean() ? 1 : 0);
  if (VarIsStr(v.v)) {
    const String s = v.v.AsString();
    if (s.size() != 1) m.Fail(pos, u"Ord ожидает один символ");
    return Integer(s[0]);
  }
  return Integer(Int(m, a, 0));
}

Value FnIntToHex(Machine& m, const Args& a, SrcPos) {
  const std::int64_t v = Int(m, a, 0);
  std::int64_t digits = a.size() > 1 ? Int(m, a, 1) : 1;
  digits = std::max<std::int64_t>(0, std::min<std::int64_t>(digits, 16));
  return Value(Variant(IntToHex(static_cast<std::uint64_t>(v), static_cast<int>(digits))));
}

// Delphi's edit mask laid over a value: "000.000.000-00;0;_" gives "123.456.789-01" for
// "12345678901". Mask characters 0 9 # L l A a C c take the value's next character (or the blank),
// > and < turn what follows to upper or lower case, \ makes the next one literal; a literal the
// value already holds in its place is taken over (whatever the second section says); the third
// section is the blank.
Value FnFormatMaskText(Machine& m, const Args& a, SrcPos) {
  String mask = Str(m, a, 0);
  const String value = Str(m, a, 1);
  char16_t blank = u' ';
  if (const std::size_t last = mask.rfind(u';'); last != String::npos && last > 0 && mask[last - 1] != u'\\') {
    const String tail = mask.substr(last + 1);
    mask.resize(last);
    if (const std::size_t second = mask.rfind(u';'); second != String::npos) {
      blank = tail.empty() ? u' ' : tail[0];
      mask.resize(second);
    }
  }
  String out;
  std::size_t at = 0;
  int letterCase = 0;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const char16_t c = mask[i];
    if (c == u'!') continue;
    if (c == u'>' || c == u'<') {
      letterCase = (c == u'<' && i + 1 < mask.size() && mask[i + 1] == u'>') ? (++i, 0) : c == u'>' ? 1 : -1;
      continue;
    }
    if (c == u'\\' && i + 1 < mask.size()) {
      out += mask[++i];
      if (at < value.size() && value[at] == mask[i]) ++at;
      continue;
    }
    if (String(u"09#LlAaCc").find(c) == String::npos) {
      out += c;
      if (at < value.size() && value[at] == c) ++at;
      continue;
    }
    if (at >= value.size()) {
      out += blank;
      continue;
    }
    String one(1, value[at++]);
    out += letterCase > 0 ? AnsiUpperCase(one) : letterCase < 0 ? AnsiLowerCase(one) : one;
  }
  return Value(Variant(out));
}

Value FnStringOfChar(Machine& m, const Args& a, SrcPos pos) {
  const String c = Str(m, a, 0);
  const std::int64_t n = Int(m, a, 1);
  if (n <= 0 || c.empty()) return Value(Variant(String()));
  if (static_cast<std::uint64_t>(n) * sizeof(char16_t) > m.limits.MaxMemoryBytes) m.OutOfMemory(pos);
  return Value(Variant(StringOfChar(c[0], static_cast<std::size_t>(n))));
}

Value FnDelete(Machine& m, const Args& a, SrcPos) {
  String s = Str(m, a, 0);
  const std::int64_t index = Int(m, a, 1), count = Int(m, a, 2);
  if (index >= 1 && index <= static_cast<std::int64_t>(s.size()) && count > 0)
    s.erase(static_cast<std::size_t>(index - 1),
            static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(s.size()) - index + 1)));
  a[0]->Assign(m, Value(Variant(std::move(s))));
  return {};
}

Value FnInsert(Machine& m, const Args& a, SrcPos pos) {
  const String sub = Str(m, a, 0);
  String s = Str(m, a, 1);
  std::int64_t index = Int(m, a, 2);
  index = std::max<std::int64_t>(1, std::min<std::int64_t>(index, static_cast<std::int64_t>(s.size()) + 1));
  s.insert(static_cast<std::size_t>(index - 1), sub);
  m.CheckText(s, pos);
  a[1]->Assign(m, Value(Variant(std::move(s))));
  return {};
}

// StringReplace(s, old, new, [rfReplaceAll, rfIgnoreCase]).
Value FnStringReplace(Machine& m, const Args& a, SrcPos pos) {
  const String s = Str(m, a, 0), from = Str(m, a, 1), to = Str(m, a, 2);
  const int flags = a.size() > 3 ? SetToMask(Arg(m, a, 3)) : 0;
  const bool all = flags & 1, ignoreCase = flags & 2;
  if (from.empty()) return Value(Variant(s));
  const String hay = ignoreCase ? AnsiUpperCase(s) : s;
  const String needle = ignoreCase ? AnsiUpperCase(from) : from;
  String r;
  std::size_t at = 0;
  for (;;) {
    const std::size_t found = hay.find(needle, at);
    if (found == String::npos) break;
    r.append(s, at, found - at);
    r += to;
    if ((r.size() + s.size()) * sizeof(char16_t) > m.limits.MaxMemoryBytes) m.OutOfMemory(pos);
    at = found + from.size();
    if (!all) break;
  }
  r.append(s, at, String::npos);
  return Text(m, std::move(r), pos);
}

// --- numbers ---

Value FnRound(Machine& m, const Args& a, SrcPos pos) { return Whole(m, std::nearbyint(Real(m, a, 0)), pos); }
Value FnTrunc(Machine& m, const Args& a, SrcPos pos) { return Whole(m, std::trunc(Real(m, a, 0)), pos); }
Value FnInt(Machine& m, const Args& a, SrcPos) { return Value(Variant(std::trunc(Real(m, a, 0)))); }
Value FnFrac(Machine& m, const Args& a, SrcPos) {
  const double x = Real(m, a, 0);
  return Value(Variant(x - std::trunc(x)));
}

Value FnAbs(Machine& m, const Args& a, SrcPos pos) {
  const Value v = Arg(m, a, 0);
  if (v.isObject) m.Fail(pos, u"Abs неприменим к объекту");
  switch (v.v.VarType()) {
    case varInteger:
    case varInt64: {
      const std::int64_t x = v.v.AsInt64();
      if (x == std::numeric_limits<std::int64_t>::min()) return Value(Variant(-static_cast<double>(x)));
      return Integer(x < 0 ? -x : x);
    }
    case varCurrency: {
      const Currency c = v.v.AsCurrency();
      return Value(Variant(c < Currency() ? -c : c));
    }
    case varNull: return v;
    default: return Value(Variant(std::fabs(Real(m, a, 0))));
  }
}

Value FnSqrt(Machine& m, const Args& a, SrcPos pos) {
  const double x = Real(m, a, 0);
  if (x < 0) m.Fail(pos, u"корень из отрицательного числа");
  return Value(Variant(std::sqrt(x)));
}

Value FnPower(Machine& m, const Args& a, SrcPos pos) {
  const double r = std::pow(Real(m, a, 0), Real(m, a, 1));
  if (!std::isfinite(r)) m.Fail(pos, u"результат Power не является конечным числом");
  return Value(Variant(r));
}

Value FnPi(Machine&, const Args&, SrcPos) { return Value(Variant(3.14159265358979323846)); }

Value MinMax(Machine& m, const Args& a, SrcPos pos, bool min) {
  Value x = Arg(m, a, 0), y = Arg(m, a, 1);
  const bool less = Truth(m, BinaryOp(m, Sym::Lt, y, x, pos), pos);
  return less == min ? y : x;
}
Value FnMin(Machine& m, const Args& a, SrcPos pos) { return MinMax(m, a, pos, true); }
Value FnMax(Machine& m, const Args& a, SrcPos pos) { return MinMax(m, a, pos, false); }

Value Step(Machine& m, const Args& a, SrcPos pos, Sym op) {
  const Value by = a.size() > 1 ? Arg(m, a, 1) : Value(Variant(1));
  Value r = BinaryOp(m, op, a[0]->Eval(m), by, pos);
  a[0]->Assign(m, std::move(r));
  return {};
}
Value FnInc(Machine& m, const Args& a, SrcPos pos) { return Step(m, a, pos, Sym::Plus); }
Value FnDec(Machine& m, const Args& a, SrcPos pos) { return Step(m, a, pos, Sym::Minus); }

// IIF(condition, a, b): only the chosen value is computed.
Value FnIIF(Machine& m, const Args& a, SrcPos pos) {
  return Truth(m, Arg(m, a, 0), pos) ? Arg(m, a, 1) : Arg(m, a, 2);
}

// --- dates ---

Value Date(TDateTime d) { return Value(Variant::FromDateTime(d)); }
Value FnNow(Machine&, const Args&, SrcPos) { return Date(rtl::Clock().Now()); }
Value FnDate(Machine&, const Args&, SrcPos) { return Date(std::floor(rtl::Clock().Now())); }
Value FnTime(Machine&, const Args&, SrcPos) {
  const TDateTime n = rtl::Clock().Now();
  return Date(n - std::floor(n));
}
Value FnDateToStr(Machine& m, const Args& a, SrcPos) { return Value(Variant(DateToStr(DateArg(m, a, 0)))); }
Value FnTimeToStr(Machine& m, const Args& a, SrcPos) { return Value(Variant(TimeToStr(DateArg(m, a, 0)))); }
Value FnDateTimeToStr(Machine& m, const Args& a, SrcPos) { return Value(Variant(DateTimeToStr(DateArg(m, a, 0)))); }

Value FnStrToDate(Machine& m, const Args& a, SrcPos pos) {
  const String s = Trim(Str(m, a, 0));
  TDateTime d = 0;
  if (!TryStrToDate(s, d)) m.Fail(pos, u"«" + s + u"» не является датой");
  return Date(d);
}

Value FnStrToDateTime(Machine& m, const Args& a, SrcPos pos) {
  const String s = Trim(Str(m, a, 0));
  TDateTime d = 0;
  if (!TryStrToDateTime(s, d)) m.Fail(pos, u"«" + s + u"» не является датой и временем");
  return Date(d);
}

Value FnEncodeDate(Machine& m, const Args& a, SrcPos pos) {
  const std::int64_t y = Int(m, a, 0), mo = Int(m, a, 1), d = Int(m, a, 2);
  TDateTime r = 0;
  if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 ||
      !TryEncodeDate(static_cast<int>(y), static_cast<int>(mo), static_cast<int>(d), r))
    m.Fail(pos, u"неверная дата " + IntToStr(d) + u"." + IntToStr(mo) + u"." + IntToStr(y));
  return Date(r);
}

Value FnEncodeTime(Machine& m, const Args& a, SrcPos pos) {
  const std::int64_t h = Int(m, a, 0), mi = Int(m, a, 1), s = Int(m, a, 2), ms = a.size() > 3 ? Int(m, a, 3) : 0;
  TDateTime r = 0;
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59 || ms < 0 || ms > 999 ||
      !TryEncodeTime(static_cast<int>(h), static_cast<int>(mi), static_cast<int>(s), static_cast<int>(ms), r))
    m.Fail(pos, u"неверное время");
  return Date(r);
}

Value FnDecodeDate(Machine& m, const Args& a, SrcPos) {
  int y = 0, mo = 0, d = 0;
  DecodeDate(DateArg(m, a, 0), y, mo, d);
  a[1]->Assign(m, Integer(y));
  a[2]->Assign(m, Integer(mo));
  a[3]->Assign(m, Integer(d));
  return {};
}

Value FnYearOf(Machine& m, const Args& a, SrcPos) {
  int y = 0, mo = 0, d = 0;
  DecodeDate(DateArg(m, a, 0), y, mo, d);
  return Integer(y);
}
Value FnMonthOf(Machine& m, const Args& a, SrcPos) {
  int y = 0, mo = 0, d = 0;
  DecodeDate(DateArg(m, a, 0), y, mo, d);
  return Integer(mo);
}
Value FnDayOf(Machine& m, const Args& a, SrcPos) {
  int y = 0, mo = 0, d = 0;
  DecodeDate(DateArg(m, a, 0), y, mo, d);
  return Integer(d);
}
Value FnDayOfWeek(Machine& m, const Args& a, SrcPos) { return Integer(DayOfWeek(DateArg(m, a, 0))); }
Value FnDaysInMonth(Machine& m, const Args& a, SrcPos) {
  const int year = static_cast<int>(std::clamp<std::int64_t>(Int(m, a, 0), 1, 9999));
  const int month = static_cast<int>(std::clamp<std::int64_t>(Int(m, a, 1), 1, 12));
  return Integer(DaysInMonth(year, month));
}
Value FnIsLeapYear(Machine& m, const Args& a, SrcPos) {
  return Value(Variant(IsLeapYear(static_cast<int>(std::clamp<std::int64_t>(Int(m, a, 0), 1, 9999)))));
}

Value FnDecodeTime(Machine& m, const Args& a, SrcPos) {
  int h = 0, mi = 0, sec = 0, ms = 0;
  DecodeTime(DateArg(m, a, 0), h, mi, sec, ms);
  a[1]->Assign(m, Integer(h));
  a[2]->Assign(m, Integer(mi));
  a[3]->Assign(m, Integer(sec));
  a[4]->Assign(m, Integer(ms));
  return {};
}

Value FnStrToTime(Machine& m, const Args& a, SrcPos pos) {
  const String s = Trim(Str(m, a, 0));
  TDateTime d = 0;
  if (!TryStrToTime(s, d)) m.Fail(pos, u"«" + s + u"» не является временем");
  return Date(d);
}

// The same time of day months later (earlier for a negative count); a day past the month's last
// is its last.
Value FnIncMonth(Machine& m, const Args& a, SrcPos pos) {
  const TDateTime d = DateArg(m, a, 0);
  const std::int64_t by = a.size() > 1 ? Int(m, a, 1) : 1;
  int y = 0, mo = 0, day = 0;
  DecodeDate(d, y, mo, day);
  const std::int64_t months = std::int64_t{y} * 12 + (mo - 1) + by;
  if (by < -120000 || by > 120000 || months < 12 || months > 9999 * 12 + 11) m.Fail(pos, u"дата IncMonth вне календаря");
  const int year = static_cast<int>(months / 12), month = static_cast<int>(months % 12) + 1;
  TDateTime r = 0;
  TryEncodeDate(year, month, std::min(day, DaysInMonth(year, month)), r);
  const double time = std::fabs(d - std::trunc(d));
  return Date(r >= 0 ? r + time : r - time);
}

// --- mathematics ---

Value Finite(Machine& m, double r, SrcPos pos, const char16_t* name) {
  if (!std::isfinite(r)) m.Fail(pos, String(u"результат ") + name + u" не является конечным числом");
  return Value(Variant(r));
}
Value FnSin(Machine& m, const Args& a, SrcPos pos) { return Finite(m, std::sin(Real(m, a, 0)), pos, u"Sin"); }
Value FnCos(Machine& m, const Args& a, SrcPos pos) { return Finite(m, std::cos(Real(m, a, 0)), pos, u"Cos"); }
Value FnTan(Machine& m, const Args& a, SrcPos pos) { return Finite(m, std::tan(Real(m, a, 0)), pos, u"Tan"); }
Value FnArcTan(Machine& m, const Args& a, SrcPos pos) { return Finite(m, std::atan(Real(m, a, 0)), pos, u"ArcTan"); }
Value FnExp(Machine& m, const Args& a, SrcPos pos) { return Finite(m, std::exp(Real(m, a, 0)), pos, u"Exp"); }
Value FnLn(Machine& m, const Args& a, SrcPos pos) {
  const double x = Real(m, a, 0);
  if (x <= 0) m.Fail(pos, u"логарифм неположительного числа");
  return Value(Variant(std::log(x)));
}

// --- texts ---

// Each word's first letter in capitals, the rest in small letters: "иванов иван" gives "Иванов Иван".
Value FnNameCase(Machine& m, const Args& a, SrcPos) {
  String s = AnsiLowerCase(Str(m, a, 0));
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i == 0 || s[i - 1] == u' ') s[i] = AnsiUpperCase(String(1, s[i]))[0];
  return Value(Variant(s));
}

// The platform's CompareText: Latin letters without regard to case, the difference of the first
// characters that differ, else of the lengths.
Value FnCompareText(Machine& m, const Args& a, SrcPos) {
  const String x = Str(m, a, 0), y = Str(m, a, 1);
  auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
    if (up(x[i]) != up(y[i])) return Integer(static_cast<std::int64_t>(up(x[i])) - up(y[i]));
  return Integer(static_cast<std::int64_t>(x.size()) - static_cast<std::int64_t>(y.size()));
}

// Any letters without regard to case: -1, 0 or 1.
Value FnAnsiCompareText(Machine& m, const Args& a, SrcPos) {
  const String x = AnsiUpperCase(Str(m, a, 0)), y = AnsiUpperCase(Str(m, a, 1));
  return Integer(x < y ? -1 : x == y ? 0 : 1);
}

// True gives "-1" and False "0", or "True" and "False" when asked for the words.
Value FnBoolToStr(Machine& m, const Args& a, SrcPos pos) {
  const bool b = Truth(m, Arg(m, a, 0), pos);
  const bool words = a.size() > 1 && Truth(m, Arg(m, a, 1), pos);
  return Value(Variant(String(words ? (b ? u"True" : u"False") : (b ? u"-1" : u"0"))));
}

// RaiseException('…'): as raise Exception.Create('…').
Value FnRaiseException(Machine& m, const Args& a, SrcPos pos) { throw RuntimeError{pos, Str(m, a, 0), false, true}; }

// --- variants, checks ---

Value FnVarIsNull(Machine& m, const Args& a, SrcPos) {
  const Value v = Arg(m, a, 0);
  return Value(Variant(!v.isObject && v.v.IsNull()));
}
Value FnVarToStr(Machine& m, const Args& a, SrcPos) { return Value(Variant(Str(m, a, 0))); }
Value FnCurrToStr(Machine& m, const Args& a, SrcPos pos) {
  const Value v = Arg(m, a, 0);
  try {
    return Value(Variant(CurrToStr(v.v.AsCurrency())));
  } catch (const Exception&) {
    m.Fail(pos, u"значение «" + TextOf(v) + u"» не является суммой");
  }
}
Value FnValidInt(Machine& m, const Args& a, SrcPos) {
  std::int64_t v = 0;
  return Value(Variant(TryStrToInt64(Trim(Str(m, a, 0)), v)));
}
Value FnValidFloat(Machine& m, const Args& a, SrcPos) {
  double v = 0;
  return Value(Variant(TryStrToFloatAnySeparator(Trim(Str(m, a, 0)), v)));
}
Value FnValidDate(Machine& m, const Args& a, SrcPos) {
  TDateTime v = 0;
  return Value(Variant(TryStrToDate(Trim(Str(m, a, 0)), v)));
}
Value FnAssigned(Machine& m, const Args& a, SrcPos) {
  const Value v = Arg(m, a, 0);
  return Value(Variant(v.isObject ? v.object != nullptr : !(v.v.IsNull() || v.v.IsEmpty())));
}

// --- arrays ---

Value FnSetLength(Machine& m, const Args& a, SrcPos pos) {
  const std::int64_t n = Int(m, a, 1);
  if (n < 0) m.Fail(pos, u"отрицательная длина");
  const Value current = Arg(m, a, 0);
  if (!current.isObject && VarIsStr(current.v)) {
    String s = current.v.AsString();
    if (static_cast<std::uint64_t>(n) * sizeof(char16_t) > m.limits.MaxMemoryBytes) m.OutOfMemory(pos);
    s.resize(static_cast<std::size_t>(n), u' ');
    a[0]->Assign(m, Value(Variant(std::move(s))));
    return {};
  }
  const Type* t = a[0]->StaticType();
  if (!t || t->kind != Kind::Array || !t->dynamic) m.Fail(pos, u"SetLength применим к строке или к массиву без границ");
  if (static_cast<std::uint64_t>(n) * sizeof(Variant) > m.limits.MaxMemoryBytes) m.OutOfMemory(pos);
  Variant r = VarArrayCreate(0, static_cast<int>(n) - 1);
  const int oldHigh = current.v.IsArray() ? VarArrayHighBound(current.v, 1) : -1;
  for (int i = 0; i < static_cast<int>(n); ++i) {
    r[i] = i <= oldHigh ? current.v[i] : m.DefaultOf(t->element.get(), pos);
    if (i % 1024 == 0) m.Step(pos);
  }
  a[0]->Assign(m, Value(std::move(r)));
  return {};
}

Value Bound(Machine& m, const Args& a, SrcPos pos, bool low) {
  const Value v = Arg(m, a, 0);
  if (v.isObject || !v.v.IsArray()) {
    if (!v.isObject && VarIsStr(v.v)) return Integer(low ? 1 : static_cast<std::int64_t>(v.v.AsString().size()));
    m.Fail(pos, u"ожидается массив");
  }
  return Integer(low ? VarArrayLowBound(v.v, 1) : VarArrayHighBound(v.v, 1));
}
Value FnLow(Machine& m, const Args& a, SrcPos pos) { return Bound(m, a, pos, true); }
Value FnHigh(Machine& m, const Args& a, SrcPos pos) { return Bound(m, a, pos, false); }

// --- the report ---

Value FnShowMessage(Machine& m, const Args& a, SrcPos) {
  m.host.ShowMessage(Str(m, a, 0));
  return {};
}

Value FnSet(Machine& m, const Args& a, SrcPos pos) {
  const String name = Str(m, a, 0);
  const Value v = Arg(m, a, 1);
  if (v.isObject) m.Fail(pos, u"переменной отчета нельзя присвоить объект");
  m.host.SetVariable(name, v.v);
  m.CheckHost(pos);
  return {};
}

Value FnGet(Machine& m, const Args& a, SrcPos pos) {
  const String name = Str(m, a, 0);
  Variant v;
  if (!m.host.GetVariable(name, v)) m.Fail(pos, u"неизвестная переменная отчета «" + name + u"»");
  return Value(std::move(v));
}

Value FnExceptionMessage(Machine& m, const Args&, SrcPos) {
  return Value(Variant(m.caught.empty() ? String() : m.caught.back()->message));
}

constexpr Builtin kBuiltins[] = {
    {u"INTTOSTR", 1, 1, FnIntToStr},
    {u"STRTOINT", 1, 1, FnStrToInt},
    {u"STRTOINTDEF", 2, 2, FnStrToIntDef},
    {u"FLOATTOSTR", 1, 1, FnFloatToStr},
    {u"STRTOFLOAT", 1, 1, FnStrToFloat},
    {u"STRTOFLOATDEF", 2, 2, FnStrToFloatDef},
    {u"FORMATFLOAT", 2, 2, FnFormatFloat},
    {u"FORMATDATETIME", 2, 2, FnFormatDateTime},
    {u"FORMAT", 1, 2, FnFormat},
    {u"COPY", 2, 3, FnCopy},
    {u"POS", 2, 2, FnPos},
    {u"LENGTH", 1, 1, FnLength},
    {u"TRIM", 1, 1, FnTrim},
    {u"TRIMLEFT", 1, 1, FnTrimLeft},
    {u"TRIMRIGHT", 1, 1, FnTrimRight},
    {u"UPPERCASE", 1, 1, FnUpperCase},
    {u"LOWERCASE", 1, 1, FnLowerCase},
    {u"ANSIUPPERCASE", 1, 1, FnUpperCase},
    {u"ANSILOWERCASE", 1, 1, FnLowerCase},
    {u"CHR", 1, 1, FnChr},
    {u"ORD", 1, 1, FnOrd},
    {u"INTTOHEX", 1, 2, FnIntToHex},
    {u"STRINGOFCHAR", 2, 2, FnStringOfChar},
    {u"DELETE", 3, 3, FnDelete, 1},
    {u"INSERT", 3, 3, FnInsert, 2},
    {u"STRINGREPLACE", 3, 4, FnStringReplace},
    {u"ROUND", 1, 1, FnRound},
    {u"TRUNC", 1, 1, FnTrunc},
    {u"INT", 1, 1, FnInt},
    {u"FRAC", 1, 1, FnFrac},
    {u"ABS", 1, 1, FnAbs},
    {u"SQRT", 1, 1, FnSqrt},
    {u"POWER", 2, 2, FnPower},
    {u"PI", 0, 0, FnPi},
    {u"MIN", 2, 2, FnMin},
    {u"MAX", 2, 2, FnMax},
    {u"INC", 1, 2, FnInc, 1},
    {u"DEC", 1, 2, FnDec, 1},
    {u"IIF", 3, 3, FnIIF},
    {u"NOW", 0, 0, FnNow},
    {u"DATE", 0, 0, FnDate},
    {u"TIME", 0, 0, FnTime},
    {u"DATETOSTR", 1, 1, FnDateToStr},
    {u"TIMETOSTR", 1, 1, FnTimeToStr},
    {u"DATETIMETOSTR", 1, 1, FnDateTimeToStr},
    {u"STRTODATE", 1, 1, FnStrToDate},
    {u"STRTODATETIME", 1, 1, FnStrToDateTime},
    {u"ENCODEDATE", 3, 3, FnEncodeDate},
    {u"ENCODETIME", 3, 4, FnEncodeTime},
    {u"DECODEDATE", 4, 4, FnDecodeDate, 14},
    {u"DECODETIME", 5, 5, FnDecodeTime, 30},
    {u"STRTOTIME", 1, 1, FnStrToTime},
    {u"INCMONTH", 1, 2, FnIncMonth},
    {u"SIN", 1, 1, FnSin},
    {u"COS", 1, 1, FnCos},
    {u"TAN", 1, 1, FnTan},
    {u"ARCTAN", 1, 1, FnArcTan},
    {u"EXP", 1, 1, FnExp},
    {u"LN", 1, 1, FnLn},
    {u"NAMECASE", 1, 1, FnNameCase},
    {u"COMPARETEXT", 2, 2, FnCompareText},
    {u"ANSICOMPARETEXT", 2, 2, FnAnsiCompareText},
    {u"BOOLTOSTR", 1, 2, FnBoolToStr},
    {u"RAISEEXCEPTION", 1, 1, FnRaiseException},
    {u"YEAROF", 1, 1, FnYearOf},
    {u"MONTHOF", 1, 1, FnMonthOf},
    {u"DAYOF", 1, 1, FnDayOf},
    {u"DAYOFWEEK", 1, 1, FnDayOfWeek},
    {u"ISLEAPYEAR", 1, 1, FnIsLeapYear},
    {u"DAYSINMONTH", 2, 2, FnDaysInMonth},
    {u"FORMATMASKTEXT", 2, 2, FnFormatMaskText},
    {u"VARISNULL", 1, 1, FnVarIsNull},
    {u"VARTOSTR", 1, 1, FnVarToStr},
    {u"CURRTOSTR", 1, 1, FnCurrToStr},
    {u"VALIDINT", 1, 1, FnValidInt},
    {u"VALIDFLOAT", 1, 1, FnValidFloat},
    {u"VALIDDATE", 1, 1, FnValidDate},
    {u"ASSIGNED", 1, 1, FnAssigned},
    {u"SETLENGTH", 2, 2, FnSetLength, 1},
    {u"LOW", 1, 1, FnLow},
    {u"HIGH", 1, 1, FnHigh},
    {u"SHOWMESSAGE", 1, 1, FnShowMessage},
    {u"SET", 2, 2, FnSet},
    {u"GET", 1, 1, FnGet},
    {u"EXCEPTIONMESSAGE", 0, 0, FnExceptionMessage},
};

struct NamedConstant {
  const char16_t* name;
  std::int64_t value;
};

// Colours are the platform's BGR numbers; alignments, font styles and frame sides their ordinals.
constexpr NamedConstant kConstants[] = {
    {u"CLBLACK", 0x000000},      {u"CLMAROON", 0x000080},     {u"CLGREEN", 0x008000},
    {u"CLOLIVE", 0x008080},      {u"CLNAVY", 0x800000},       {u"CLPURPLE", 0x800080},
    {u"CLTEAL", 0x808000},       {u"CLGRAY", 0x808080},       {u"CLSILVER", 0xC0C0C0},
    {u"CLRED", 0x0000FF},        {u"CLLIME", 0x00FF00},       {u"CLYELLOW", 0x00FFFF},
    {u"CLBLUE", 0xFF0000},       {u"CLFUCHSIA", 0xFF00FF},    {u"CLAQUA", 0xFFFF00},
    {u"CLWHITE", 0xFFFFFF},      {u"CLMONEYGREEN", 0xC0DCC0}, {u"CLSKYBLUE", 0xF0CAA6},
    {u"CLCREAM", 0xF0FBFF},      {u"CLMEDGRAY", 0xA4A0A0},    {u"CLLTGRAY", 0xC0C0C0},
    {u"CLDKGRAY", 0x808080},     {u"CLNONE", 0x1FFFFFFF},     {u"CLDEFAULT", 0x20000000},
    {u"CLWINDOW", static_cast<std::int32_t>(0xFF000005)},     {u"CLWINDOWTEXT", static_cast<std::int32_t>(0xFF000008)},
    {u"CLBTNFACE", static_cast<std::int32_t>(0xFF00000F)},
    {u"FSBOLD", 0},              {u"FSITALIC", 1},            {u"FSUNDERLINE", 2},
    {u"FSSTRIKEOUT", 3},         {u"HALEFT", 0},              {u"HARIGHT", 1},
    {u"HACENTER", 2},            {u"HABLOCK", 3},             {u"VATOP", 0},
    {u"VABOTTOM", 1},            {u"VACENTER", 2},            {u"FTLEFT", 0},
    {u"FTRIGHT", 1},             {u"FTTOP", 2},               {u"FTBOTTOM", 3},
    {u"RFREPLACEALL", 0},        {u"RFIGNORECASE", 1},        {u"MROK", 1},
    {u"MRCANCEL", 2},            {u"MRNONE", 0},              {u"MRYES", 6},
    {u"MRNO", 7},                {u"MAXINT", 2147483647},
};

}  // namespace lib

const Builtin* FindBuiltin(const String& upperName) {
  static const std::unordered_map<String, const Builtin*> index = [] {
    std::unordered_map<String, const Builtin*> r;
    for (const Builtin& b : lib::kBuiltins) r[b.name] = &b;
    return r;
  }();
  const auto it = index.find(upperName);
  return it == index.end() ? nullptr : it->second;
}

bool FindStandardConstant(const String& upperName, Value& value) {
  if (upperName == u"TRUE" || upperName == u"FALSE") {
    value = Value(Variant(upperName == u"TRUE"));
    return true;
  }
  if (upperName == u"NULL") {
    value = Value(Variant(Null));
    return true;
  }
  if (upperName == u"UNASSIGNED") {
    value = Value();
    return true;
  }
  for (const auto& c : lib::kConstants)
    if (upperName == c.name) {
      value = lib::Integer(c.value);
      return true;
    }
  return false;
}

int SetToMask(const Value& value) {
  if (value.isObject) return 0;
  if (value.v.IsArray()) {
    int mask = 0;
    for (int i = VarArrayLowBound(value.v, 1); i <= VarArrayHighBound(value.v, 1); ++i) {
      const TVarType t = value.v[i].VarType();
      if (t != varInteger && t != varInt64) continue;
      const std::int64_t bit = value.v[i].AsInt64();
      if (bit >= 0 && bit < 31) mask |= 1 << bit;
    }
    return mask;
  }
  const TVarType t = value.v.VarType();
  if (t == varInteger || t == varInt64) return static_cast<int>(value.v.AsInt64() & 0x7FFFFFFF);
  return 0;
}

}  // namespace script
