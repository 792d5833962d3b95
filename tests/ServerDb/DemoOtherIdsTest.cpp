// The second database: the demo with its business tables and fields under other ids and its
// directories' ids apart from their tables'. It must say the same things as the demo, by name, in
// every place that names a table or a field.

#include "server/db/Catalog.h"
#include "server/db/DemoOtherIds.h"
#include "server/db/SaveRecords.h"
#include "server/db/Schema.h"

#include "DemoTemplate.h"
#include "ServerDbTestSupport.h"
#include "SecondDemo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace serverdb;

DemoOptions SecondOptions() {
  DemoOptions o;
  o.password = u"demo";
  o.now = 45500;
  return o;
}

class DemoOtherIds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    demo_ = new Database(":memory:");
    LoadDemo(*demo_, SecondOptions());
    second_ = new Database(":memory:");
    ids_ = new CatalogueRenumbering(LoadSecondDemo(*second_, SecondOptions()));
  }
  static void TearDownTestSuite() {
    delete demo_;
    delete second_;
    delete ids_;
  }

  static std::vector<std::string> Column(Database& db, const std::string& sql) {
    std::vector<std::string> out;
    Statement st(db, sql);
    while (st.Step()) out.push_back(st.IsNull(0) ? std::string("<null>") : st.Text(0));
    std::sort(out.begin(), out.end());
    return out;
  }

  static inline Database* demo_ = nullptr;
  static inline Database* second_ = nullptr;
  static inline CatalogueRenumbering* ids_ = nullptr;
};

bool Listed(const std::vector<IdColumn>& list, const std::string& table, const std::string& column) {
  return std::any_of(list.begin(), list.end(),
                     [&](const IdColumn& c) { return SameName(c.table, table) && SameName(c.column, column); });
}

bool EndsWith(std::string name, const std::string& tail) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

