#include "server/db/TriggerCalls.h"

#include "QueryTestDb.h"
#include "Utils/Data/DataSetPacket.h"

#include <gtest/gtest.h>

namespace {

using namespace serverdb;
using querytest::Param;
using namespace querytest::kinds;

class TriggerCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    querytest::FillSample(db_);
    db_.AddTable(102, "INSURANCE_PRODUCTS", "PRODUCT_ID F|PRODUCT S100|TARIFF_RATE F");
    db_.AddTable(105, "AGENTS", "AGENT_ID F|AGENT S100");
    db_.AddTable(113, "INSURANCE_CASES", "CASE_ID F|CASE_NUMBER S20|CASE_STATUS_ID F|PAYOUT_AMOUNT F");
    db_.AddTable(114, "CLAIMS", "CLAIM_ID F|CASE_ID F|CLAIM_AMOUNT F|APPROVED_BOOL B");
    db_.Sql(R"(
      INSERT INTO INSURANCE_PRODUCTS VALUES (1, 'КАСКО', 0.015);
      INSERT INTO INSURANCE_CASES VALUES (3001, 'С-1', 1, NULL);
      INSERT INTO CLAIMS VALUES (4001, 3001, 1000, 1), (4002, 3001, 250.5, 0), (4003, 3002, 7, 1);
      INSERT INTO SYSTEM_TRIGGERS (SYSTEM_TRIGGER_ID, TABLE_ID, SYSTEM_TRIGGER, SYSTEM_TRIGGER_NAME,
        SYSTEM_TRIGGER_TYPE_ID) VALUES
        (1, 106, 'Проверка ИИН', 'check_iin', 2), (2, 109, 'Премия', 'calc_premium', 8),
        (3, 109, 'Даты', 'check_dates', 9), (4, 109, 'Печать', 'print_contract', 10),
        (5, 106, 'По ИИН', 'client_by_iin', 12), (6, 113, 'Закрыть', 'close_case', 10),
        (7, 113, 'Выплата', 'calc_payout', 10), (8, 114, 'Открытие', 'claim_open', 4),
        (9, 106, 'Без обработчика', 'no_such_handler', 2), (10, 109, 'Печать для своих', 'print_contract', 10);
      INSERT INTO INPUT_CHECKING_FIELDS (INPUT_CHECKING_FIELD_ID, SYSTEM_TRIGGER_ID, TABLE_FIELD_ID) VALUES
        (1, 1, 10606), (2, 9, 10606);
      INSERT INTO SYSTEM_TRIGGERS_ROLES VALUES (1, 4, 2), (2, 4, 1), (3, 10, 1);
      INSERT INTO USERS_ROLES VALUES (70, 7, 2);)");
  }

  struct Outcome {
    int code = 0;  // of a refusal
    bool shown = false;
    std::map<std::string, std::string> answer;
  };

  Outcome Call(const std::vector<Param>& params) {
    TPacker request(nullptr);
    querytest::Fill(request, params);
    Outcome out;
    try {
      AnsiString text = ExecInputCheckingTriggers(db_.Db(), request, context_);
      TPacker answer(&text);
      for (int i = 0; i < answer.Count(); ++i) {
        const TPackerParameter* p = answer.ParameterAt(i);
        if (p->Type != utils::kPackerBlob) out.answer[Utf8(p->Name)] = Utf8(answer.GetString(p->Name));
      }
    } catch (const DbError& e) {
      out.code = e.Code();
      out.shown = e.ErrorKind() == DbError::Kind::Unknown;
    }
    return out;
  }

  querytest::QueryTestDb db_;
  SaveContext context_{7, 45356.5};
};

