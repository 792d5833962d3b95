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

// The main path with the mouse: the report and its settings run from the buttons, the entry is
// renamed through its record form, and "Закрыть" closes the window.
TEST_F(ExternalReportsOnScreen, TheSampleReportRunsAndIsRenamedFromTheWindowsButtons) {
  struct Restore {
    ~Restore() { Demo().db.Exec("UPDATE EXTERNAL_REPORTS SET REPORT_NAME = 'Сводный отчет по убыткам' WHERE EXTERNAL_REPORT_ID = 1"); }
  } restore;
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

  qt_test::ShowActive(*main_);
  QAbstractItemView* rows = qt_test::ItemViewOf(*window->grdExternalReports);
  ASSERT_NE(rows, nullptr);
  const QModelIndex entry = qt_test::CellShowing(*rows, QStringLiteral("Сводный отчет по убыткам"));
  ASSERT_TRUE(entry.isValid());
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::NoModifier, rows->visualRect(entry).center());
  qt_test::ClickOn(*window->btnReportSettings);
  EXPECT_EQ(LibraryCalls(), (std::vector<std::string>{"load losses", DataModuleCall(),
                                               "LossReportSettings " + Address(reports::TExternalCallScope::Dynoforms()) + " 1",
                                               "unload losses"}));

  qt_test::ClickOn(*window->btnEdit);
  ASSERT_EQ(WindowsMan->Count(), 2);
  TCustomForm* form = Docked(1);
  auto* name = dynamic_cast<TcxTextEdit*>(form->FindComponent(u"edtREPORT_NAME"));
  ASSERT_NE(name, nullptr);
  qt_test::ClickOn(*name);
  QWidget* line = qt_test::FocusWidgetOf(*name);
  QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
  qt_test::TypeText(line, QStringLiteral("Убытки за квартал"));
  auto* save = dynamic_cast<TControl*>(form->FindComponent(u"btnSave"));
  ASSERT_NE(save, nullptr);
  qt_test::ClickOn(*save);
  EXPECT_FALSE(IsOpen(form));
  serverdb::Statement stored(Demo().db, "SELECT REPORT_NAME FROM EXTERNAL_REPORTS WHERE EXTERNAL_REPORT_ID = 1");
  ASSERT_TRUE(stored.Step());
  EXPECT_EQ(stored.Text(0), "Убытки за квартал");
  Application->ProcessMessages();
  EXPECT_TRUE(qt_test::CellShowing(*rows, QStringLiteral("Убытки за квартал")).isValid()) << "the list shows the new name";
  picture = qtui::Grab(*main_);
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) picture.save(QString::fromUtf8(keep) + "/external-reports-renamed.png");

  const TComponentWatch open(window);
  qt_test::ClickOn(*window->btnClose);
  Application->ProcessMessages();
  EXPECT_FALSE(open.IsAlive());
}

}  // namespace
