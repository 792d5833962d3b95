#include "Platform/Report/Script/ScriptNodes.h"

#include "Platform/Rtl/Clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace script {

namespace {

String Quote(const String& word) { return u"«" + word + u"»"; }

enum class NK : std::uint8_t { Empty, Null, Bool, Int, Float, Curr, Date, Str, Array, Object };

NK Classify(const Value& v) {
  if (v.isObject) return NK::Object;
  const TVarType t = v.v.VarType();
  if (t & varArray) return NK::Array;
  switch (t) {
    case varEmpty: return NK::Empty;
    case varNull: return NK::Null;
    case varBoolean: return NK::Bool;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64: return NK::Int;
    case varSingle:
    case varDouble: return NK::Float;
    case varCurrency: return NK::Curr;
    case varDate: return NK::Date;
    default: return NK::Str;
  }
}

bool IsNumber(NK k) { return k == NK::Int || k == NK::Float || k == NK::Curr || k == NK::Date || k == NK::Empty; }

Variant IntValue(std::int64_t v) {
  if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
    return Variant(static_cast<std::int32_t>(v));
  return Variant(v);
}

// Numbers of a text operand are read as Pascal's variants read them.
double Real(const Value& v) { return v.v.IsEmpty() ? 0.0 : v.v.AsDouble(); }
std::int64_t Whole(const Value& v) { return v.v.IsEmpty() ? 0 : v.v.AsInt64(); }

Flow ExecAt(const Stmt& s, Machine& m) {
  try {
    return s.Exec(m);
  } catch (const RuntimeError&) {
    throw;
  } catch (const Exception& e) {
    throw RuntimeError{s.pos, ReasonOf(e)};
  } catch (const std::bad_alloc&) {
    throw RuntimeError{s.pos, u"Сценарию отчета не хватило памяти", true};
  } catch (const std::length_error&) {
    throw RuntimeError{s.pos, u"Сценарию отчета не хватило памяти", true};
  }
}

Flow ExecList(const std::vector<StmtPtr>& list, Machine& m) {
  for (const auto& s : list) {
    const Flow f = ExecAt(*s, m);
    if (f != Flow::Normal) return f;
  }
  return Flow::Normal;
}

// Ordering of two values; false when they have none (Null on either side).
bool Order(Machine& m, const Value& a, const Value& b, SrcPos pos, int& result) {
  const NK ka = Classify(a), kb = Classify(b);
  if (ka == NK::Null || kb == NK::Null) return false;
  if (ka == NK::Object || kb == NK::Object || ka == NK::Array || kb == NK::Array)
    m.Fail(pos, u"объекты и массивы не сравниваются по величине");
  if (ka == NK::Str && kb == NK::Str) {
    const String* pa = a.v.StringIf();
    const String* pb = b.v.StringIf();
    const int c = pa && pb ? pa->compare(*pb) : a.v.AsString().compare(b.v.AsString());
    result = c < 0 ? -1 : (c == 0 ? 0 : 1);
    return true;
  }
  if (ka == NK::Int && kb == NK::Int) {
    const std::int64_t x = a.v.AsInt64(), y = b.v.AsInt64();
    result = x < y ? -1 : (x == y ? 0 : 1);
    return true;
  }
  if (ka == NK::Curr && kb == NK::Curr) {
    const Currency x = a.v.AsCurrency(), y = b.v.AsCurrency();
    result = x < y ? -1 : (x == y ? 0 : 1);
    return true;
  }
  if ((ka == NK::Str || kb == NK::Str) && (ka == NK::Empty || kb == NK::Empty)) {
    const String sa = ka == NK::Empty ? String() : a.v.AsString();
    const String sb = kb == NK::Empty ? String() : b.v.AsString();
    result = sa < sb ? -1 : (sa == sb ? 0 : 1);
    return true;
  }
  if (ka == NK::Bool && kb == NK::Bool) {
    const bool x = a.v.AsBoolean(), y = b.v.AsBoolean();
    result = x == y ? 0 : (x ? 1 : -1);
    return true;
  }
  if (IsNumber(ka) && IsNumber(kb)) {
    const double x = Real(a), y = Real(b);
    if (std::isnan(x) || std::isnan(y)) return false;
    result = x < y ? -1 : (x == y ? 0 : 1);
    return true;
  }
  // A text against a number or a truth value: the text is read as the other side's type.
  TVariantRelationship relation = vrNotEqual;
  try {
    relation = VarCompareValue(ka == NK::Empty ? Variant(0) : a.v, kb == NK::Empty ? Variant(0) : b.v);
  } catch (const Exception&) {
    m.Fail(pos, u"значения «" + TextOf(a) + u"» и «" + TextOf(b) + u"» нельзя сравнить");
  }
  switch (relation) {
    case vrEqual: result = 0; return true;
    case vrLessThan: result = -1; return true;
    case vrGreaterThan: result = 1; return true;
    default: return false;
  }
}

[[noreturn]] void BadOperands(Machine& m, Sym op, const Value& a, const Value& b, SrcPos pos) {
  (void)a;
  (void)b;
  m.Fail(pos, u"операция " + Quote(Lexer::SymbolText(op)) + u" неприменима к этим значениям");
}

Value Logical(Machine& m, Sym op, const Value& a, const Value& b, SrcPos pos) {
  const NK ka = Classify(a), kb = Classify(b);
  if (ka == NK::Null || kb == NK::Null) return Value(Variant(Null));
  if ((ka == NK::Bool || kb == NK::Bool) && ka != NK::Object && kb != NK::Object) {
    const bool x = Truth(m, a, pos), y = Truth(m, b, pos);
    switch (op) {
      case Sym::And: return Value(Variant(x && y));
      case Sym::Or: return Value(Variant(x || y));
      default: return Value(Variant(x != y));
    }
  }
  if ((ka == NK::Int || ka == NK::Empty) && (kb == NK::Int || kb == NK::Empty)) {
    const std::int64_t x = Whole(a), y = Whole(b);
    switch (op) {
      case Sym::And: return Value(IntValue(x & y));
      case Sym::Or: return Value(IntValue(x | y));
      default: return Value(IntValue(x ^ y));
    }
  }
  BadOperands(m, op, a, b, pos);
}

}  // namespace

namespace {

// What stands between two marks of an English message ("format '%d' invalid").
String Between(const String& text, const String& open, const String& close, std::size_t from = 0) {
  const std::size_t a = text.find(open, from);
  if (a == String::npos) return {};
  const std::size_t b = text.find(close, a + open.size());
  return b == String::npos ? String() : text.substr(a + open.size(), b - a - open.size());
}

bool HasCyrillic(const String& text) {
  return std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= 0x400 && c <= 0x4FF; });
}

}  // namespace

