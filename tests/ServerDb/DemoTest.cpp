/*
 * Checks the seeded demo and large-catalogue databases against the metadata that describes them,
 * and against the readers, rights checks and client loaders that use them. Read-only tests share
 * one in-memory database, built on first use by a helper, while tests that change rows, columns or
 * stored queries build their own, so the exact counts expected of the shared one hold in whatever
 * order the tests run. Many checks write a reply into a packet, read it back as the client would
 * and compare it with SQL on the same database. The upgrade tests put a fresh database into an
 * earlier form, open it twice and expect the second opening to change nothing more.
 */
#include "App/ReportTool/ReportTool.h"
#include "Platform/Report/Fr3Model.h"
#include "server/db/DataSets.h"
#include "server/db/Demo.h"
#include "server/db/Directories.h"
#include "server/db/Rights.h"

#include "ServerDbTestSupport.h"

#include "Utils/Data/DataSetPacket.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Metadata/RightsChecks.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <unistd.h>

using namespace serverdb;
using namespace serverdb_test;

namespace {

// One demo database for the whole file: building it hashes six passwords.
Database& Demo() {
  // Both statics are initialised in this order on the first call, so the lambda finds an open
  // database. If the build throws, the flag stays uninitialised and the next call runs the lambda
  // again on the same object.
  static Database db(":memory:");
  static const bool created = [] {
    DemoOptions options;
    // The common password applies to users without an entry of their own. The entry for admin
    // replaces it, which the logon test relies on when it expects admin to be refused with the
    // common one.
    options.password = u"пароль-демо";
    options.passwords[u"admin"] = u"админ";
    // A fixed moment, noon of that day because the fraction counts parts of a day, keeps the
    // seeded dates the same from run to run.
    options.now = EncodeDate(2025, 6, 16) + 0.5;
    CreateDemoDatabase(db, options);
    return true;
  }();
  (void)created;
  // The reference is to a database shared by several tests, so a caller must leave its rows and
  // schema as they are.
  return db;
}

// A query that gives no value becomes -1, which no count(*) can return, so it fails a comparison
// with 0 instead of passing as an empty result.
std::int64_t Count(const std::string& sql) { return QueryInt(Demo(), sql).value_or(-1); }

std::string Upper(std::string s) {
  // The cast to unsigned char is required: toupper is undefined for negative values, and bytes of
  // UTF-8 text beyond ASCII are negative where char is signed. In the C locale such bytes stay
  // unchanged, so only Latin letters are folded.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct TableRow {
  std::int64_t id;
  std::string name, key;
};

// The rows are copied out before returning, so callers can run further statements inside their
// loop without keeping this one open. Result columns are counted from 0, while bound parameters
// elsewhere are counted from 1.
std::vector<TableRow> AllTables() {
  std::vector<TableRow> out;
  Statement st(Demo(), "SELECT TABLE_ID, TABLE_NAME, PRIMARY_KEY_FIELD FROM TABLES ORDER BY TABLE_ID");
  while (st.Step()) out.push_back({st.Int64(0), st.Text(0 + 1), st.Text(2)});
  return out;
}

}  // namespace

// Walks the tables and compares, in both directions, the columns SQLite reports with the rows of
// TABLES_FIELDS, then checks the key sequence of the table.
TEST(ServerDb, DemoStorageMatchesItsMetadata) {
  Database& db = Demo();
  for (const TableRow& t : AllTables()) {
    SCOPED_TRACE(t.name);
    // Names are kept in upper case on both sides, so a difference in letter case between schema
    // and metadata does not count as a mismatch.
    std::set<std::string> stored;
    Statement info(db, "SELECT name FROM pragma_table_info(?)");
    info.Bind(1, t.name);
    while (info.Step()) stored.insert(Upper(info.Text(0)));
    ASSERT_FALSE(stored.empty()) << "no storage";
    EXPECT_TRUE(stored.count(Upper(t.key)));
    std::set<std::string> described;
    Statement fields(db,
                     "SELECT FIELD_NAME, VIRTUAL_BOOL, TABLE_FIELD_ID, FIELD_ORDER_NUMBER, DATA_TYPE_ID FROM TABLES_FIELDS "
                     "WHERE TABLE_ID = ? ORDER BY FIELD_ORDER_NUMBER");
    fields.Bind(1, t.id);
    int order = 0;
    while (fields.Step()) {
      const std::string name = Upper(fields.Text(0));
      described.insert(name);
      // The counter rises with each row, so the order numbers must be exactly 1, 2, 3 and so on; a
      // gap or a duplicate fails.
      EXPECT_EQ(fields.Int64(3), ++order) << name;
      // Field ids are derived from the table and the position: the third field of table 106 must
      // be 10603. Inserting a field in the middle of a table therefore shifts the ids of those
      // after it.
      EXPECT_EQ(fields.Int64(2), t.id * 100 + order) << name;
      // Stored unless virtual; a virtual expression field is always virtual.
      EXPECT_EQ(stored.count(name) != 0, fields.Int64(1) == 0) << name;
      // The rule goes one way only: a field of this type must be virtual, but a virtual field may
      // have another type.
      if (fields.Int64(4) == 9) {
        EXPECT_EQ(fields.Int64(1), 1) << name;
      }
    }
    // Every stored column is described, except the password columns no reply may carry.
    for (const std::string& c : stored) {
      // rfind with position 0 can match only at the start, so this is a prefix test. The columns
      // it finds are left out of the metadata check, but they may occur in USERS alone.
      if (c.rfind("PASSWORD_", 0) == 0) {
        EXPECT_EQ(t.name, "USERS");
        continue;
      }
      EXPECT_TRUE(described.count(c)) << c;
    }
    // Sequences start above the seeded keys.
    const auto top = QueryInt(db, "SELECT max(" + QuoteName(t.key) + ") FROM " + QuoteName(t.name));
    // A sequence is found by the id of its table, and the row must exist even when the table is
    // empty.
    Statement seq(db, "SELECT NEXT_VALUE FROM SYS_SEQUENCES WHERE SEQUENCE_ID = ?");
    seq.Bind(1, t.id);
    ASSERT_TRUE(seq.Step());
    // max() over an empty table is NULL and leaves no value, so there is nothing to compare.
    // Otherwise the next value must be strictly greater: a largest key of 9 needs at least 10, or
    // the next insert would collide.
    if (top) {
      EXPECT_GT(seq.Int64(0), *top);
    }
  }
}

