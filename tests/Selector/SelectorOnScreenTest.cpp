// Browse windows drawn by the Qt backend on the offscreen platform against their reference pictures
// (VESK_UPDATE_PICTURES=1 writes them anew, VESK_KEEP_PICTURES=<folder> keeps what was drawn): the
// contracts docked beside the strip with their child grids open, and the settlements tree.

#include "SelectorFixture.h"

#include "../Qt/QtTestSupport.h"

#include "Platform/Vcl/ExtCtrls.h"

namespace {

using namespace selector_test;

class SelectorOnScreen : public SelectorFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    SelectorFixture::SetUp();
    main_->SetBounds(0, 0, 1000, 720);
    pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  }
  void TearDown() override {
    SelectorFixture::TearDown();
    qt_.reset();
  }
  void ExpectPicture(const std::string& name) {
    Application->ProcessMessages();
    QImage picture = qtui::Grab(*main_);
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
      picture.save(QString::fromUtf8(keep) + "/" + QString::fromStdString(name));
    const char* root = std::getenv("VESK_TEST_FIXTURES");
    const std::string path = std::string(root != nullptr ? root : "tests/fixtures") + "/Selector/" + name;
    const qtui::TImageComparison c = qtui::CompareWithReference(picture, QString::fromStdString(path));
    EXPECT_TRUE(c.Matches(0.002)) << name << ": " << c.Differing << " of " << c.Total << " pixels differ";
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(SelectorOnScreen, ContractsWithTheirChildGridsOpen) {
  TCustomForm* form = Browse(demo::kContracts);
  ASSERT_NE(form, nullptr);
  ExpectPicture("contracts-list.png");
  auto* strip = Part<TPanel>(form, u"pnlHideUnhide");
  ASSERT_NE(strip, nullptr);
  strip->OnMouseDown(strip, mbLeft, {}, 1, 1);
  ExpectPicture("contracts-child-grids.png");
}

TEST_F(SelectorOnScreen, SettlementsAsATree) {
  TCustomForm* form = Browse(29);
  ASSERT_NE(form, nullptr);
  auto* tree = Part<TcxDBTreeList>(form, u"grdMain");
  ASSERT_NE(tree, nullptr);
  tree->FullExpand();
  ExpectPicture("settlements-tree.png");
}

}  // namespace
