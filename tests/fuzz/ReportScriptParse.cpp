// Template scripts come with templates from files and from the server: any text either compiles
// and runs inside its budget or raises EReportScriptError, and the same text read as an expression
// of a memo does the same.
#include "Platform/Report/Script/ReportScript.h"
#include "ScriptTestHost.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void Limit(TReportScript& script) {
  script.Limits().MaxSteps = 20000;
  script.Limits().MaxMemoryBytes = std::size_t{1} << 20;
  script.Limits().MaxCallDepth = 40;
}

script_test::MemoryHost& Host() {
  static script_test::MemoryHost* host = [] {
    auto* h = new script_test::MemoryHost;
    h->AddMemo(u"Memo1");
    h->Add(u"MasterData1", u"TfrxMasterData").Property(u"Height", script::Value(Variant(10.0)));
    h->Field(u"ds", u"F", Variant(String(u"значение")));
    h->Variable(u"V", Variant(1));
    h->Function(u"GetFieldByLink", {script::TScriptParamKind::String, script::TScriptParamKind::String,
                                    script::TScriptParamKind::Float, script::TScriptParamKind::Integer,
                                    script::TScriptParamKind::Integer},
                [](const std::vector<Variant>&) { return Variant(String(u"поле")); });
    return h;
  }();
  return *host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const String text = rtl::Utf8ToString(std::string_view(reinterpret_cast<const char*>(data), size));
  TReportScript script;
  Limit(script);
  try {
    script.Compile(text, Host(), u"fuzz");
    script.BeginRun();
    script.RunMain();
    for (const char16_t* name : {u"P", u"F", u"Memo1OnBeforePrint"})
      if (script.HasProcedure(name)) script.CallHandler(name, Host().Object(u"Memo1"));
  } catch (const EReportScriptError&) {
  }
  TReportScript expressions;
  Limit(expressions);
  try {
    expressions.Compile(u"", Host());
    expressions.Evaluate(text);
  } catch (const EReportScriptError&) {
  }
  return 0;
}
