// The administration windows drawn by the Qt backend on the offscreen platform, against the double
// on the demo database (VESK_KEEP_PICTURES=<folder> keeps what was drawn): every button shows its
// whole caption, and the lists show their rows.

#include "Admin/AuditSettings.h"
#include "Admin/TablesToExport.h"
#include "Admin/UserSessions.h"
#include "Platform/Vcl/Clipbrd.h"

#include "../Qt/QtTestSupport.h"
#include "ServerAdminSupport.h"

#include <QAbstractButton>
#include <QImage>

namespace {

using admin_test::AdminClient;

class AdminOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    // The main window's texts of the grids, as the program sets them.
    cxSetResourceString(scxGridGroupByBoxCaption, u"Перетащите сюда заголовок столбца для группировки");
  }
  void TearDown() override { qt_.reset(); }

  // Shows the window, keeps its picture, and checks that each button's caption fits it.
  void Look(TForm& form, const std::string& name) {
    form.Show();
    Application->ProcessMessages();
    const QImage picture = qtui::Grab(form);
    ASSERT_FALSE(picture.isNull()) << name;
    EXPECT_GE(picture.width(), 400) << name;
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
      picture.save(QString::fromUtf8(keep) + "/" + QString::fromStdString(name));
    for (int i = 0; i < form.ComponentCount(); ++i) {
      auto* button = dynamic_cast<TcxButton*>(form.Components(i));
      if (button == nullptr) continue;
      auto* widget = qobject_cast<QAbstractButton*>(qtui::WidgetOf(*button));
      ASSERT_NE(widget, nullptr) << name;
      EXPECT_LE(widget->sizeHint().width(), widget->width())
          << name << ": " << rtl::StringToUtf8(button->Name()) << " cuts its caption";
    }
  }

  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(AdminOnScreen, TheFourWindowsShowTheirData) {
  AdminClient client;
  vcl::TUiScript ui;

  auto* sessions = new TfrmUserSessions(nullptr);
  Look(*sessions, "user-sessions.png");
  EXPECT_EQ(sessions->mdUserSessions->RecordCount(), 2);
  delete sessions;

  auto* status = new TfrmServerManage(nullptr);
  status->SetAlign(alNone);
  status->SetBounds(0, 0, 420, 160);
  Look(*status, "server-manage.png");
  delete status;

  auto* audit = new TfrmAuditSettings(nullptr);
  Look(*audit, "audit-settings.png");
  ASSERT_TRUE(audit->mdTables->Locate(u"Table_ID", Variant(109.0), {}));
  Application->ProcessMessages();
  Look(*audit, "audit-settings-contracts.png");
  EXPECT_TRUE(audit->chkLogInsertDelete->Checked());
  delete audit;

  auto* exports = new TfrmTablesToExport(nullptr);
  exports->OpenForm();
  Look(*exports, "tables-to-export.png");
  EXPECT_EQ(exports->mdTablesToExport->RecordCount(), 2);
  delete exports;
}

// The administrator chooses ivanova's session with the mouse, moves through the list with the
// arrow keys, disconnects her after the question, refreshes, and closes the window.
TEST_F(AdminOnScreen, ASessionIsChosenAndDisconnectedWithTheMouse) {
  AdminClient client;
  auto* sessions = new TfrmUserSessions(nullptr);
  const TComponentWatch open(sessions);
  qt_test::ShowActive(*sessions);
  Application->ProcessMessages();
  QAbstractItemView* rows = qt_test::ItemViewOf(*sessions->grdMain);
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(rows->model()->rowCount(), 2);
  const QModelIndex ivanova = qt_test::CellShowing(*rows, QStringLiteral("ivanova"));
  ASSERT_TRUE(ivanova.isValid());
  rows->scrollTo(ivanova);
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::NoModifier, rows->visualRect(ivanova).center());
  Application->ProcessMessages();
  const auto chosen = [&] { return sessions->mdUserSessions->FieldByName(u"Distinguished_Name")->AsString(); };
  EXPECT_EQ(chosen(), u"ivanova");
  const bool first = ivanova.row() == 0;
  QTest::keyClick(rows, first ? Qt::Key_Down : Qt::Key_Up);
  Application->ProcessMessages();
  EXPECT_EQ(chosen(), u"admin");
  QTest::keyClick(rows, first ? Qt::Key_Up : Qt::Key_Down);
  Application->ProcessMessages();
  EXPECT_EQ(chosen(), u"ivanova");
  Look(*sessions, "user-sessions-chosen.png");

  QString said;
  qt_test::AnswerNextBox(QStringLiteral("Да"), said);
  qt_test::ClickOn(*sessions->btnDisconnnectUser);
  EXPECT_TRUE(said.contains(QStringLiteral("\"ivanova\""))) << said.toStdString();
  EXPECT_EQ(rows->model()->rowCount(), 1);
  EXPECT_EQ(chosen(), u"admin");

  Clipboard()->Clear();
  qt_test::ClickOn(*sessions->btnRefresh);
  EXPECT_NE(Clipboard()->AsText().find(u"Thread ID"), String::npos);
  EXPECT_EQ(rows->model()->rowCount(), 1);

  qt_test::ClickOn(*sessions->btnClose);
  Application->ProcessMessages();
  EXPECT_FALSE(open.IsAlive());
}

}  // namespace
