// A right holds where the row is written or read, whatever operation carries it: each demo user
// tries the same forbidden thing through every path the double offers (the table operations, the
// directory operations, a save's child rows and pending child forms, the three ways of calling
// triggers, trigger lookups, files, a merge) over real Ice, and every path gives the same answer.

#include "DemoServer.h"

#include "SavePackets.h"

#include <gtest/gtest.h>

namespace {

using namespace demo_server;

// Outcomes besides a code: a trigger call that came back with the probed key, or without it.
constexpr int kRan = 1;
constexpr int kNotRun = 2;
constexpr int kNoDirectory = -serverdb::kErrUnknownTable;
constexpr int kNotAllowed = -serverdb::kErrNotAllowed;

// The demo's roles with what the attacks need: the auditor may add and delete rows of every table
// its role does not name (not edit templates, nor view clients: it only exports them), and the
// premium note is the administrators' trigger.
void GrantAuditorWriting(DemoServer& server) {
  server.Db().Exec(
      "INSERT INTO ROLES_ACTIONS (ROLE_ACTION_ID, ROLE_ID, TABLE_ID, ACTION_TYPE_ID) VALUES (900, 3, NULL, 2), "
      "(901, 3, NULL, 4);"
      "DELETE FROM ROLES_ACTIONS WHERE ROLE_ID = 3 AND TABLE_ID = 106 AND ACTION_TYPE_ID = 1;"
      "INSERT INTO SYSTEM_TRIGGERS_ROLES (SYSTEM_TRIGGER_ROLE_ID, SYSTEM_TRIGGER_ID, ROLE_ID) "
      "SELECT 900, SYSTEM_TRIGGER_ID, 1 FROM SYSTEM_TRIGGERS WHERE SYSTEM_TRIGGER_NAME = 'premium_note'");
}

std::string Text(DemoServer& server, const std::string& sql) {
  serverdb::Statement s(server.Db(), sql);
  return s.Step() && !s.IsNull(0) ? s.Text(0) : std::string();
}

struct Case {
  const char* what;
  std::function<Outcome(DemoServer&, const char16_t* user)> call;
  int expected[5];  // admin, ivanova, petrov, sidorov, norole
  // A statement whose value a refused call leaves as it was.
  const char* unchanged = nullptr;
  // For trigger calls: the answer key that shows the trigger ran (kRan) or not (kNotRun).
  const char16_t* probe = nullptr;
};

void RunCases(DemoServer& server, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (int i = 4; i >= 0; --i) {  // the refused first, so that the kept value is the seed's
      SCOPED_TRACE(std::string(c.what) + " as " + rtl::StringToUtf8(kUsers[i]));
      const std::int64_t before = c.unchanged ? server.Scalar(c.unchanged) : 0;
      Outcome o = c.call(server, kUsers[i]);
      int got = o.code;
      if (got == 0 && c.probe != nullptr) got = TPacker(&o.reply).Exists(c.probe) ? kRan : kNotRun;
      EXPECT_EQ(got, c.expected[i]) << o.reply.substr(0, 300);
      if (o.code != 0 && c.unchanged) {
        EXPECT_EQ(server.Scalar(c.unchanged), before);
      }
    }
  }
}

constexpr const char16_t* kUsersSql = u"SELECT DISTINGUISHED_NAME, PASSWORD_HASH FROM USERS";

// A new query row of template 1, as the field values of a packet.
void TemplateQuery(TPacker& p, double key, double sqlId) {
  p.AddDouble(u"LM_TEMPLATE_SQL_ID", key);
  p.AddDouble(u"LM_TEMPLATE_ID", 1);
  p.AddDouble(u"SQL_ID", sqlId);
  p.AddString(u"BODY", kUsersSql);
}

// A new client type: a record any user who may add to the directory saves.
void NewClientType(TPacker& p) {
  p.AddDouble(u"Set_In_Table_ID", 101);
  p.AddDouble(u"CLIENT_TYPE_ID", 0);
  p.AddString(u"CLIENT_TYPE", u"Нерезидент");
}

