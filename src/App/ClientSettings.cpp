#include "App/ClientSettings.h"

#include "App/GridUtils.h"

#include "Platform/Rtl/SysUtils.h"
#include "Platform/Vcl/Dialogs.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Metadata/SystemSettings.h"

#include <climits>
#include <utility>

VESK_DEFINE_CLASS(TfrmClientSettings, TForm, &vcl::Construct<TfrmClientSettings>, nullptr)

namespace {

constexpr int kMinSeconds = 10;

TLabel* AddLabel(TfrmClientSettings* form, const char16_t* name, const String& caption, int top) {
  auto* label = new TLabel(form);
  label->SetName(name);
  label->SetParent(form);
  label->SetBounds(12, top, 300, 17);
  label->SetCaption(caption);
  return label;
}

TcxSpinEdit* AddSpin(TfrmClientSettings* form, const char16_t* name, int top) {
  auto* edit = new TcxSpinEdit(form);
  edit->SetName(name);
  edit->SetParent(form);
  edit->SetBounds(320, top, 80, 21);
  edit->Properties()->SetMinValue(kMinSeconds);
  edit->SetValue(kMinSeconds);
  return edit;
}

TcxCheckBox* AddCheck(TfrmClientSettings* form, const char16_t* name, const String& caption, int top) {
  auto* check = new TcxCheckBox(form);
  check->SetName(name);
  check->SetParent(form);
  check->SetBounds(10, top, 390, 21);
  check->SetCaption(caption);
  return check;
}

// Milliseconds as stored, shown as whole seconds; a value that is missing or no number leaves the
// editor as it is.
void LoadSeconds(TcxSpinEdit* edit, const String& stored) {
  const String text = Trim(stored);
  if (text.empty()) return;
  const int ms = StrToIntDef(text, INT_MIN);
  if (ms == INT_MIN) return;
  edit->SetValue(ms / 1000);
}

String Read(const String& name) { return SystemSettings->Read(name, false); }

}  // namespace

TfrmClientSettings::TfrmClientSettings(TComponent* owner) : TForm(owner) {
  SetName(u"frmClientSettings");
  SetCaption(u"Настройки клиентского приложения");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetClientWidth(412);
  SetClientHeight(196);

  pnlToolbar = new TPanel(this);
  pnlToolbar->SetName(u"pnlToolbar");
  pnlToolbar->SetParent(this);
  pnlToolbar->SetAlign(alTop);
  pnlToolbar->SetHeight(30);
  pnlToolbar->SetCaption(String());
  btnSave = new TcxButton(this);
  btnSave->SetName(u"btnSave");
  btnSave->SetParent(pnlToolbar);
  btnSave->SetBounds(3, 3, 90, 24);
  btnSave->SetCaption(u"Сохранить");
  btnSave->SetHint(u"Сохранить");
  btnSave->SetShowHint(true);
  btnSave->OnClick = TNotifyEvent(this, &TfrmClientSettings::btnSaveClick);
  btnClose = new TcxButton(this);
  btnClose->SetName(u"btnClose");
  btnClose->SetParent(pnlToolbar);
  btnClose->SetBounds(96, 3, 90, 24);
  btnClose->SetCaption(u"Закрыть");
  btnClose->SetHint(u"Закрыть");
  btnClose->SetShowHint(true);
  btnClose->OnClick = TNotifyEvent(this, &TfrmClientSettings::btnCloseClick);

  pnlHeader = new TPanel(this);
  pnlHeader->SetName(u"pnlHeader");
  pnlHeader->SetParent(this);
  pnlHeader->SetBounds(0, 30, ClientWidth(), 28);  // below the toolbar
  pnlHeader->SetAlign(alTop);
  pnlHeader->SetCaption(String());
  lblHeader = new TLabel(this);
  lblHeader->SetName(u"lblHeader");
  lblHeader->SetParent(pnlHeader);
  lblHeader->SetBounds(10, 6, 390, 17);
  lblHeader->SetCaption(Caption());
  lblHeader->Font()->SetStyle(TFontStyles{fsBold});

  lblConnectTimeout = AddLabel(this, u"lblConnectTimeout", u"Время ожидания ответа от сервера (сек)", 72);
  edtConnectTimeout = AddSpin(this, u"edtConnectTimeout", 70);
  chkAllowAlert = AddCheck(this, u"chkAllowAlert", u"Разрешить уведомления от сервера", 100);
  chkAllowAlert->SetChecked(true);
  lblAlertInterval = AddLabel(this, u"lblAlertInterval", u"Интервал запроса уведомлений (сек)", 132);
  edtAlertInterval = AddSpin(this, u"edtAlertInterval", 130);
  chkAllowIDs = AddCheck(this, u"chkAllowIDs", u"Показывать идентификаторы", 160);
  edtUpdateFromNetworkPath = new TcxTextEdit(this);
  edtUpdateFromNetworkPath->SetName(u"edtUpdateFromNetworkPath");
  edtUpdateFromNetworkPath->SetParent(this);
  edtUpdateFromNetworkPath->SetVisible(false);

  OnClose = TCloseEvent(this, &TfrmClientSettings::FormClose);

  LoadSettings();
  SaveSettings();
}

