#include "ConnectionsManager/LogonForm.h"

#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/Metrics.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/SystemSettings.h"
#include "Utils/Text/TextUtils.h"

#include <algorithm>
#include <memory>

VESK_DEFINE_CLASS(TfrmLogon, TForm, &vcl::Construct<TfrmLogon>, nullptr)

namespace {

constexpr const char16_t* kCaption = u"Вход в систему";
constexpr const char16_t* kServerMark = u"(Сервер - \"";
constexpr int kRowHeight = 27;
// The language row, the last of Panel1, is hidden when the form is shown.
constexpr int kLanguageRowHeight = 20;

template <class T>
T* Make(TComponent* owner, TWinControl* parent, const char16_t* name) {
  T* control = new T(owner);
  control->SetName(name);
  if (parent != nullptr) control->SetParent(parent);
  return control;
}

TLabel* Row(TfrmLogon* form, TWinControl* parent, const char16_t* name, const char16_t* caption, int row) {
  TLabel* label = Make<TLabel>(form, parent, name);
  label->SetCaption(caption);
  label->SetBounds(12, 12 + row * kRowHeight, 120, 13);
  return label;
}

void SetUpCombo(TcxLookupComboBox* combo, TDataSource* source, const char16_t* keyField, const char16_t* listField) {
  TcxLookupComboBoxProperties* p = combo->Properties();
  p->SetImmediatePost(true);
  p->SetClearKey(ShortCut(VK_DELETE, {}));
  p->SetKeyFieldNames(keyField);
  p->SetListFieldNames(listField);
  p->ListOptions()->SetShowHeader(false);
  if (p->ListColumns()->Count() > 0) p->ListColumns()->Items(0)->SetSortOrder(soAscending);
  p->SetListSource(source);
}

double ValueOrZero(const TcxCustomEdit* edit) {
  if (edit->IsEditValueNull()) return 0;
  try {
    return edit->EditValue().AsDouble();
  } catch (const Exception&) {
    return 0;
  }
}

double NumberOrZero(const String& text) {
  double value = 0;
  return TryStrToFloatAnySeparator(Trim(text), value) ? value : 0;
}

}  // namespace

