#include "Minder/FormController.h"

#include "Minder/Minder.h"
#include "Platform/Cx/cxStyles.h"
#include "Platform/Vcl/Dialogs.h"
#include "Utils/Metadata/MainDataModule.h"

#include <memory>

namespace minder {

void TFormController::OpenForm(const app::TFormRequest& request) {
  TMinder* minder = CreateMinder(nullptr, nullptr);
  minder->ContextValue = request.ContextValue;
  if (!request.Additional.empty()) {
    TManualParameter& additional = minder->ManualParameters.emplace_back();
    additional.Name = u"Additional";
    additional.Type = 1;
    additional.Value = request.Additional;
  }
  TOpenParams p;
  p.ShowPickerHeader = true;
  p.KeepDynamicRow = true;
  if (dmMain != nullptr) {
    p.ColourScheme = dmMain->ColorScheme();
    p.StyleSheet = dmMain->MainGridStyleScheet;
    p.DataModule = dmMain;
  }
  p.Parent = request.Parent;
  p.FormMode = request.ViewMode;
  p.RecordID = request.RecordId;
  p.TableID = request.TableId;
  OpenAndRelease(minder, p);
}

void TFormController::ShowTable(const app::TFormRequest&) {
  Application->MessageBox(app::kFormsUnavailable, Application->Title(), MB_OK | MB_ICONINFORMATION);
}

void InstallFormController() { app::SetFormController(std::make_shared<TFormController>()); }

}  // namespace minder
