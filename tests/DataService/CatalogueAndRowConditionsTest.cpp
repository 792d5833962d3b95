// The system catalogue is written by system administrators only, whatever a role grants; a view
// right's row condition holds on every path that reads rows or their files; a report is archived
// only by those who may run its template. Each demo user tries the same thing over real Ice.

#include "DemoServer.h"

#include "Utils/Data/DataSetPacket.h"
#include "server/db/TriggerCalls.h"

#include <gtest/gtest.h>

namespace {

using namespace demo_server;

// The operators' role given every action on every system table, as a careless administrator might.
void GrantOperatorsTheCatalogue(DemoServer& server) {
  server.Db().Exec(
      "INSERT INTO ROLES_ACTIONS (ROLE_ACTION_ID, ROLE_ID, TABLE_ID, ACTION_TYPE_ID) "
      "SELECT 50000 + TABLE_ID, 2, TABLE_ID, NULL FROM TABLES WHERE TABLE_ID < 101");
}

struct WriteCase {
  const char* what;
  std::function<Outcome(DemoServer&, const char16_t* user)> call;
  const char* unchanged;  // what a refused write leaves as the seed had it
};

TEST(CatalogueAndRowConditions, EverySystemTableIsWrittenOnlyBySystemAdministrators) {
  DemoServer server;
  GrantOperatorsTheCatalogue(server);
  auto save = [](double table, std::function<void(TPacker&)> fields) {
    return [=](DemoServer& s, const char16_t* u) {
      return s.Call<Dyno>(u, "SetTableRecords", [&](TPacker& p) {
        p.AddDouble(u"Set_In_Table_ID", table);
        fields(p);
      });
    };
  };
  const std::vector<WriteCase> cases = {
      {"a main menu row saved as a table row", save(14,
                                                    [](TPacker& p) {
                                                      p.AddDouble(u"MAIN_MENU_ITEM_ID", 0);
                                                      p.AddDouble(u"PARENT_MAIN_MENU_ITEM_ID", 1);
                                                      p.AddInteger(u"MENU_ITEM_TYPE_ID", 4);
                                                      p.AddString(u"MAIN_MENU_ITEM_VALUE", u"31");
                                                    }),
       "SELECT count(*) FROM MAIN_MENU_ITEMS"},
      {"a main menu row saved as a directory item",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Dirs>(u, "SetDirectoryItems", [](TPacker& p) {
           p.AddDouble(u"Directory_ID", 14);
           p.AddDouble(u"MAIN_MENU_ITEM_ID", 0);
           p.AddDouble(u"PARENT_MAIN_MENU_ITEM_ID", 1);
           p.AddInteger(u"MENU_ITEM_TYPE_ID", 4);
           p.AddString(u"MAIN_MENU_ITEM_VALUE", u"20");
         });
       },
       "SELECT count(*) FROM MAIN_MENU_ITEMS"},
      {"an external report pointed at another library and function", save(27,
                                                                          [](TPacker& p) {
                                                                            p.AddDouble(u"EXTERNAL_REPORT_ID", 1);
                                                                            p.AddString(u"LIBRARY_FILE_NAME", u"evil.so");
                                                                            p.AddString(u"FUNCTION_NAME", u"system");
                                                                          }),
       "SELECT count(*) FROM EXTERNAL_REPORTS WHERE LIBRARY_FILE_NAME = 'losses.so'"},
      {"an audit setting deleted",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "DelTableRecord", [](TPacker& p) {
           p.AddDouble(u"Del_In_Table_ID", 48);
           p.AddDouble(u"AUDIT_SETTING_ID", 4);
         });
       },
       "SELECT count(*) FROM AUDIT_SETTINGS"},
      {"a system setting changed", save(28,
                                        [](TPacker& p) {
                                          p.AddDouble(u"SYSTEM_SETTING_ID", 1);
                                          p.AddString(u"SYSTEM_SETTING_VALUE", u"NEVER");
                                        }),
       "SELECT count(*) FROM SYSTEM_SETTINGS WHERE SYSTEM_SETTING_VALUE = 'ASK'"},
      {"a form class changed", save(13,
                                    [](TPacker& p) {
                                      p.AddDouble(u"FORMS_TABLE_ID", 3);
                                      p.AddString(u"CLASS", u"TfrmRole");
                                    }),
       "SELECT count(*) FROM FORMS_TABLES WHERE CLASS = 'TfrmUser'"},
      {"a table to export given a condition", save(50,
                                                   [](TPacker& p) {
                                                     p.AddDouble(u"TABLE_TO_EXPORT_ID", 1);
                                                     p.AddString(u"WHERE_CONDITION", u"1 = 1");
                                                   }),
       "SELECT count(*) FROM TABLES_TO_EXPORT WHERE WHERE_CONDITION IS NULL"},
      {"a directory's type changed", save(11,
                                          [](TPacker& p) {
                                            p.AddDouble(u"DIRECTORY_ID", 29);
                                            p.AddDouble(u"DIRECTORY_TYPE_ID", 4);
                                          }),
       "SELECT count(*) FROM DIRECTORIES WHERE DIRECTORY_TYPE_ID = 4"},
      {"a system picture's file replaced",
       [](DemoServer& s, const char16_t* u) {
         const double picture = static_cast<double>(s.Scalar("SELECT min(SYSTEM_PICTURE_ID) FROM SYSTEM_PICTURES"));
         return s.Call<Dyno>(u, "SetBlob", [&](TPacker& p) {
           p.AddDouble(u"Table_ID", 30);
           p.AddString(u"Blob_Field_Name", u"SYSTEM_PICTURE_BODY");
           p.AddDouble(u"Key_Value", picture);
           p.AddBlob(u"BLOB", RawByteString("not a picture"));
         });
       },
       "SELECT count(*) FROM SYSTEM_PICTURES WHERE SYSTEM_PICTURE_BODY = CAST('not a picture' AS BLOB)"},
  };
  for (const WriteCase& c : cases) {
    // The refused first, so that the kept value is the seed's; the administrator last.
    for (int i = 4; i >= 0; --i) {
      SCOPED_TRACE(std::string(c.what) + " as " + rtl::StringToUtf8(kUsers[i]));
      const std::int64_t before = server.Scalar(c.unchanged);
      const Outcome o = c.call(server, kUsers[i]);
      if (i == 0) {
        EXPECT_EQ(o.code, 0) << o.reply.substr(0, 300);
        EXPECT_NE(server.Scalar(c.unchanged), before);
      } else {
        EXPECT_EQ(o.code, kRefused) << o.reply.substr(0, 300);
        EXPECT_EQ(server.Scalar(c.unchanged), before);
      }
    }
  }
}

