#pragma once
// The template's script over the template's own objects: the band engine runs the script through
// TFr3Script, which compiles it once, runs its main block and fires the events of the report, its
// bands and objects. What a handler writes (Memo1.Text, Memo1.Font.Color, MasterData1.Visible,
// Memo1.Left) is written into the model's objects, so the engine prints what the script set; what
// only the running engine knows (field values, the current line, the free space, the six report
// functions) the engine answers through IScriptEngine.

#include "Platform/Report/Fr3Model.h"
#include "Platform/Report/Script/ReportScript.h"

#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

class TDataSet;

namespace frx::fr3 {

// What the band engine answers while it runs a report.
class IScriptEngine {
 public:
  virtual ~IScriptEngine() = default;
  // <DataSet."FIELD"> at the data set's current record: false when the data set has no such field;
  // a data set the program does not have gives Null.
  virtual bool GetField(const String& dataSet, const String& field, Variant& value) = 0;
  // The engine's own variables: "Page#", "TotalPages#", "Line#", "CopyName#", "Date", "Time" (when
  // the report was started); false for another name.
  virtual bool GetSystemVariable(const String& name, Variant& value) = 0;
  // Engine.CurLine (the data band's row, from 1), Engine.TotalPages (of the first pass), Engine.PageNo.
  virtual int CurLine() = 0;
  virtual int TotalPages() = 0;
  virtual int PageNo() = 0;
  // Engine.CurY and Engine.FreeSpace, in the model's units (96 to the inch).
  virtual double CurY() = 0;
  virtual double FreeSpace() = 0;
  // Engine.PageWidth and Engine.PageHeight (the page inside its margins), Engine.CurX (where the
  // current column starts) and Engine.CurColumn (from 1), in the same units.
  virtual double PageWidth() { return 0; }
  virtual double PageHeight() { return 0; }
  virtual double CurX() { return 0; }
  virtual int CurColumn() { return 1; }
  // Engine.ShowBand(Child1): prints the band now, at the current position.
  virtual void ShowBand(TfrxBand& band) = 0;
  // Engine.FinalPass: false in the first pass of a two-pass report (scripts count totals once).
  virtual bool FinalPass() { return true; }
  // Engine.NewPage and Engine.StopReport.
  virtual void NewPage() {}
  virtual void StopReport() {}
  // The report's declared functions (its AddFunction); their calls go to the report's
  // OnUserFunction with the arguments converted as declared.
  virtual const script::TScriptFunction* FindFunction(const String& name) = 0;
  virtual Variant CallFunction(const script::TScriptFunction& function, const std::vector<Variant>& arguments) = 0;
  // ShowMessage of a script: the engine shows it, or logs it when it runs without a window.
  virtual void ShowMessage(const String& text) = 0;
  // The program's data set bound to this user name; nullptr when none is (the script then sees an
  // empty data set).
  virtual TDataSet* FindDataSet(const String& /*userName*/) { return nullptr; }
  // What the report could not do and went on without (a handler skipped): named once, beside
  // what it printed.
  virtual void Notice(const String& text) { ShowMessage(text); }
};

// The objects of one template by name, for its script. The model and the engine outlive the host.
class TFr3ScriptHost final : public script::IScriptHost {
 public:
  TFr3ScriptHost(TfrxReport& model, IScriptEngine& engine);
  ~TFr3ScriptHost() override;

  TfrxReport& Model() { return model_; }
  IScriptEngine& Engine() { return engine_; }
  // The script's object of a component of the model (a handler's Sender).
  script::IScriptObject* ObjectOf(TfrxComponent& component);
  TfrxComponent* FindComponent(const String& name) const;
  // Evaluates the expressions of declared variables ("Report.Variables" hold expressions).
  void SetEvaluator(std::function<Variant(const String&)> evaluate) { evaluate_ = std::move(evaluate); }

  script::IScriptObject* FindObject(const String& name) override;
  bool GetField(const String& dataSet, const String& field, Variant& value) override;
  bool HasVariable(const String& name) override;
  bool GetVariable(const String& name, Variant& value) override;
  void SetVariable(const String& name, const Variant& value) override;
  const script::TScriptFunction* FindFunction(const String& name) override;
  Variant CallFunction(const script::TScriptFunction& function, const std::vector<Variant>& arguments) override;
  void ShowMessage(const String& text) override;
  bool FindConstant(const String& name, Variant& value) override;
  std::size_t HeldBytes() override;

  // A value the caller gives a variable (vesk-report --var): it stands over the template's
  // expression and stays for every run; the script's Set stands over it.
  void SetParameter(const String& name, const Variant& value);
  // What the script set starts again (a new run of the report).
  void ResetVariables() {
    values_.clear();
    sets_.clear();
    heldBytes_ = 0;
    for (TfrxCustomCrossView* cross : crosses_) {
      cross->Added.clear();
      cross->AddedBytes = 0;
    }
  }
  // The rows a lookup list of a dialog page shows, from the program's data set it names (none
  // when the program has no such data set or field), at most kMaxLookupRows.
  std::vector<struct TLookupRow> LookupRows(const class TfrxDBLookupComboBox& box);
  // The condition a script gave the data set of this user name (its Filter while Filtered is
  // set), its fields written as <Set."FIELD">; empty for none.
  String DataSetFilter(const String& userName);

