// The system trigger editor over real Ice against the double on the demo database: opening, the
// panels of each type, the table's field and completion lists, the test call, the save with its
// checks, closing with changes, find and replace, and the ".strg" file written and read.

#include "SystemTriggerSupport.h"

#include "Admin/SystemTriggerFile.h"

namespace {

using namespace admin_test;

class SystemTriggerEditor : public SystemTriggerFixture {};

TEST_F(SystemTriggerEditor, OpeningCalcPremiumLoadsTheBodyTheListsAndLocksTheTable) {
  ForgetCalls();
  TfrmSystemTrigger* f = OpenTrigger(kCalcPremium);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Caption(), u"Системный триггер");
  EXPECT_EQ(f->memSYSTEM_TRIGGER_BODY->Text(),
            u"-- Премия = страховая сумма x тариф вида страхования\nBEGIN\n  NULL;\nEND;");
  // The body came by GetBlob as text.
  const auto blobs = Sent("GetBlob");
  ASSERT_EQ(blobs.size(), 1u);
  EXPECT_EQ(minder_test::DumpPacket(blobs[0]),
            u"TABLE_ID:Double=16\nKEY_VALUE:Double=4\nALLOW_STRING:Double=1\n"
            u"BLOB_FIELD_NAME:String=System_Trigger_Body\nCAN_COMPRESS:Integer=1\n");
  EXPECT_TRUE(f->dleTABLE_ID->Properties()->ReadOnly());
  EXPECT_EQ(f->dleTABLE_ID->EditValue().AsDouble(), kContractsId);
  EXPECT_EQ(f->dleSYSTEM_TRIGGER_TYPE_ID->EditValue().AsDouble(), 8);
  EXPECT_EQ(f->edtSYSTEM_TRIGGER_NAME->Text(), u"calc_premium");
  EXPECT_EQ(f->edtSYSTEM_TRIGGER->Text(), u"Расчет премии");
  EXPECT_EQ(f->edtPROJECT_NAME->Text(), u"Страхование");
  // The two watched fields, and the table's other stored fields left to choose.
  EXPECT_EQ(Column(f->mdInputCheckingFields, u"Table_Field_ID"),
            (std::vector<String>{FloatToStr(FieldIdOf(kContractsId, "PRODUCT_ID")),
                                 FloatToStr(FieldIdOf(kContractsId, "INSURED_AMOUNT"))}));
  EXPECT_EQ(f->mdParameters->RecordCount(), 0);
  EXPECT_EQ(f->mdSystemTriggerRoles->RecordCount(), 0);
  for (const String& id : Column(f->mdInputCheckingFields, u"Table_Field_ID"))
    EXPECT_FALSE(f->mdTableFields->Locate(u"Table_Field_ID", Variant(id), {}));
  EXPECT_TRUE(f->mdButtonFields->Locate(u"Table_Field_ID",
                                        Variant(FloatToStr(FieldIdOf(kContractsId, "PRODUCT_ID"))), {}));
  EXPECT_TRUE(f->pnlInputCheckingFields->Visible());
  EXPECT_FALSE(f->pnlParameters->Visible());
  EXPECT_EQ(Focused(f), f->dleTABLE_ID);
  CloseAll();
}

