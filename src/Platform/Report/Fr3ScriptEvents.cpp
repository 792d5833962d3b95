#include "Platform/Report/Fr3ScriptEvents.h"

namespace frx::fr3 {

TFr3Script* TFr3ScriptEvents::Script(TfrxReport& report, IScriptEngine& engine) {
  cancelled_ = false;
  script_ = std::make_unique<TFr3Script>(report, engine, templateName_);
  return script_.get();
}

void TFr3ScriptEvents::StartReport(TfrxReport&, TReportScript&) {
  if (!script_) return;
  script_->StartReport();
  // The dialog pages ask once the main block and OnStartReport have run, before anything prints.
  cancelled_ = !RunDialogPages(*script_, dialogs_);
}

void TFr3ScriptEvents::StopReport(TfrxReport&) {
  if (script_) script_->StopReport();
}

script::IScriptObject* TFr3ScriptEvents::FindObject(const String& name) {
  return script_ ? script_->Host().FindObject(name) : nullptr;
}

void TFr3ScriptEvents::BeforePrint(TfrxComponent& component) {
  if (script_) script_->BeforePrint(component);
}

void TFr3ScriptEvents::AfterData(TfrxComponent& component) {
  if (script_) script_->AfterData(component);
}

void TFr3ScriptEvents::AfterPrint(TfrxComponent& component) {
  if (script_) script_->AfterPrint(component);
}

}  // namespace frx::fr3
