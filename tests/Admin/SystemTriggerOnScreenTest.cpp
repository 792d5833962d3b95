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

}  // namespace