TEST_F(SystemTriggerEditor, ADuplicateCopyClosesQuietlyANewTriggerStartsEmptyAndARefusedBodyClosesTheWindow) {
  TfrmSystemTrigger* first = OpenTrigger(kCalcPremium);
  ASSERT_NE(first, nullptr);
  first->edtSYSTEM_TRIGGER->UserSetEditValue(Variant(String(u"изменено")));
  const std::size_t shown = ui_.Shown().size();
  OpenTrigger(kCalcPremium);
  EXPECT_EQ(OpenEditors(), 1);
  EXPECT_EQ(ui_.Shown().size(), shown) << "the copy closes without a question";
  ASSERT_NE(WindowsMan->CurrentButton(), nullptr);
  EXPECT_EQ(WindowsMan->CurrentButton()->Form, first);
  EXPECT_EQ(first->edtSYSTEM_TRIGGER->Text(), u"изменено");
  CloseAll();

  ForgetCalls();
  TfrmSystemTrigger* f = OpenTrigger(0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Calls("GetBlob"), 0);
  EXPECT_EQ(f->dleSYSTEM_TRIGGER_TYPE_ID->EditValue().AsDouble(), 1);
  EXPECT_FALSE(f->dleTABLE_ID->Properties()->ReadOnly());
  EXPECT_EQ(f->memSYSTEM_TRIGGER_BODY->Text(), u"");
  for (TdxMemData* rows : {f->mdInputCheckingFields, f->mdParameters, f->mdSystemTriggerRoles}) {
    EXPECT_TRUE(rows->Active()) << rtl::StringToUtf8(rows->Name());
    EXPECT_EQ(rows->RecordCount(), 0) << rtl::StringToUtf8(rows->Name());
  }
  // The three lists are searched with id 0; the roles with Double conditions.
  const auto searches = Sent("GetTableData");
  ASSERT_GE(searches.size(), 3u);
  EXPECT_EQ(minder_test::DumpPacket(searches[0]),
            u"SEARCH_IN_TABLE_ID:Double=6\nSYSTEM_TRIGGER_ID_SEARCH_TYPE:Integer=0\n"
            u"SYSTEM_TRIGGER_ID_SEARCH_DATA_TYPE:Integer=6\nSYSTEM_TRIGGER_ID_SEARCH_VALUE:Double=0\nCAN_COMPRESS:Integer=1\n");
  EXPECT_EQ(minder_test::DumpPacket(searches[2]),
            u"SEARCH_IN_TABLE_ID:Double=18\nSYSTEM_TRIGGER_ID_SEARCH_TYPE:Double=0\n"
            u"SYSTEM_TRIGGER_ID_SEARCH_DATA_TYPE:Double=6\nSYSTEM_TRIGGER_ID_SEARCH_VALUE:Double=0\nCAN_COMPRESS:Integer=1\n");
  CloseAll();

  Demo().double_->ScriptNext(server::Service::Dynoforms, "GetBlob",
                             server::Answer::Raise({server::RemoteError::Kind::Database, 0, "Нет доступа к телу", 20001}));
  EXPECT_EQ(OpenTrigger(kCalcPremium), nullptr);
  Application->ProcessMessages();
  EXPECT_EQ(OpenEditors(), 0);
}

struct TriggerPanelCase {
  int type;
  bool fields;
  bool childLink;
  bool button;
  bool rowsKept;
};

TEST_F(SystemTriggerEditor, ThePanelsFollowTheTypeAndLeavingAFieldTypeDropsTheWatchedFields) {
  TfrmSystemTrigger* f = OpenTrigger(0);
  ASSERT_NE(f, nullptr);
  f->dleTABLE_ID->SetEditValue(Variant(kContractsId));
  const int small = f->dleChildTables->Top();
  const int large = f->dleBUTTON_FIELD_ID->Top() + f->dleBUTTON_FIELD_ID->Height() + 10;
  const TriggerPanelCase cases[] = {
      {2, true, false, false, true},   {4, false, false, false, false}, {5, true, false, false, true},
      {6, true, false, false, true},   {7, false, true, false, true},   {8, true, false, false, true},
      {9, false, false, false, false}, {10, false, false, true, false}, {12, false, false, true, false},
      {14, false, false, true, false}, {15, false, true, false, true},  {16, false, false, false, false},
      {3, false, false, false, false},
  };
  for (const TriggerPanelCase& c : cases) {
    SCOPED_TRACE(c.type);
    f->dleSYSTEM_TRIGGER_TYPE_ID->SetEditValue(Variant(8.0));
    if (f->mdInputCheckingFields->IsEmpty()) f->btnAdd->Click();
    ASSERT_EQ(f->mdInputCheckingFields->RecordCount(), 1);
    f->dleSYSTEM_TRIGGER_TYPE_ID->SetEditValue(Variant(double(c.type)));
    EXPECT_EQ(f->pnlInputCheckingFields->Visible(), c.fields);
    EXPECT_EQ(f->dleChildTables->Visible(), c.childLink);
    EXPECT_EQ(f->lblChildTables->Visible(), c.childLink);
    EXPECT_EQ(f->dleSYSTEM_PICTURE_ID->Visible(), c.button);
    EXPECT_EQ(f->lblSYSTEM_PICTURE_ID->Visible(), c.button);
    EXPECT_EQ(f->pnlParameters->Visible(), c.button);
    EXPECT_EQ(f->grdSystemTriggerRoles->Visible(), c.button);
    EXPECT_EQ(f->pnlSet->Height(), c.childLink || c.button ? large : small);
    EXPECT_EQ(f->mdInputCheckingFields->RecordCount(), c.rowsKept ? 1 : 0);
  }
  CloseAll();
}

