// The parameter dialog of a template with one parameter of every kind, docked in the main window's
// panel and drawn by the Qt backend on the offscreen platform (VESK_KEEP_PICTURES=<folder> keeps the
// picture): every row's caption is shown whole and every editor stays inside its row.

#include "../Minder/MinderFixture.h"
#include "../Qt/QtTestSupport.h"
#include "EveryTypeTemplate.h"

#include "Lumar/ClientStoreLumar.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Vcl/Metrics.h"
#include "Platform/Win/Shell.h"
#include "Reports/GetReportParameters.h"
#include "Utils/Packet/Packer.h"
#include "server/RequestHandling.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <filesystem>
#include <optional>

namespace {

using namespace minder_test;

class ReportsOnScreen : public MinderFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    MinderFixture::SetUp();
    const TSessionHeaderEvent header([this](AnsiString& id) { id = session_; });
    auto lumar = TClientStoreLumar::Create(&info_, &crypto_, TReLogonEvent(), header);
    lumar->attach(manager_.get());
    lumar->activate(manager_.get());
    reports::SetReportHost(pnlFrms);
  }
  void TearDown() override {
    reports::SetReportHost(nullptr);
    MinderFixture::TearDown();
    TClientStoreLumar::ReleaseInstance();
    qt_.reset();
  }
  // The dialog of the template with a parameter of every kind, docked in the main window; null
  // when it did not open.
  TfrmGetReportParameters* OpenEveryType() {
    main_->SetBounds(0, 0, 1000, 720);
    pnlFrms->SetBounds(0, 30, 1000, 690);
    AddEveryTypeTemplate(Demo().db);
    GenerateReport(nullptr, 0, String(), String(), {.TemplateId = kEveryType});
    if (WindowsMan->Count() != 1) return nullptr;
    Application->ProcessMessages();
    return dynamic_cast<TfrmGetReportParameters*>(WindowsMan->Items(0)->Form);
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(ReportsOnScreen, DemoRegisterAndEveryKindOfParameter) {
  main_->SetBounds(0, 0, 1000, 720);
  pnlFrms->SetBounds(0, 30, 1000, 690);
  // The demo's register: a period, a product and a format.
  GenerateReport(nullptr, 0, String(), String(), {.TemplateId = 1});
  ASSERT_EQ(WindowsMan->Count(), 1);
  auto* dialog = dynamic_cast<TfrmGetReportParameters*>(WindowsMan->Items(0)->Form);
  ASSERT_NE(dialog, nullptr);
  Application->ProcessMessages();
  QImage picture = qtui::Grab(*main_);
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) picture.save(QString::fromUtf8(keep) + "/report-register.png");
  for (const char16_t* row : {u"this_pnl_Quelm_PERIOD", u"this_pnl_Quelm_PRODUCT", u"this_pnl_Quelm_Report_Export_Format"}) {
    auto* panel = dynamic_cast<TWinControl*>(dialog->FindComponent(row));
    ASSERT_NE(panel, nullptr) << rtl::StringToUtf8(row);
    EXPECT_TRUE(panel->Showing());
    for (int i = 0; i < panel->ControlCount(); ++i) {
      TControl* c = panel->Controls(i);
      EXPECT_LE(c->Left() + c->Width(), panel->Width()) << rtl::StringToUtf8(c->Name());
      if (auto* label = dynamic_cast<TLabel*>(c)) {
        EXPECT_GE(label->Width(), vcl::TextWidth(*label->Font(), label->Caption())) << rtl::StringToUtf8(label->Caption());
      }
    }
  }
  // The rows lie under the title and above the buttons.
  auto* first = dynamic_cast<TControl*>(dialog->FindComponent(u"this_pnl_Quelm_PERIOD"));
  EXPECT_GE(first->Top(), dialog->lblReportTitle->Top() + vcl::TextHeight(*dialog->lblReportTitle->Font(), u"Р"));
  EXPECT_LT(dialog->pnlToolbar->Top(), dialog->pnlHead->Top());
  EXPECT_LT(dialog->pnlHead->Top(), dialog->pnlBody->Top());
  EXPECT_GE(dialog->lDescription->Width(), vcl::TextWidth(*dialog->lDescription->Font(), dialog->lDescription->Caption()));
  EXPECT_TRUE(dialog->btnRunReport->Showing());
  dialog->btnCloseClick(nullptr);
  Application->ProcessMessages();

  AddEveryTypeTemplate(Demo().db);
  GenerateReport(nullptr, 0, String(), String(), {.TemplateId = kEveryType});
  ASSERT_EQ(WindowsMan->Count(), 1);
  auto* every = dynamic_cast<TfrmGetReportParameters*>(WindowsMan->Items(0)->Form);
  ASSERT_NE(every, nullptr);
  Application->ProcessMessages();
  picture = qtui::Grab(*main_);
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) picture.save(QString::fromUtf8(keep) + "/report-every-kind.png");
  int rows = 0;
  for (int i = 0; i < every->pnlBody->ControlCount(); ++i) {
    auto* row = dynamic_cast<TWinControl*>(every->pnlBody->Controls(i));
    if (row == nullptr || row->Name().rfind(u"this_pnl_Quelm_", 0) != 0) continue;
    ++rows;
    EXPECT_LE(row->Top() + row->Height(), every->pnlBody->Height()) << rtl::StringToUtf8(row->Name());
    for (int k = 0; k < row->ControlCount(); ++k) {
      TControl* c = row->Controls(k);
      EXPECT_LE(c->Left() + c->Width(), row->Width()) << rtl::StringToUtf8(c->Name());
    }
  }
  EXPECT_EQ(rows, 14);
}

}  // namespace

