// The template list drawn by the Qt backend on the offscreen platform, docked in the main window's
// panel (VESK_KEEP_PICTURES=<folder> keeps what was drawn).

#include "TemplatesListFixture.h"

#include "../Qt/QtTestSupport.h"

namespace {

using namespace templates_test;

class TemplatesListOnScreen : public TemplatesList {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    TemplatesList::SetUp();
  }
  void TearDown() override {
    TemplatesList::TearDown();
    qt_.reset();
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(TemplatesListOnScreen, GroupedByCategoryWithItsCount) {
  main_->SetBounds(0, 0, 1000, 600);
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  TfrmTemplatesList* list = Open();
  Application->ProcessMessages();
  QImage picture = qtui::Grab(*main_);
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) picture.save(QString::fromUtf8(keep) + "/templates-list.png");
  EXPECT_EQ(picture.width(), main_->ClientWidth());
  // The templates show under their categories at once.
  EXPECT_EQ(list->grdTemplatesView->ViewData()->RowCount(), 5);
  // Every button of the bar fits beside the filter.
  EXPECT_LE(list->btnClose->Left() + list->btnClose->Width(), list->pnlButtons->ClientWidth());
  EXPECT_LT(list->pnlTools->Left() + list->pnlTools->Width(), list->edtFilterText->Left());
}

}  // namespace
