// The external reports window drawn by the Qt backend on the offscreen platform, docked in the main
// window's panel (VESK_KEEP_PICTURES=<folder> keeps what was drawn).

#include "ExternalReportsFixture.h"

#include "../Qt/QtTestSupport.h"

namespace {

using namespace external_test;

class ExternalReportsOnScreen : public ExternalReports {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    ExternalReports::SetUp();
  }
  void TearDown() override {
    ExternalReports::TearDown();
    qt_.reset();
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(ExternalReportsOnScreen, TheSampleReportRunsFromTheWindowsButton) {
  main_->SetBounds(0, 0, 900, 500);
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  TfrmExternalReports* window = Open();
  Application->ProcessMessages();
  QImage picture = qtui::Grab(*main_);
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) picture.save(QString::fromUtf8(keep) + "/external-reports.png");
  EXPECT_EQ(picture.width(), main_->ClientWidth());
  EXPECT_EQ(window->grdExternalReportsView->ViewData()->RowCount(), 1);
  // The buttons stand side by side, the close button at the right end, none cut off.
  // "Удалить" would do nothing: it is not shown.
  EXPECT_FALSE(window->btnDelete->Visible());
  const std::vector<TButton*> buttons = {window->btnNew, window->btnEdit, window->btnReport, window->btnReportSettings,
                                         window->btnClose};
  for (std::size_t i = 1; i < buttons.size(); ++i)
    EXPECT_LT(buttons[i - 1]->Left() + buttons[i - 1]->Width(), buttons[i]->Left()) << i;
  EXPECT_LE(window->btnClose->Left() + window->btnClose->Width(), window->pnlButtons->ClientWidth());
  EXPECT_GT(window->btnClose->Left() + window->btnClose->Width(), window->pnlButtons->ClientWidth() - 10);

  QWidget* report = qtui::WidgetOf(*window->btnReport);
  ASSERT_NE(report, nullptr);
  QTest::mouseClick(report, Qt::LeftButton);
  Application->ProcessMessages();
  EXPECT_EQ(LibraryCalls(), (std::vector<std::string>{"load losses", DataModuleCall(), "BuildLossReport " + Stores() + " 1",
                                               "unload losses"}));
  EXPECT_FALSE(Loaded("losses.so"));
}

}  // namespace
