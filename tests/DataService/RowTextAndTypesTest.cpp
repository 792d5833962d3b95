// Rows as the double sends them over real Ice: row texts in the wide string type, so that a client
// named in Kazakh comes back letter for letter, while the catalogue keeps the code page a real
// server sends; report queries typed as the metadata types their columns (dates are dates); and
// the demo's registers and policy as a user of the demo gets them.

#include "DemoServer.h"

#include "Platform/Db/Fields.h"
#include "Platform/Rtl/DateUtils.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemData.h"
#include "XlsxReadBack.h"
#include "server/db/Schema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using namespace demo_server;

// The demo's client of Kazakhstan.
constexpr double kKazakhClient = 1022;
// Both names hold letters outside the Russian alphabet, such as Қ, ұ and Ә. A path that squeezed
// the text through a code page without them would change the name, and the comparison would fail.
const String kLastName = u"Құлымбетова";
const String kFirstName = u"Әйгерім";

// Comparisons are made in UTF-8 so that a failed check prints readable text.
std::string U8(const String& s) { return rtl::StringToUtf8(s); }

struct RowsCase {
  const char* what;
  std::function<Outcome(DemoServer&)> call;
};

// The four cases reach the same client by different operations and share one check, so a new path
// that sends rows needs only a new entry, provided its reply has LAST_NAME and FIRST_NAME.
TEST(RowReplies, AKazakhNameComesBackOnEveryPathThatSendsRows) {
  DemoServer server;
  const std::vector<RowsCase> cases = {
      {"the record by its key",
       [](DemoServer& s) {
         return s.Call<Dyno>(u"ivanova", "GetTableData", [](TPacker& p) {
           p.AddDouble(u"Search_In_Table_ID", 106);
           // A condition on a field takes three items named after it: FIELD_Search_Type,
           // FIELD_Search_Data_Type and FIELD_Search_Value.
           p.AddInteger(u"CLIENT_ID_Search_Type", 0);
           p.AddInteger(u"CLIENT_ID_Search_Data_Type", 6);
           p.AddDouble(u"CLIENT_ID_Search_Value", kKazakhClient);
         });
       }},
      {"a search by the beginning of the name",
       [](DemoServer& s) {
         return s.Call<Dyno>(u"ivanova", "GetTableData", [](TPacker& p) {
           p.AddDouble(u"Search_In_Table_ID", 106);
           p.AddInteger(u"LAST_NAME_Search_Type", 2);
           p.AddInteger(u"LAST_NAME_Search_Data_Type", 1);
           // The searched text has Kazakh letters too, so the request must arrive as whole as the
           // reply.
           p.AddString(u"LAST_NAME_Search_Value", u"Құлым");
         });
       }},
      {"the quick search",
       [](DemoServer& s) {
         return s.Call<Dyno>(u"ivanova", "GetQuickSearchResult", [](TPacker& p) {
           p.AddDouble(u"Search_In_Table_ID", 106);
           // Written in small letters and with a trailing space, while the stored name begins with
           // a capital Ә. The client is found only if the search ignores case for Kazakh letters
           // as well and is not thrown off by the space.
           p.AddString(u"Search_String", u"әйгерім ");
         });
       }},
      {"a report template's query",
       [](DemoServer& s) {
         return s.Call<Lumar>(u"ivanova", "GetQueryResult", [](TPacker& p) {
           p.AddDouble(u"TemplateId", 3);
           p.AddDouble(u"SQL_ID", 1);
         });
       }},
  };
  for (const RowsCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = c.call(server);
    ASSERT_EQ(o.code, 0) << o.reply;
    auto rows = Rows(o);
    // Locate also moves the cursor to the found row, and the field reads below take their values
    // from it. Hence the assertion: after a miss they would describe some other client.
    ASSERT_TRUE(rows->Locate(u"LAST_NAME", kLastName, TLocateOptions()));
    EXPECT_EQ(U8(rows->FieldByName(u"FIRST_NAME")->AsString()), U8(kFirstName));
    EXPECT_EQ(rows->FieldByName(u"LAST_NAME")->DataType(), ftWideString);
    // Not every path has to send the address, so it is looked up with FindField, which gives null
    // for a missing field, and is checked only where present.
    if (TField* address = rows->FindField(u"ADDRESS")) {
      EXPECT_EQ(U8(address->AsString()), "мкр. Өнерпаз, ул. Үңгір Һасенова, д. 7");
    }
  }
}