namespace {

// Ctrl+Space under a client parameter lists the clients; Enter at once takes the first, and a letter
// typed over the pick starts a new text.
TEST_F(ReportsOnScreen, EnterInTheQuickSearchTakesTheFirstRowAndTypingReplacesThePick) {
  TfrmGetReportParameters* dialog = OpenEveryType();
  ASSERT_NE(dialog, nullptr);
  qt_test::ShowActive(*main_);
  auto* client = dynamic_cast<TcxButtonEdit*>(dialog->FindComponent(u"this_bedt_Quelm_CLIENT"));
  ASSERT_NE(client, nullptr);
  TButtonEditValue* entry = dialog->FindButtonEditValue(client->Name());
  ASSERT_NE(entry, nullptr);
  serverdb::Statement name(Demo().db, "SELECT LAST_NAME, CLIENT_ID FROM CLIENTS ORDER BY LAST_NAME, CLIENT_ID");
  ASSERT_TRUE(name.Step());
  const QString two = QString::fromUtf8(name.Text(0).c_str()).left(2);
  client->SetFocus();
  QApplication::processEvents();
  QWidget* edit = qt_test::FocusWidgetOf(*client);
  ASSERT_NE(edit, nullptr);
  qt_test::TypeText(edit, two);
  QTest::keyClick(edit, Qt::Key_Space, Qt::ControlModifier);
  Application->ProcessMessages();
  QApplication::processEvents();
  ASSERT_NE(dialog->QuickSearchList(), nullptr);
  auto* view = dynamic_cast<TcxGridTableView*>(dialog->QuickSearchList()->FindComponent(u"viwFindedValues"));
  ASSERT_NE(view, nullptr);
  const double first = view->DataController()->DataSet()->FieldByName(u"CLIENT_ID")->AsFloat();
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  Application->ProcessMessages();
  QApplication::processEvents();
  EXPECT_EQ(dialog->QuickSearchList(), nullptr) << "Enter opened the actions instead";
  EXPECT_EQ(entry->Key, first);
  EXPECT_FALSE(client->Text().empty());

  // A letter over the pick: the pick goes and the letter stands in the edit.
  edit = qt_test::FocusWidgetOf(*client);
  ASSERT_NE(edit, nullptr);
  // The closed list gave the window back (the offscreen platform has no window manager to do it).
  qt_test::ShowActive(*main_);
  QTest::mouseClick(edit, Qt::LeftButton);
  Application->ProcessMessages();
  ASSERT_EQ(QApplication::focusWidget(), edit);
  qt_test::TypeText(edit, QStringLiteral("П"));
  Application->ProcessMessages();
  EXPECT_EQ(entry->Key, 0);
  EXPECT_FALSE(client->Properties()->ReadOnly());
  EXPECT_EQ(client->Text(), u"П");
  dialog->btnCloseClick(nullptr);
  Application->ProcessMessages();
}

}  // namespace

