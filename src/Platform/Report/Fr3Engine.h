#pragma once
// The band engine: a template's pages and bands run over the data sets into prepared pages, the
// way the report component lays them out (titles, headers, data bands with their groups, footers,
// summaries, page footers at the bottom of each page). Texts are evaluated by the template's
// script interpreter; what cannot be printed is named to the user once.

#include "Platform/Report/Fr3Model.h"
#include "Platform/Report/PreparedPages.h"
#include "Platform/Report/Script/ReportScript.h"

#include <vector>

class TDataSet;

namespace frx::fr3 {

class IScriptEngine;
class TFr3Script;

// What the engine reaches outside the template: the program's data sets by their user names and
// the functions declared to the report.
class IEngineData {
 public:
  virtual ~IEngineData() = default;
  // nullptr for a data set the program does not have (its bands print no rows).
  virtual TDataSet* FindDataSet(const String& userName) = 0;
  virtual const script::TScriptFunction* FindFunction(const String& name) = 0;
  virtual Variant CallFunction(const script::TScriptFunction& function, const std::vector<Variant>& arguments) = 0;
};

// Where a template's script events run. The engine calls these around each band and object it
// prints, on the working copy of the template it prints from, so that a handler may change a
// memo's text, hide an object or a band, or resize a band before it is laid out. Objects of the
// template reach the script through FindObject.
class IEngineEvents {
 public:
  virtual ~IEngineEvents() = default;
  // The template's script when these events run it, made for this run over the working copy; the
  // engine shares its interpreter with it and answers what it asks through `engine`. The events
  // keep it and call it in the methods below. nullptr: the engine compiles the texts' script alone
  // and the handlers are the events' own.
  virtual TFr3Script* Script(TfrxReport& /*report*/, IScriptEngine& /*engine*/) { return nullptr; }
  // True once the user cancelled the report in its dialog pages (StartReport): nothing is printed.
  virtual bool Cancelled() const { return false; }
  // Once a run, after the script is compiled and its main block has run.
  virtual void StartReport(TfrxReport& /*report*/, TReportScript& /*script*/) {}
  virtual void StopReport(TfrxReport& /*report*/) {}
  // An object of the template by name for the script; nullptr when the events know none.
  virtual script::IScriptObject* FindObject(const String& /*name*/) { return nullptr; }
  // A band or an object before its texts are evaluated and its height is taken.
  virtual void BeforePrint(TfrxComponent& /*component*/) {}
  // A data band once its row is current, before BeforePrint.
  virtual void AfterData(TfrxComponent& /*component*/) {}
  // A band or an object once it is placed on the page.
  virtual void AfterPrint(TfrxComponent& /*component*/) {}
};

struct TEngineOptions {
  double Date = 0;  // what Date and Time print
  IEngineEvents* Events = nullptr;
  String TemplateName;
  // Given the pages as they become final, where the engine can tell (a document that starts empty,
  // the pass that prints): those pages give up their objects once the sink has them. Not set: the
  // document holds every page whole.
  IPageSink* Sink = nullptr;
};

// Prepares the template into the document's pages (added after those it has). The template is the
// engine's working copy: events may change it. Notices of what was not printed are added, each
// once. Returns false when the template prints nothing because its data are empty and it says so
// (PrintIfEmpty). Raises EfrxError naming the object for a text that cannot be evaluated.
bool PrepareTemplate(TfrxReport& model, IEngineData& data, TPreparedDocument& document, std::vector<String>& notices,
                     const TEngineOptions& options);

// The template's text with its expressions as the script interpreter reads them: DataSet."FIELD"
// in angle brackets. Quoted text is left alone.
String ScriptExpression(const String& expression);
// The same for a template whose script language is another of the component's (C++Script,
// JScript, BasicScript): its literals and operators ("text", ==, !=, &&, ||, !, %, &) as Pascal
// writes them. PascalScript and an empty language leave the expression as it is.
String ScriptExpression(const String& expression, std::u16string_view language);

}  // namespace frx::fr3
