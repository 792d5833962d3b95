// The system trigger editor's ".strg" file over real Ice against the double: what the window writes
// (names, never ids), what reading a file does to the window (and nothing to the server), files
// that other hands wrote, and a trigger carried to a new one and saved.

#include "SystemTriggerSupport.h"

#include "Admin/SystemTriggerFile.h"

namespace {

using namespace admin_test;

using SystemTriggerCarry = SystemTriggerFixture;

TEST_F(SystemTriggerCarry, TheWindowWritesNamesNotIdsUnderTheProposedName) {
  TfrmSystemTrigger* f = OpenTrigger(kCalcPremium);
  ASSERT_NE(f, nullptr);
  ForgetCalls();
  const AnsiString bytes = WriteFile(*f, "calc_premium.strg");
  ASSERT_EQ(ui_.FileDialogs().size(), 1u);
  const vcl::TFileDialogRequest& asked = ui_.FileDialogs().back();
  EXPECT_EQ(asked.Kind, vcl::TFileDialogKind::Save);
  EXPECT_EQ(asked.FileName, u"CONTRACTS.calc_premium.8.strg");
  EXPECT_EQ(asked.Filter, u"Системные триггеры|*.strg");
  EXPECT_TRUE(asked.Options & (1u << ofOverwritePrompt));
  admin_test::ExpectTriggerGolden(bytes, "calc_premium-window.strg");
  const TSystemTriggerFileData data = admin::ReadSystemTriggerFile(bytes);
  EXPECT_EQ(data.TableName, u"CONTRACTS");
  EXPECT_EQ(data.TypeId, 8);
  ASSERT_EQ(data.InputCheckingFields.size(), 2u);
  EXPECT_EQ(data.InputCheckingFields[0].FieldName, u"PRODUCT_ID");
  EXPECT_EQ(data.InputCheckingFields[1].FieldName, u"INSURED_AMOUNT");
  EXPECT_EQ(data.InputCheckingFields[1].TableName, u"CONTRACTS");
  EXPECT_EQ(bytes.find("109"), AnsiString::npos) << "no table id in the file";
  EXPECT_EQ(Calls("SetTableRecords") + Calls("SetBlob"), 0);

  // A button trigger with its parameters: each parameter's table by name.
  TfrmSystemTrigger* button = OpenTrigger(7);
  ASSERT_NE(button, nullptr);
  const TSystemTriggerFileData close = admin::ReadSystemTriggerFile(WriteFile(*button, "close_case.strg"));
  EXPECT_EQ(ui_.FileDialogs().back().FileName, u"INSURANCE_CASES.close_case.10.strg");
  ASSERT_EQ(close.Parameters.size(), 9u);
  EXPECT_EQ(close.Parameters[4].Name, u"STATUS");
  EXPECT_EQ(close.Parameters[4].TableName, GetTableName(104));
  EXPECT_EQ(close.Parameters[0].TableName, u"");
  EXPECT_EQ(close.Parameters[5].Sql, u"SELECT PRODUCT_ID AS id, PRODUCT AS value FROM INSURANCE_PRODUCTS ORDER BY PRODUCT");
  EXPECT_EQ(close.Parameters[1].Caption, u"Комментарий");
  CloseAll();
}

TEST_F(SystemTriggerCarry, NoTableOrNoTypeIsSaidAndNothingIsWritten) {
  TfrmSystemTrigger* f = OpenTrigger(0);
  ASSERT_NE(f, nullptr);
  f->btnSaveTrigger->Click();
  f->dleTABLE_ID->SetEditValue(Variant(kContractsId));
  f->dleSYSTEM_TRIGGER_TYPE_ID->SetEditValue(Variant(Null));
  f->btnSaveTrigger->Click();
  ASSERT_GE(ui_.Shown().size(), 2u);
  const auto& shown = ui_.Shown();
  EXPECT_EQ(shown[shown.size() - 2].Request.Text, u"Не выбрана таблица!");
  EXPECT_EQ(shown.back().Request.Text, u"Не выбран тип триггера!");
  for (std::size_t i = shown.size() - 2; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].Request.Caption, u"Внимание");
    EXPECT_EQ(shown[i].Request.Flags, MB_OK | MB_ICONERROR);
  }
  EXPECT_TRUE(ui_.FileDialogs().empty());
  CloseAll();
}

