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

  static void Compare(const QImage& picture, const std::string& name) {
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
      picture.save(QString::fromUtf8(keep) + "/" + QString::fromStdString(name));
    const qtui::TImageComparison c =
        qtui::CompareWithReference(picture, QString::fromStdString(AdminFixturePath(name).string()));
    EXPECT_TRUE(c.Matches(0.002)) << name << ": " << c.Differing << " of " << c.Total << " pixels differ";
  }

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
