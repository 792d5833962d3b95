/*
 * Compiles a report's script and runs its main block, handlers, procedures and single expressions.
 * Compile parses the text into a Program; the first run method to need it has EnsureMachine build
 * a Machine, which holds the globals, the step count and the name of what is running. Globals
 * carry over between calls until BeginRun resets them or Compile drops the machine. Guarded turns
 * internal errors into the public exceptions, with a Russian message and a place.
 */
#include "Platform/Report/Script/ReportScript.h"

#include "Platform/Report/Script/ScriptNodes.h"

#include <utility>

EReportScriptError::EReportScriptError(String message, String templateName, int line, int column, String reason)
    : Exception(std::move(message)),
      templateName_(std::move(templateName)),
      line_(line),
      column_(column),
      reason_(std::move(reason)) {}

namespace script {

namespace {

String Guillemets(const String& s) { return u"«" + s + u"»"; }

// Expressions of texts are short; a long one is cut in the message.
String ShownExpression(const String& expression) {
  String s = expression.size() > 80 ? expression.substr(0, 80) + u"…" : expression;
  for (char16_t& c : s)
    if (c == u'\n' || c == u'\r') c = u' ';
  return s;
}

[[noreturn]] void RaiseError(const String& templateName, SrcPos pos, const String& reason, bool fatal,
                             const String* expression) {
  String message;
  if (fatal) {
    message = reason + u" (";
    if (expression) {
      message += u"выражение " + Guillemets(ShownExpression(*expression));
      if (!templateName.empty()) message += u" отчета " + Guillemets(templateName);
    } else {
      if (!templateName.empty()) message += u"шаблон " + Guillemets(templateName) + u", ";
      message += u"строка " + IntToStr(pos.line) + u", столбец " + IntToStr(pos.column);
    }
    message += u")";
    throw EReportScriptBudget(std::move(message), templateName, pos.line, pos.column, reason);
  }
  if (expression) {
    message = u"Ошибка в выражении " + Guillemets(ShownExpression(*expression));
    if (!templateName.empty()) message += u" отчета " + Guillemets(templateName);
    if (pos.line > 1) message += u", строка " + IntToStr(pos.line);
    message += u", столбец " + IntToStr(pos.column) + u": " + reason;
  } else {
    message = u"Ошибка в сценарии отчета";
    if (!templateName.empty()) message += u" " + Guillemets(templateName);
    if (pos.line > 0) message += u", строка " + IntToStr(pos.line) + u", столбец " + IntToStr(pos.column);
    message += u": " + reason;
  }
  throw EReportScriptError(std::move(message), templateName, pos.line, pos.column, reason);
}

// Runs a piece of the script and turns what it raises into the errors of the public interface.
template <class F>
auto Guarded(const Program& program, const String* expression, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const RuntimeError& e) {
    RaiseError(program.templateName, e.pos, e.reason, e.fatal, expression);
  } catch (const CompileError& e) {
    RaiseError(program.templateName, e.pos, e.reason, false, expression);
  } catch (const EReportScriptError&) {
    // An error from a nested call already has its message and place, so it passes unchanged. This
    // clause must precede the one for its base class Exception, which would wrap it again.
    throw;
  } catch (const Exception& e) {
    RaiseError(program.templateName, {1, 1}, ReasonOf(e), false, expression);
  } catch (const std::bad_alloc&) {
    RaiseError(program.templateName, {1, 1}, u"Сценарию отчета не хватило памяти", true, expression);
  } catch (const std::length_error&) {
    RaiseError(program.templateName, {1, 1}, u"Сценарию отчета не хватило памяти", true, expression);
  }
}

// Names what the report called for the budgets' messages while it runs.
class Running {
 public:
  // The previous name is kept and put back on exit, also when an exception unwinds, so a nested
  // call leaves the outer name as it was.
  Running(Machine& m, String what) : m_(m), saved_(std::exchange(m.running, std::move(what))) {}
  ~Running() { m_.running = std::move(saved_); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  Machine& m_;
  String saved_;
};

// Holds the most expressions a template's texts are likely to have; past that the cache starts anew.
constexpr std::size_t kMaxCachedExpressions = 20000;

}  // namespace

// One object, made at the first call and returned by mutable reference: a change to it reaches the
// scripts constructed afterwards.
TScriptLimits& DefaultLimits() {
  static TScriptLimits limits;
  return limits;
}

}  // namespace script

using namespace script;

TReportScript::TReportScript() : limits_(DefaultLimits()) {}
TReportScript::~TReportScript() = default;

void TReportScript::Compile(const String& text, IScriptHost& host, const String& templateName) {
  // The machine is built on the program, so it goes first. The new program is stored only once
  // parsed: after a failed Compile there is none, and the run methods raise an error.
  machine_.reset();
  program_.reset();
  auto program = std::make_unique<Program>();
  // Only the address is kept, so the host must outlive the program.
  program->host = &host;
  program->templateName = templateName;
  try {
    ParseScript(text, *program, limits_);
  } catch (const CompileError& e) {
    RaiseError(templateName, e.pos, e.reason, false, nullptr);
  } catch (const RuntimeError& e) {
    RaiseError(templateName, e.pos, e.reason, e.fatal, nullptr);
  }
  program_ = std::move(program);
}

