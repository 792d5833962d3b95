// A demo user's alerts opened one by one from the alerts submenu of the main bar with the keyboard,
// drawn by the Qt backend on the offscreen platform: each alerted record opens for viewing with its
// data, and the server is asked nothing the user's roles refuse (VESK_KEEP_PICTURES=<folder> keeps
// what was drawn).

#include "MinderFixture.h"

#include "../Qt/QtTestSupport.h"

#include "App/AlertNotifier.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Cx/dxBar.h"
#include "Platform/Win/Registry.h"
#include "Utils/Metadata/SystemSettings.h"
#include "server/db/Administration.h"
#include "server/db/Sqlite.h"

#include <QLabel>
#include <QMenu>
#include <QToolButton>

namespace {

using namespace minder_test;

// The main window's alerts as the program wires them: a bar on the window above the docking panel,
// the notifier polling the user's alerts, and a click opening the record for viewing in the panel.
class TAlertsBar {
 public:
  TAlertsBar(TForm& window, TPanel* panel, minder::TFormController& controller, const std::filesystem::path& folder,
             std::int64_t userId) {
    win::SetRegistryFolder(rtl::Utf8ToString(folder.string()));
    settings_ = std::make_unique<TSystemSettings>(HKEY_CURRENT_USER, kClientSettingsKey);
    SystemSettings = settings_.get();
    bars_ = new TdxBarManager(&window);
    bars_->Bars()->Add();
    TAlertServices services;
    services.GetAlerts = [userId] { return rtl::StringToAnsi(serverdb::TakeAlerts(Demo().db, userId)); };
    services.OpenRecord = [panel, &controller](double tableId, double pkId) {
      app::TFormRequest request;
      request.TableId = tableId;
      request.RecordId = pkId;
      request.ViewMode = 1;
      request.Parent = panel;
      controller.OpenForm(request);
    };
    notifier_ = std::make_unique<TAlertNotifier>(&window, bars_, std::move(services));
  }
  ~TAlertsBar() {
    notifier_.reset();
    delete bars_;
    SystemSettings = nullptr;
    win::SetRegistryFolder(String());
  }
  TAlertsBar(const TAlertsBar&) = delete;
  TAlertsBar& operator=(const TAlertsBar&) = delete;

  TAlertNotifier& Notifier() { return *notifier_; }
  QToolButton* MenuButton() const {
    TdxBarDockControl* dock = bars_->DockControl();
    QWidget* widget = dock != nullptr ? qtui::WidgetOf(*dock) : nullptr;
    if (widget == nullptr) return nullptr;
    for (QToolButton* button : widget->findChildren<QToolButton*>())
      if (button->isVisible()) return button;
    return nullptr;
  }

 private:
  std::unique_ptr<TSystemSettings> settings_;
  TdxBarManager* bars_ = nullptr;
  std::unique_ptr<TAlertNotifier> notifier_;
};

class AlertRecords : public MinderFixture {
 protected:
  // Opens the submenu with a click and chooses its entry with Down presses and Enter; false when no
  // menu came. A message box that comes up meanwhile is noted in shown and closed.
  static bool ChooseWithKeys(QToolButton* button, int entry, std::vector<std::string>& shown) {
    bool menuCame = false;
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return;
      menuCame = true;
      for (int i = 0; i <= entry; ++i) QTest::keyClick(menu, Qt::Key_Down);
      QTest::keyClick(menu, Qt::Key_Return);
    });
    QTimer messages;
    QObject::connect(&messages, &QTimer::timeout, [&shown] {
      auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      std::string text = box->windowTitle().toStdString() + ":";
      for (QLabel* label : box->findChildren<QLabel*>()) text += " " + label->text().toStdString();
      shown.push_back(text);
      box->done(0);
    });
    messages.start(5);
    QTest::mouseClick(button, Qt::LeftButton);
    Application->ProcessMessages();
    return menuCame;
  }

  static std::string Refusals() {
    std::string all;
    for (const std::string& r : Demo().double_->Refusals()) all += r + "\n";
    return all;
  }

  // An editor's text by its field, whatever kind of editor shows it.
  static String FieldText(TComponent* form, const String& field) {
    for (const char16_t* prefix : {u"edt", u"dle", u"bdt", u"cur", u"dat", u"spn", u"mem"})
      if (auto* edit = dynamic_cast<TcxCustomEdit*>(form->FindComponent(prefix + field))) return edit->Text();
    return u"<no editor>";
  }

  qt_test::TQtSession qt_;
};