// Checks the reference catalogue row by row, follows the link references into the business data,
// and then runs queries that must each count zero violations.
TEST(ServerDb, DemoReferencesPreviewsAndLinksHold) {
  Database& db = Demo();
  // Each reference's fields belong to its tables; numbers run from 1 per master without gaps.
  Statement refs(db,
                 "SELECT r.TABLE_REFERENCE_ID, r.REFERENCE_TYPE_ID, r.MASTER_TABLE_ID, mf.TABLE_ID, r.FOREIGN_TABLE_ID, "
                 "ff.TABLE_ID, r.REFERENCE_ORDER_NUMBER, r.BUNDLE_TABLE_ID, bm.TABLE_ID, bf.TABLE_ID, mf.FIELD_NAME, "
                 "ff.FIELD_NAME, mt.TABLE_NAME, ft.TABLE_NAME FROM TABLES_REFERENCES r "
                 "JOIN TABLES_FIELDS mf ON mf.TABLE_FIELD_ID = r.MASTER_FIELD_ID "
                 "JOIN TABLES_FIELDS ff ON ff.TABLE_FIELD_ID = r.FOREIGN_FIELD_ID "
                 "JOIN TABLES mt ON mt.TABLE_ID = r.MASTER_TABLE_ID JOIN TABLES ft ON ft.TABLE_ID = r.FOREIGN_TABLE_ID "
                 "LEFT JOIN TABLES_FIELDS bm ON bm.TABLE_FIELD_ID = r.BT_MASTER_FIELD_ID "
                 "LEFT JOIN TABLES_FIELDS bf ON bf.TABLE_FIELD_ID = r.BT_FOREIGN_FIELD_ID "
                 "ORDER BY r.MASTER_TABLE_ID, r.REFERENCE_ORDER_NUMBER");
  // A master table seen for the first time starts from 0, so its first reference must have number
  // 1. This works because the query is sorted by master table and then by number: the series 1, 2,
  // 4 fails at the third row, where 3 is expected.
  std::map<std::int64_t, std::int64_t> lastOrder;
  int rows = 0, links = 0;
  while (refs.Step()) {
    ++rows;
    SCOPED_TRACE("reference " + std::to_string(refs.Int64(0)));
    // The joined field row brings its own table id. Comparing it with the id stored in the
    // reference catches a field taken from another table.
    EXPECT_EQ(refs.Int64(2), refs.Int64(3));
    EXPECT_EQ(refs.Int64(4), refs.Int64(5));
    EXPECT_EQ(refs.Int64(6), ++lastOrder[refs.Int64(2)]);
    // References of this type go through a third table, and both of its linking fields must belong
    // to it. The outer joins above keep the references that have no such fields in the result.
    if (refs.Int64(1) == 4) {
      EXPECT_EQ(refs.Int64(7), refs.Int64(8));
      EXPECT_EQ(refs.Int64(7), refs.Int64(9));
    }
    if (refs.Int64(1) == 2) {
      // The seed keeps its links: every non-null link value names an existing row.
      ++links;
      const std::string master = refs.Text(12), field = refs.Text(10), foreign = refs.Text(13), key = refs.Text(11);
      // Counts the rows whose link has a value but no matching row in the foreign table. An empty
      // link is allowed, so NULL is excluded before the search.
      EXPECT_EQ(Count("SELECT count(*) FROM " + QuoteName(master) + " m WHERE m." + QuoteName(field) +
                      " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM " + QuoteName(foreign) + " f WHERE f." +
                      QuoteName(key) + " = m." + QuoteName(field) + ")"),
                0)
          << master << "." << field << " -> " << foreign;
    }
  }
  // The lower bounds keep the loop from passing with little or nothing to check. The inner joins
  // drop a reference whose field or table row is missing, so a damaged catalogue could otherwise
  // just give fewer rows.
  EXPECT_GT(rows, 40);
  EXPECT_GT(links, 30);
  // Type-1 child rows point at existing parents too.
  for (const char* check : {"SELECT count(*) FROM INSURED_OBJECTS o LEFT JOIN CONTRACTS c USING (CONTRACT_ID) "
                            "WHERE c.CONTRACT_ID IS NULL",
                            "SELECT count(*) FROM CLAIMS x LEFT JOIN INSURANCE_CASES c USING (CASE_ID) WHERE c.CASE_ID IS NULL",
                            "SELECT count(*) FROM CLAIMS WHERE (APPLICANT_TABLE_ID = 106 AND APPLICANT_ID NOT IN "
                            "(SELECT CLIENT_ID FROM CLIENTS)) OR (APPLICANT_TABLE_ID = 105 AND APPLICANT_ID NOT IN "
                            "(SELECT AGENT_ID FROM AGENTS))",
                            "SELECT count(*) FROM RECORD_PREVIEW_FIELDS p JOIN TABLES_FIELDS f USING (TABLE_FIELD_ID) "
                            "WHERE f.TABLE_ID <> p.TABLE_ID",
                            "SELECT count(*) FROM TABLES t WHERE t.TABLE_ID >= 101 AND NOT EXISTS "
                            "(SELECT 1 FROM RECORD_PREVIEW_FIELDS p WHERE p.TABLE_ID = t.TABLE_ID)",
                            "SELECT count(*) FROM INPUT_CHECKING_FIELDS i LEFT JOIN TABLES_FIELDS f USING (TABLE_FIELD_ID) "
                            "WHERE f.TABLE_FIELD_ID IS NULL",
                            "SELECT count(*) FROM SYSTEM_TRIGGERS t JOIN TABLES_FIELDS f ON f.TABLE_FIELD_ID = t.BUTTON_FIELD_ID "
                            "WHERE f.TABLE_ID <> t.TABLE_ID",
                            "SELECT count(*) FROM MAIN_MENU_ITEMS m WHERE m.PARENT_MAIN_MENU_ITEM_ID IS NOT NULL AND NOT EXISTS "
                            "(SELECT 1 FROM MAIN_MENU_ITEMS p WHERE p.MAIN_MENU_ITEM_ID = m.PARENT_MAIN_MENU_ITEM_ID)",
                            "SELECT count(*) FROM DIRECTORIES WHERE DIRECTORY_ID <> TABLE_ID",
                            "SELECT count(*) - count(DISTINCT SYSTEM_TRIGGER_NAME) FROM SYSTEM_TRIGGERS"})
    EXPECT_EQ(Count(check), 0) << check;
  // The sizes the plan gives: directories small, main tables of 20 to 60 rows.
  struct Size {
    // The name is put into the SQL text unquoted, which works because the list holds only plain
    // identifiers.
    const char* table;
    int rows;
  } sizes[] = {{"CLIENT_TYPES", 3}, {"INSURANCE_PRODUCTS", 8}, {"EVENT_TYPES", 6}, {"CASE_STATUSES", 5},
               {"AGENTS", 20}, {"CLIENTS", 50}, {"BLANK_RANGES", 25}, {"H_BLANK_RANGES", 30}, {"CONTRACTS", 40},
               {"INSURED_OBJECTS", 60}, {"CONTRACT_AGENTS", 45}, {"INSURANCE_EVENTS", 30}, {"INSURANCE_CASES", 30},
               {"CLAIMS", 40}, {"PAYMENT_ORDERS", 25}, {"SETTLEMENTS", 30}, {"BRANCHES", 4}, {"SYSTEM_DELIMITER", 3},
               {"SYSTEM_TRIGGERS", 19}, {"LM_TEMPLATES", 6}, {"SYSTEM_PICTURES", 5}, {"AUDIT_SETTINGS", 4}};
  // The sizes are exact, so adding or removing a seeded row means changing the list above too.
  for (const Size& s : sizes) EXPECT_EQ(Count(std::string("SELECT count(*) FROM ") + s.table), s.rows) << s.table;
}

