// The browse window of a table as the main menu opens it, over real Ice: docked in the strip with the
// table's rows from the double, the toolbar by the table's flags, opened once, its layout kept.

#include "SelectorFixture.h"

#include "Platform/Cx/cxButtons.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Menus.h"
#include "Utils/Data/MemData.h"

namespace {

using namespace selector_test;

class BrowseWindow : public SelectorFixture {};

TEST_F(BrowseWindow, ContractsFromTheMenuAreADockedGridOfTheServersRows) {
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
  // The controller goes with the window.
  EXPECT_NE(MinderOf(form), nullptr);
  EXPECT_TRUE(ui_.Texts().empty());
}

TEST_F(BrowseWindow, OpeningItAgainActivatesTheOpenOne) {
  TCustomForm* first = Browse(demo::kContracts);
  ASSERT_NE(first, nullptr);
  ForgetCalls();
  Browse(demo::kContracts);
  EXPECT_EQ(WindowsMan->Count(), 1);
  EXPECT_EQ(Calls("GetTableData"), 0);
}

TEST_F(BrowseWindow, ItsGridLayoutIsSavedOnCloseAndRestoredOnTheNextOpening) {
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

TEST_F(BrowseWindow, ASearchTableOpensTheSearchWindow) {
  TCustomForm* form = Browse(demo::kClients);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(WindowsMan->Count(), 1);
  EXPECT_NE(form->FindComponent(u"SearchPageControl"), nullptr);
  EXPECT_TRUE(ui_.Texts().empty());
}

TEST_F(BrowseWindow, AReplyWithoutRowsOrColumnsOrNoReplyGivesAnEmptyList) {
  std::unique_ptr<TMinder> minder(minder::CreateMinder(nullptr, nullptr));
  const struct {
    const char* what;
    bool columns;
    bool none;
  } cases[] = {{"no rows", true, false}, {"no columns", false, false}, {"no reply", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = std::shared_ptr<TSelector>(MakeSelector(minder.get()).release());
    minder->SelectorsForDelete.push_back(s);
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
    s->ShowList(&id, &text, demo::kContracts, String(), pnlFrms, minder->Events.get(), false, buttons, AnsiString(),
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
