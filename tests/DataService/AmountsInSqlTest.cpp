// Amounts as every SQL the double runs for a client reads them: in currency units, as users write
// them, though the double keeps them in ten-thousandths. A parameter, a literal or a condition of
// 15 000 000 picks the contracts of 15 000 000 and more on each path, and an amount a query selects
// arrives exact.

#include "DemoServer.h"

#include "Platform/Db/Fields.h"

#include <gtest/gtest.h>

namespace {

using namespace demo_server;

constexpr double kContracts = serverdb::demo::kContracts;
constexpr double kTemplate = 90;  // the test's own report template
const char* const kByParameter = "SELECT CONTRACT_ID FROM CONTRACTS WHERE INSURED_AMOUNT >= :MIN_SUM ORDER BY CONTRACT_ID";
// Stored as the trigger's lookup in SetUp and sent word for word by the operator.
const char* const kByLiteral = "SELECT CONTRACT_ID AS id FROM CONTRACTS WHERE INSURED_AMOUNT >= 15000000";

// Returns -1 for a failed call, which no real count equals, and does not try to read rows from an
// error reply.
int Count(const Outcome& o) {
  EXPECT_EQ(o.code, 0) << o.reply;
  return o.code == 0 ? Rows(o)->RecordCount() : -1;
}

// The amount a report parameter of the kind "дробное" carries.
void MinimumSum(TPacker& p) {
  p.AddString(u"Parameter0", u"MIN_SUM");
  p.AddInteger(u"Parameter0Type", 1);
  p.AddDouble(u"Parameter0Beg", 15000000);
}

class AmountsInSql : public ::testing::Test {
 protected:
  void SetUp() override {
    // A template of its own for the operator's role, whose query filters by the parameter, and a
    // trigger lookup whose text names the amount.
    serverdb::Database& db = server_.Db();
    // Id 90 serves as the key of each row inserted here and has to agree with kTemplate, which the
    // requests send.
    db.Exec("INSERT INTO LM_TEMPLATES (LM_TEMPLATE_ID, TEMPLATE_NAME, TEMPLATE_VERSION, TEMPLATE_TYPE_ID) "
            "VALUES (90, 'Крупные договоры', '2', 10)");
    serverdb::Statement q(db, "INSERT INTO LM_TEMPLATE_SQLS (LM_TEMPLATE_SQL_ID, LM_TEMPLATE_ID, SQL_ID, SQL_ORDER, "
                              "SQL_TYPE_ID, SQL_NAME, BODY) VALUES (90, 90, 1, 1, 1, 'Договоры', ?)");
    q.BindBlob(1, kByParameter).Run();
    db.Exec("INSERT INTO TEMPLATES_ROLES VALUES (90, 90, 2)");
    serverdb::Statement t(db, "INSERT INTO SYSTEM_TRIGGERS_PARAMETERS (SYSTEM_TRIGGER_PARAMETER_ID, SYSTEM_TRIGGER_ID, "
                              "PARAMETER_NAME, SQL) VALUES (90, (SELECT min(SYSTEM_TRIGGER_ID) FROM SYSTEM_TRIGGERS "
                              "WHERE TABLE_ID = 109), 'CONTRACT', ?)");
    t.Bind(1, kByLiteral).Run();
  }

  // Reads the database directly, where amounts are in ten-thousandths: 15 000 000 × 10 000 = 150
  // 000 000 000. The count therefore does not depend on the conversion under test.
  std::int64_t Large() { return server_.Scalar("SELECT count(*) FROM CONTRACTS WHERE INSURED_AMOUNT >= 150000000000"); }