TEST(ServerDb, DemoTextFitsTheClientCodePage) {
  // The catalogue and the directories travel as Windows-1251: a character outside it would arrive
  // as "?". Rows of the other business tables travel as UTF-16 and may hold any letter.
  Database& db = Demo();
  // Counts the tables that are skipped. The check after the loop needs at least one, which shows
  // that the filter really separates the two groups.
  int wideOnly = 0;
  for (const TableRow& t : AllTables()) {
    // A row comes back only for a table with an id of 101 or more that is not listed in
    // DIRECTORIES; such a table may hold any letter and is skipped.
    Statement rowsOnly(db, "SELECT 1 FROM TABLES t WHERE upper(t.TABLE_NAME) = upper(?1) AND t.TABLE_ID >= 101 AND "
                           "NOT EXISTS (SELECT 1 FROM DIRECTORIES d WHERE d.TABLE_ID = t.TABLE_ID)");
    rowsOnly.Bind(1, t.name);
    if (rowsOnly.Step()) {
      ++wideOnly;
      continue;
    }
    Statement info(db, "SELECT name, type FROM pragma_table_info(?)");
    info.Bind(1, t.name);
    while (info.Step()) {
      // Only columns declared as TEXT are read, so text held in columns of another declared type
      // is not examined here.
      if (info.Text(1) != "TEXT") continue;
      Statement values(db, "SELECT " + QuoteName(info.Text(0)) + " FROM " + QuoteName(t.name));
      while (values.Step()) {
        const String text = rtl::Utf8ToString(values.Text(0));
        // A result of -1 marks a character without a place in the code page. The first letter of
        // Құлымбетова is one: the name may stand in CLIENTS, but it would fail this check in a
        // directory.
        for (char16_t c : text) ASSERT_NE(rtl::WideCharToAnsi(c), -1) << t.name << "." << info.Text(0);
      }
    }
  }
  EXPECT_GT(wideOnly, 0);
  // The client of Kazakhstan, named in Kazakh.
  Statement kazakh(db, "SELECT LAST_NAME || ' ' || FIRST_NAME FROM CLIENTS WHERE CLIENT_ID = 1022");
  ASSERT_TRUE(kazakh.Step());
  EXPECT_EQ(kazakh.Text(0), "Құлымбетова Әйгерім");
}

// Sends the directories and the database description through the packet writer and back, and
// checks which tables are offered as directories at all.
TEST(ServerDb, DemoDirectoriesAndDescriptionLoad) {
  Database& db = Demo();
  // FindUser gives an optional value; it is dereferenced unchecked, so the seed must contain this
  // user.
  const std::int64_t admin = *FindUser(db, u"admin");
  auto list = DirectoryList(db, admin);
  EXPECT_GT(list->RecordCount(), 20);
  // Every listed directory loads and survives the packet writer and reader.
  for (list->First(); !list->Eof(); list->Next()) {
    const double id = list->FieldByName(u"Directory_ID")->AsFloat();
    SCOPED_TRACE(id);
    auto rows = DirectoryRows(db, admin, id);
    AnsiString text;
    {
      // The packer works on the buffer through a pointer. Its scope ends before the reader below
      // opens the same buffer, so the two never share it.
      TPacker reply(&text);
      PutDataSet(reply, *rows, 0);
    }
    TdxMemData back;
    TPacker packer(&text);
    GetDataSetFromPacket(&packer, &back, 0, false);
    EXPECT_EQ(back.RecordCount(), rows->RecordCount());
    // The column RecId, when present after reading, belongs to the in-memory set and was not sent,
    // so it is taken off: five columns written may come back as six.
    EXPECT_EQ(back.FieldCount() - (back.FindField(u"RecId") ? 1 : 0), rows->FieldCount());
  }
  // Only the look-up tables are directories: contracts, cases and claims are read from the server.
  for (int business : {demo::kClients, demo::kContracts, demo::kInsuranceCases, demo::kClaims})
    EXPECT_FALSE(list->Locate(u"Directory_ID", static_cast<double>(business), {})) << business;
  for (int lookup : {demo::kClientTypes, demo::kInsuranceProducts, demo::kAgents, demo::kBlankRanges})
    EXPECT_TRUE(list->Locate(u"Directory_ID", static_cast<double>(lookup), {})) << lookup;
  // Display texts of links follow the preview fields.
  auto ranges = DirectoryRows(db, admin, demo::kBlankRanges);
  // The fields below are read from the current row, so an empty set must end the test first.
  ASSERT_FALSE(ranges->IsEmpty());
  EXPECT_FALSE(ranges->FieldByName(u"AGENT")->AsString().empty());
  auto menu = DirectoryRows(db, admin, 14);
  for (menu->First(); !menu->Eof(); menu->Next()) EXPECT_FALSE(menu->FieldByName(u"lvl")->IsNull());

  AnsiString text;
  {
    TPacker reply(&text);
    WriteDBDescription(db, reply);
  }
  // The description is one packet holding several data sets addressed by index, and indexes 0 to 9
  // must all be readable. Since RecId may account for one field, more than one shows that real
  // columns arrived.
  for (int i = 0; i < 10; ++i) {
    TdxMemData back;
    TPacker packer(&text);
    GetDataSetFromPacket(&packer, &back, i, false);
    EXPECT_GT(back.FieldCount(), 1) << i;
  }
}

