// «Реестр» printed from the contracts list with several rows selected, as the user does it: the rows
// chosen with the mouse, the print button, the report from its menu, the period in the dialog and its
// button. A register of a period takes no record: it runs once and gives one document.

#include "../Qt/QtTestSupport.h"
#include "PrintingFixture.h"

#include "Lumar/ClientStoreLumar.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Reports/GetReportParameters.h"
#include "server/RequestHandling.h"

#include <QMenu>

namespace {

using namespace printing_test;

class RegisterFromList : public PrintingFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    PrintingFixture::SetUp();
    minder::SetMinderReports(&reports::MinderReports());
    const TSessionHeaderEvent header([this](AnsiString& id) { id = session_; });
    auto lumar = TClientStoreLumar::Create(&info_, &crypto_, TReLogonEvent(), header);
    lumar->attach(manager_.get());
    lumar->activate(manager_.get());
    reports::ConnectReportGeneration();
    reports::SetReportHost(pnlFrms);
  }
  void TearDown() override {
    reports::SetReportHost(nullptr);
    forms::SetGenerateReport({});
    minder::SetMinderReports(nullptr);
    PrintingFixture::TearDown();
    TClientStoreLumar::ReleaseInstance();
    qt_.reset();
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(RegisterFromList, ARegisterOfAPeriodRunsOnceForTheRowsSelected) {
  main_->SetBounds(0, 0, 1100, 760);
  pnlFrms->SetBounds(0, 30, 1100, 730);
  controller_.ShowTable(Request(demo::kContracts, -1));
  ASSERT_GT(WindowsMan->Count(), 0);
  TCustomForm* list = Docked(WindowsMan->Count() - 1);
  auto* grid = dynamic_cast<TcxGrid*>(list->FindComponent(u"grdMain"));
  auto* print = dynamic_cast<TControl*>(list->FindComponent(u"btnPrint"));
  ASSERT_NE(grid, nullptr);
  ASSERT_NE(print, nullptr);
  qt_test::ShowActive(*main_);
  // Three rows: a click on the first, Ctrl and a click on two more.
  QAbstractItemView* rows = qt_test::ItemViewOf(*grid);
  ASSERT_NE(rows, nullptr);
  ASSERT_GE(rows->model()->rowCount(), 3);
  for (int row = 0; row < 3; ++row) {
    const QRect cell = rows->visualRect(rows->model()->index(row, 1));
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, row == 0 ? Qt::NoModifier : Qt::ControlModifier, cell.center());
    Application->ProcessMessages();
  }
  auto* view = dynamic_cast<TcxGridTableView*>(grid->ActiveView());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->Controller()->SelectedRecordCount(), 3);

  ForgetCalls();
  qt_test::TRealMenus menus(&ui_);
  QTimer pick;
  QObject::connect(&pick, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr || !menu->isVisible()) return;
    pick.stop();
    for (QAction* a : menu->actions())
      if (a->text() == QStringLiteral("Реестр"))
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(a).center());
  });
  pick.start(5);
  qt_test::ClickOn(*print, QPoint(8, qtui::WidgetOf(*print)->height() / 2));
  Application->ProcessMessages();
  TfrmGetReportParameters* dialog = nullptr;
  for (int i = WindowsMan->Count() - 1; i >= 0 && dialog == nullptr; --i)
    dialog = dynamic_cast<TfrmGetReportParameters*>(WindowsMan->Items(i)->Form);
  ASSERT_NE(dialog, nullptr) << "the register asks for its period";
  dynamic_cast<TcxDateEdit*>(dialog->FindComponent(u"this_dedt_beg_Quelm_PERIOD"))->SetDate(EncodeDate(2024, 1, 1));
  dynamic_cast<TcxDateEdit*>(dialog->FindComponent(u"this_dedt_end_Quelm_PERIOD"))->SetDate(EncodeDate(2024, 12, 31));
  // A text document, what the demo register makes.
  dynamic_cast<TcxLookupComboBox*>(dialog->FindComponent(u"this_ledt_Quelm_Report_Export_Format"))->SetEditValue(10);
  qt_test::ClickOn(*dialog->btnRunReport);
  Application->ProcessMessages();

  EXPECT_EQ(Calls("GenerateReport"), 1) << "one run for the three rows";
  EXPECT_EQ(shell_.Requests().size(), 1u) << "one document handed over";
  for (const String& t : ui_.Texts()) ADD_FAILURE() << rtl::StringToUtf8(t);
}

}  // namespace
