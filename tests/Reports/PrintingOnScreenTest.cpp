// A contract's policy as the user prints it: the contract form docked in the main window, its print
// button, the popup of the contract's reports and the preview of the policy, drawn by the Qt backend
// on the offscreen platform (VESK_KEEP_PICTURES=<folder> keeps the pictures).

#include "../Qt/QtTestSupport.h"
#include "PrintingFixture.h"

#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/Menus.h"

#include <QMenu>

namespace {

using namespace printing_test;

class PrintingOnScreen : public PrintingFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    PrintingFixture::SetUp();
    minder::SetMinderReports(&reports::MinderReports());
  }
  void TearDown() override {
    minder::SetMinderReports(nullptr);
    PrintingFixture::TearDown();
    qt_.reset();
  }
  static void Keep(const QImage& picture, const char* name) {
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) picture.save(QString::fromUtf8(keep) + "/" + name);
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(PrintingOnScreen, ThePrintButtonOfAContractOffersItsReportsAndPreviewsThePolicy) {
  main_->SetBounds(0, 0, 1100, 760);
  pnlFrms->SetBounds(0, 30, 1100, 730);
  TMinder* m = OpenContract(2001);
  ASSERT_NE(m, nullptr);
  auto* print = dynamic_cast<TControl*>(m->CreatedForm()->FindComponent(u"btnPrint"));
  ASSERT_NE(print, nullptr);
  // The scripted user answers in place of the Qt session's dialogs.
  vcl::TUiScript ui;
  std::vector<String> offered;
  ui.OnPopup([&](TPopupMenu& menu) {
    for (int i = 0; i < menu.Items()->Count(); ++i) offered.push_back(menu.Items()->Items(i)->Caption());
    menu.Items()->Items(0)->Click();
  });
  bool shown = false;
  ui.OnModal([&](TCustomForm& modal) {
    modal.SetModalResult(mrCancel);  // closes after this step, whatever it finds
    auto* preview = dynamic_cast<TfrxPreviewForm*>(&modal);
    ASSERT_NE(preview, nullptr);
    preview->SetBounds(40, 20, 900, 720);
    Application->ProcessMessages();
    const QImage picture = qtui::Grab(*preview);
    Keep(picture, "policy-preview.png");
    EXPECT_GE(picture.width(), 850) << "the page is read at full size";
    ASSERT_NE(preview->View->Document(), nullptr);
    const String text = PagesText(*preview->View->Document());
    EXPECT_NE(text.find(u"Страховой полис № ДС-2024000"), String::npos);
    EXPECT_NE(text.find(rtl::Utf8ToString(Text("SELECT ADDRESS FROM CLIENTS WHERE CLIENT_ID = 1001"))), String::npos);
    EXPECT_TRUE(preview->View->Showing());
    shown = true;
  });
  m->Events()->ToolButtonClick(print);
  EXPECT_EQ(offered, (std::vector<String>{u"Полис", u"Реестр", u"Полис в Excel"}));
  EXPECT_TRUE(shown);
  EXPECT_TRUE(ui.Texts().empty()) << rtl::StringToUtf8(ui.Texts().empty() ? String() : ui.Texts()[0]);
  Keep(qtui::Grab(*main_), "policy-form.png");
}

}  // namespace

// Lets popup menus show as real Qt menus while the fixture's user still answers dialogs.
class TRealMenus : public vcl::IDialogHost {
 public:
  explicit TRealMenus(vcl::IDialogHost* user) : user_(user) { vcl::SetDialogHost(this); }
  ~TRealMenus() override { vcl::SetDialogHost(user_); }
  int ShowDialog(const vcl::TDialogRequest& request) override { return user_->ShowDialog(request); }
  bool Idle(TCustomForm* modal) override { return user_->Idle(modal); }
  bool Popup(TPopupMenu&, int, int) override { return false; }
  void Beep() override { user_->Beep(); }
  bool ShowFileDialog(vcl::TFileDialogRequest& request) override { return user_->ShowFileDialog(request); }

 private:
  vcl::IDialogHost* user_;
};

TEST_F(PrintingOnScreen, ThePrintMenuOpensUnderThePrintButtonEachTime) {
  main_->SetBounds(0, 0, 1100, 760);
  pnlFrms->SetBounds(0, 30, 1100, 730);
  TMinder* m = OpenContract(2001);
  ASSERT_NE(m, nullptr);
  auto* print = dynamic_cast<TControl*>(m->CreatedForm()->FindComponent(u"btnPrint"));
  ASSERT_NE(print, nullptr);
  QWidget* button = qtui::WidgetOf(*print);
  ASSERT_NE(button, nullptr);
  qt_test::ShowActive(*main_);
  TRealMenus menus(&ui_);
  // The first press prints the policy from its menu, the second closes the menu with Escape.
  for (int press = 0; press < 2; ++press) {
    QRect shown;
    QPoint under;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr || !menu->isVisible()) return;
      watch.stop();
      shown = menu->geometry();
      under = button->mapToGlobal(QPoint(0, button->height()));
      if (press == 0) {
        ClosePreviews(1);
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(menu->actions().first()).center());
      } else {
        QTest::keyClick(menu, Qt::Key_Escape);
      }
    });
    watch.start(5);
    qt_test::ClickOn(*print, QPoint(8, button->height() / 2));
    ASSERT_TRUE(shown.isValid()) << "press " << press << ": no menu";
    EXPECT_EQ(shown.topLeft(), under) << "press " << press;
  }
  ASSERT_EQ(previews_.size(), 1u);
  EXPECT_NE(previews_[0].find(u"Страховой полис № ДС-2024000"), String::npos);
}
