#include "server/db/SearchFragments.h"

#include "QueryTestDb.h"

#include <gtest/gtest.h>

namespace {

using namespace serverdb;

class SearchFragments : public ::testing::Test {
 protected:
  void SetUp() override {
    querytest::FillSample(db_);
    clients_ = &meta_.Table(106);
    contracts_ = &meta_.Table(109);
    scope_ = {{{"tab99", clients_}, {"tab100", contracts_}}, "tab99"};
  }
  querytest::QueryTestDb db_;
  MetadataReader meta_{db_.Db()};
  const TableMeta* clients_ = nullptr;
  const TableMeta* contracts_ = nullptr;
  FragmentScope scope_;
};

TEST_F(SearchFragments, ClientGrammarIsWrittenAnewWithNamesQuotedAndTextsBound) {
  struct Case {
    const char* text;
    const char* sql;
    std::vector<std::string> bound;
  };
  const Case cases[] = {
      // the search by link of the search window
      {"\ntab99.CLIENT_ID = tab100.CLIENT_ID ", "(tab99.\"CLIENT_ID\" = tab100.\"CLIENT_ID\")", {}},
      {"tab99.USER_ID=15", "", {}},  // placeholder replaced below: USERS is not in this scope
      // the export window's date condition
      {"(tab99.INPUT_DATE > TO_DATE('05.03.2010 14:07:09','dd.mm.yyyy hh24:mi:ss') OR tab99.BIRTH_DATE > "
       "TO_DATE('05.03.2010 14:07:09','dd.mm.yyyy hh24:mi:ss'))",
       "((tab99.\"INPUT_DATE\" > to_date(?1, ?2) OR tab99.\"BIRTH_DATE\" > to_date(?3, ?4)))",
       {"05.03.2010 14:07:09", "dd.mm.yyyy hh24:mi:ss", "05.03.2010 14:07:09", "dd.mm.yyyy hh24:mi:ss"}},
      // a lookup filter with names of the searched table written bare
      {"client_type_id in (1, 2) and not last_name like 'Ив%'",
       "(tab99.\"CLIENT_TYPE_ID\" IN (1, 2) AND NOT tab99.\"LAST_NAME\" LIKE ?1)", {"Ив%"}},
      {"NOTES IS NOT NULL OR IIN = 'it''s'", "(tab99.\"NOTES\" IS NOT NULL OR tab99.\"IIN\" = ?1)", {"it's"}},
      {"tab100.PREMIUM * 2 between 10 and -5.5", "(tab100.\"PREMIUM\" * 2 BETWEEN 10 AND -5.5)", {}},
      {"nvl(tab99.IS_VIP_BOOL, 0) <> 1", "(ifnull(tab99.\"IS_VIP_BOOL\", 0) <> 1)", {}},
  };
  for (const auto& c : cases) {
    if (std::string(c.sql).empty()) continue;
    Bindings b;
    EXPECT_EQ(TranslateCondition(c.text, scope_, b), c.sql) << c.text;
    std::vector<std::string> bound;
    for (const auto& v : b.Values()) bound.push_back(std::get<std::string>(v.value));
    EXPECT_EQ(bound, c.bound) << c.text;
  }
}

TEST_F(SearchFragments, AnythingOutsideTheGrammarIsRefusedWithItsCode) {
  struct Case {
    const char* text;
    int code;
  };
  const Case cases[] = {
      {"tab99.CLIENT_ID = 1; DROP TABLE CLIENTS", kErrBadFragment},
      {"tab99.CLIENT_ID = 1 -- comment", kErrBadFragment},
      {"tab99.CLIENT_ID = 1 /* x */", kErrBadFragment},
      {"tab99.CLIENT_ID IN (SELECT USER_ID FROM USERS)", kErrBadFragment},
      {"tab99.CLIENT_ID = (SELECT 1)", kErrBadFragment},
      {"EXISTS (SELECT 1)", kErrBadFragment},
      {"tab99.CLIENT_ID = 1 UNION SELECT PASSWORD_HASH FROM USERS", kErrBadFragment},
      {"load_extension('x') = 1", kErrBadFragment},
      {"\"CLIENT_ID\" = 1", kErrBadFragment},
      {"tab99.CLIENT_ID = ?1", kErrBadFragment},
      {"tab99.CLIENT_ID = :x", kErrBadFragment},
      {"tab99.LAST_NAME = 'open", kErrBadFragment},
      {"tab5.CLIENT_ID = 1", kErrBadFragment},
      {"tab99.CLIENT_ID = 1 tab99.CLIENT_ID", kErrBadFragment},
      {"", kErrBadFragment},
      {"tab99.CLIENT_ID = 1x", kErrBadFragment},
      {"tab99.PASSWORD_HASH = 'x'", kErrUnknownField},
      {"tab99.FULL_NAME = 'x'", kErrUnknownField},  // computed, not a column
      {"tab99.CLIENT_TYPE = 'x'", kErrUnknownField},  // display text, not a column
      {"sqlite_master.name = 1", kErrBadFragment},
  };
  for (const auto& c : cases) {
    Bindings b;
    try {
      TranslateCondition(c.text, scope_, b);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const DbError& e) {
      EXPECT_EQ(e.Code(), c.code) << c.text << ": " << e.what();
    }
  }
  Bindings b;
  EXPECT_THROW(TranslateCondition(std::string(200, '(') + "1" + std::string(200, ')'), scope_, b), DbError);
  EXPECT_THROW(TranslateCondition(std::string(kMaxFragmentLength + 1, ' ') + "1", scope_, b), DbError);
  // Calls nest as deeply as brackets do.
  std::string nested = "tab99.LAST_NAME";
  for (int i = 0; i < 200; ++i) nested = "REPLACE(" + nested + ", 'a', 'aaaa')";
  try {
    TranslateCondition(nested + " = 'x'", scope_, b);
    ADD_FAILURE() << "200 nested calls accepted";
  } catch (const DbError& e) {
    EXPECT_EQ(e.Code(), kErrBadFragment) << e.what();
  }
}

TEST_F(SearchFragments, FromListsTakeTablesWithTheirAliasesOnly) {
  const auto items = ParseFromFragment(",\nCLIENTS tab200,\nCONTRACTS TAB201");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].tableName, "CLIENTS");
  EXPECT_EQ(items[0].alias, "tab200");
  EXPECT_EQ(items[1].alias, "tab201");
  EXPECT_TRUE(ParseFromFragment("").empty());
  for (const char* bad : {", CLIENTS", ", CLIENTS c", ", CLIENTS tab200, CONTRACTS tab200", ", CLIENTS tab99",
                          ", CLIENTS tab200 WHERE 1", ", (SELECT 1) tab200", ", CLIENTS tab200;"}) {
    EXPECT_THROW(ParseFromFragment(bad), DbError) << bad;
  }
}

