// The shared handlers: the wheel's scroll box, dragging a field panel's lower edge, the scroll box
// back at the top after a page change, and the search column chosen by a header click.

#include "App/EventsKeeper.h"

#include "App/GridUtils.h"
#include "AppTestSupport.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/StdCtrls.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A generated form: a body scroll box with a field panel holding a grid, and a panel below it.
struct FieldForm {
  FieldForm() {
    ResetLayoutIniFile();
    form.SetBounds(0, 0, 600, 400);
    sbBody = new TScrollBox(&form);
    sbBody->SetName(u"sbBody");
    sbBody->SetParent(&form);
    sbBody->SetBounds(0, 0, 600, 300);
    sbBody->VertScrollBar()->SetIncrement(40);
    content = new TPanel(&form);
    content->SetName(u"pnlContent");
    content->SetParent(sbBody);
    content->SetBounds(0, 0, 580, 1000);
    field = new TPanel(&form);
    field->SetName(u"pnlField");
    field->SetParent(content);
    field->SetBounds(0, 10, 500, 150);
    grid = new TcxGrid(&form);
    grid->SetName(u"DynamicGRD7");
    grid->SetParent(field);
    grid->SetBounds(0, 0, 500, 140);
    view = static_cast<TcxGridTableView*>(grid->CreateView(TcxGridDBTableView::StaticClass()));
    grid->Levels()->Add()->SetGridView(view);
    below = new TPanel(&form);
    below->SetName(u"pnlBelow");
    below->SetParent(content);
    below->SetBounds(0, 170, 500, 50);
    above = new TPanel(&form);
    above->SetName(u"pnlAbove");
    above->SetParent(content);
    above->SetBounds(0, 0, 500, 5);
    form.Show();
  }
  ~FieldForm() { ResetLayoutIniFile(); }

  // Moves the mouse over the panel with the left button down at each y.
  void Drag(std::initializer_list<int> ys) {
    for (int y : ys) keeper.PanelMouseMove(field, TShiftState{ssLeft}, 5, y);
  }

  app_test::UserWorld user;
  TEventsKeeper keeper;
  TForm form{nullptr};
  TScrollBox* sbBody;
  TPanel* content;
  TPanel* field;
  TcxGrid* grid;
  TcxGridTableView* view;
  TPanel* below;
  TPanel* above;
};

}  // namespace

