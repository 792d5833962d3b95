// The list window's smaller rules: the copy guard of its grid, the window size kept per table and
// pulled back onto the desktop, the refresh timer of a docked browse window, and the columns of a
// table shown as a tree.

#include "SelectorFixture.h"

#include "Platform/Rtl/Clock.h"
#include "Platform/Vcl/Clipbrd.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/IniFiles.h"
#include "Utils/Data/MemData.h"

namespace {

using namespace selector_test;

// Opens list windows through selectors that a minder holds, and checks the grid, tree, timer and
// layout values they produce. With a null parent ShowList runs modally, so those checks happen in
// a ui_.OnModal handler set before the call; a window docked in pnlFrms is still open when
// ShowList returns and is inspected afterwards. Some state outlives a single window, namely the
// layout ini, the contracts' table info, the clipboard and the installed clock, so the tests set
// it afresh or put it back.
constexpr double kSettlements = 29;

// A clock that moves only when told.
class TStepClock : public rtl::IClock {
 public:
  std::uint64_t TickMs() override { return now_; }
  // Derived from the same counter as TickMs, with 86400000 ms to the day, so both readings move
  // together: advancing by 43200000 ms moves the date by exactly half a day.
  TDateTime Now() override { return 45500.5 + static_cast<double>(now_) / 86400000.0; }
  // Moves the time on instead of blocking, so code that waits on this clock returns at once.
  void Sleep(std::uint32_t ms) override { now_ += ms; }
  void Advance(std::uint64_t ms) { now_ += ms; }

 private:
  std::uint64_t now_ = 1000;
};

class SelectorEdgeCases : public SelectorFixture {
 protected:
  // The base SetUp comes first, because the minder is then handed the raw pointer held by dm_.
  void SetUp() override {
    SelectorFixture::SetUp();
    minder_.reset(minder::CreateMinder(nullptr, nullptr));
    minder_->State().DataModule = dm_.get();
  }
  // Undoes SetUp in reverse: windows close while their minder still exists, and the minder goes
  // before the fixture. The clock is reset because clock_ is a member of this object and an
  // installed pointer to it would dangle after the test.
  void TearDown() override {
    CloseAll();
    minder_.reset();
    rtl::SetClock(nullptr);
    SelectorFixture::TearDown();
  }
  // The minder's SelectorsForDelete list keeps the only lasting shared reference, so the returned
  // raw pointer is good only while that entry stays there. Do not use it after CloseAll or after
  // the minder is reset.
  TSelector* NewSelector() {
    auto s = std::shared_ptr<TSelector>(MakeSelector(minder_.get()).release());
    minder_->State().SelectorsForDelete.push_back(s);
    return s.get();
  }
  // A modal list of the products; the step sees it before it closes with that result.
  void Modal(std::function<void(TCustomForm&)> step, int result = mrCancel, TDataSet* target = nullptr) {
    // Must be set before ShowList, which runs the modal window inside the call. The captures by
    // reference are valid for that reason: step and result are still alive while the handler runs.
    ui_.OnModal([&](TCustomForm& form) {
      step(form);
      form.SetModalResult(result);
    });
    double id = 0;
    String text;
    NewSelector()->ShowList(&id, &text, demo::kInsuranceProducts, String(), nullptr, minder_->Events(), false,
                            TSelectorButtons(), AnsiString(), target, target != nullptr ? u"PRODUCT_ID" : String(), 0,
                            nullptr, nullptr, nullptr);
  }
  std::unique_ptr<TMinder> minder_;
  TStepClock clock_;
};

// The guard needs both the key and Ctrl: codes 67 and 99 (C and c) and 45 (Insert) are caught with
// Ctrl, while C alone, Ctrl+A and Shift+Insert leave the clipboard as it was.
TEST_F(SelectorEdgeCases, CtrlCAndCtrlInsertInAListLeaveEmptyOnTheClipboard) {
  const struct {
    WORD key;
    TShiftState shift;
    bool guarded;
  } cases[] = {{67, {ssCtrl}, true},  {99, {ssCtrl}, true}, {45, {ssCtrl}, true},
               {67, {}, false},       {65, {ssCtrl}, false}, {45, {ssShift}, false}};
  Modal([&](TCustomForm& form) {
    TcxGridTableView* view = MainView(&form);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.key);
      // Refilled for each case, since a guarded key leaves "Empty" behind and the next case would
      // otherwise see that.
      Clipboard()->SetAsText(u"Вид страхования");
      // The handler takes the key by reference and may change it, so it gets a copy of the
      // constant case value.
      WORD key = c.key;
      view->OnKeyUp(view, key, c.shift);
      EXPECT_EQ(Clipboard()->AsText(), c.guarded ? u"Empty" : u"Вид страхования");
      // A guarded key comes back as 0, the VCL way of marking a keystroke as handled; other keys
      // come back unchanged.
      EXPECT_EQ(key, c.guarded ? 0 : c.key);
    }
  });
}

