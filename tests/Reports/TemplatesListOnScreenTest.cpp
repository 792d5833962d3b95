// The template list drawn by the Qt backend on the offscreen platform, docked in the main window's
// panel (VESK_KEEP_PICTURES=<folder> keeps what was drawn).

#include "TemplatesListFixture.h"

#include "../Qt/QtTestSupport.h"

#include "Reports/LM.h"

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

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
  EXPECT_EQ(list->grdTemplatesView->ViewData()->RowCount(), 8);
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

// Imported as new under a taken name, the question offers a name no template has, so OK alone
// imports; the window is as large as its question, whole, and ends below its buttons.
TEST_F(TemplatesListOnScreen, TheNameQuestionOffersAFreeNameInAWindowThatFitsIt) {
  TfrmTemplatesList* list = Open();
  ASSERT_TRUE(Focus(list, u"Акт о страховом случае"));
  const QString file = QString::fromStdString((temp / "act.xml").string());
  TdmLM exporter(nullptr);
  exporter.ExportTemplate(qt_test::S(file), list->mdTemplates->FieldByName(u"LM_Template_ID")->AsFloat());
  const std::int64_t before = Count("SELECT COUNT(*) FROM LM_TEMPLATES");

  struct {
    int questions = 0;
    QString text, proposed;
    bool whole = false;
    int below = -1;  // from the buttons' bottom to the window's
    QImage picture;
  } seen;
  qt_test::AnswerNextFileDialog([&](QFileDialog& dialog) {
    dialog.selectFile(file);
    static_cast<QDialog&>(dialog).accept();
  });
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() || qobject_cast<QFileDialog*>(modal) != nullptr) return;
    auto* edit = modal->findChild<QLineEdit*>();
    auto* label = modal->findChild<QLabel*>();
    if (edit == nullptr || label == nullptr) return;
    if (++seen.questions > 1) {
      // Asked again: the offered name was taken after all.
      for (QPushButton* b : modal->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Отмена")) QTest::mouseClick(b, Qt::LeftButton);
      return;
    }
    seen.text = label->text();
    seen.proposed = edit->text();
    const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 10000),
                                                           Qt::TextWordWrap, label->text());
    seen.whole = needed.width() <= label->width() && needed.height() <= label->height() &&
                 label->geometry().right() < modal->width();
    int bottom = 0;
    QPushButton* ok = nullptr;
    for (QPushButton* b : modal->findChildren<QPushButton*>()) {
      bottom = std::max(bottom, b->geometry().bottom());
      if (b->text() == QStringLiteral("OK")) ok = b;
    }
    seen.below = modal->height() - 1 - bottom;
    seen.picture = modal->grab().toImage();
    if (ok != nullptr) QTest::mouseClick(ok, Qt::LeftButton);
  });
  watch.start(5);
  list->mnuImportToNew->Click();
  Application->ProcessMessages();
  watch.stop();

  if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
    seen.picture.save(QString::fromUtf8(keep) + "/templates-import-name.png");
  EXPECT_EQ(seen.questions, 1) << "the offered name is free";
  EXPECT_EQ(seen.text, QStringLiteral("Шаблон \"Акт о страховом случае\" уже есть. Имя нового шаблона:"));
  EXPECT_EQ(seen.proposed, QStringLiteral("Акт о страховом случае (2)"));
  EXPECT_TRUE(seen.whole) << "the question is shown whole";
  EXPECT_GE(seen.below, 4);
  EXPECT_LE(seen.below, 20) << "no strip under the buttons";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATES"), before + 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATES WHERE TEMPLATE_NAME = 'Акт о страховом случае (2)'"), 1);
  RestoreDemoTemplates();
}