struct AlertedRecord {
  int table;
  int id;
  const char* field;     // a field the opened form shows
  const char* expected;  // the text it shows, read from the database
};

TEST_F(AlertRecords, EachAlertOpensItsRecordForViewingWithoutARefusal) {
  const AlertedRecord records[] = {
      {demo::kContracts, 2001, "CONTRACT_NUMBER", "SELECT CONTRACT_NUMBER FROM CONTRACTS WHERE CONTRACT_ID = 2001"},
      {demo::kInsuranceCases, 3002, "CASE_NUMBER", "SELECT CASE_NUMBER FROM INSURANCE_CASES WHERE CASE_ID = 3002"},
      {demo::kClaims, 9005, "APPLICANT_TABLE_ID",
       "SELECT t.TABLE_CAPTION FROM CLAIMS c JOIN TABLES t ON t.TABLE_ID = c.APPLICANT_TABLE_ID WHERE c.CLAIM_ID = 9005"},
  };
  // The demo alerts the operator; the others get the same records for the test.
  const struct {
    const char16_t* user;
    std::int64_t id;
  } users[] = {{u"ivanova", 902}, {u"petrov", 903}, {u"sidorov", 904}};
  for (const auto& u : users) {
    if (u.id == 902) continue;
    for (int i = 0; i < 3; ++i)
      Demo().db.Exec("INSERT INTO ALERTS (ALERT_ID, USER_ID, TABLE_ID, PK_ID, PREVIEW_TEXT) VALUES (" +
                     std::to_string(100 + u.id * 10 + i) + ", " + std::to_string(u.id) + ", " +
                     std::to_string(records[i].table) + ", " + std::to_string(records[i].id) + ", 'Запись " +
                     std::to_string(records[i].id) + "')");
  }
  struct TRestore {
    ~TRestore() {
      Demo().db.Exec("DELETE FROM ALERTS WHERE USER_ID <> 902");
      Demo().db.Exec("UPDATE ALERTS SET DELIVERED_BOOL = 0");
    }
  } restore;

  for (const auto& u : users) {
    SCOPED_TRACE(rtl::StringToUtf8(u.user));
    LogOnAs(u.user);
    ASSERT_EQ(static_cast<std::int64_t>(info_.UserID), u.id);
    main_->SetBounds(0, 0, 1200, 860);
    TAlertsBar bar(*main_, pnlFrms, controller_, folder_, u.id);
    pnlFrms->SetBounds(0, 40, 1200, 820);
    qt_test::ShowActive(*main_);
    bar.Notifier().Poll();
    ASSERT_EQ(bar.Notifier().Alerts.size(), 3u);
    QToolButton* button = bar.MenuButton();
    ASSERT_NE(button, nullptr);
    const std::size_t shown = ui_.Texts().size();
    // The newest alert stands on top: the claim, the case, the contract.
    for (int entry = 0; entry < 3; ++entry) {
      const AlertedRecord& r = records[2 - entry];
      SCOPED_TRACE(r.id);
      ForgetCalls();
      std::vector<std::string> boxes;
      ASSERT_TRUE(ChooseWithKeys(button, entry, boxes));
      EXPECT_EQ(Refusals(), "");
      EXPECT_EQ(boxes, std::vector<std::string>());
      EXPECT_EQ(ui_.Texts().size(), shown) << rtl::StringToUtf8(ui_.Texts().back());
      ASSERT_EQ(WindowsMan->Count(), entry + 1);
      TCustomForm* form = Docked(entry);
      TMinder* minder = MinderOf(form);
      ASSERT_NE(minder, nullptr);
      EXPECT_EQ(minder->TableID(), r.table);
      EXPECT_EQ(minder->RecordID(), r.id);
      EXPECT_EQ(minder->State().FormMode, 1);
      serverdb::Statement expected(Demo().db, r.expected);
      ASSERT_TRUE(expected.Step());
      EXPECT_EQ(Trim(FieldText(form, rtl::Utf8ToString(r.field))), rtl::Utf8ToString(expected.Text(0))) << r.field;
      if (entry == 0 && u.id == 902) {
        QImage picture = qtui::Grab(*main_);
        if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
          picture.save(QString::fromUtf8(keep) + "/alert-claim-9005-ivanova.png");
      }
    }
    CloseAll();
  }
}

}  // namespace
