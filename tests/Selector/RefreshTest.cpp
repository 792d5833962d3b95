// Refreshing what a browse window shows: a directory from the directories service into the table it
// shows, with its cache file rewritten for the next start (never for USERS); any other table through
// the fetch routine with the request it was opened with; one refresh at a time; the rows kept when
// nothing comes back; and the alert notifier's refresh of an open window.

#include "SelectorFixture.h"

#include "App/AlertNotifier.h"
#include "DynoForms/ClientStoreDirectories.h"
#include "DynoForms/DirectoryCache.h"
#include "Platform/Cx/dxBar.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Win/Registry.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/SystemSettings.h"
#include "Utils/Packet/Packer.h"
#include "server/db/Sqlite.h"

#include <fstream>
#include <functional>

namespace {

using namespace selector_test;

constexpr double kUsers = 31;

class SelectorRefresh : public SelectorFixture {
 protected:
  void SetUp() override {
    SelectorFixture::SetUp();
    minder_.reset(minder::CreateMinder(nullptr, nullptr));
    minder_->State().DataModule = dm_.get();
  }
  void TearDown() override {
    CloseAll();
    minder_.reset();
    SelectorFixture::TearDown();
  }
  // A docked list of the table over the given fetch routine (the controller's when none).
  TSelector* Open(double tableId, TSelector::TFetchData fetch = nullptr, const AnsiString& request = AnsiString()) {
    auto s = std::shared_ptr<TSelector>(MakeSelector(minder_.get()).release());
    if (fetch) s->FFetchData = std::move(fetch);
    minder_->State().SelectorsForDelete.push_back(s);
    double id = 0;
    String text;
    TSelectorButtons buttons;
    buttons.set(selector::sbRefresh);
    s->ShowList(&id, &text, tableId, String(), pnlFrms, minder_->Events(), false, buttons, request, nullptr, String(),
                0, Application, nullptr, nullptr);
    return s.get();
  }
  TSelector::TFetchData ControllersFetch() {
    TMinder* m = minder_.get();
    return [m](const String& table, int mode, TDataSet* target, int, bool copy, TPacker* packet) {
      return minder::GetDataSet(*m, table, mode, packet, copy, false, target);
    };
  }
  static void ClickRefresh(TSelector* s) { dynamic_cast<TControl*>(s->Form()->FindComponent(u"btnRefresh"))->Click(); }
  String CacheFile(double directoryId) {
    return dynoforms::DirectoryFileName(TClientStoreDirectories::Instance()->GetCacheFolder(), FloatToStr(directoryId));
  }
  std::unique_ptr<TMinder> minder_;
};

TEST_F(SelectorRefresh, ADirectoryIsFetchedAgainIntoItsOwnTableAndItsCacheFileRewritten) {
  TCustomForm* form = Browse(demo::kInsuranceProducts);
  ASSERT_NE(form, nullptr);
  TDataSet* shown = Rows(form);
  ASSERT_EQ(shown, dm_->FindComponent(u"mddirINSURANCE_PRODUCTS"));
  const String file = CacheFile(demo::kInsuranceProducts);
  DeleteFile(file);
  Demo().db.Exec("UPDATE INSURANCE_PRODUCTS SET PRODUCT = 'Каско плюс' WHERE PRODUCT_ID = 1");
  ForgetCalls();
  dynamic_cast<TControl*>(form->FindComponent(u"btnRefresh"))->Click();
  Demo().db.Exec("UPDATE INSURANCE_PRODUCTS SET PRODUCT = 'Каско' WHERE PRODUCT_ID = 1");
  EXPECT_EQ(Calls("GetDirectory"), 1);
  EXPECT_EQ(Calls("GetTableData"), 0);
  // The same table, with the server's rows and its labels.
  EXPECT_EQ(Rows(form), shown);
  ASSERT_TRUE(shown->Locate(u"PRODUCT_ID", 1.0, {}));
  EXPECT_EQ(shown->FieldByName(u"PRODUCT")->AsString(), u"Каско плюс");
  EXPECT_EQ(shown->FieldByName(u"PRODUCT")->DisplayLabel(), u"Вид страхования");
  // The next start reads the file as it is now.
  ASSERT_TRUE(FileExists(file));
  TdxMemData cached(nullptr);
  ASSERT_TRUE(dynoforms::LoadDirectoryFile(&cached, file, dm_->mddirTABLES_FIELDS, demo::kInsuranceProducts));
  ASSERT_TRUE(cached.Locate(u"PRODUCT_ID", 1.0, {}));
  EXPECT_EQ(cached.FieldByName(u"PRODUCT")->AsString(), u"Каско плюс");
  EXPECT_EQ(dynamic_cast<TComponent*>(form->FindComponent(u"btnRefresh"))->Tag(), 0);
}

TEST_F(SelectorRefresh, TheUsersDirectoryLosesItsCacheFileAndGetsNoNewOne) {
  // USERS as a directory: on the server and in the client's list.
  Demo().db.Exec("INSERT INTO DIRECTORIES (DIRECTORY_ID, TABLE_ID, DIRECTORY_TYPE_ID, CHANGED_AT) "
                 "VALUES (31, 31, 1, '2024-07-01 00:00:00')");
  TDataSet* list = dm_->mddirDIRECTORIES;
  list->Append();
  list->FieldByName(u"Directory_ID")->SetAsFloat(kUsers);
  list->FieldByName(u"Table_ID")->SetAsFloat(kUsers);
  list->FieldByName(u"Directory_Type_ID")->SetAsFloat(1);
  list->Post();
  const String file = CacheFile(kUsers);
  std::ofstream(rtl::StringToUtf8(file), std::ios::binary) << "old users";
  TSelector* s = Open(kUsers);
  ASSERT_NE(s->Form(), nullptr);
  TDataSet* shown = Rows(s->Form());
  ASSERT_NE(shown, nullptr);
  ForgetCalls();
  ClickRefresh(s);
  Demo().db.Exec("DELETE FROM DIRECTORIES WHERE DIRECTORY_ID = 31");
  EXPECT_EQ(Calls("GetDirectory"), 1);
  EXPECT_FALSE(FileExists(file));
  EXPECT_EQ(Rows(s->Form()), shown);
  EXPECT_EQ(shown->RecordCount(), ServerRows("USERS"));
}

TEST_F(SelectorRefresh, ATableGetsANewDataSetThroughTheRequestItWasOpenedWith) {
  std::vector<std::pair<int, AnsiString>> fetches;
  TSelector::TFetchData controllers = ControllersFetch();
  auto recording = [&](const String& table, int mode, TDataSet* target, int flag, bool copy, TPacker* packet) {
    fetches.emplace_back(mode, packet != nullptr ? packet->GetPacket() : AnsiString());
    return controllers(table, mode, target, flag, copy, packet);
  };
  AnsiString request;
  {
    TPacker p(&request);
    p.AddDouble(u"Search_In_Table_ID", demo::kContracts);
    p.AddInteger(u"PRODUCT_ID_Search_Type", 0);
    p.AddInteger(u"PRODUCT_ID_Search_Data_Type", 6);
    p.AddDouble(u"PRODUCT_ID_Search_Value", 1);
    p.UpdatePacket();
  }
  TSelector* s = Open(demo::kContracts, recording, request);
  ASSERT_NE(s->Form(), nullptr);
  TDataSet* before = Rows(s->Form());
  serverdb::Statement count(Demo().db, "SELECT COUNT(*) FROM CONTRACTS WHERE PRODUCT_ID = 1");
  ASSERT_TRUE(count.Step());
  const int productOne = static_cast<int>(count.Int64(0));
  EXPECT_EQ(before->RecordCount(), productOne);
  auto owned = [&] {
    int n = 0;
    for (int i = 0; i < s->Form()->ComponentCount(); ++i) n += dynamic_cast<TDataSet*>(s->Form()->Components(i)) != nullptr;
    return n;
  };
  const int dataSets = owned();
  ClickRefresh(s);
  ASSERT_EQ(fetches.size(), 2u);
  EXPECT_EQ(fetches[1].first, 1);
  EXPECT_EQ(fetches[1].second, fetches[0].second);
  TDataSet* after = Rows(s->Form());
  EXPECT_NE(after, before);
  EXPECT_EQ(after->RecordCount(), productOne);
  // The old rows went with the refresh; the new ones carry the name and the child-grid handler.
  EXPECT_EQ(owned(), dataSets);
  EXPECT_EQ(s->Form()->FindComponent(u"SelectorDataSet"), after);
  EXPECT_EQ(after->AfterScroll, minder_->Events()->ShowChildGrid);
}

TEST_F(SelectorRefresh, ARefreshDuringARefreshReturnsAtOnce) {
  int fetches = 0;
  TSelector* s = nullptr;
  TSelector::TFetchData controllers = ControllersFetch();
  // The timer ticks while the server answers the button's refresh.
  auto fetch = [&](const String& table, int mode, TDataSet* target, int flag, bool copy, TPacker* packet) {
    if (++fetches == 2) s->RefreshData(nullptr);
    return controllers(table, mode, target, flag, copy, packet);
  };
  s = Open(demo::kContracts, fetch);
  ASSERT_NE(s->Form(), nullptr);
  ClickRefresh(s);
  EXPECT_EQ(fetches, 2);
  EXPECT_EQ(dynamic_cast<TComponent*>(s->Form()->FindComponent(u"btnRefresh"))->Tag(), 0);
  ClickRefresh(s);
  EXPECT_EQ(fetches, 3);
}

TEST_F(SelectorRefresh, WhenNothingComesBackTheRowsShownStay) {
  const struct {
    const char* what;
    bool raise;
  } cases[] = {{"the fetch gives nothing", false}, {"the fetch raises", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool fail = false;
    TSelector::TFetchData controllers = ControllersFetch();
    auto fetch = [&](const String& table, int mode, TDataSet* target, int flag, bool copy,
                     TPacker* packet) -> TDataSet* {
      if (!fail) return controllers(table, mode, target, flag, copy, packet);
      if (c.raise) throw Exception(u"связь потеряна");
      return nullptr;
    };
    TSelector* s = Open(demo::kContracts, fetch);
    TDataSet* shown = Rows(s->Form());
    const int rows = shown->RecordCount();
    fail = true;
    if (c.raise)
      EXPECT_THROW(ClickRefresh(s), Exception);
    else
      ClickRefresh(s);
    EXPECT_EQ(Rows(s->Form()), shown);
    EXPECT_EQ(shown->RecordCount(), rows);
    EXPECT_EQ(dynamic_cast<TComponent*>(s->Form()->FindComponent(u"btnRefresh"))->Tag(), 0);
    // The next refresh works again.
    fail = false;
    ClickRefresh(s);
    EXPECT_NE(Rows(s->Form()), nullptr);
    EXPECT_EQ(Rows(s->Form())->RecordCount(), rows);
    CloseAll();
  }
}

// A right the user lost since the list was filled: the refused refresh takes away the rows the user
// may no longer see, and says which right is missing; the right given back, the rows come again.
TEST_F(SelectorRefresh, ARefusalOfTheUsersRightEmptiesTheListItGuarded) {
  LogOnAs(u"ivanova");  // the logon tears the test's controller down with the session
  minder_.reset(minder::CreateMinder(nullptr, nullptr));
  minder_->State().DataModule = dm_.get();
  const std::int64_t right = [] {
    serverdb::Statement s(Demo().db, "SELECT ROLE_ACTION_ID FROM ROLES_ACTIONS WHERE ROLE_ID = 2 AND TABLE_ID = 109 "
                                     "AND ACTION_TYPE_ID = 1");
    return s.Step() ? s.Int64(0) : 0;
  }();
  ASSERT_GT(right, 0);
  const auto giveBack = [right] {
    Demo().db.Exec("INSERT OR IGNORE INTO ROLES_ACTIONS (ROLE_ACTION_ID, ROLE_ID, TABLE_ID, ACTION_TYPE_ID) VALUES (" +
                   std::to_string(right) + ", 2, 109, 1)");
  };
  struct GiveBack {
    std::function<void()> run;
    ~GiveBack() { run(); }
  } restore{giveBack};
  TSelector* s = Open(demo::kContracts, ControllersFetch());
  const int rows = Rows(s->Form())->RecordCount();
  ASSERT_GT(rows, 0);
  Demo().db.Exec("DELETE FROM ROLES_ACTIONS WHERE ROLE_ACTION_ID = " + std::to_string(right));
  ClickRefresh(s);
  ASSERT_NE(Rows(s->Form()), nullptr);
  EXPECT_EQ(Rows(s->Form())->RecordCount(), 0) << "no row the user may not see is shown";
  ASSERT_FALSE(ui_.Texts().empty());
  EXPECT_NE(ui_.Texts().back().find(u"просмотр записей таблицы «Договоры страхования»"), String::npos)
      << rtl::StringToUtf8(ui_.Texts().back());
  giveBack();
  ClickRefresh(s);
  EXPECT_EQ(Rows(s->Form())->RecordCount(), rows);
}

TEST_F(SelectorRefresh, RowsTheWindowDoesNotOwnAreNeverFreed) {
  // The fetch hands out a table another window owns (as the controller does with environment tables).
  TComponent holder(nullptr);
  auto& kept = *new TdxMemData(&holder);
  TField* f = db::CreateField(ftFloat, &kept);
  f->SetFieldName(u"CONTRACT_ID");
  f->SetDataSet(&kept);
  kept.Open();
  bool first = true;
  TSelector::TFetchData controllers = ControllersFetch();
  auto fetch = [&](const String& table, int mode, TDataSet* target, int flag, bool copy, TPacker* packet) -> TDataSet* {
    if (first) {
      first = false;
      return &kept;
    }
    return controllers(table, mode, target, flag, copy, packet);
  };
  TSelector* s = Open(demo::kContracts, fetch);
  ASSERT_EQ(Rows(s->Form()), &kept);
  EXPECT_EQ(kept.Owner(), &holder);
  ClickRefresh(s);
  EXPECT_NE(Rows(s->Form()), &kept);
  EXPECT_TRUE(kept.Active());
  EXPECT_NE(kept.FindField(u"CONTRACT_ID"), nullptr);
}

TEST_F(SelectorRefresh, AnAlertForTheTableRefreshesItsOpenWindow) {
  win::SetRegistryFolder(rtl::Utf8ToString(folder_.string()));
  auto settings = std::make_unique<TSystemSettings>(HKEY_CURRENT_USER, kClientSettingsKey);
  SystemSettings = settings.get();
  TCustomForm* form = Browse(demo::kContracts);
  ASSERT_NE(form, nullptr);
  TDataSet* before = Rows(form);
  {
    auto* bars = new TdxBarManager(main_.get());
    bars->Bars()->Add();
    TAlertServices services;
    services.OpenForms = [] {
      std::vector<TCustomForm*> forms;
      for (int i = 0; i < WindowsMan->Count(); ++i) forms.push_back(WindowsMan->Items(i)->Form);
      return forms;
    };
    TAlertNotifier notifier(main_.get(), bars, services);
    ForgetCalls();
    notifier.RefreshOpenForms(demo::kInsuranceCases);
    EXPECT_EQ(Calls("GetTableData"), 0);
    notifier.RefreshOpenForms(demo::kContracts);
    EXPECT_EQ(Calls("GetTableData"), 1);
  }
  EXPECT_NE(Rows(form), before);
  SystemSettings = nullptr;
  settings.reset();
  win::SetRegistryFolder(String());
}

}  // namespace
