// The double's rights over real Ice: each demo user calls each reading and writing operation, and
// gets the rows or the refusal (SecurityException 105) that the user's roles decide. Nothing of a
// refused write is kept, and no operation gives out password hashes or sessions.

#include "DemoServer.h"

#include "LogTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace demo_server;

// One row of the rights table: a call made under a given login, and what each login must get back.
// The five entries of expected are read by index, so they must stay in the order of the users
// array further down; adding a user means extending both arrays and every row.
struct Operation {
  const char* what;
  std::function<Outcome(DemoServer&, const char16_t* user)> call;
  // The outcome per user: admin, ivanova (operator), petrov (operator and auditor), sidorov
  // (auditor), norole.
  int expected[5];
  // A statement whose value a refused call leaves as it was.
  const char* unchanged = nullptr;
};

// All rows run against one server, so what an allowed call writes is still there for the rows
// after it. That makes the order of the table matter: the client and product deletions use records
// added by the rows before them.
TEST(DataServiceRights, EachDemoUserGetsWhatTheRolesAllow) {
  DemoServer server;
  // The lowest contract key stands for ivanova's own active contract. The rows that expect 0 for
  // her and a refusal for petrov hold only while the seed keeps that contract active and made by
  // her.
  const std::int64_t contract = server.Scalar("SELECT min(CONTRACT_ID) FROM CONTRACTS");
  // Finds the key of the calling user by login, so that the self-promotion rows aim at the
  // caller's own record. The value goes out as a double because the packets carry keys through
  // AddDouble.
  auto own = [&server](const char16_t* u) {
    return static_cast<double>(server.Scalar("SELECT USER_ID FROM USERS WHERE DISTINGUISHED_NAME = '" +
                                             rtl::StringToUtf8(u) + "'"));
  };
  // Builds a plain table search. The table number is captured by value, since the returned
  // function outlives this call and is run later from the loop.
  auto search = [](double table) {
    return [table](DemoServer& s, const char16_t* u) {
      return s.Call<Dyno>(u, "GetTableData", [&](TPacker& p) { p.AddDouble(u"Search_In_Table_ID", table); });
    };
  };
  // A new client, then its deletion: each user deletes what that user could add, else client 1050.
  std::map<std::u16string, double> added;
  const Operation operations[] = {
      {"view clients", search(106), {0, 0, 0, 0, kRefused}},
      {"view contracts", search(109), {0, 0, 0, 0, kRefused}},
      {"view users", search(31), {0, kRefused, 0, 0, kRefused}},
      {"view settlements", search(29), {0, 0, 0, 0, kRefused}},
      {"quick search of clients",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "GetQuickSearchResult", [](TPacker& p) {
           p.AddDouble(u"Search_In_Table_ID", 106);
           p.AddString(u"Search_String", u"Иванов");
         });
       },
       {0, 0, 0, 0, kRefused}},
      {"read a contract's scan",
       [contract](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "GetBlob", [contract](TPacker& p) {
           p.AddDouble(u"Table_ID", 109);
           p.AddString(u"Blob_Field_Name", u"CONTRACT_SCAN");
           p.AddDouble(u"Key_Value", static_cast<double>(contract));
         });
       },
       {0, 0, 0, 0, kRefused}},
      {"open a report template",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Lumar>(u, "GetTemplateBody", [](TPacker& p) { p.AddDouble(u"LM_Template_ID", 1); });
       },
       {0, 0, 0, kRefused, kRefused}},
      {"open a new report template",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Lumar>(u, "GetTemplateBody", [](TPacker& p) { p.AddDouble(u"LM_Template_ID", 0); });
       },
       {0, 0, 0, 0, 0}},
      {"run a template's query",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Lumar>(u, "GetQueryResult", [](TPacker& p) {
           p.AddDouble(u"TemplateId", 1);
           p.AddDouble(u"SQL_ID", 1);
         });
       },
       {0, 0, 0, kRefused, kRefused}},
      {"add a client",
       [&added](DemoServer& s, const char16_t* u) {
         // Key 0 asks for a new record, and the reply then carries the key it was given under ID.
         // The outcome is a non-const local because TPacker is handed a pointer to the reply text.
         Outcome o = s.Call<Dyno>(u, "SetTableRecords", [](TPacker& p) {
           p.AddDouble(u"Set_In_Table_ID", 106);
           p.AddDouble(u"CLIENT_ID", 0);
           p.AddString(u"LAST_NAME", u"Новиков");
         });
         // Stored only after success, so a user whose addition was refused has no entry and the
         // deletion below falls back to a fixed client.
         if (o.code == 0) added[u] = TPacker(&o.reply).GetDouble(u"ID");
         return o;
       },
       {0, 0, 0, kRefused, kRefused}, "SELECT count(*) FROM CLIENTS"},
      {"change a client",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "SetTableRecords", [](TPacker& p) {
           p.AddDouble(u"Set_In_Table_ID", 106);
           p.AddDouble(u"CLIENT_ID", 1002);
           p.AddString(u"PHONE", u"+7 700 000 00 00");
         });
       },
       {0, 0, 0, kRefused, kRefused}, "SELECT count(*) FROM CLIENTS WHERE PHONE = '+7 700 000 00 00'"},
      {"delete a client",
       [&added](DemoServer& s, const char16_t* u) {
         // For petrov and ivanova this is the client they added themselves, which shows that
         // having made a record does not give the right to delete it. Sidorov and norole could add
         // none, so they try 1050; admin runs last and removes his own addition. The count lookup
         // comes first because added[u] alone would create an entry with key 0.
         const double key = added.count(u) ? added[u] : 1050;
         return s.Call<Dyno>(u, "DelTableRecord", [key](TPacker& p) {
           p.AddDouble(u"Del_In_Table_ID", 106);
           p.AddDouble(u"CLIENT_ID", key);
         });
       },
       {0, kRefused, kRefused, kRefused, kRefused}, "SELECT count(*) FROM CLIENTS"},
      {"merge two clients",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "UnionTableRecords", [](TPacker& p) {
           p.AddDouble(u"Table_ID", 106);
           // Two rows under one set: client 1003 flagged 0 and client 1001 flagged 1. The
           // statement of this row counts 1003, so a refused merge must leave that client in
           // place.
           AddDataSet(p, 1000, {{u"1003", u"0"}, {u"1001", u"1"}});
         });
       },
       {0, kRefused, kRefused, kRefused, kRefused}, "SELECT count(*) FROM CLIENTS WHERE CLIENT_ID = 1003"},
      {"replace a contract's scan",
       [contract](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "SetBlob", [contract](TPacker& p) {
           p.AddDouble(u"Table_ID", 109);
           p.AddString(u"Blob_Field_Name", u"CONTRACT_SCAN");
           p.AddDouble(u"Key_Value", static_cast<double>(contract));
           // The bytes are plain letters, so the check can cast the stored column to text and
           // compare it with 'scan'.
           p.AddBlob(u"BLOB", RawByteString("scan"));
         });
       },
       // The operators change only the active contracts they made: petrov did not make this one.
       {0, 0, kRefused, kRefused, kRefused}, "SELECT count(*) FROM CONTRACTS WHERE CAST(CONTRACT_SCAN AS TEXT) = 'scan'"},
      {"change the premium of one's own active contract",
       [contract](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "SetTableRecords", [contract](TPacker& p) {
           p.AddDouble(u"Set_In_Table_ID", 109);
           p.AddDouble(u"CONTRACT_ID", static_cast<double>(contract));
           // The amount has to differ from what the contract holds. A refused write that got
           // through would then raise the count from 0 to 1; with an equal amount the count would
           // not show it.
           p.AddDouble(u"PREMIUM", 123456);
         });
       },
       {0, 0, kRefused, kRefused, kRefused}, "SELECT count(*) FROM CONTRACTS WHERE PREMIUM = 123456"},
      {"change a contract's number, a field the operator's role leaves out",
       [contract](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "SetTableRecords", [contract](TPacker& p) {
           p.AddDouble(u"Set_In_Table_ID", 109);
           p.AddDouble(u"CONTRACT_ID", static_cast<double>(contract));
           // The premium alone would be accepted from ivanova, as the row above shows. Sent
           // together with the number it is refused, so one field outside the role turns down the
           // whole call.
           p.AddDouble(u"PREMIUM", 1000);
           p.AddString(u"CONTRACT_NUMBER", u"ДС-ПОДМЕНА");
         });
       },
       {0, kRefused, kRefused, kRefused, kRefused}, "SELECT count(*) FROM CONTRACTS WHERE CONTRACT_NUMBER = 'ДС-ПОДМЕНА'"},
      {"change the premium of an inactive contract",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "SetTableRecords", [&s](TPacker& p) {
           p.AddDouble(u"Set_In_Table_ID", 109);
           // The contract is looked up when the call is made, which is why the server is captured
           // here. Ivanova is refused although PREMIUM is a field she may change elsewhere: the
           // state of the contract decides.
           p.AddDouble(u"CONTRACT_ID",
                       static_cast<double>(s.Scalar("SELECT min(CONTRACT_ID) FROM CONTRACTS WHERE ACTIVE_BOOL = 0")));
           p.AddDouble(u"PREMIUM", 654321);
         });
       },
       {0, kRefused, kRefused, kRefused, kRefused}, "SELECT count(*) FROM CONTRACTS WHERE PREMIUM = 654321"},
      {"add an insurance product",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Dirs>(u, "SetDirectoryItems", [](TPacker& p) {
           p.AddDouble(u"Directory_ID", 102);
           p.AddDouble(u"PRODUCT_ID", 0);
           p.AddString(u"PRODUCT", u"Страхование грузов");
         });
       },
       {0, 0, 0, kRefused, kRefused}, "SELECT count(*) FROM INSURANCE_PRODUCTS"},
      // One just added: the seeded products are each some contract's, and a row others refer to stays.
      {"delete an insurance product",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Dirs>(u, "DelDirectoryItem", [&s](TPacker& p) {
           p.AddDouble(u"Directory_ID", 102);
           // The highest key is a product added by the row above, where petrov, ivanova and admin
           // each added one. The four refused users all aim at the same product, since nothing is
           // deleted until admin's call at the end.
           p.AddDouble(u"PRODUCT_ID", static_cast<double>(s.Scalar("SELECT max(PRODUCT_ID) FROM INSURANCE_PRODUCTS")));
         });
       },
       {0, kRefused, kRefused, kRefused, kRefused}, "SELECT count(*) FROM INSURANCE_PRODUCTS"},
      {"make oneself system administrator",
       [own](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "SetTableRecords", [&](TPacker& p) {
           p.AddDouble(u"Set_In_Table_ID", 31);
           // Each caller edits the record found by its own login, so the refusal cannot come from
           // touching somebody else's record. The statement sums the flag over all users and would
           // notice it rising on any of them.
           p.AddDouble(u"USER_ID", own(u));
           p.AddInteger(u"SYSTEM_ADMINISTRATOR_BOOL", 1);
         });
       },
       {0, kRefused, kRefused, kRefused, kRefused}, "SELECT sum(SYSTEM_ADMINISTRATOR_BOOL) FROM USERS"},
      {"give oneself the administrator role",
       [own](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "SetTableRecords", [&](TPacker& p) {
           p.AddDouble(u"Set_In_Table_ID", 32);
           // Key 0 makes this a new link between the caller and role 1, a second way to gain
           // rights besides the flag on the user's own record.
           p.AddDouble(u"USER_ROLE_ID", 0);
           p.AddDouble(u"USER_ID", own(u));
           p.AddDouble(u"ROLE_ID", 1);
         });
       },
       {0, kRefused, kRefused, kRefused, kRefused}, "SELECT count(*) FROM USERS_ROLES WHERE ROLE_ID = 1"},
      {"describe a new field",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "SetTableRecords", [](TPacker& p) {
           // The metadata is itself a table that can be written through the same operation. The
           // row adds a description of a field for table 106, and the count of TABLES_FIELDS shows
           // whether a refused call left one behind.
           p.AddDouble(u"Set_In_Table_ID", 2);
           p.AddDouble(u"TABLE_FIELD_ID", 0);
           p.AddDouble(u"TABLE_ID", 106);
           p.AddString(u"FIELD_NAME", u"EXTRA_NOTE");
           p.AddDouble(u"DATA_TYPE_ID", 1);
           p.AddInteger(u"FIELD_SIZE", 50);
         });
       },
       {0, kRefused, kRefused, kRefused, kRefused}, "SELECT count(*) FROM TABLES_FIELDS"},
  };
  // The order is that of Operation::expected; index 0 is admin and index 4 is norole.
  const char16_t* users[] = {u"admin", u"ivanova", u"petrov", u"sidorov", u"norole"};
  for (const Operation& op : operations) {
    for (int i = 4; i >= 0; --i) {  // the refused first, so that the kept value is the seed's
      SCOPED_TRACE(std::string(op.what) + " as " + rtl::StringToUtf8(users[i]));
      // Read afresh for each call, because allowed calls move it. When clients are added, petrov's
      // success raises the count by one before ivanova's turn. Rows without a statement get 0,
      // which is not looked at.
      const std::int64_t before = op.unchanged ? server.Scalar(op.unchanged) : 0;
      const Outcome o = op.call(server, users[i]);
      EXPECT_EQ(o.code, op.expected[i]) << o.reply;
      // The comparison depends on the actual code, not the expected one: a call that went through
      // may change the value, and a wrong code is already reported by the check above.
      if (o.code == kRefused && op.unchanged) {
        EXPECT_EQ(server.Scalar(op.unchanged), before);
      }
    }
  }
}

