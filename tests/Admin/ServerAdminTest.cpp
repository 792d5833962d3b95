// The sessions window and the server switch over real Ice against the double on the demo database.

#include "Admin/UserSessions.h"

#include "Platform/Vcl/Clipbrd.h"
#include "ServerAdminSupport.h"

#include <algorithm>

namespace {

using admin_test::AdminClient;

bool AnyTextHas(const vcl::TUiScript& ui, const String& part) {
  const auto texts = ui.Texts();
  return std::any_of(texts.begin(), texts.end(), [&](const String& t) { return t.find(part) != String::npos; });
}

// A call of ivanova's own that any user may make: the list of her tables' rows.
bool IvanovaReadsClients(AdminClient& client) {
  client.ActAs(client.ivanova);
  TPacker packet(nullptr);
  packet.AddDouble(u"Search_In_Table_ID", serverdb::demo::kClients);
  TdxMemData rows(nullptr);
  const bool ok = TClientStoreDynoforms::Instance()->GetTableData(packet, &rows);
  client.ActAs(client.admin);
  return ok;
}

TEST(Admin, SessionsWindowListsCountsAndGroupsTheConnectedUsers) {
  AdminClient client;
  vcl::TUiScript ui;
  auto* form = new TfrmUserSessions(nullptr);
  form->FormShow(form);
  const int columns = form->grdMainView->ColumnCount();
  form->FormShow(form);
  // The server's columns, made once over two shows.
  EXPECT_EQ(columns, form->mdUserSessions->FieldCount());
  EXPECT_EQ(form->grdMainView->ColumnCount(), columns);
  for (const char16_t* name : {u"Distinguished_Name", u"Address", u"Branch"})
    EXPECT_NE(form->grdMainView->GetColumnByFieldName(name), nullptr) << rtl::StringToUtf8(String(name));
  EXPECT_EQ(form->mdUserSessions->RecordCount(), 2);
  TcxDataSummary* summary = form->grdMainView->DataController()->Summary();
  EXPECT_EQ(summary->FooterSummaryItems()->Items(0)->Column(), form->grdMainView->Columns(1));
  EXPECT_EQ(summary->FooterSummaryValues(0).AsInteger(), 2);
  EXPECT_EQ(summary->FooterSummaryTexts(0), u"Сеансов: 2");

  // Grouped by branch: a group row per branch, each counting its sessions.
  form->grdMainView->GetColumnByFieldName(u"Branch")->SetGroupIndex(0);
  TcxGridViewData* rows = form->grdMainView->ViewData();
  int groups = 0;
  for (int i = 0; i < rows->RowCount(); ++i) {
    auto* group = dynamic_cast<TcxGridGroupRow*>(rows->Rows(i));
    if (group == nullptr) continue;
    ++groups;
    EXPECT_EQ(group->SummaryValues(0).AsInteger(), group->ChildRecordCount());
    EXPECT_EQ(group->SummaryTexts(0), u"Сеансов: 1");
  }
  EXPECT_EQ(groups, 2);
  EXPECT_TRUE(ui.Shown().empty());
  delete form;
}

TEST(Admin, RefreshPutsThatAnswersThreadDumpOnTheClipboard) {
  AdminClient client;
  vcl::TUiScript ui;
  auto* form = new TfrmUserSessions(nullptr);
  form->FormShow(form);
  Clipboard()->SetAsText(u"прежний текст");
  form->btnRefresh->Click();
  const String dump = Clipboard()->AsText();
  EXPECT_EQ(dump, TClientStoreASManage::Instance()->ThreadDump);
  // The stacks of the double's threads.
  EXPECT_NE(dump.find(u"Thread ID"), String::npos) << rtl::StringToUtf8(dump.substr(0, 400));

  // A refused call keeps the last dump, and the refresh still copies it.
  client.ActAs(client.ivanova);
  Clipboard()->Clear();
  form->btnRefresh->Click();
  client.ActAs(client.admin);
  EXPECT_EQ(Clipboard()->AsText(), dump);
  EXPECT_FALSE(ui.Shown().empty());
  delete form;
}

TEST(Admin, ATenMegabyteDumpReachesTheClipboardWhole) {
  AdminClient client;
  vcl::TUiScript ui;
  auto* form = new TfrmUserSessions(nullptr);
  form->FormShow(form);
  client.dumpSize = 10 * 1024 * 1024;
  form->btnRefresh->Click();
  const String dump = Clipboard()->AsText();
  EXPECT_EQ(dump.size(), 10u * 1024 * 1024);
  EXPECT_EQ(dump.find_first_not_of(u'x'), String::npos);
  EXPECT_EQ(form->mdUserSessions->RecordCount(), 2);
  EXPECT_TRUE(ui.Shown().empty());
  delete form;
}

TEST(Admin, DisconnectAsksThenEndsTheChosenSession) {
  AdminClient client;
  vcl::TUiScript ui;
  ui.SetStrict(true);
  ASSERT_TRUE(IvanovaReadsClients(client));
  auto* form = new TfrmUserSessions(nullptr);
  form->FormShow(form);
  ASSERT_TRUE(form->mdUserSessions->Locate(u"Distinguished_Name", Variant(String(u"ivanova")), {}));
  // No: nothing is sent and she stays.
  ui.Answer(IDNO);
  form->btnDisconnnectUser->Click();
  ASSERT_EQ(ui.Shown().size(), 1u);
  EXPECT_EQ(ui.Shown()[0].Request.Text,
            u"Отключить пользователя \"ivanova\" (10.0.0.2)? Несохраненные данные этого сеанса будут потеряны.");
  EXPECT_EQ(ui.Shown()[0].Request.Flags, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  EXPECT_TRUE(IvanovaReadsClients(client));
  EXPECT_EQ(form->mdUserSessions->RecordCount(), 2);

  ui.Answer(IDYES);
  form->btnDisconnnectUser->Click();
  EXPECT_EQ(ui.Shown().size(), 2u);
  EXPECT_EQ(ui.Beeps(), 0);
  // The list reloaded: only the administrator is left.
  ASSERT_EQ(form->mdUserSessions->RecordCount(), 1);
  EXPECT_EQ(form->mdUserSessions->FieldByName(u"Distinguished_Name")->AsString(), u"admin");
  ui.SetStrict(false);
  EXPECT_FALSE(IvanovaReadsClients(client));
  delete form;
}

// A stale session of the administrator from the same machine goes; the one asking stays.
TEST(Admin, DisconnectingTheAdministratorsStaleSessionKeepsTheCallersOwn) {
  AdminClient client;
  vcl::TUiScript ui;
  ui.SetStrict(true);
  const std::string stale = client.Open(u"admin", u"10.0.0.1");
  auto* form = new TfrmUserSessions(nullptr);
  form->FormShow(form);
  ASSERT_EQ(form->mdUserSessions->RecordCount(), 3);
  ASSERT_TRUE(form->mdUserSessions->Locate(u"Distinguished_Name", Variant(String(u"admin")), {}));
  ui.Answer(IDYES);
  form->btnDisconnnectUser->Click();
  EXPECT_EQ(ui.Shown().size(), 1u);
  // The reload went through the caller's session: it is still open, the stale one is not.
  ASSERT_EQ(form->mdUserSessions->RecordCount(), 2);
  EXPECT_TRUE(form->mdUserSessions->Locate(u"Distinguished_Name", Variant(String(u"admin")), {}));
  EXPECT_TRUE(IvanovaReadsClients(client));
  client.ActAs(stale);
  ui.SetStrict(false);
  TdxMemData sessions(nullptr);
  EXPECT_FALSE(TClientStoreASManage::Instance()->GetConnectedUsers(&sessions));
  client.ActAs(client.admin);
  delete form;
}

TEST(Admin, DisconnectOnAnEmptyListOnlyBeeps) {
  AdminClient client;
  vcl::TUiScript ui;
  auto* form = new TfrmUserSessions(nullptr);
  client.ResetCalls();
  form->btnDisconnnectUser->Click();
  EXPECT_EQ(ui.Beeps(), 1);
  EXPECT_TRUE(ui.Shown().empty());
  EXPECT_TRUE(IvanovaReadsClients(client));
  delete form;
}

TEST(Admin, IvanovaMayNotListDisconnectOrPause) {
  AdminClient client;
  vcl::TUiScript ui;
  client.ActAs(client.ivanova);
  TdxMemData sessions(nullptr);
  EXPECT_FALSE(TClientStoreASManage::Instance()->GetConnectedUsers(&sessions));
  TClientStoreASManage::Instance()->DisconnectUser(u"admin", u"10.0.0.1");
  EXPECT_FALSE(TClientStoreASManage::Instance()->SetServerStatus(0));
  client.ActAs(client.admin);
  EXPECT_EQ(ui.Shown().size(), 3u);
  // The administrator is still connected and the server runs.
  EXPECT_TRUE(TClientStoreASManage::Instance()->GetConnectedUsers(&sessions));
  EXPECT_EQ(sessions.RecordCount(), 2);
  EXPECT_TRUE(IvanovaReadsClients(client));
}

TEST(Admin, ServerSwitchTurnsOnlyWhenTheServerReportsTheChange) {
  AdminClient client;
  vcl::TUiScript ui;
  auto* form = new TfrmServerManage(nullptr);
  EXPECT_EQ(frmServerManage, form);
  EXPECT_EQ(form->btnPause->Caption(), u"ПАУЗА");
  EXPECT_EQ(form->lblState->Caption(), u"Сервер работает");
  // The pause is asked about first: "Нет" sends nothing.
  ui.Answer(IDNO);
  form->btnPause->Click();
  EXPECT_EQ(form->btnPause->Caption(), u"ПАУЗА");
  EXPECT_TRUE(IvanovaReadsClients(client));
  ui.Answer(IDYES);
  form->btnPause->Click();
  EXPECT_EQ(form->btnPause->Caption(), u"ЗАПУСК");
  EXPECT_EQ(form->lblState->Caption(), u"Сервер приостановлен");
  EXPECT_FALSE(IvanovaReadsClients(client));
  // The refusal tells her why: the server is paused, not her rights.
  EXPECT_TRUE(AnyTextHas(ui, u"Сервер приостановлен администратором"));

  // A second window opens with "ПАУЗА" whatever the server's state; its pause changes nothing, so
  // its caption stays and the next click sends the same command again.
  auto* second = new TfrmServerManage(nullptr);
  EXPECT_EQ(second->btnPause->Caption(), u"ПАУЗА");
  ui.Answer(IDYES);
  second->btnPause->Click();
  EXPECT_EQ(second->btnPause->Caption(), u"ПАУЗА");
  delete second;

  // ivanova's click is refused: her caption stays too.
  client.ActAs(client.ivanova);
  auto* hers = new TfrmServerManage(nullptr);
  ui.Answer(IDYES);
  hers->btnPause->Click();
  EXPECT_EQ(hers->btnPause->Caption(), u"ПАУЗА");
  delete hers;
  client.ActAs(client.admin);
  EXPECT_FALSE(IvanovaReadsClients(client));

  form = new TfrmServerManage(nullptr);
  ui.Answer(IDYES);
  form->btnPause->Click();  // "ПАУЗА": the server is already paused, nothing turns
  EXPECT_EQ(form->btnPause->Caption(), u"ПАУЗА");
  delete form;
  form = new TfrmServerManage(nullptr);
  form->btnPause->SetCaption(u"ЗАПУСК");
  form->btnPause->Click();
  EXPECT_EQ(form->btnPause->Caption(), u"ПАУЗА");
  EXPECT_TRUE(IvanovaReadsClients(client));
  // Closing clears the window's pointer.
  form->btnClose->Click();
  Application->ProcessMessages();
  EXPECT_EQ(frmServerManage, nullptr);
}

}  // namespace
