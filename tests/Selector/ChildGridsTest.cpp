// The strip of child grids under a browse window: built from the table's shown references, collapsed
// at first, opened and filled for the focused record by the controller's toggle, fetched again on
// scrolling only while open.

#include "SelectorFixture.h"

#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Data/MemData.h"

namespace {

using namespace selector_test;

class SelectorChildGrids : public SelectorFixture {
 protected:
  // The references of the contracts that the strip shows, in order: the insured objects (type 1)
  // and the agents through the contract-agents bundle (type 4).
  std::vector<const TTableReference*> Shown() {
    std::vector<const TTableReference*> out;
    for (const TTableReference& r : GetTableInfo(demo::kContracts)->References)
      if (r.ShowInParentForm && (r.ReferenceTypeId == 1 || r.ReferenceTypeId == 4)) out.push_back(&r);
    return out;
  }
  static std::vector<TColor> Pixels(TImage* image) {
    std::vector<TColor> out;
    TBitmap* b = image->Picture()->Bitmap();
    for (int y = 0; y < b->Height(); ++y)
      for (int x = 0; x < b->Width(); ++x) out.push_back(b->Pixel(x, y));
    return out;
  }
  // The server's rows of a table whose column equals the value.
  int ServerRowsWhere(const char* table, const char* column, double value) {
    serverdb::Statement st(Demo().db, std::string("SELECT COUNT(*) FROM ") + table + " WHERE " + column + " = ?");
    st.Bind(1, value);
    return st.Step() ? static_cast<int>(st.Int64(0)) : -1;
  }
};

TEST_F(SelectorChildGrids, TheStripStartsCollapsedAndTheToggleFillsTheFocusedContractsRows) {
  TCustomForm* form = Browse(demo::kContracts);
  ASSERT_NE(form, nullptr);
  auto* area = Part<TPanel>(form, u"pnlChildGrids");
  auto* splitter = Part<TSplitter>(form, u"splChildGrids");
  auto* arrow = Part<TImage>(form, u"iHideUnhide");
  auto* strip = Part<TPanel>(form, u"pnlHideUnhide");
  ASSERT_TRUE(area && splitter && arrow && strip);
  EXPECT_TRUE(area->Visible());
  EXPECT_EQ(area->Height(), 8);
  EXPECT_FALSE(splitter->Visible());
  EXPECT_EQ(arrow->Tag(), 0);
  const std::vector<TColor> arrowAtFirst = Pixels(arrow);

  // One panel per shown reference, in reference order, named for the controller to find.
  const auto shown = Shown();
  ASSERT_EQ(shown.size(), 2u);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const String id = FloatToStr(shown[i]->ReferenceId);
    auto* panel = Part<TPanel>(form, u"DynamicPanel" + IntToStr(static_cast<int>(i) + 1));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->TabOrder(), static_cast<int>(i));
    EXPECT_EQ(panel->Height(), 168);
    EXPECT_EQ(Part<TLabel>(form, u"lReference" + id)->Caption(), GetTableInfo(shown[i]->ForeignTableId)->TableCaption);
    EXPECT_NE(Part<TcxGridDBBandedTableView>(form, u"DynamicGRDV" + id), nullptr);
    EXPECT_NE(Part<TdxMemData>(form, u"DynamicBMD" + id), nullptr);
  }

  // Scrolling with the strip closed asks nothing.
  TDataSet* rows = Rows(form);
  ForgetCalls();
  rows->First();
  rows->Next();
  EXPECT_EQ(Calls("GetTableData"), 0);

  // The toggle opens the strip and fills both grids for the focused contract at once.
  rows->First();
  const double contract = rows->FieldByName(u"CONTRACT_ID")->AsFloat();
  strip->OnMouseDown(strip, mbLeft, {}, 1, 1);
  EXPECT_EQ(area->Height(), 208);
  EXPECT_TRUE(splitter->Visible());
  EXPECT_EQ(arrow->Tag(), 1);
  EXPECT_NE(Pixels(arrow), arrowAtFirst);
  EXPECT_EQ(Calls("GetTableData"), 2);
  auto* objects = Part<TDataSet>(form, u"DynamicBMD" + FloatToStr(shown[0]->ReferenceId));
  auto* agents = Part<TDataSet>(form, u"DynamicBMD" + FloatToStr(shown[1]->ReferenceId));
  ASSERT_TRUE(objects->Active());
  ASSERT_TRUE(agents->Active());
  EXPECT_EQ(objects->RecordCount(), ServerRowsWhere("INSURED_OBJECTS", "CONTRACT_ID", contract));
  EXPECT_EQ(agents->RecordCount(), ServerRowsWhere("CONTRACT_AGENTS", "CONTRACT_ID", contract));
  EXPECT_GT(objects->RecordCount() + agents->RecordCount(), 0);
  auto* objectsView = Part<TcxGridTableView>(form, u"DynamicGRDV" + FloatToStr(shown[0]->ReferenceId));
  EXPECT_GT(objectsView->ColumnCount(), 0);
  // The link back to the contract is not shown.
  for (int i = 0; i < objectsView->ColumnCount(); ++i) {
    if (objectsView->Columns(i)->DataBinding()->FieldName() == u"CONTRACT") {
      EXPECT_FALSE(objectsView->Columns(i)->Visible());
    }
  }

  // Scrolling while open fetches for the new contract.
  ForgetCalls();
  rows->Next();
  const double second = rows->FieldByName(u"CONTRACT_ID")->AsFloat();
  EXPECT_EQ(Calls("GetTableData"), 2);
  EXPECT_EQ(objects->RecordCount(), ServerRowsWhere("INSURED_OBJECTS", "CONTRACT_ID", second));

  // A second toggle collapses it and turns the arrow back.
  arrow->OnMouseDown(arrow, mbLeft, {}, 1, 1);
  EXPECT_EQ(area->Height(), 8);
  EXPECT_FALSE(splitter->Visible());
  EXPECT_EQ(arrow->Tag(), 0);
  EXPECT_EQ(Pixels(arrow), arrowAtFirst);
  ForgetCalls();
  rows->Next();
  EXPECT_EQ(Calls("GetTableData"), 0);
}

