// The shell's windows drawn by the Qt backend on the offscreen platform, against reference
// pictures (VESK_UPDATE_PICTURES=1 writes them anew).

#include "App/ClientSettings.h"
#include "App/Loading.h"
#include "App/WindowsPanelManager.h"
#include "AppTestSupport.h"

#include "../Qt/QtTestSupport.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolTip>

#include <gtest/gtest.h>

#include <functional>

namespace {

QString Reference(const char* name) {
  const char* dir = std::getenv("VESK_TEST_FIXTURES");
  return QString::fromUtf8((std::string(dir ? dir : "tests/fixtures") + "/App/" + name).c_str());
}

void ExpectPicture(const TControl& window, const char* name) {
  QImage picture = qtui::Grab(window);
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) picture.save(QString::fromUtf8(keep) + "/" + name);
  qtui::TImageComparison c = qtui::CompareWithReference(picture, Reference(name));
  EXPECT_TRUE(c.Matches(0.002)) << name << ": " << c.Differing << " of " << c.Total << " pixels differ";
}

}  // namespace

TEST(App, LoadingAndSettingsWindowsOnScreen) {
  qt_test::TQtSession qt;
  app_test::UserWorld user;
  Application->SetTitle(u"Страхование: учет договоров");
  {
    TfrmLoading loading(nullptr);
    loading.SetProgress(40);
    loading.ShowForm();
    loading.Renew();
    ExpectPicture(loading, "loading.png");
  }
  app_test::UserWorld::Plant(u"ConnectTimeout", u"600000");
  auto* settings = new TfrmClientSettings(nullptr);
  settings->Show();
  ExpectPicture(*settings, "client-settings.png");
  delete settings;
}

TEST(App, WindowStripOnScreen) {
  qt_test::TQtSession qt;
  app_test::UserWorld user;
  TForm main(nullptr);
  main.SetCaption(u"Главное окно");
  main.SetBounds(0, 0, 640, 120);
  auto* sbForms = new TScrollBox(&main);
  sbForms->SetParent(&main);
  sbForms->SetBorderStyle(bsNone);
  sbForms->SetBounds(0, 0, 600, 27);
  auto* pnlForms = new TPanel(&main);
  pnlForms->SetParent(sbForms);
  pnlForms->SetBevelOuter(bvNone);
  pnlForms->SetColor(kStripPanelColor);
  pnlForms->SetBounds(0, 0, 600, 25);
  auto* pnlScrollForms = new TPanel(&main);
  pnlScrollForms->SetParent(&main);
  pnlScrollForms->SetBounds(600, 0, 40, 25);
  auto* back = new TImage(&main);
  back->SetParent(pnlScrollForms);
  auto* forward = new TImage(&main);
  forward->SetParent(pnlScrollForms);
  auto* title = new TLabel(&main);
  title->SetParent(&main);
  title->SetBounds(8, 40, 400, 20);
  title->Font()->SetStyle(TFontStyles{fsBold});
  auto* header = new TImage(&main);
  header->SetParent(&main);
  main.Show();
  TWindowsPanelManager strip(pnlForms, sbForms, back, forward, title, header, pnlScrollForms);
  std::vector<std::unique_ptr<TForm>> windows;
  for (const char16_t* caption :
       {u"Клиенты", u"Договор № 17", u"Страховые случаи", u"Заявления о выплате страхового возмещения"}) {
    windows.push_back(std::make_unique<TForm>(nullptr));
    windows.back()->SetCaption(caption);
    strip.AddNewForm(windows.back().get(), true, true, false);
  }
  strip.ActivateForm(windows[1].get());
  ExpectPicture(main, "window-strip.png");
  // Each tab reads from the start of its caption, cut with "…" where it is too long for the tab
  // (the current one beside its close glyph); the tool tip holds the caption whole.
  for (int i = 0; i < strip.Count(); ++i) {
    TWindowsPanelManagerButton* button = strip.Items(i);
    SCOPED_TRACE(button->Form->Caption().size());
    auto* line = qtui::WidgetOf(*button->Edit)->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    QStyleOptionFrame option;
    option.initFrom(line);
    option.lineWidth = line->hasFrame() ? line->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, line) : 0;
    const QRect room = line->style()->subElementRect(QStyle::SE_LineEditContents, &option, line);
    EXPECT_LE(QFontMetrics(line->font()).horizontalAdvance(line->text()), room.width() - 4) << line->text().toStdString();
    const QString caption = QString::fromStdU16String(button->Form->Caption());
    EXPECT_TRUE(caption.startsWith(line->text().chopped(line->text().endsWith(u'…') ? 1 : 0)));
    EXPECT_EQ(line->text().endsWith(u'…'), line->text() != caption);
    EXPECT_EQ(button->Edit->Hint(), button->Form->Caption());
    EXPECT_EQ(button->Panel->Hint(), button->Form->Caption());
  }
  EXPECT_TRUE(strip.Items(3)->Edit->Text().ends_with(u"…"));
  // The mouse resting on the cut tab shows the caption whole.
  QWidget* cut = qtui::WidgetOf(*strip.Items(3)->Edit)->findChild<QLineEdit*>();
  QHelpEvent rest(QEvent::ToolTip, QPoint(5, 5), cut->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(cut, &rest);
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Заявления о выплате страхового возмещения"));
  QToolTip::hideText();
  // A click anywhere on a tab brings its window: on the caption, the picture or the edge.
  struct Place {
    const char* name;
    std::function<QWidget*(TWindowsPanelManagerButton*)> widget;
  };
  const Place places[] = {
      {"caption", [](TWindowsPanelManagerButton* b) { return qtui::WidgetOf(*b->Edit)->findChild<QLineEdit*>(); }},
      {"picture", [](TWindowsPanelManagerButton* b) { return qtui::WidgetOf(*b->Image); }},
      {"edge", [](TWindowsPanelManagerButton* b) { return qtui::WidgetOf(*b->Shape); }},
  };
  for (const Place& place : places) {
    for (int i = 0; i < strip.Count(); ++i) {
      TWindowsPanelManagerButton* button = strip.Items(i);
      if (strip.CurrentButton() == button) continue;
      SCOPED_TRACE(std::string(place.name) + " of tab " + std::to_string(i));
      QWidget* w = place.widget(button);
      ASSERT_NE(w, nullptr);
      QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, place.name == std::string("edge") ? QPoint(2, 2) : w->rect().center());
      Application->ProcessMessages();
      EXPECT_EQ(strip.CurrentButton(), button);
    }
  }
}
