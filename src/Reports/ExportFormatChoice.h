#pragma once
// The question a run asks when its template names no export format: the five formats of the
// template settings, one to choose, for this run only. Nothing is sent until the user chooses.

#include "Platform/Cx/cxButtons.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"

class TfrmChooseExportFormat : public TForm {
  VESK_CLASS(TfrmChooseExportFormat)

 public:
  explicit TfrmChooseExportFormat(TComponent* owner);

  TLabel* lQuestion;
  TRadioGroup* rgFormat;
  TcxButton* btnOk;
  TcxButton* btnCancel;

  // The chosen format's code (1 to 5), 0 when none is chosen.
  int Format() const { return rgFormat->ItemIndex() + 1; }

 private:
  void FormatClick(TObject* Sender);
};

namespace reports {

// Asks the format in a modal window; 0 when the user cancels.
int AskExportFormat(const String& templateName);

inline constexpr const char16_t* kChooseFormatCaption = u"Формат отчета";

}  // namespace reports
