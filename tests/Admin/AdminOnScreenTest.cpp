// The administration windows drawn by the Qt backend on the offscreen platform, against the double
// on the demo database (VESK_KEEP_PICTURES=<folder> keeps what was drawn): every button shows its
// whole caption, and the lists show their rows.

#include "Admin/AuditSettings.h"
#include "Admin/TablesToExport.h"
#include "Admin/UserSessions.h"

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

}  // namespace