TfrmLogon::TfrmLogon(TComponent* owner) : TForm(owner) {
  SetName(u"frmLogon");
  SetCaption(kCaption);
  SetBorderStyle(bsSingle);
  SetBorderIcons({biSystemMenu});
  SetPosition(poScreenCenter);
  SetBounds(0, 0, 380, 300);
  SetColor(clBtnFace);

  pnlHeader = Make<TPanel>(this, this, u"pnlHeader");
  pnlHeader->SetAlign(alTop);
  pnlHeader->SetHeight(48);
  pnlHeader->SetCaption(u"");
  imgHeader = Make<TImage>(this, pnlHeader, u"imgHeader");
  imgHeader->SetBounds(8, 8, 32, 32);
  lblHeader = Make<TLabel>(this, pnlHeader, u"lblHeader");
  // The title with a long server name takes two lines rather than being cut at the window's edge.
  lblHeader->SetAutoSize(false);
  lblHeader->SetWordWrap(true);
  lblHeader->SetLayout(tlCenter);
  lblHeader->SetBounds(48, 4, 324, 40);
  lblHeader->Font()->SetStyle({fsBold});
  lblHeader->SetCaption(Trim(Application->Title()));

  Panel1 = Make<TPanel>(this, this, u"Panel1");
  Panel1->SetAlign(alTop);
  Panel1->SetTop(48);
  // The language row is the last 20 pixels, which FormShow takes away.
  Panel1->SetHeight(8 + 3 * kRowHeight + kLanguageRowHeight);
  Panel1->SetCaption(u"");

  lblDistinguishedName = Row(this, Panel1, u"lblDistinguishedName", u"Отличительное имя", 0);
  edtDistinguishedName = Make<TcxTextEdit>(this, Panel1, u"edtDistinguishedName");
  edtDistinguishedName->SetBounds(140, 8, 220, 21);
  edtDistinguishedName->SetTabOrder(0);
  edtDistinguishedName->OnExit = TNotifyEvent(this, &TfrmLogon::edtDistinguishedNameExit);

  lblPassword = Row(this, Panel1, u"lblPassword", u"Пароль", 1);
  edtPassword = Make<TcxTextEdit>(this, Panel1, u"edtPassword");
  edtPassword->SetBounds(140, 8 + kRowHeight, 220, 21);
  edtPassword->SetTabOrder(1);
  edtPassword->Properties()->SetEchoMode(eemPassword);

  dsSystemDelimiter = new TDataSource(this);
  dsSystemDelimiter->SetName(u"dsSystemDelimiter");
  dsLanguages = new TDataSource(this);
  dsLanguages->SetName(u"dsLanguages");

  lblSystemDelimiter = Row(this, Panel1, u"lblSystemDelimiter", u"Разделитель учета", 2);
  dleSYSTEM_DELIMITER_ID = Make<TcxLookupComboBox>(this, Panel1, u"dleSYSTEM_DELIMITER_ID");
  dleSYSTEM_DELIMITER_ID->SetBounds(140, 8 + 2 * kRowHeight, 220, 21);
  dleSYSTEM_DELIMITER_ID->SetTabOrder(2);
  SetUpCombo(dleSYSTEM_DELIMITER_ID, dsSystemDelimiter, u"System_Delimiter_ID", u"System_Delimiter");

  lblLanguage = Row(this, Panel1, u"lblLanguage", u"Язык", 3);
  dleLANGUAGE_ID = Make<TcxLookupComboBox>(this, Panel1, u"dleLANGUAGE_ID");
  dleLANGUAGE_ID->SetBounds(140, 8 + 3 * kRowHeight, 220, 21);
  dleLANGUAGE_ID->SetTabOrder(3);
  dleLANGUAGE_ID->SetEnabled(false);
  SetUpCombo(dleLANGUAGE_ID, dsLanguages, u"LANG_SUPPORTED_ID", u"Caption");

  pnlAdditional = Make<TPanel>(this, this, u"pnlAdditional");
  pnlAdditional->SetAlign(alTop);
  pnlAdditional->SetTop(Panel1->Top() + Panel1->Height());
  pnlAdditional->SetHeight(12 + 2 * kRowHeight);
  pnlAdditional->SetCaption(u"");
  pnlAdditional->SetVisible(false);
  lblNewPassword = Row(this, pnlAdditional, u"lblNewPassword", u"Новый пароль", 0);
  edtNewPassword = Make<TcxTextEdit>(this, pnlAdditional, u"edtNewPassword");
  edtNewPassword->SetBounds(140, 8, 220, 21);
  edtNewPassword->Properties()->SetEchoMode(eemPassword);
  lblNewPasswordConfirm = Row(this, pnlAdditional, u"lblNewPasswordConfirm", u"Подтверждение", 1);
  edtNewPasswordConfirm = Make<TcxTextEdit>(this, pnlAdditional, u"edtNewPasswordConfirm");
  edtNewPasswordConfirm->SetBounds(140, 8 + kRowHeight, 220, 21);
  edtNewPasswordConfirm->Properties()->SetEchoMode(eemPassword);

  pnlButtons = Make<TPanel>(this, this, u"pnlButtons");
  pnlButtons->SetAlign(alBottom);
  pnlButtons->SetHeight(41);
  pnlButtons->SetCaption(u"");
  btnAdditional = Make<TButton>(this, pnlButtons, u"btnAdditional");
  btnAdditional->SetBounds(8, 8, 110, 25);
  btnAdditional->SetCaption(u"Смена пароля...");
  btnAdditional->OnClick = TNotifyEvent(this, &TfrmLogon::btnAdditionalClick);
  btnOk = Make<TButton>(this, pnlButtons, u"btnOk");
  btnOk->SetBounds(204, 8, 75, 25);
  btnOk->SetCaption(u"OK");
  btnOk->SetDefault(true);
  btnOk->OnClick = TNotifyEvent(this, &TfrmLogon::btnOkClick);
  btnCancel = Make<TButton>(this, pnlButtons, u"btnCancel");
  btnCancel->SetBounds(285, 8, 75, 25);
  btnCancel->SetCaption(u"Отмена");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);

  ApplicationEvents1 = new TApplicationEvents(this);
  ApplicationEvents1->SetName(u"ApplicationEvents1");
  ApplicationEvents1->OnActivate = TNotifyEvent(this, &TfrmLogon::ApplicationEvents1Activate);
  OnShow = TNotifyEvent(this, &TfrmLogon::FormShow);

  // The server part of the application's title follows the caption.
  const String title = Application->Title();
  const std::size_t mark = title.find(kServerMark);
  if (mark != String::npos && mark > 0) SetCaption(kCaption + title.substr(mark - 1));
  FitCaption();
  if (dmMain != nullptr) dsSystemDelimiter->SetDataSet(dmMain->mddirSYSTEM_DELIMITER);
}

