// Opening record forms through the controller over real Ice: a new record from the menu, a record
// by id filled, hooked, traced and with its child grids loaded, and the cases the opener meets.

#include "MinderFixture.h"

#include "Platform/Cx/cxGrid.h"

namespace {

using namespace minder_test;

class Minder : public MinderFixture {};

TEST_F(Minder, NewContractFromTheMenuIsAnEmptyDockedFormNamedWithItsContext) {
  app::TFormRequest r = Request(demo::kContracts, 0);
  r.ContextValue = u"NEW_FROM_MENU";
  ForgetCalls();
  Open(r);
  ASSERT_EQ(WindowsMan->Count(), 1) << (ui_.Texts().empty() ? "" : rtl::StringToUtf8(ui_.Texts().back()));
  TCustomForm* form = Docked();
  EXPECT_EQ(form->Name(), u"frmCONTRACTS0NEW_FROM_MENU");
  EXPECT_TRUE(form->Caption().ends_with(u"(NEW_FROM_MENU)")) << rtl::StringToUtf8(form->Caption());
  EXPECT_EQ(form->Parent(), pnlFrms);
  EXPECT_EQ(form->Align(), alClient);
  EXPECT_TRUE(form->Visible());
  TMinder* minder = MinderOf(form);
  ASSERT_NE(minder, nullptr);
  EXPECT_EQ(minder->RecordID(), 0);
  EXPECT_EQ(minder->State().FormMode, 0);
  EXPECT_TRUE(minder->State().GeneratedForm);
  EXPECT_NE(FindHookData(form), nullptr);
  ASSERT_NE(minder->ChangesTracer(), nullptr);
  EXPECT_TRUE(minder->ChangesTracer()->Tracing);
  EXPECT_FALSE(minder->ChangesTracer()->HasChanges());
  // The request packet carries the context of the menu item.
  EXPECT_EQ(minder->RecordPacket()->GetString(u"CONTEXT_VALUE"), u"NEW_FROM_MENU");
  auto* number = dynamic_cast<TcxCustomEdit*>(form->FindComponent(u"edtCONTRACT_NUMBER"));
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(number->Text(), u"");
  // Only the child grids ask: the insured objects, and the agents with their bundle rows.
  EXPECT_EQ(Calls("GetTableData"), 3);
  EXPECT_TRUE(ui_.Texts().empty()) << (ui_.Texts().empty() ? "" : rtl::StringToUtf8(ui_.Texts()[0]));
}

TEST_F(Minder, ContractByIdIsFilledHookedTracedAndItsGridsLoadOnceEach) {
  ForgetCalls();
  Open(Request(demo::kContracts, 2001));
  ASSERT_EQ(WindowsMan->Count(), 1) << (ui_.Texts().empty() ? "" : rtl::StringToUtf8(ui_.Texts().back()));
  TCustomForm* form = Docked();
  EXPECT_EQ(form->Name(), u"frmCONTRACTS2001");
  EXPECT_EQ(WindowsMan->Items(0)->Id, 2001);
  TMinder* minder = MinderOf(form);
  ASSERT_NE(minder, nullptr);
  EXPECT_EQ(minder->RecordID(), 2001);
  EXPECT_EQ(minder->RecordPacket()->GetDouble(u"CONTRACT_ID"), 2001);
  THookData* hook = FindHookData(form);
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(hook->TableId, demo::kContracts);
  auto* number = dynamic_cast<TcxCustomEdit*>(form->FindComponent(u"edtCONTRACT_NUMBER"));
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(number->Text(), u"ДС-2024000");
  auto* close = dynamic_cast<TControl*>(form->FindComponent(u"btnClose"));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->OnClick, minder->Events()->ToolButtonClick);
  EXPECT_TRUE(minder->ChangesTracer()->Tracing);
  EXPECT_EQ(minder->ChangesTracer()->RecordID, 2001);

  // One request for the record, one per child grid, two for a grid through a bundle table.
  int expected = 1;
  const TTableInfo* table = GetTableInfo(demo::kContracts);
  int grids = 0;
  for (const TTableReference& ref : table->References) {
    if (!ref.ShowInParentForm || (ref.ReferenceTypeId != 1 && ref.ReferenceTypeId != 4)) continue;
    if (form->FindComponent(u"DynamicMD" + FloatToStr(ref.ReferenceId)) == nullptr) continue;
    expected += ref.ReferenceTypeId == 4 ? 2 : 1;
    ++grids;
    auto* rows = dynamic_cast<TDataSet*>(form->FindComponent(u"DynamicMD" + FloatToStr(ref.ReferenceId)));
    ASSERT_TRUE(rows->Active());
    EXPECT_NE(minder->ChangesTracer()->FindDataSet(rows), nullptr);
    EXPECT_NE(minder::FindMinderDataSet(*minder, ref.ForeignTableId), nullptr);
    if (ref.ReferenceTypeId == 4) {
      rows = dynamic_cast<TDataSet*>(form->FindComponent(u"DynamicBMD" + FloatToStr(ref.ReferenceId)));
      ASSERT_NE(rows, nullptr);
      EXPECT_NE(minder->ChangesTracer()->FindDataSet(rows), nullptr);
    }
    const String link = GetFieldInfo(ref.ReferenceTypeId == 4 ? ref.BtMasterFieldId : ref.ForeignFieldId)->FieldName;
    int count = 0;
    for (rows->First(); !rows->Eof(); rows->Next(), ++count) EXPECT_EQ(rows->FieldByName(link)->AsFloat(), 2001);
    EXPECT_GT(count, 0) << rtl::StringToUtf8(rows->Name());
  }
  EXPECT_EQ(grids, 2);
  EXPECT_EQ(Calls("GetTableData"), expected);
  EXPECT_TRUE(ui_.Texts().empty()) << (ui_.Texts().empty() ? "" : rtl::StringToUtf8(ui_.Texts()[0]));
}

