#pragma once
// Runs script fragments against the in-memory report.

#include "Platform/Report/Script/ReportScript.h"
#include "ScriptTestHost.h"
#include "TestText.h"

#include "Platform/Rtl/Clock.h"

#include <gtest/gtest.h>

namespace script_test {

// The main block of a script with declarations, run once; R is its result.
inline Variant RunForR(MemoryHost& host, const String& declarations, const String& body,
                       TReportScript* kept = nullptr) {
  TReportScript local;
  TReportScript& s = kept ? *kept : local;
  s.Compile(u"var R: Variant;\n" + declarations + u"\nbegin\n" + body + u"\nend.", host, u"Тест");
  s.BeginRun();
  s.RunMain();
  Variant r;
  s.GetGlobal(u"R", r);
  return r;
}

// The message of the script error a piece of code raises; empty when it raises none.
template <class F>
String ScriptErrorOf(F&& f) {
  try {
    f();
  } catch (const EReportScriptError& e) {
    return e.Message();
  }
  return {};
}

}  // namespace script_test