void TfrmClientSettings::LoadSettings() {
  // Only a system administrator decides whether identifiers are shown.
  chkAllowIDs->SetVisible(IsSystemAdministrator());
  if (SystemSettings == nullptr) return;
  LoadSeconds(edtConnectTimeout, Read(u"ConnectTimeout"));
  chkAllowAlert->SetChecked(Read(u"ENABLE_ALERTING") != u"0");
  LoadSeconds(edtAlertInterval, Read(u"ALERTING_INTERVAL"));
  chkAllowIDs->SetChecked(Read(u"SHOW_IDS") == u"1");
  edtUpdateFromNetworkPath->SetText(Read(u"NetworkUpdatePath"));
}

void TfrmClientSettings::SaveSettings() {
  if (SystemSettings == nullptr) return;
  const auto flag = [](bool on) { return String(on ? u"1" : u"0"); };
  const auto ms = [](TcxSpinEdit* edit) { return IntToStr(edit->Value().AsInt64() * 1000); };
  SystemSettings->Write(u"SHOW_IDS", flag(chkAllowIDs->Checked()));
  SystemSettings->Write(u"ENABLE_ALERTING", flag(chkAllowAlert->Checked()));
  SystemSettings->Write(u"ConnectTimeout", ms(edtConnectTimeout));
  SystemSettings->Write(u"ALERTING_INTERVAL", ms(edtAlertInterval));
  const String path = edtUpdateFromNetworkPath->Text();
  SystemSettings->Write(u"NetworkUpdatePath", path);
  // A network update path replaces the automatic download.
  if (!Trim(path).empty()) SystemSettings->Write(u"AutomaticGetNewVersion", u"0");
}

void TfrmClientSettings::btnSaveClick(TObject*) {
  // A time that is no number is refused where it was typed: a red frame, a word of what is
  // wanted, and the focus goes back.
  for (auto [edit, label] : {std::pair{edtConnectTimeout, lblConnectTimeout}, std::pair{edtAlertInterval, lblAlertInterval}})
    if (edit->TextRefused()) {
      FlashControlFrame(edit, static_cast<TColor>(255), 3, false, 300);
      Beep();
      Application->MessageBox(u"\"" + label->Caption() + u"\": \"" + edit->Text() +
                                  u"\" - не подходит. Укажите целое число секунд, не меньше " + IntToStr(kMinSeconds) +
                                  u". Настройки не сохранены.",
                              GetLangText(u"attention", 0), MB_OK | MB_ICONWARNING);
      if (edit->CanFocus()) edit->SetFocus();
      return;
    }
  SaveSettings();
  Application->MessageBox(GetLangText(u"need_reboot", 0), GetLangText(u"attention", 0), MB_OK);
  Close();
}

void TfrmClientSettings::btnCloseClick(TObject*) { Close(); }

void TfrmClientSettings::FormClose(TObject*, TCloseAction& Action) { Action = caFree; }
