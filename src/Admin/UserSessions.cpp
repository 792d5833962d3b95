#include "Admin/UserSessions.h"

#include "ASManage/ClientStoreASManage.h"
#include "App/WindowParts.h"
#include "Platform/Rtl/Strings.h"
#include "Platform/Vcl/Clipbrd.h"
#include "Platform/Vcl/Dialogs.h"

VESK_DEFINE_CLASS(TfrmUserSessions, TForm, &vcl::Construct<TfrmUserSessions>, nullptr)
VESK_DEFINE_CLASS(TfrmServerManage, TForm, &vcl::Construct<TfrmServerManage>, nullptr)

TfrmServerManage* frmServerManage = nullptr;

namespace {

// The heading of a session column the server sends without a label of its own.
String SessionColumnCaption(const TField& field) {
  if (field.DisplayLabel() != field.FieldName()) return field.DisplayLabel();
  static const struct {
    const char16_t* field;
    const char16_t* caption;
  } kCaptions[] = {{u"Distinguished_Name", u"Пользователь"}, {u"Address", u"Адрес"},
                   {u"Branch", u"Филиал"},                   {u"MacAddress", u"MAC-адрес"},
                   {u"Connected_At", u"Подключен"},          {u"Language", u"Язык"}};
  for (const auto& c : kCaptions)
    if (SameText(field.FieldName(), c.field)) return c.caption;
  return field.DisplayLabel();
}

}  // namespace

TfrmUserSessions::TfrmUserSessions(TComponent* owner) : TForm(owner) {
  SetName(u"frmUserSessions");
  SetCaption(u"Пользовательские сессии");
  SetClientWidth(760);
  SetClientHeight(420);
  OnShow = TNotifyEvent(this, &TfrmUserSessions::FormShow);
  OnClose = TCloseEvent(this, &TfrmUserSessions::FormClose);

  pnlHeader = app::MakeHeader(this);
  btnRefresh = app::MakeHeaderButton(this, pnlHeader, u"btnRefresh", u"Обновить", u"Обновить список", 4, 100);
  btnRefresh->OnClick = TNotifyEvent(this, &TfrmUserSessions::btnRefreshClick);
  btnDisconnnectUser =
      app::MakeHeaderButton(this, pnlHeader, u"btnDisconnnectUser", u"Отключить", u"Отключить пользователя", 108, 100);
  btnDisconnnectUser->OnClick = TNotifyEvent(this, &TfrmUserSessions::btnDisconnnectUserClick);
  btnClose = app::MakeHeaderButton(this, pnlHeader, u"btnClose", u"Закрыть", u"Закрыть", 656, 100);
  btnClose->SetAnchors(TAnchors{akTop, akRight});
  btnClose->OnClick = TNotifyEvent(this, &TfrmUserSessions::btnCloseClick);

  mdUserSessions = new TdxMemData(this);
  mdUserSessions->SetName(u"mdUserSessions");
  dsUserSessions = new TDataSource(this);
  dsUserSessions->SetName(u"dsUserSessions");
  dsUserSessions->SetDataSet(mdUserSessions);

  grdMain = new TcxGrid(this);
  grdMain->SetName(u"grdMain");
  grdMain->SetParent(this);
  grdMain->SetAlign(alClient);
  grdMainView = static_cast<TcxGridDBTableView*>(grdMain->CreateView(TcxGridDBTableView::StaticClass()));
  grdMainView->SetName(u"grdMainView");
  grdMain->Levels()->Add()->SetGridView(grdMainView);
  grdMainView->DataController()->SetDataSource(dsUserSessions);
  grdMainView->DataController()->SetKeyFieldNames(u"RecId");
  grdMainView->OptionsData()->SetEditing(false);
  grdMainView->OptionsData()->SetInserting(false);
  grdMainView->OptionsData()->SetDeleting(false);
  grdMainView->OptionsSelection()->SetCellSelect(false);
  grdMainView->OptionsView()->SetFooter(true);
  grdMainView->OptionsView()->SetGroupByBox(true);
  grdMainView->OptionsView()->SetColumnAutoWidth(true);
  // The count is bound to its column when the columns exist.
  TcxDataSummary* summary = grdMainView->DataController()->Summary();
  summary->FooterSummaryItems()->Add(nullptr, spFooter, skCount, u"'Сеансов: '0")->SetFieldName(u"Distinguished_Name");
  summary->DefaultGroupSummaryItems()->Add(nullptr, spGroup, skCount, u"'Сеансов: '0")->SetFieldName(u"Branch");
}

void TfrmUserSessions::LoadSessions() {
  if (TClientStoreASManage* store = TClientStoreASManage::Instance()) store->GetConnectedUsers(mdUserSessions);
}

