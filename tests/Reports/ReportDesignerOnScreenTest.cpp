// The template designer, its settings dialog, the plain-text editor and the print-template designer
// drawn by the Qt backend on the offscreen platform (VESK_KEEP_PICTURES=<folder> keeps the pictures).

#include "ReportDesignerFixture.h"

#include "../Qt/QtTestSupport.h"

#include <Qsci/qsciscintilla.h>

namespace {

using namespace designer_test;

class ReportDesignerOnScreen : public ReportDesigner {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    ReportDesigner::SetUp();
  }
  void TearDown() override {
    ReportDesigner::TearDown();
    qt_.reset();
  }
  static void Keep(const QImage& picture, const char* name) {
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) picture.save(QString::fromUtf8(keep) + "/" + name);
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(ReportDesignerOnScreen, DesignerShowsItsQueriesAndTheCodeEditorTakesTyping) {
  main_->SetBounds(0, 0, 1200, 760);
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  TfrmReportDesigner* d = NewDesigner();
  AddParameter(d, u"PERIOD", 4);
  AddQuery(d, u"Contracts", u"SELECT CONTRACT_ID, CONTRACT_NUMBER\r\n  FROM CONTRACTS\r\n WHERE SIGN_DATE >= :PERIOD_BEG");
  main_->Show();
  d->Show();
  Application->ProcessMessages();
  QImage picture = qtui::Grab(*main_);
  Keep(picture, "report-designer.png");
  EXPECT_EQ(picture.width(), main_->ClientWidth());
  // Every tool button fits in the bar, the query editor fills the body.
  EXPECT_LE(d->btnClose->Left() + d->btnClose->Width(), d->pnlTop->ClientWidth());
  EXPECT_EQ(d->QueryEditor()->Width(), d->pnlBody->ClientWidth());
  // The three grids share the left column, the parameters between the queries and the roles.
  TfrmSQL* e = d->QueryEditor();
  EXPECT_GT(e->grdParameters->Height(), 100);
  EXPECT_LT(e->pnlSQLs->Top() + e->pnlSQLs->Height(), e->pnlParameters->Top());
  EXPECT_LT(e->pnlParameters->Top() + e->pnlParameters->Height(), e->pnlReportRoles->Top());

  auto* scintilla = dynamic_cast<QsciScintilla*>(qtui::WidgetOf(*d->QueryEditor()->sedSystemTriggerBody));
  ASSERT_NE(scintilla, nullptr);
  EXPECT_NE(scintilla->lexer(), nullptr);
  EXPECT_EQ(scintilla->edgeColumn(), 120);
  EXPECT_EQ(scintilla->tabWidth(), 1);
  EXPECT_FALSE(scintilla->indentationsUseTabs());
  EXPECT_TRUE(scintilla->text().startsWith("SELECT CONTRACT_ID"));
  // Typing at the end: a break after blanks drops them and keeps the line's indentation.
  TDBSynEdit* editor = d->QueryEditor()->sedSystemTriggerBody;
  editor->SetCaretPos(static_cast<int>(editor->Text().size()));
  Application->ProcessMessages();
  qt_test::TypeText(scintilla, "  ");
  QTest::keyClick(scintilla, Qt::Key_Return);
  qt_test::TypeText(scintilla, QString::fromUtf8("AND 1=1"));
  Application->ProcessMessages();
  EXPECT_EQ(editor->Text(), u"SELECT CONTRACT_ID, CONTRACT_NUMBER\r\n  FROM CONTRACTS\r\n WHERE SIGN_DATE >= :PERIOD_BEG\r\n AND 1=1");
  EXPECT_EQ(scintilla->text(), qt_test::Q(editor->Text()));
  EXPECT_TRUE(d->Modified());
  d->Model()->mdTemplateSQLs->Post();
  EXPECT_EQ(d->Model()->mdTemplateSQLs->FieldByName(u"SQL")->AsAnsiString(), rtl::StringToUtf8(editor->Text()));
  picture = qtui::Grab(*main_);
  Keep(picture, "report-designer-typed.png");
  delete d;
}

TEST_F(ReportDesignerOnScreen, SettingsAndPlainTextEditorAndPrintDesigner) {
  TfrmReportDesigner* d = NewDesigner();
  AddParameter(d, u"A", 0);
  AddQuery(d, u"Contracts", u"SELECT CONTRACT_ID, CONTRACT_NUMBER FROM CONTRACTS");
  TfrmReportSettings* s = d->Settings();
  s->edtTemplateName->SetText(u"Реестр договоров за период");
  s->Show();
  Application->ProcessMessages();
  QImage picture = qtui::Grab(*s);
  Keep(picture, "report-settings.png");
  EXPECT_EQ(picture.width(), 279);
  EXPECT_LE(s->btnCancel->Top() + s->btnCancel->Height(), s->ClientHeight());
  s->Hide();

  // The text editor and the print designer as the body editors show them, here without a modal loop.
  d->BuildTestDataSets();
  TfrmPlainTextEditor plain(nullptr);
  plain.memTemplate->SetText(u"<jasperReport>\r\n  <TEMP_VAR PARAM.mdPARAMS>\r\n</jasperReport>");
  plain.mdDatasetsTree->Open();
  const int params = plain.AddTreeRow(u"mdPARAMS", 0);
  plain.AddTreeRow(u"A", params);
  plain.AddTreeRow(u"UserName", params);
  plain.Show();
  Application->ProcessMessages();
  picture = qtui::Grab(plain);
  Keep(picture, "plain-text-editor.png");
  EXPECT_EQ(picture.width(), 913);
  plain.Hide();

  d->frMain->SetFileName(Tmp("work.fr3"));
  TfrmPrintDesigner print(nullptr, *d->frMain);
  print.edtTemplate->SetText(
      u"<PrintTemplate version=\"1\"><Page name=\"Page1\"><Band kind=\"ReportTitle\" name=\"T\" height=\"12\">"
      u"<Text name=\"C\" width=\"150\" height=\"9\" size=\"14\" bold=\"1\">Реестр договоров</Text></Band>"
      u"</Page></PrintTemplate>");
  print.RefreshPreview();
  print.Show();
  Application->ProcessMessages();
  picture = qtui::Grab(print);
  Keep(picture, "print-designer.png");
  EXPECT_EQ(print.lblError->Caption(), String());
  EXPECT_NE(print.View->Document(), nullptr);
  print.Hide();
  delete d;
}

}  // namespace
