// The directories store over real Ice against the double: message texts, the database description,
// and two and more loads of the directories through the file cache.

#include "StoresTestSupport.h"

#include "MetadataCatalogue.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Metadata/MetadataCache.h"

#include <fstream>

using namespace stores_test;

namespace {

// Tests the directories store against the server double, mostly by counting GetDirectory requests
// and looking at the files left in the cache folder. SetUp adds four directories to the sample
// database, two of which are held locally, and creates the data module that the loads fill. A test
// reads the database description first, then loads directories, then calls Fetches, which also
// resets the count for the next step. Later tests drop the connection in the middle of a load,
// remove the user's roles, post a directory row and script a partial reply.
class DirectoriesStore : public StoresFixture {
 protected:
  // The base set-up goes first because the inserts need the database it prepares.
  void SetUp() override {
    StoresFixture::SetUp();
    db.Sql("INSERT INTO DIRECTORIES (DIRECTORY_ID, TABLE_ID, DIRECTORY_TYPE_ID, CHANGED_AT) VALUES "
           "(14, 14, 1, '2024-01-01 00:00:00'), (101, 101, 1, '2024-01-01 00:00:00'),"
           "(106, 106, 1, '2024-01-01 00:00:00'), (1, 1, 1, '2024-01-01 00:00:00');"
           "INSERT INTO MAIN_MENU_ITEMS (MAIN_MENU_ITEM_ID, MENU_ITEM_TYPE_ID, MAIN_MENU_ITEM_VALUE, "
           "ITEM_ORDER_NUMBER) VALUES (1, 2, 'Страхование', 1);"
           "UPDATE TABLES SET LINK_OBJECT_CLASS_ID = 1 WHERE TABLE_ID = 101;");
    dm = std::make_unique<TdmMain>(nullptr);
  }
  // The data module goes before the base fixture is taken down, the reverse of the order in SetUp.
  void TearDown() override {
    dm.reset();
    StoresFixture::TearDown();
  }

  // Counts GetDirectory alone; the request for the list, GetDirectories, is another operation. The
  // log is cleared afterwards, so two calls in a row give the numbers of two separate steps, and a
  // check of other requests has to come before this one.
  int Fetches() {
    int n = 0;
    for (const server::Request& r : Server().Requests())
      if (r.operation == "GetDirectory") ++n;
    Server().ClearRequests();
    return n;
  }
  bool HasFile(const std::string& name) { return std::filesystem::exists(folder_ / "Directories" / name); }

