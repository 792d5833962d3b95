#pragma once
// The interpreter of the PascalScript that print templates carry: the template's script is
// compiled once against the report's host (every error found before anything runs), then the
// engine runs its main block, calls its event handlers by name and evaluates the expressions of
// its texts with it. Each run is held to a step, memory and call-depth budget.

#include "Platform/Report/Script/ScriptHost.h"

#include <cstdint>
#include <memory>
#include <string_view>

// A script that does not compile, or fails while it runs. The message names the template, the line,
// the column and the word: "Ошибка в сценарии отчета, строка 12, столбец 5: неизвестный
// идентификатор «Memo9»".
class EReportScriptError : public Exception {
 public:
  EReportScriptError(String message, String templateName, int line, int column, String reason);
  String ClassName() const override { return u"EReportScriptError"; }
  const String& TemplateName() const { return templateName_; }
  int Line() const { return line_; }
  int Column() const { return column_; }
  // The message without the place.
  const String& Reason() const { return reason_; }

 private:
  String templateName_;
  int line_ = 0;
  int column_ = 0;
  String reason_;
};

// The run went over its budget (steps, memory or call depth): the report stops without output. A
// script cannot catch it.
class EReportScriptBudget : public EReportScriptError {
 public:
  using EReportScriptError::EReportScriptError;
  String ClassName() const override { return u"EReportScriptBudget"; }
};

namespace script {

struct TScriptLimits {
  // Statements and loop rounds of one run; a report of thousands of rows with a few handlers each
  // takes a small part of it.
  std::uint64_t MaxSteps = 20'000'000;
  // Texts and arrays that the script's variables hold at once, and the longest single text.
  std::size_t MaxMemoryBytes = std::size_t{64} << 20;
  int MaxCallDepth = 200;
  // The machine's own stack that nested calls may take, whatever thread runs the report.
  std::size_t MaxStackBytes = std::size_t{2} << 20;
  // Nesting of statements and expressions in the source.
  int MaxNesting = 200;
  std::size_t MaxSourceLength = std::size_t{4} << 20;
  // Time each call of the report into the script (a handler, the main block, an expression) may
  // take, whatever its steps do: a step may copy a long text, an error raised and caught costs far
  // more than a step, and a dialog's window waits for its handlers.
  std::uint64_t MaxMilliseconds = 5000;
  // Time all the report's calls into the script may take together in one run: a handler, a filter
  // or an expression run once a row stays inside the bound above and would go on for hours.
  std::uint64_t MaxRunMilliseconds = 60000;
};

// The budgets each new TReportScript starts with; the program may set them once, before reports run.
TScriptLimits& DefaultLimits();

// Whether the text is one name as the script reads it (a data set's before ."FIELD"): its letters
// and digits, not a reserved word.
bool IsScriptName(std::u16string_view text);

class Program;
class Machine;

}  // namespace script

class TReportScript {
 public:
  TReportScript();
  ~TReportScript();
  TReportScript(const TReportScript&) = delete;
  TReportScript& operator=(const TReportScript&) = delete;

  script::TScriptLimits& Limits() { return limits_; }

  // Compiles the script against the host, which must outlive this object. Raises
  // EReportScriptError on the first error; the previous program, if any, is dropped.
  void Compile(const String& text, script::IScriptHost& host, const String& templateName = {});
  bool Compiled() const { return program_ != nullptr; }

  // A new run: the budget starts again and the global variables take their initial values.
  void BeginRun();
  // The main begin…end block (a script without one does nothing).
  void RunMain();
  bool HasProcedure(const String& name) const;
  // Calls the event handler by name with the sender as its one parameter (a handler that declares
  // none is called without). Raises EReportScriptError for a name the script does not declare.
  void CallHandler(const String& name, script::IScriptObject* sender);
  // A procedure or function with arguments; the function's result (Unassigned for a procedure).
  Variant Call(const String& name, const std::vector<Variant>& arguments);
  // One expression of a text ("[<ds."SUM"> * 2]" without its brackets), seeing the script's globals
  // and functions. Compiled expressions are kept for the next evaluation of the same text.
  Variant Evaluate(const String& expression);
  // A global variable's value, false when there is none.
  bool GetGlobal(const String& name, Variant& value) const;
  std::uint64_t StepsUsed() const;

 private:
  script::Machine& EnsureMachine();

  script::TScriptLimits limits_;
  std::unique_ptr<script::Program> program_;
  std::unique_ptr<script::Machine> machine_;
};
