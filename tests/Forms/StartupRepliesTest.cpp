// The fixture keeps the start-up's replies between logons while the database is unchanged; a change
// made between two logons reaches the second all the same.

#include "FormsFixture.h"

namespace {

using namespace forms_test;

class FormsReplies : public FormsFixture {};

TEST_F(FormsReplies, AChangeBetweenLogonsReachesTheNextOne) {
  serverdb::Database& db = Demo().db;
  const auto caption = [] { return GetTableInfo(demo::kClients)->TableCaption; };
  const String first = caption();
  const int groups = dm_->mddirTABLES_FIELDS_GROUPS->RecordCount();
  ASSERT_GT(groups, 0);
  db.Exec("CREATE TEMP TABLE KEPT_GROUPS AS SELECT * FROM TABLES_FIELDS_GROUPS");

  // Nothing but the sessions changed.
  LogOnAs(u"ivanova");
  LogOnAs(u"admin");
  EXPECT_EQ(caption(), first);
  EXPECT_EQ(dm_->mddirTABLES_FIELDS_GROUPS->RecordCount(), groups);

  // A row changed, then a whole table emptied at once (which no row hook hears of).
  db.Exec("UPDATE TABLES SET TABLE_CAPTION = 'Клиенты компании' WHERE TABLE_ID = 106");
  LogOnAs(u"admin");
  EXPECT_EQ(caption(), u"Клиенты компании");
  db.Exec("DELETE FROM TABLES_FIELDS_GROUPS");
  LogOnAs(u"admin");
  EXPECT_EQ(dm_->mddirTABLES_FIELDS_GROUPS->RecordCount(), 0);

  // The next test of this program finds the demo as it was.
  db.Exec("INSERT INTO TABLES_FIELDS_GROUPS SELECT * FROM KEPT_GROUPS; DROP TABLE KEPT_GROUPS");
  serverdb::Statement restore(db, "UPDATE TABLES SET TABLE_CAPTION = ? WHERE TABLE_ID = 106");
  restore.Bind(1, rtl::StringToUtf8(first)).Run();
  LogOnAs(u"admin");
  EXPECT_EQ(caption(), first);
  EXPECT_EQ(dm_->mddirTABLES_FIELDS_GROUPS->RecordCount(), groups);
}

}  // namespace