TEST_F(TriggerCalls, TheCalledTriggersAnswerOrRefuse) {
  using Answer = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    std::vector<Param> params;
    int code;
    Answer answer;  // the keys looked at
  };
  const Case cases[] = {
      {"field check refuses", {{u"CallByEventOnFieldID", D, u"10606"}, {u"Call_On_Table_ID", D, u"106"},
                               {u"Call_System_Trigger_Type_ID2", D, u"2"}, {u"IIN", S, u"12345"}}, kCheckCaptionId, {}},
      {"field check passes", {{u"CallByEventOnFieldID", D, u"10606"}, {u"Call_On_Table_ID", D, u"106"},
                              {u"Call_System_Trigger_Type_ID2", D, u"2"}, {u"IIN", S, u"850101300123"}}, 0, {}},
      {"a field without a check", {{u"CallByEventOnFieldID", D, u"10604"}, {u"Call_On_Table_ID", D, u"106"},
                                   {u"Call_System_Trigger_Type_ID2", D, u"2"}, {u"IIN", S, u"1"}}, 0, {}},
      {"value changed", {{u"Call_On_Table_ID", D, u"109"}, {u"Call_System_Trigger_Type_ID8", D, u"8"},
                         {u"PRODUCT_ID", D, u"1"}, {u"INSURED_AMOUNT", D, u"1000000"}}, 0,
       {{"PREMIUM", "15000"}, {"PRODUCT_ID.HINT", "КАСКО: тариф 1,5%"}}},
      {"dates the wrong way round", {{u"Call_On_Table_ID", D, u"109"}, {u"Call_System_Trigger_Type_ID9", D, u"9"},
                                     {u"START_AT", D, u"45300"}, {u"END_AT", D, u"45300"}}, kCheckCaptionId, {}},
      {"a large sum asks first", {{u"Call_On_Table_ID", D, u"109"}, {u"Call_System_Trigger_Type_ID9", D, u"9"},
                                  {u"INSURED_AMOUNT", D, u"60000000"}, {u"DIALOG_RES", I, u"0"}}, 0,
       {{"SHOWDLG", "Страховая сумма больше 50 000 000. Сохранить договор?"}}},
      {"the question answered no", {{u"Call_On_Table_ID", D, u"109"}, {u"Call_System_Trigger_Type_ID9", D, u"9"},
                                    {u"INSURED_AMOUNT", D, u"60000000"}, {u"DIALOG_RES", I, u"-1"}}, kErrSilent, {}},
      {"the question answered yes", {{u"Call_On_Table_ID", D, u"109"}, {u"Call_System_Trigger_Type_ID9", D, u"9"},
                                     {u"INSURED_AMOUNT", D, u"60000000"}, {u"DIALOG_RES", I, u"1"}}, 0, {}},
      {"print button", {{u"CallButtonTriggerID", D, u"4"}, {u"Call_On_Table_ID", D, u"109"},
                        {u"Call_System_Trigger_Type_ID10", D, u"10"}, {u"CONTRACT_ID", D, u"2001"}}, 0,
       {{"SYSTEMTRIGGERCOMMANDS", "PRINTFORM(6,<p><CONTRACT>2001</CONTRACT></p>)"}}},
      {"print button of an unsaved contract", {{u"CallButtonTriggerID", D, u"4"}, {u"Call_On_Table_ID", D, u"109"},
                                               {u"Call_System_Trigger_Type_ID10", D, u"10"}, {u"CONTRACT_ID", D, u"-1"}},
       kCheckCaptionId, {}},
      {"menu of a link", {{u"CallButtonTriggerID", D, u"5"}, {u"Call_On_Table_ID", D, u"106"},
                          {u"Call_System_Trigger_Type_ID12", D, u"12"}, {u"MenuResultText", S, u"900202400456 "}}, 0,
       {{"MENURESULTVALUE", "1002"}, {"MENURESULTTEXT", "Петрова Анна"}}},
      {"payout", {{u"CallButtonTriggerID", D, u"7"}, {u"Call_On_Table_ID", D, u"113"}, {u"CASE_ID", D, u"3001"}}, 0,
       {{"PAYOUT_AMOUNT", "1000"}, {"SHOWMESSAGE", "Сумма выплаты: 1\xC2\xA0" "000,00"},
        {"SYSTEMTRIGGERCOMMANDS", "REFRESHLIST2(CLAIMS)"}}},
      {"lookup filter", {{u"Call_On_Table_ID", D, u"114"}, {u"Call_System_Trigger_Type_ID4", D, u"4"}}, 0,
       {{"APPLICANT_TABLE_ID.FILTER", "TABLE_ID IN (106, 105)"}}},
      // User 7 holds role 2: trigger 4 names it, trigger 10 names only role 1, trigger 7 names none.
      {"a button trigger of another role", {{u"CallButtonTriggerID", D, u"10"}, {u"Call_On_Table_ID", D, u"109"},
                                            {u"Call_System_Trigger_Type_ID10", D, u"10"}}, kErrNotAllowed, {}},
      {"an unknown trigger", {{u"CallButtonTriggerID", D, u"77"}, {u"Call_On_Table_ID", D, u"109"}}, kErrUnknownKey, {}},
      {"an unknown table", {{u"Call_On_Table_ID", D, u"999"}, {u"Call_System_Trigger_Type_ID4", D, u"4"}},
       kErrUnknownTable, {}},
      {"a trigger id as SQL", {{u"CallButtonTriggerID", S, u"4 OR 1=1"}}, kErrWrongType, {}},
      // Numbers no key can be are refused, not cast.
      {"a trigger id beyond any key", {{u"CallButtonTriggerID", D, u"1e300"}}, kErrWrongType, {}},
      {"a product id beyond any key", {{u"Call_On_Table_ID", D, u"109"}, {u"Call_System_Trigger_Type_ID8", D, u"8"},
                                      {u"PRODUCT_ID", D, u"1e300"}, {u"INSURED_AMOUNT", D, u"1000"}}, kErrWrongType, {}},
      {"a case id beyond any key", {{u"CallButtonTriggerID", D, u"7"}, {u"Call_On_Table_ID", D, u"113"},
                                   {u"CASE_ID", D, u"-1e300"}}, kErrWrongType, {}},
  };
  for (const auto& c : cases) {
    const Outcome out = Call(c.params);
    EXPECT_EQ(out.code, c.code) << c.what;
    EXPECT_EQ(out.shown, c.code == kCheckCaptionId) << c.what;
    for (const auto& [key, value] : c.answer) {
      auto it = out.answer.find(key);
      if (it == out.answer.end()) {
        ADD_FAILURE() << c.what << ": no " << key;
        continue;
      }
      EXPECT_EQ(it->second, value) << c.what << ": " << key;
    }
    if (c.answer.empty() && c.code == 0) {
      EXPECT_TRUE(out.answer.empty()) << c.what;
    }
  }
}

