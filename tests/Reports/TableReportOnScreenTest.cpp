// The window of a table report drawn by the Qt backend on the offscreen platform, docked in the main
// window's panel: the stored policy with its condition and the tools over the conditions, and the
// body edit's buttons (VESK_KEEP_PICTURES=<folder> keeps what was drawn).

#include "TableReportFixture.h"

#include "../Qt/QtTestSupport.h"

#include <QLineEdit>
#include <QToolButton>

namespace {

using namespace table_report_test;

class TableReportOnScreen : public TableReportFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    TableReportFixture::SetUp();
    main_->SetBounds(0, 0, 900, 560);
    pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  }
  void TearDown() override {
    TableReportFixture::TearDown();
    qt_.reset();
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(TableReportOnScreen, ThePolicyWithItsConditionTheToolsAndTheDesignButton) {
  TfrmTableReport* f = OpenReport(kPolicyReport);
  ASSERT_NE(f, nullptr);
  Mouse->SetCursorPos(f->grdConditions->ClientToScreen(TPoint{20, 30}));
  f->TimerTimer(f->Timer);
  Application->ProcessMessages();
  const QImage picture = qtui::Grab(*main_);
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) picture.save(QString::fromUtf8(keep) + "/table-report.png");
  EXPECT_EQ(picture.width(), main_->ClientWidth());
  EXPECT_TRUE(qtui::WidgetOf(*f->pnlConditionsTools)->isVisible());

  // The body edit shows its file name and its buttons, the design button by its caption and hint.
  QWidget* body = qtui::WidgetOf(*f->bedTABLE_REPORT_BODY);
  ASSERT_NE(body, nullptr);
  auto* line = body->findChild<QLineEdit*>();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), QStringLiteral("polis.fr3"));
  QToolButton* design = nullptr;
  int shown = 0;
  for (QToolButton* b : body->findChildren<QToolButton*>()) {
    shown += b->isVisible();
    if (b->toolTip() == QStringLiteral("Конструктор отчета")) design = b;
  }
  ASSERT_NE(design, nullptr);
  EXPECT_EQ(shown, f->bedTABLE_REPORT_BODY->Properties()->Buttons()->Count());
  EXPECT_GE(design->width(), design->fontMetrics().horizontalAdvance(design->text())) << "the caption is not cut";
  // Its click designs the body.
  design->click();
  Application->ProcessMessages();
  ASSERT_EQ(designer_.Calls.size(), 1u);
  EXPECT_EQ(f->bedTABLE_REPORT_BODY->Text(), designer_.Calls[0].FileName);
}

}  // namespace