TEST_F(SystemTriggerEditor, AChildLinkWatchesItsForeignKeyAndTheButtonSettingsClearTheWatchedFields) {
  TfrmSystemTrigger* f = OpenTrigger(0);
  ASSERT_NE(f, nullptr);
  f->dleTABLE_ID->SetEditValue(Variant(kContractsId));
  f->dleSYSTEM_TRIGGER_TYPE_ID->SetEditValue(Variant(8.0));
  f->btnAdd->Click();
  f->btnAdd->Click();
  f->dleSYSTEM_TRIGGER_TYPE_ID->SetEditValue(Variant(7.0));
  ASSERT_EQ(f->mdInputCheckingFields->RecordCount(), 2);
  // Only the master's type-1 references are offered.
  ASSERT_GT(f->mdChildTables->RecordCount(), 0);
  EXPECT_EQ(std::to_string(f->mdChildTables->RecordCount()),
            *Stored("SELECT count(*) FROM TABLES_REFERENCES WHERE MASTER_TABLE_ID = 109 AND REFERENCE_TYPE_ID = 1"));
  f->mdChildTables->Last();
  const double reference = f->mdChildTables->FieldByName(u"Table_Reference_ID")->AsFloat();
  const double foreignField = f->mdChildTables->FieldByName(u"Foreign_Field_ID")->AsFloat();
  const String foreignCaption = f->mdChildTables->FieldByName(u"Foreign_Field")->AsString();
  EXPECT_FALSE(foreignCaption.empty());
  f->dleChildTables->SetEditValue(Variant(reference));
  EXPECT_EQ(Column(f->mdInputCheckingFields, u"Table_Field_ID"), std::vector<String>{FloatToStr(foreignField)});
  EXPECT_EQ(Column(f->mdInputCheckingFields, u"Table_Field"), std::vector<String>{foreignCaption});
  // A location chosen with an empty child link leaves nothing watched.
  f->dleChildTables->SetEditValue(Variant(Null));
  f->dleBUTTON_LOCATION->SetEditValue(Variant(2.0));
  EXPECT_EQ(f->mdInputCheckingFields->RecordCount(), 0);
  CloseAll();
}

TEST_F(SystemTriggerEditor, TheTableChangeRebuildsTheFieldListsAndTheCompletion) {
  TfrmSystemTrigger* f = OpenTrigger(0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->memSYSTEM_TRIGGER_BODY->CompletionItems().size(), 29u);
  EXPECT_EQ(f->memSYSTEM_TRIGGER_BODY->CompletionShownItems(),
            (std::vector<String>{u"NEW", u"OLD", u"Visible", u"ReadOnly", u"Filter", u"Color", u"Caption"}));
  for (double table : {double(serverdb::demo::kClients), kContractsId}) {
    SCOPED_TRACE(table);
    f->dleTABLE_ID->SetEditValue(Variant(table));
    const std::string where = "FROM TABLES_FIELDS WHERE TABLE_ID = " + std::to_string(int(table));
    EXPECT_EQ(std::to_string(f->mdTableFields->RecordCount()), *Stored("SELECT count(*) " + where + " AND VIRTUAL_BOOL = 0"));
    EXPECT_EQ(Column(f->mdButtonFields, u"Table_Field_ID"), Column(f->mdTableFields, u"Table_Field_ID"));
    TTableInfo* info = GetTableInfo(table);
    ASSERT_NE(info, nullptr);
    const auto& items = f->memSYSTEM_TRIGGER_BODY->CompletionItems();
    const auto& shown = f->memSYSTEM_TRIGGER_BODY->CompletionShownItems();
    ASSERT_EQ(items.size(), 29u + info->Fields.size());
    ASSERT_EQ(shown.size(), items.size());
    EXPECT_EQ(items[28], u"CONTEXT_VALUE");
    const TFldInfo& firstField = *info->Fields.begin();
    EXPECT_EQ(items[29], firstField.FieldName);
    EXPECT_EQ(shown[29], firstField.FieldName + u" \\style{+B}" + firstField.FieldCaption + u"\\style{-B}");
  }
  // Typing after a dot offers what starts with the word.
  f->memSYSTEM_TRIGGER_BODY->SetText(u":NEW.INSURED_AM");
  f->memSYSTEM_TRIGGER_BODY->SetCaretPos(15);
  EXPECT_EQ(f->memSYSTEM_TRIGGER_BODY->CompletionFor(), std::vector<String>{u"INSURED_AMOUNT"});
  CloseAll();
}