// Runs each user through the password check, the delimiters and the directory list, then samples
// table rights and the rows behind them.
TEST(ServerDb, DemoUsersRolesAndLogons) {
  Database& db = Demo();
  struct Case {
    String name, password;
    int code;
    // The number of delimiters the user has. It is looked up by name alone, so it is expected for
    // refused logons too.
    std::size_t delimiters;
    bool directories;
  } cases[] = {
      {u"admin", u"админ", 0, 3, true},          {u"admin", u"пароль-демо", kWrongPassword, 3, true},
      {u"ivanova", u"пароль-демо", 0, 1, true},  {u"petrov", u"пароль-демо", 0, 2, true},
      {u"sidorov", u"пароль-демо", 0, 1, true},  {u"blocked", u"пароль-демо", kUserInactive, 1, true},
      {u"norole", u"пароль-демо", 0, 1, false},
  };
  // The columns vary independently: blocked gives the right password and is refused as inactive,
  // while norole logs on with code 0 but sees no directory, because logging on does not need a
  // role.
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.name));
    EXPECT_EQ(CodeOf([&] { CheckPassword(db, c.name, c.password, u"", kNow); }), c.code);
    EXPECT_EQ(UserDelimiters(db, c.name).size(), c.delimiters);
    EXPECT_EQ(DirectoryList(db, *FindUser(db, c.name))->RecordCount() > 0, c.directories);
  }
  const std::int64_t ivanova = *FindUser(db, u"ivanova"), sidorov = *FindUser(db, u"sidorov");
  // Each pair contrasts one granted right with one withheld from the same user, so a check that
  // always answered yes, or always no, would fail.
  EXPECT_TRUE(HasTableRight(db, ivanova, demo::kContracts, kActionEdit));
  EXPECT_FALSE(HasTableRight(db, ivanova, FindSystemTable("USERS")->id, kActionView));
  EXPECT_TRUE(HasTableRight(db, sidorov, demo::kClients, kActionExport));
  EXPECT_FALSE(HasTableRight(db, sidorov, demo::kContracts, kActionExport));
  EXPECT_EQ(UserRightsRows(db, ivanova, RightsSet::AcceptActionConditions)->RecordCount(), 2);
  EXPECT_EQ(UserRightsRows(db, ivanova, RightsSet::RolesActionsFields)->RecordCount(), 5);
  // The auditor's reports: templates are for roles 1 and 2 only.
  EXPECT_EQ(Count("SELECT count(*) FROM TEMPLATES_ROLES WHERE ROLE_ID = 3"), 0);
}

// Follows the names written inside the form layout and the trigger bodies back to the metadata
// rows they must match.
TEST(ServerDb, DemoLayoutAndTriggerBodiesMatchTheMetadata) {
  Database& db = Demo();
  Statement xml(db, "SELECT XML FROM TABLES WHERE TABLE_ID = ?");
  xml.Bind(1, demo::kInsuranceCases);
  ASSERT_TRUE(xml.Step());
  pugi::xml_document doc;
  // The stored layout has to parse before any node is looked up; otherwise the searches below
  // would find nothing.
  ASSERT_TRUE(doc.load_string(xml.Blob(0).c_str()));
  ASSERT_STREQ(doc.first_child().name(), "tabpanel");
  int controls = 0;
  for (pugi::xpath_node n : doc.select_nodes("//control | //label")) {
    ++controls;
    Statement f(db, "SELECT 1 FROM TABLES_FIELDS WHERE TABLE_ID = ? AND FIELD_NAME = ?");
    // A node without the attribute gives an empty string, which matches no field and is reported.
    // Unlike the storage test, this query does not fold letter case on either side.
    f.Bind(1, demo::kInsuranceCases).Bind(2, n.node().attribute("fieldname").value());
    EXPECT_TRUE(f.Step()) << n.node().attribute("fieldname").value();
  }
  // An XPath that matched nothing would make the loop pass without a check, so a minimum number of
  // nodes is required.
  EXPECT_GT(controls, 8);
  // The grid names a detail reference of the table; the button a trigger of it.
  pugi::xml_node grid = doc.select_node("//grid").node();
  Statement ref(db,
                "SELECT count(*) FROM TABLES_REFERENCES r JOIN TABLES t ON t.TABLE_ID = r.FOREIGN_TABLE_ID "
                "JOIN TABLES_FIELDS f ON f.TABLE_FIELD_ID = r.FOREIGN_FIELD_ID WHERE r.MASTER_TABLE_ID = ? "
                "AND t.TABLE_NAME = ? AND f.FIELD_NAME = ?");
  ref.Bind(1, demo::kInsuranceCases).Bind(2, grid.attribute("tablename").value()).Bind(3, grid.attribute("fieldname").value());
  ASSERT_TRUE(ref.Step());
  // Exactly one reference must fit. With none the grid would have no detail to show, and with two
  // the table and field names would not tell which is meant.
  EXPECT_EQ(ref.Int64(0), 1);
  Statement trig(db, "SELECT count(*) FROM SYSTEM_TRIGGERS WHERE TABLE_ID = ? AND SYSTEM_TRIGGER_NAME = ?");
  trig.Bind(1, demo::kInsuranceCases).Bind(2, doc.select_node("//button").node().attribute("trigger").value());
  ASSERT_TRUE(trig.Step());
  EXPECT_EQ(trig.Int64(0), 1);
  // Bodies that mark tables name real ones.
  Statement bodies(db, "SELECT SYSTEM_TRIGGER_BODY FROM SYSTEM_TRIGGERS");
  while (bodies.Step()) {
    const std::string body = bodies.Blob(0);
    // The search resumes two characters on, just past the marker, so a body may name several
    // tables. In "T#CLAIMS;" the marker is at 0 and the name ends at 8, so six characters from
    // position 2 give CLAIMS.
    for (std::size_t at = body.find("T#"); at != std::string::npos; at = body.find("T#", at + 2)) {
      std::size_t end = at + 2;
      while (end < body.size() && (std::isalnum(static_cast<unsigned char>(body[end])) || body[end] == '_')) ++end;
      // The scan accepts only letters, digits and underscores, so the name cannot contain a quote
      // that would end the SQL literal. A marker with no name after it counts 0 tables and fails.
      EXPECT_EQ(Count("SELECT count(*) FROM TABLES WHERE TABLE_NAME = '" + body.substr(at + 2, end - at - 2) + "'"), 1);
    }
  }
}

