// The system trigger editor drawn by the Qt backend on the offscreen platform, docked as the program
// docks it: a value trigger with its watched fields, and a button trigger with its parameters and
// roles. Each picture is compared with its reference (VESK_UPDATE_PICTURES=1 writes it anew,
// VESK_KEEP_PICTURES=<folder> keeps what was drawn).

#include "SystemTriggerSupport.h"

#include "../Qt/QtTestSupport.h"

namespace {

using namespace admin_test;

class SystemTriggerOnScreen : public SystemTriggerFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    SystemTriggerFixture::SetUp();
  }
  void TearDown() override {
    SystemTriggerFixture::TearDown();
    qt_.reset();
  }

  static void Compare(const QImage& picture, const std::string& name) { ExpectAdminPicture(picture, name); }

  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(SystemTriggerOnScreen, AValueTriggerAndAButtonTriggerWithTheirPanels) {
  main_->SetBounds(0, 0, 940, 720);
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  TfrmSystemTrigger* f = OpenTrigger(kCalcPremium);
  ASSERT_NE(f, nullptr);
  Application->ProcessMessages();
  // Every part of the window is inside it and shows.
  for (TControl* c : {static_cast<TControl*>(f->pnlInputCheckingFields), static_cast<TControl*>(f->pnlBody),
                      static_cast<TControl*>(f->btnClose)}) {
    EXPECT_TRUE(qtui::WidgetOf(*c)->isVisible()) << rtl::StringToUtf8(c->Name());
    EXPECT_GT(c->Height(), 20) << rtl::StringToUtf8(c->Name());
  }
  Compare(qtui::Grab(*main_), "trigger-calc_premium.png");
  CloseAll();

  TfrmSystemTrigger* button = OpenTrigger(7);
  ASSERT_NE(button, nullptr);
  Application->ProcessMessages();
  EXPECT_TRUE(qtui::WidgetOf(*button->pnlParameters)->isVisible());
  EXPECT_FALSE(qtui::WidgetOf(*button->pnlInputCheckingFields)->isVisible());
  EXPECT_GT(button->memSYSTEM_TRIGGER_BODY->Height(), 60) << "the body keeps room to write in";
  Compare(qtui::Grab(*main_), "trigger-close_case.png");
  CloseAll();
}

// The button trigger's main path with the mouse and the keys: a parameter added with its "+", typed
// from its list and named in its cell, a role added and picked, the array box ticked, saved (the
// save checks the body on the server and closes the editor).
TEST_F(SystemTriggerOnScreen, AButtonTriggerGetsAParameterARoleAndArraysWithTheMouse) {
  main_->SetBounds(0, 0, 1100, 760);
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  TfrmSystemTrigger* f = OpenTrigger(7);
  ASSERT_NE(f, nullptr);
  Application->ProcessMessages();
  const int parameters = f->mdParameters->RecordCount();
  qt_test::ClickOn(*f->btnAddParameter);
  QAbstractItemView* params = qt_test::ItemViewOf(*f->grdParameters);
  ASSERT_NE(params, nullptr);
  const int row = params->model()->rowCount() - 1;
  ASSERT_EQ(row, parameters);
  // The new row is brought into sight, whole, below the others.
  const QRect added = params->visualRect(params->model()->index(row, 0));
  EXPECT_TRUE(params->viewport()->rect().contains(added)) << added.y() << " of " << params->viewport()->height();
  ASSERT_TRUE(qt_test::PickInCell(*params, params->model()->index(row, 0), QStringLiteral("5")));
  EXPECT_EQ(params->model()->data(params->model()->index(row, 0)).toString(), QStringLiteral("Целое число"));
  qt_test::TypeInCell(*params, params->model()->index(row, 1), QStringLiteral("P_COUNT"));
  qt_test::TypeInCell(*params, params->model()->index(row, 2), QStringLiteral("Количество"));

  qt_test::ClickOn(*f->btnAddRole);
  QAbstractItemView* roles = qt_test::ItemViewOf(*f->grdSystemTriggerRoles);
  ASSERT_NE(roles, nullptr);
  const int role = roles->model()->rowCount() - 1;
  ASSERT_GE(role, 0);
  ASSERT_TRUE(qt_test::PickInCell(*roles, roles->model()->index(role, 0), QStringLiteral("3")));
  EXPECT_EQ(roles->model()->data(roles->model()->index(role, 0)).toString(), QStringLiteral("Аудитор"));

  auto* arrays = qobject_cast<QCheckBox*>(qtui::WidgetOf(*f->chkSUPPORT_ARRAY_PARAMS_BOOL));
  ASSERT_NE(arrays, nullptr);
  const bool before = arrays->isChecked();
  QTest::mouseClick(arrays, Qt::LeftButton, Qt::NoModifier, QPoint(8, arrays->height() / 2));
  Application->ProcessMessages();
  EXPECT_NE(f->chkSUPPORT_ARRAY_PARAMS_BOOL->Checked(), before);
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
    qtui::Grab(*main_).save(QString::fromUtf8(keep) + "/trigger-close_case-edited.png");

  TComponentWatch watch(f);
  qt_test::ClickOn(*f->btnMySave);
  EXPECT_FALSE(watch.IsAlive()) << "the save closes the editor";
  EXPECT_EQ(Stored("SELECT DATA_TYPE_ID || ' ' || PARAMETER_CAPTION FROM SYSTEM_TRIGGERS_PARAMETERS WHERE "
                   "SYSTEM_TRIGGER_ID = 7 AND PARAMETER_NAME = 'P_COUNT'").value_or(""),
            "5 Количество");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM SYSTEM_TRIGGERS_ROLES WHERE SYSTEM_TRIGGER_ID = 7 AND ROLE_ID = 3"), 1);
  EXPECT_EQ(Stored("SELECT SUPPORT_ARRAY_PARAMS_BOOL FROM SYSTEM_TRIGGERS WHERE SYSTEM_TRIGGER_ID = 7").value_or(""),
            before ? "0" : "1");
}