// The counterpart of the test above: rows travel in the wide type, but a catalogue whose captions
// fit the code page stays in ftString.
TEST(RowReplies, TheCatalogueKeepsTheCodePageOfARealServer) {
  DemoServer server;
  const Outcome o = server.Call<Dirs>(u"ivanova", "GetDBDescription", [](TPacker&) {});
  ASSERT_EQ(o.code, 0) << o.reply;
  // The description comes as several sets in one reply: index 0 is the tables, and index 1, used
  // in the next test, their fields.
  auto tables = Rows(o, 0);
  ASSERT_TRUE(tables->Locate(u"Table_ID", 106, TLocateOptions()));
  EXPECT_EQ(tables->FieldByName(u"Table_Caption")->DataType(), ftString);
  EXPECT_EQ(U8(tables->FieldByName(u"Table_Caption")->AsString()), "Клиенты");
}

// A caption with a letter the code page lacks goes in the wide type, its column alone, on every
// path that sends metadata; the others stay in the code page.
TEST(RowReplies, AMetadataTextInKazakhTravelsWhole) {
  DemoServer server;
  const String caption = u"Полисы Қонаев-Ұлы";
  const String fieldCaption = u"Өтініш нөмірі";
  // Only table 109 and one of its fields get Kazakh captions; 106 keeps its Russian one for
  // comparison. The updates run before the first call, so each reply is built from the changed
  // metadata.
  serverdb::Statement t(server.Db(), "UPDATE TABLES SET TABLE_CAPTION = ?1 WHERE TABLE_ID = 109");
  t.Bind(1, U8(caption)).Run();
  serverdb::Statement f(server.Db(),
                        "UPDATE TABLES_FIELDS SET FIELD_CAPTION = ?1 WHERE TABLE_ID = 109 AND FIELD_NAME = 'CONTRACT_NUMBER'");
  f.Bind(1, U8(fieldCaption)).Run();
  const struct {
    const char* what;
    std::function<Outcome(DemoServer&)> call;
    int table;
  } paths[] = {
      {"the logon's description", [](DemoServer& s) { return s.Call<Dirs>(u"ivanova", "GetDBDescription", [](TPacker&) {}); }, 0},
      {"the tables' list",
       [](DemoServer& s) {
         return s.Call<Dyno>(u"admin", "GetTableData", [](TPacker& p) { p.AddDouble(u"Search_In_Table_ID", 1); });
       },
       0},
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path.what);
    const Outcome o = path.call(server);
    ASSERT_EQ(o.code, 0) << o.reply;
    auto tables = Rows(o, path.table);
    ASSERT_TRUE(tables->Locate(u"Table_ID", 109, TLocateOptions()));
    EXPECT_EQ(U8(tables->FieldByName(u"Table_Caption")->AsString()), U8(caption));
    // The same column now holds a caption that would have fitted the code page. Widening the
    // column for one row must not spoil the others.
    ASSERT_TRUE(tables->Locate(u"Table_ID", 106, TLocateOptions()));
    EXPECT_EQ(U8(tables->FieldByName(u"Table_Caption")->AsString()), "Клиенты");
  }
  // The loop looked at the tables' set; the description is asked for again to check the set of
  // fields.
  const Outcome o = server.Call<Dirs>(u"ivanova", "GetDBDescription", [](TPacker&) {});
  auto fields = Rows(o, 1);
  ASSERT_TRUE(fields->Locate(u"Field_Name", u"CONTRACT_NUMBER", TLocateOptions()));
  EXPECT_EQ(U8(fields->FieldByName(u"Field_Caption")->AsString()), U8(fieldCaption));
  EXPECT_EQ(fields->FieldByName(u"Field_Name")->DataType(), ftString) << "a column of the code page's letters stays in it";
}