namespace {

// A click on a yes-or-no parameter ticks it, and the run takes 1; a second click, 0.
TEST_F(ReportsOnScreen, AClickTicksAYesOrNoParameterAndTheRunTakesIt) {
  TfrmGetReportParameters* dialog = OpenEveryType();
  ASSERT_NE(dialog, nullptr);
  auto* box = dynamic_cast<TcxCheckBox*>(dialog->FindComponent(u"this_chedt_Quelm_ACTIVE"));
  ASSERT_NE(box, nullptr);
  box->SetChecked(false);
  const auto value = [&] {
    TParametersValues values;
    dialog->CollectParameterValues(values);
    for (const ParameterValue& v : values)
      if (v.Name == "ACTIVE") return v.Value.AsDouble();
    return -1.0;
  };
  qt_test::ClickOn(*box, QPoint(6, box->Height() / 2));
  EXPECT_TRUE(box->Checked());
  EXPECT_TRUE(qobject_cast<QCheckBox*>(qtui::WidgetOf(*box))->isChecked());
  EXPECT_EQ(value(), 1);
  qt_test::ClickOn(*box, QPoint(6, box->Height() / 2));
  EXPECT_FALSE(box->Checked());
  EXPECT_EQ(value(), 0);
  dialog->btnCloseClick(nullptr);
  Application->ProcessMessages();
}

}  // namespace

namespace {

// A date the list of a query follows, emptied with the keys: the refusal names the parameter, and
// the list keeps the rows it had rather than asking with no date.
TEST_F(ReportsOnScreen, AnEmptiedDateIsRefusedByNameAndTheListFollowingItKeepsItsRows) {
  TfrmGetReportParameters* dialog = OpenEveryType();
  ASSERT_NE(dialog, nullptr);
  auto* date = dynamic_cast<TcxDateEdit*>(dialog->FindComponent(u"this_dedt_Quelm_DATE"));
  auto* after = dynamic_cast<TcxLookupComboBox*>(dialog->FindComponent(u"this_ledt_Quelm_AFTER"));
  ASSERT_NE(date, nullptr);
  ASSERT_NE(after, nullptr);
  const auto type = [&](const QString& text) {
    qt_test::ClickOn(*date);
    QWidget* line = qt_test::FocusWidgetOf(*date);
    ASSERT_NE(line, nullptr);
    QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
      QTest::keyClick(line, Qt::Key_Delete);
    else
      qt_test::TypeText(line, text);
    QTest::keyClick(line, Qt::Key_Return);
    Application->ProcessMessages();
  };
  type(QStringLiteral("01.01.2000"));
  const int all = after->Properties()->ListRecordCount();
  ASSERT_GT(all, 0);

  qt_test::TNextMessageBox box;
  type(QString());
  EXPECT_EQ(box.Said(), QStringLiteral("Поле \"Дата\" не может быть пустым."));
  EXPECT_EQ(after->Properties()->ListRecordCount(), all);
  EXPECT_EQ(WindowsMan->Count(), 1);
  dialog->btnCloseClick(nullptr);
  Application->ProcessMessages();
}

}  // namespace