// A body the server refuses after it stored the row: the box says what was stored and what not, the
// window keeps the typed body and asks before it closes, and the next save stores the body.
TEST_F(SystemTriggerOnScreen, ARefusedBodyIsSaidKeptAndStoredByTheNextSave) {
  main_->SetBounds(0, 0, 940, 720);
  pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  const std::string body = "SELECT CAST(SYSTEM_TRIGGER_BODY AS TEXT) FROM SYSTEM_TRIGGERS WHERE SYSTEM_TRIGGER_ID = 4";
  const std::string nameOf = "SELECT SYSTEM_TRIGGER FROM SYSTEM_TRIGGERS WHERE SYSTEM_TRIGGER_ID = 4";
  const std::optional<std::string> storedBody = Stored(body);
  TfrmSystemTrigger* f = OpenTrigger(kCalcPremium);
  ASSERT_NE(f, nullptr);
  Application->ProcessMessages();
  qt_test::ClickOn(*f->edtSYSTEM_TRIGGER);
  QTest::keyClick(qt_test::FocusWidgetOf(*f->edtSYSTEM_TRIGGER), Qt::Key_End);
  qt_test::TypeText(qt_test::FocusWidgetOf(*f->edtSYSTEM_TRIGGER), QStringLiteral(" 2"));
  qt_test::ClickOn(*f->memSYSTEM_TRIGGER_BODY);
  QTest::keyClick(qt_test::FocusWidgetOf(*f->memSYSTEM_TRIGGER_BODY), Qt::Key_End, Qt::ControlModifier);
  qt_test::TypeText(qt_test::FocusWidgetOf(*f->memSYSTEM_TRIGGER_BODY), QStringLiteral("\n-- проверено"));
  const String typed = f->memSYSTEM_TRIGGER_BODY->Text();
  ASSERT_NE(typed.find(u"-- проверено"), String::npos);
  const String name = f->edtSYSTEM_TRIGGER->Text();

  Demo().double_->ScriptNext(server::Service::Dynoforms, "SetBlob",
                             server::Answer::Raise({server::RemoteError::Kind::Database, 0, "отказ", 20001}));
  QStringList said;
  {
    qt_test::TEveryMessageBox boxes(qt_test::Q(u"ОК"));
    qt_test::ClickOn(*f->btnMySave);
    said = boxes.Said();
  }
  ASSERT_TRUE(IsOpen(f)) << "the window stays with what was typed";
  ASSERT_FALSE(said.isEmpty());
  EXPECT_TRUE(said.last().contains(QStringLiteral("сохранены, а текст остался прежним"))) << said.join(" | ").toStdString();
  EXPECT_TRUE(said.last().contains(qt_test::Q(name))) << said.last().toStdString();
  EXPECT_EQ(Stored(nameOf), rtl::StringToUtf8(name)) << "the row was stored";
  EXPECT_EQ(Stored(body), storedBody) << "the body was not";
  EXPECT_EQ(f->memSYSTEM_TRIGGER_BODY->Text(), typed);

  // Closing asks: the body on screen is not the stored one. "Отмена" leaves the window as it is.
  {
    qt_test::TEveryMessageBox ask(qt_test::Q(u"Отмена"));
    qt_test::ClickOn(*f->btnClose);
    EXPECT_EQ(ask.Said().size(), 1) << "closing asks about the refused body";
  }
  ASSERT_TRUE(IsOpen(f));

  TComponentWatch watch(f);
  qt_test::TNextMessageBox none;
  qt_test::ClickOn(*f->btnMySave);
  EXPECT_TRUE(none.Said().isEmpty()) << none.Said().toStdString();
  EXPECT_FALSE(watch.IsAlive()) << "the save closes the editor";
  EXPECT_NE(Stored(body).value_or("").find("-- проверено"), std::string::npos);
}

// The list of triggers makes a new one: its "+" opens the editor on a new trigger.
TEST_F(SystemTriggerOnScreen, TheListOfTriggersMakesANewTriggerWithItsPlus) {
  TCustomForm* list = ShowList(kTriggersTable, u"SYSTEM_TRIGGERS");
  ASSERT_NE(list, nullptr);
  auto* plus = dynamic_cast<TControl*>(list->FindComponent(u"btnNew"));
  ASSERT_NE(plus, nullptr) << "the list offers a new trigger";
  qt_test::ClickOn(*plus);
  Application->ProcessMessages();
  EXPECT_NE(NewestDocked<TfrmSystemTrigger>([](const TfrmSystemTrigger& f) { return f.TriggerId == 0; }), nullptr);
}

}  // namespace
