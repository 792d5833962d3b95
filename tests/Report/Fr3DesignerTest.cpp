// The print designer's page without a window: bands laid out as they print, objects placed, moved,
// resized and snapped with the mouse and the keys, chosen by a frame, lined up, copied, dropped from
// the data tree, and every change taken back and done again.
#include "Platform/Report/Fr3Designer.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cmath>

// Inside the designer's namespace: the test program's other files mean the report component by TfrxReport.
namespace frx::design::designer_test {

namespace {

using namespace frx::fr3;

// Written out of print order on purpose: the footer first, the data before its header.
const char* kTemplate = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0" ScriptLanguage="PascalScript">
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" PaperSize="9" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxPageFooter Name="PageFooter1" Left="0" Top="300" Width="718.110236220472" Height="30"/>
    <TfrxMasterData Name="MasterData1" Left="0" Top="150" Width="718.110236220472" Height="40" DataSet="Contracts" DataSetName="Contracts">
      <TfrxMemoView Name="Number" Left="0" Top="0" Width="100" Height="20" Text="[Contracts.&#34;NUMBER&#34;]"/>
      <TfrxMemoView Name="Premium" Left="200" Top="10" Width="80" Height="20" Text="[Contracts.&#34;PREMIUM&#34;]"/>
    </TfrxMasterData>
    <TfrxHeader Name="Header1" Left="0" Top="100" Width="718.110236220472" Height="24"/>
    <TfrxReportTitle Name="ReportTitle1" Left="0" Top="20" Width="718.110236220472" Height="50">
      <TfrxMemoView Name="Title" Left="0" Top="0" Width="400" Height="30" Text="Реестр договоров"/>
    </TfrxReportTitle>
  </TfrxReportPage>
</TfrxReport>)";

constexpr double kGrid = 2.5 * kUnitsPerMm;

class Designer : public ::testing::Test {
 protected:
  void SetUp() override {
    view.SetBounds(0, 0, 1000, 800);
    view.SetZoom(1);
    view.SetReport(ReadReport(kTemplate));
  }
  // The control's pixel over a point of the paper (units).
  int Px(double ux) const { return static_cast<int>(std::lround(view.ToPixelX(ux))); }
  int Py(double uy) const { return static_cast<int>(std::lround(view.ToPixelY(uy))); }
  TBandBox Box(const char16_t* band) const {
    for (const TBandBox& b : view.Layout())
      if (b.Band->Name == band) return b;
    ADD_FAILURE() << "no band";
    return {};
  }
  TfrxView& View(const char16_t* name) const { return dynamic_cast<TfrxView&>(*view.FindByName(name)); }
  void Drag(double fromX, double fromY, double toX, double toY, TShiftState shift = {}) {
    view.MouseDown(mbLeft, shift, Px(fromX), Py(fromY));
    for (int i = 1; i <= 4; ++i)
      view.MouseMove(shift, Px(fromX + (toX - fromX) * i / 4), Py(fromY + (toY - fromY) * i / 4));
    view.MouseUp(mbLeft, shift, Px(toX), Py(toY));
  }
  void Click(double x, double y, TShiftState shift = {}) { Drag(x, y, x, y, shift); }
  std::string Saved() const { return Dump(*ReadReport(WriteReport(*view.Report()))); }

