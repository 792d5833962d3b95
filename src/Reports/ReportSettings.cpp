#include "Reports/ReportSettings.h"

#include "Platform/Db/DataSet.h"
#include "Platform/Db/Fields.h"
#include "Platform/Vcl/Dialogs.h"
#include "Utils/Metadata/MainDataModule.h"

VESK_DEFINE_CLASS(TfrmReportSettings, TForm, &vcl::Construct<TfrmReportSettings>, nullptr)

namespace {

template <class T>
T* SettingsChild(TfrmReportSettings* form, const char16_t* name, int left, int top, int width, int height) {
  T* control = new T(form);
  control->SetName(name);
  control->SetParent(form);
  control->SetBounds(left, top, width, height);
  return control;
}

TLabel* SettingsLabel(TfrmReportSettings* form, const char16_t* name, const char16_t* caption, int top) {
  auto* label = SettingsChild<TLabel>(form, name, 8, top, 263, 13);
  label->SetCaption(caption);
  return label;
}

TDataSet* MainDirectory(const char16_t* name) {
  return dmMain != nullptr ? dynamic_cast<TDataSet*>(dmMain->FindComponent(name)) : nullptr;
}

void UseLookupList(TcxLookupComboBox* combo, TDataSource* source, const char16_t* key, const char16_t* shown) {
  TcxLookupComboBoxProperties* p = combo->Properties();
  p->SetDropDownListStyle(lsFixedList);
  p->ListOptions()->SetShowHeader(false);
  p->SetKeyFieldNames(key);
  p->SetListFieldNames(shown);
  p->SetListSource(source);
}

}  // namespace

TfrmReportSettings::TfrmReportSettings(TComponent* owner) : TForm(owner) {
  SetName(u"frmReportSettings");
  SetCaption(u"Свойства шаблона");
  SetBorderStyle(bsDialog);
  SetBorderIcons({});
  SetPosition(poScreenCenter);
  SetClientWidth(279);
  SetClientHeight(315);
  Font()->SetName(u"Microsoft Sans Serif");

  lReportName = SettingsLabel(this, u"lReportName", u"Название шаблона", 8);
  edtTemplateName = SettingsChild<TcxTextEdit>(this, u"edtTemplateName", 8, 24, 263, 21);
  Label1 = SettingsLabel(this, u"Label1", u"Категория отчета", 50);
  dleTemplateCategory = SettingsChild<TcxLookupComboBox>(this, u"dleTemplateCategory", 8, 66, 263, 21);
  Label2 = SettingsLabel(this, u"Label2", u"Формат отчета", 92);
  dleReportExportFormat = SettingsChild<TcxLookupComboBox>(this, u"dleReportExportFormat", 8, 108, 263, 21);
  cbRunOnceForGroup = SettingsChild<TcxCheckBox>(this, u"cbRunOnceForGroup", 8, 134, 263, 21);
  cbRunOnceForGroup->SetCaption(u"Выполнять один раз для группы");
  cbRunOnceForGroup->Properties()->SetAllowGrayed(true);
  cbRunOnceForGroup->Properties()->SetValueChecked(Variant(1));
  cbRunOnceForGroup->Properties()->SetValueUnchecked(Variant(0));
  cbRunOnceForGroup->SetState(cbsGrayed);
  cbTemplateVersion2 = SettingsChild<TcxCheckBox>(this, u"cbTemplateVersion2", 8, 156, 263, 21);
  cbTemplateVersion2->SetCaption(u"Использовать тип шаблона 2");
  cbTemplateVersion2->Properties()->SetValueChecked(Variant(1));
  cbTemplateVersion2->Properties()->SetValueUnchecked(Variant(0));
  cbTemplateVersion2->SetChecked(false);
  Label3 = SettingsChild<TLabel>(this, u"Label3", 8, 182, 90, 13);
  Label3->SetCaption(u"Версия шаблона: ");
  lRevision = SettingsChild<TLabel>(this, u"lRevision", 100, 182, 171, 13);
  lRevision->SetCaption(String());
  Label4 = SettingsLabel(this, u"Label4", u"Описание шаблона", 200);
  edtDescription = SettingsChild<TcxMemo>(this, u"edtDescription", 8, 216, 263, 60);
  edtDescription->Properties()->SetScrollBars(ssVertical);
  btnOk = SettingsChild<TcxButton>(this, u"btnOk", 112, 284, 75, 25);
  btnOk->SetCaption(u"OK");
  btnOk->SetDefault(true);
  btnOk->OnClick = TNotifyEvent(this, &TfrmReportSettings::btnOkClick);
  btnCancel = SettingsChild<TcxButton>(this, u"btnCancel", 196, 284, 75, 25);
  btnCancel->SetCaption(u"Отмена");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);

  mdReportExportFormat = new TdxMemData(this);
  mdReportExportFormat->SetName(u"mdReportExportFormat");
  TField* id = db::CreateField(ftInteger, this);
  id->SetFieldName(u"Id");
  id->SetDataSet(mdReportExportFormat);
  TField* value = db::CreateField(ftString, this);
  value->SetFieldName(u"Value");
  value->SetSize(30);
  value->SetDisplayLabel(u"Формат отчета");
  value->SetDataSet(mdReportExportFormat);
  mdReportExportFormat->Open();
  int n = 0;
  for (const char16_t* text : {u"Excel", u"FastReport", u"Excel и FastReport", u"Plaintext (html, xml, txt)",
                               u"Предпросмотр FastReport"}) {
    mdReportExportFormat->Append();
    id->SetAsInteger(++n);
    value->SetAsString(text);
    mdReportExportFormat->Post();
  }
  mdReportExportFormat->First();

  dsReportExportFormat = new TDataSource(this);
  dsReportExportFormat->SetName(u"dsReportExportFormat");
  dsTemplateCategories = new TDataSource(this);
  dsTemplateCategories->SetName(u"dsTemplateCategories");
  if (TDataSet* types = MainDirectory(u"mddirLM_TEMPLATE_TYPES")) {
    dsReportExportFormat->SetDataSet(types);
    UseLookupList(dleReportExportFormat, dsReportExportFormat, u"LM_TEMPLATE_TYPE_ID", u"LM_TEMPLATE_TYPE");
  } else {
    dsReportExportFormat->SetDataSet(mdReportExportFormat);
    UseLookupList(dleReportExportFormat, dsReportExportFormat, u"Id", u"Value");
  }
  UseLookupList(dleTemplateCategory, dsTemplateCategories, u"TEMPLATE_CATEGORY_ID", u"TEMPLATE_CATEGORY");
  FormCreate(this);
}

void TfrmReportSettings::FormCreate(TObject*) {
  if (TDataSet* categories = MainDirectory(u"mddirTEMPLATE_CATEGORIES"))
    dsTemplateCategories->SetDataSet(categories);
  else
    ShowMessage(u"Не найден справочник \"TEMPLATE_CATEGORIES\"!!!");
}

void TfrmReportSettings::btnOkClick(TObject*) {
  if (Trim(edtTemplateName->Text()).empty()) {
    Application->MessageBox(u"Название шаблона не может быть пустым", u"Ограничение", MB_OK | MB_ICONERROR);
    return;
  }
  SetModalResult(mrOk);
}