namespace {

// A date typed that no calendar has is named with its parameter, and the dialog stays for a better
// one; nothing runs with the date the editor held before.
TEST_F(ReportsOnScreen, AnImpossibleTypedDateIsRefusedByNameAndNothingRuns) {
  main_->SetBounds(0, 0, 1000, 720);
  pnlFrms->SetBounds(0, 30, 1000, 690);
  int runs = 0;
  SetReportRunner([&](TfrmGetReportParameters&, const TParametersValues&) { ++runs; });
  struct Restore {
    ~Restore() { SetReportRunner({}); }
  } restore;
  GenerateReport(nullptr, 0, String(), String(), {.TemplateId = 1});
  ASSERT_EQ(WindowsMan->Count(), 1);
  auto* dialog = dynamic_cast<TfrmGetReportParameters*>(WindowsMan->Items(0)->Form);
  ASSERT_NE(dialog, nullptr);
  Application->ProcessMessages();
  auto* begin = dynamic_cast<TcxDateEdit*>(dialog->FindComponent(u"this_dedt_beg_Quelm_PERIOD"));
  ASSERT_NE(begin, nullptr);
  qt_test::ClickOn(*begin);
  QWidget* line = qt_test::FocusWidgetOf(*begin);
  QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
  qt_test::TypeText(line, QStringLiteral("31.02.2025"));
  QTest::keyClick(line, Qt::Key_Return);

  qt_test::TNextMessageBox box;
  qt_test::ClickOn(*dialog->btnRunReport);
  const QString said = box.Said();
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(said.contains(QStringLiteral("31.02.2025"))) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("не дата"))) << said.toStdString();
  EXPECT_EQ(WindowsMan->Count(), 1);

  // A real date runs.
  qt_test::ClickOn(*begin);
  QTest::keyClick(qt_test::FocusWidgetOf(*begin), Qt::Key_A, Qt::ControlModifier);
  qt_test::TypeText(qt_test::FocusWidgetOf(*begin), QStringLiteral("28.02.2025"));
  QTest::keyClick(qt_test::FocusWidgetOf(*begin), Qt::Key_Return);
  qt_test::ClickOn(*dialog->btnRunReport);
  EXPECT_EQ(runs, 1);
  dialog->btnCloseClick(nullptr);
  Application->ProcessMessages();
}

}  // namespace

namespace {

// An act asks for the case it is about: run with none chosen, it says so and nothing runs; with a
// case chosen it runs for that case.
TEST_F(ReportsOnScreen, AnActWithNoCaseChosenIsRefusedByName) {
  main_->SetBounds(0, 0, 1000, 720);
  pnlFrms->SetBounds(0, 30, 1000, 690);
  std::vector<double> ran;
  SetReportRunner([&](TfrmGetReportParameters&, const TParametersValues& values) {
    for (const ParameterValue& v : values)
      if (v.Name == "CASE") ran.push_back(v.Value.AsDouble());
  });
  struct Restore {
    ~Restore() { SetReportRunner({}); }
  } restore;
  GenerateReport(nullptr, 0, String(), String(), {.TemplateId = 2});
  ASSERT_EQ(WindowsMan->Count(), 1);
  auto* dialog = dynamic_cast<TfrmGetReportParameters*>(WindowsMan->Items(0)->Form);
  ASSERT_NE(dialog, nullptr);
  qt_test::ShowActive(*main_);
  Application->ProcessMessages();
  auto* choice = dynamic_cast<TcxButtonEdit*>(dialog->FindComponent(u"this_bedt_Quelm_CASE"));
  ASSERT_NE(choice, nullptr);
  ASSERT_TRUE(choice->Text().empty());

  qt_test::TNextMessageBox box;
  qt_test::ClickOn(*dialog->btnRunReport);
  const QString said = box.Said();
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(said.contains(QStringLiteral("\"Страховой случай\": не выбрана запись"))) << said.toStdString();
  EXPECT_EQ(WindowsMan->Count(), 1);

  TButtonEditValue* entry = dialog->FindButtonEditValue(choice->Name());
  ASSERT_NE(entry, nullptr);
  entry->Key = 1;
  choice->SetText(u"С-0001");
  qt_test::ClickOn(*dialog->btnRunReport);
  EXPECT_EQ(ran, std::vector<double>{1});
  dialog->btnCloseClick(nullptr);
  Application->ProcessMessages();
}

}  // namespace