// Runs as admin throughout, because a refusal for want of a role would prove nothing about the
// columns. The metadata is first made to describe them, so that the description alone cannot be
// what opens them.
TEST(DataServiceRights, SecretColumnsAreNeverRead) {
  DemoServer server;
  // The administrator describes the password columns and a table of sessions; neither is read.
  server.Db().Exec(
      "INSERT INTO TABLES_FIELDS (TABLE_FIELD_ID, TABLE_ID, FIELD_NAME, DATA_TYPE_ID, FIELD_SIZE, FIELD_ORDER_NUMBER) "
      "VALUES (990001, 31, 'PASSWORD_HASH', 1, 200, 98), (990002, 31, 'PASSWORD_SALT', 1, 64, 99);"
      "INSERT INTO TABLES (TABLE_ID, TABLE_NAME, TABLE_CAPTION, PRIMARY_KEY_FIELD) VALUES (990, 'SESSIONS', 'x', "
      "'SESSION_HASH');"
      "INSERT INTO TABLES_FIELDS (TABLE_FIELD_ID, TABLE_ID, FIELD_NAME, DATA_TYPE_ID, FIELD_SIZE, FIELD_ORDER_NUMBER) "
      "VALUES (990003, 990, 'SESSION_HASH', 1, 64, 1);"
      "INSERT INTO RECORD_PREVIEW_FIELDS (RECORD_PREVIEW_FIELD_ID, TABLE_ID, TABLE_FIELD_ID, SEE_BY_ORDER_NUMBER) "
      "VALUES (990001, 31, 990001, 9);");
  // Read straight from the database, past the service, to have the real value to look for in the
  // replies. Step must come before Text, which reads the current row.
  const std::string hash = [&] {
    serverdb::Statement s(server.Db(), "SELECT PASSWORD_HASH FROM USERS WHERE DISTINGUISHED_NAME = 'admin'");
    s.Step();
    return s.Text(0);
  }();
  // An empty string is found at position 0 of any reply, so with an empty hash every case below
  // would be reported as a leak.
  ASSERT_FALSE(hash.empty());
  // The hash itself must not appear in any reply, refusals included. The column's name counts as a
  // leak only in a successful reply; an error text is free to name it.
  auto leaks = [&](const Outcome& o) {
    return o.reply.find(hash) != std::string::npos || (o.code == 0 && o.reply.find("PASSWORD_HASH") != std::string::npos);
  };
  // The cases reach the columns by different routes: a table, a condition, a directory, a link and
  // a session table. The link case leans on the RECORD_PREVIEW_FIELDS row inserted above, which
  // makes the hash part of a user's preview, while table 32 refers to users by USER_ID.
  struct Case {
    const char* what;
    std::function<Outcome()> call;
  } cases[] = {
      {"users", [&] { return server.Call<Dyno>(u"admin", "GetTableData", [](TPacker& p) { p.AddDouble(u"Search_In_Table_ID", 31); }); }},
      {"hash in a condition",
       [&] {
         return server.Call<Dyno>(u"admin", "GetTableData", [&](TPacker& p) {
           p.AddDouble(u"Search_In_Table_ID", 31);
           p.AddString(u"Search_Where", u"tab99.PASSWORD_HASH IS NOT NULL");
         });
       }},
      {"users' directory", [&] { return server.Call<Dirs>(u"admin", "GetDirectory", [](TPacker& p) { p.AddDouble(u"DirectoryID", 31); }); }},
      {"user as a link", [&] { return server.Call<Dyno>(u"admin", "GetTableData", [](TPacker& p) { p.AddDouble(u"Search_In_Table_ID", 32); }); }},
      {"sessions", [&] { return server.Call<Dyno>(u"admin", "GetTableData", [](TPacker& p) { p.AddDouble(u"Search_In_Table_ID", 990); }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = c.call();
    // The outcome code is not checked: a refusal and a reply without the secret both pass. The
    // message is cut to 3000 characters because a reply can hold whole tables.
    EXPECT_FALSE(leaks(o)) << o.reply.substr(0, 3000);
  }
}

// The log file serves as the witness. Parsing the damaged packet writes an error to it, so a
// missing file after the stranger's call shows that the packet was not read.
TEST(DataServiceRights, SessionIsCheckedBeforeThePacketIsRead) {
  DemoServer server;
  server.UseSession(u"stranger", "0123456789abcdef0123456789abcdef");
  log_test::LogScope log;
  InitLog(llError, String(), String());
  // A value that claims to be compressed but does not inflate: reading it logs the packet's error.
  AnsiString text;
  {
    TPacker p(&text);
    p.AddDouble(u"Search_In_Table_ID", 106);
    p.AddBlob(u"Note", RawByteString("not deflated"));
  }
  // Marks the plain bytes as compressed by editing the finished packet. The name is searched in
  // capitals, as the packet holds it, although it was added as "Note"; if it were not found,
  // insert would throw on the npos position.
  text.insert(text.find("Name='NOTE'"), "Compressed='1' ");
  // The stranger must go first. Ivanova's call creates the log file, and after that its absence
  // could no longer be checked.
  for (const char16_t* user : {u"stranger", u"ivanova"}) {
    SCOPED_TRACE(rtl::StringToUtf8(user));
    const bool known = std::u16string(user) == u"ivanova";
    // Send passes the text as it stands, where Call would build a packet of its own.
    const Outcome o = server.Send<Dyno>(user, "GetTableData", text);
    EXPECT_EQ(o.code, known ? -serverdb::kErrBadRequest : serverdb::kSessionUnknown);
    EXPECT_EQ(fs::exists(log.Today()), known);
  }
}

// Checks the pause first step by step, then with calls racing against it.
TEST(DataServiceRights, APauseLetsOnlyAdministratorsThrough) {
  DemoServer server;
  // 0 pauses the server and 1 sets it running again. The change is sent as admin, who is still let
  // through during a pause and can therefore end it.
  auto status = [&](int running) {
    return server.Call<Manage>(u"admin", "SetServerStatus", [&](TPacker& p) { p.AddInteger(u"ServerStatus", running); },
                               "pausing");
  };
  auto search = [&](const char16_t* user) {
    return server.Call<Dyno>(user, "GetTableData", [](TPacker& p) { p.AddDouble(u"Search_In_Table_ID", 104); }).code;
  };
  // Refused as paused, not as a missing right: the user is told what stops the work.
  constexpr int kPaused = 107;
  EXPECT_EQ(status(0).code, 0);
  EXPECT_EQ(search(u"ivanova"), kPaused);
  EXPECT_EQ(search(u"admin"), 0);
  EXPECT_EQ(status(1).code, 0);
  EXPECT_EQ(search(u"ivanova"), 0);
  // Calls come on Ice's threads: a pause and the calls it stops at once.
  std::thread pausing([&] {
    // Even turns pause and odd turns resume, so the last one, 49, leaves the server running. The
    // results are dropped here; the checks stay on the main thread.
    for (int i = 0; i < 50; ++i) status(i % 2);
  });
  for (int i = 0; i < 50; ++i) {
    const int code = search(u"ivanova");
    // Which state a call meets depends on timing, so both codes are right. Anything else, such as
    // a refusal for missing rights or a failed call, is an error.
    EXPECT_TRUE(code == 0 || code == kPaused) << code;
  }
  // The thread uses the server by reference, so it has to end before the server is destroyed.
  // Destroying a thread that is still joinable would also terminate the program.
  pausing.join();
}

}  // namespace
