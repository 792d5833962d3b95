// The table designer drawn by the Qt backend on the offscreen platform, docked in the main window's
// panel as the program docks it; the pictures go to VESK_KEEP_PICTURES when it names a folder.

#ifdef VESK_ADMIN_ON_SCREEN

#include "TableDesignerFixture.h"

#include "../Qt/QtTestSupport.h"

#include <QCheckBox>
#include <QDialog>
#include <QTimer>
#include <QLineEdit>

namespace {

using namespace admin_test;

class TableDesignerOnScreen : public TableDesignerFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    TableDesignerFixture::SetUp();
    main_->SetBounds(0, 0, 1100, 760);
    pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  }
  void TearDown() override {
    TableDesignerFixture::TearDown();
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

TEST_F(TableDesignerOnScreen, ContractsWithTheirFieldPanelsAndANewTable) {
  TfrmTable* d = OpenDesigner(demo::kContracts);
  ASSERT_NE(d, nullptr);
  Keep("admin-table-designer-contracts.png");
  // The field area takes what the header and the grids leave.
  EXPECT_EQ(d->sb->Top() + d->sb->Height(), d->Splitter->Top());
  EXPECT_LT(d->Splitter->Height(), 10);
  // The caption editor of the first field shows its text; the visibility box is a real check box.
  d->mdFields->First();
  const String id = TfrmTable::IdText(d->mdFields->FieldByName(u"Table_Field_ID")->AsFloat());
  auto* caption = qobject_cast<QLineEdit*>(qtui::WidgetOf(*dynamic_cast<TControl*>(d->FindComponent(u"edtFieldCaption_" + id))));
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->text().toStdU16String(), d->mdFields->FieldByName(u"Field_Caption")->AsString());
  auto* visible = qobject_cast<QCheckBox*>(qtui::WidgetOf(*dynamic_cast<TControl*>(d->FindComponent(u"ckVisible_" + id))));
  ASSERT_NE(visible, nullptr);
  EXPECT_FALSE(visible->styleSheet().isEmpty()) << "the plain square of the simple button style";

  TfrmTable* fresh = OpenDesigner(0);
  ASSERT_NE(fresh, nullptr);
  PostField(fresh, -5, u"NOTE_TEXT", 1, false);
  PostField(fresh, -6, u"SIGNED_AT", 3, false);
  PostField(fresh, -7, u"PAID_BOOL", 7, false);
  PostField(fresh, -8, u"TITLE", 9, true);
  fresh->btnAddRecordPreviewFieldClick(nullptr);
  Keep("admin-table-designer-new.png");
}

// "Новая ссылка" with the program's own list of tables: the designer waits for the double click on
// the contracts' row and opens the new link field's record form for that table.
TEST_F(TableDesignerOnScreen, NewLinkWaitsForTheTablePickedInTheList) {
  minder::SetPickerOpener(nullptr);
  TfrmTable* d = OpenDesigner(0);
  ASSERT_NE(d, nullptr);
  QString listed;
  bool picked = false;
  auto* answer = new QTimer(qApp);
  QObject::connect(answer, &QTimer::timeout, answer, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    answer->stop();
    listed = modal->windowTitle();
    for (QAbstractItemView* view : modal->findChildren<QAbstractItemView*>()) {
      if (!view->isVisible()) continue;
      for (int column = 0; column < view->model()->columnCount() && !picked; ++column) {
        const QModelIndex row = qt_test::RowShowing(*view, column, QStringLiteral("CONTRACTS"));
        if (!row.isValid()) continue;
        qt_test::DoubleClick(view->viewport(), view->visualRect(row).center());
        picked = true;
      }
    }
    if (!picked) modal->close();
  });
  answer->start(5);
  qt_test::ClickOn(*d->btnNewRefernce);
  Application->ProcessMessages();
  answer->stop();
  delete answer;
  EXPECT_TRUE(picked) << "no list of tables to pick from: " << listed.toStdString();
  TCustomForm* form = RecordForm(2);
  ASSERT_NE(form, nullptr) << "the picked table brought no link field";
  Keep("admin-table-designer-new-link.png");
  ClickSave(form);
  EXPECT_TRUE(Row(d, u"CONTRACT_ID"));
  EXPECT_EQ(d->mdTableReferences->RecordCount(), 1);
}

}  // namespace

#endif
