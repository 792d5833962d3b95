// The three windows drawn by the Qt backend on the offscreen platform, docked in the main window's
// panel as the program docks them; the pictures go to VESK_KEEP_PICTURES when it names a folder.

#ifdef VESK_ADMIN_ON_SCREEN

#include "MiscAdminFixture.h"

#include "../Qt/QtTestSupport.h"

#include <QLineEdit>
#include <QTreeView>

namespace {

using namespace admin_test;

class MiscAdminOnScreen : public MiscAdminFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    MiscAdminFixture::SetUp();
    main_->SetBounds(0, 0, 1000, 700);
    pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  }
  void TearDown() override {
    MiscAdminFixture::TearDown();
    qt_.reset();
  }
  void Keep(const std::string& name) {
    Application->ProcessMessages();
    QImage picture = qtui::Grab(*main_);
    EXPECT_FALSE(picture.isNull());
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
      picture.save(QString::fromUtf8(keep) + "/" + QString::fromStdString(name));
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(MiscAdminOnScreen, TheDesignerWithItsEditPanel) {
  auto* d = OpenWindow<TfrmMenuDesigner>(u"TfrmMenuDesigner");
  ASSERT_NE(d, nullptr);
  d->dbt->FullExpand();
  d->dbt->SetFocusedNode(d->dbt->FindNodeByKeyValue(13));
  d->btnEditClick(nullptr);
  ASSERT_TRUE(d->pnlEdit->Visible());
  Keep("admin-menu-designer.png");
  auto* tree = qobject_cast<QTreeView*>(qtui::WidgetOf(*d->dbt));
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->model()->index(0, 0).data().toString(), QString::fromUtf8("Страхование"));
}

TEST_F(MiscAdminOnScreen, TheSettlementsTreeEditsInPlace) {
  auto* w = OpenWindow<TfrmSettlements>(u"TfrmSettlements");
  ASSERT_NE(w, nullptr);
  // The editor keeps its text only while its window is active, as on a desktop.
  QWidget* top = qtui::WidgetOf(*main_);
  QApplication::setActiveWindow(top);
  (void)QTest::qWaitForWindowActive(top, 1000);
  w->dbt->SetFocus();
  w->dbt->SetFocusedNode(w->dbt->FindNodeByKeyValue(10));
  ASSERT_TRUE(w->dbt->ShowEditor());
  Application->ProcessMessages();
  auto* tree = qobject_cast<QTreeView*>(qtui::WidgetOf(*w->dbt));
  ASSERT_NE(tree, nullptr);
  auto* editor = qobject_cast<QLineEdit*>(tree->indexWidget(tree->currentIndex()));
  ASSERT_NE(editor, nullptr) << "the Qt editor is open on the focused node " << tree->currentIndex().isValid() << " "
                             << tree->currentIndex().row() << " " << tree->findChildren<QLineEdit*>().size() << " "
                             << int(tree->model()->flags(tree->currentIndex())) << " " << tree->isVisible() << " editing " << w->dbt->IsEditing() << " " << (w->dbt->FocusedColumn() ? rtl::StringToUtf8(w->dbt->FocusedColumn()->Name()) : std::string("none")) << " col " << tree->currentIndex().column();
  EXPECT_EQ(editor->text(), QString::fromUtf8("Караганда"));
  editor->setText(QString::fromUtf8("Караганда (город)"));
  Keep("admin-settlements-editing.png");
  // Enter takes the text into the row (the item delegate commits and closes its editor); leaving
  // the row saves it.
  emit tree->itemDelegate()->commitData(editor);
  emit tree->itemDelegate()->closeEditor(editor, QAbstractItemDelegate::SubmitModelCache);
  Application->ProcessMessages();
  EXPECT_FALSE(w->dbt->IsEditing());
  ForgetCalls();
  w->dbt->SetFocusedNode(w->dbt->FindNodeByKeyValue(11));
  EXPECT_EQ(Calls("SetDirectoryItems"), 1);
  EXPECT_EQ(Stored("SELECT SETTLEMENT FROM SETTLEMENTS WHERE SETTLEMENT_ID = 10").value_or(""), "Караганда (город)");
  // Escape leaves the row as it was.
  ASSERT_TRUE(w->dbt->ShowEditor());
  w->dbt->SetEditingText(u"Не то");
  w->dbt->KeyDown(VK_ESCAPE, {});
  EXPECT_FALSE(w->dbt->IsEditing());
  EXPECT_EQ(w->dbt->FocusedNode()->Texts(0), u"Темиртау");
  EXPECT_EQ(admin::SharedTable(u"mddirSETTLEMENTS")->State(), dsBrowse);
  Keep("admin-settlements.png");
}

TEST_F(MiscAdminOnScreen, TheDirectoriesGroupedByType) {
  auto* w = OpenWindow<TfrmDirectories>(u"TfrmDirectories");
  ASSERT_NE(w, nullptr);
  Keep("admin-directories.png");
}

}  // namespace

#endif
