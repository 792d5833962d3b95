// The generated forms of the demo database drawn by the Qt backend on the offscreen platform,
// against reference pictures (VESK_UPDATE_PICTURES=1 writes them anew, VESK_KEEP_PICTURES=<folder>
// keeps what was drawn).

#include "FormsFixture.h"

#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/Metrics.h"
#include "Platform/Vcl/GraphicFiles.h"

#include "../Qt/QtTestSupport.h"

namespace forms_test {
namespace {

QString Reference(const std::string& name) { return QString::fromStdString(FixturePath(name).string()); }

void ExpectPicture(const TControl& window, const std::string& name) {
  QImage picture = qtui::Grab(window);
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
    picture.save(QString::fromUtf8(keep) + "/" + QString::fromStdString(name));
  const qtui::TImageComparison c = qtui::CompareWithReference(picture, Reference(name));
  EXPECT_TRUE(c.Matches(0.002)) << name << ": " << c.Differing << " of " << c.Total << " pixels differ";
}

class FormsOnScreen : public FormsFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    FormsFixture::SetUp();
  }
  void TearDown() override {
    FormsFixture::TearDown();
    qt_.reset();
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(FormsOnScreen, ContractsFormEachTab) {
  TWinControl* form = BuildForm(demo::kContracts);
  ASSERT_NE(form, nullptr);
  // As the controller shows it: wide enough for the editors and the buttons beside them.
  form->SetBounds(0, 0, 900, 640);
  form->Show();
  auto* pages = dynamic_cast<TcxPageControl*>(form->FindComponent(u"pnlPageControl"));
  ASSERT_NE(pages, nullptr);
  for (int i = 0; i < pages->PageCount(); ++i) {
    pages->SetActivePageIndex(i);
    ExpectPicture(*form, "contracts-tab" + std::to_string(i + 1) + ".png");
  }
}

TEST_F(FormsOnScreen, CasesFormFromItsLayout) {
  TWinControl* form = BuildForm(demo::kInsuranceCases);
  ASSERT_NE(form, nullptr);
  form->SetBounds(0, 0, 720, 480);
  form->Show();
  ExpectPicture(*form, "insurance-cases.png");
  auto* pages = dynamic_cast<TcxPageControl*>(form->FindComponent(u"pnlPageControl"));
  ASSERT_NE(pages, nullptr);
  pages->SetActivePageIndex(1);
  ExpectPicture(*form, "insurance-cases-claims.png");
}

// Wide or narrow, the case form's layout ends inside what its tab shows: no control runs under the
// right edge or the scroll bar, so no horizontal scroll bar, and the layout's button shows its
// caption beside its glyph.
TEST_F(FormsOnScreen, CasesFormFitsItsWidth) {
  TWinControl* form = BuildForm(demo::kInsuranceCases);
  ASSERT_NE(form, nullptr);
  form->Show();
  auto* body = dynamic_cast<TScrollBox*>(form->FindComponent(u"pnlBody"));
  ASSERT_NE(body, nullptr);
  auto* recalc = dynamic_cast<TcxButton*>(form->FindComponent(u"btnUserButton1"));
  ASSERT_NE(recalc, nullptr);
  for (const int width : {720, 1600}) {
    SCOPED_TRACE(width);
    form->SetBounds(0, 0, width, 520);
    Application->ProcessMessages();
    const int room = body->ClientWidth() - GetSystemMetrics(SM_CXVSCROLL);
    // What the layout placed, in the tab and in its boxes; the builder's row strips below it keep
    // their own width, only what they hold counts.
    for (int i = 0; i < form->ComponentCount(); ++i) {
      auto* control = dynamic_cast<TControl*>(form->Components(i));
      if (control == nullptr || !control->Visible() || control == body || !body->ContainsControl(control)) continue;
      if (control->Parent() != body && control->Parent()->Parent() != body) continue;
      if (control->Name().rfind(u"DynamicPanel", 0) == 0) continue;
      int right = control->Left() + control->Width();
      if (control->Parent() != body) right += control->Parent()->Left();
      EXPECT_LE(right, room) << rtl::StringToUtf8(control->Name());
    }
    EXPECT_FALSE(body->HorzScrollBar()->IsScrollBarVisible());
    EXPECT_EQ(recalc->Caption(), u"Пересчитать ущерб");
    EXPECT_GE(recalc->Width(), vcl::TextWidth(*recalc->Font(), recalc->Caption()) + 16);
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
      qtui::Grab(*form).save(QString::fromUtf8(keep) + "/insurance-cases-" + QString::number(width) + ".png");
  }
}

}  // namespace
}  // namespace forms_test

namespace forms_test {
namespace {

// A BMP is read by the model; other formats by the decoder the backend installs.
TEST(FormsPictures, PicturesOfOtherFormatsComeThroughTheBackend) {
  const auto folder = std::filesystem::temp_directory_path() / ("vesk-forms-pictures-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  QImage source(4, 3, QImage::Format_RGB32);
  source.fill(QColor(10, 200, 30));
  const std::string png = (folder / "glyph.png").string();
  ASSERT_TRUE(source.save(QString::fromStdString(png)));
  TBitmap bitmap;
  EXPECT_THROW(LoadBitmapFile(rtl::Utf8ToString(png), &bitmap), EInvalidGraphic);
  {
    qt_test::TQtSession qt;
    LoadBitmapFile(rtl::Utf8ToString(png), &bitmap);
    EXPECT_EQ(bitmap.Width(), 4);
    EXPECT_EQ(bitmap.Height(), 3);
    EXPECT_EQ(bitmap.Pixel(1, 1), RGB(10, 200, 30));
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace forms_test