TEST_F(SystemTriggerCarry, ReadingFillsTheWindowOnlyAndTheCurrentTableDropsFieldsAlreadyChosen) {
  TfrmSystemTrigger* source = OpenTrigger(kCalcPremium);
  ASSERT_NE(source, nullptr);
  const AnsiString premium = WriteFile(*source, "premium.strg");
  CloseAll();

  // Into a new trigger: everything the file carries.
  TfrmSystemTrigger* f = OpenTrigger(0);
  ASSERT_NE(f, nullptr);
  ForgetCalls();
  ReadFile(*f, "premium.strg", premium);
  EXPECT_EQ(ui_.FileDialogs().back().Kind, vcl::TFileDialogKind::Open);
  EXPECT_EQ(ui_.FileDialogs().back().Filter, u"Системные триггеры|*.strg|Все Файлы|*.*");
  EXPECT_EQ(f->dleTABLE_ID->EditValue().AsDouble(), kContractsId);
  EXPECT_EQ(f->dleSYSTEM_TRIGGER_TYPE_ID->EditValue().AsDouble(), 8);
  EXPECT_EQ(f->edtSYSTEM_TRIGGER_NAME->Text(), u"calc_premium");
  EXPECT_EQ(f->edtSYSTEM_TRIGGER->Text(), u"Расчет премии");
  EXPECT_EQ(f->memSYSTEM_TRIGGER_BODY->Text(),
            u"-- Премия = страховая сумма x тариф вида страхования\r\nBEGIN\r\n  NULL;\r\nEND;");
  EXPECT_EQ(WatchedNames(*f), (std::vector<String>{u"PRODUCT_ID", u"INSURED_AMOUNT"}));
  EXPECT_EQ(Calls("SetTableRecords") + Calls("SetBlob") + Calls("ExecInputCheckingTriggers"), 0)
      << "nothing reaches the server before a save";
  CloseAll();

  // Into the stored trigger of the same table: its fields were chosen already, so the read drops
  // them; its roles, project and picture stay.
  TfrmSystemTrigger* stored = OpenTrigger(kCalcPremium);
  ASSERT_NE(stored, nullptr);
  stored->edtPROJECT_NAME->SetText(u"Проект до чтения");
  ReadFile(*stored, "premium.strg", premium);
  EXPECT_TRUE(WatchedNames(*stored).empty());
  EXPECT_EQ(stored->edtPROJECT_NAME->Text(), u"Проект до чтения");
  // The deletions are traced: a save would delete the replaced rows.
  EXPECT_TRUE(MinderOf(stored)->ChangesTracer()->IsDataSetChanged(stored->mdInputCheckingFields));
  CloseAll();
}