struct OpenCase {
  const char* name;
  const char16_t* user;
  double table;
  double record;
  int viewMode;
  const char16_t* message;  // null: a form opens
  bool readOnly;
};

TEST_F(Minder, OpenCases) {
  const OpenCase cases[] = {
      {"unknown table", u"admin", 999, 0, 0, u"Не найдена таблица с идентификатором 999", false},
      {"record the server lacks", u"admin", demo::kContracts, 987654, 0, u"Нет прав на выполнение данного действия",
       false},
      {"auditor views a contract", u"sidorov", demo::kContracts, 2001, 0, nullptr, true},
      {"auditor adds no contract", u"sidorov", demo::kContracts, 0, 0,
       u"Нет прав на добавление записей таблицы «Договоры страхования»", false},
      {"view mode asked for", u"admin", demo::kContracts, 2002, 1, nullptr, true},
      {"operator edits her active contract", u"ivanova", demo::kContracts, 2001, 0, nullptr, false},
      {"operator views an inactive one", u"ivanova", demo::kContracts, 2009, 0, nullptr, true},
      {"directory row missing locally", u"admin", demo::kInsuranceProducts, 987654, 0,
       u"Нет прав на выполнение данного действия", false},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogOnAs(c.user);
    Open(Request(c.table, c.record, c.viewMode));
    if (c.message != nullptr) {
      EXPECT_EQ(WindowsMan->Count(), 0);
      ASSERT_FALSE(ui_.Texts().empty());
      EXPECT_EQ(ui_.Texts().back(), c.message);
      continue;
    }
    ASSERT_EQ(WindowsMan->Count(), 1) << (ui_.Texts().empty() ? "" : rtl::StringToUtf8(ui_.Texts().back()));
    TCustomForm* form = Docked();
    TMinder* minder = MinderOf(form);
    EXPECT_EQ(minder->State().FormMode, c.readOnly ? 1 : 0);
    auto* save = dynamic_cast<TControl*>(form->FindComponent(u"btnSave"));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->Visible(), !c.readOnly);
  }
}

TEST_F(Minder, TheSameRecordTwiceActivatesTheFirstWindow) {
  Open(Request(demo::kContracts, 2003));
  Open(Request(demo::kContracts, 2003));
  EXPECT_EQ(WindowsMan->Count(), 1);
  Open(Request(demo::kContracts, 2004));
  EXPECT_EQ(WindowsMan->Count(), 2);
}

TEST_F(Minder, ADirectoryRecordOpensFromItsLocalCopyWithoutAServerCall) {
  ForgetCalls();
  Open(Request(demo::kInsuranceProducts, 1));
  ASSERT_EQ(WindowsMan->Count(), 1) << (ui_.Texts().empty() ? "" : rtl::StringToUtf8(ui_.Texts().back()));
  TMinder* minder = MinderOf(Docked());
  EXPECT_EQ(minder->RecordPacket()->GetDouble(u"PRODUCT_ID"), 1);
  int childRequests = 0;
  for (const TTableReference& ref : GetTableInfo(demo::kInsuranceProducts)->References)
    if (ref.ShowInParentForm && Docked()->FindComponent(u"DynamicMD" + FloatToStr(ref.ReferenceId)) != nullptr)
      childRequests += ref.ReferenceTypeId == 4 ? 2 : 1;
  EXPECT_EQ(Calls("GetTableData"), childRequests);
}

TEST_F(Minder, AContextValueNoNameCanHoldStillOpensTheForm) {
  app::TFormRequest r = Request(demo::kContracts, 0);
  r.ContextValue = u"из триггера: 1-2 (копия)";
  Open(r);
  ASSERT_EQ(WindowsMan->Count(), 1);
  EXPECT_TRUE(IsValidIdent(Docked()->Name())) << rtl::StringToUtf8(Docked()->Name());
  // Found again by the same rule: the second open activates it.
  Open(r);
  EXPECT_EQ(WindowsMan->Count(), 1);
}

}  // namespace

namespace {

// A new record starts with the keyboard in its first field that can be typed into.
TEST_F(Minder, ANewRecordFocusesItsFirstEditableField) {
  for (const double table : {static_cast<double>(demo::kContracts), static_cast<double>(demo::kClients)}) {
    SCOPED_TRACE(table);
    Open(Request(table, 0));
    ASSERT_EQ(WindowsMan->Count(), 1) << (ui_.Texts().empty() ? "" : rtl::StringToUtf8(ui_.Texts().back()));
    TCustomForm* form = Docked();
    TCustomForm* host = GetParentForm(form);  // a docked form's focus is its host window's
    ASSERT_NE(host, nullptr);
    auto* focused = dynamic_cast<TcxCustomEdit*>(host->FocusedControl());
    ASSERT_NE(focused, nullptr) << (host->FocusedControl() != nullptr ? rtl::StringToUtf8(host->FocusedControl()->Name()) : "nothing focused");
    EXPECT_FALSE(focused->Properties()->ReadOnly()) << rtl::StringToUtf8(focused->Name());
    // No editable field comes before it in tab order.
    std::vector<TWinControl*> order;
    form->GetTabOrderList(order);
    for (TWinControl* c : order) {
      if (c == focused) break;
      auto* edit = dynamic_cast<TcxCustomEdit*>(c);
      EXPECT_FALSE(edit != nullptr && !edit->Properties()->ReadOnly() && edit->TabStop() && edit->CanFocus())
          << rtl::StringToUtf8(c->Name());
    }
    CloseAll();
  }
}

}  // namespace
