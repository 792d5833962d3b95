// A system trigger's parameter dialog drawn by the Qt backend on the offscreen platform against its
// reference picture (VESK_UPDATE_PICTURES=1 writes it anew, VESK_KEEP_PICTURES=<folder> keeps what
// was drawn).

#include "MinderFixture.h"

#include "../Qt/QtTestSupport.h"

namespace {

using namespace minder_test;

class MinderTriggersOnScreen : public MinderFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    MinderFixture::SetUp();
  }
  void TearDown() override {
    MinderFixture::TearDown();
    qt_.reset();
  }
  void ExpectPicture(const QImage& picture, const std::string& name) {
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
      picture.save(QString::fromUtf8(keep) + "/" + QString::fromStdString(name));
    const char* root = std::getenv("VESK_TEST_FIXTURES");
    const std::string path = std::string(root != nullptr ? root : "tests/fixtures") + "/Minder/" + name;
    const qtui::TImageComparison c = qtui::CompareWithReference(picture, QString::fromStdString(path));
    EXPECT_TRUE(c.Matches(0.002)) << name << ": " << c.Differing << " of " << c.Total << " pixels differ";
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(MinderTriggersOnScreen, TheCloseCaseDialog) {
  Open(Request(demo::kInsuranceCases, 3001));
  ASSERT_EQ(WindowsMan->Count(), 1);
  TCustomForm* form = Docked();
  auto* button = dynamic_cast<TControl*>(form->FindComponent(u"btnUserButton7"));
  ASSERT_NE(button, nullptr);
  // Inside the dialog's modal loop: the date fixed (it starts as today), the picture taken, then
  // the dialog cancelled as the user does.
  bool drawn = false;
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    timer->stop();
    timer->deleteLater();
    for (int i = 0; i < Application->ComponentCount(); ++i) {
      auto* dialog = dynamic_cast<TCustomForm*>(Application->Components(i));
      if (dialog == nullptr || qtui::WidgetOf(*dialog) != modal) continue;
      dynamic_cast<TcxDateEdit*>(dialog->FindComponent(u"datCLOSE_DATE"))->SetDate(45500);
      QApplication::processEvents();
      ExpectPicture(qtui::Grab(*dialog), "close-case-dialog.png");
      drawn = true;
      dialog->SetModalResult(mrCancel);
    }
  });
  timer->start(5);
  EXPECT_FALSE(MinderOf(form)->ChangesTracer->CheckTriggers(button, 10));
  EXPECT_TRUE(drawn);
}

}  // namespace