  TfrxDesignerView view{nullptr};
};

TEST_F(Designer, BandsStackInPrintOrderUnderTheirCaptions) {
  std::vector<String> order;
  for (const TBandBox& b : view.Layout()) order.push_back(b.Band->Name);
  EXPECT_EQ(order, (std::vector<String>{u"ReportTitle1", u"Header1", u"MasterData1", u"PageFooter1"}));
  // Each band's body starts below its caption, right after the band above.
  const std::vector<TBandBox> boxes = view.Layout();
  EXPECT_NEAR(boxes[0].Top, 10 * kUnitsPerMm + TfrxDesignerView::kCaption, 1e-9);
  for (std::size_t i = 1; i < boxes.size(); ++i)
    EXPECT_NEAR(boxes[i].Top, boxes[i - 1].Top + boxes[i - 1].Height + TfrxDesignerView::kCaption, 1e-9);
  EXPECT_EQ(BandCaption(*boxes[2].Band), u"Данные 1 уровня: MasterData1 (Contracts)");
  EXPECT_EQ(BandCaption(*boxes[3].Band), u"Подвал страницы: PageFooter1");
  // An object lies where its band shows.
  EXPECT_NEAR(view.ObjectRect(View(u"Premium")).Y, boxes[2].Top + 10, 1e-9);
  // The zoom is kept within 50 % and 400 %; fit width fills the control.
  view.SetZoom(10);
  EXPECT_EQ(view.Zoom(), 4);
  view.SetZoom(0.1);
  EXPECT_EQ(view.Zoom(), 0.5);
  view.SetFitWidth();
  EXPECT_NEAR(view.Zoom(), (1000 - TfrxDesignerView::kRuler - 2 * TfrxDesignerView::kDesk - 18) / (210 * kUnitsPerMm), 1e-9);
}

TEST_F(Designer, APaletteClickPlacesOnTheGridAndUndoTakesItBack) {
  const std::string before = Saved();
  const TBandBox data = Box(u"MasterData1");
  const double x = view.AreaRect().X;
  view.SetTool(TTool::Memo);
  Click(x + 303, data.Top + 12);
  EXPECT_EQ(view.Tool(), TTool::Select) << "the palette lets go after one object";
  ASSERT_EQ(view.SelectedViews().size(), 1u);
  TfrxView* memo = view.SelectedViews()[0];
  EXPECT_EQ(memo->ElementName(), "TfrxMemoView");
  EXPECT_EQ(memo->Name, u"Memo1");
  EXPECT_NEAR(memo->Left, std::round(303 / kGrid) * kGrid, 1e-3);
  // A click near the band's lower edge keeps the new object inside the band.
  EXPECT_LE(memo->Top + memo->Height, data.Height + 1e-6);
  ASSERT_TRUE(view.Modified());

  // A drag draws the object's size; a line drawn across stays level.
  view.SetTool(TTool::Line);
  Drag(x + 10, Box(u"ReportTitle1").Top + 40, x + 210, Box(u"ReportTitle1").Top + 43);
  TfrxView* line = view.SelectedViews()[0];
  EXPECT_EQ(line->ElementName(), "TfrxLineView");
  EXPECT_EQ(line->Height, 0);
  EXPECT_NEAR(line->Width, std::round(210 / kGrid) * kGrid - std::round(10 / kGrid) * kGrid, 1e-3);

  view.Undo();
  view.Undo();
  EXPECT_EQ(Saved(), before);
  EXPECT_FALSE(view.CanUndo());
  view.Redo();
  view.Redo();
  EXPECT_NE(view.FindByName(u"Memo1"), nullptr);
  EXPECT_NE(view.FindByName(u"Line1"), nullptr);
  EXPECT_EQ(view.SelectedViews().size(), 1u) << "redo brings the selection back with the object";
}

TEST_F(Designer, MovesSnapToTheGridAndToOtherObjectsEdgesAndCrossBands) {
  const TBandBox data = Box(u"MasterData1");
  const double x = view.AreaRect().X;
  TfrxView& number = View(u"Number");
  // 3 units short of the other memo's left edge: the edge wins over the grid.
  Drag(x + 50, data.Top + 5, x + 50 + 97, data.Top + 5);
  EXPECT_NEAR(number.Left, 200 - 100 + 0, 1e-6) << "its right edge meets Premium's left edge";
  // Far from every edge it lands on the grid.
  Drag(x + 150, data.Top + 5, x + 150 + 41, data.Top + 5);
  EXPECT_NEAR(std::remainder(number.Left, kGrid), 0, 1e-3);
  // Dragged up into the header, it moves into the header band.
  const TBandBox header = Box(u"Header1");
  const double from = view.ObjectRect(number).X + 15;
  Drag(from, data.Top + 15, from, header.Top + 12);
  EXPECT_EQ(view.Page()->Bands()[2]->Name, u"Header1");
  EXPECT_EQ(view.FindByName(u"Number"), &number);
  bool inHeader = false;
  for (TfrxView* v : dynamic_cast<TfrxBand&>(*view.FindByName(u"Header1")).Objects()) inHeader |= v == &number;
  EXPECT_TRUE(inHeader);
  view.Undo();
  EXPECT_EQ(dynamic_cast<TfrxBand&>(*view.FindByName(u"MasterData1")).Objects().size(), 2u);
  // A move shorter than two pixels is a click, not a change.
  view.ClearSelection();
  const bool undoBefore = view.CanUndo();
  Click(view.ObjectRect(View(u"Premium")).X + 5, data.Top + 15);
  EXPECT_EQ(view.SelectedViews().size(), 1u);
  EXPECT_EQ(view.CanUndo(), undoBefore);
}

TEST_F(Designer, HandlesResizeObjectsAndTheLowerEdgeResizesABand) {
  const TBandBox data = Box(u"MasterData1");
  TfrxView& premium = View(u"Premium");
  const TRectD r = view.ObjectRect(premium);
  Click(r.X + 5, r.Y + 5);
  ASSERT_EQ(view.HandleAt(Px(r.Right()), Py(r.Bottom())), 4);
  view.SetSnapToGrid(false);
  Drag(r.Right(), r.Bottom(), r.Right() + 40, r.Bottom() + 3);
  EXPECT_NEAR(premium.Width, 120, 1.01);
  EXPECT_NEAR(premium.Height, 23, 1.01);
  EXPECT_NEAR(premium.Left, 200, 1e-9) << "the other edges stay";
  // The left handle moves the left edge only.
  Drag(r.X, r.Y + premium.Height / 2, r.X - 30, r.Y + premium.Height / 2);
  EXPECT_NEAR(premium.Left, 170, 1.01);
  EXPECT_NEAR(premium.Left + premium.Width, 320, 1.01);

  view.SetSnapToGrid(true);
  auto& band = dynamic_cast<TfrxBand&>(*view.FindByName(u"MasterData1"));
  ASSERT_EQ(view.BandEdgeAt(Px(view.AreaRect().X + 500), Py(data.Top + data.Height)), &band);
  Drag(view.AreaRect().X + 500, data.Top + data.Height, view.AreaRect().X + 500, data.Top + data.Height + 31);
  EXPECT_NEAR(band.Height, std::round(71 / kGrid) * kGrid, 1e-3);
  // The band below follows.
  EXPECT_NEAR(Box(u"PageFooter1").Top, data.Top + band.Height + TfrxDesignerView::kCaption, 1e-9);
}

TEST_F(Designer, AFrameOrShiftClicksChooseSeveralToLineUpSizeCopyAndDelete) {
  const TBandBox data = Box(u"MasterData1");
  const double x = view.AreaRect().X;
  // A frame from empty paper over both memos of the data band.
  Drag(x + 400, data.Top + 35, x + 50, data.Top + 2);
  ASSERT_EQ(view.SelectedViews().size(), 2u);
  view.ClearSelection();
  Click(x + 5, data.Top + 5);
  Click(x + 205, data.Top + 15, TShiftState() << ssShift);
  ASSERT_EQ(view.SelectedViews().size(), 2u);
  EXPECT_EQ(view.SelectedViews()[0]->Name, u"Number");
  view.AlignSelection(TAlignKind::Tops);
  EXPECT_EQ(View(u"Premium").Top, 0);
  view.SameSize(TSizeKind::Width);
  EXPECT_EQ(View(u"Premium").Width, 100);
  // Shift+click again drops one from the choice.
  Click(x + 205, data.Top + 5, TShiftState() << ssShift);
  EXPECT_EQ(view.SelectedViews().size(), 1u);

  // Keys: arrows move by the grid, Ctrl by one unit, Shift resizes.
  TfrxView& number = View(u"Number");
  const double left = number.Left, width = number.Width;
  EXPECT_EQ(view.KeyDown(VK_RIGHT, {}), 0);
  EXPECT_NEAR(number.Left, left + kGrid, 1e-3);
  view.KeyDown(VK_LEFT, TShiftState() << ssCtrl);
  EXPECT_NEAR(number.Left, left + kGrid - 1, 1e-3);
  view.KeyDown(VK_RIGHT, TShiftState() << ssShift);
  EXPECT_NEAR(number.Width, width + kGrid, 1e-3);

  // Copy and paste gives a new name, one grid step aside; Delete and Ctrl+Z.
  view.KeyDown('C', TShiftState() << ssCtrl);
  view.KeyDown('V', TShiftState() << ssCtrl);
  ASSERT_EQ(view.SelectedViews().size(), 1u);
  TfrxView* copy = view.SelectedViews()[0];
  EXPECT_EQ(copy->Name, u"Memo1");
  EXPECT_NEAR(view.ObjectRect(*copy).X, view.ObjectRect(number).X + kGrid, 1e-3);
  EXPECT_EQ(dynamic_cast<TfrxCustomMemoView*>(copy)->Text, u"[Contracts.\"NUMBER\"]");
  view.KeyDown(VK_DELETE, {});
  EXPECT_EQ(view.FindByName(u"Memo1"), nullptr);
  view.KeyDown('Z', TShiftState() << ssCtrl);
  EXPECT_NE(view.FindByName(u"Memo1"), nullptr);
  view.KeyDown('Z', TShiftState() << ssCtrl << ssShift);
  EXPECT_EQ(view.FindByName(u"Memo1"), nullptr);

  // Front and back change the order objects are drawn and printed in.
  view.ClearSelection();
  Click(x + 15, data.Top + 15);
  view.BringToFront();
  EXPECT_EQ(dynamic_cast<TfrxBand&>(*view.FindByName(u"MasterData1")).Objects().back()->Name, u"Number");
  view.SendToBack();
  EXPECT_EQ(dynamic_cast<TfrxBand&>(*view.FindByName(u"MasterData1")).Objects().front()->Name, u"Number");
}

TEST_F(Designer, BandsAreInsertedMovedAndDeletedAndAFieldDropBindsAMemoWithItsCaption) {
  // A data band after the chosen one, with the data set it asks for.
  view.Select(view.FindByName(u"MasterData1"));
  TfrxBand* detail = view.InsertBand("TfrxDetailData", u"Claims");
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(BandCaption(*detail), u"Данные 2 уровня: DetailData1 (Claims)");
  std::vector<String> order;
  for (const TBandBox& b : view.Layout()) order.push_back(b.Band->Name);
  EXPECT_EQ(order, (std::vector<String>{u"ReportTitle1", u"Header1", u"MasterData1", u"DetailData1", u"PageFooter1"}));
  TfrxBand* group = view.InsertBand("TfrxGroupHeader", {}, u"<Contracts.\"CLIENT\">");
  EXPECT_EQ(dynamic_cast<TfrxGroupHeader&>(*group).Condition, u"<Contracts.\"CLIENT\">");

  // A band's caption dragged above another band moves it there.
  const TBandBox g = Box(u"GroupHeader1");
  Drag(view.AreaRect().X + 300, g.Top - 8, view.AreaRect().X + 300, Box(u"Header1").Top - 12);
  order.clear();
  for (const TBandBox& b : view.Layout()) order.push_back(b.Band->Name);
  EXPECT_EQ(order, (std::vector<String>{u"ReportTitle1", u"GroupHeader1", u"Header1", u"MasterData1", u"DetailData1",
                                        u"PageFooter1"}));
  view.Select(group);
  view.DeleteSelection();
  EXPECT_EQ(view.FindByName(u"GroupHeader1"), nullptr);

  // A field let go over the data band: a memo bound to it, and its caption in the header above.
  const TBandBox data = Box(u"MasterData1");
  TfrxMemoView* memo = view.DropField(u"Contracts", u"CLIENT", Px(view.AreaRect().X + 400), Py(data.Top + 3));
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->Text, u"[Contracts.\"CLIENT\"]");
  EXPECT_EQ(memo->DataSetName, u"Contracts");
  EXPECT_EQ(memo->DataField, u"CLIENT");
  auto& header = dynamic_cast<TfrxBand&>(*view.FindByName(u"Header1"));
  ASSERT_EQ(header.Objects().size(), 1u);
  auto* caption = dynamic_cast<TfrxMemoView*>(header.Objects()[0]);
  EXPECT_EQ(caption->Text, u"CLIENT");
  EXPECT_EQ(caption->Left, memo->Left);
  // Onto a band with no header above there is no caption; outside every band nothing happens.
  const std::size_t title = dynamic_cast<TfrxBand&>(*view.FindByName(u"ReportTitle1")).Objects().size();
  EXPECT_NE(view.DropField(u"Contracts", u"NUMBER", Px(view.AreaRect().X + 500), Py(Box(u"ReportTitle1").Top + 3)), nullptr);
  EXPECT_EQ(dynamic_cast<TfrxBand&>(*view.FindByName(u"ReportTitle1")).Objects().size(), title + 1);
  EXPECT_EQ(header.Objects().size(), 1u);
  EXPECT_EQ(view.DropField(u"Contracts", u"NUMBER", Px(view.AreaRect().X + 500), Py(view.DesignHeight() - 5)), nullptr);

  // What the designer made reads back the same from its file, bands where they show.
  const std::unique_ptr<TfrxReport> reread = ReadReport(WriteReport(*view.Report()));
  EXPECT_EQ(Dump(*reread), Dump(*view.Report()));
  view.SetReport(ReadReport(WriteReport(*reread)));
  order.clear();
  for (const TBandBox& b : view.Layout()) order.push_back(b.Band->Name);
  EXPECT_EQ(order, (std::vector<String>{u"ReportTitle1", u"Header1", u"MasterData1", u"DetailData1", u"PageFooter1"}));
}

}  // namespace

}  // namespace frx::design::designer_test