String ReasonOf(const Exception& e) {
  const String text = e.Message();
  if (HasCyrillic(text)) return text;
  auto has = [&](const char16_t* part) { return text.find(part) != String::npos; };
  if (has(u"is not a valid")) {
    const String value = text.size() > 1 && text[0] == u'\'' ? text.substr(1, text.rfind(u"' is not") - 1) : String();
    const String shown = value.size() > 40 ? value.substr(0, 40) + u"…" : value;
    String what = u"числом";
    if (has(u"integer")) what = u"целым числом";
    else if (has(u"date and time")) what = u"датой и временем";
    else if (has(u"valid date")) what = u"датой";
    else if (has(u"currency")) what = u"денежной суммой";
    return u"«" + shown + u"» не является " + what;
  }
  if (has(u"No argument for format")) return u"значений меньше, чем требует формат «" + Between(text, u"'", u"'") + u"»";
  if (has(u"invalid or incompatible with argument"))
    return u"формат «" + Between(text, u"'", u"' invalid") + u"» неверен или не подходит к значению";
  if (has(u"date encode")) return u"такой даты нет";
  if (has(u"time encode")) return u"такого времени нет";
  if (has(u"index out of bounds")) return u"индекс вне границ массива";
  if (has(u"division by zero")) return u"деление на ноль";
  if (has(u"overflow")) return u"переполнение";
  if (has(u"Operation aborted")) return u"операция прервана";
  // Any other text of the library is its own, not the user's: name the kind of error only. What the
  // report or the server said stays as it was said.
  const String kind = e.ClassName();
  for (const char16_t* library : {u"EConvertError", u"EVariantError", u"EMathError", u"EOverflow", u"EZeroDivide",
                                  u"EStringListError", u"EListError", u"EStreamError", u"EReadError", u"EAbort"})
    if (kind == library) return u"ошибка выполнения (" + kind + u")";
  return text;
}

String KindName(const Type* type) {
  if (!type) return u"Variant";
  switch (type->kind) {
    case Kind::Array: return u"array";
    default: return type->name;
  }
}

String TextOf(const Value& v) {
  if (v.isObject) return v.object ? v.object->Name() : String();
  if (v.v.IsNull() || v.v.IsEmpty()) return {};
  if (v.v.VarType() == varBoolean) return v.v.AsBoolean() ? u"True" : u"False";
  return v.v.AsString();
}

std::size_t HeldBytes(const Variant& v) {
  const TVarType t = v.VarType();
  if (const String* s = v.StringIf()) return 32 + sizeof(char16_t) * s->size();
  if (t == varOleStr) return 32 + sizeof(char16_t) * VarToStr(v).size();
  if (t == varString) return 32 + v.AsAnsiString().size();
  if (t & varArray) {
    const int low = VarArrayLowBound(v, 1), high = VarArrayHighBound(v, 1);
    std::size_t n = sizeof(Variant) * static_cast<std::size_t>(high - low + 1);
    for (int i = low; i <= high; ++i) {
      const TVarType et = v[i].VarType();
      if (et == varUString || et == varOleStr || et == varString || (et & varArray)) n += HeldBytes(v[i]);
    }
    return n;
  }
  return 0;
}

bool Truth(Machine& m, const Value& v, SrcPos pos) {
  switch (Classify(v)) {
    case NK::Bool: return v.v.AsBoolean();
    case NK::Empty:
    case NK::Null: return false;
    case NK::Object: m.Fail(pos, u"ожидается логическое значение, а не объект");
    case NK::Array: m.Fail(pos, u"ожидается логическое значение, а не массив");
    case NK::Str:
      try {
        return v.v.AsBoolean();
      } catch (const Exception&) {
        m.Fail(pos, u"текст " + Quote(v.v.AsString()) + u" не является логическим значением");
      }
    default: return Real(v) != 0;
  }
}

bool ValuesEqual(Machine& m, const Value& a, const Value& b, SrcPos pos) {
  const NK ka = Classify(a), kb = Classify(b);
  if (ka == NK::Object || kb == NK::Object) {
    auto objectOf = [](const Value& v, NK k) -> IScriptObject* { return k == NK::Object ? v.object : nullptr; };
    const bool nilA = ka != NK::Object && (ka == NK::Empty || ka == NK::Null);
    const bool nilB = kb != NK::Object && (kb == NK::Empty || kb == NK::Null);
    if ((ka != NK::Object && !nilA) || (kb != NK::Object && !nilB)) return false;
    return objectOf(a, ka) == objectOf(b, kb);
  }
  if (ka == NK::Null || kb == NK::Null) return ka == kb;
  if (ka == NK::Array || kb == NK::Array) return ka == kb && rtl::CompareVariants(a.v, b.v) == 0;
  if (ka == NK::Str && kb == NK::Str) {
    const String* pa = a.v.StringIf();
    const String* pb = b.v.StringIf();
    return pa && pb ? *pa == *pb : a.v.AsString() == b.v.AsString();
  }
  int r = 0;
  return Order(m, a, b, pos, r) && r == 0;
}

Value UnaryOp(Machine& m, Sym op, const Value& a, SrcPos pos) {
  try {
    return UnaryOpChecked(m, op, a, pos);
  } catch (const Exception&) {
    m.Fail(pos, u"операция " + Quote(Lexer::SymbolText(op)) + u" неприменима к значению " + Quote(TextOf(a)));
  }
}

Value UnaryOpChecked(Machine& m, Sym op, const Value& a, SrcPos pos) {
  const NK k = Classify(a);
  if (k == NK::Null) return a;
  if (op == Sym::Not) {
    if (k == NK::Bool) return Value(Variant(!a.v.AsBoolean()));
    if (k == NK::Int || k == NK::Empty) return Value(IntValue(~Whole(a)));
    m.Fail(pos, u"операция «not» неприменима к этому значению");
  }
  switch (k) {
    case NK::Empty: return Value(Variant(0));
    case NK::Int: {
      const std::int64_t x = a.v.AsInt64();
      if (x == std::numeric_limits<std::int64_t>::min()) return Value(Variant(-static_cast<double>(x)));
      return Value(IntValue(-x));
    }
    case NK::Curr: return Value(Variant(-a.v.AsCurrency()));
    case NK::Date: return Value(Variant::FromDateTime(-a.v.AsDateTime()));
    case NK::Float:
    case NK::Str: return Value(Variant(-Real(a)));
    default: m.Fail(pos, u"операция «-» неприменима к этому значению");
  }
}

namespace {

Value BinaryOpChecked(Machine& m, Sym op, const Value& a, const Value& b, SrcPos pos);

// Texts that are no numbers and sums out of range raise the run-time library's errors: the script's
// author reads them in Russian, with the values.
String Shown(const Value& v) {
  String s = TextOf(v);
  if (s.size() > 40) s = s.substr(0, 40) + u"…";
  return Quote(s);
}

}  // namespace

Value BinaryOp(Machine& m, Sym op, const Value& a, const Value& b, SrcPos pos) {
  try {
    return BinaryOpChecked(m, op, a, b, pos);
  } catch (const EOverflow&) {
    m.Fail(pos, u"переполнение в операции " + Quote(Lexer::SymbolText(op)));
  } catch (const EZeroDivide&) {
    m.Fail(pos, u"деление на ноль");
  } catch (const Exception&) {
    m.Fail(pos, u"операция " + Quote(Lexer::SymbolText(op)) + u" неприменима к значениям " + Shown(a) + u" и " +
                    Shown(b));
  }
}