// After "Обновить" the list stands on a row of its fresh rows, and the open strip shows that row's
// children, not those of the row the list stood on before.
TEST_F(SelectorChildGrids, AfterARefreshTheOpenStripShowsTheFocusedRowsChildren) {
  TCustomForm* form = Browse(demo::kContracts);
  ASSERT_NE(form, nullptr);
  const auto shown = Shown();
  ASSERT_EQ(shown.size(), 2u);
  auto* strip = Part<TPanel>(form, u"pnlHideUnhide");
  strip->OnMouseDown(strip, mbLeft, {}, 1, 1);
  auto* objects = Part<TDataSet>(form, u"DynamicBMD" + FloatToStr(shown[0]->ReferenceId));
  // Stand on a contract whose objects differ in number from those of the first row.
  TDataSet* rows = Rows(form);
  rows->First();
  const int firstCount = ServerRowsWhere("INSURED_OBJECTS", "CONTRACT_ID", rows->FieldByName(u"CONTRACT_ID")->AsFloat());
  bool moved = false;
  while (rows->Next(), !rows->Eof())
    if (ServerRowsWhere("INSURED_OBJECTS", "CONTRACT_ID", rows->FieldByName(u"CONTRACT_ID")->AsFloat()) != firstCount) {
      moved = true;
      break;
    }
  ASSERT_TRUE(moved) << "the demo has contracts with different numbers of objects";
  ASSERT_NE(objects->RecordCount(), firstCount);

  Part<TControl>(form, u"btnRefresh")->Click();
  TDataSet* fresh = Rows(form);
  ASSERT_TRUE(fresh->Active());
  const double focused = fresh->FieldByName(u"CONTRACT_ID")->AsFloat();
  EXPECT_EQ(objects->RecordCount(), ServerRowsWhere("INSURED_OBJECTS", "CONTRACT_ID", focused))
      << "the strip shows the children of contract " << focused;
}

TEST_F(SelectorChildGrids, ADirectoryHasNoStripAndATableWithoutShownReferencesHidesIt) {
  // Directories get no strip at all; the blank-range history (no shown references) hides its strip.
  TCustomForm* products = Browse(demo::kInsuranceProducts);
  ASSERT_NE(products, nullptr);
  EXPECT_EQ(products->FindComponent(u"pnlChildGrids"), nullptr);
  TCustomForm* events = Browse(demo::kHistoryBlankRanges);
  ASSERT_NE(events, nullptr);
  auto* area = Part<TPanel>(events, u"pnlChildGrids");
  ASSERT_NE(area, nullptr);
  EXPECT_FALSE(area->Visible());
}

}  // namespace
