#pragma once
// The form controller as the shell opens records: one new controller per request, over the main
// data module, docked into the request's parent.

#include "App/FormController.h"

namespace minder {

class TFormController : public app::IFormController {
 public:
  void OpenForm(const app::TFormRequest& request) override;
  // The browse window of the table, docked into the request's parent.
  void ShowTable(const app::TFormRequest& request) override;
  // The list or search window of the table, modal, on a controller of its own.
  double PickRecord(const app::TPickRequest& request) override;
};

// Installs the controller for the program.
void InstallFormController();

}  // namespace minder