  std::unique_ptr<TdmMain> dm;
};

TEST_F(DirectoriesStore, MessagesDescriptionAndTwoLoadsFetchVersusCache) {
  ASSERT_TRUE(TClientStoreDirectories::Instance()->GetMessages(dm->mdMESSAGES, dm->mdLANGUAGES));
  EXPECT_TRUE(dm->mdMESSAGES->Active());
  ASSERT_TRUE(TClientStoreDirectories::Instance()->GetDBDescription(dm.get()));
  // The tables are looked up by component name, so a missing component and one that is not a data
  // set both show up as null.
  for (const char16_t* name : {u"mddirTABLES", u"mddirTABLES_FIELDS", u"mddirTABLES_REFERENCES", u"mdRECORD_PREVIEW_FIELDS",
                               u"mdHISTORY_TABLES", u"mdINPUT_CHECKING_FIELDS", u"mdCONTEXT_INDEXES",
                               u"mdDYNAMIC_LINKS_TABLES", u"mdSYSTEM_TRIGGERS_PARAMETERS", u"mddirTABLES_FIELDS_GROUPS"}) {
    auto* table = dynamic_cast<TDataSet*>(dm->FindComponent(name));
    ASSERT_NE(table, nullptr) << rtl::StringToUtf8(name);
    EXPECT_TRUE(table->Active()) << rtl::StringToUtf8(name);
  }
  EXPECT_GT(dm->mddirTABLES->RecordCount(), 10);
  Server().ClearRequests();

  // First load: every directory held locally is fetched; TABLES and the search-picked CLIENTS are not.
  ASSERT_TRUE(TClientStoreDirectories::Instance()->GetDirectories(dm.get(), 0));
  // Of the four directories, 14 and 101 are fetched and get files; 1 and 106 get neither.
  EXPECT_EQ(Fetches(), 2);
  for (const char* file : {"_dirDIRECTORIES.md", "_dir14.md", "_dir101.md"}) EXPECT_TRUE(HasFile(file)) << file;
  EXPECT_FALSE(HasFile("_dir1.md"));
  EXPECT_FALSE(HasFile("_dir106.md"));
  // The pointer is read again after the later loads, so those must refill this component and not
  // replace it.
  auto* types = dynamic_cast<TDataSet*>(dm->FindComponent(u"mddirCLIENT_TYPES"));
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(types->RecordCount(), 2);
  // The metadata cache was rebuilt from the loaded tables.
  ASSERT_NE(GetTableInfo(106), nullptr);

  // Second load: only the menu.
  ASSERT_TRUE(TClientStoreDirectories::Instance()->GetDirectories(dm.get(), 0));
  // The menu, directory 14, is fetched at each load. Directory 101 now comes from its file and
  // still has its two rows.
  EXPECT_EQ(Fetches(), 1);
  EXPECT_EQ(types->RecordCount(), 2);

  // A newer Changed_At on the server, and a damaged file: both fetched again.
  db.Sql("UPDATE DIRECTORIES SET CHANGED_AT = '2024-06-01 00:00:00' WHERE DIRECTORY_ID = 101");
  ASSERT_TRUE(TClientStoreDirectories::Instance()->GetDirectories(dm.get(), 0));
  // The menu plus directory 101, whose date on the server is now newer than the stored one.
  EXPECT_EQ(Fetches(), 2);
  // The temporary stream closes at the end of the statement, so the damaged contents are on disk
  // before the load. The date already agrees with the server after the previous load, which leaves
  // the damage as the one reason to fetch 101 again.
  std::ofstream(folder_ / "Directories" / "_dir101.md", std::ios::trunc) << "broken";
  ASSERT_TRUE(TClientStoreDirectories::Instance()->GetDirectories(dm.get(), 0));
  EXPECT_EQ(Fetches(), 2);
  EXPECT_EQ(types->RecordCount(), 2);
  EXPECT_TRUE(ui.Shown().empty());
}

// The first GetDirectory of the loop loses its connection. The reconnect replaces the store whose
// method is still running, and the loop has to finish with the new instance.
TEST_F(DirectoriesStore, ReconnectInsideTheLoopGoesOnWithTheNewStore) {
  ASSERT_TRUE(TClientStoreDirectories::Instance()->GetDBDescription(dm.get()));
  TClientStoreDirectories* first = TClientStoreDirectories::Instance();
  Server().ScriptNext(server::Service::Directories, "GetDirectory", server::Answer::Drop());
  ASSERT_TRUE(first->GetDirectories(dm.get(), 0));
  EXPECT_EQ(reLogons.size(), 1u);
  // `first` may be gone by now, so it is compared and not dereferenced.
  EXPECT_NE(TClientStoreDirectories::Instance(), first);
  for (const char* file : {"_dir14.md", "_dir101.md"}) EXPECT_TRUE(HasFile(file)) << file;
  EXPECT_EQ(dynamic_cast<TDataSet*>(dm->FindComponent(u"mddirCLIENT_TYPES"))->RecordCount(), 2);
}

TEST_F(DirectoriesStore, UserWithoutRolesEndsTheProgramWithANonZeroStatus) {
  db.Sql("DELETE FROM USERS_ROLES");
  // Queued before the load, which shows its box from inside the call.
  ui.Answer(IDOK);
  ASSERT_TRUE(TClientStoreDirectories::Instance()->GetDBDescription(dm.get()));
  EXPECT_FALSE(TClientStoreDirectories::Instance()->GetDirectories(dm.get(), 0));
  ASSERT_EQ(ui.Shown().size(), 1u);
  EXPECT_EQ(terminations, std::vector<int>{kExitNoRoles});
  // The missing list file shows that the load stopped before it stored anything for a later start.
  EXPECT_FALSE(HasFile("_dirDIRECTORIES.md"));
}

TEST_F(DirectoriesStore, RightsAreLoadedForTheSessionsUser) {
  ASSERT_TRUE(TClientStoreDirectories::Instance()->GetDBDescription(dm.get()));
  ASSERT_TRUE(TClientStoreDynoforms::Instance()->GetUserRights(dm.get()));
  EXPECT_EQ(dm->mdUserRoles->RecordCount(), 1);
  EXPECT_EQ(dm->mdUserRolesActions->RecordCount(), 1);
  for (const char16_t* name : {u"mdUserRolesActionsFields", u"mdUserAcceptActionConditions"})
    EXPECT_NE(dm->FindComponent(name), nullptr);
  // The same request about another user is an ordinary search of that user's rows.
  serverdb::NewUser other;
  other.name = u"petrov";
  other.roles = {1};
  const auto otherId = serverdb::AddUser(db.Db(), other);
  TPacker packet(nullptr);
  // A search is spelled as entries named after the field: here User_ID with its search type, data
  // type and value, next to the table to search in.
  packet.AddDouble(u"Search_In_Table_ID", 32);
  packet.AddInteger(u"User_ID_Search_Type", 0);
  packet.AddInteger(u"User_ID_Search_Data_Type", 6);
  packet.AddDouble(u"User_ID_Search_Value", static_cast<double>(otherId));
  TdxMemDataFast rows;
  ASSERT_TRUE(TClientStoreDynoforms::Instance()->GetTableData(packet, &rows));
  // Asserted first, because the field read below needs a row to stand on.
  ASSERT_EQ(rows.RecordCount(), 1);
  EXPECT_EQ(rows.FieldByName(u"USER_ID")->AsFloat(), static_cast<double>(otherId));
  EXPECT_TRUE(ui.Shown().empty());
}

}  // namespace