namespace {

// Answers the format question with act once it is up, for as long as it lives. Any other window
// that comes while it watches fails the test and is closed, and so is a question the answer left
// open: a run never waits for a window nobody answers.
class TQuestionAnswer {
 public:
  explicit TQuestionAnswer(std::function<void(QWidget&)> act) : act_(std::move(act)) {
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Look(); });
    timer_.start(5);
  }
  bool Asked() const { return asked_; }

 private:
  void Look() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    if (modal->windowTitle() != QStringLiteral("Формат отчета") || asked_) {
      QString said = modal->windowTitle();
      if (auto* box = qobject_cast<QMessageBox*>(modal)) said += QStringLiteral(": ") + box->text();
      ADD_FAILURE() << (asked_ ? "a window came after the question: " : "a window came instead of the question: ")
                    << said.toStdString();
      modal->close();
      return;
    }
    asked_ = true;
    act_(*modal);
    QTimer::singleShot(0, qApp, [left = QPointer<QWidget>(modal)] {
      if (left.isNull() || !left->isVisible()) return;
      ADD_FAILURE() << "the answer left the question open";
      left->close();
    });
  }
  std::function<void(QWidget&)> act_;
  QTimer timer_;
  bool asked_ = false;
};

// A template that names no format asks for one when it runs: nothing goes to the server until the
// user chooses, "Отмена" leaves the dialog as it was, and the chosen format is the one the server
// is asked for. The template's working copy lives in the user's own folder and goes with the dialog.
TEST_F(ReportsOnScreen, ATemplateWithoutAFormatAsksForOneAndItsWorkingCopyGoesWithTheDialog) {
  main_->SetBounds(0, 0, 1000, 720);
  pnlFrms->SetBounds(0, 30, 1000, 690);
  namespace fs = std::filesystem;
  const fs::path shared = folder_ / "shared-tmp";
  fs::create_directories(shared);
  const char* tmp = std::getenv("TMPDIR");
  const std::optional<std::string> oldTmp = tmp != nullptr ? std::optional<std::string>(tmp) : std::nullopt;
  ::setenv("TMPDIR", shared.c_str(), 1);
  win::RecordingShellOpener opener;
  win::SetShellOpener(&opener);
  Demo().db.Exec("UPDATE LM_TEMPLATES SET TEMPLATE_TYPE_ID = NULL WHERE LM_TEMPLATE_ID = 4");
  struct Restore {
    const std::optional<std::string>& tmp;
    ~Restore() {
      Demo().db.Exec("UPDATE LM_TEMPLATES SET TEMPLATE_TYPE_ID = 2 WHERE LM_TEMPLATE_ID = 4");
      win::SetShellOpener(nullptr);
      if (tmp)
        ::setenv("TMPDIR", tmp->c_str(), 1);
      else
        ::unsetenv("TMPDIR");
    }
  } restore{oldTmp};
  const auto files = [](const fs::path& folder) {
    std::vector<std::pair<std::string, fs::perms>> found;
    if (fs::exists(folder))
      for (const auto& entry : fs::directory_iterator(folder))
        found.emplace_back(entry.path().filename().string(), entry.status().permissions());
    return found;
  };
  const auto requests = [] {
    std::vector<std::string> formats;
    for (const server::Request& r : Demo().double_->Requests())
      if (r.operation == "GenerateReport" && r.message) {
        std::string text = server::OpenRequest(r.service, r.operation, *r.message, nullptr, 1u << 30).data;
        TPacker packet(&text);
        formats.push_back(rtl::StringToUtf8(packet.GetString(u"ReportExportFormat")));
      }
    return formats;
  };

  GenerateReport(nullptr, 0, String(), String(), {.TemplateId = 4});
  ASSERT_EQ(WindowsMan->Count(), 1);
  auto* dialog = dynamic_cast<TfrmGetReportParameters*>(WindowsMan->Items(0)->Form);
  ASSERT_NE(dialog, nullptr);
  TComponentWatch alive(dialog);
  qt_test::ShowActive(*main_);
  Application->ProcessMessages();
  // The working copy: in the user's own folder, closed to others; none in the shared one.
  const auto working = files(folder_ / "temp");
  ASSERT_EQ(working.size(), 1u);
  EXPECT_EQ(working[0].second & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  EXPECT_EQ(fs::status(folder_ / "temp").permissions(), fs::perms::owner_all);
  EXPECT_TRUE(files(shared).empty());
  ForgetCalls();

  // The question comes up; "Сформировать" waits for a choice; "Отмена" sends nothing.
  const auto button = [](QWidget& window, const QString& text) -> QAbstractButton* {
    for (QAbstractButton* b : window.findChildren<QAbstractButton*>())
      if (b->text() == text) return b;
    return nullptr;
  };
  const auto label = [](QWidget& window) {
    QStringList texts;
    for (QLabel* l : window.findChildren<QLabel*>())
      if (l->isVisible()) texts << l->text();
    return texts.join(QLatin1Char('|'));
  };
  {
    TQuestionAnswer answer([&](QWidget& window) {
      EXPECT_EQ(label(window), QStringLiteral("В шаблоне «Реестр договоров по видам "
                                              "страхования» не указан формат отчета. "
                                              "Выберите его для этого запуска:"));
      QImage picture = window.grab().toImage();
      if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
        picture.save(QString::fromUtf8(keep) + "/report-format-question.png");
      // The question is read whole, above the formats, and the buttons stand below them.
      const QList<QLabel*> labels = window.findChildren<QLabel*>();
      const QList<QGroupBox*> groups = window.findChildren<QGroupBox*>();
      ASSERT_EQ(labels.size(), 1);
      ASSERT_EQ(groups.size(), 1);
      const QLabel& question = *labels.front();
      EXPECT_GE(question.width(), window.width() * 3 / 4);
      EXPECT_LE(question.heightForWidth(question.width()), question.height());
      EXPECT_LE(question.geometry().bottom(), groups.front()->geometry().top());
      for (QAbstractButton* b : {button(window, QStringLiteral("Сформировать")), button(window, QStringLiteral("Отмена"))})
        if (b != nullptr) { EXPECT_GE(b->mapTo(&window, QPoint(0, 0)).y(), groups.front()->geometry().bottom()); }
      QAbstractButton* ok = button(window, QStringLiteral("Сформировать"));
      ASSERT_NE(ok, nullptr);
      EXPECT_FALSE(ok->isEnabled());
      for (const char* format :
           {"Excel", "FastReport", "Excel и FastReport", "Plaintext (html, xml, txt)", "Предпросмотр FastReport"})
        EXPECT_NE(button(window, QString::fromUtf8(format)), nullptr) << format;
      QTest::mouseClick(button(window, QStringLiteral("Отмена")), Qt::LeftButton);
    });
    qt_test::ClickOn(*dialog->btnRunReport);
    EXPECT_TRUE(answer.Asked());
  }
  EXPECT_TRUE(requests().empty());
  ASSERT_TRUE(alive.IsAlive());
  EXPECT_EQ(dialog->btnRunReport->Tag(), 0);

  // Chosen: FastReport, which the server prints as a PDF.
  {
    TQuestionAnswer answer([&](QWidget& window) {
      QAbstractButton* fastReport = button(window, QStringLiteral("FastReport"));
      ASSERT_NE(fastReport, nullptr);
      QTest::mouseClick(fastReport, Qt::LeftButton, Qt::NoModifier, QPoint(6, fastReport->height() / 2));
      QAbstractButton* ok = button(window, QStringLiteral("Сформировать"));
      ASSERT_NE(ok, nullptr);
      EXPECT_TRUE(ok->isEnabled());
      QTest::mouseClick(ok, Qt::LeftButton);
    });
    qt_test::ClickOn(*dialog->btnRunReport);
    Application->ProcessMessages();
    EXPECT_TRUE(answer.Asked());
  }
  EXPECT_EQ(requests(), std::vector<std::string>{"2"});
  ASSERT_EQ(opener.Requests().size(), 1u);
  EXPECT_TRUE(opener.Requests()[0].file.ends_with(u".out.pdf")) << rtl::StringToUtf8(opener.Requests()[0].file);
  // The run closed the dialog, and its working copy went with it.
  EXPECT_FALSE(alive.IsAlive());
  EXPECT_TRUE(files(folder_ / "temp").empty());
  for (const auto& file : files(shared)) EXPECT_TRUE(file.first.ends_with(".out.pdf")) << file.first;
}

// Closed without a run, the dialog takes its working copy with it too.
TEST_F(ReportsOnScreen, AClosedDialogLeavesNoWorkingCopy) {
  main_->SetBounds(0, 0, 1000, 720);
  pnlFrms->SetBounds(0, 30, 1000, 690);
  GenerateReport(nullptr, 0, String(), String(), {.TemplateId = 4});
  ASSERT_EQ(WindowsMan->Count(), 1);
  auto* dialog = dynamic_cast<TfrmGetReportParameters*>(WindowsMan->Items(0)->Form);
  ASSERT_NE(dialog, nullptr);
  TComponentWatch alive(dialog);
  qt_test::ShowActive(*main_);
  Application->ProcessMessages();
  ASSERT_FALSE(std::filesystem::is_empty(folder_ / "temp"));
  qt_test::ClickOn(*dialog->btnClose);
  Application->ProcessMessages();
  EXPECT_FALSE(alive.IsAlive());
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "temp"));
}

}  // namespace