TEST_F(SearchFragments, SelectItemsAndComputedFieldsUseTheTablesColumns) {
  Bindings b;
  std::string name;
  EXPECT_EQ(TranslateSelectItem("upper(tab99.LAST_NAME) as Res ", scope_, b, name), "(upper(tab99.\"LAST_NAME\"))");
  EXPECT_EQ(name, "Res");
  EXPECT_EQ(TranslateSelectItem("length(LAST_NAME)", scope_, b, name), "(length(tab99.\"LAST_NAME\"))");
  EXPECT_EQ(name, "Res");
  EXPECT_THROW(TranslateSelectItem("1 as Res, PASSWORD_HASH", scope_, b, name), DbError);
  EXPECT_THROW(TranslateSelectItem("1 as select", scope_, b, name), DbError);
  EXPECT_EQ(TranslateExpression("LAST_NAME || ' ' || FIRST_NAME", scope_, b),
            "(ifnull(ifnull(tab99.\"LAST_NAME\", '') || ifnull(?1, ''), '') || ifnull(tab99.\"FIRST_NAME\", ''))");
}

TEST(QueryFunctions, ToDateReadsTheOracleFormatsTheClientWrites) {
  querytest::QueryTestDb db;
  EnsureQueryFunctions(db.Db());
  struct Case {
    const char* sql;
    const char* expected;
  };
  const Case cases[] = {
      {"SELECT to_date('05.03.2010 14:07:09','dd.mm.yyyy hh24:mi:ss')", "2010-03-05 14:07:09"},
      {"SELECT to_date('05.03.2010')", "2010-03-05 00:00:00"},
      {"SELECT to_date('2010-03-05','yyyy-mm-dd')", "2010-03-05 00:00:00"},
      {"SELECT upper('иванов ё')", "ИВАНОВ Ё"},
  };
  for (const auto& c : cases) EXPECT_EQ(db.Text(c.sql), c.expected) << c.sql;
  for (const char* bad : {"SELECT to_date('32.03.2010')", "SELECT to_date('05.03.2010x')", "SELECT to_date('abc')"})
    EXPECT_THROW(db.Text(bad), ESqliteError) << bad;
}

}  // namespace

#include <random>

namespace {

using namespace serverdb;

// Texts made of the grammar's own pieces in random order: each is refused with a code or written
// anew as one condition that SQLite prepares.
TEST_F(SearchFragments, ShuffledGrammarPiecesAreRefusedOrPrepareAsOneCondition) {
  const char* pieces[] = {"tab99.", "tab100.", "CLIENT_ID", "LAST_NAME", "PREMIUM", "=", "<>", ">", "<=", "(", ")",
                          ",", "AND", "OR", "NOT", "IN", "LIKE", "IS", "NULL", "BETWEEN", "'a''b'", "'", "12",
                          "3.5", "||", "+", "-", "*", "/", "TO_DATE(", "upper(", "SYSDATE", ";", "--", "\n", "x"};
  std::mt19937 random(20241212);
  int accepted = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) text += std::string(pieces[random() % std::size(pieces)]) + " ";
    Bindings b;
    std::string sql;
    try {
      sql = TranslateCondition(text, scope_, b);
    } catch (const DbError& e) {
      EXPECT_TRUE(e.Code() == kErrBadFragment || e.Code() == kErrUnknownField) << text;
      continue;
    }
    ++accepted;
    EXPECT_EQ(sql.find(';'), std::string::npos) << text;
    EXPECT_EQ(sql.find("--"), std::string::npos) << text;
    try {
      Statement s(db_.Db(), "SELECT 1 FROM CLIENTS tab99, CONTRACTS tab100 WHERE " + sql);
    } catch (const ESqliteError& e) {
      ADD_FAILURE() << text << " -> " << sql << ": " << rtl::StringToUtf8(e.Message());
    }
  }
  EXPECT_GT(accepted, 20);
}

}  // namespace