TEST(ReportQueries, ColumnsAreTypedAsTheMetadataTypesTheirFields) {
  DemoServer server;
  // Mixes stored columns of several types, a joined table and one computed column. NUMBER_TEXT is
  // an expression with no field of its own in the metadata, and it must still come as wide text.
  const std::string select =
      "SELECT c.CONTRACT_NUMBER, c.SIGN_DATE, c.START_AT, c.INSURED_AMOUNT, c.PAYMENTS_COUNT, "
      "c.CONTRACT_NUMBER || '-' AS NUMBER_TEXT, k.LAST_NAME FROM CONTRACTS c JOIN CLIENTS k ON k.CLIENT_ID = c.CLIENT_ID "
      "WHERE c.CONTRACT_ID = 2001";
  const std::vector<std::pair<const char16_t*, TFieldType>> expected = {
      {u"CONTRACT_NUMBER", ftWideString}, {u"SIGN_DATE", ftDateTime},    {u"START_AT", ftDateTime},
      {u"INSURED_AMOUNT", ftBCD},         {u"PAYMENTS_COUNT", ftInteger}, {u"NUMBER_TEXT", ftWideString},
      {u"LAST_NAME", ftWideString}};
  // Both operations must give the same column types, so that a query tried out in TestSQL shows
  // the types its real run will have.
  for (const char* operation : {"GetQueryResult", "TestSQL"}) {
    SCOPED_TRACE(operation);
    const Outcome o = server.Call<Lumar>(u"admin", operation,
                                         [&](TPacker& p) { p.AddString(u"SQL", rtl::Utf8ToString(select)); });
    ASSERT_EQ(o.code, 0) << o.reply;
    auto rows = Rows(o);
    for (const auto& [name, type] : expected) {
      SCOPED_TRACE(U8(name));
      ASSERT_NE(rows->FindField(name), nullptr);
      EXPECT_EQ(rows->FieldByName(name)->DataType(), type);
    }
    // From TestSQL only the columns are checked; the values below are compared for the real run
    // alone.
    if (std::string(operation) == "TestSQL") continue;
    // The query picks one contract by its key, so a single row is expected, and the reads below
    // need no Locate.
    ASSERT_EQ(rows->RecordCount(), 1);
    // An amount comes as stored, in ten-thousandths, without a binary fraction.
    EXPECT_EQ(serverdb::QueryInt(server.Db(), "SELECT INSURED_AMOUNT FROM CONTRACTS WHERE CONTRACT_ID = 2001"),
              rows->FieldByName(u"INSURED_AMOUNT")->AsCurrency().Scaled());
    serverdb::Statement stored(server.Db(), "SELECT SIGN_DATE, START_AT FROM CONTRACTS WHERE CONTRACT_ID = 2001");
    ASSERT_TRUE(stored.Step());
    // Column 0 of the stored row is SIGN_DATE and column 1 is START_AT, matching the choice of the
    // field name below.
    for (int i = 0; i < 2; ++i) {
      TDateTime value = 0;
      // Asserted, because after a failed conversion the comparison would run against the initial 0
      // instead of the stored moment.
      ASSERT_TRUE(serverdb::TrySqlToDateTime(stored.Text(i), value)) << stored.Text(i);
      EXPECT_DOUBLE_EQ(rows->FieldByName(i == 0 ? u"SIGN_DATE" : u"START_AT")->AsDateTime(), value);
    }
  }
}

// A run of a demo template as the report service answers it, in the given format.
Outcome Generate(DemoServer& server, double templateId, int format, const std::function<void(TPacker&)>& parameters) {
  // The call goes out as ivanova, an operator, not as admin. The callback adds the template's own
  // parameters to the same packet after the template and the format.
  return server.Call<Lumar>(u"ivanova", "GenerateReport", [&](TPacker& p) {
    p.AddDouble(u"TemplateID", templateId);
    p.AddString(u"ReportExportFormat", IntToStr(format));
    parameters(p);
  });
}

// The lines of a text document, each split at its tabs.
std::vector<std::vector<std::string>> TextTable(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::size_t start = 0;
  // For "A\tB\r\n1\t2\r\n" the first line ends at 3 and the next starts at 5; that one ends at 8
  // and start becomes 10, the length, so the closing line break adds no empty row. A last line
  // without a break runs to the end of the text.
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> cells;
    std::size_t at = start;
    // The bound on end matters: find looks through the whole text and would otherwise take a tab
    // from a later line.
    for (std::size_t tab = text.find('\t', at); tab != std::string::npos && tab < end; tab = text.find('\t', at)) {
      cells.push_back(text.substr(at, tab - at));
      at = tab + 1;
    }
    // The rest after the last tab is stored even when empty, so a line has one cell more than it
    // has tabs, and the column positions match those of the header.
    cells.push_back(text.substr(at, end - at));
    out.push_back(std::move(cells));
    start = end + 2;
  }
  return out;
}