// Uses its own database because it changes ranges. One update and one delete must each leave a
// history row holding the state before the change.
TEST(ServerDb, DemoHistoryKeepsPreviousRanges) {
  Database db(":memory:");
  CreateDemoDatabase(db, {});
  const auto before = QueryInt(db, "SELECT count(*) FROM H_BLANK_RANGES").value();
  // Read before the changes, this is the key the first new history row will take, so the two rows
  // can be found as next and next + 1.
  const auto next = QueryInt(db, "SELECT NEXT_VALUE FROM SYS_SEQUENCES WHERE SEQUENCE_ID = 108").value();
  db.Exec("UPDATE BLANK_RANGES SET NUMBER_END = NUMBER_END + 10 WHERE BLANK_RANGE_ID = 4001");
  db.Exec("DELETE FROM BLANK_RANGES WHERE BLANK_RANGE_ID = 4002");
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM H_BLANK_RANGES").value(), before + 2);
  // The history row keeps the old end of the range, 100499, while the live row has moved on by 10
  // to 100509.
  EXPECT_EQ(QueryInt(db, "SELECT NUMBER_END FROM H_BLANK_RANGES WHERE H__ID = " + std::to_string(next)).value(), 100499);
  EXPECT_EQ(QueryInt(db, "SELECT BLANK_RANGE_ID FROM H_BLANK_RANGES WHERE H__ID = " + std::to_string(next + 1)).value(),
            4002);
  // A second demo never goes over a used database; reopening one keeps it.
  EXPECT_THROW(CreateDemoDatabase(db, {}), ESqliteError);
  EXPECT_NO_THROW(OpenOrCreateDemo(db, {}));
  // Of the 25 seeded ranges one was deleted, so 24 shows that reopening did not seed the table
  // again.
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM BLANK_RANGES").value(), 24);
}

// A demo written by an earlier version kept amounts as reals of units: opened, its amounts become
// exact ten-thousandths, once, with their rows, their metadata and the table's other columns kept.
TEST(ServerDb, AnEarlierDemosAmountsAreMadeExactWhenItOpens) {
  Database db(":memory:");
  CreateDemoDatabase(db, {});
  const auto count = QueryInt(db, "SELECT count(*) FROM CLAIMS").value();
  const auto total = QueryInt(db, "SELECT sum(CLAIM_AMOUNT) FROM CLAIMS").value();
  // The old table is made from the present definition with two edits, the name and the type of the
  // amount, so the remaining columns keep their order and constraints.
  std::string ddl;
  {
    Statement st(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'CLAIMS'");
    ASSERT_TRUE(st.Step());
    ddl = st.Text(0);
  }
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\"CLAIMS\"", "\"CLAIMS_R\""},
                                 {"\"CLAIM_AMOUNT\" MONEY", "\"CLAIM_AMOUNT\" REAL"}}) {
    // Without this check, a change in how the definition is written would leave the text unedited,
    // and the test would no longer start from the old form.
    ASSERT_NE(ddl.find(from), std::string::npos) << ddl;
    ddl.replace(ddl.find(from), from.size(), to);
  }
  db.Exec(ddl);
  // SELECT * copies by position, which fits because the new table comes from the same definition.
  // The copy must be made before the original is dropped, and the drop must come before the
  // rename, which needs the name to be free.
  db.Exec("INSERT INTO CLAIMS_R SELECT * FROM CLAIMS");
  db.Exec("UPDATE CLAIMS_R SET CLAIM_AMOUNT = CLAIM_AMOUNT / 10000.0");
  // A known amount with a fractional part gives a result that can be checked by hand: 1234.56
  // times 10000 is 12345600.
  db.Exec("UPDATE CLAIMS_R SET CLAIM_AMOUNT = 1234.56 WHERE CLAIM_ID = 9001");
  db.Exec("DROP TABLE CLAIMS");
  db.Exec("ALTER TABLE CLAIMS_R RENAME TO CLAIMS");
  db.Exec("UPDATE TABLES_FIELDS SET FIELD_PRECISION = 0 WHERE TABLE_ID = " + std::to_string(demo::kClaims) +
          " AND FIELD_NAME = 'CLAIM_AMOUNT'");
  // The expected value of an untouched row is worked out while the column still holds units, since
  // after opening it already holds ten-thousandths.
  const auto was = QueryInt(db, "SELECT CAST(CLAIM_AMOUNT * 10000 AS INTEGER) FROM CLAIMS WHERE CLAIM_ID = 9002").value();

  // The second pass shows that the conversion does not repeat: another multiplication would turn
  // 12345600 into 123456000000.
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    OpenOrCreateDemo(db, {});
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM pragma_table_info('CLAIMS') WHERE name = 'CLAIM_AMOUNT' AND type = 'MONEY'"),
              1);
    EXPECT_EQ(QueryInt(db, "SELECT CLAIM_AMOUNT FROM CLAIMS WHERE CLAIM_ID = 9001"), 12345600);
    EXPECT_EQ(QueryInt(db, "SELECT CLAIM_AMOUNT FROM CLAIMS WHERE CLAIM_ID = 9002"), was);
    // The declared type alone does not prove how values are held, because SQLite stores a type
    // with each value. Here every stored amount must be an integer.
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM CLAIMS WHERE typeof(CLAIM_AMOUNT) <> 'integer'"), 0);
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM CLAIMS"), count);
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM CLAIMS WHERE CASE_ID IS NULL"), 0);
    EXPECT_EQ(QueryInt(db, "SELECT FIELD_PRECISION FROM TABLES_FIELDS WHERE TABLE_ID = " + std::to_string(demo::kClaims) +
                               " AND FIELD_NAME = 'CLAIM_AMOUNT'"),
              4);
  }
  // Row 9001 got a new amount, so the total has to differ from the one taken before; an equal
  // total would mean the edit was lost.
  EXPECT_NE(QueryInt(db, "SELECT sum(CLAIM_AMOUNT) FROM CLAIMS").value(), total) << "9001 was changed above";
}

// An earlier demo's contracts register wrote its dates and amounts as text, which workbooks then
// held as text: opened, it selects them as they are stored; a query changed since stays as it is.
TEST(ServerDb, AnEarlierDemosRegisterSelectsItsDatesAndAmountsAsStored) {
  Database db(":memory:");
  CreateDemoDatabase(db, {});
  // Reads the query text afresh on each call. The cast turns the stored bytes into text, and a
  // missing row gives an empty string.
  const auto body = [&db] {
    Statement st(db, "SELECT CAST(BODY AS TEXT) FROM LM_TEMPLATE_SQLS WHERE LM_TEMPLATE_SQL_ID = 1");
    return st.Step() ? st.Text(0) : std::string();
  };
  const std::string typed = body();
  // Makes sure a new demo does not already contain the older form, as the comparison after the
  // upgrade would then prove nothing.
  ASSERT_EQ(typed.find("strftime"), std::string::npos) << typed;
  const auto store = [&db](const std::string& text) {
    Statement st(db, "UPDATE LM_TEMPLATE_SQLS SET BODY = ?1 WHERE LM_TEMPLATE_SQL_ID = 1");
    st.BindBlob(1, text).Run();
  };
  store(EarlierContractRegisterQuery());
  OpenOrCreateDemo(db, {});
  EXPECT_EQ(body(), typed);
  // Any text other than the earlier query counts as the user's own, so opening must leave it
  // exactly as stored.
  store("SELECT CONTRACT_NUMBER FROM CONTRACTS");
  OpenOrCreateDemo(db, {});
  EXPECT_EQ(body(), "SELECT CONTRACT_NUMBER FROM CONTRACTS");
}

