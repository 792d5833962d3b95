// The administration client on the second database (the demo under other ids): the administrator
// logs on and loads as on the demo, and a directory row is written through the directory's own id,
// while a table id taken for it writes into another directory.

#include "ServerAdminSupport.h"

#include "Utils/Data/MemDataFast.h"

#include <gtest/gtest.h>

namespace {

using admin_test::AdminClient;
using admin_test::DemoDatabase;

TEST(Admin, TheSecondDatabaseGivesTheAdministratorItsOwnIds) {
  AdminClient client(DemoDatabase::OtherIds);
  TDataSet* tables = client.dm->mddirTABLES;
  ASSERT_TRUE(tables->Locate(u"Table_Name", Variant(String(u"CONTRACTS")), {}));
  EXPECT_EQ(tables->FieldByName(u"Table_ID")->AsFloat(), client.ids.tables.at(serverdb::demo::kContracts));
  EXPECT_NE(tables->FieldByName(u"Table_ID")->AsFloat(), serverdb::demo::kContracts);

  // The roles of system triggers: a directory whose id is another directory's table id.
  const double rolesTable = GetTableId(u"System_Triggers_Roles");
  TDataSet* directories = client.dm->mddirDIRECTORIES;
  ASSERT_TRUE(directories->Locate(u"Table_ID", Variant(rolesTable), {}));
  const double rolesDirectory = directories->FieldByName(u"Directory_ID")->AsFloat();
  ASSERT_NE(rolesDirectory, rolesTable);
  ASSERT_TRUE(directories->Locate(u"Directory_ID", Variant(rolesTable), {}));
  const double other = directories->FieldByName(u"Table_ID")->AsFloat();
  EXPECT_NE(other, rolesTable);

  const auto rolesOf = [&](std::int64_t trigger) {
    return serverdb::QueryInt(client.db, "SELECT count(*) FROM SYSTEM_TRIGGERS_ROLES WHERE SYSTEM_TRIGGER_ID = " +
                                             std::to_string(trigger) + " AND ROLE_ID = 3");
  };
  const auto before = rolesOf(4);
  AnsiString text;
  TPacker p(&text);
  p.AddDouble(u"Directory_ID", rolesDirectory);
  p.AddDouble(u"System_Trigger_Role_ID", 0);
  p.AddDouble(u"System_Trigger_ID", 4);
  p.AddDouble(u"Role_ID", 3);
  ASSERT_TRUE(TClientStoreDirectories::Instance()->SetDirectoryItems(text));
  EXPECT_EQ(rolesOf(4), before.value_or(0) + 1);

  TdxMemDataFast rows(nullptr);
  ASSERT_TRUE(TClientStoreDirectories::Instance()->GetDirectory(&rows, false, rolesDirectory));
  EXPECT_NE(rows.FindField(u"SYSTEM_TRIGGER_ROLE_ID"), nullptr);
  TdxMemDataFast wrong(nullptr);
  ASSERT_TRUE(TClientStoreDirectories::Instance()->GetDirectory(&wrong, false, rolesTable));
  EXPECT_EQ(wrong.FindField(u"SYSTEM_TRIGGER_ROLE_ID"), nullptr);
}

}  // namespace