// A missing name is reported without stopping the caller, and the result is then header.size(),
// one past the last column. The caller has to compare it with a row's length before using it as an
// index.
std::size_t ColumnOf(const std::vector<std::string>& header, const std::string& name) {
  const auto it = std::find(header.begin(), header.end(), name);
  EXPECT_NE(it, header.end()) << name;
  return static_cast<std::size_t>(it - header.begin());
}

TEST(DemoReports, RegistersNameEveryClientAndPrintDatesAsDates) {
  DemoServer server;
  // Matches a whole cell: "05.03.2024", "05.03.2024 9:30" and "05.03.2024 09:30:15" pass, while
  // "2024-03-05" or a bare day number does not.
  const std::regex date(R"(\d\d\.\d\d\.\d{4}( \d\d?:\d\d(:\d\d)?)?)");
  // The contracts of all time, of every kind, in the text form: the columns as the query gives them.
  auto period = [](TPacker& p) {
    // Parameters are numbered from 0, and the items of one share its prefix: the name, then Type,
    // Beg and, for a period, End.
    p.AddString(u"Parameter0", u"PERIOD");
    p.AddInteger(u"Parameter0Type", 4);
    p.AddDateTime(u"Parameter0Beg", EncodeDate(2000, 1, 1));
    p.AddDateTime(u"Parameter0End", EncodeDate(2100, 1, 1));
  };
  const Outcome contracts = Generate(server, 4, 10, [&](TPacker& p) {
    period(p);
    p.AddString(u"Parameter1", u"PRODUCT");
    p.AddInteger(u"Parameter1Type", 8);
    p.AddDouble(u"Parameter1Beg", 0);
  });
  ASSERT_EQ(contracts.code, 0) << contracts.reply;
  const auto lines = TextTable(contracts.reply);
  // A header and at least two rows, so the loop below cannot pass by having nothing to check.
  ASSERT_GT(lines.size(), 2u);
  const std::size_t client = ColumnOf(lines[0], "CLIENT"), signedAt = ColumnOf(lines[0], "SIGN_DATE");
  int companies = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    // Guards both indexes, and also catches a column that ColumnOf did not find.
    ASSERT_GT(lines[i].size(), std::max(client, signedAt));
    EXPECT_FALSE(lines[i][client].empty()) << "a company has a name of its own";
    // Adds at most 1 per row. "ТОО" may stand anywhere in the name, but "АО" must open it, since
    // the same letters can occur inside another word.
    companies += lines[i][client].find("ТОО") != std::string::npos || lines[i][client].find("АО") == 0;
    EXPECT_TRUE(std::regex_match(lines[i][signedAt], date)) << lines[i][signedAt];
  }
  // Without a company among the rows, the check for empty names would not have covered the case it
  // is meant for.
  EXPECT_GT(companies, 0);

  // The same register as a workbook: the dates are dates, shown as the day.
  const Outcome book = Generate(server, 4, 11, [&](TPacker& p) {
    period(p);
    p.AddString(u"Parameter1", u"PRODUCT");
    p.AddInteger(u"Parameter1Type", 8);
    p.AddDouble(u"Parameter1Beg", 0);
  });
  ASSERT_EQ(book.code, 0) << book.reply;
  // The process number keeps test processes running at the same time from writing to one file.
  const auto file = std::filesystem::temp_directory_path() / ("vesk-register-" + std::to_string(::getpid()) + ".xlsx");
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before it is read back. Binary mode keeps the workbook's bytes unchanged.
  std::ofstream(file, std::ios::binary) << book.reply;
  const auto cells = xlsx_readback::Read(file.string());
  // Removed before the assertions, so that a failed one does not leave the file behind.
  std::filesystem::remove(file);
  // The reader reports trouble under the key "#error". The message is evaluated only when the
  // check fails, and only then does at() have an entry to find.
  ASSERT_EQ(cells.count("#error"), 0u) << cells.at("#error");
  ASSERT_EQ(cells.count("B3"), 1u);
  // A cell is described as parts split by bars, with its kind first and its number format last.
  // rfind with position 0 tests the beginning; the next line takes what follows the last bar.
  EXPECT_EQ(cells.at("B3").rfind("datetime|", 0), 0u) << cells.at("B3");
  EXPECT_EQ(cells.at("B3").substr(cells.at("B3").rfind('|') + 1), "dd.mm.yyyy") << cells.at("B3");

  const Outcome cases = Generate(server, 5, 10, period);
  ASSERT_EQ(cases.code, 0) << cases.reply;
  const auto caseLines = TextTable(cases.reply);
  ASSERT_GT(caseLines.size(), 2u);
  const std::size_t registered = ColumnOf(caseLines[0], "REGISTERED_AT");
  for (std::size_t i = 1; i < caseLines.size(); ++i)
    EXPECT_TRUE(std::regex_match(caseLines[i][registered], date)) << caseLines[i][registered];

  // The act of one case, whose query selects the stored columns themselves.
  const Outcome act = Generate(server, 2, 10, [](TPacker& p) {
    p.AddString(u"Parameter0", u"CASE");
    p.AddInteger(u"Parameter0Type", 13);
    p.AddDouble(u"Parameter0Beg", 3001);
  });
  ASSERT_EQ(act.code, 0) << act.reply;
  const auto actLines = TextTable(act.reply);
  // The header and a single row: the parameter must narrow the act to the one case.
  ASSERT_EQ(actLines.size(), 2u);
  EXPECT_TRUE(std::regex_match(actLines[1][ColumnOf(actLines[0], "REGISTERED_AT")], date))
      << actLines[1][ColumnOf(actLines[0], "REGISTERED_AT")];
}