// Builds a generated catalogue with chosen sizes: 40 tables sharing 1000 fields, about 25 each,
// and one table with many rows. The generated ids start at 1001, which keeps them apart from the
// system tables in the counts.
TEST(ServerDb, LargeCatalogShape) {
  Database db(":memory:");
  LargeCatalogOptions options;
  options.tables = 40;
  options.fields = 1000;
  options.bigTableRows = 2000;
  CreateLargeCatalog(db, options);
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM TABLES WHERE TABLE_ID >= 1001").value(), 40);
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM TABLES_FIELDS WHERE TABLE_ID >= 1001").value(), 1000);
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM GEN_TABLE_1").value(), 2000);
  EXPECT_EQ(TableRows(db, 1001)->RecordCount(), 2000);
  AnsiString text;
  {
    TPacker reply(&text);
    WriteDBDescription(db, reply);
  }
  TdxMemData fields;
  TPacker packer(&text);
  GetDataSetFromPacket(&packer, &fields, 1, false);
  // Compared with all field rows, not just the 1000 generated ones, because the description also
  // carries the fields of the system tables.
  EXPECT_EQ(fields.RecordCount(), QueryInt(db, "SELECT count(*) FROM TABLES_FIELDS").value());
}

TEST(ServerDb, DemoDescriptionLoadsIntoTheClientCache) {
  // The client's own loader takes the reply as it arrives: nothing of it is skipped as
  // inconsistent, and the lookups the forms make find the demo's tables, links and children.
  Database& db = Demo();
  AnsiString text;
  {
    TPacker reply(&text);
    WriteDBDescription(db, reply);
  }
  // Returns an owned data set, because the loader and the preview lookup below need several of
  // them alive at once. Each call opens a new packer on the packet, and the index picks the set
  // inside it.
  auto read = [&](AnsiString& packet, int table) {
    auto ds = std::make_unique<TdxMemData>();
    TPacker packer(&packet);
    GetDataSetFromPacket(&packer, ds.get(), table, false);
    return ds;
  };
  auto tables = read(text, 0), fields = read(text, 1), references = read(text, 2), previews = read(text, 3);
  const std::int64_t admin = *FindUser(db, u"admin");
  AnsiString list, triggers;
  {
    TPacker reply(&list);
    PutDataSet(reply, *DirectoryList(db, admin), 0);
    TPacker triggerReply(&triggers);
    PutDataSet(triggerReply, *DirectoryRows(db, admin, 16), 0);
  }
  auto directories = read(list, 0), systemTriggers = read(triggers, 0);
  // Takes sets from three packets: the description, the directory list and the trigger directory.
  // It fills containers outside this test, which the lookups below then read.
  LoadDBDescription(tables.get(), fields.get(), references.get(), systemTriggers.get(), directories.get());

  // Equal sizes show that no row was dropped on loading; a row skipped as inconsistent would make
  // the cache smaller than the table.
  EXPECT_EQ(static_cast<std::int64_t>(TablesInfo.size()), Count("SELECT count(*) FROM TABLES"));
  EXPECT_EQ(static_cast<std::int64_t>(FieldsById.size()), Count("SELECT count(*) FROM TABLES_FIELDS"));
  EXPECT_EQ(static_cast<std::int64_t>(TablesReferences.size()), Count("SELECT count(*) FROM TABLES_REFERENCES"));
  EXPECT_EQ(GetTableId(u"Contracts"), demo::kContracts);
  EXPECT_EQ(GetPrimaryKeyField(demo::kContracts), u"CONTRACT_ID");
  const TFldInfo* client = GetFieldInfoByName(u"CLIENT_ID", demo::kContracts);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(GetLinkedTableId(client->FieldId), demo::kClients);
  EXPECT_EQ(GetLinkObjectClassId(u"CLIENT_ID", demo::kContracts, 0), 3);
  EXPECT_EQ(GetLinkObjectClassId(u"PRODUCT_ID", demo::kContracts, 0), 1);
  ASSERT_NE(FindSubTableReference(demo::kContracts, demo::kInsuredObjects), nullptr);
  ASSERT_NE(FindSubTableReference(demo::kInsuranceCases, demo::kClaims), nullptr);
  const TFldInfo* applicant = GetFieldInfoByName(u"APPLICANT_ID", demo::kClaims);
  ASSERT_NE(applicant, nullptr);
  // The applicant may be in one of two tables, so the field points to another field that tells
  // which table the id belongs to.
  EXPECT_TRUE(TableHasTableIdSourceField(demo::kClaims, applicant->TableIdFieldId));
  TTableInfo* cases = GetTableInfo(demo::kInsuranceCases);
  ASSERT_NE(cases, nullptr);
  EXPECT_EQ(cases->Triggers.size(), 5u);
  // Zero stands for a table that is not a directory; for a directory the id equals the table id,
  // as the next check shows.
  EXPECT_EQ(cases->DirectoryId, 0);
  EXPECT_EQ(GetTableInfo(demo::kInsuranceProducts)->DirectoryId, demo::kInsuranceProducts);
  EXPECT_TRUE(GetTableInfo(demo::kBlankRanges)->History);
  EXPECT_EQ(GetTableInfo(demo::kInsuranceEvents)->BrowserRefreshTimeout, 60);
  EXPECT_EQ(GetPreviewFieldNames(demo::kClients, previews.get()), u"LAST_NAME;FIRST_NAME;IIN");
  // The cache outlives the test, so it is emptied to keep the demo's tables out of whatever runs
  // next.
  ClearDBDescription();
}