  DemoServer server_;
};

TEST_F(AmountsInSql, EveryPathComparesAmountsInUnits) {
  const std::int64_t large = Large();
  ASSERT_GT(large, 0);
  // The two counts have to differ for the test to prove something. Compared unscaled, 15 000 000
  // would mean 1 500 units and could let every contract through.
  ASSERT_LT(large, server_.Scalar("SELECT count(*) FROM CONTRACTS"));
  struct Path {
    const char* what;
    std::function<int(DemoServer&)> count;
  };
  const Path paths[] = {
      {"a query with an amount parameter",
       [](DemoServer& s) {
         return Count(s.Call<Lumar>(u"admin", "GetQueryResult", [](TPacker& p) {
           p.AddString(u"SQL", rtl::Utf8ToString(kByParameter));
           MinimumSum(p);
         }));
       }},
      {"a template's query run for its dialog",
       [](DemoServer& s) {
         // No SQL text goes along: the template and SQL_ID lead to the stored query, kByParameter.
         return Count(s.Call<Lumar>(u"ivanova", "GetQueryResult", [](TPacker& p) {
           p.AddDouble(u"TemplateId", kTemplate);
           p.AddDouble(u"SQL_ID", 1);
           MinimumSum(p);
         }));
       }},
      {"a template's report",
       [](DemoServer& s) {
         const Outcome o = s.Call<Lumar>(u"ivanova", "GenerateReport", [](TPacker& p) {
           p.AddDouble(u"TemplateID", kTemplate);
           p.AddString(u"ReportExportFormat", u"10");
           MinimumSum(p);
         });
         EXPECT_EQ(o.code, 0) << o.reply;
         int lines = 0;
         // Counts line breaks, stepping over both characters of each; a header and three rows give
         // four breaks and a result of 3.
         for (std::size_t at = o.reply.find("\r\n"); at != std::string::npos; at = o.reply.find("\r\n", at + 2)) ++lines;
         return lines - 1;  // less the header
       }},
      {"a trigger parameter's lookup",
       [](DemoServer& s) {
         return Count(s.Call<Lumar>(u"ivanova", "GetQueryResult",
                                    [](TPacker& p) { p.AddString(u"SQL", rtl::Utf8ToString(kByLiteral)); }));
       }},
      {"a search's condition",
       [](DemoServer& s) {
         return Count(s.Call<Dyno>(u"ivanova", "GetTableData", [](TPacker& p) {
           p.AddDouble(u"Search_In_Table_ID", kContracts);
           // The condition is a fragment without a SELECT, written against the alias tab99; its
           // amount is in units like the others.
           p.AddString(u"Additional_Condition", u"tab99.INSURED_AMOUNT >= 15000000");
         }));
       }},
  };
  for (const Path& path : paths) {
    SCOPED_TRACE(path.what);
    EXPECT_EQ(path.count(server_), large);
  }
  // A text that names the stored table past what the run shows of it is refused.
  EXPECT_NE(server_.Call<Lumar>(u"admin", "GetQueryResult", [](TPacker& p) {
    // With main. in front the name means the stored table itself, whose ten-thousandths would make
    // 15 000 000 stand for 1 500 units. An error is wanted here, not a wrong list.
    p.AddString(u"SQL", u"SELECT CONTRACT_ID FROM main.CONTRACTS WHERE INSURED_AMOUNT >= 15000000");
  }).code, 0);
}

// The operator's view right on contracts limited to the large ones: lists and report texts alike.
TEST_F(AmountsInSql, AViewConditionOnAnAmountLimitsListsAndReportsAlike) {
  const std::int64_t large = Large();
  // The condition belongs to role 2 and keeps the %ALIAS% mark where the table's alias goes. Its
  // amount is in units, while Large counts in stored form.
  server_.Db().Exec("UPDATE ROLES_ACTIONS SET CONDITIONS_SQL = '%ALIAS%.INSURED_AMOUNT >= 15000000' "
                    "WHERE ROLE_ID = 2 AND TABLE_ID = 109 AND ACTION_TYPE_ID = 1");
  EXPECT_EQ(Count(server_.Call<Dyno>(u"ivanova", "GetTableData",
                                     [](TPacker& p) { p.AddDouble(u"Search_In_Table_ID", kContracts); })),
            large);
  const Outcome o = server_.Call<Lumar>(u"ivanova", "GetQueryResult", [](TPacker& p) {
    p.AddDouble(u"TemplateId", kTemplate);
    p.AddDouble(u"SQL_ID", 1);
    p.AddString(u"Parameter0", u"MIN_SUM");
    p.AddInteger(u"Parameter0Type", 1);
    // A minimum of 0 makes the query's own filter let every non-negative amount through, so the
    // limit to large contracts comes from the right's condition.
    p.AddDouble(u"Parameter0Beg", 0);
  });
  EXPECT_EQ(Count(o), large);
}

// An edit right that holds only for contracts above 15 000 000.
TEST_F(AmountsInSql, AnEditConditionOnAnAmountComparesUnits) {
  serverdb::Database& db = server_.Db();
  const std::int64_t ivanova = server_.Scalar("SELECT USER_ID FROM USERS WHERE DISTINGUISHED_NAME = 'ivanova'");
  // An action of role 2 on contracts that already carries conditions; the new amount condition is
  // added to those.
  const std::int64_t action = server_.Scalar(
      "SELECT DISTINCT ROLE_ACTION_ID FROM ACCEPT_ACTION_CONDITIONS WHERE ROLE_ACTION_ID IN "
      "(SELECT ROLE_ACTION_ID FROM ROLES_ACTIONS WHERE ROLE_ID = 2 AND TABLE_ID = 109)");
  serverdb::Statement cond(db, "INSERT INTO ACCEPT_ACTION_CONDITIONS VALUES (90, ?1, (SELECT TABLE_FIELD_ID FROM "
                               "TABLES_FIELDS WHERE TABLE_ID = 109 AND FIELD_NAME = 'INSURED_AMOUNT'), 2, 6, '15000000')");
  cond.Bind(1, action).Run();
  // Two of her active contracts: one of 10 000 000, one of 20 000 000.
  const std::string own = "FROM CONTRACTS WHERE ACTIVE_BOOL = 1 AND CREATED_BY_USER_ID = " + std::to_string(ivanova);
  // Lowest and highest id give two different contracts if she has at least two; the checks below
  // stop the test otherwise.
  const std::int64_t small = server_.Scalar("SELECT min(CONTRACT_ID) " + own);
  const std::int64_t big = server_.Scalar("SELECT max(CONTRACT_ID) " + own);
  ASSERT_GT(small, 0);
  ASSERT_NE(small, big);
  // Stored form again: 10 000 000 units are written as 100 000 000 000, below the limit, and the
  // next line puts the other contract above it.
  db.Exec("UPDATE CONTRACTS SET INSURED_AMOUNT = 100000000000 WHERE CONTRACT_ID = " + std::to_string(small));
  db.Exec("UPDATE CONTRACTS SET INSURED_AMOUNT = 200000000000 WHERE CONTRACT_ID = " + std::to_string(big));
  auto premium = [&](std::int64_t contract, double value) {
    return server_.Call<Dyno>(u"ivanova", "SetTableRecords", [&](TPacker& p) {
      p.AddDouble(u"Set_In_Table_ID", kContracts);
      p.AddDouble(u"CONTRACT_ID", static_cast<double>(contract));
      p.AddDouble(u"PREMIUM", value);
    });
  };
  EXPECT_EQ(premium(small, 111).code, kRefused);
  EXPECT_EQ(premium(big, 222).code, 0);
  // Premiums are stored in ten-thousandths too: 111 becomes 1110000 and 222 becomes 2220000. With
  // the codes above, one match shows that the accepted change was written and the refused one was
  // not.
  EXPECT_EQ(server_.Scalar("SELECT count(*) FROM CONTRACTS WHERE PREMIUM IN (1110000, 2220000)"), 1);
}

// What a query selects of an amount arrives exact however the text reaches it; what it computes
// from amounts is in units.
TEST_F(AmountsInSql, SelectedAmountsArriveExactAndComputedOnesInUnits) {
  // This is 99 999 999 999 999.99 units. Near the stored number doubles lie 128 apart, so a value
  // carried through a double would not come back with the same last digits.
  server_.Db().Exec("UPDATE CONTRACTS SET INSURED_AMOUNT = 999999999999999900 WHERE CONTRACT_ID = 2001");
  // The amount is reached by its own name, under a quoted alias, through a subquery and through a
  // star. The last condition compares in units and passes by only 0.99.
  const struct Case {
    const char* sql;
    const char16_t* column;
  } cases[] = {
      {"SELECT INSURED_AMOUNT FROM CONTRACTS WHERE CONTRACT_ID = 2001", u"INSURED_AMOUNT"},
      {"SELECT c.INSURED_AMOUNT AS \"Страховая сумма\" FROM CONTRACTS c WHERE c.CONTRACT_ID = 2001", u"Страховая сумма"},
      {"SELECT x.A FROM (SELECT INSURED_AMOUNT AS A, CONTRACT_ID FROM CONTRACTS) x WHERE x.CONTRACT_ID = 2001", u"A"},
      {"SELECT * FROM CONTRACTS WHERE CONTRACT_ID = 2001 AND INSURED_AMOUNT > 99999999999999", u"INSURED_AMOUNT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const Outcome o = server_.Call<Lumar>(u"admin", "GetQueryResult",
                                          [&](TPacker& p) { p.AddString(u"SQL", rtl::Utf8ToString(c.sql)); });
    ASSERT_EQ(o.code, 0) << o.reply;
    auto rows = Rows(o);
    ASSERT_EQ(rows->RecordCount(), 1);
    ASSERT_NE(rows->FindField(c.column), nullptr);
    EXPECT_EQ(rows->FieldByName(c.column)->DataType(), ftBCD);
    // Scaled gives the whole number of ten-thousandths, so the comparison has no rounding.
    EXPECT_EQ(rows->FieldByName(c.column)->AsCurrency().Scaled(), 999999999999999900);
  }
  // Leaving out contract 2001 keeps its huge amount from drowning the others in a floating-point
  // sum.
  const Outcome sum = server_.Call<Lumar>(u"admin", "GetQueryResult", [](TPacker& p) {
    p.AddString(u"SQL", u"SELECT SUM(INSURED_AMOUNT) AS S, MAX(PREMIUM) * 2 AS P FROM CONTRACTS WHERE CONTRACT_ID <> 2001");
  });
  ASSERT_EQ(sum.code, 0) << sum.reply;
  auto rows = Rows(sum);
  EXPECT_DOUBLE_EQ(rows->FieldByName(u"S")->AsFloat(),
                   static_cast<double>(server_.Scalar("SELECT SUM(INSURED_AMOUNT) FROM CONTRACTS WHERE CONTRACT_ID <> 2001")) / 10000);
  // MAX(PREMIUM) * 2 in units is the stored maximum times 2 / 10 000, hence the division by 5 000.
  EXPECT_DOUBLE_EQ(rows->FieldByName(u"P")->AsFloat(),
                   static_cast<double>(server_.Scalar("SELECT MAX(PREMIUM) FROM CONTRACTS WHERE CONTRACT_ID <> 2001")) / 5000);
}

}  // namespace