int RowsIn(const std::string& reply) {
  AnsiString text = reply;
  TdxMemData table;
  GetDataSetFromPacketText(&text, &table, 0, false);
  return table.RecordCount();
}

// What a read gave: its rows or its value, else the refusal's code.
struct ReadCase {
  const char* what;
  std::function<Outcome(DemoServer&, const char16_t* user)> call;
  std::function<int(const std::string& reply)> got;
  int expected[5];  // admin, ivanova, petrov, sidorov, norole
};

TEST(CatalogueAndRowConditions, AViewConditionHoldsOnEveryPathThatReadsRowsOrTheirFiles) {
  DemoServer server;
  // The auditor's only right on contracts becomes the view of active ones, and on clients the view
  // of those with a phone; contracts are also a directory, and the search of a client by IIN runs
  // for every role.
  server.Db().Exec(
      "INSERT INTO USERS_ROLES (USER_ROLE_ID, USER_ID, ROLE_ID) "
      "SELECT 9000, USER_ID, 11 FROM USERS WHERE DISTINGUISHED_NAME = 'sidorov';"
      "UPDATE ROLES_ACTIONS SET CONDITIONS_SQL = '%ALIAS%.PHONE IS NOT NULL' WHERE ROLE_ACTION_ID = 4;"
      "INSERT INTO DIRECTORIES (DIRECTORY_ID, TABLE_ID, DIRECTORY_TYPE_ID) VALUES (109, 109, 3);"
      "DELETE FROM SYSTEM_TRIGGERS_ROLES WHERE SYSTEM_TRIGGER_ID = 9;"
      "UPDATE CLIENTS SET PHONE = NULL, IIN = '990101300999' WHERE CLIENT_ID = (SELECT max(CLIENT_ID) FROM CLIENTS)");
  // A query of a template that the auditor may run too, which reads contracts as report SQL does.
  const String contractsQuery = u"SELECT c.CONTRACT_ID FROM CONTRACTS c WHERE c.CONTRACT_ID > 0";
  server.Db().Exec(
      "INSERT INTO LM_TEMPLATE_SQLS (LM_TEMPLATE_SQL_ID, LM_TEMPLATE_ID, SQL_ID, SQL_ORDER, SQL_TYPE_ID, SQL_NAME, BODY) "
      "VALUES (900, 1, 90, 90, 1, 'Все договоры', '" + rtl::StringToUtf8(contractsQuery) + "');"
      "INSERT INTO TEMPLATES_ROLES VALUES (900, 1, 11)");
  const String hiddenIin = u"990101300999";
  // A case of an inactive contract, whose link shows the contract's number.
  server.Db().Exec(
      "UPDATE INSURANCE_CASES SET CONTRACT_ID = (SELECT min(CONTRACT_ID) FROM CONTRACTS WHERE ACTIVE_BOOL = 0) "
      "WHERE CASE_ID = (SELECT min(CASE_ID) FROM INSURANCE_CASES)");
  const double inactiveCase = static_cast<double>(server.Scalar("SELECT min(CASE_ID) FROM INSURANCE_CASES"));
  const int all = static_cast<int>(server.Scalar("SELECT count(*) FROM CONTRACTS"));
  const int active = static_cast<int>(server.Scalar("SELECT count(*) FROM CONTRACTS WHERE ACTIVE_BOOL = 1"));
  const double inactive = static_cast<double>(server.Scalar("SELECT min(CONTRACT_ID) FROM CONTRACTS WHERE ACTIVE_BOOL = 0"));
  ASSERT_LT(active, all);
  ASSERT_GT(active, 0);
  const auto rows = [](const std::string& reply) { return RowsIn(reply); };
  const auto packetRows = [](const std::string& reply) {
    AnsiString text = reply;
    TPacker p(&text);
    TdxMemData table;
    GetDataSetFromPacket(&p, &table, 0, false);
    return table.RecordCount();
  };
  const auto handed = [](const std::string&) { return 1; };
  // Whether the trigger found the client.
  const auto found = [](const std::string& reply) {
    AnsiString text = reply;
    TPacker p(&text);
    return p.Exists(u"MenuResultValue") ? 1 : 0;
  };
  // Whether the first row's link to its contract shows the contract.
  const auto linkShown = [](const std::string& reply) {
    AnsiString text = reply;
    TdxMemData table;
    GetDataSetFromPacketText(&text, &table, 0, false);
    TField* contract = table.FindField(u"CONTRACT");
    return table.RecordCount() == 1 && contract != nullptr && !contract->AsString().empty() ? 1 : 0;
  };
  const std::vector<ReadCase> cases = {
      {"a case of an inactive contract, with its link's text",
       [inactiveCase](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "GetTableData", [&](TPacker& p) {
           p.AddDouble(u"Search_In_Table_ID", 113);
           p.AddInteger(u"CASE_ID_Search_Type", 0);
           p.AddDouble(u"CASE_ID_Search_Value", inactiveCase);
         });
       },
       linkShown, {1, 1, 1, 0, kRefused}},
      {"the contracts searched",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "GetTableData", [](TPacker& p) { p.AddDouble(u"Search_In_Table_ID", 109); });
       },
       rows, {all, all, all, active, kRefused}},
      {"the contracts as a directory of the directories service",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Dirs>(u, "GetDirectory", [](TPacker& p) { p.AddDouble(u"DirectoryID", 109); });
       },
       rows, {all, all, all, active, kRefused}},
      {"the contracts as a report's directory",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Lumar>(u, "GetDirectory", [](TPacker& p) { p.AddString(u"Directory", u"CONTRACTS"); });
       },
       packetRows, {all, all, all, active, kRefused}},
      {"the contracts read by a template's query",
       [contractsQuery](DemoServer& s, const char16_t* u) {
         return s.Call<Lumar>(u, "GetQueryResult", [&](TPacker& p) { p.AddString(u"SQL", contractsQuery); });
       },
       packetRows, {all, all, all, active, -serverdb::kErrNotAllowed}},
      {"an inactive contract's scan",
       [inactive](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "GetBlob", [&](TPacker& p) {
           p.AddDouble(u"Table_ID", 109);
           p.AddString(u"Blob_Field_Name", u"CONTRACT_SCAN");
           p.AddDouble(u"Key_Value", inactive);
         });
       },
       handed, {1, 1, 1, kRefused, kRefused}},
      {"a client without a phone found by IIN, a trigger that reads clients",
       [hiddenIin](DemoServer& s, const char16_t* u) {
         Outcome o = s.Call<Dyno>(u, "ExecInputCheckingTriggers", [&](TPacker& p) {
           p.AddDouble(u"CallButtonTriggerID", 9);
           p.AddString(u"MenuResultText", hiddenIin);
         });
         // "Not found" is the trigger's own answer.
         if (o.code == -serverdb::kCheckCaptionId) o = {};
         return o;
       },
       found, {1, 1, 1, 0, kRefused}},
  };
  for (const ReadCase& c : cases) {
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(std::string(c.what) + " as " + rtl::StringToUtf8(kUsers[i]));
      const Outcome o = c.call(server, kUsers[i]);
      EXPECT_EQ(o.code == 0 ? c.got(o.reply) : o.code, c.expected[i]) << o.reply.substr(0, 300);
    }
  }
}

