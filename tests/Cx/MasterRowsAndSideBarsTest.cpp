// Master rows of a grid with a detail level open and close; bars docked on a side get a dock control
// of that side.
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/dxBar.h"
#include "Platform/Vcl/Forms.h"
#include "../MemData/MemDataTestUtil.h"

#include <gtest/gtest.h>

using memdata_test::AppendRow;
using memdata_test::MakeTable;

// A master row opens only where the view has a detail level; the opened ones are named in record
// order; they close when records come or go (they are kept by position).
TEST(Cx, MasterRowsOpenTheirDetailLevel) {
  auto contracts = MakeTable({{u"Number", ftInteger}});
  auto payments = MakeTable({{u"Contract", ftInteger}, {u"Amount", ftFloat}});
  for (int n : {1, 2, 3}) AppendRow(contracts.get(), {{u"Number", n}});
  for (auto [c, a] : {std::pair{1, 10.0}, std::pair{3, 30.0}, std::pair{1, 11.0}}) AppendRow(payments.get(), {{u"Contract", c}, {u"Amount", a}});
  TForm form(nullptr);
  TDataSource contractSource(&form), paymentSource(&form);
  contractSource.SetDataSet(contracts.get());
  paymentSource.SetDataSet(payments.get());
  auto* grid = new TcxGrid(&form);
  grid->SetParent(&form);
  auto* master = static_cast<TcxGridDBTableView*>(grid->CreateView(TcxGridDBTableView::StaticClass()));
  TcxGridLevel* top = grid->Levels()->Add();
  top->SetGridView(master);
  master->DataController()->SetDataSource(&contractSource);
  master->DataController()->CreateAllItems();
  master->ViewData()->Rows(0)->SetExpanded(true);  // no detail level yet
  EXPECT_FALSE(master->ViewData()->Rows(0)->Expanded());

  auto* detail = static_cast<TcxGridDBTableView*>(grid->CreateView(TcxGridDBTableView::StaticClass()));
  top->Add()->SetGridView(detail);
  detail->DataController()->SetDataSource(&paymentSource);
  detail->DataController()->CreateAllItems();
  detail->DataController()->SetMasterKeyFieldNames(u"Number");
  detail->DataController()->SetDetailKeyFieldNames(u"Contract");
  master->ViewData()->Rows(2)->SetExpanded(true);
  master->ViewData()->Rows(0)->Expand(false);
  EXPECT_EQ(master->DataController()->ExpandedMasterRecords(), (std::vector<int>{0, 2}));
  EXPECT_EQ(static_cast<TcxGridDataRow*>(master->ViewData()->Rows(0))->DetailRecords(), (std::vector<int>{0, 2}));
  master->ViewData()->Rows(2)->Collapse(false);
  EXPECT_EQ(master->DataController()->ExpandedMasterRecords(), std::vector<int>{0});

  contracts->Last();
  contracts->Delete();
  EXPECT_TRUE(master->DataController()->ExpandedMasterRecords().empty());
  EXPECT_FALSE(master->ViewData()->Rows(0)->Expanded());
}

// A bar docked left, right or bottom gets that side's dock control, aligned there and as wide (or
// high) as its bars; a side without shown bars keeps its dock, empty. Freeing the form frees them.
TEST(Cx, BarsDockedOnASideGetThatSidesDockControl) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* manager = new TdxBarManager(form.get());
  auto* button = new TdxBarButton(form.get());
  button->SetBarManager(manager);
  button->SetCaption(u"Печать");
  TdxBar* bar = manager->Bars()->Add();
  bar->ItemLinks()->Add(button);
  bar->SetDockingStyle(dsLeft);
  TdxBarDockControl* left = manager->DockControls(dsLeft);
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->Parent(), form.get());
  EXPECT_EQ(left->Align(), alLeft);
  EXPECT_EQ(left->Width(), 16 + 8);
  EXPECT_EQ(left->ShownBars(), std::vector<TdxBar*>{bar});
  EXPECT_EQ(manager->DockControls(dsTop), manager->DockControl());
  EXPECT_TRUE(manager->DockControl()->ShownBars().empty());
  EXPECT_EQ(manager->DockControls(dsRight), nullptr);
  EXPECT_EQ(manager->DockControls(dsNone), nullptr);

  bar->SetDockingStyle(dsBottom);
  TdxBarDockControl* bottom = manager->DockControls(dsBottom);
  ASSERT_NE(bottom, nullptr);
  EXPECT_EQ(bottom->Align(), alBottom);
  EXPECT_EQ(bottom->Height(), 16 + 6);
  EXPECT_EQ(left->Width(), 0);
  form.reset();
}