TEST_F(SystemTriggerCarry, FilesOfOtherHandsUnknownNamesGapsAndBrokenText) {
  TSystemTriggerFileData data;
  data.TableName = u"contracts";  // letter case does not matter
  data.TriggerName = u"foreign";
  data.TriggerHeader = u"Чужой триггер";
  data.TypeId = 8;
  data.Body = u"BEGIN\r\n  NULL;\r\nEND;";
  data.ButtonField = u"NO_SUCH_FIELD";
  data.InputCheckingFields = {{u"NO_SUCH_FIELD", u"CONTRACTS"}, {u"INSURED_AMOUNT", u"CLIENTS"}};
  data.Parameters = {{u"P1", u"Первый", 5, u"NO_SUCH_TABLE", u""}, {u"P2", u"Второй", 1, u"CLIENTS", u"SELECT 1"}};
  TfrmSystemTrigger* f = OpenTrigger(0);
  ASSERT_NE(f, nullptr);
  ReadFile(*f, "foreign.strg", admin::WriteSystemTriggerFile(data));
  EXPECT_EQ(f->dleTABLE_ID->EditValue().AsDouble(), kContractsId);
  EXPECT_EQ(WatchedNames(*f), std::vector<String>{u"INSURED_AMOUNT"}) << "the unknown field is skipped";
  EXPECT_EQ(f->dleBUTTON_FIELD_ID->EditValue().AsDouble(), 0);
  ASSERT_EQ(f->mdParameters->RecordCount(), 2);
  f->mdParameters->First();
  EXPECT_TRUE(f->mdParameters->FieldByName(u"Table_ID")->IsNull());
  EXPECT_EQ(f->mdParameters->FieldByName(u"Data_Type_ID")->AsFloat(), 5);
  f->mdParameters->Next();
  EXPECT_EQ(f->mdParameters->FieldByName(u"Table_ID")->AsFloat(), serverdb::demo::kClients);
  EXPECT_EQ(f->mdParameters->FieldByName(u"SQL")->AsString(), u"SELECT 1");

  // Parameters numbered 1 and 3: one parameter.
  AnsiString gap = admin::WriteSystemTriggerFile(data);
  for (std::size_t at = gap.find("2'"); at != AnsiString::npos; at = gap.find("2'", at + 1)) gap[at] = '3';
  ReadFile(*f, "gap.strg", gap);
  EXPECT_EQ(f->mdParameters->RecordCount(), 1);

  // An unknown table: no table, the fields skipped.
  data.TableName = u"NO_SUCH_TABLE";
  ReadFile(*f, "unknown.strg", admin::WriteSystemTriggerFile(data));
  EXPECT_EQ(f->dleTABLE_ID->EditValue().AsDouble(), 0);
  EXPECT_TRUE(f->mdInputCheckingFields->IsEmpty());
  EXPECT_EQ(f->mdChildTables->RecordCount(), 0);

  // Text that is no packet: the packet's error, the window as it was.
  f->dleTABLE_ID->SetEditValue(Variant(kContractsId));
  f->memSYSTEM_TRIGGER_BODY->SetText(u"BEGIN NULL; END;");
  const std::size_t shown = ui_.Shown().size();
  ReadFile(*f, "broken.strg", "<Parameters><Parameter Type='Double' Name='X'>1");
  ASSERT_EQ(ui_.Shown().size(), shown + 1);
  EXPECT_EQ(ui_.Shown().back().Request.Kind, vcl::TDialogKind::Exception);
  EXPECT_EQ(f->dleTABLE_ID->EditValue().AsDouble(), kContractsId);
  EXPECT_EQ(f->memSYSTEM_TRIGGER_BODY->Text(), u"BEGIN NULL; END;");
  EXPECT_EQ(Calls("SetTableRecords"), 0);
  CloseAll();
}

TEST_F(SystemTriggerCarry, AChildRowTriggerGetsItsLinkBackFromItsForeignKeyField) {
  // The cases' deleting trigger watches the claims' link to their case.
  TfrmSystemTrigger* source = OpenTrigger(11);
  ASSERT_NE(source, nullptr);
  ASSERT_GT(LookupValueOf(source->dleChildTables), 0);
  const double link = LookupValueOf(source->dleChildTables);
  const AnsiString bytes = WriteFile(*source, "claim_guard.strg");
  CloseAll();
  TfrmSystemTrigger* f = OpenTrigger(0);
  ASSERT_NE(f, nullptr);
  ReadFile(*f, "claim_guard.strg", bytes);
  EXPECT_EQ(f->dleSYSTEM_TRIGGER_TYPE_ID->EditValue().AsDouble(), 15);
  EXPECT_EQ(LookupValueOf(f->dleChildTables), link);
  EXPECT_EQ(WatchedNames(*f), std::vector<String>{u"CASE_ID"});
  CloseAll();
}