// The window's title bar shows its caption whole (the server it logs on to): the window grows to
// the caption's width, in the bold of title bars, and the room of the bar's icon and buttons; its
// edits grow with it and its buttons keep to the right.
void TfrmLogon::FitCaption() {
  constexpr int kTitleBarButtons = 140;
  TFont bold;
  bold.Assign(*Font());
  bold.SetStyle(TFontStyles{fsBold});
  int needed = vcl::TextWidth(bold, Caption()) + kTitleBarButtons;
  if (Screen != nullptr && Screen->Width() > 0) needed = std::min(needed, Screen->Width());
  if (needed <= Width()) return;
  for (TControl* edit : {static_cast<TControl*>(edtDistinguishedName), static_cast<TControl*>(edtPassword),
                         static_cast<TControl*>(dleSYSTEM_DELIMITER_ID), static_cast<TControl*>(dleLANGUAGE_ID),
                         static_cast<TControl*>(edtNewPassword), static_cast<TControl*>(edtNewPasswordConfirm)})
    edit->SetAnchors({akLeft, akTop, akRight});
  for (TControl* button : {static_cast<TControl*>(btnOk), static_cast<TControl*>(btnCancel)})
    button->SetAnchors({akRight, akTop});
  SetWidth(needed);
}

void TfrmLogon::FormShow(TObject*) {
  Panel1->SetHeight(Panel1->Height() - kLanguageRowHeight);
  if (!edtDistinguishedName->Properties()->ReadOnly() && edtDistinguishedName->Text().empty() &&
      edtDistinguishedName->CanFocus())
    edtDistinguishedName->SetFocus();
  else if (edtPassword->CanFocus())
    edtPassword->SetFocus();
}

void TfrmLogon::LockDelimiter(bool locked) {
  dleSYSTEM_DELIMITER_ID->Properties()->SetReadOnly(locked);
  dleSYSTEM_DELIMITER_ID->SetTabStop(!locked);
  dleSYSTEM_DELIMITER_ID->Style()->SetColor(locked ? Color() : clWhite);
}

void TfrmLogon::edtDistinguishedNameExit(TObject*) {
  TDataSet* delimiters = dsSystemDelimiter->DataSet();
  if (OnGetDelimiters) OnGetDelimiters(edtDistinguishedName->Text(), delimiters);
  if (delimiters != nullptr && delimiters->Active() && delimiters->RecordCount() == 1) {
    delimiters->First();
    dleSYSTEM_DELIMITER_ID->Properties()->RefreshListData();
    dleSYSTEM_DELIMITER_ID->SetEditValue(delimiters->FieldByName(u"SYSTEM_DELIMITER_ID")->Value());
    LockDelimiter(true);
  } else {
    dleSYSTEM_DELIMITER_ID->SetEditValue(Null);
    LockDelimiter(false);
  }
}

void TfrmLogon::btnAdditionalClick(TObject*) {
  if (!pnlAdditional->Visible()) {
    pnlAdditional->SetVisible(true);
    if (edtNewPassword->CanFocus()) edtNewPassword->SetFocus();
  } else {
    pnlAdditional->SetVisible(false);
    edtNewPassword->SetEditValue(String());
    if (btnOk->CanFocus()) btnOk->SetFocus();
  }
}

