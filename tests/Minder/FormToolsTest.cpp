// The form tools around a save and the grids, over real Ice against the demo database: the reload of
// a tree directory's local copy, the reopen of a saved record, the floating grid toolbars, the blob
// menu, and the packet index of a child grid's rows.

#include "MinderFixture.h"

#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Vcl/Menus.h"

namespace {

using namespace minder_test;

class MinderTools : public MinderFixture {};

TEST_F(MinderTools, OnlyATreeDirectoryIsReadAgainAfterASave) {
  const struct {
    const char* name;
    double table;
    bool hooked;
    bool reloaded;
  } cases[] = {
      {"tree directory", 29, true, true},
      {"plain directory", demo::kInsuranceProducts, true, false},
      {"window without hook data", 29, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* copy = dynamic_cast<TdxMemData*>(dm_->FindComponent(u"mddir" + GetTableName(c.table)));
    ASSERT_NE(copy, nullptr);
    ASSERT_GT(copy->RecordCount(), 0);
    const int rows = copy->RecordCount();
    while (!copy->IsEmpty()) copy->Delete();  // what a stale copy lacks
    TForm form(nullptr);
    if (c.hooked) {
      auto* hook = new THookData(&form);
      hook->SetName(kHookDataName);
      hook->TableId = c.table;
    }
    TMinder* minder = minder::CreateMinder(nullptr, nullptr);
    form.InsertComponent(minder);
    minder->State().CreatedForm = &form;
    minder->State().DataModule = dm_.get();
    ForgetCalls();
    minder::ReloadTreeDirectory(*minder);
    EXPECT_EQ(Calls("GetDirectory"), c.reloaded ? 1 : 0);
    EXPECT_EQ(copy->RecordCount(), c.reloaded ? rows : 0);
    ASSERT_TRUE(dm_->FindComponent(u"mddirDIRECTORIES") != nullptr);
    if (!c.reloaded) LogOnAs(u"admin");  // the emptied copy goes with the session
  }
}

TEST_F(MinderTools, ASavedRecordOpensAgainInAFreshFormUnlessTheFormIsKept) {
  struct {
    const char* name;
    bool closeAfterSave, clearAfterSave;
    bool reopened;
  } cases[] = {
      {"neither closed nor cleared", false, false, true},
      {"closed after the save", true, false, false},
      {"cleared for a new record", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::TFormRequest r = Request(demo::kContracts, 2001);
    r.ContextValue = u"ALERT";
    Open(r);
    ASSERT_EQ(WindowsMan->Count(), 1);
    TCustomForm* before = Docked();
    TMinder* old = MinderOf(before);
    old->State().CloseAfterSave = c.closeAfterSave;
    old->State().ClearAfterSave = c.clearAfterSave;
    ForgetCalls();
    minder::ReopenAfterSave(*old);
    Application->ProcessMessages();
    ASSERT_EQ(WindowsMan->Count(), 1);
    TCustomForm* after = Docked();
    TMinder* now = MinderOf(after);
    EXPECT_EQ(Calls("GetTableData") > 0, c.reopened) << "the record is read again";
    if (c.reopened) {
      EXPECT_EQ(after->Name(), u"frmCONTRACTS2001");
      EXPECT_EQ(now->RecordID(), 2001);
      EXPECT_EQ(now->ContextValue(), u"ALERT");
      EXPECT_EQ(after->Parent(), pnlFrms);
      EXPECT_TRUE(now->ChangesTracer()->Tracing);
    } else {
      EXPECT_EQ(after, before);
    }
    CloseAll();
  }
}

TEST_F(MinderTools, TheFloatingToolbarShowsOverItsGridOnly) {
  TForm form(nullptr);
  form.SetBounds(100, 100, 600, 400);
  auto* grid = new TcxGrid(&form);
  grid->SetName(u"grdAgents");
  grid->SetParent(&form);
  grid->SetBounds(10, 10, 300, 200);
  auto* panel = new TPanel(&form);
  panel->SetName(u"grdAgentsToolBarPanel");
  panel->SetParent(&form);
  panel->SetVisible(false);
  form.Show();
  TMinder* minder = minder::CreateMinder(nullptr, nullptr);
  form.InsertComponent(minder);
  minder->State().CreatedForm = &form;
  const TPoint origin = grid->ClientToScreen(TPoint{0, 0});
  const struct {
    const char* name;
    int x, y;
    bool gridVisible;
    bool shown;
  } steps[] = {
      {"over the grid", 5, 5, true, true},
      {"right of it", 300, 5, true, false},
      {"back over it", 299, 199, true, true},
      {"below it", 5, 200, true, false},
      {"over a hidden grid", 5, 5, false, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    grid->SetVisible(s.gridVisible);
    Mouse->SetCursorPos(TPoint{origin.X + s.x, origin.Y + s.y});
    minder->State().ToolBarPanelTimer->OnTimer(minder->State().ToolBarPanelTimer);
    EXPECT_EQ(panel->Visible(), s.shown);
  }
}

TEST_F(MinderTools, TheBlobMenuOffersSaveAndOpen) {
  Open(Request(demo::kContracts, 2001));
  ASSERT_EQ(WindowsMan->Count(), 1);
  TCustomForm* form = Docked();
  TMinder* minder = MinderOf(form);
  auto* scan = dynamic_cast<TcxButtonEdit*>(form->FindComponent(u"bedCONTRACT_SCAN"));
  ASSERT_NE(scan, nullptr);
  std::vector<String> captions;
  ui_.OnPopup([&captions](TPopupMenu& menu) {
    for (int i = 0; i < menu.Items()->Count(); ++i) captions.push_back(menu.Items()->Items(i)->Caption());
  });
  minder::ShowBlobMenu(*minder, scan);
  EXPECT_EQ(captions, (std::vector<String>{u"Сохранить как ", u"Открыть", u"Отмена"}));
  auto* menu = dynamic_cast<TPopupMenu*>(form->FindComponent(u"MenuBlobbedCONTRACT_SCAN"));
  ASSERT_NE(menu, nullptr);
  const int components = form->ComponentCount();
  minder::ShowBlobMenu(*minder, scan);
  EXPECT_EQ(form->ComponentCount(), components) << "the menu is kept for the next time";
  EXPECT_EQ(menu->Items()->Items(0)->Name(), u"MenuBlobSave_bedCONTRACT_SCAN");
  EXPECT_EQ(menu->Items()->Items(1)->Name(), u"MenuBlobOpen_bedCONTRACT_SCAN");

  // Nothing to fetch: an empty edit beeps.
  scan->SetText(String());
  int beeps = ui_.Beeps();
  menu->Items()->Items(0)->Click();
  EXPECT_EQ(ui_.Beeps(), beeps + 1);
  scan->SetText(u"ДС-2024000.txt");
  beeps = ui_.Beeps();
  menu->Items()->Items(1)->Click();
  EXPECT_EQ(ui_.Beeps(), beeps);
}

TEST_F(MinderTools, ChildRowsHaveThePacketIndexOfTheirReferencesTable) {
  const TTableInfo* contracts = GetTableInfo(demo::kContracts);
  ASSERT_NE(contracts, nullptr);
  const TTableReference* shown = nullptr;
  for (const TTableReference& ref : contracts->References)
    if (ref.ReferenceTypeId == 1 && ref.ShowInParentForm) shown = &ref;
  ASSERT_NE(shown, nullptr);
  TMinder* minder = minder::CreateMinder(nullptr, nullptr);
  minder->State().DataModule = dm_.get();
  TMinderDataSet entry;
  entry.PacketIndex = 4;
  entry.TableID = shown->ForeignTableId;
  minder->State().MinderDataSets.push_back(entry);
  const struct {
    String name;
    int index;
  } cases[] = {
      {u"DynamicMD" + FloatToStr(shown->ReferenceId), 4},
      {u"dynamicMD" + FloatToStr(shown->ReferenceId), -1},
      {u"DynamicMD987654", -1},  // a reference nobody knows
      {u"DynamicBMD" + FloatToStr(shown->ReferenceId), -1},
  };
  for (const auto& c : cases) {
    TdxMemData rows(nullptr);
    rows.SetName(c.name);
    EXPECT_EQ(minder::GetDataSetPacketIndex(*minder, &rows), c.index) << rtl::StringToUtf8(c.name);
  }
  EXPECT_EQ(minder::FindMinderDataSet(*minder, 0), nullptr);
  minder->State().MinderDataSets.push_back(TMinderDataSet{nullptr, 9, 0, -5});
  EXPECT_EQ(minder::FindMinderDataSet(*minder, -5), nullptr);
  delete minder;
}

}  // namespace