TEST(DemoReports, TheClientListWorkbookHoldsAKazakhName) {
  DemoServer server;
  const Outcome book = Generate(server, 3, 1, [](TPacker&) {});
  ASSERT_EQ(book.code, 0) << book.reply;
  const auto file = std::filesystem::temp_directory_path() / ("vesk-clients-" + std::to_string(::getpid()) + ".xlsx");
  std::ofstream(file, std::ios::binary) << book.reply;
  const auto cells = xlsx_readback::Read(file.string());
  std::filesystem::remove(file);
  ASSERT_EQ(cells.count("#error"), 0u) << cells.at("#error");
  bool found = false;
  // The closing bar makes the match cover the whole value, so a longer text that merely begins
  // with the name does not count. All cells are searched, since the client's row is not fixed.
  for (const auto& [ref, cell] : cells) found = found || cell.rfind("str|" + U8(kLastName) + "|", 0) == 0;
  EXPECT_TRUE(found);
}

// Follows the button in two steps: the trigger answers with a command naming a template and a
// contract, and then that template is run for that contract.
TEST(DemoReports, ThePolicyButtonPrintsTheChosenContract) {
  DemoServer server;
  const Outcome answer = server.Call<Dyno>(u"ivanova", "ExecInputCheckingTriggers", [](TPacker& p) {
    p.AddDouble(u"Call_On_Table_ID", 109);
    p.AddDouble(u"CallButtonTriggerID", 8);
    p.AddDouble(u"Call_System_Trigger_Type_ID10", 10);
    p.AddDouble(u"CONTRACT_ID", 2003);
  });
  ASSERT_EQ(answer.code, 0) << answer.reply;
  // A copy, because the answer is const and TPacker takes a pointer to text it may change.
  AnsiString text = answer.reply;
  TPacker reply(&text);
  const String command = reply.GetString(u"SystemTriggerCommands");
  // The command carries template 6 and the contract key sent above; the run below repeats both by
  // hand, so the numbers must be changed together.
  EXPECT_EQ(U8(command), "PRINTFORM(6,<p><CONTRACT>2003</CONTRACT></p>)");
  // The template it names prints that contract alone.
  const Outcome policy = Generate(server, 6, 5, [](TPacker& p) {
    p.AddString(u"Parameter0", u"CONTRACT");
    p.AddInteger(u"Parameter0Type", 0);
    p.AddInteger(u"Parameter0Beg", 2003);
  });
  ASSERT_EQ(policy.code, 0) << policy.reply;
  serverdb::Statement number(server.Db(), "SELECT CONTRACT_NUMBER FROM CONTRACTS WHERE CONTRACT_ID = 2003");
  ASSERT_TRUE(number.Step());
  EXPECT_NE(policy.reply.find(number.Text(0)), std::string::npos);
  serverdb::Statement other(server.Db(), "SELECT CONTRACT_NUMBER FROM CONTRACTS WHERE CONTRACT_ID = 2004");
  ASSERT_TRUE(other.Step());
  // The neighbouring contract's number must be absent. Finding 2003 alone would also succeed if
  // the template printed every contract.
  EXPECT_EQ(policy.reply.find(other.Text(0)), std::string::npos);
}

}  // namespace