namespace {

// A number parameter given a text that is no number is refused by name at every press, as a date
// is, nothing runs, and the refused text is not remembered as 0 for the next opening.
TEST_F(ReportsOnScreen, ATypedTextThatIsNoNumberIsRefusedAtEveryPress) {
  int runs = 0;
  SetReportRunner([&](TfrmGetReportParameters&, const TParametersValues&) { ++runs; });
  struct Restore {
    ~Restore() { SetReportRunner({}); }
  } restore;
  const struct {
    const char16_t* editor;
    const char* caption;
    const char* typed;
  } kCases[] = {{u"this_sedt_Quelm_CNT", "Количество", "abc"},
                {u"this_sedt_Quelm_CNT", "Количество", "12abc"},
                {u"this_cedt_Quelm_SUM", "Сумма", "abc"},
                {u"this_cedt_Quelm_SUM", "Сумма", "12abc"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.caption) + " " + c.typed);
    TfrmGetReportParameters* dialog = OpenEveryType();
    ASSERT_NE(dialog, nullptr);
    qt_test::ShowActive(*main_);
    Application->ProcessMessages();
    auto* edit = dynamic_cast<TcxCustomEdit*>(dialog->FindComponent(c.editor));
    ASSERT_NE(edit, nullptr);
    const String before = edit->Text();
    qt_test::ClickOn(*edit);
    QWidget* line = qt_test::FocusWidgetOf(*edit);
    ASSERT_NE(line, nullptr);
    QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
    qt_test::TypeText(line, QString::fromUtf8(c.typed));
    for (int press = 1; press <= 2; ++press) {
      qt_test::TNextMessageBox box;
      qt_test::ClickOn(*dialog->btnRunReport);
      const QString said = box.Said();
      EXPECT_EQ(runs, 0) << "press " << press;
      EXPECT_TRUE(said.contains(QStringLiteral("\"") + QString::fromUtf8(c.caption) + QStringLiteral("\"")))
          << said.toStdString();
      EXPECT_TRUE(said.contains(QString::fromUtf8(c.typed))) << said.toStdString();
      EXPECT_TRUE(said.contains(QStringLiteral("не число"))) << said.toStdString();
    }
    dialog->btnCloseClick(nullptr);
    Application->ProcessMessages();
    dialog = OpenEveryType();
    ASSERT_NE(dialog, nullptr);
    edit = dynamic_cast<TcxCustomEdit*>(dialog->FindComponent(c.editor));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->Text(), before) << "nothing refused is remembered";
    dialog->btnCloseClick(nullptr);
    Application->ProcessMessages();
  }
}