TEST(App, WheelScrollsTheScrollBoxUnderTheMouse) {
  FieldForm f;
  bool handled = false;
  Mouse->SetCursorPos(f.grid->ClientToScreen(Point(10, 10)));
  f.keeper.WheelDownEvent(&f.form, TShiftState{}, Point(0, 0), handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(f.sbBody->VertScrollBar()->Position(), 40);
  handled = false;
  f.keeper.WheelUpEvent(&f.form, TShiftState{}, Point(0, 0), handled);
  f.keeper.WheelUpEvent(&f.form, TShiftState{}, Point(0, 0), handled);
  EXPECT_EQ(f.sbBody->VertScrollBar()->Position(), 0);

  // Nowhere near a scroll box, and no named one under the mouse: the wheel is left alone.
  Mouse->SetCursorPos(Point(5000, 5000));
  handled = false;
  f.keeper.FormMouseWheelDown(&f.form, TShiftState{}, Point(0, 0), handled);
  EXPECT_FALSE(handled);
  TObject plain;
  f.keeper.FormMouseWheelDown(&plain, TShiftState{}, Point(0, 0), handled);
  EXPECT_FALSE(handled);
}

TEST(App, PanelDragArithmetic) {
  struct Case {
    const char* what;
    int height;
    std::vector<int> ys;  // mouse ys with the left button down, from a panel never dragged
    int expected;
  };
  const Case cases[] = {
      {"25 pixels down in one move grow it by 10 only", 150, {140, 165}, 160},
      {"small moves follow the mouse", 150, {140, 143, 147}, 157},
      {"a panel of 100 or more never goes below 100", 105, {100, 92}, 105},
      {"one already below 100 may go lower still", 95, {90, 82}, 87},
      {"moving back and forth", 150, {140, 150, 140}, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FieldForm f;
    f.field->SetHeight(c.height);
    const int belowTop = f.below->Top();
    const int contentHeight = f.content->Height();
    for (int y : c.ys) f.keeper.PanelMouseMove(f.field, TShiftState{ssLeft}, 5, y);
    EXPECT_EQ(f.field->Height(), c.expected);
    const int grown = c.expected - c.height;
    EXPECT_EQ(f.below->Top(), belowTop + grown) << "the panels below move with it";
    EXPECT_EQ(f.above->Top(), 0);
    EXPECT_EQ(f.content->Height(), contentHeight + grown) << "and the container grows";
    EXPECT_EQ(f.field->Tag(), c.ys.back());
  }
}

TEST(App, PanelDragRemembersTheHeightAndShowsTheGroupBox) {
  FieldForm f;
  f.field->SetHeight(295);
  f.Drag({1, 6});  // 300
  EXPECT_TRUE(f.view->OptionsView()->GroupByBox());
  TMemIniFile reread(GetLayoutIniFile()->FileName());
  EXPECT_EQ(reread.ReadInteger(u"Grids", u"DynamicGRD7", 0), 300);
  f.Drag({5});  // 299
  EXPECT_FALSE(f.view->OptionsView()->GroupByBox());

  // Without the button the drag does not go on, but the cursor tells where the edge is.
  f.keeper.PanelMouseMove(f.field, TShiftState{}, 5, 292);
  EXPECT_EQ(f.field->Cursor(), crVSplit);
  EXPECT_EQ(f.field->Height(), 299);
  f.keeper.PanelMouseMove(f.field, TShiftState{}, 5, 298);
  EXPECT_EQ(f.field->Cursor(), crDefault);

  auto* memo = new TMemo(&f.form);
  memo->SetName(u"memNote");
  auto* memoPanel = new TPanel(&f.form);
  memoPanel->SetParent(f.content);
  memoPanel->SetBounds(0, 400, 300, 120);
  memo->SetParent(memoPanel);
  f.keeper.PanelMouseMove(memoPanel, TShiftState{ssLeft}, 5, 50);
  f.keeper.PanelMouseMove(memoPanel, TShiftState{ssLeft}, 5, 53);
  TMemIniFile again(GetLayoutIniFile()->FileName());
  EXPECT_EQ(again.ReadInteger(u"Memos", u"memNote", 0), 123);
}

TEST(App, PageChangeAndHeaderClicks) {
  FieldForm f;
  auto* pages = new TcxPageControl(&f.form);
  pages->SetParent(f.sbBody);
  f.sbBody->VertScrollBar()->SetPosition(120);
  f.keeper.ResetScrollPosition(pages);
  EXPECT_EQ(f.sbBody->VertScrollBar()->Position(), 0);

  TcxGridColumn* first = f.view->CreateColumn();
  TcxGridColumn* second = f.view->CreateColumn();
  f.view->OptionsBehavior()->SetIncSearchItem(first);
  f.keeper.GridColumnHeaderClick(second);
  EXPECT_EQ(f.view->OptionsBehavior()->IncSearchItem(), second);

  auto* tree = new TcxDBTreeList(&f.form);
  TcxTreeListColumn* a = tree->CreateColumn();
  TcxTreeListColumn* b = tree->CreateColumn();
  (void)a;
  f.keeper.TreeListColumnHeaderClick(tree, b);
  EXPECT_EQ(tree->OptionsBehavior()->IncSearchItem(), b);
}

TEST(App, WheelFindsNamedScrollBoxesOnPagesThatAreNotShown) {
  app_test::UserWorld user;
  TEventsKeeper keeper;
  struct Case {
    const char* what;
    bool withSimple;
    const char* scrolled;
  };
  for (const Case& c : {Case{"a scroll box on a hidden page still scrolls when nothing else matches", false, "sb"},
                        Case{"a later name under the mouse wins", true, "sb_Simple"}}) {
    SCOPED_TRACE(c.what);
    TForm form(nullptr);
    form.SetBounds(0, 0, 500, 400);
    auto* pages = new TcxPageControl(&form);
    pages->SetParent(&form);
    pages->SetBounds(0, 0, 500, 400);
    auto* shown = new TcxTabSheet(&form);
    shown->SetPageControl(pages);
    std::vector<TScrollBox*> boxes;
    for (const char16_t* name : {u"sb", u"sb_Simple"}) {
      if (!c.withSimple && String(name) == u"sb_Simple") break;
      auto* sheet = new TcxTabSheet(&form);
      sheet->SetPageControl(pages);
      auto* box = new TScrollBox(&form);
      box->SetName(name);
      box->SetParent(sheet);
      box->SetBounds(0, 0, 300, 200);
      box->VertScrollBar()->SetIncrement(30);
      auto* tall = new TPanel(&form);
      tall->SetParent(box);
      tall->SetBounds(0, 0, 280, 900);
      boxes.push_back(box);
    }
    pages->SetActivePage(shown);
    form.Show();
    Mouse->SetCursorPos(boxes.front()->ClientToScreen(Point(20, 20)));
    bool handled = false;
    keeper.FormMouseWheelDown(&form, TShiftState{}, Point(0, 0), handled);
    EXPECT_TRUE(handled);
    std::string scrolled;
    for (TScrollBox* box : boxes)
      if (box->VertScrollBar()->Position() == 30) scrolled = app_test::U8(box->Name());
    EXPECT_EQ(scrolled, c.scrolled);
  }
}
