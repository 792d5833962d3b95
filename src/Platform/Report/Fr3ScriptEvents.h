#pragma once
// The template's own script as the band engine's events: its handlers run around the bands and
// objects the engine prints, its dialog pages ask their values before the report pages, and its
// texts are evaluated by the same program.

#include "Platform/Report/Fr3DialogForm.h"
#include "Platform/Report/Fr3Engine.h"
#include "Platform/Report/Fr3ScriptHost.h"

#include <memory>

namespace frx::fr3 {

class TFr3ScriptEvents final : public IEngineEvents {
 public:
  explicit TFr3ScriptEvents(String templateName, TDialogMode dialogs = TDialogMode::Auto)
      : templateName_(std::move(templateName)), dialogs_(dialogs) {}

  // The script of the run that asked last (nullptr before one).
  TFr3Script* Current() { return script_.get(); }

  TFr3Script* Script(TfrxReport& report, IScriptEngine& engine) override;
  bool Cancelled() const override { return cancelled_; }
  void StartReport(TfrxReport& report, TReportScript& script) override;
  void StopReport(TfrxReport& report) override;
  script::IScriptObject* FindObject(const String& name) override;
  void BeforePrint(TfrxComponent& component) override;
  void AfterData(TfrxComponent& component) override;
  void AfterPrint(TfrxComponent& component) override;

 private:
  String templateName_;
  TDialogMode dialogs_;
  std::unique_ptr<TFr3Script> script_;
  bool cancelled_ = false;
};

}  // namespace frx::fr3