TEST_F(SystemTriggerEditor, LeavingTheTableAtZeroBeepsFlashesAndTakesTheFocusBack) {
  TfrmSystemTrigger* f = OpenTrigger(0);
  ASSERT_NE(f, nullptr);
  const int beeps = ui_.Beeps();
  f->dleTABLE_ID->SetFocus();
  f->edtSYSTEM_TRIGGER->SetFocus();
  EXPECT_EQ(ui_.Beeps(), beeps + 1);
  EXPECT_EQ(Pauses(), std::vector<String>{u"300 " + IntToStr(f->dleTABLE_ID->Width() + 6) + u"x" +
                                          IntToStr(f->dleTABLE_ID->Height() + 6)});
  EXPECT_EQ(Focused(f), f->dleTABLE_ID);
  // With a table chosen, leaving it is quiet.
  Pauses().clear();
  f->dleTABLE_ID->SetEditValue(Variant(kContractsId));
  f->edtSYSTEM_TRIGGER->SetFocus();
  EXPECT_EQ(ui_.Beeps(), beeps + 1);
  EXPECT_TRUE(Pauses().empty());
  EXPECT_EQ(Focused(f), f->edtSYSTEM_TRIGGER);
  CloseAll();
}

TEST_F(SystemTriggerEditor, CtrlFOpensFindAndReplaceWhichAsksPerOccurrence) {
  TfrmSystemTrigger* f = OpenTrigger(kCalcPremium);
  ASSERT_NE(f, nullptr);
  TSynEdit* body = f->memSYSTEM_TRIGGER_BODY;
  body->SetText(u"ab x AB y ab z ab");
  body->SetCaretPos(10);
  // Through the editor's own key handler, which the controller's hook chains.
  WORD key = u'F';
  ASSERT_TRUE(static_cast<bool>(body->OnKeyDown));
  body->OnKeyDown(body, key, {ssCtrl});
  ASSERT_TRUE(f->dlgReplace->Visible());
  EXPECT_EQ(body->CaretPos(), 0) << "the search starts at the top";
  EXPECT_TRUE(f->dlgReplace->Options().Contains(frHideMatchCase));
  EXPECT_TRUE(f->dlgReplace->Options().Contains(frHideWholeWord));
  EXPECT_TRUE(f->dlgReplace->Options().Contains(frHideUpDown));

  // Find, letter case ignored; then nothing more to find.
  f->dlgReplace->SetFindText(u"ab");
  f->dlgReplace->btnFindNext->Click();
  EXPECT_EQ(body->SelStart(), 0);
  EXPECT_EQ(body->SelLength(), 2);
  f->dlgReplace->SetFindText(u"нет такого");
  const std::size_t shown = ui_.Shown().size();
  f->dlgReplace->btnFindNext->Click();
  ASSERT_EQ(ui_.Shown().size(), shown + 1);
  EXPECT_EQ(ui_.Shown().back().Request.Text, u"Искомый текст не найден");
  EXPECT_EQ(ui_.Shown().back().Request.Caption, u"");
  EXPECT_EQ(ui_.Shown().back().Request.Flags, MB_OK | MB_ICONINFORMATION);

  struct Case {
    std::vector<int> answers;
    const char16_t* result;
  };
  const Case cases[] = {
      {{IDYES, IDNO, IDALL}, u"CD x AB y CD z CD"},
      {{IDNO, IDYES, IDCANCEL}, u"ab x CD y ab z ab"},
      {{IDCANCEL}, u"ab x AB y ab z ab"},
  };
  for (const Case& c : cases) {
    body->SetText(u"ab x AB y ab z ab");
    body->SetCaretPos(0);
    f->dlgReplace->SetFindText(u"ab");
    f->dlgReplace->SetReplaceText(u"CD");
    const std::size_t before = ui_.Shown().size();
    for (int answer : c.answers) ui_.Answer(answer);
    f->dlgReplace->btnReplaceAll->Click();
    EXPECT_EQ(body->Text(), c.result);
    ASSERT_EQ(ui_.Shown().size(), before + c.answers.size());
    EXPECT_EQ(ui_.Shown().back().Request.Text, u"Заменить текст 'ab' текстом 'CD'?");
    EXPECT_EQ(ui_.Shown().back().Request.Flags, MB_YESNOALLCANCEL | MB_ICONINFORMATION);
  }
  // Nothing to replace: the same message as for find.
  f->dlgReplace->SetFindText(u"нет такого");
  f->dlgReplace->btnReplaceAll->Click();
  EXPECT_EQ(ui_.Shown().back().Request.Text, u"Искомый текст не найден");
  f->dlgReplace->CloseDialog();
  CloseAll();
}

}  // namespace