// The policy's contract is chosen in a picker, as an act's case is, not typed as a bare number.
TEST_F(ReportsOnScreen, ThePolicysContractIsChosenNotTyped) {
  main_->SetBounds(0, 0, 1000, 720);
  pnlFrms->SetBounds(0, 30, 1000, 690);
  GenerateReport(nullptr, 0, String(), String(), {.TemplateId = 6});
  ASSERT_EQ(WindowsMan->Count(), 1);
  auto* dialog = dynamic_cast<TfrmGetReportParameters*>(WindowsMan->Items(0)->Form);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->FindComponent(u"this_sedt_Quelm_CONTRACT"), nullptr);
  auto* choice = dynamic_cast<TcxButtonEdit*>(dialog->FindComponent(u"this_bedt_Quelm_CONTRACT"));
  ASSERT_NE(choice, nullptr);
  EXPECT_NE(dialog->FindButtonEditValue(choice->Name()), nullptr);
  dialog->btnCloseClick(nullptr);
  Application->ProcessMessages();
}

}  // namespace

namespace {

// The register made in a format that only another program shows, on a machine with no program to
// open files with: the user is told where the report is, and the file is there; it does not vanish
// without a word.
TEST_F(ReportsOnScreen, AReportNoProgramCanOpenIsSaidWithWhereItIs) {
  main_->SetBounds(0, 0, 1000, 720);
  pnlFrms->SetBounds(0, 30, 1000, 690);
  namespace fs = std::filesystem;
  const fs::path out = folder_ / "reports-out";
  const fs::path bare = folder_ / "no-programs";
  fs::create_directories(out);
  fs::create_directories(bare);
  struct TEnv {
    const char* name;
    std::optional<std::string> was;
    TEnv(const char* n, const std::string& value) : name(n) {
      if (const char* v = std::getenv(n)) was = v;
      ::setenv(n, value.c_str(), 1);
    }
    ~TEnv() {
      if (was)
        ::setenv(name, was->c_str(), 1);
      else
        ::unsetenv(name);
    }
  };
  const TEnv tmp("TMPDIR", out.string());
  const TEnv path("PATH", bare.string());
  for (const char* format : {"PDF", "HTML", "Текст с заголовком (txt)"}) {
    SCOPED_TRACE(format);
    GenerateReport(nullptr, 0, String(), String(), {.TemplateId = 1});
    ASSERT_EQ(WindowsMan->Count(), 1);
    auto* dialog = dynamic_cast<TfrmGetReportParameters*>(WindowsMan->Items(0)->Form);
    ASSERT_NE(dialog, nullptr);
    qt_test::ShowActive(*main_);
    Application->ProcessMessages();
    auto* row = dynamic_cast<TWinControl*>(dialog->FindComponent(u"this_pnl_Quelm_Report_Export_Format"));
    ASSERT_NE(row, nullptr);
    TControl* edit = nullptr;
    for (int i = 0; i < row->ControlCount(); ++i)
      if (dynamic_cast<TcxCustomEdit*>(row->Controls(i)) != nullptr) edit = row->Controls(i);
    ASSERT_NE(edit, nullptr);
    ASSERT_EQ(qt_test::PickAtArrow(qtui::WidgetOf(*edit), QString::fromUtf8(format)), "");
    TComponentWatch alive(dialog);
    qt_test::TNextMessageBox box;
    qt_test::ClickOn(*dialog->btnRunReport);
    Application->ProcessMessages();
    if (alive.IsAlive()) {
      dialog->btnCloseClick(nullptr);
      Application->ProcessMessages();
    }
    const QString said = box.Said();
    EXPECT_TRUE(said.contains(QStringLiteral("xdg-open"))) << said.toStdString();
    const qsizetype from = said.indexOf(QStringLiteral("«")) + 1, to = said.indexOf(QStringLiteral("»"));
    ASSERT_GT(to, from) << said.toStdString();
    const std::string file = said.mid(from, to - from).toStdString();
    EXPECT_TRUE(file.find("Реестр договоров за период") != std::string::npos) << file;
    EXPECT_TRUE(fs::is_regular_file(file) && fs::file_size(file) > 0) << file;
  }
}

}  // namespace
