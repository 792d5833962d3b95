// A contract opened by id through the controller, docked in the main window's panel beside the strip,
// drawn by the Qt backend on the offscreen platform against its reference picture
// (VESK_UPDATE_PICTURES=1 writes it anew, VESK_KEEP_PICTURES=<folder> keeps what was drawn).

#include "MinderFixture.h"

#include "../Qt/QtTestSupport.h"

#include "Platform/Cx/cxPC.h"

namespace {

using namespace minder_test;

class MinderOnScreen : public MinderFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    MinderFixture::SetUp();
  }
  void TearDown() override {
    MinderFixture::TearDown();
    qt_.reset();
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(MinderOnScreen, AContractByIdWithItsGridsFilled) {
  main_->SetBounds(0, 0, 1000, 720);
  pnlFrms->SetBounds(0, 30, 1000, 690);
  Open(Request(demo::kContracts, 2001));
  ASSERT_EQ(WindowsMan->Count(), 1);
  TCustomForm* form = Docked();
  auto* pages = dynamic_cast<TcxPageControl*>(form->FindComponent(u"pnlPageControl"));
  ASSERT_NE(pages, nullptr);
  Application->ProcessMessages();
  for (int i = 0; i < pages->PageCount(); ++i) {
    pages->SetActivePageIndex(i);
    const std::string name = "contract-2001-tab" + std::to_string(i + 1) + ".png";
    QImage picture = qtui::Grab(*main_);
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
      picture.save(QString::fromUtf8(keep) + "/" + QString::fromStdString(name));
    const char* root = std::getenv("VESK_TEST_FIXTURES");
    const std::string path = std::string(root != nullptr ? root : "tests/fixtures") + "/Minder/" + name;
    const qtui::TImageComparison c = qtui::CompareWithReference(picture, QString::fromStdString(path));
    EXPECT_TRUE(c.Matches(0.002)) << name << ": " << c.Differing << " of " << c.Total << " pixels differ";
  }
}

}  // namespace