// Recomputes the visible menu of each user from the stored grants and compares it with items that
// must or must not appear.
TEST(ServerDb, DemoMenuGivesEachRoleItsWindowsAndTheExit) {
  struct Item {
    std::int64_t parent, kind, roleCount;
    std::string value;
  };
  std::map<std::int64_t, Item> items;
  Statement st(Demo(), "SELECT MAIN_MENU_ITEM_ID, ifnull(PARENT_MAIN_MENU_ITEM_ID, 0), MENU_ITEM_TYPE_ID, "
                       "ifnull(ROLE_COUNT, 0), ifnull(MAIN_MENU_ITEM_VALUE, '') FROM MAIN_MENU_ITEMS");
  while (st.Step()) items[st.Int64(0)] = {st.Int64(1), st.Int64(2), st.Int64(3), st.Text(4)};
  // The client's rule: granted itself, through an ancestor while ROLE_COUNT is negative, or
  // through a descendant that is shown; shown when its parent is shown too.
  auto visibleItems = [&](const std::string& user) {
    std::set<std::int64_t> granted;
    // Set by a grant whose item is NULL, which opens the whole menu instead of a single item.
    bool all = false;
    Statement a(Demo(), "SELECT m.MAIN_MENU_ITEM_ID FROM ROLES_MENU_ACCESS m JOIN USERS_ROLES r ON r.ROLE_ID = m.ROLE_ID "
                        "JOIN USERS u ON u.USER_ID = r.USER_ID WHERE u.DISTINGUISHED_NAME = ?1");
    a.Bind(1, user);
    while (a.Step()) a.IsNull(0) ? void(all = true) : void(granted.insert(a.Int64(0)));
    std::function<bool(std::int64_t)> allowed = [&](std::int64_t id) {
      if (all || granted.count(id)) return true;
      // A count of zero or more ends the search here, so neither an ancestor nor a descendant can
      // open the item; only its own grant or a grant of everything can.
      if (items[id].roleCount >= 0) return false;
      for (std::int64_t p = items[id].parent; p > 0; p = items[p].parent)
        if (granted.count(p)) return true;
      // The recursion goes down the tree and ends at items without children, so the parent links
      // must not form a loop.
      for (const auto& [child, item] : items)
        if (item.parent == id && allowed(child)) return true;
      return false;
    };
    std::set<std::int64_t> shown;
    for (const auto& [id, item] : items) {
      bool ok = allowed(id);
      // Being allowed is not enough: every ancestor up to the top must be allowed as well, so one
      // closed branch hides what lies beneath it.
      for (std::int64_t p = item.parent; ok && p > 0; p = items[p].parent) ok = allowed(p);
      if (ok) shown.insert(id);
    }
    return shown;
  };
  struct Case {
    const char* user;
    // The lists are samples, not the full menu; an item in neither set is not checked.
    std::set<std::int64_t> includes, excludes;
  } cases[] = {
      {"ivanova", {2, 3, 8, 10, 13, 14, 16, 31}, {19, 20, 27}},
      {"petrov", {2, 3, 8, 10, 16, 31}, {20, 27}},
      {"sidorov", {2, 3, 6, 16, 31}, {8, 10, 20}},
      {"admin", {2, 20, 27, 31}, {}},
      {"norole", {}, {1, 2, 31}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    const auto shown = visibleItems(c.user);
    for (std::int64_t id : c.includes) EXPECT_TRUE(shown.count(id)) << id;
    for (std::int64_t id : c.excludes) EXPECT_FALSE(shown.count(id)) << id;
    // Every table list shown opens a table the user may view.
    const auto userId = FindUser(Demo(), rtl::Utf8ToString(c.user));
    ASSERT_TRUE(userId);
    for (std::int64_t id : shown)
      if (items[id].kind == 4) {
        // For items of this kind the value is the id of a table written as text. A value that is
        // not a number makes stoll throw, which fails the test too.
        EXPECT_TRUE(HasTableRight(Demo(), *userId, std::stoll(items[id].value), kActionView)) << id;
      }
  }
}

TEST(ServerDb, DemoListsOfTheAdministrationMenuHaveACaptionForEveryColumn) {
  // A column without its field row shows its bare name as the grid's caption.
  for (const char* table : {"USERS", "ROLES", "TABLES", "SYSTEM_TRIGGERS"}) {
    SCOPED_TRACE(table);
    const std::int64_t id = FindSystemTable(table)->id;
    auto rows = TableRows(Demo(), id);
    for (int i = 0; i < rows->FieldCount(); ++i) {
      const std::string name = rtl::StringToUtf8(rows->Fields()->Fields(i)->FieldName());
      // This column is left out of the caption check, so it needs no field row.
      if (name == "lvl") continue;
      Statement st(Demo(), "SELECT FIELD_CAPTION FROM TABLES_FIELDS WHERE TABLE_ID = ? AND upper(FIELD_NAME) = upper(?)");
      st.Bind(1, id).Bind(2, name);
      if (!st.Step()) {
        // Records the missing row and goes on, so one run lists all columns without a description.
        ADD_FAILURE() << name;
        continue;
      }
      EXPECT_FALSE(st.Text(0).empty()) << name;
      // A caption equal to the column name in another letter case would look the same to the user
      // as having none, so it fails as well.
      EXPECT_NE(Upper(st.Text(0)), Upper(name)) << name;
    }
  }
}

// Feeds the rights rows of the server into the client's own check functions, so the two sides must
// agree on what the rows mean.
TEST(ServerDb, DemoRolesGiveTheClientsRightsChecksWhatEachRoleMayDo) {
  Database& db = Demo();
  struct Case {
    const char16_t* user;
    std::int64_t table;
    bool exports;
    std::size_t actions;
  };
  const std::int64_t users = FindSystemTable("USERS")->id;
  const Case cases[] = {
      // The administrator: every action and the export, on business and system tables alike.
      {u"admin", demo::kContracts, true, kTableActionCount},
      {u"admin", demo::kClients, true, kTableActionCount},
      {u"admin", users, true, kTableActionCount},
      {u"admin", FindSystemTable("SYSTEM_TRIGGERS")->id, true, kTableActionCount},
      // The auditor exports clients only; the operator exports nothing.
      {u"sidorov", demo::kClients, true, 2},
      {u"sidorov", demo::kContracts, false, 1},
      {u"ivanova", demo::kContracts, false, 4},
      {u"ivanova", users, false, 0},
  };
  // The operator's 0 actions on the users table agree with the refused view right in the logon
  // test.
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.user) + " " + std::to_string(c.table));
    auto actions = UserRightsRows(db, *FindUser(db, c.user), RightsSet::RolesActions);
    EXPECT_EQ(HasTableActionRow(6, actions.get(), static_cast<double>(c.table)), c.exports);
    TTableActions allowed;
    EXPECT_EQ(GetTableActionRights(allowed, actions.get(), static_cast<double>(c.table)).size(), c.actions);
  }
}