#include "DynoForms/DataModuleLinks.h"
#include "Utils/Metadata/CurrentSession.h"

namespace {

TEST_F(DirectoriesStore, PostedDirectoryRowReloadsItAndTheSessionReachesTheCache) {
  dynoforms::ConnectDataModule();
  // A guard object, so that the links are also undone when an ASSERT leaves the test early. It
  // runs at the end of the body, before TearDown destroys the data module.
  struct Disconnect {
    ~Disconnect() { dynoforms::DisconnectDataModule(); }
  } disconnect;
  ASSERT_TRUE(TClientStoreDirectories::Instance()->GetDBDescription(dm.get()));
  ASSERT_TRUE(TClientStoreDirectories::Instance()->GetDirectories(dm.get(), 0));
  Server().ClearRequests();
  // Added on the server behind the client's back: the local table keeps two rows until the
  // directory is fetched again.
  db.Sql("INSERT INTO CLIENT_TYPES VALUES (3, 'Индивидуальный предприниматель')");
  // Edit works on the current row, so the cursor must stand on directory 101 first.
  ASSERT_TRUE(dm->mddirDIRECTORIES->Locate(u"Directory_ID", 101, {}));
  dm->mddirDIRECTORIES->Edit();
  // No field was changed; posting the row is enough to start the reload.
  dm->mddirDIRECTORIES->Post();
  // One request, for directory 101. A reload does not fetch the menu as a full load would.
  EXPECT_EQ(Fetches(), 1);
  EXPECT_EQ(dynamic_cast<TDataSet*>(dm->FindComponent(u"mddirCLIENT_TYPES"))->RecordCount(), 3);
  const auto session = CurrentSession();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->UserID, info.UserID);
}

}  // namespace

namespace {

// Here the request for the list is lost, before any directory is fetched, so the load starts over.
TEST_F(DirectoriesStore, LostListRequestMakesTheWholeLoadAgainOnTheNewStore) {
  ASSERT_TRUE(TClientStoreDirectories::Instance()->GetDBDescription(dm.get()));
  Server().ScriptNext(server::Service::Directories, "GetDirectories", server::Answer::Drop());
  TClientStoreDirectories* first = TClientStoreDirectories::Instance();
  ASSERT_TRUE(first->GetDirectories(dm.get(), 0));
  EXPECT_EQ(reLogons.size(), 1u);
  // The same two fetches as an undisturbed first load: the repeat did not fetch anything twice.
  EXPECT_EQ(Fetches(), 2);
  EXPECT_TRUE(HasFile("_dirDIRECTORIES.md"));
  ASSERT_NE(GetTableInfo(106), nullptr);
}

TEST_F(DirectoriesStore, MessagesWithoutLanguagesOrServerNameLeaveThem) {
  std::vector<String> names;
  // The handler refers to the local `names`, so it is taken off again at the end of the test.
  dynoforms::SetServerNameHandler([&names](const String& name) { names.push_back(name); });
  ASSERT_TRUE(TClientStoreDirectories::Instance()->GetMessages(dm->mdMESSAGES, dm->mdLANGUAGES));
  ASSERT_EQ(names.size(), 1u);
  const int languages = dm->mdLANGUAGES->RecordCount();
  auto messages = metadata_test::MakeMetaTable({"Message_ID F", "Message S200"});
  metadata_test::AddRow(messages.get(), {{u"Message_ID", -100}, {u"Message", u"Ошибка"}});
  // This one reply carries a message table and nothing else, neither languages nor a server name.
  Server().ScriptNext(server::Service::Directories, "GetMessages", PacketReply(TablePacket(messages.get())));
  ASSERT_TRUE(TClientStoreDirectories::Instance()->GetMessages(dm->mdMESSAGES, dm->mdLANGUAGES));
  // The loaded rows replace the earlier messages and are not added to them.
  EXPECT_EQ(dm->mdMESSAGES->RecordCount(), 1);
  EXPECT_EQ(dm->mdLANGUAGES->RecordCount(), languages);
  // Still one name, from the first load: a reply without a name does not call the handler.
  EXPECT_EQ(names.size(), 1u);
  dynoforms::SetServerNameHandler(nullptr);
}

}  // namespace