// A list's button sends the rows chosen there (the focused one marked) and no record: each button
// that works on its form's record works on each chosen record as its form would send it; one that
// needs its form says so.
TEST_F(TriggerCalls, AListsButtonActsOnTheRecordsChosenThereAsTheirFormsButton) {
  db_.Sql("INSERT INTO INSURANCE_CASES VALUES (3002, 'С-2', 1, NULL);"
          "INSERT INTO SYSTEM_TRIGGERS (SYSTEM_TRIGGER_ID, TABLE_ID, SYSTEM_TRIGGER, SYSTEM_TRIGGER_NAME, "
          "SYSTEM_TRIGGER_TYPE_ID) VALUES (11, 114, 'Учесть в ущербе', 'claim_to_case', 10)");
  struct Case {
    const char* what;
    int trigger;
    int table;
    std::vector<std::pair<double, bool>> rows;  // (key, focused)
    int code;
    std::map<std::string, std::string> answer;
    std::vector<std::string> said;  // lines of the message, each after the name of its record
  };
  const Case cases[] = {
      {"the policy of each chosen contract, the focused one first", 4, 109, {{2002, false}, {2001, true}}, 0,
       {{"SYSTEMTRIGGERCOMMANDS",
         "PRINTFORM(6,<p><CONTRACT>2001</CONTRACT></p>);PRINTFORM(6,<p><CONTRACT>2002</CONTRACT></p>)"}},
       {}},
      {"the payout of the focused case, stored, the list read again", 7, 113, {{3001, true}}, 0,
       {{"SHOWMESSAGE", "Сумма выплаты: 1\xC2\xA0" "000,00"}, {"SYSTEMTRIGGERCOMMANDS", "REFRESHLIST"}}, {}},
      {"the payouts of two cases, each named", 7, 113, {{3001, true}, {3002, false}}, 0,
       {{"SYSTEMTRIGGERCOMMANDS", "REFRESHLIST"}}, {": Сумма выплаты: 1\xC2\xA0" "000,00", ": Сумма выплаты: 7,00"}},
      {"nothing chosen", 4, 109, {}, kCheckCaptionId, {}, {}},
      {"a button of a claim opened from its case", 11, 114, {{4001, true}}, kCheckCaptionId, {}, {}},
  };
  db_.Sql("UPDATE INSURANCE_CASES SET PAYOUT_AMOUNT = NULL");
  for (const Case& c : cases) {
    TdxMemData rows;
    for (const auto& [name, type] : {std::pair{u"ID", ftFloat}, std::pair{u"Focused_Bool", ftBoolean}}) {
      TField* f = db::CreateField(type, &rows);
      f->SetFieldName(name);
      f->SetDataSet(&rows);
    }
    rows.Open();
    for (const auto& [key, focused] : c.rows) {
      rows.Append();
      rows.FieldByName(u"ID")->SetAsFloat(key);
      rows.FieldByName(u"Focused_Bool")->SetAsBoolean(focused);
      rows.Post();
    }
    TPacker request(nullptr);
    PutDataSetToPacket(&rows, nullptr, &request, String(), false, 1000);
    querytest::Fill(request, {{u"CallButtonTriggerID", D, IntToStr(c.trigger)}, {u"CallInBrowserBool", I, u"1"},
                              {u"Call_On_Table_ID", D, IntToStr(c.table)}, {u"Call_System_Trigger_Type_ID10", D, u"10"},
                              {c.table == 109 ? u"CONTRACT_ID" : c.table == 113 ? u"CASE_ID" : u"CLAIM_ID", D, u"0"}});
    int code = 0;
    std::map<std::string, std::string> answer;
    try {
      AnsiString text = ExecInputCheckingTriggers(db_.Db(), request, context_);
      TPacker reply(&text);
      for (int i = 0; i < reply.Count(); ++i) answer[Utf8(reply.ParameterAt(i)->Name)] = Utf8(reply.GetString(reply.ParameterAt(i)->Name));
    } catch (const DbError& e) {
      code = e.Code();
    }
    EXPECT_EQ(code, c.code) << c.what;
    for (const auto& [key, value] : c.answer) EXPECT_EQ(answer[key], value) << c.what << ": " << key;
    std::string lines = answer["SHOWMESSAGE"];
    for (const std::string& line : c.said) {
      const std::size_t at = lines.find(line);
      EXPECT_NE(at, std::string::npos) << c.what << ": " << line << " in " << answer["SHOWMESSAGE"];
      if (at != std::string::npos) lines.erase(0, at + line.size());
    }
    EXPECT_EQ(answer.count("PAYOUT_AMOUNT"), 0u) << c.what << ": a list has no editor for it";
  }
  // The payouts worked out from the list are the cases' own.
  EXPECT_EQ(QueryInt(db_.Db(), "SELECT PAYOUT_AMOUNT FROM INSURANCE_CASES WHERE CASE_ID = 3001").value_or(0), 1000);
  EXPECT_EQ(QueryInt(db_.Db(), "SELECT PAYOUT_AMOUNT FROM INSURANCE_CASES WHERE CASE_ID = 3002").value_or(0), 7);
}