namespace {

Value BinaryOpChecked(Machine& m, Sym op, const Value& a, const Value& b, SrcPos pos) {
  switch (op) {
    case Sym::Eq: return Value(Variant(ValuesEqual(m, a, b, pos)));
    case Sym::Ne: return Value(Variant(!ValuesEqual(m, a, b, pos)));
    case Sym::Lt:
    case Sym::Gt:
    case Sym::Le:
    case Sym::Ge: {
      int r = 0;
      if (!Order(m, a, b, pos, r)) return Value(Variant(false));
      const bool v = op == Sym::Lt ? r < 0 : op == Sym::Gt ? r > 0 : op == Sym::Le ? r <= 0 : r >= 0;
      return Value(Variant(v));
    }
    case Sym::And:
    case Sym::Or:
    case Sym::Xor: return Logical(m, op, a, b, pos);
    default: break;
  }
  const NK ka = Classify(a), kb = Classify(b);
  if (ka == NK::Object || kb == NK::Object || ka == NK::Array || kb == NK::Array || ka == NK::Bool ||
      kb == NK::Bool)
    BadOperands(m, op, a, b, pos);
  if (op == Sym::Plus && (ka == NK::Str || kb == NK::Str)) {
    if (ka == NK::Null || kb == NK::Null) return Value(Variant(Null));
    String s = TextOf(a);
    const String t = TextOf(b);
    if ((s.size() + t.size()) * sizeof(char16_t) > m.limits.MaxMemoryBytes) m.OutOfMemory(pos);
    s += t;
    return Value(Variant(std::move(s)));
  }
  if (ka == NK::Null || kb == NK::Null) return Value(Variant(Null));
  const bool ints = (ka == NK::Int || ka == NK::Empty) && (kb == NK::Int || kb == NK::Empty);
  switch (op) {
    case Sym::Plus:
    case Sym::Minus:
    case Sym::Star: {
      if (ints) {
        const std::int64_t x = Whole(a), y = Whole(b);
        std::int64_t r = 0;
        const bool overflow = op == Sym::Plus    ? __builtin_add_overflow(x, y, &r)
                              : op == Sym::Minus ? __builtin_sub_overflow(x, y, &r)
                                                 : __builtin_mul_overflow(x, y, &r);
        if (!overflow) return Value(IntValue(r));
        const double dx = static_cast<double>(x), dy = static_cast<double>(y);
        return Value(Variant(op == Sym::Plus ? dx + dy : op == Sym::Minus ? dx - dy : dx * dy));
      }
      const bool currency = (ka == NK::Curr || kb == NK::Curr) && ka != NK::Float && kb != NK::Float &&
                            ka != NK::Date && kb != NK::Date && ka != NK::Str && kb != NK::Str;
      if (currency) {
        const Currency x = a.v.IsEmpty() ? Currency() : a.v.AsCurrency();
        const Currency y = b.v.IsEmpty() ? Currency() : b.v.AsCurrency();
        return Value(Variant(op == Sym::Plus ? x + y : op == Sym::Minus ? x - y : x * y));
      }
      const double x = Real(a), y = Real(b);
      const double r = op == Sym::Plus ? x + y : op == Sym::Minus ? x - y : x * y;
      // A date moved by a number of days stays a date; the days between two dates are a number.
      if (op != Sym::Star && ((ka == NK::Date) != (kb == NK::Date))) return Value(Variant::FromDateTime(r));
      return Value(Variant(r));
    }
    case Sym::Slash: {
      const double y = Real(b);
      if (y == 0) m.Fail(pos, u"деление на ноль");
      return Value(Variant(Real(a) / y));
    }
    case Sym::Div:
    case Sym::Mod: {
      const std::int64_t x = Whole(a), y = Whole(b);
      if (y == 0) m.Fail(pos, u"деление на ноль");
      if (x == std::numeric_limits<std::int64_t>::min() && y == -1)
        return Value(op == Sym::Div ? Variant(-static_cast<double>(x)) : Variant(0));
      return Value(IntValue(op == Sym::Div ? x / y : x % y));
    }
    case Sym::Shl:
    case Sym::Shr: {
      const std::int64_t x = Whole(a), y = Whole(b);
      if (y < 0 || y > 63) return Value(Variant(0));
      const auto ux = static_cast<std::uint64_t>(x);
      return Value(IntValue(static_cast<std::int64_t>(op == Sym::Shl ? ux << y : ux >> y)));
    }
    default: break;
  }
  BadOperands(m, op, a, b, pos);
}

}  // namespace

// --- the machine ---

Machine::Machine(Program& p, const TScriptLimits& l) : program(p), host(*p.host), limits(l) {}

namespace {

// The handler or block that ran when a budget ran out, for its message.
String Running(const Machine& m) { return m.running.empty() ? String() : u", " + m.running; }

}  // namespace

void Machine::TooLong(SrcPos pos) {
  throw RuntimeError{pos,
                     u"Сценарий отчета выполняется слишком долго: выполнено более " +
                         IntToStr(static_cast<std::int64_t>(limits.MaxSteps)) + u" шагов" + Running(*this),
                     true};
}

std::uint64_t Machine::SpentMs() const {
  if (!timing) return 0;
  const std::uint64_t now = rtl::Clock().TickMs();
  return now > enteredAt ? now - enteredAt : 0;
}

namespace {

String Duration(std::uint64_t ms) {
  return ms % 1000 == 0 ? IntToStr(static_cast<std::int64_t>(ms / 1000)) + u" с" : IntToStr(static_cast<std::int64_t>(ms)) + u" мс";
}

}  // namespace