// A new table's column that holds a table or field id and is left out of the renumbering would keep
// the demo's numbers on the second database.
TEST_F(DemoOtherIds, EveryColumnNamingATableOrAFieldIsRenumbered) {
  std::vector<std::string> tables;
  {
    Statement st(*second_, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'");
    while (st.Step()) tables.push_back(st.Text(0));
  }
  std::set<std::string> unlisted;
  for (const std::string& table : tables) {
    const auto key = [&]() -> std::string {
      Statement st(*second_, "SELECT PRIMARY_KEY_FIELD FROM TABLES WHERE upper(TABLE_NAME) = upper(?1)");
      st.Bind(1, table);
      return st.Step() ? st.Text(0) : std::string();
    }();
    Statement info(*second_, "SELECT name FROM pragma_table_info(?1)");
    info.Bind(1, table);
    while (info.Step()) {
      const std::string column = info.Text(0);
      const bool tableId = EndsWith(column, "TABLE_ID"), fieldId = EndsWith(column, "FIELD_ID");
      if (!tableId && !fieldId) continue;
      if (Listed(TableIdColumns(), table, column) || Listed(FieldIdColumns(), table, column)) continue;
      if (SameName(column, key)) continue;  // the row's own key
      if (SameName(table, "CLAIMS") && SameName(column, "APPLICANT_TABLE_ID")) continue;  // a dynamic link's table
      unlisted.insert(table + "." + column);
    }
  }
  EXPECT_TRUE(unlisted.empty()) << [&] {
    std::string s;
    for (const std::string& c : unlisted) s += c + " ";
    return s;
  }();
}

// Each column read as the names it points at: the same on both databases, and nothing dangling.
TEST_F(DemoOtherIds, EveryIdNamesTheSameTableOrFieldAsOnTheDemo) {
  const auto tableNames = [](const IdColumn& c) {
    return std::string("SELECT CASE WHEN x.") + c.column + " IS NULL OR x." + c.column +
           " = 0 THEN '-' ELSE coalesce((SELECT TABLE_NAME FROM TABLES t WHERE t.TABLE_ID = x." + c.column +
           "), 'missing') END FROM " + c.table + " x";
  };
  const auto fieldNames = [](const IdColumn& c) {
    return std::string("SELECT CASE WHEN x.") + c.column + " IS NULL OR x." + c.column +
           " = 0 THEN '-' ELSE coalesce((SELECT t.TABLE_NAME || '.' || f.FIELD_NAME FROM TABLES_FIELDS f JOIN TABLES t "
           "ON t.TABLE_ID = f.TABLE_ID WHERE f.TABLE_FIELD_ID = x." +
           c.column + "), 'missing') END FROM " + c.table + " x";
  };
  std::vector<std::pair<std::string, std::string>> queries;
  for (const IdColumn& c : TableIdColumns()) queries.emplace_back(std::string(c.table) + "." + c.column, tableNames(c));
  for (const IdColumn& c : FieldIdColumns()) queries.emplace_back(std::string(c.table) + "." + c.column, fieldNames(c));
  queries.emplace_back("CLAIMS.APPLICANT_TABLE_ID", tableNames({"CLAIMS", "APPLICANT_TABLE_ID"}));
  queries.emplace_back("menu tables", "SELECT m.MAIN_MENU_ITEM_CAPTION || ' ' || t.TABLE_NAME FROM MAIN_MENU_ITEMS m "
                                      "JOIN TABLES t ON CAST(t.TABLE_ID AS TEXT) = m.MAIN_MENU_ITEM_VALUE "
                                      "WHERE m.MENU_ITEM_TYPE_ID IN (4, 5)");
  for (const auto& [name, sql] : queries) {
    const auto before = Column(*demo_, sql), after = Column(*second_, sql);
    EXPECT_EQ(after, before) << name;
    EXPECT_EQ(std::count(after.begin(), after.end(), "missing"), 0) << name;
  }
  // Every table list of the menu still names a table.
  EXPECT_EQ(QueryInt(*second_, "SELECT count(*) FROM MAIN_MENU_ITEMS m WHERE m.MENU_ITEM_TYPE_ID IN (4, 5) AND NOT "
                               "EXISTS (SELECT 1 FROM TABLES t WHERE CAST(t.TABLE_ID AS TEXT) = m.MAIN_MENU_ITEM_VALUE)"),
            0);
}

TEST_F(DemoOtherIds, BusinessIdsAreNewAndDirectoriesNameOtherTables) {
  ASSERT_EQ(ids_->tables.size(), 15u);
  for (const auto& [before, after] : ids_->tables) {
    EXPECT_GE(before, kFirstBusinessTableId);
    EXPECT_GE(after, kOtherFirstTableId);
  }
  EXPECT_EQ(QueryInt(*second_, "SELECT TABLE_ID FROM TABLES WHERE TABLE_NAME = 'CONTRACTS'"),
            ids_->tables.at(demo::kContracts));
  EXPECT_NE(ids_->tables.at(demo::kContracts), demo::kContracts);
  EXPECT_EQ(QueryInt(*second_, "SELECT count(*) FROM TABLES_FIELDS WHERE TABLE_ID >= 101 AND TABLE_FIELD_ID < 50000"), 0);
  EXPECT_GT(ids_->fields.size(), 150u);
  // System tables keep theirs.
  EXPECT_EQ(QueryInt(*second_, "SELECT TABLE_ID FROM TABLES WHERE TABLE_NAME = 'SYSTEM_TRIGGERS_ROLES'"), 18);

  // Every directory's id is another directory's table id.
  std::set<std::int64_t> tables, directories;
  for (const auto& [table, directory] : ids_->directories) {
    EXPECT_NE(table, directory);
    tables.insert(table);
    directories.insert(directory);
  }
  EXPECT_GT(tables.size(), 10u);
  EXPECT_EQ(tables, directories);
  EXPECT_EQ(DirectoryTable(*second_, ids_->directories.at(18)), 18);

  // New keys come after the moved ones.
  const std::int64_t table = NextId(*second_, 1), field = NextId(*second_, 2);
  EXPECT_GT(table, ids_->tables.rbegin()->second);
  EXPECT_GT(field, ids_->fields.rbegin()->second);
}

TEST_F(DemoOtherIds, TheRowsAreTheDemosAndTheUsersTheSame) {
  for (const char* count : {"SELECT count(*) FROM CONTRACTS", "SELECT count(*) FROM CLAIMS", "SELECT count(*) FROM USERS",
                            "SELECT sum(PREMIUM) FROM CONTRACTS", "SELECT count(*) FROM SYSTEM_TRIGGERS"})
    EXPECT_EQ(QueryInt(*second_, count), QueryInt(*demo_, count)) << count;
  EXPECT_EQ(serverdb_test::CodeOf([] { CheckPassword(*second_, u"admin", u"demo", u"", 45500); }), 0);
}

}  // namespace