 private:
  struct TSetState {
    String Filter;
    bool Filtered = false;
  };
  script::IScriptObject* Own(std::unique_ptr<script::IScriptObject> object);
  void Index(TNode& node);
  // Members of a data set (First, Next, Eof, FieldByName...) onto the script's object of it.
  void AddDataSet(script::IScriptObject& object, const String& userName);
  script::IScriptObject* DataSetObject(const String& name);
  script::IScriptObject* StringList();
  bool Accepts(const String& userName);

  TfrxReport& model_;
  IScriptEngine& engine_;
  std::function<Variant(const String&)> evaluate_;
  std::map<String, TfrxComponent*> components_;  // by upper-case name
  std::map<const TfrxComponent*, script::IScriptObject*> objects_;
  std::vector<std::unique_ptr<script::IScriptObject>> owned_;
  script::IScriptObject* report_ = nullptr;
  script::IScriptObject* engineObject_ = nullptr;
  std::map<String, String> declared_;     // the template's variables and their expressions, by upper-case name
  std::map<String, Variant> parameters_;  // given by the caller, by upper-case name
  std::map<String, Variant> values_;      // set by Set or Report.Variables[...], by upper-case name
  std::vector<String> evaluating_;        // declared variables being evaluated, against a loop
  std::map<String, String> setNames_;     // the data sets a script names, by upper-case name, to their user names
  std::map<String, script::IScriptObject*> setObjects_;  // by upper-case user name
  std::map<String, TSetState> sets_;      // what the script set of each, by upper-case user name
  std::map<const TfrxComponent*, std::pair<std::int32_t, String>> tags_;  // Tag and TagStr
  std::size_t lists_ = 0;                 // string lists the script made
  std::map<String, String> sql_;          // the SQL texts scripts give queries, by upper-case user name
  std::map<String, script::IScriptObject*> parts_;  // fields and parameters of data sets, by "SET.NAME"
  std::map<String, Variant> params_;      // the parameters' values, by "SET.NAME"
  script::IScriptObject* listClass_ = nullptr;
  std::vector<TfrxCustomCrossView*> crosses_;  // what they hold counts as the script's
  // What the script made the report hold in this run: the variables it set, the bands it showed.
  std::size_t heldBytes_ = 0;
};

// The template's script for the band engine: one per report run, over the model being printed.
class TFr3Script {
 public:
  TFr3Script(TfrxReport& model, IScriptEngine& engine, String templateName);
  ~TFr3Script();
  TFr3Script(const TFr3Script&) = delete;
  TFr3Script& operator=(const TFr3Script&) = delete;

  // Compiles the template's script, once; a handler the template names and the script does not
  // declare (or a script in another language) is skipped and named as a notice. Raises EfrxError
  // with the script error's message (the template, line, column and word): a template whose
  // script does not compile is not printed. A template without script compiles to
  // nothing and every call below does nothing.
  void Compile();
  bool HasScript() const { return hasScript_; }

  // A run of the report, once before its first pass: the budget, the global variables and the
  // variables the script set start again, the main begin…end block runs, then the report's
  // OnStartReport. The final pass of a two-pass report goes on with what the first pass left
  // (scripts look at Engine.FinalPass), as the Windows client does.
  void StartReport();
  // The report's OnStopReport, once after its last pass.
  void StopReport();

  // Around printing a band or an object: BeforePrint keeps the object's text and bounds and fires
  // OnBeforePrint; AfterData fires OnAfterData once the object's data are in; AfterPrint fires
  // OnAfterPrint and gives the text and bounds back, so that a text or place set for one row does
  // not stay for the next (visibility, fonts and colours set by a handler stay, as the script set
  // them).
  void BeforePrint(TfrxComponent& component);
  void AfterData(TfrxComponent& component);
  void AfterPrint(TfrxComponent& component);
  // Any event by its property name ("OnBeforePrint", "OnClick"): the handler the object names, with
  // the object as Sender; false when the object names none.
  bool FireEvent(TfrxComponent& component, std::u16string_view event);
  // The handler the object names for the event; empty for none.
  static String HandlerOf(const TNode& node, std::u16string_view event);

  // An expression of a text ([...] without its brackets) with the script's globals and functions.
  Variant Evaluate(const String& expression);

  // Runs over the band engine's interpreter instead of an own one, compiled against the engine's
  // host (which asks Host() for what the engine does not know): the handlers and the texts of the
  // report share one program and one set of globals. The engine then begins the run and its main
  // block itself, and StartReport only fires OnStartReport. Before Compile.
  void Share(TReportScript& script, script::IScriptHost& host);

  TFr3ScriptHost& Host() { return host_; }
  TReportScript& Script() { return *script_; }
  script::TScriptLimits& Limits() { return script_->Limits(); }

 private:
  struct TKept {
    TfrxCustomMemoView* Memo = nullptr;  // the object as a text object, when it is one
    String Text;
    double Left = 0, Top = 0, Width = 0, Height = 0;
    bool Open = false;  // kept at BeforePrint, not yet given back
  };

  TfrxReport& model_;
  TFr3ScriptHost host_;
  TReportScript own_;
  TReportScript* script_ = &own_;
  script::IScriptHost* compileHost_ = &host_;
  String templateName_;
  bool compiled_ = false;
  bool hasScript_ = false;
  std::unordered_map<TfrxComponent*, TKept> kept_;
  // The handlers each object of the template names, by event: read once, at Compile.
  std::map<const TNode*, std::vector<std::pair<String, String>>> handlers_;
};

}  // namespace frx::fr3