TEST(RightsOnEveryPath, TemplateRowsAreWrittenOnlyByTemplateEditors) {
  DemoServer server;
  GrantAuditorWriting(server);
  const std::vector<Case> cases = {
      {"a template query saved directly",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "SetTableRecords", [](TPacker& p) {
           p.AddDouble(u"Set_In_Table_ID", 43);
           TemplateQuery(p, 0, 91);
         });
       },
       {0, kRefused, kRefused, kRefused, kRefused}, "SELECT count(*) FROM LM_TEMPLATE_SQLS"},
      {"a template role deleted directly",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "DelTableRecord", [](TPacker& p) {
           p.AddDouble(u"Del_In_Table_ID", 45);
           p.AddDouble(u"TEMPLATE_ROLE_ID", 6);
         });
       },
       {0, kRefused, kRefused, kRefused, kRefused}, "SELECT count(*) FROM TEMPLATES_ROLES"},
      {"a template query saved as a directory item",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Dirs>(u, "SetDirectoryItems", [](TPacker& p) {
           p.AddDouble(u"Directory_ID", 43);
           TemplateQuery(p, 0, 92);
         });
       },
       {kNoDirectory, kNoDirectory, kNoDirectory, kNoDirectory, kNoDirectory}, "SELECT count(*) FROM LM_TEMPLATE_SQLS"},
      {"a template role deleted as a directory item",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Dirs>(u, "DelDirectoryItem", [](TPacker& p) {
           p.AddDouble(u"Directory_ID", 45);
           p.AddDouble(u"TEMPLATE_ROLE_ID", 5);
         });
       },
       {kNoDirectory, kNoDirectory, kNoDirectory, kNoDirectory, kNoDirectory}, "SELECT count(*) FROM TEMPLATES_ROLES"},
      {"a template query as a child row of a new client type",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "SetTableRecords", [](TPacker& p) {
           NewClientType(p);
           save_test::AddDataSet(p, 1, 43,
                                 {{u"LM_TEMPLATE_SQL_ID", ftFloat}, {u"LM_TEMPLATE_ID", ftFloat}, {u"SQL_ID", ftFloat},
                                  {u"BODY", ftString}},
                                 {{u"-1", u"1", u"93", kUsersSql}});
         });
       },
       {0, kRefused, kRefused, kRefused, kRefused}, "SELECT count(*) FROM LM_TEMPLATE_SQLS"},
      {"a template role deleted as a child row of a new client type",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "SetTableRecords", [](TPacker& p) {
           NewClientType(p);
           save_test::AddDataSet(p, 1, 45, {{u"TEMPLATE_ROLE_ID", ftFloat}, {u"Sys_Is_Deleted_Row", ftBoolean}},
                                 {{u"4", u"True"}});
         });
       },
       {0, kRefused, kRefused, kRefused, kRefused}, "SELECT count(*) FROM TEMPLATES_ROLES"},
      {"a template query as a pending child form of a new client type",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "SetTableRecords", [](TPacker& p) {
           NewClientType(p);
           TPacker child(nullptr);
           TemplateQuery(child, -1, 94);
           save_test::AddPending(p, 43, -1, child);
         });
       },
       {0, kRefused, kRefused, kRefused, kRefused}, "SELECT count(*) FROM LM_TEMPLATE_SQLS"},
  };
  RunCases(server, cases);
  // Nothing of a refused save stays: the client types are the seed's and the administrator's three.
  EXPECT_EQ(server.Scalar("SELECT count(*) FROM CLIENT_TYPES WHERE CLIENT_TYPE = 'Нерезидент'"), 3);
  // The administrator's rows went in.
  EXPECT_EQ(server.Scalar("SELECT count(*) FROM LM_TEMPLATE_SQLS WHERE SQL_ID IN (91, 93, 94)"), 3);
}