TEST_F(SystemTriggerCarry, ATriggerWrittenReadIntoANewOneAndSavedWritesTheSameFile) {
  TfrmSystemTrigger* source = OpenTrigger(kCalcPremium);
  ASSERT_NE(source, nullptr);
  const AnsiString first = WriteFile(*source, "first.strg");
  CloseAll();
  TfrmSystemTrigger* f = OpenTrigger(0);
  ASSERT_NE(f, nullptr);
  ReadFile(*f, "first.strg", first);
  // Opened from the directory's list, which takes the saved row.
  MinderOf(f)->State().ReturnIntoDataSet.Set(dynamic_cast<TDataSet*>(dm_->FindComponent(u"mddirSYSTEM_TRIGGERS")));
  f->btnMySave->Click();
  Application->ProcessMessages();
  ASSERT_FALSE(IsOpen(f));
  const std::optional<std::string> id =
      Stored("SELECT max(SYSTEM_TRIGGER_ID) FROM SYSTEM_TRIGGERS WHERE SYSTEM_TRIGGER_NAME = 'calc_premium'");
  ASSERT_TRUE(id.has_value());
  ASSERT_NE(*id, "4");
  EXPECT_EQ(Stored("SELECT TABLE_ID || '/' || SYSTEM_TRIGGER_TYPE_ID FROM SYSTEM_TRIGGERS WHERE SYSTEM_TRIGGER_ID = " + *id),
            "109/8");
  EXPECT_EQ(Stored("SELECT group_concat(FIELD_NAME, ',') FROM (SELECT f.FIELD_NAME FROM INPUT_CHECKING_FIELDS i "
                   "JOIN TABLES_FIELDS f ON f.TABLE_FIELD_ID = i.TABLE_FIELD_ID WHERE i.SYSTEM_TRIGGER_ID = " +
                   *id + " ORDER BY i.INPUT_CHECKING_FIELD_ID)"),
            "PRODUCT_ID,INSURED_AMOUNT");
  TfrmSystemTrigger* copy = OpenTrigger(std::stod(*id));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(WriteFile(*copy, "second.strg"), first);
  CloseAll();
}

TEST_F(SystemTriggerCarry, AValueTriggerWrittenTestedSavedAndCarriedIntoANewOne) {
  TfrmSystemTrigger* f = OpenTrigger(0);
  ASSERT_NE(f, nullptr);
  ASSERT_NO_FATAL_FAILURE(FillValueTrigger(*f));
  f->btnTest->Click();
  EXPECT_EQ(ui_.Shown().back().Request.Text, u"Системный триггер составлен верно");
  MinderOf(f)->State().ReturnIntoDataSet.Set(dynamic_cast<TDataSet*>(dm_->FindComponent(u"mddirSYSTEM_TRIGGERS")));
  f->btnMySave->Click();
  Application->ProcessMessages();
  ASSERT_FALSE(IsOpen(f));
  const std::optional<std::string> id = Stored("SELECT SYSTEM_TRIGGER_ID FROM SYSTEM_TRIGGERS WHERE SYSTEM_TRIGGER_NAME = 'check_rate'");
  ASSERT_TRUE(id.has_value());

  TfrmSystemTrigger* saved = OpenTrigger(std::stod(*id));
  ASSERT_NE(saved, nullptr);
  const AnsiString bytes = WriteFile(*saved, "check_rate.strg");
  EXPECT_EQ(ui_.FileDialogs().back().FileName, u"CONTRACTS.check_rate.8.strg");
  CloseAll();
  TfrmSystemTrigger* carried = OpenTrigger(0);
  ASSERT_NE(carried, nullptr);
  ReadFile(*carried, "check_rate.strg", bytes);
  EXPECT_EQ(carried->dleTABLE_ID->EditValue().AsDouble(), kContractsId);
  EXPECT_EQ(carried->dleSYSTEM_TRIGGER_TYPE_ID->EditValue().AsDouble(), 8);
  EXPECT_EQ(carried->edtSYSTEM_TRIGGER->Text(), u"Проверка тарифа");
  EXPECT_EQ(carried->memSYSTEM_TRIGGER_BODY->Text(), kCheckRateBody);
  EXPECT_EQ(WatchedNames(*carried), std::vector<String>{u"INSURED_AMOUNT"});
  EXPECT_EQ(Column(carried->mdParameters, u"Parameter_Name"), std::vector<String>{u"P_RATE"});
  EXPECT_EQ(Column(carried->mdParameters, u"Parameter_Caption"), std::vector<String>{u"Тариф, %"});
  EXPECT_EQ(Column(carried->mdParameters, u"Data_Type_ID"), std::vector<String>{u"6"});
  CloseAll();
}

}  // namespace