// The main path with the mouse and the keys: the filter narrows the list as typed, Enter and a
// double click open the template's designer once, "Удалить" asks twice and deletes, "Закрыть"
// closes.
TEST_F(TemplatesListOnScreen, FilteredEditedAndDeletedWithTheMouseAndTheKeys) {
  Demo().db.Exec("INSERT INTO LM_TEMPLATES (LM_TEMPLATE_ID, TEMPLATE_NAME, TEMPLATE_CATEGORY_ID) VALUES (90, 'Копия', 1)");
  reports::SetTemplateDesignerFactory([] { return new TStubDesigner(nullptr); });
  main_->SetBounds(0, 0, 1000, 600);
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  TfrmTemplatesList* list = Open();
  const TComponentWatch open(list);
  qt_test::ShowActive(*main_);
  Application->ProcessMessages();
  QAbstractItemView* rows = qt_test::ItemViewOf(*list->grdTemplates);
  ASSERT_NE(rows, nullptr);

  qt_test::ClickOn(*list->edtFilterText);
  qt_test::TypeText(qt_test::FocusWidgetOf(*list->edtFilterText), QStringLiteral("коп"));
  Application->ProcessMessages();
  EXPECT_EQ(Names(list), std::vector<String>{u"Копия"});
  const QModelIndex copy = qt_test::CellShowing(*rows, QStringLiteral("Копия"));
  ASSERT_TRUE(copy.isValid()) << "the filtered list shows the template";
  QImage picture = qtui::Grab(*main_);
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
    picture.save(QString::fromUtf8(keep) + "/templates-list-filtered.png");

  rows->scrollTo(copy);
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::NoModifier, rows->visualRect(copy).center());
  Application->ProcessMessages();
  QTest::keyClick(rows, Qt::Key_Return);
  Application->ProcessMessages();
  EXPECT_EQ(TStubDesigner::calls, std::vector<String>{u"open 90 1"}) << "Enter opens the designer";
  qt_test::DoubleClick(rows->viewport(), rows->visualRect(copy).center());
  Application->ProcessMessages();
  EXPECT_EQ(TStubDesigner::calls.size(), 1u) << "the open designer is brought forward";
  EXPECT_EQ(Windows(u"TfrmTemplatesList"), 1);

  // The designer is in front now: the list comes back as its tab in the strip brings it.
  WindowsMan->ActivateForm(list);
  Application->ProcessMessages();
  QString asked, warned;
  qt_test::AnswerNextBox(QStringLiteral("Да"), asked);
  qt_test::AnswerNextBox(QStringLiteral("Да"), warned);
  qt_test::ClickOn(*list->cxButton2);
  EXPECT_EQ(asked, QStringLiteral("Вы действительно хотите удалить шаблон?\n\n«Копия»"));
  EXPECT_TRUE(warned.startsWith(QStringLiteral("В случае удаления шаблона"))) << warned.toStdString();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID = 90"), 0);
  EXPECT_EQ(rows->model()->rowCount(), 0);

  // Emptied, the filter shows every template again.
  QWidget* filter = qt_test::FocusWidgetOf(*list->edtFilterText);
  QTest::mouseClick(filter, Qt::LeftButton);
  QTest::keyClick(filter, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(filter, Qt::Key_Delete);
  Application->ProcessMessages();
  EXPECT_EQ(static_cast<std::int64_t>(Names(list).size()), Count("SELECT COUNT(*) FROM LM_TEMPLATES"));

  // Typed into the list, the incremental search goes to the template; Backspace steps it back.
  qt_test::ShowActive(*main_);
  rows->setFocus();
  qt_test::TypeText(rows, QStringLiteral("акт"));
  Application->ProcessMessages();
  EXPECT_EQ(list->mdTemplates->FieldByName(u"Template_Name")->AsString(), u"Акт о страховом случае");
  QTest::keyClick(rows, Qt::Key_Backspace);
  EXPECT_EQ(list->grdTemplatesView->Controller()->IncSearchingText(), u"ак");

  qt_test::ClickOn(*list->btnClose);
  Application->ProcessMessages();
  EXPECT_FALSE(open.IsAlive());
}

}  // namespace