void TfrmUserSessions::FormShow(TObject*) {
  LoadSessions();
  if (grdMainView->ColumnCount() > 0) return;
  for (TField* field : *mdUserSessions->Fields()) {
    TcxGridColumn* column = grdMainView->CreateColumn();
    column->SetCaption(SessionColumnCaption(*field));
    column->DataBinding()->SetFieldName(field->FieldName());
    // The memory table's own record number is no column of the server's.
    if (SameText(field->FieldName(), u"RecId")) column->SetVisible(false);
  }
  TcxDataSummaryItems* footer = grdMainView->DataController()->Summary()->FooterSummaryItems();
  if (grdMainView->ColumnCount() > 1) footer->Items(0)->SetColumn(grdMainView->Columns(1));
  if (TcxGridColumn* branch = grdMainView->GetColumnByFieldName(u"Branch"))
    grdMainView->DataController()->Summary()->DefaultGroupSummaryItems()->Items(0)->SetColumn(branch);
}

void TfrmUserSessions::btnRefreshClick(TObject*) {
  LoadSessions();
  // A failed call leaves the store's last dump, as the store keeps it.
  TClientStoreASManage* store = TClientStoreASManage::Instance();
  Clipboard()->SetAsText(store != nullptr ? store->ThreadDump : String());
}

void TfrmUserSessions::btnDisconnnectUserClick(TObject*) {
  if (!mdUserSessions->Active() || mdUserSessions->IsEmpty()) {
    Beep();
    return;
  }
  const TField* address = mdUserSessions->FindField(u"Address");
  const TField* name = mdUserSessions->FindField(u"Distinguished_Name");
  const String who = name != nullptr ? name->AsString() : String();
  const String where = address != nullptr ? address->AsString() : String();
  // Ending someone's session loses what they have not saved: never at a single slip of the mouse.
  if (Application->MessageBox(u"Отключить пользователя \"" + who + u"\"" + (where.empty() ? String() : u" (" + where + u")") +
                                  u"? Несохраненные данные этого сеанса будут потеряны.",
                              u"Подтверждение", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
    return;
  if (TClientStoreASManage* store = TClientStoreASManage::Instance())
    store->DisconnectUser(name != nullptr ? name->AsString() : String(),
                          address != nullptr ? address->AsString() : String());
  LoadSessions();
}

void TfrmUserSessions::btnCloseClick(TObject*) { Close(); }

void TfrmUserSessions::FormClose(TObject*, TCloseAction& Action) { Action = caFree; }

TfrmServerManage::TfrmServerManage(TComponent* owner) : TForm(owner) {
  SetName(u"frmServerManage");
  SetCaption(u"Управление сервером");
  SetBorderStyle(bsNone);
  SetAlign(alClient);
  SetClientWidth(420);
  SetClientHeight(160);
  OnClose = TCloseEvent(this, &TfrmServerManage::FormClose);
  frmServerManage = this;

  pnlHeader = app::MakeHeader(this);
  btnClose = app::MakeHeaderButton(this, pnlHeader, u"btnClose", u"Закрыть", u"Закрыть", 316, 100);
  btnClose->SetAnchors(TAnchors{akTop, akRight});
  btnClose->OnClick = TNotifyEvent(this, &TfrmServerManage::btnCloseClick);

  btnPause = new TcxButton(this);
  btnPause->SetName(u"btnPause");
  btnPause->SetParent(this);
  btnPause->SetBounds(110, 70, 200, 48);
  btnPause->SetCaption(u"ПАУЗА");
  btnPause->OnClick = TNotifyEvent(this, &TfrmServerManage::btnPauseClick);

  lblState = new TLabel(this);
  lblState->SetName(u"lblState");
  lblState->SetParent(this);
  lblState->SetBounds(110, 126, 300, 16);
  lblState->SetCaption(u"Сервер работает");
}

TfrmServerManage::~TfrmServerManage() {
  if (frmServerManage == this) frmServerManage = nullptr;
}

void TfrmServerManage::btnPauseClick(TObject*) {
  TClientStoreASManage* store = TClientStoreASManage::Instance();
  if (store == nullptr) return;
  // The caption says what the server is taken to do; it turns only when the server reports the
  // change, so a refused click can simply be made again.
  const bool running = btnPause->Caption() == u"ПАУЗА";
  // A pause stops every other user's work: asked first.
  if (running && Application->MessageBox(u"Приостановить сервер? Пользователи, кроме системных администраторов, не "
                                         u"смогут работать, пока сервер не будет запущен снова.",
                                         u"Подтверждение", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
    return;
  if (!store->SetServerStatus(running ? 0 : 1)) return;
  btnPause->SetCaption(running ? u"ЗАПУСК" : u"ПАУЗА");
  lblState->SetCaption(running ? u"Сервер приостановлен" : u"Сервер работает");
}

void TfrmServerManage::btnCloseClick(TObject*) { Close(); }

void TfrmServerManage::FormClose(TObject*, TCloseAction& Action) {
  Action = caFree;
  frmServerManage = nullptr;
}