void TfrmLogon::btnOkClick(TObject*) {
  // Leaving the name runs its exit handler, which chooses the delimiter.
  if (edtDistinguishedName->Focused() && btnOk->CanFocus()) btnOk->SetFocus();
  if (pnlAdditional->Visible() && edtNewPassword->Text() != edtNewPasswordConfirm->Text()) {
    Application->MessageBox(u"Неправильное подтверждение нового пароля", u"Внимание", MB_OK | MB_ICONERROR);
    edtNewPassword->SetEditValue(String());
    edtNewPasswordConfirm->SetEditValue(String());
    SetModalResult(mrNone);
    return;
  }
  SetModalResult(mrOk);
}

void TfrmLogon::ApplicationEvents1Activate(TObject*) {
  Application->Restore();
  BringToFront();
}

namespace connections {

namespace {

bool ShowOnMainThread(TSystemSettings& settings, const TGetDelimitersEvent& getDelimiters, String& name,
                      String& password, double& language, String& newPassword, bool reLogon,
                      double& selectedDelimiterID) {
  const std::unique_ptr<TfrmLogon> owned(new TfrmLogon(Application));
  TfrmLogon& form = *owned;
  form.OnGetDelimiters = getDelimiters;
  bool nameEnabled = false;
  if (reLogon) {
    form.edtDistinguishedName->SetEditValue(name);
    form.edtDistinguishedNameExit(&form);
    if (selectedDelimiterID > 0) form.dleSYSTEM_DELIMITER_ID->SetEditValue(selectedDelimiterID);
    if (dmMain != nullptr) form.dsLanguages->SetDataSet(dmMain->mdLANGUAGES);
    if (language > 0) form.dleLANGUAGE_ID->SetEditValue(language);
    form.dleSYSTEM_DELIMITER_ID->Properties()->SetReadOnly(true);
    form.dleLANGUAGE_ID->Properties()->SetReadOnly(true);
    form.dleSYSTEM_DELIMITER_ID->SetTabStop(false);
    form.dleSYSTEM_DELIMITER_ID->Style()->SetColor(form.Color());
    form.edtDistinguishedName->Properties()->SetReadOnly(true);
    form.edtDistinguishedName->Style()->SetColor(form.Color());
  } else {
    const std::vector<String> arguments = CommandLineArguments();
    for (std::size_t i = 1; i < arguments.size(); ++i)
      if (AnsiUpperCase(arguments[i].substr(0, 10)) == u"/USERNAME:") name = Trim(arguments[i].substr(10));
    if (name.empty()) {
      name = settings.Read(kDistinguishedNameSetting, false);
      nameEnabled = true;
    }
    if (language == 0) {
      const String remembered = settings.Read(kLanguageSetting, false);
      if (!remembered.empty()) language = NumberOrZero(remembered);
    }
    form.edtDistinguishedName->SetEditValue(name);
    form.edtDistinguishedNameExit(&form);
    if (dmMain != nullptr) form.dsLanguages->SetDataSet(dmMain->mdLANGUAGES);
    if (language > 0) form.dleLANGUAGE_ID->SetEditValue(language);
  }
  form.edtDistinguishedName->SetEnabled(nameEnabled);
  form.edtPassword->SetEditValue(String());
  form.BringToFront();
  const int result = form.ShowModal();

  name = form.edtDistinguishedName->Text();
  settings.Write(kDistinguishedNameSetting, name);
  password = form.edtPassword->Text();
  newPassword = form.edtNewPassword->Text();
  selectedDelimiterID = ValueOrZero(form.dleSYSTEM_DELIMITER_ID);
  language = ValueOrZero(form.dleLANGUAGE_ID);
  if (language == 0) language = 1;
  settings.Write(kLanguageSetting, FloatToStr(language));
  return result == mrOk;
}

}  // namespace

bool RunLogonDialog(TSystemSettings& settings, const TGetDelimitersEvent& getDelimiters, String& name,
                    String& password, double& language, String& newPassword, bool reLogon,
                    double& selectedDelimiterID) {
  bool result = false;
  // Windows live on the main thread; the logon may run on the loading thread.
  TThread::Synchronize([&] {
    result = ShowOnMainThread(settings, getDelimiters, name, password, language, newPassword, reLogon,
                              selectedDelimiterID);
  });
  return result;
}

}  // namespace connections
