// The template list drawn by the Qt backend on the offscreen platform, docked in the main window's
// panel (VESK_KEEP_PICTURES=<folder> keeps what was drawn).

#include "TemplatesListFixture.h"

#include "../Qt/QtTestSupport.h"

#include <QDir>
#include <QFileDialog>

#include <fstream>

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
  EXPECT_EQ(list->grdTemplatesView->ViewData()->RowCount(), 7);
  // Every button of the bar fits beside the filter.
  EXPECT_LE(list->btnClose->Left() + list->btnClose->Width(), list->pnlButtons->ClientWidth());
  EXPECT_LT(list->pnlTools->Left() + list->pnlTools->Width(), list->edtFilterText->Left());
}

}  // namespace

namespace {

// The import's file dialog opens on a filter that shows both kinds the export writes.
TEST_F(TemplatesListOnScreen, TheImportDialogShowsAnExportedXmlAtOnce) {
  TfrmTemplatesList* list = Open();
  Application->ProcessMessages();
  std::ofstream(temp / "exported.xml") << "<x/>";
  std::ofstream(temp / "exported.bin") << "x";
  QStringList shown;
  bool asked = false;
  qt_test::AnswerNextFileDialog([&](QFileDialog& dialog) {
    asked = true;
    dialog.setDirectory(QString::fromStdString(temp.string()));
    QApplication::processEvents();
    // The dialog may show the filter's name without its patterns: they are taken from its list.
    QStringList patterns;
    for (const QString& filter : dialog.nameFilters())
      if (filter.startsWith(dialog.selectedNameFilter()))
        patterns = filter.section('(', -1).section(')', 0, 0).split(' ', Qt::SkipEmptyParts);
    for (const QString& name : QDir(QString::fromStdString(temp.string())).entryList(QDir::Files))
      if (QDir::match(patterns, name)) shown << name;
    dialog.reject();
  });
  list->mnuImportToNew->Click();
  Application->ProcessMessages();
  ASSERT_TRUE(asked);
  EXPECT_TRUE(shown.contains(QStringLiteral("exported.xml"))) << shown.join(',').toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("exported.bin"))) << shown.join(',').toStdString();
}

}  // namespace