TEST(CatalogueAndRowConditions, AMergeTakesOnlyRowsTheUserMayRead) {
  DemoServer server;
  // The operators may merge clients but read only those with a phone.
  server.Db().Exec(
      "UPDATE TABLES SET USER_CAN_UNION_BOOL = 1 WHERE TABLE_ID = 106;"
      "INSERT INTO ROLES_ACTIONS (ROLE_ACTION_ID, ROLE_ID, TABLE_ID, ACTION_TYPE_ID) VALUES (900, 2, 106, 4);"
      "UPDATE ROLES_ACTIONS SET CONDITIONS_SQL = '%ALIAS%.PHONE IS NOT NULL' "
      "WHERE ROLE_ID = 2 AND TABLE_ID = 106 AND ACTION_TYPE_ID = 1");
  const std::int64_t hidden = server.Scalar("SELECT min(CLIENT_ID) FROM CLIENTS WHERE PHONE IS NULL");
  const std::int64_t shown = server.Scalar("SELECT min(CLIENT_ID) FROM CLIENTS WHERE PHONE IS NOT NULL");
  ASSERT_GT(hidden, 0);
  ASSERT_GT(shown, 0);
  const Outcome o = server.Call<Dyno>(u"ivanova", "UnionTableRecords", [&](TPacker& p) {
    p.AddDouble(u"Table_ID", 106);
    AddDataSet(p, 1000, {{IntToStr(hidden), u"0"}, {IntToStr(shown), u"1"}});
  });
  EXPECT_EQ(o.code, kRefused);
  EXPECT_EQ(server.Scalar("SELECT count(*) FROM CLIENTS WHERE CLIENT_ID = " + std::to_string(hidden)), 1);
}

TEST(CatalogueAndRowConditions, AReportIsArchivedOnlyByThoseWhoMayRunItsTemplate) {
  DemoServer server;
  // The operators are a role of template 1; the auditor is none.
  const int expected[5] = {0, 0, 0, kRefused, kRefused};
  for (int i = 4; i >= 0; --i) {
    SCOPED_TRACE(rtl::StringToUtf8(kUsers[i]));
    const std::int64_t before = server.Scalar("SELECT count(*) FROM REPORTS_ARCHIVE");
    const Outcome o = server.Call<Lumar>(kUsers[i], "SaveReportToArchive", [](TPacker& p) {
      p.AddDouble(u"LM_Template_ID", 1);
      p.AddBlob(u"Report", RawByteString("%PDF-1.4"));
      p.AddString(u"Report_Postfix", u".pdf");
      p.AddString(u"Description", u"Реестр");
    });
    EXPECT_EQ(o.code, expected[i]) << o.reply;
    EXPECT_EQ(server.Scalar("SELECT count(*) FROM REPORTS_ARCHIVE"), before + (expected[i] == 0 ? 1 : 0));
  }
}

}  // namespace