TEST_F(TriggerCalls, ReturnedRowsCarryTheirChangeKindForTheWindowsGrid) {
  TPacker request(nullptr);
  querytest::Fill(request, {{u"CallButtonTriggerID", D, u"6"}, {u"Call_On_Table_ID", D, u"113"}, {u"CASE_ID", D, u"3001"},
                            {u"Parameter1.Name", S, u"CLOSE_DATE"}, {u"Parameter1.Value", D, u"45356"},
                            {u"Parameter2.Name", S, u"STATUS"}, {u"Parameter2.Value", D, u"4"}});
  AnsiString text = ExecInputCheckingTriggers(db_.Db(), request, context_);
  TPacker answer(&text);
  EXPECT_EQ(answer.GetDouble(u"CASE_STATUS_ID"), 4);
  EXPECT_EQ(answer.GetDouble(u"Environment.Table0.TableID"), 114);
  TdxMemData rows;
  GetDataSetFromPacket(&answer, &rows, answer.GetInteger(u"Environment.Table0.Index"), false);
  ASSERT_EQ(rows.RecordCount(), 2);
  for (rows.First(); !rows.Eof(); rows.Next()) {
    EXPECT_EQ(rows.FieldByName(u"Sys_Change_Type")->AsString(), u"R");
    EXPECT_EQ(rows.FieldByName(u"CASE_ID")->AsFloat(), 3001);
  }
}