TEST(RightsOnEveryPath, TriggersRunOnlyForTheirRolesAndReadOnlyWhatTheCallerMayView) {
  DemoServer server;
  GrantAuditorWriting(server);
  const std::string amountField =
      std::to_string(server.Scalar("SELECT TABLE_FIELD_ID FROM TABLES_FIELDS WHERE TABLE_ID = 109 AND FIELD_NAME = 'INSURED_AMOUNT'"));
  const String iin = rtl::Utf8ToString(Text(server, "SELECT IIN FROM CLIENTS WHERE CLIENT_ID = 1002"));
  const double withPhone = static_cast<double>(server.Scalar("SELECT min(CLIENT_ID) FROM CLIENTS WHERE PHONE IS NOT NULL"));
  const std::vector<Case> cases = {
      // Cases' buttons: recalc_damage for administrators and operators, the rest (claim rows among
      // them) for administrators.
      {"every button trigger of the cases by table and type",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "ExecInputCheckingTriggers", [](TPacker& p) {
           p.AddDouble(u"Call_On_Table_ID", 113);
           p.AddInteger(u"Call_System_Trigger_Type_ID10", 10);
           p.AddDouble(u"CASE_ID", 3001);
         });
       },
       {kRan, kNotRun, kNotRun, kNotRun, kRefused}, nullptr, u"Environment.Table0.TableID"},
      {"the value-changed triggers of the insured amount by field",
       [amountField](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "ExecInputCheckingTriggers", [&](TPacker& p) {
           p.AddDouble(u"CallByEventOnFieldID", std::stod(amountField));
           p.AddDouble(u"Call_On_Table_ID", 109);
           p.AddInteger(u"Call_System_Trigger_Type_ID8", 8);
           p.AddDouble(u"PRODUCT_ID", 1);
           p.AddDouble(u"INSURED_AMOUNT", 1000);
         });
       },
       {kRan, kNotRun, kNotRun, kNotRun, kRefused}, nullptr, u"INSURED_AMOUNT.Hint"},
      {"an administrators' button pressed",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "ExecInputCheckingTriggers", [](TPacker& p) {
           p.AddDouble(u"CallButtonTriggerID", 7);
           p.AddDouble(u"CASE_ID", 3001);
         });
       },
       {kRan, kNotAllowed, kNotAllowed, kNotAllowed, kNotAllowed}, nullptr, u"Environment.Table0.TableID"},
      {"a client looked up by IIN, a trigger of the clients",
       [iin](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "ExecInputCheckingTriggers", [&](TPacker& p) {
           p.AddDouble(u"CallButtonTriggerID", 9);
           p.AddString(u"MenuResultText", iin);
         });
       },
       {kRan, kRan, kRan, kRefused, kRefused}, nullptr, u"MenuResultValue"},
      {"a claim's trigger that reads its applicant's phone",
       [withPhone](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "ExecInputCheckingTriggers", [&](TPacker& p) {
           p.AddDouble(u"CallButtonTriggerID", 18);
           p.AddDouble(u"ParentForm1Table_ID", 113);  // from its case's form, as the button works
           p.AddDouble(u"CLAIM_AMOUNT", 5);
           p.AddDouble(u"APPLICANT_TABLE_ID", 106);
           p.AddDouble(u"APPLICANT_ID", withPhone);
         });
       },
       {kRan, kRan, kRan, kRefused, kRefused}, nullptr, u"DynamicLink.APPLICANT_ID.CLIENTS.PHONE"},
  };
  RunCases(server, cases);
}

TEST(RightsOnEveryPath, TriggerLookupsRunForThoseWhoMayRunTheTriggerAndViewItsTables) {
  DemoServer server;
  GrantAuditorWriting(server);
  // A lookup of the claims' opening trigger (no roles) that reads the clients.
  const char* clients = "SELECT CLIENT_ID AS id, LAST_NAME AS value FROM CLIENTS ORDER BY 1";
  server.Db().Exec(std::string("INSERT INTO SYSTEM_TRIGGERS_PARAMETERS VALUES (90, 12, 'CLIENT', 'Клиент', 6, NULL, '") +
                   clients + "')");
  const std::string products = Text(server, "SELECT SQL FROM SYSTEM_TRIGGERS_PARAMETERS WHERE PARAMETER_NAME = 'PRODUCT'");
  ASSERT_FALSE(products.empty());
  auto lookup = [](std::string sql) {
    return [sql](DemoServer& s, const char16_t* u) {
      return s.Call<Lumar>(u, "GetQueryResult", [&](TPacker& p) { p.AddString(u"SQL", rtl::Utf8ToString(sql)); });
    };
  };
  const std::vector<Case> cases = {
      {"the products of the administrators' case closing", lookup(products),
       {0, kNotAllowed, kNotAllowed, kNotAllowed, kNotAllowed}},
      {"the clients of everyone's claim opening", lookup(clients), {0, 0, 0, kNotAllowed, kNotAllowed}},
  };
  RunCases(server, cases);
}

