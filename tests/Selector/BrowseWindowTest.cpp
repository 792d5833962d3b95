// The browse window of a table as the main menu opens it, over real Ice: docked in the strip with the
// table's rows from the double, the toolbar by the table's flags, opened once, its layout kept.

#include "SelectorFixture.h"

#include "Platform/Cx/cxButtons.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Menus.h"
#include "Utils/Data/MemData.h"

namespace {

using namespace selector_test;

class SelectorBrowse : public SelectorFixture {};

TEST_F(SelectorBrowse, ContractsFromTheMenuAreADockedGridOfTheServersRows) {
  ForgetCalls();
  TCustomForm* form = Browse(demo::kContracts);
  ASSERT_NE(form, nullptr) << (ui_.Texts().empty() ? "" : rtl::StringToUtf8(ui_.Texts().back()));
  EXPECT_EQ(WindowsMan->Count(), 1);
  EXPECT_EQ(form->Parent(), pnlFrms);
  EXPECT_EQ(form->Align(), alClient);
  EXPECT_TRUE(form->Visible());
  EXPECT_EQ(form->Caption(), u"Договоры страхования");
  THookData* hook = FindHookData(form);
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(hook->TableId, demo::kContracts);
  TDataSet* rows = Rows(form);
  ASSERT_NE(rows, nullptr);
  ASSERT_TRUE(rows->Active());
  EXPECT_EQ(rows->RecordCount(), ServerRows("CONTRACTS"));
  EXPECT_GT(MainView(form)->ColumnCount(), 2);
  EXPECT_EQ(rows->Owner(), form);
  EXPECT_EQ(rows->Name(), u"SelectorDataSet");
  // The list is the only request until the child strip is opened.
  EXPECT_EQ(Calls("GetTableData"), 1);
  EXPECT_TRUE(ui_.Texts().empty());
  // The controller and its selector go with the window, when the user closes it.
  TMinder* minder = MinderOf(form);
  ASSERT_NE(minder, nullptr);
  ASSERT_EQ(minder->State().SelectorsForDelete.size(), 1u);
  std::weak_ptr<TSelector> selector = minder->State().SelectorsForDelete[0];
  EXPECT_EQ(selector.lock()->Form(), form);
  form->Close();
  Application->ProcessMessages();
  EXPECT_EQ(WindowsMan->Count(), 0);
  EXPECT_TRUE(selector.expired());
}

// Both ways the shell opens a table give the new controller the request's context and its
// additional text, as the manual parameter "Additional" that goes with the controller's requests.
TEST_F(SelectorBrowse, TheRequestsContextAndAdditionalTextReachItsController) {
  using Way = void (minder::TFormController::*)(const app::TFormRequest&);
  const std::pair<const char*, Way> ways[] = {{"record form", &minder::TFormController::OpenForm},
                                              {"browse window", &minder::TFormController::ShowTable}};
  for (const auto& [name, open] : ways) {
    SCOPED_TRACE(name);
    app::TFormRequest r = Request(demo::kContracts, open == &minder::TFormController::OpenForm ? 2001 : -1);
    r.ContextValue = u"FROM_ALERT";
    r.Additional = u"2001;2002";
    (controller_.*open)(r);
    ASSERT_EQ(WindowsMan->Count(), 1) << (ui_.Texts().empty() ? "" : rtl::StringToUtf8(ui_.Texts().back()));
    TMinder* m = MinderOf(WindowsMan->Items(0)->Form);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ContextValue(), u"FROM_ALERT");
    ASSERT_EQ(m->State().ManualParameters.size(), 1u);
    EXPECT_EQ(m->State().ManualParameters[0].Name, u"Additional");
    EXPECT_EQ(m->State().ManualParameters[0].Type, 1);
    EXPECT_EQ(m->State().ManualParameters[0].Value.AsString(), u"2001;2002");
    CloseAll();
  }
}

TEST_F(SelectorBrowse, OpeningItAgainActivatesTheOpenOne) {
  TCustomForm* first = Browse(demo::kContracts);
  ASSERT_NE(first, nullptr);
  ForgetCalls();
  Browse(demo::kContracts);
  EXPECT_EQ(WindowsMan->Count(), 1);
  EXPECT_EQ(Calls("GetTableData"), 0);
}

TEST_F(SelectorBrowse, ItsGridLayoutIsSavedOnCloseAndRestoredOnTheNextOpening) {
  TCustomForm* form = Browse(demo::kContracts);
  ASSERT_NE(form, nullptr);
  TcxGridColumn* number = MainView(form)->GetColumnByFieldName(u"CONTRACT_NUMBER");
  ASSERT_NE(number, nullptr);
  number->SetWidth(177);
  number->SetSortOrder(soDescending);
  // The user closes it with the strip's close glyph.
  form->Close();
  Application->ProcessMessages();
  EXPECT_EQ(WindowsMan->Count(), 0);
  form = Browse(demo::kContracts);
  ASSERT_NE(form, nullptr);
  number = MainView(form)->GetColumnByFieldName(u"CONTRACT_NUMBER");
  EXPECT_EQ(number->Width(), 177);
  EXPECT_EQ(number->SortOrder(), soDescending);
}

TEST_F(SelectorBrowse, ASearchTableOpensTheSearchWindow) {
  TCustomForm* form = Browse(demo::kClients);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(WindowsMan->Count(), 1);
  EXPECT_NE(form->FindComponent(u"SearchPageControl"), nullptr);
  EXPECT_TRUE(ui_.Texts().empty());
}

TEST_F(SelectorBrowse, AReplyWithoutRowsOrColumnsOrNoReplyGivesAnEmptyList) {
  std::unique_ptr<TMinder> minder(minder::CreateMinder(nullptr, nullptr));
  const struct {
    const char* what;
    bool columns;
    bool none;
  } cases[] = {{"no rows", true, false}, {"no columns", false, false}, {"no reply", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = std::shared_ptr<TSelector>(MakeSelector(minder.get()).release());
    minder->State().SelectorsForDelete.push_back(s);
    s->FFetchData = [&](const String&, int, TDataSet*, int, bool, TPacker*) -> TDataSet* {
      if (c.none) return nullptr;
      auto* reply = new TdxMemData(nullptr);
      if (c.columns) {
        TField* f = db::CreateField(ftFloat, reply);
        f->SetFieldName(u"CONTRACT_ID");
        f->SetDataSet(reply);
      }
      reply->Open();
      return reply;
    };
    double id = 2001;  // asked to stand on a record the reply does not hold
    String text;
    TSelectorButtons buttons;
    buttons.set(selector::sbRefresh);
    s->ShowList(&id, &text, demo::kContracts, String(), pnlFrms, minder->Events(), false, buttons, AnsiString(),
                nullptr, String(), 0, Application, nullptr, nullptr);
    ASSERT_NE(s->Form(), nullptr);
    TcxGridTableView* view = MainView(s->Form());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->ViewData()->RowCount(), 0);
    // The window still works: a refresh, a double click and the child strip's toggle change nothing.
    dynamic_cast<TControl*>(s->Form()->FindComponent(u"btnRefresh"))->Click();
    s->ListDblClick(nullptr);
    if (auto* strip = dynamic_cast<TControl*>(s->Form()->FindComponent(u"pnlHideUnhide")))
      strip->OnMouseDown(strip, mbLeft, {}, 1, 1);
    CloseAll();
  }
}

}  // namespace
