#pragma once
// The windows of tables and records as the shell opens them. The form controller brings them; until
// it is part of the program, the placeholder tells the user that such windows cannot open yet.

#include "Platform/Rtl/Strings.h"
#include "Platform/Vcl/Controls.h"

#include <memory>

class TcxCustomButtonEdit;

namespace app {

struct TFormRequest {
  double TableId = 0;
  double RecordId = 0;
  // 1: viewing only; 0: editing (an empty form for a new record when the record id is 0).
  int ViewMode = 1;
  // Sent by the controller as CONTEXT_VALUE; from the menu row.
  String ContextValue;
  // The manual parameter "Additional" (kind 1); none when empty.
  String Additional;
  TWinControl* Parent = nullptr;
};

// A record picked for a link edit that no form's controller built (a trigger's parameter dialog).
struct TPickRequest {
  TcxCustomButtonEdit* Edit = nullptr;  // shows the picked record
  double TableId = 0;
  double Current = 0;                   // the record the picker stands on first
  bool Search = false;                  // the search window rather than the list
  TComponent* Form = nullptr;           // the window the picker is opened from
};

class IFormController {
 public:
  virtual ~IFormController() = default;
  virtual void OpenForm(const TFormRequest& request) = 0;
  virtual void ShowTable(const TFormRequest& request) = 0;
  // The picked record's key, or 0 when the user chose none.
  virtual double PickRecord(const TPickRequest& request) {
    (void)request;
    return 0;
  }
};

// The controller in use; never null (the placeholder when none was installed).
IFormController& FormController();
// Installs a controller (the composition root, or a test); null restores the placeholder.
void SetFormController(std::shared_ptr<IFormController> controller);

// The texts the placeholder shows.
inline constexpr const char16_t* kFormsUnavailable =
    u"Открытие таблиц и записей в этой версии программы недоступно.";

}  // namespace app
