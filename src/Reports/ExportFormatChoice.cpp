#include "Reports/ExportFormatChoice.h"

VESK_DEFINE_CLASS(TfrmChooseExportFormat, TForm, &vcl::Construct<TfrmChooseExportFormat>, nullptr)

namespace {

template <class T>
T* Child(TfrmChooseExportFormat* form, const char16_t* name, int left, int top, int width, int height) {
  T* control = new T(form);
  control->SetName(name);
  control->SetParent(form);
  control->SetBounds(left, top, width, height);
  return control;
}

}  // namespace

TfrmChooseExportFormat::TfrmChooseExportFormat(TComponent* owner) : TForm(owner) {
  SetName(u"frmChooseExportFormat");
  SetCaption(reports::kChooseFormatCaption);
  SetBorderStyle(bsDialog);
  SetBorderIcons({});
  SetPosition(poScreenCenter);
  SetClientWidth(340);
  SetClientHeight(262);
  Font()->SetName(u"Microsoft Sans Serif");

  // The question names the template: three lines across the window, above the formats.
  lQuestion = Child<TLabel>(this, u"lQuestion", 12, 10, 316, 48);
  lQuestion->SetAutoSize(false);
  lQuestion->SetWordWrap(true);
  rgFormat = Child<TRadioGroup>(this, u"rgFormat", 12, 66, 316, 150);
  rgFormat->SetCaption(u"Формат");
  for (const char16_t* text : {u"Excel", u"FastReport", u"Excel и FastReport", u"Plaintext (html, xml, txt)",
                               u"Предпросмотр FastReport"})
    rgFormat->Items()->Add(text);
  rgFormat->OnClick = TNotifyEvent(this, &TfrmChooseExportFormat::FormatClick);
  btnOk = Child<TcxButton>(this, u"btnOk", 140, 228, 100, 25);
  btnOk->SetCaption(u"Сформировать");
  btnOk->SetDefault(true);
  btnOk->SetModalResult(mrOk);
  btnOk->SetEnabled(false);
  btnCancel = Child<TcxButton>(this, u"btnCancel", 248, 228, 80, 25);
  btnCancel->SetCaption(u"Отмена");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
}

// Nothing is chosen for the user: "Сформировать" waits for a choice.
void TfrmChooseExportFormat::FormatClick(TObject*) { btnOk->SetEnabled(rgFormat->ItemIndex() >= 0); }

namespace reports {

int AskExportFormat(const String& templateName) {
  TfrmChooseExportFormat form(nullptr);
  form.lQuestion->SetCaption(u"В шаблоне «" + templateName + u"» не указан формат отчета. Выберите его для этого запуска:");
  if (form.ShowModal() != mrOk) return 0;
  return form.Format();
}

}  // namespace reports
