// A contract's policy as the user prints it: the contract form docked in the main window, its print
// button, the popup of the contract's reports and the preview of the policy, drawn by the Qt backend
// on the offscreen platform (VESK_KEEP_PICTURES=<folder> keeps the pictures).

#include "../Qt/QtTestSupport.h"
#include "PrintingFixture.h"

#include "Platform/Vcl/Menus.h"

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
  auto* print = dynamic_cast<TControl*>(m->CreatedForm->FindComponent(u"btnPrint"));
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
  m->Events->ToolButtonClick(print);
  EXPECT_EQ(offered, (std::vector<String>{u"Полис", u"Реестр", u"Полис в Excel"}));
  EXPECT_TRUE(shown);
  EXPECT_TRUE(ui.Texts().empty()) << rtl::StringToUtf8(ui.Texts().empty() ? String() : ui.Texts()[0]);
  Keep(qtui::Grab(*main_), "policy-form.png");
}

}  // namespace
