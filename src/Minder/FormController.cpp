#include "Minder/FormController.h"

#include "Minder/Minder.h"
#include "Minder/MinderLinks.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxStyles.h"
#include "Platform/Vcl/Dialogs.h"
#include "Utils/Metadata/MainDataModule.h"

#include <memory>

namespace minder {

namespace {

// A new controller for one request: its context, and its additional text as a manual parameter.
TMinder* ControllerFor(const app::TFormRequest& request) {
  TMinder* minder = CreateMinder(nullptr, nullptr);
  minder->State().ContextValue = request.ContextValue;
  if (!request.Additional.empty()) {
    TManualParameter& additional = minder->State().ManualParameters.emplace_back();
    additional.Name = u"Additional";
    additional.Type = 1;
    additional.Value = request.Additional;
  }
  return minder;
}

}  // namespace

void TFormController::OpenForm(const app::TFormRequest& request) {
  TMinder* minder = ControllerFor(request);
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

void TFormController::ShowTable(const app::TFormRequest& request) {
  TMinder* minder = ControllerFor(request);
  TSelectorButtons options;
  for (int action : {0, 1, 2, 3, 4}) options.set(static_cast<std::size_t>(action));
  bool lives = false;
  try {
    lives = minder::ShowTable(*minder, String(), true, 1, AnsiString(), nullptr, options,
                              dmMain != nullptr ? dmMain->ColorScheme() : nullptr,
                              dmMain != nullptr ? dmMain->MainGridStyleScheet : nullptr, dmMain, request.Parent,
                              request.TableId);
  } catch (const Exception& e) {
    ShowMessage(e.Message());
  } catch (const std::exception& e) {
    ShowMessage(ExceptionMessage(e));
  }
  // The browse window's handlers are this controller's: it goes with the window.
  if (lives && minder->Owner() == nullptr && minder->State().CreatedForm != nullptr)
    minder->State().CreatedForm->InsertComponent(minder);
  if (!lives && minder->Owner() == nullptr) delete minder;
}

double TFormController::PickRecord(const app::TPickRequest& request) {
  std::unique_ptr<TMinder> picker(CreateMinder(nullptr, nullptr));
  AttachMetadata(*picker, dmMain, dmMain != nullptr ? dmMain->MainGridStyleScheet : nullptr,
                 dmMain != nullptr ? dmMain->ColorScheme() : nullptr);
  picker->State().TableID = request.TableId;
  double key = 0;
  TPickerRequest r;
  r.Edit = request.Edit;
  r.Key = &key;
  r.Buttons = TSelectorButtons().set(0).set(1).set(2).set(4);
  r.Events = picker->State().Events.get();
  r.Form = request.Form;
  r.Value = request.Current;
  r.TableID = request.TableId;
  try {
    if (request.Search)
      SelectBySearch(*picker, r);
    else
      SelectFromList(*picker, r);
  } catch (const Exception& e) {
    ShowMessage(e.Message());
    return 0;
  }
  return key;
}

void InstallFormController() { app::SetFormController(std::make_shared<TFormController>()); }

}  // namespace minder