void Machine::CheckTime(SrcPos pos) {
  const std::uint64_t spent = SpentMs();
  if (!running.empty()) timedName = running;
  if (spent > limits.MaxMilliseconds)
    throw RuntimeError{pos, u"Сценарий отчета выполняется слишком долго: более " + Duration(limits.MaxMilliseconds) + Running(*this), true};
  if (runSpentMs + spent <= limits.MaxRunMilliseconds) return;
  // Named is what took the most of the run, this call's time counted with its name's earlier ones.
  std::map<String, std::uint64_t> spentNow = spentBy;
  if (!timedName.empty()) spentNow[timedName] += spent;
  const auto most = std::max_element(spentNow.begin(), spentNow.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  String who = most == spentNow.end() ? String() : u", больше всего — " + most->first;
  throw RuntimeError{pos, u"Сценарий отчета выполняется слишком долго: за весь отчет более " + Duration(limits.MaxRunMilliseconds) + who, true};
}

void StackMark::Enter(Machine& m) {
  m.enteredAt = rtl::Clock().TickMs();
  m.timing = true;
  m.timedName.clear();
}

void StackMark::Leave(Machine& m) {
  const std::uint64_t spent = m.SpentMs();
  m.runSpentMs += spent;
  if (!m.timedName.empty()) m.spentBy[m.timedName] += spent;
  m.timing = false;
}

void Machine::CheckHost(SrcPos pos) {
  if (memory + static_cast<std::ptrdiff_t>(host.HeldBytes()) > static_cast<std::ptrdiff_t>(limits.MaxMemoryBytes))
    OutOfMemory(pos);
}

void Machine::OutOfMemory(SrcPos pos) {
  throw RuntimeError{pos,
                     u"Сценарий отчета занимает слишком много памяти: более " +
                         IntToStr(static_cast<std::int64_t>(limits.MaxMemoryBytes >> 20)) + u" МБ" + Running(*this),
                     true};
}

void Machine::Fail(SrcPos pos, String reason) { throw RuntimeError{pos, std::move(reason)}; }

void Machine::Charge(std::ptrdiff_t bytes, SrcPos pos) {
  memory += bytes;
  if (bytes > 0 &&
      memory + static_cast<std::ptrdiff_t>(host.HeldBytes()) > static_cast<std::ptrdiff_t>(limits.MaxMemoryBytes)) {
    memory -= bytes;
    OutOfMemory(pos);
  }
}

Variant Machine::DefaultOf(const Type* type, SrcPos pos) {
  if (!type) return {};
  switch (type->kind) {
    case Kind::Integer: return Variant(0);
    case Kind::Float: return Variant(0.0);
    case Kind::Currency: return Variant(Currency());
    case Kind::String: return Variant(String());
    case Kind::Boolean: return Variant(false);
    case Kind::DateTime: return Variant::FromDateTime(0);
    case Kind::Array: {
      if (type->dynamic) return VarArrayCreate(0, -1);
      const std::uint64_t count = static_cast<std::uint64_t>(static_cast<std::int64_t>(type->high) - type->low + 1);
      if (count * sizeof(Variant) > limits.MaxMemoryBytes) OutOfMemory(pos);
      Variant a = VarArrayCreate(type->low, type->high);
      for (int i = type->low; i <= type->high; ++i) {
        a[i] = DefaultOf(type->element.get(), pos);
        if (i % 1024 == 0) Step(pos);
      }
      return a;
    }
    default: return {};
  }
}

Value Machine::Convert(Value value, const Type* type, SrcPos pos) {
  if (!type || type->kind == Kind::Variant) return value;
  if (type->kind == Kind::Object) {
    if (value.isObject) return value;
    if (value.v.IsEmpty() || value.v.IsNull()) return Value::Object(nullptr);
    Fail(pos, u"ожидается объект, а не значение " + Quote(TextOf(value)));
  }
  if (value.isObject) Fail(pos, u"объект нельзя присвоить переменной типа " + KindName(type));
  if (type->kind == Kind::Array) {
    if (!value.v.IsArray()) Fail(pos, u"ожидается массив");
    return value;
  }
  if (value.v.IsArray()) Fail(pos, u"массив нельзя присвоить переменной типа " + KindName(type));
  if (value.v.IsNull() || value.v.IsEmpty()) return Value(DefaultOf(type, pos));
  try {
    switch (type->kind) {
      case Kind::Integer: {
        const TVarType t = value.v.VarType();
        if (t == varInteger) return value;
        if (t == varBoolean) break;
        return Value(IntValue(value.v.AsInt64()));
      }
      case Kind::Float:
        if (value.v.VarType() == varDouble) return value;
        if (value.v.VarType() == varBoolean) break;
        return Value(Variant(value.v.AsDouble()));
      case Kind::Currency:
        if (value.v.VarType() == varBoolean) break;
        return Value(Variant(value.v.AsCurrency()));
      case Kind::String:
        if (value.v.VarType() == varUString) return value;
        return Value(Variant(TextOf(value)));
      case Kind::Boolean: return Value(Variant(Truth(*this, value, pos)));
      case Kind::DateTime:
        if (value.v.VarType() == varBoolean) break;
        return Value(Variant::FromDateTime(value.v.AsDateTime()));
      default: return value;
    }
  } catch (const Exception&) {
  }
  Fail(pos, u"значение " + Quote(TextOf(value)) + u" нельзя преобразовать в тип " + KindName(type));
}

void Machine::Store(Value& slot, Value value, const Type* type, SrcPos pos) {
  Value converted = Convert(std::move(value), type, pos);
  const auto added = static_cast<std::ptrdiff_t>(HeldBytes(converted.v));
  const auto freed = static_cast<std::ptrdiff_t>(HeldBytes(slot.v));
  Charge(added - freed, pos);
  slot = std::move(converted);
}

void Machine::StoreElement(Variant& slot, Variant value, const Type* type, SrcPos pos) {
  Value converted = Convert(Value(std::move(value)), type, pos);
  if (converted.isObject) Fail(pos, u"объект нельзя хранить в массиве");
  const auto added = static_cast<std::ptrdiff_t>(HeldBytes(converted.v));
  const auto freed = static_cast<std::ptrdiff_t>(HeldBytes(slot));
  Charge(added - freed, pos);
  slot = std::move(converted.v);
}

void Machine::ResetGlobals() {
  runSpentMs = 0;
  spentBy.clear();
  globals.clear();
  memory = 0;
  steps = 0;
  depth = 0;
  frame = nullptr;
  withObjects.clear();
  caught.clear();
  globals.resize(program.globalTypes.size());
  const SrcPos start{1, 1};
  for (std::size_t i = 0; i < globals.size(); ++i) {
    const Type* t = program.globalTypes[i].get();
    if (t->kind == Kind::Object)
      globals[i] = Value::Object(nullptr);
    else
      Store(globals[i], Value(DefaultOf(t, start)), t, start);
  }
  for (const auto& [slot, init] : program.globalInitialValues)
    Store(globals[static_cast<std::size_t>(slot)], init->Eval(*this), program.globalTypes[static_cast<std::size_t>(slot)].get(),
          init->pos);
}

namespace {

// Enters a routine's frame and leaves it however the routine ends.
class FrameScope {
 public:
  FrameScope(Machine& m, Frame& f, SrcPos pos) : m_(m), f_(f), saved_(m.frame) {
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const bool stackSpent = m.stackBase != 0 && here < m.stackBase && m.stackBase - here > m.limits.MaxStackBytes;
    if (m.depth >= m.limits.MaxCallDepth || stackSpent)
      throw RuntimeError{pos,
                         u"Сценарий отчета вызывает процедуры слишком глубоко: более " +
                             IntToStr(m.limits.MaxCallDepth) + u" вложенных вызовов" + Running(m),
                         true};
    ++m.depth;
    m.frame = &f;
  }
  ~FrameScope() {
    std::ptrdiff_t held = 0;
    for (const Value& v : f_.storage) held += static_cast<std::ptrdiff_t>(HeldBytes(v.v));
    m_.memory -= held;
    m_.frame = saved_;
    --m_.depth;
  }
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

 private:
  Machine& m_;
  Frame& f_;
  Frame* saved_;
};

Value RunFrame(Machine& m, const Routine& r, Frame& f, SrcPos pos) {
  FrameScope scope(m, f, pos);
  for (std::size_t i = r.params.size(); i < f.storage.size(); ++i) {
    const Type* t = r.slotTypes[i].get();
    if (t->kind == Kind::Object)
      f.storage[i] = Value::Object(nullptr);
    else
      m.Store(f.storage[i], Value(m.DefaultOf(t, pos)), t, pos);
  }
  for (const auto& [slot, init] : r.initialValues)
    m.Store(f.storage[static_cast<std::size_t>(slot)], init->Eval(m), r.slotTypes[static_cast<std::size_t>(slot)].get(),
            init->pos);
  r.body->Exec(m);
  if (r.resultSlot >= 0) return f.storage[static_cast<std::size_t>(r.resultSlot)];
  return {};
}

}  // namespace

Value Machine::CallRoutine(const Routine& r, const std::vector<ExprPtr>& args, SrcPos pos) {
  if (folding)
    throw CompileError{pos, u"здесь нужна константа, а " + Quote(r.name) + u" вычисляется только при выполнении"};
  Frame f;
  f.routine = &r;
  // A routine declared inside another is called from there or from within it: the nearest frame
  // of that routine is on the caller's chain.
  if (r.outer != nullptr) {
    f.parent = frame;
    while (f.parent != nullptr && f.parent->routine != r.outer) f.parent = f.parent->parent;
    if (f.parent == nullptr) Fail(pos, Quote(r.name) + u" вызывается вне процедуры, в которой объявлена");
  }
  f.storage.resize(r.slotTypes.size());
  f.slots.resize(r.slotTypes.size());
  for (std::size_t i = 0; i < f.storage.size(); ++i) f.slots[i] = &f.storage[i];
  std::ptrdiff_t charged = 0;
  try {
    for (std::size_t i = 0; i < r.params.size(); ++i) {
      if (r.params[i].byRef) {
        f.slots[i] = static_cast<const NameExpr&>(*args[i]).Slot(*this);
        continue;
      }
      Value v = Convert(args[i]->Eval(*this), r.params[i].type.get(), args[i]->pos);
      const auto held = static_cast<std::ptrdiff_t>(HeldBytes(v.v));
      Charge(held, args[i]->pos);
      charged += held;
      f.storage[i] = std::move(v);
    }
  } catch (...) {
    memory -= charged;
    throw;
  }
  return RunFrame(*this, r, f, pos);
}

Value Machine::CallRoutineWith(const Routine& r, std::vector<Value> args, SrcPos pos) {
  Frame f;
  f.routine = &r;
  f.storage.resize(r.slotTypes.size());
  f.slots.resize(r.slotTypes.size());
  for (std::size_t i = 0; i < f.storage.size(); ++i) f.slots[i] = &f.storage[i];
  std::ptrdiff_t charged = 0;
  try {
    for (std::size_t i = 0; i < r.params.size(); ++i) {
      Value v = Convert(i < args.size() ? std::move(args[i]) : Value(), r.params[i].type.get(), pos);
      const auto held = static_cast<std::ptrdiff_t>(HeldBytes(v.v));
      Charge(held, pos);
      charged += held;
      f.storage[i] = std::move(v);
    }
  } catch (...) {
    memory -= charged;
    throw;
  }
  return RunFrame(*this, r, f, pos);
}

// --- expressions ---

void Expr::Assign(Machine& m, Value) const { m.Fail(pos, u"этому нельзя присвоить значение"); }

Value* NameExpr::Slot(Machine& m) const {
  if (m.folding && (bind == Bind::Local || bind == Bind::Outer || bind == Bind::Global))
    throw CompileError{pos, u"здесь нужна константа, а " + Quote(name) + u" — переменная"};
  if (bind == Bind::Local) return m.frame->slots[static_cast<std::size_t>(slot)];
  if (bind == Bind::Outer) {
    Frame* f = m.frame;
    for (int k = 0; k < levels && f != nullptr; ++k) f = f->parent;
    if (f == nullptr) m.Fail(pos, u"переменная " + Quote(name) + u" недоступна");
    return f->slots[static_cast<std::size_t>(slot)];
  }
  if (bind == Bind::Global) return &m.globals[static_cast<std::size_t>(slot)];
  return nullptr;
}

Variant* NameExpr::Ref(Machine& m) const {
  Value* s = Slot(m);
  return s && !s->isObject ? &s->v : nullptr;
}

namespace {

std::vector<Value> EvalArgs(Machine& m, const std::vector<ExprPtr>& args) {
  std::vector<Value> values;
  values.reserve(args.size());
  for (const auto& a : args) values.push_back(a->Eval(m));
  return values;
}

Variant ConvertArgument(Machine& m, const Value& v, TScriptParamKind kind, SrcPos pos) {
  auto make = [](Kind k, const char16_t* name) {
    Type t;
    t.kind = k;
    t.name = name;
    return t;
  };
  static const Type kInteger = make(Kind::Integer, u"Integer");
  static const Type kFloat = make(Kind::Float, u"Extended");
  static const Type kString = make(Kind::String, u"String");
  static const Type kDate = make(Kind::DateTime, u"TDateTime");
  static const Type kBoolean = make(Kind::Boolean, u"Boolean");
  const Type* t = nullptr;
  switch (kind) {
    case TScriptParamKind::Integer: t = &kInteger; break;
    case TScriptParamKind::Float: t = &kFloat; break;
    case TScriptParamKind::String: t = &kString; break;
    case TScriptParamKind::DateTime: t = &kDate; break;
    case TScriptParamKind::Boolean: t = &kBoolean; break;
    case TScriptParamKind::Variant: break;
  }
  if (v.isObject) m.Fail(pos, u"объект нельзя передать функции отчета");
  // An amount given for an extended number stays exact, as the original's extended type holds it.
  if (kind == TScriptParamKind::Float && v.v.VarType() == varCurrency) return v.v;
  return m.Convert(v, t, pos).v;
}

}  // namespace

Value NameExpr::Eval(Machine& m) const {
  switch (bind) {
    case Bind::Local:
    case Bind::Outer:
    case Bind::Global: return *Slot(m);
    case Bind::Const: return constant;
    case Bind::Routine: return m.CallRoutine(*routine, args, pos);
    case Bind::Builtin: return builtin->fn(m, args, pos);
    case Bind::HostFunction: {
      std::vector<Variant> values;
      values.reserve(args.size());
      for (std::size_t i = 0; i < args.size(); ++i)
        values.push_back(ConvertArgument(m, args[i]->Eval(m), function->Params[i], args[i]->pos));
      try {
        return Value(m.host.CallFunction(*function, values));
      } catch (const Exception& e) {
        m.Fail(pos, ReasonOf(e));
      }
    }
    case Bind::HostObject: {
      IScriptObject* o = m.host.FindObject(name);
      if (!o) m.Fail(pos, u"объект " + Quote(name) + u" не найден в отчете");
      return Value::Object(o);
    }
    case Bind::HostVariable: {
      Variant v;
      if (!m.host.GetVariable(name, v)) m.Fail(pos, u"неизвестная переменная отчета " + Quote(name));
      return Value(std::move(v));
    }
    case Bind::With: {
      const std::vector<Value> values = EvalArgs(m, args);
      for (auto it = m.withObjects.rbegin(); it != m.withObjects.rend(); ++it) {
        Value result;
        if (!hasParens && (*it)->GetProperty(name, result)) return result;
        if ((*it)->CallMethod(name, values, result)) {
          m.CheckHost(pos);
          return result;
        }
      }
      if (!hasParens) {
        if (IScriptObject* o = m.host.FindObject(name)) return Value::Object(o);
        Variant v;
        if (m.host.GetVariable(name, v)) return Value(std::move(v));
      }
      m.Fail(pos, u"неизвестный идентификатор " + Quote(name));
    }
    case Bind::Cast: {
      Value v = args[0]->Eval(m);
      return m.Convert(std::move(v), castType.get(), pos);
    }
    case Bind::ExceptionClass: m.Fail(pos, u"«Exception» пишется только в raise Exception.Create(…)");
    case Bind::CaughtException:
      if (m.caught.empty()) m.Fail(pos, u"нет обрабатываемого исключения");
      return Value::Object(m.caught.back().get());
    case Bind::Unbound: break;
  }
  m.Fail(pos, u"неизвестный идентификатор " + Quote(name));
}

void NameExpr::Assign(Machine& m, Value value) const {
  if (Value* s = Slot(m)) {
    m.Store(*s, std::move(value), type, pos);
    return;
  }
  if (bind == Bind::With) {
    for (auto it = m.withObjects.rbegin(); it != m.withObjects.rend(); ++it)
      if ((*it)->SetProperty(name, value)) return m.CheckHost(pos);
    m.Fail(pos, u"неизвестный идентификатор " + Quote(name));
  }
  m.Fail(pos, u"нельзя присвоить значение " + Quote(name));
}

Value FieldExpr::Eval(Machine& m) const {
  Variant v;
  bool found = false;
  try {
    found = m.host.GetField(dataSet, field, v);
  } catch (const Exception& e) {
    m.Fail(pos, ReasonOf(e));
  }
  if (!found) m.Fail(pos, u"неизвестное поле " + Quote(dataSet + u".\"" + field + u"\""));
  return Value(std::move(v));
}

Value UnaryExpr::Eval(Machine& m) const { return UnaryOp(m, op, operand->Eval(m), pos); }

Value BinaryExpr::Eval(Machine& m) const {
  Value a = left->Eval(m);
  if ((op == Sym::And || op == Sym::Or) && !a.isObject && a.v.VarType() == varBoolean) {
    const bool x = a.v.AsBoolean();
    if (op == Sym::And && !x) return Value(Variant(false));
    if (op == Sym::Or && x) return Value(Variant(true));
    Value b = right->Eval(m);
    if (!b.isObject && b.v.VarType() == varBoolean) return b;
    return BinaryOp(m, op, a, b, pos);
  }
  return BinaryOp(m, op, a, right->Eval(m), pos);
}

namespace {

// The text a variant holds, to be added to in place.
String* HeldText(Value& v) { return v.isObject ? nullptr : const_cast<String*>(v.v.StringIf()); }

// Whether a value joins a text as its text: "+" of a text and a value that is no Null, object,
// array or truth value.
bool JoinsText(const Value& v) {
  const NK k = Classify(v);
  return k != NK::Null && k != NK::Object && k != NK::Array && k != NK::Bool;
}

void AppendText(Machine& m, String& s, const Value& v, SrcPos pos, std::ptrdiff_t* charged) {
  const String* held = v.isObject ? nullptr : v.v.StringIf();
  const String shown = held ? String() : TextOf(v);
  const String& t = held ? *held : shown;
  if ((s.size() + t.size()) * sizeof(char16_t) > m.limits.MaxMemoryBytes) m.OutOfMemory(pos);
  if (charged) {
    const auto bytes = static_cast<std::ptrdiff_t>(t.size() * sizeof(char16_t));
    m.Charge(bytes, pos);
    *charged += bytes;
  }
  s += t;
}

// One link of a chain applied to what the links before it gave.
void ApplyLink(Machine& m, Value& acc, const ChainExpr::Link& link) {
  const Sym op = link.op;
  if ((op == Sym::And || op == Sym::Or) && !acc.isObject && acc.v.VarType() == varBoolean) {
    const bool x = acc.v.AsBoolean();
    if (op == Sym::And && !x) return;
    if (op == Sym::Or && x) return;
    Value b = link.right->Eval(m);
    acc = !b.isObject && b.v.VarType() == varBoolean ? std::move(b) : BinaryOp(m, op, acc, b, link.pos);
    return;
  }
  Value b = link.right->Eval(m);
  // A text that is being joined grows where it is rather than being copied for each term.
  if (op == Sym::Plus && JoinsText(b))
    if (String* s = HeldText(acc)) return AppendText(m, *s, b, link.pos, nullptr);
  acc = BinaryOp(m, op, acc, b, link.pos);
}

}  // namespace

Value ChainExpr::Eval(Machine& m) const {
  Value acc = first->Eval(m);
  for (const Link& link : links) ApplyLink(m, acc, link);
  return acc;
}

ChainExpr::Append ChainExpr::AppendTo(Machine& m, Value& slot, Value& value) const {
  String* s = HeldText(slot);
  if (!s) return Append::NotText;
  const std::size_t before = s->size();
  std::ptrdiff_t charged = 0;
  std::size_t i = 0;
  Value b;
  try {
    for (; i < links.size(); ++i) {
      b = links[i].right->Eval(m);
      if (links[i].op != Sym::Plus || !JoinsText(b)) break;
      AppendText(m, *s, b, links[i].pos, &charged);
    }
  } catch (...) {
    // A term that fails leaves the variable as it was.
    s->resize(before);
    m.memory -= charged;
    throw;
  }
  if (i == links.size()) return Append::Done;
  // A term that does not join as text (Null, another operator): the rest as any expression.
  value = Value(Variant(*s));
  s->resize(before);
  m.memory -= charged;
  value = BinaryOp(m, links[i].op, value, b, links[i].pos);
  for (++i; i < links.size(); ++i) ApplyLink(m, value, links[i]);
  return Append::Computed;
}

Value SetExpr::Eval(Machine& m) const {
  std::vector<Variant> elements;
  for (const auto& item : items) {
    Value low = item.low->Eval(m);
    if (!item.high) {
      if (low.isObject) m.Fail(pos, u"объект не может быть элементом множества");
      elements.push_back(low.v);
    } else {
      const std::int64_t a = Whole(low), b = Whole(item.high->Eval(m));
      if (b >= a && static_cast<std::uint64_t>(b - a) + elements.size() >= m.limits.MaxMemoryBytes / sizeof(Variant))
        m.OutOfMemory(pos);
      for (std::int64_t i = a; i <= b; ++i) elements.push_back(IntValue(i));
    }
    if (elements.size() >= m.limits.MaxMemoryBytes / sizeof(Variant)) m.OutOfMemory(pos);
  }
  Variant r = VarArrayCreate(0, static_cast<int>(elements.size()) - 1);
  for (std::size_t i = 0; i < elements.size(); ++i) r[static_cast<int>(i)] = std::move(elements[i]);
  return Value(std::move(r));
}

Value InExpr::Eval(Machine& m) const {
  const Value x = left->Eval(m);
  if (const auto* set = dynamic_cast<const SetExpr*>(right.get())) {
    for (const auto& item : set->items) {
      const Value low = item.low->Eval(m);
      if (!item.high) {
        if (ValuesEqual(m, x, low, pos)) return Value(Variant(true));
        continue;
      }
      const Value high = item.high->Eval(m);
      int a = 0, b = 0;
      if (Order(m, low, x, pos, a) && Order(m, x, high, pos, b) && a <= 0 && b <= 0) return Value(Variant(true));
    }
    return Value(Variant(false));
  }
  const Value set = right->Eval(m);
  if (!set.isObject && set.v.IsArray()) {
    for (int i = VarArrayLowBound(set.v, 1); i <= VarArrayHighBound(set.v, 1); ++i)
      if (ValuesEqual(m, x, Value(set.v[i]), pos)) return Value(Variant(true));
    return Value(Variant(false));
  }
  if (Classify(set) == NK::Int) {
    const std::int64_t bit = Whole(x);
    return Value(Variant(bit >= 0 && bit < 64 && ((static_cast<std::uint64_t>(set.v.AsInt64()) >> bit) & 1) != 0));
  }
  m.Fail(pos, u"справа от «in» ожидается множество");
}

namespace {

int CheckedIndex(Machine& m, const Variant& array, const Value& index, SrcPos pos) {
  const std::int64_t i = Whole(index);
  const int low = VarArrayLowBound(array, 1), high = VarArrayHighBound(array, 1);
  if (i < low || i > high)
    m.Fail(pos, u"индекс " + IntToStr(i) + u" вне границ массива [" + IntToStr(low) + u".." + IntToStr(high) + u"]");
  return static_cast<int>(i);
}

}  // namespace

Value IndexExpr::Eval(Machine& m) const {
  Value owned;
  const Variant* base_ = base->Ref(m);
  if (!base_) {
    owned = base->Eval(m);
    if (owned.isObject) m.Fail(pos, u"объект не индексируется");
    base_ = &owned.v;
  }
  const Value index_ = index->Eval(m);
  if (base_->IsArray()) return Value((*base_)[CheckedIndex(m, *base_, index_, pos)]);
  if (VarIsStr(*base_)) {
    const String s = base_->AsString();
    const std::int64_t i = Whole(index_);
    if (i < 1 || i > static_cast<std::int64_t>(s.size()))
      m.Fail(pos, u"индекс " + IntToStr(i) + u" вне строки длиной " + IntToStr(static_cast<std::int64_t>(s.size())));
    return Value(Variant(String(1, s[static_cast<std::size_t>(i - 1)])));
  }
  m.Fail(pos, u"значение не является массивом или строкой");
}

Variant* IndexExpr::Ref(Machine& m) const {
  Variant* b = base->Ref(m);
  if (!b || !b->IsArray()) return nullptr;
  return &(*b)[CheckedIndex(m, *b, index->Eval(m), pos)];
}

const Type* IndexExpr::StaticType() const {
  const Type* t = base->StaticType();
  return t && t->kind == Kind::Array ? t->element.get() : nullptr;
}

void IndexExpr::Assign(Machine& m, Value value) const {
  Variant* b = base->Ref(m);
  if (!b) m.Fail(pos, u"этому нельзя присвоить значение");
  if (b->IsArray()) {
    const int i = CheckedIndex(m, *b, index->Eval(m), pos);
    if (value.isObject) m.Fail(pos, u"объект нельзя хранить в массиве");
    m.StoreElement((*b)[i], std::move(value.v), StaticType(), pos);
    return;
  }
  if (VarIsStr(*b)) {
    String s = b->AsString();
    const std::int64_t i = Whole(index->Eval(m));
    if (i < 1 || i > static_cast<std::int64_t>(s.size()))
      m.Fail(pos, u"индекс " + IntToStr(i) + u" вне строки длиной " + IntToStr(static_cast<std::int64_t>(s.size())));
    const String c = TextOf(value);
    if (c.size() != 1) m.Fail(pos, u"символу строки присваивается один символ");
    s[static_cast<std::size_t>(i - 1)] = c[0];
    *b = Variant(std::move(s));
    return;
  }
  m.Fail(pos, u"значение не является массивом или строкой");
}

IScriptObject* MemberExpr::Target(Machine& m) const {
  const Value b = base->Eval(m);
  if (!b.isObject) m.Fail(pos, u"свойство " + Quote(name) + u" есть только у объекта");
  if (!b.object) m.Fail(pos, u"обращение к свойству " + Quote(name) + u" пустого объекта (nil)");
  return b.object;
}

Value MemberExpr::Eval(Machine& m) const {
  IScriptObject* o = Target(m);
  Value v;
  try {
    if (o->GetProperty(name, v)) return v;
    if (o->CallMethod(name, {}, v)) {
      m.CheckHost(pos);
      return v;
    }
  } catch (const Exception& e) {
    m.Fail(pos, ReasonOf(e));
  }
  m.Fail(pos, u"у объекта " + Quote(o->Name()) + u" нет свойства " + Quote(name));
}

void MemberExpr::Assign(Machine& m, Value value) const {
  IScriptObject* o = Target(m);
  try {
    if (o->SetProperty(name, value)) return m.CheckHost(pos);
  } catch (const Exception& e) {
    m.Fail(pos, ReasonOf(e));
  }
  m.Fail(pos, u"у объекта " + Quote(o->Name()) + u" нет свойства " + Quote(name));
}

Value IndexedPropertyExpr::Eval(Machine& m) const {
  IScriptObject* o = member->Target(m);
  const std::vector<Value> idx = EvalArgs(m, indices);
  Value v;
  try {
    if (o->GetIndexed(member->name, idx, v)) return v;
    if (idx.size() == 1 && o->GetProperty(member->name, v) && !v.isObject) {
      if (v.v.IsArray()) return Value(v.v[CheckedIndex(m, v.v, idx[0], pos)]);
      if (VarIsStr(v.v)) {
        const String s = v.v.AsString();
        const std::int64_t i = Whole(idx[0]);
        if (i >= 1 && i <= static_cast<std::int64_t>(s.size()))
          return Value(Variant(String(1, s[static_cast<std::size_t>(i - 1)])));
      }
    }
  } catch (const Exception& e) {
    m.Fail(pos, ReasonOf(e));
  }
  m.Fail(pos, u"у объекта " + Quote(o->Name()) + u" нет индексированного свойства " + Quote(member->name));
}

void IndexedPropertyExpr::Assign(Machine& m, Value value) const {
  IScriptObject* o = member->Target(m);
  const std::vector<Value> idx = EvalArgs(m, indices);
  try {
    if (o->SetIndexed(member->name, idx, value)) return m.CheckHost(pos);
  } catch (const Exception& e) {
    m.Fail(pos, ReasonOf(e));
  }
  m.Fail(pos, u"у объекта " + Quote(o->Name()) + u" нет индексированного свойства " + Quote(member->name));
}

Value MethodCallExpr::Eval(Machine& m) const {
  const Value b = base->Eval(m);
  if (!b.isObject) m.Fail(pos, u"метод " + Quote(name) + u" есть только у объекта");
  if (!b.object) m.Fail(pos, u"вызов метода " + Quote(name) + u" пустого объекта (nil)");
  const std::vector<Value> values = EvalArgs(m, args);
  Value result;
  try {
    if (b.object->CallMethod(name, values, result)) {
      m.CheckHost(pos);
      return result;
    }
  } catch (const Exception& e) {
    m.Fail(pos, ReasonOf(e));
  }
  m.Fail(pos, u"у объекта " + Quote(b.object->Name()) + u" нет метода " + Quote(name));
}

bool CaughtException::GetProperty(const String& name, Value& value) {
  if (UpperCase(name) == u"MESSAGE") {
    value = Value(Variant(message));
    return true;
  }
  if (UpperCase(name) == u"CLASSNAME") {
    value = Value(Variant(ClassName()));
    return true;
  }
  return false;
}

bool CaughtException::SetProperty(const String& name, const Value& value) {
  if (UpperCase(name) != u"MESSAGE") return false;
  message = TextOf(value);
  return true;
}

bool CaughtException::HasMember(const String& name) {
  const String u = UpperCase(name);
  return u == u"MESSAGE" || u == u"CLASSNAME";
}

// --- statements ---

Flow CompoundStmt::Exec(Machine& m) const {
  m.Step(pos);
  return ExecList(body, m);
}

Flow AssignStmt::Exec(Machine& m) const {
  m.Step(pos);
  if (append) {
    if (Value* slot = static_cast<const NameExpr&>(*target).Slot(m)) {
      Value computed;
      switch (append->AppendTo(m, *slot, computed)) {
        case ChainExpr::Append::Done: return Flow::Normal;
        case ChainExpr::Append::Computed: target->Assign(m, std::move(computed)); return Flow::Normal;
        case ChainExpr::Append::NotText: break;
      }
    }
  }
  target->Assign(m, value->Eval(m));
  return Flow::Normal;
}

Flow CallStmt::Exec(Machine& m) const {
  m.Step(pos);
  call->Eval(m);
  return Flow::Normal;
}

Flow IfStmt::Exec(Machine& m) const {
  m.Step(pos);
  if (Truth(m, condition->Eval(m), condition->pos)) return ExecAt(*then, m);
  if (otherwise) return ExecAt(*otherwise, m);
  return Flow::Normal;
}

Flow CaseStmt::Exec(Machine& m) const {
  m.Step(pos);
  const Value x = selector->Eval(m);
  for (const auto& branch : branches) {
    for (const auto& label : branch.labels) {
      const Value low = label.low->Eval(m);
      bool match = false;
      if (!label.high) {
        match = ValuesEqual(m, x, low, label.low->pos);
      } else {
        int a = 0, b = 0;
        match = Order(m, low, x, pos, a) && Order(m, x, label.high->Eval(m), pos, b) && a <= 0 && b <= 0;
      }
      if (match) return ExecAt(*branch.body, m);
    }
  }
  if (otherwise) return ExecAt(*otherwise, m);
  return Flow::Normal;
}

Flow ForStmt::Exec(Machine& m) const {
  m.Step(pos);
  const std::int64_t first = Whole(from->Eval(m));
  const std::int64_t last = Whole(to->Eval(m));
  if (down ? first < last : first > last) return Flow::Normal;
  for (std::int64_t i = first;; down ? --i : ++i) {
    m.Step(pos);
    counter->Assign(m, Value(IntValue(i)));
    const Flow f = ExecAt(*body, m);
    if (f == Flow::Break) break;
    if (f == Flow::Exit) return f;
    if (i == last) break;
  }
  return Flow::Normal;
}

Flow WhileStmt::Exec(Machine& m) const {
  m.Step(pos);
  while (Truth(m, condition->Eval(m), condition->pos)) {
    m.Step(pos);
    const Flow f = ExecAt(*body, m);
    if (f == Flow::Break) break;
    if (f == Flow::Exit) return f;
  }
  return Flow::Normal;
}

Flow RepeatStmt::Exec(Machine& m) const {
  do {
    m.Step(pos);
    const Flow f = ExecList(body, m);
    if (f == Flow::Break) break;
    if (f == Flow::Exit) return f;
  } while (!Truth(m, condition->Eval(m), condition->pos));
  return Flow::Normal;
}

Flow WithStmt::Exec(Machine& m) const {
  m.Step(pos);
  const std::size_t depth = m.withObjects.size();
  struct Restore {
    Machine& m;
    std::size_t depth;
    ~Restore() { m.withObjects.resize(depth); }
  } restore{m, depth};
  for (const auto& e : objects) {
    const Value o = e->Eval(m);
    if (!o.isObject) m.Fail(e->pos, u"после «with» ожидается объект");
    if (!o.object) m.Fail(e->pos, u"объект «with» пуст (nil)");
    m.withObjects.push_back(o.object);
  }
  return ExecAt(*body, m);
}

Flow JumpStmt::Exec(Machine& m) const {
  m.Step(pos);
  if (result) m.Store(*m.frame->slots[static_cast<std::size_t>(resultSlot)], result->Eval(m), resultType, pos);
  return flow;
}

Flow TryStmt::Exec(Machine& m) const {
  m.Step(pos);
  const std::size_t withDepth = m.withObjects.size();
  if (hasExcept) {
    String message;
    try {
      return ExecList(body, m);
    } catch (const RuntimeError& e) {
      if (e.fatal) throw;
      message = e.reason;
    }
    m.withObjects.resize(withDepth);
    m.caught.push_back(std::make_unique<CaughtException>(message));
    struct Pop {
      Machine& m;
      ~Pop() { m.caught.pop_back(); }
    } pop{m};
    // The script keeps no class of its errors: the first "on" part takes each of them.
    if (!onHandlers.empty()) return ExecAt(*onHandlers.front(), m);
    return ExecList(handler, m);
  }
  Flow f = Flow::Normal;
  try {
    f = ExecList(body, m);
  } catch (const RuntimeError& e) {
    if (e.fatal) throw;
    m.withObjects.resize(withDepth);
    ExecList(handler, m);
    throw;
  }
  const Flow h = ExecList(handler, m);
  return h != Flow::Normal ? h : f;
}

Flow RaiseStmt::Exec(Machine& m) const {
  m.Step(pos);
  if (!message) {
    if (m.caught.empty()) m.Fail(pos, u"нет исключения для повторного возбуждения");
    throw RuntimeError{pos, m.caught.back()->message, false, true};
  }
  throw RuntimeError{pos, TextOf(message->Eval(m)), false, true};
}

Flow EmptyStmt::Exec(Machine& m) const {
  m.Step(pos);
  return Flow::Normal;
}

}  // namespace script