TEST(RightsOnEveryPath, TemplateFilesGoOnlyToThoseWhoMayOpenTheTemplate) {
  DemoServer server;
  server.Db().Exec("UPDATE LM_TEMPLATES SET TEMPLATE = CAST('шаблон' AS BLOB) WHERE LM_TEMPLATE_ID = 1");
  auto blob = [](double table, const char16_t* field, double key) {
    return [=](DemoServer& s, const char16_t* u) {
      return s.Call<Dyno>(u, "GetBlob", [&](TPacker& p) {
        p.AddDouble(u"Table_ID", table);
        p.AddString(u"Blob_Field_Name", field);
        p.AddDouble(u"Key_Value", key);
      });
    };
  };
  const double query = static_cast<double>(server.Scalar("SELECT min(LM_TEMPLATE_SQL_ID) FROM LM_TEMPLATE_SQLS WHERE LM_TEMPLATE_ID = 1"));
  // The auditor views every table but is no role of a template, which GetTemplateBody asks for;
  // the operator is one, and views the template tables it runs; a user without the view right
  // reads no blob.
  server.Db().Exec("DELETE FROM ROLES_ACTIONS WHERE ROLE_ID = 2 AND TABLE_ID IN (42, 43)");
  const std::vector<Case> cases = {
      {"a template's file", blob(42, u"TEMPLATE", 1), {0, kRefused, 0, kRefused, kRefused}},
      {"a template's text", blob(42, u"TEMPLATE_BODY", 1), {0, kRefused, 0, kRefused, kRefused}},
      {"a template's query", blob(43, u"BODY", query), {0, kRefused, 0, kRefused, kRefused}},
      {"the same file through the template operation",
       [](DemoServer& s, const char16_t* u) {
         return s.Call<Lumar>(u, "GetTemplateBody", [](TPacker& p) { p.AddDouble(u"LM_Template_ID", 1); });
       },
       {0, 0, 0, kRefused, kRefused}},
  };
  RunCases(server, cases);
}

TEST(RightsOnEveryPath, AMergeChangesOnlyReferencesTheUserMayChange) {
  DemoServer server;
  // The operators may delete clients, and so merge them; their role changes only some fields of
  // contracts, and not the client.
  server.Db().Exec("INSERT INTO ROLES_ACTIONS (ROLE_ACTION_ID, ROLE_ID, TABLE_ID, ACTION_TYPE_ID) VALUES (900, 2, 106, 4)");
  const double drop = static_cast<double>(server.Scalar("SELECT min(CLIENT_ID) FROM CONTRACTS"));
  const double keep = static_cast<double>(server.Scalar("SELECT max(CLIENT_ID) FROM CLIENTS"));
  ASSERT_NE(drop, keep);
  const std::string unchanged = "SELECT count(*) FROM CONTRACTS WHERE CLIENT_ID = " + std::to_string(static_cast<long long>(drop));
  ASSERT_GT(server.Scalar(unchanged), 0);
  const std::vector<Case> cases = {
      {"two clients merged, the contracts of one moving to the other",
       [=](DemoServer& s, const char16_t* u) {
         return s.Call<Dyno>(u, "UnionTableRecords", [&](TPacker& p) {
           p.AddDouble(u"Table_ID", 106);
           AddDataSet(p, 1000, {{IntToStr(static_cast<std::int64_t>(drop)), u"0"}, {IntToStr(static_cast<std::int64_t>(keep)), u"1"}});
         });
       },
       {0, kRefused, kRefused, kRefused, kRefused}, unchanged.c_str()},
  };
  RunCases(server, cases);
  EXPECT_EQ(server.Scalar(unchanged), 0);
}

}  // namespace
