#include "App/FormController.h"

#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/Forms.h"

namespace app {

namespace {

class TPlaceholder : public IFormController {
 public:
  void OpenForm(const TFormRequest&) override { Tell(kFormsUnavailable); }
  void ShowTable(const TFormRequest&) override { Tell(kFormsUnavailable); }
  double PickRecord(const TPickRequest&) override {
    Tell(kFormsUnavailable);
    return 0;
  }

 private:
  static void Tell(const char16_t* text) {
    Application->MessageBox(text, Application->Title(), MB_OK | MB_ICONINFORMATION);
  }
};

std::shared_ptr<IFormController>& Current() {
  static std::shared_ptr<IFormController> current;
  return current;
}

}  // namespace

IFormController& FormController() {
  static TPlaceholder placeholder;
  auto& current = Current();
  return current ? *current : placeholder;
}

void SetFormController(std::shared_ptr<IFormController> controller) { Current() = std::move(controller); }

}  // namespace app