Machine& TReportScript::EnsureMachine() {
  if (!program_) throw EReportScriptError(u"Сценарий отчета не скомпилирован", {}, 0, 0, u"сценарий не скомпилирован");
  if (!machine_) {
    machine_ = std::make_unique<Machine>(*program_, limits_);
    Guarded(*program_, nullptr, [&] { machine_->ResetGlobals(); });
  }
  return *machine_;
}

void TReportScript::BeginRun() {
  Machine& m = EnsureMachine();
  // limits_ may have changed since the machine was made.
  m.limits = limits_;
  StackMark mark(m);
  Guarded(*program_, nullptr, [&] { m.ResetGlobals(); });
}

void TReportScript::RunMain() {
  Machine& m = EnsureMachine();
  if (!program_->main) return;
  StackMark mark(m);
  Running running(m, u"основной блок сценария");
  Guarded(*program_, nullptr, [&] { program_->main->Exec(m); });
}

bool TReportScript::HasProcedure(const String& name) const {
  // The lookup is in upper case, so the letter case of the name given does not matter.
  return program_ && program_->routineIndex.contains(UpperCase(name));
}

void TReportScript::CallHandler(const String& name, IScriptObject* sender) {
  Machine& m = EnsureMachine();
  const auto it = program_->routineIndex.find(UpperCase(name));
  if (it == program_->routineIndex.end())
    RaiseError(program_->templateName, {0, 0}, u"обработчик " + Guillemets(name) + u" не объявлен в сценарии", false,
               nullptr);
  const Routine& r = *it->second;
  std::vector<Value> args;
  // A handler declared without parameters is called with none; otherwise the sender is the one
  // argument passed.
  if (!r.params.empty()) args.push_back(Value::Object(sender));
  StackMark mark(m);
  Running running(m, u"обработчик " + Guillemets(r.name));
  Guarded(*program_, nullptr, [&] { m.CallRoutineWith(r, std::move(args), r.pos); });
}

Variant TReportScript::Call(const String& name, const std::vector<Variant>& arguments) {
  Machine& m = EnsureMachine();
  const auto it = program_->routineIndex.find(UpperCase(name));
  if (it == program_->routineIndex.end())
    RaiseError(program_->templateName, {0, 0}, u"процедура " + Guillemets(name) + u" не объявлена в сценарии", false,
               nullptr);
  const Routine& r = *it->second;
  if (arguments.size() != r.params.size())
    RaiseError(program_->templateName, r.pos, u"неверное число параметров при вызове " + Guillemets(r.name), false,
               nullptr);
  std::vector<Value> args(arguments.begin(), arguments.end());
  StackMark mark(m);
  Running running(m, u"процедура " + Guillemets(r.name));
  Value result = Guarded(*program_, nullptr, [&] { return m.CallRoutineWith(r, std::move(args), r.pos); });
  // An object leaves as its text; other values are moved out as they are.
  return result.isObject ? Variant(TextOf(result)) : std::move(result.v);
}

Variant TReportScript::Evaluate(const String& expression) {
  Machine& m = EnsureMachine();
  auto it = program_->expressions.find(expression);
  if (it == program_->expressions.end()) {
    if (program_->expressions.size() >= kMaxCachedExpressions) program_->expressions.clear();
    // Parsed before it is stored, so a faulty expression never enters the cache and raises its
    // error at each call. The key is the exact text: a+b and a + b are two entries.
    ExprPtr e = Guarded(*program_, &expression, [&] { return ParseExpression(expression, *program_, limits_); });
    it = program_->expressions.emplace(expression, std::move(e)).first;
  }
  const Expr& e = *it->second;
  StackMark mark(m);
  // The time of an expression the report evaluates for itself goes to its text; one a handler
  // asked for belongs to the handler.
  if (m.running.empty()) m.timedName = u"выражение " + Guillemets(ShownExpression(expression));
  Value v = Guarded(*program_, &expression, [&] {
    try {
      // An expression may take no step at all: the run's time is looked at as it starts.
      m.CheckTime(e.pos);
      return e.Eval(m);
    } catch (const Exception& ex) {
      if (dynamic_cast<const EReportScriptError*>(&ex)) throw;
      throw RuntimeError{e.pos, ReasonOf(ex)};
    }
  });
  return v.isObject ? Variant(TextOf(v)) : std::move(v.v);
}

bool TReportScript::GetGlobal(const String& name, Variant& value) const {
  // Names are indexed in the program but values live in the machine, so both are needed. When the
  // result is false, value is left as it was.
  if (!program_ || !machine_) return false;
  const auto it = program_->globalIndex.find(UpperCase(name));
  if (it == program_->globalIndex.end()) return false;
  const Value& v = machine_->globals[static_cast<std::size_t>(it->second)];
  value = v.isObject ? Variant(TextOf(v)) : v.v;
  return true;
}

// Zero until a run method has made the machine, and again after Compile, which discards it.
std::uint64_t TReportScript::StepsUsed() const { return machine_ ? machine_->steps : 0; }