TEST(ServerDb, DemoPrintBodiesAreFr3DocumentsListingEveryDataSetTheyUse) {
  // The print form of contracts and the bodies of the report templates of print formats.
  std::vector<std::pair<std::string, std::string>> bodies;
  // Report files are picked by extension, so forms in other formats are not parsed here.
  Statement forms(Demo(), "SELECT TABLE_REPORT, TABLE_REPORT_BODY FROM TABLES_REPORTS WHERE FILE_NAME LIKE '%.fr3'");
  while (forms.Step()) bodies.emplace_back(forms.Text(0), forms.Blob(1));
  Statement templates(Demo(), "SELECT TEMPLATE_NAME, TEMPLATE_BODY FROM LM_TEMPLATES WHERE TEMPLATE_TYPE_ID IN (2, 3, 5)");
  while (templates.Step()) bodies.emplace_back(templates.Text(0), templates.Blob(1));
  // Guards against a loop over nothing, should the filters above stop matching the seed.
  ASSERT_GE(bodies.size(), 2u);
  for (const auto& [name, body] : bodies) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(frx::fr3::IsReportDocument(body)) << body.substr(0, 200);
    const auto model = frx::fr3::ReadReport(body);
    EXPECT_TRUE(model->Notices.empty());
    // Writing the parsed model must give back the stored text byte for byte, so the demo bodies
    // must keep the exact form the writer produces.
    EXPECT_EQ(frx::fr3::WriteReport(*model), body);
    // The Windows clients reach in expressions only the data sets a report lists.
    const std::vector<String> listed = model->DataSetNames();
    // The check runs from used to listed only: a report may list a data set it never uses, but not
    // use one it leaves out.
    for (const reporttool::TTemplateDataSet& used : reporttool::TemplateDataSets(*model))
      EXPECT_NE(std::find(listed.begin(), listed.end(), used.Name), listed.end()) << rtl::StringToUtf8(used.Name);
    // A landscape page turns before its size is set, as the component reads attributes in order.
    for (const auto* page : model->Pages())
      EXPECT_TRUE(body.find("<TfrxReportPage Name=\"" + rtl::StringToUtf8(page->Name) + "\" PaperWidth=") != std::string::npos ||
                  body.find("<TfrxReportPage Name=\"" + rtl::StringToUtf8(page->Name) + "\" Orientation=\"poLandscape\" PaperWidth=") !=
                      std::string::npos);
  }
}

// A refusal of the roles says which action on which table it refuses, as the user knows them.
TEST(ServerDb, ARefusalOfTheRolesNamesTheActionAndTheTable) {
  Database& db = Demo();
  const std::int64_t users = FindSystemTable("USERS")->id;
  struct Case {
    const char16_t* user;
    std::function<void(const UserRights&)> call;
    const char16_t* said;
  };
  // The expected messages contain the caption of the table, not the storage name passed to the
  // call.
  const Case cases[] = {
      {u"ivanova", [](const UserRights& r) { r.RequireWrite(demo::kPaymentOrders, "PAYMENT_ORDERS", kActionDelete); },
       u"Нет прав на удаление записей таблицы «Платежные поручения»"},
      {u"sidorov", [](const UserRights& r) { r.RequireWrite(demo::kClients, "CLIENTS", kActionAdd); },
       u"Нет прав на добавление записей таблицы «Клиенты»"},
      {u"sidorov", [](const UserRights& r) { r.RequireWrite(demo::kClaims, "CLAIMS", kActionEdit); },
       u"Нет прав на изменение записей таблицы «Заявления о выплате»"},
      {u"ivanova", [users](const UserRights& r) { r.RequireRead(users); },
       u"Нет прав на просмотр записей таблицы «Пользователи»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.said));
    const UserRights rights(db, *FindUser(db, c.user));
    try {
      c.call(rights);
      // Reached only when the call returned normally, so a right granted by mistake is reported.
      // An exception of another type is not caught here and fails the test as well.
      ADD_FAILURE() << "not refused";
    } catch (const ESecurityRefusal& e) {
      EXPECT_EQ(e.Code(), kNotAllowed);
      EXPECT_EQ(e.Message(), c.said);
    }
  }
}

// A database made before fields had a least value gets the column when it opens, described as a new
// database describes it, and the demo's insured sum and premium get their least value of 0.
TEST(ServerDb, AnEarlierDatabaseGetsTheLeastValueOfFieldsWhenItOpens) {
  Database db(":memory:");
  CreateDemoDatabase(db, {});
  // The inner query sorts the names, so the joined string has a fixed order and can be compared as
  // a whole. Fields without a least value are left out.
  const std::string bounds = "SELECT group_concat(FIELD_NAME || '=' || MIN_VALUE, ',') FROM (SELECT FIELD_NAME, "
                             "MIN_VALUE FROM TABLES_FIELDS WHERE MIN_VALUE IS NOT NULL ORDER BY FIELD_NAME)";
  const auto text = [&db](const std::string& sql) {
    Statement s(db, sql);
    // An aggregate over no rows still returns one row holding NULL, so both a missing row and a
    // NULL become an empty string.
    return s.Step() && !s.IsNull(0) ? s.Text(0) : std::string();
  };
  const std::string made = text(bounds);
  EXPECT_EQ(made, "INSURED_AMOUNT=0.0,PREMIUM=0.0");
  const std::string described = text("SELECT FIELD_NAME || ' ' || DATA_TYPE_ID || ' ' || FIELD_ORDER_NUMBER FROM "
                                     "TABLES_FIELDS WHERE TABLE_ID = 2 AND FIELD_NAME = 'MIN_VALUE'");
  // An empty string here would make the later comparison pass even if the row were never restored.
  ASSERT_FALSE(described.empty());
  // Both traces of the column go, its description and its storage, so opening has to restore the
  // two together.
  db.Exec("DELETE FROM TABLES_FIELDS WHERE TABLE_ID = 2 AND FIELD_NAME = 'MIN_VALUE'");
  db.Exec("ALTER TABLE TABLES_FIELDS DROP COLUMN MIN_VALUE");
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    OpenOrCreateDemo(db, {});
    // The column came back without values, so an equal string shows that the two least values were
    // filled in again, and for no other field.
    EXPECT_EQ(text(bounds), made);
    EXPECT_EQ(text("SELECT FIELD_NAME || ' ' || DATA_TYPE_ID || ' ' || FIELD_ORDER_NUMBER FROM TABLES_FIELDS WHERE "
                   "TABLE_ID = 2 AND FIELD_NAME = 'MIN_VALUE'"),
              described);
  }
}