TEST_F(TriggerCalls, CustomAuditEventsAreKeptWithTheUserAndTime) {
  TPacker request(nullptr);
  querytest::Fill(request, {{u"type", S, u"excel_export"}, {u"text", S, u"Выгрузка клиентов"}, {u"AuditID", D, u"12"}});
  HandleCustomAuditEvent(db_.Db(), request, context_);
  EXPECT_EQ(db_.Text("SELECT AUDIT_ID || '|' || EVENT_TYPE || '|' || EVENT_TEXT || '|' || USER_ID || '|' || EVENT_AT "
                     "FROM AUDIT_EVENTS"),
            "12|excel_export|Выгрузка клиентов|7|2024-03-05 12:00:00");
}

}  // namespace

namespace {

TEST(TriggerBodyCheck, FindsTheLineOfWhatIsLeftOpen) {
  struct Case {
    const char* body;
    const char* fault;  // empty when the body passes
  };
  const Case cases[] = {
      {"BEGIN\n  NULL;\nEND;", ""},
      {"begin\n  if :NEW.A > 0 then x := (1 + 2); end if;\n  loop exit; end loop;\nend;", ""},
      {"BEGIN\n  x := CASE WHEN a = 1 THEN 'а' ELSE 'б' END;\n  CASE y WHEN 1 THEN NULL; END CASE;\nEND;", ""},
      {"BEGIN -- END\n  s := 'it''s (';\n  /* BEGIN\n ) */ t := \"A)\";\nEND;", ""},
      {"BEGIN\n  s := 'open;\nEND;", "Строка 2: строка не закрыта кавычкой"},
      {"BEGIN\n  x := (1 + 2;\nEND;", "Строка 2: скобка не закрыта"},
      {"BEGIN\n  x := 1);\nEND;", "Строка 2: лишняя закрывающая скобка"},
      {"BEGIN\n  NULL;\nEND;\nEND;", "Строка 4: END без BEGIN"},
      {"BEGIN\n  BEGIN\n  NULL;\nEND;", "Строка 1: BEGIN без END"},
      {"BEGIN\n  NULL; /* open\n\nEND;", "Строка 2: комментарий не закрыт"},
      {"BEGIN\n  x := \"Имя;\nEND;", "Строка 2: имя не закрыто кавычкой"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fault, TriggerBodyFault(c.body)) << c.body;
}

TEST_F(TriggerCalls, ATestCallChecksTheBodyAndRunsNoHandler) {
  // The check of an ИИН would refuse "12345": a test call runs no handler at all.
  const std::vector<Param> call = {{u"Call_On_Table_ID", D, u"106"}, {u"Call_System_Trigger_Type_ID2", D, u"2"},
                                   {u"IIN", S, u"12345"}, {u"CLIENT_ID", D, u"0"},
                                   {u"CONTEXT_VALUE", S, u"some test context"}};
  std::vector<Param> sound = call;
  sound.push_back({u"Call_System_Trigger_Test", S, u"BEGIN\r\n  NULL;\r\nEND;"});
  const Outcome passed = Call(sound);
  EXPECT_EQ(0, passed.code);
  EXPECT_TRUE(passed.answer.empty());

  std::vector<Param> broken = call;
  broken.push_back({u"Call_System_Trigger_Test", S, u"BEGIN\r\n  x := (1;\r\nEND;"});
  EXPECT_EQ(kErrBadRequest, Call(broken).code);
  try {
    TPacker request(nullptr);
    querytest::Fill(request, broken);
    ExecInputCheckingTriggers(db_.Db(), request, context_);
    ADD_FAILURE() << "the broken body passed";
  } catch (const DbError& e) {
    EXPECT_EQ(DbError::Kind::Database, e.ErrorKind());
    EXPECT_STREQ("Ошибка в теле триггера. Строка 2: скобка не закрыта", e.what());
  }

  // With rights, only an administrator may test.
  db_.Sql("INSERT INTO USERS (USER_ID, DISTINGUISHED_NAME, ACTIVE_BOOL, SYSTEM_ADMINISTRATOR_BOOL) VALUES "
          "(7, 'CN=Оператор', 1, 0), (8, 'CN=Админ', 1, 1)");
  UserRights operatorRights(db_.Db(), 7);
  context_.rights = &operatorRights;
  EXPECT_EQ(kErrNotAllowed, Call(sound).code);
  UserRights adminRights(db_.Db(), 8);
  context_ = SaveContext{8, 45356.5, &adminRights};
  EXPECT_EQ(0, Call(sound).code);
  EXPECT_EQ(kErrBadRequest, Call(broken).code);
}

}  // namespace
