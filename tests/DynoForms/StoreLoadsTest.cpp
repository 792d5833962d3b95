// What the dynamic-forms store decides without the server: which requests its empty-reply cache
// answers, the five rights requests, and the picture file cache.

#include "DynoForms/EmptyReplyCache.h"
#include "DynoForms/UserRights.h"

#include "Platform/Vcl/DataModule.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Packet/Packer.h"

#include "MetadataCatalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <unistd.h>

using namespace dynoforms;

namespace {

// Each test gets a fresh data module whose mddirTABLES lists the table names that the code under
// test turns into ids. No server stands behind these tests: replies come from lambdas passed as
// the last argument, so what is checked is the content, the order and the number of requests.
class DynoForms : public ::testing::Test {
 protected:
  void SetUp() override {
    dm_ = std::make_unique<TDataModule>(nullptr);
    auto source = metadata_test::MakeMetaTable({"TABLE_ID F", "TABLE_NAME S30"});
    int id = 10;
    // The order of the names fixes their ids: USERS_ROLES gets 10, ROLES 11, and so on up to
    // SYSTEM_PICTURES with 16. The expectations below spell these numbers out, so a name added
    // anywhere but at the end shifts them.
    for (const char16_t* name : {u"USERS_ROLES", u"ROLES", u"ROLES_ACTIONS", u"ROLES_MENU_ACCESS",
                                 u"ROLES_ACTIONS_FIELDS", u"ACCEPT_ACTION_CONDITIONS", u"SYSTEM_PICTURES"})
      metadata_test::AddRow(source.get(), {{u"TABLE_ID", id++}, {u"TABLE_NAME", name}});
    // The functions under test receive only the module, so the table has to sit in it under this
    // exact name. The module owns the table and frees it, which is why a plain pointer is enough
    // here.
    auto* tables = new TdxMemDataFast(dm_.get());
    tables->SetName(u"mddirTABLES");
    tables->CopyFromDataSet(source.get());
  }
  std::unique_ptr<TDataModule> dm_;
};

TEST_F(DynoForms, NewRecordRequestsAreRecognised) {
  struct Case {
    const char* what;
    std::function<void(TPacker&)> fill;
    bool cacheable;
  } cases[] = {
      {"key 0", [](TPacker& p) { p.AddInteger(u"Client_ID_Search_Type", 0); p.AddDouble(u"Client_ID_Search_Value", 0); }, true},
      {"negative key", [](TPacker& p) { p.AddInteger(u"Client_ID_Search_Type", 0); p.AddDouble(u"Client_ID_Search_Value", -3); }, true},
      {"existing record", [](TPacker& p) { p.AddInteger(u"Client_ID_Search_Type", 0); p.AddDouble(u"Client_ID_Search_Value", 7); }, false},
      {"not an equality", [](TPacker& p) { p.AddInteger(u"Client_ID_Search_Type", 4); p.AddDouble(u"Client_ID_Search_Value", 0); }, false},
      {"key as text", [](TPacker& p) { p.AddInteger(u"Client_ID_Search_Type", 0); p.AddString(u"Client_ID_Search_Value", u"0"); }, false},
      {"empty key", [](TPacker& p) { p.AddInteger(u"Client_ID_Search_Type", 0); p.AddNull(u"Client_ID_Search_Value", utils::kPackerDouble); }, false},
      {"no search type", [](TPacker& p) { p.AddDouble(u"Client_ID_Search_Value", 0); }, false},
      {"not an id field", [](TPacker& p) { p.AddInteger(u"Name_Search_Type", 0); p.AddDouble(u"Name_Search_Value", 0); }, false},
      {"second field qualifies", [](TPacker& p) {
         // The first pair asks for key 5, an existing record, and does not qualify; the second
         // asks for key 0 and does. The expected true shows that one failing pair does not end the
         // search.
         p.AddInteger(u"A_ID_Search_Type", 0); p.AddDouble(u"A_ID_Search_Value", 5);
         p.AddInteger(u"B_ID_Search_Type", 0); p.AddDouble(u"B_ID_Search_Value", 0); }, true},
  };
  for (const Case& c : cases) {
    TPacker packet(nullptr);
    packet.AddDouble(u"Search_In_Table_ID", 106);
    c.fill(packet);
    EXPECT_EQ(IsNewRecordRequest(packet), c.cacheable) << c.what;
  }
}

TEST_F(DynoForms, CacheKeyIsTheMostSpecificTable) {
  // The deepest sub-table given decides the key: 106 alone gives 106, 109 under it gives 109, and
  // 110 under that gives 110. A Sub_Table_ID that is present but null counts as absent and falls
  // back to 106.
  struct Case {
    std::function<void(TPacker&)> fill;
    double table;
  } cases[] = {
      {[](TPacker&) {}, 106},
      {[](TPacker& p) { p.AddDouble(u"Sub_Table_ID", 109); }, 109},
      {[](TPacker& p) { p.AddNull(u"Sub_Table_ID", utils::kPackerDouble); }, 106},
      {[](TPacker& p) { p.AddDouble(u"Sub_Table_ID", 109); p.AddDouble(u"Sub_Sub_Table_ID", 110); }, 110},
  };
  for (const Case& c : cases) {
    TPacker packet(nullptr);
    packet.AddDouble(u"Search_In_Table_ID", 106);
    c.fill(packet);
    EXPECT_EQ(RequestTableId(packet), c.table);
  }
  TEmptyDataSetCache cache;
  cache.Add(109, "a");
  cache.Add(110, "b");
  // A second reply for a table already held does not replace the first, so 109 still answers "a".
  cache.Add(109, "c");
  ASSERT_NE(cache.Find(109), nullptr);
  EXPECT_EQ(*cache.Find(109), "a");
  EXPECT_EQ(cache.Find(106), nullptr);
}


TEST_F(DynoForms, RightsAreAskedForInFiveRequests) {
  // The second pass has a user without roles, so the first reply leaves mdUserRoles empty and the
  // later requests must cope with that.
  for (const std::vector<int>& roles : {std::vector<int>{3, 7, 12}, std::vector<int>{}}) {
    struct Sent {
      String target;
      std::vector<std::pair<String, String>> keys;
    };
    std::vector<Sent> sent;
    // Plays the server. The keys are copied out before the reply, because the same packet object
    // may be filled further and sent again, and a reference to it would show only its last state.
    auto getTableData = [&](TPacker& packet, TdxMemData* target) {
      Sent s{target->Name(), {}};
      for (int i = 0; i < packet.Count(); ++i)
        s.keys.emplace_back(packet.ParameterAt(i)->Name, packet.ParameterAt(i)->Value);
      sent.push_back(s);
      if (target->Name() == u"mdUserRoles") {
        auto rows = metadata_test::MakeMetaTable({"User_Role_ID F", "Role_ID F"});
        // User_Role_ID is ten times Role_ID (30, 70 and 120 for roles 3, 7 and 12), so a role list
        // built from the wrong column would fail the check on request 3.
        for (int r : roles) metadata_test::AddRow(rows.get(), {{u"User_Role_ID", r * 10}, {u"Role_ID", r}});
        target->CopyFromDataSet(rows.get());
      }
      // The store adds these to the caller's packet.
      packet.AddInteger(u"CAN_COMPRESS", 1);
      packet.AddDouble(u"AuditID", 0);
      return true;
    };
    ASSERT_TRUE(LoadUserRights(dm_.get(), 42, getTableData));
    ASSERT_EQ(sent.size(), 5u);
    // Returns a marker for a key that was not sent, so that a missing key cannot be confused with
    // one sent empty.
    auto value = [&](int request, const char16_t* key) -> String {
      for (const auto& [name, text] : sent[static_cast<std::size_t>(request)].keys)
        if (name == key) return text;
      return u"<none>";
    };
    const std::vector<String> targets = {u"mdUserRoles", u"mdUserRolesActions", u"mdUserRolesMenuAccess",
                                         u"mdUserRolesActionsFields", u"mdUserAcceptActionConditions"};
    for (std::size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(sent[i].target, targets[i]);
    EXPECT_EQ(value(0, u"SEARCH_IN_TABLE_ID"), u"10");
    EXPECT_EQ(value(0, u"USER_ID_SEARCH_VALUE"), u"42");
    EXPECT_EQ(value(0, u"USER_ID_SEARCH_DATA_TYPE"), u"6");
    EXPECT_EQ(value(1, u"SUB_TABLE_ID"), u"11");
    EXPECT_EQ(value(1, u"SUB_SUB_TABLE_ID"), u"12");
    EXPECT_EQ(value(1, u"FORM_MODE"), u"1");
    // The third request changes only the deepest table, from 12 to 13, and keeps the user's search
    // keys, since it goes out in the packet of the first two.
    EXPECT_EQ(value(2, u"SUB_SUB_TABLE_ID"), u"13");
    EXPECT_EQ(value(2, u"CAN_COMPRESS"), u"1");  // one packet for the first three
    EXPECT_EQ(value(3, u"SEARCH_IN_TABLE_ID"), u"12");
    EXPECT_EQ(value(3, u"USER_ID_SEARCH_VALUE"), u"<none>");  // a fresh packet
    EXPECT_EQ(value(3, u"ROLE_ID_SEARCH_TYPE"), u"4");
    // The list is expected with its leading space. With no roles the value is 0, so the request
    // still carries a search value.
    EXPECT_EQ(value(3, u"ROLE_ID_SEARCH_VALUE"), roles.empty() ? String(u"0") : String(u" 3,7,12"));
    EXPECT_EQ(value(3, u"SUB_TABLE_ID"), u"14");
    EXPECT_EQ(value(4, u"SUB_TABLE_ID"), u"15");
  }
}

TEST_F(DynoForms, RightsStopAtTheFirstFailure) {
  int calls = 0;
  // The first call succeeds (1 < 2) and the second fails (2 < 2 is false). A count of 2 proves
  // that the remaining three requests were not sent.
  EXPECT_FALSE(LoadUserRights(dm_.get(), 1, [&](TPacker&, TdxMemData*) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

TEST_F(DynoForms, PicturesAreFetchedOnceAndUnknownOnesSkipped) {
  // The process id keeps test runs going on at the same time out of each other's folder. Clearing
  // it first matters because a leftover sp12.png could be answered without a fetch and upset the
  // counts.
  const auto folder = std::filesystem::temp_directory_path() / ("vesk-pictures-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const String dir = rtl::Utf8ToString(folder.string() + "/");
  auto source = metadata_test::MakeMetaTable({"System_Picture_ID F", "File_Name S100"});
  metadata_test::AddRow(source.get(), {{u"System_Picture_ID", 12}, {u"File_Name", u"save.png"}});
  metadata_test::AddRow(source.get(), {{u"System_Picture_ID", 13}, {u"File_Name", u"print.bmp"}});
  auto* pictures = new TdxMemDataFast(dm_.get());
  pictures->SetName(u"mddirSYSTEM_PICTURES");
  pictures->CopyFromDataSet(source.get());
  pictures->Last();  // the current row must not lend its extension

  int fetches = 0;
  bool fail = false;
  // Both the counter and the fail switch are captured by reference, so the test can make the same
  // lambda refuse later on.
  auto getBlob = [&](TPacker& packet) {
    ++fetches;
    EXPECT_EQ(packet.GetDouble(u"Table_ID"), 16);
    EXPECT_EQ(packet.GetString(u"Blob_Field_Name"), u"System_Picture_Body");
    if (fail) return false;
    packet.AddBlob(u"BLOB", RawByteString("\x89PNG-bytes"));
    return true;
  };
  // The name is "sp", the picture id and the extension of that picture's own File_Name: 12 and
  // save.png give sp12.png. Taking the extension from the current row, print.bmp, would give
  // sp12.bmp.
  const String expected = dir + u"sp12.png";
  EXPECT_EQ(SystemPictureFile(dm_.get(), 12, dir, getBlob), expected);
  EXPECT_EQ(SystemPictureFile(dm_.get(), 12, dir, getBlob), expected);
  EXPECT_EQ(fetches, 1);
  // Read in binary and compared byte for byte, since the first byte, 0x89, is not plain text and a
  // text conversion on the way would alter it.
  std::ifstream in(folder / "sp12.png", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "\x89PNG-bytes");

  // Id 99 has no row in the directory, so the answer is an empty name and the counter stays at 1:
  // the server is not asked.
  EXPECT_EQ(SystemPictureFile(dm_.get(), 99, dir, getBlob), u"");
  EXPECT_EQ(fetches, 1);
  fail = true;
  EXPECT_EQ(SystemPictureFile(dm_.get(), 13, dir, getBlob), u"");
  // A failed fetch must leave no file behind, or the folder would hold a picture that never
  // arrived.
  EXPECT_FALSE(std::filesystem::exists(folder / "sp13.bmp"));
  std::filesystem::remove_all(folder);
}

}  // namespace