TEST_F(SelectorEdgeCases, AStoredWindowSizeIsAppliedAndPulledBackOntoTheDesktop) {
  // The expected limits follow from this size: a window beyond the edge is pulled back to 20
  // pixels inside it, so left 5000 becomes 1280 - 20 = 1260 and top 3000 becomes 1024 - 20 = 1004.
  Screen->SetSize(1280, 1024);
  const struct {
    const char* what;
    int width, height, top, left;
    int expectWidth, expectHeight, expectTop, expectLeft;
  } cases[] = {
      {"as stored", 600, 500, 100, 200, 600, 500, 100, 200},
      {"left beyond the desktop", 600, 500, 100, 5000, 600, 500, 100, 1260},
      {"top beyond the desktop", 600, 500, 3000, 10, 600, 500, 1004, 10},
      {"top and left raised to 1", 600, 500, -40, 0, 600, 500, 1, 1},
      {"a damaged size keeps the window's own", 0, -7, 50, 60, 450, 400, 50, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All four values are rewritten for each case, because closing the previous case's window
    // stored its own bounds in the same section.
    TMemIniFile* ini = GetLayoutIniFile();
    ini->WriteInteger(u"INSURANCE_PRODUCTS", u"Width", c.width);
    ini->WriteInteger(u"INSURANCE_PRODUCTS", u"Height", c.height);
    ini->WriteInteger(u"INSURANCE_PRODUCTS", u"Top", c.top);
    ini->WriteInteger(u"INSURANCE_PRODUCTS", u"Left", c.left);
    Modal([&](TCustomForm& form) {
      EXPECT_EQ(form.Width(), c.expectWidth);
      EXPECT_EQ(form.Height(), c.expectHeight);
      EXPECT_EQ(form.Top(), c.expectTop);
      EXPECT_EQ(form.Left(), c.expectLeft);
      // The arguments are left, top, width and height, so the ini must end up with Left 33, Top
      // 44, Width 555 and Height 366. They differ from every case's values, which proves that
      // closing wrote them.
      form.SetBounds(33, 44, 555, 366);
    });
    // Closing writes the window's place back.
    EXPECT_EQ(ini->ReadInteger(u"INSURANCE_PRODUCTS", u"Width", -1), 555);
    EXPECT_EQ(ini->ReadInteger(u"INSURANCE_PRODUCTS", u"Height", -1), 366);
    EXPECT_EQ(ini->ReadInteger(u"INSURANCE_PRODUCTS", u"Top", -1), 44);
    EXPECT_EQ(ini->ReadInteger(u"INSURANCE_PRODUCTS", u"Left", -1), 33);
  }
}

// A timer exists only for a docked window that is not picking a value and has a timeout above 0.
// Its interval is the timeout in milliseconds, fractions included: 2.5 s gives 2500.
TEST_F(SelectorEdgeCases, TheRefreshTimerOfADockedBrowseWindow) {
  TTableInfo* contracts = GetTableInfo(demo::kContracts);
  const double demoTimeout = contracts->BrowserRefreshTimeout;
  EXPECT_EQ(demoTimeout, 120);
  const struct {
    const char* what;
    double seconds;
    bool docked, picking;
    int interval;  // 0: no timer
  } cases[] = {
      {"the demo's two minutes", 120, true, false, 120000},
      {"2.5 s", 2.5, true, false, 2500},
      {"0 s", 0, true, false, 0},
      {"below 0", -1, true, false, 0},
      {"modal", 2.5, false, false, 0},
      {"picking for a field", 2.5, true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    contracts->BrowserRefreshTimeout = c.seconds;
    TTimer* timer = nullptr;
    double target = 0;
    double id = 0;
    String text;
    if (!c.docked) {
      // The modal window has to be searched while it is open, inside ShowList; the docked one is
      // searched after the call.
      ui_.OnModal([&](TCustomForm& form) {
        timer = dynamic_cast<TTimer*>(form.FindComponent(u"tmrRefresh"));
        form.SetModalResult(mrCancel);
      });
    }
    TSelector* s = NewSelector();
    s->ShowList(&id, &text, demo::kContracts, String(), c.docked ? pnlFrms : nullptr, minder_->Events(), false,
                TSelectorButtons(), AnsiString(), nullptr, String(), 0, Application, c.picking ? &target : nullptr,
                nullptr);
    if (c.docked) timer = dynamic_cast<TTimer*>(s->Form()->FindComponent(u"tmrRefresh"));
    // For the modal case the window has already closed, so the pointer may only be compared with
    // null. It is dereferenced below only when a timer was found, which is expected of docked
    // windows alone.
    EXPECT_EQ(timer != nullptr, c.interval != 0);
    if (timer != nullptr) {
      EXPECT_EQ(timer->Interval(), static_cast<std::uint32_t>(c.interval));
      EXPECT_TRUE(timer->Enabled());
      EXPECT_EQ(timer->OnTimer, TNotifyEvent(s, &TSelector::RefreshData));
    }
    CloseAll();
  }
  // The loop writes into the table info that the selector reads, and its last case leaves 2.5 s
  // there; the clock test below counts on 120 s.
  contracts->BrowserRefreshTimeout = demoTimeout;
}

TEST_F(SelectorEdgeCases, TheContractsRefreshThemselvesOnTheClock) {
  TStepClock& clock = clock_;
  // Installed before the window opens, so that its refresh timer counts on this clock from the
  // start.
  rtl::SetClock(&clock);
  TCustomForm* form = Browse(demo::kContracts);
  ASSERT_NE(form, nullptr);
  TDataSet* before = Rows(form);
  ForgetCalls();
  // One second short of the 120000 ms interval, so nothing is due; the further 1000 ms reach it
  // exactly, and processing messages then fires the timer once.
  clock.Advance(119000);
  Application->ProcessMessages();
  EXPECT_EQ(Calls("GetTableData"), 0);
  clock.Advance(1000);
  Application->ProcessMessages();
  EXPECT_EQ(Calls("GetTableData"), 1);
  TDataSet* after = Rows(form);
  ASSERT_NE(after, nullptr);
  // The refresh puts a new dataset in place of the old one under the same name. The old pointer is
  // only compared, never dereferenced, and code that holds a dataset across a refresh must fetch
  // it again.
  EXPECT_NE(after, before);
  EXPECT_EQ(after->Name(), u"SelectorDataSet");
  EXPECT_EQ(after->RecordCount(), ServerRows("CONTRACTS"));
}

TEST_F(SelectorEdgeCases, TreeColumnsHideIdsTheParentsTextAndFieldsWithoutALabel) {
  // A hand-made tree over key ID: its parent field is Parent_ID.
  TForm window(nullptr);
  auto* tree = new TcxDBTreeList(&window);
  tree->DataController()->SetKeyField(u"ID");
  tree->DataController()->SetParentField(u"Parent_ID");
  TdxMemData data(nullptr);
  const struct {
    const char16_t* field;
    TFieldType type;
    const char16_t* label;  // nullptr: none of its own
    bool visible;
  } cases[] = {{u"ID", ftFloat, u"Код", false},         {u"Parent_ID", ftFloat, u"Входит в", false},
               {u"Parent", ftString, u"Входит в", false}, {u"NAME", ftString, u"Название", true},
               {u"CLIENT_ID", ftFloat, u"Клиент", false},  {u"CODE", ftString, nullptr, false},
               {u"ACTIVE_BOOL", ftBoolean, u"Действует", true}};
  // Each field gets its name, size and label before it joins the dataset, and all of them join
  // before Open. CLIENT_ID has a label and still must be hidden, while CODE is hidden only for
  // lack of one.
  for (const auto& c : cases) {
    TField* f = db::CreateField(c.type, &data);
    f->SetFieldName(c.field);
    if (c.type == ftString) f->SetSize(50);
    if (c.label != nullptr) f->SetDisplayLabel(c.label);
    f->SetDataSet(&data);
  }
  data.Open();
  TDataSource source(nullptr);
  source.SetDataSet(&data);
  tree->DataController()->SetDataSource(&source);
  TSelector* s = NewSelector();
  s->BuildTreeListColumns(tree);
  // The memory table's own record id comes first, hidden.
  ASSERT_EQ(tree->ColumnCount(), static_cast<int>(std::size(cases)) + 1);
  EXPECT_FALSE(tree->Columns(0)->Visible());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(rtl::StringToUtf8(cases[i].field));
    TcxTreeListColumn* column = tree->Columns(static_cast<int>(i) + 1);
    EXPECT_EQ(column->DataBinding()->FieldName(), cases[i].field);
    EXPECT_EQ(column->Visible(), cases[i].visible);
  }
  // Column 7 is ACTIVE_BOOL, the case at index 6 shifted by the record id column; a boolean field
  // is shown as a check box.
  EXPECT_EQ(tree->Columns(7)->PropertiesClass(), &TcxCheckBoxProperties::StaticClass());
  // The source and the data are declared after the window, so they are destroyed before the tree
  // it owns. Detaching keeps the tree from pointing at a dead source.
  tree->DataController()->SetDataSource(nullptr);
}

TEST_F(SelectorEdgeCases, SettlementsAreATreeOverTheServersRows) {
  TSelector* s = NewSelector();
  // The key of the record the window should stand on; the focused node is compared with it below.
  double id = 8;
  String text;
  s->ShowList(&id, &text, kSettlements, String(), pnlFrms, minder_->Events(), false, TSelectorButtons(), AnsiString(),
              nullptr, String(), 0, Application, nullptr, nullptr);
  ASSERT_NE(s->Form(), nullptr);
  auto* tree = Part<TcxDBTreeList>(s->Form(), u"grdMain");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->DataController()->ParentField(), u"Parent_SETTLEMENT_ID");
  EXPECT_EQ(tree->Count(), 5);  // the regions
  // Count covers the top-level nodes only, AbsoluteCount the nodes of all levels, so this one must
  // match the server's full row count.
  EXPECT_EQ(tree->AbsoluteCount(), ServerRows("SETTLEMENTS"));
  // Only the name shows, under its label; it is what typing searches.
  int visible = 0;
  for (int i = 0; i < tree->ColumnCount(); ++i)
    if (tree->Columns(i)->Visible()) {
      ++visible;
      EXPECT_EQ(tree->Columns(i)->DataBinding()->FieldName(), u"SETTLEMENT");
      EXPECT_EQ(tree->Columns(i)->Caption(), u"Населенный пункт");
    }
  EXPECT_EQ(visible, 1);
  ASSERT_NE(tree->OptionsBehavior()->IncSearchItem(), nullptr);
  EXPECT_EQ(tree->OptionsBehavior()->IncSearchItem()->DataBinding()->FieldName(), u"SETTLEMENT");
  // The window stands on the record it was given.
  ASSERT_NE(tree->FocusedNode(), nullptr);
  EXPECT_EQ(tree->FocusedNode()->KeyValue(), Variant(8.0));
  // A directory gets no child strip and keeps its rows in the data module.
  EXPECT_EQ(s->Form()->FindComponent(u"pnlChildGrids"), nullptr);
  // The contracts' browse window differs here: its dataset is owned by the form.
  EXPECT_NE(Rows(s->Form())->Owner(), s->Form());
}

}  // namespace
