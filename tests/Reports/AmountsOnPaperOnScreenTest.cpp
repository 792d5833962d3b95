// The largest amount a user can keep, 99 999 999 999 999,99, printed through each of the demo's
// reports as a user prints them, on the offscreen platform: the policy from the contract's print
// menu, "Печать полиса" as an operator, the case act from the print button of the cases' list, and
// the two registers from the templates' list and their dialogs. The PDF's text shows it to the
// tiyn, with its sums and its words, and no number of a report's narrow cells shows cut to another
// number.

#include "../Report/ReportTestSupport.h"
#include "PrintingOnScreenFixture.h"

#include "Lumar/ClientStoreLumar.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Report/CairoPainter.h"
#include "Platform/Rtl/Currency.h"
#include "Platform/Rtl/ScopeGuard.h"
#include "Reports/GetReportParameters.h"
#include "Reports/TemplatesList.h"

#include <QTest>

namespace {

using namespace printing_test;

constexpr std::int64_t kLargest = 999999999999999900;  // ten-thousandths
constexpr std::int64_t kLong = 999999999987655000;     // 99 999 999 998 765,50

// The PDF's text without its blanks, so that thousands separators and line breaks do not matter.
// VESK_KEEP_PICTURES=<folder> keeps the PDF there.
std::string PdfText(const std::string& file) {
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
    std::filesystem::copy_file(file, std::filesystem::path(keep) / ("amounts-" + std::filesystem::path(file).filename().string()),
                               std::filesystem::copy_options::overwrite_existing);
  const std::string text = report_test::Shell("pdftotext -layout '" + file + "' -");
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' || text[i] == '\n') continue;
    if (text.compare(i, 2, "\xC2\xA0") == 0) {
      ++i;
      continue;
    }
    if (text.compare(i, 3, "\xE2\x80\xAF") == 0) {
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

// An amount as the reports print it, without its blanks.
std::string Printed(std::int64_t scaled) {
  std::string text = rtl::StringToUtf8(FormatCurr(u"0.00", Currency::FromScaled(scaled)));
  return text;
}

class AmountsOnPaper : public PrintingOnScreenFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    PrintingFixture::SetUp();
    Connect();
  }
  void TearDown() override {
    Disconnect();
    PrintingFixture::TearDown();
    TClientStoreLumar::ReleaseInstance();
    if (!relogging_) qt_.reset();
  }
  // Another user's session on the same screen.
  void LogOnAs(const String& user) {
    relogging_ = true;
    PrintingFixture::LogOnAs(user);
    relogging_ = false;
    // What the fixture's set-up gave the first session, the new one's too.
    win::SetShellOpener(&shell_);
    std::filesystem::create_directories(files_);
    std::filesystem::create_directories(folder_ / "tmp");
    ::setenv("TMPDIR", (folder_ / "tmp").c_str(), 1);
    Connect();
  }
  void Connect() {
    const TSessionHeaderEvent header([this](AnsiString& id) { id = session_; });
    auto lumar = TClientStoreLumar::Create(&info_, &crypto_, TReLogonEvent(), header);
    lumar->attach(manager_.get());
    lumar->activate(manager_.get());
    minder::SetMinderReports(&reports::MinderReports());
    reports::ConnectReportGeneration();
    reports::SetReportHost(pnlFrms);
  }
  void Disconnect() {
    reports::SetReportHost(nullptr);
    forms::SetGenerateReport({});
    minder::SetMinderReports(nullptr);
  }
  // An amount of a row set for the test, and set back after it.
  void SetAmount(const std::string& table, const std::string& column, const std::string& where, std::int64_t scaled) {
    serverdb::Statement old(Demo().db, "SELECT " + column + ", rowid FROM " + table + " WHERE " + where);
    std::string undo;
    while (old.Step())
      undo += "UPDATE " + table + " SET " + column + " = " + (old.IsNull(0) ? std::string("NULL") : old.Text(0)) +
              " WHERE rowid = " + old.Text(1) + ";";
    Change("UPDATE " + table + " SET " + column + " = " + std::to_string(scaled) + " WHERE " + where, undo);
  }
  std::int64_t Scalar(const std::string& sql) { return serverdb::QueryInt(Demo().db, sql).value_or(-1); }

  // The dialog a template opens, docked in the main window.
  TfrmGetReportParameters* Dialog() {
    for (int i = WindowsMan->Count() - 1; i >= 0; --i)
      if (auto* d = dynamic_cast<TfrmGetReportParameters*>(WindowsMan->Items(i)->Form)) return d;
    return nullptr;
  }
  // The template's dialog as the user opens it: the template's row clicked in the templates' list,
  // then «Сформировать»; null when none opened.
  TfrmGetReportParameters* FromTemplatesList(const QString& name) {
    auto* list = new TfrmTemplatesList(nullptr);
    list->SetParent(pnlFrms);
    list->SetAlign(alClient);
    list->SetBorderStyle(bsNone);
    list->OpenForm();
    qt_test::ShowActive(*main_);
    Application->ProcessMessages();
    QAbstractItemView* rows = qt_test::ItemViewOf(*list->grdTemplates);
    const QModelIndex row = rows != nullptr ? qt_test::CellShowing(*rows, name) : QModelIndex();
    EXPECT_TRUE(row.isValid()) << "the list shows " << name.toStdString();
    if (!row.isValid()) return nullptr;
    rows->scrollTo(row);
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::NoModifier, rows->visualRect(row).center());
    Application->ProcessMessages();
    qt_test::ClickOn(*list->btnReport);
    return Dialog();
  }
  // Types the period into the dialog's two dates and runs it: the PDF it opens, or empty.
  std::string RunPeriod(TfrmGetReportParameters& dialog, const QString& from, const QString& to) {
    qt_test::ShowActive(*main_);
    Application->ProcessMessages();
    for (const auto& [name, date] : {std::pair{u"this_dedt_beg_Quelm_PERIOD", from}, std::pair{u"this_dedt_end_Quelm_PERIOD", to}}) {
      auto* edit = dynamic_cast<TcxDateEdit*>(dialog.FindComponent(name));
      EXPECT_NE(edit, nullptr);
      if (edit == nullptr) return {};
      qt_test::ClickOn(*edit);
      QWidget* line = qt_test::FocusWidgetOf(*edit);
      QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
      qt_test::TypeText(line, date);
      QTest::keyClick(line, Qt::Key_Tab);
    }
    return Run(dialog);
  }
  std::string Run(TfrmGetReportParameters& dialog) {
    const std::size_t opened = shell_.Requests().size();
    qt_test::ClickOn(*dialog.btnRunReport);
    Application->ProcessMessages();
    if (shell_.Requests().size() != opened + 1) return {};
    return rtl::StringToUtf8(shell_.Requests().back().file);
  }

  std::unique_ptr<qt_test::TQtSession> qt_;
  bool relogging_ = false;
};

TEST_F(AmountsOnPaper, TheLargestAmountPrintsToTheTiynOnEveryDemoReport) {
  // An operator: the print trigger is given to the operators' role, the reports to all.
  LogOnAs(u"ivanova");
  main_->SetBounds(0, 0, 1100, 760);
  pnlFrms->SetBounds(0, 30, 1100, 730);
  const std::string largest = Printed(kLargest);
  ASSERT_EQ(largest, "99999999999999,99");
  // A contract, its objects, a case with its claims at the largest amount; another case's damage
  // too wide for the register's cell.
  const std::int64_t act = Scalar("SELECT min(CASE_ID) FROM CLAIMS");
  const std::int64_t other = Scalar("SELECT max(CASE_ID) FROM INSURANCE_CASES WHERE CASE_ID <> " + std::to_string(act));
  SetAmount("CONTRACTS", "INSURED_AMOUNT", "CONTRACT_ID = 2001", kLargest);
  SetAmount("CONTRACTS", "PREMIUM", "CONTRACT_ID = 2001", kLargest);
  SetAmount("INSURED_OBJECTS", "OBJECT_VALUE_AMOUNT", "CONTRACT_ID = 2001", kLargest);
  SetAmount("INSURANCE_CASES", "DECLARED_DAMAGE", "CASE_ID = " + std::to_string(act), kLargest);
  SetAmount("INSURANCE_CASES", "PAYOUT_AMOUNT", "CASE_ID = " + std::to_string(act), kLargest);
  SetAmount("CLAIMS", "CLAIM_AMOUNT", "CASE_ID = " + std::to_string(act), kLargest);
  SetAmount("INSURANCE_CASES", "DECLARED_DAMAGE", "CASE_ID = " + std::to_string(other), kLong);
  vcl::TUiScript ui;

  // The policy, from the contract's print menu: its preview's pages as a PDF.
  TMinder* contract = OpenContract(2001);
  ASSERT_NE(contract, nullptr);
  auto* print = dynamic_cast<TControl*>(contract->CreatedForm()->FindComponent(u"btnPrint"));
  ASSERT_NE(print, nullptr);
  qt_test::ShowActive(*main_);
  Application->ProcessMessages();
  std::string policy;
  ui.OnModal([&](TCustomForm& modal) {
    modal.SetModalResult(mrCancel);
    auto* preview = dynamic_cast<TfrxPreviewForm*>(&modal);
    ASSERT_TRUE(preview != nullptr && preview->View->Document() != nullptr);
    const std::string file = (files_ / "policy.pdf").string();
    frx::RenderPdfFile(*preview->View->Document(), {u"Полис", u"ivanova", u"Полис"}, rtl::Utf8ToString(file));
    policy = PdfText(file);
  });
  {
    qt_test::TRealMenus menus(&ui);
    ASSERT_EQ(qt_test::PickFromMenuOf(*print, QStringLiteral("Полис")), "");
  }
  ASSERT_FALSE(policy.empty()) << "the policy's preview came; told: "
                                << rtl::StringToUtf8(ui.Texts().empty() ? String() : ui.Texts().back());
  EXPECT_NE(policy.find("Страховаясумма:" + largest), std::string::npos) << policy;
  EXPECT_NE(policy.find("Страховаяпремия:" + largest), std::string::npos) << policy;
  EXPECT_NE(policy.find(largest), policy.rfind(largest)) << "the object's value too\n" << policy;
  EXPECT_NE(policy.find("девяностодевятьтенге99тиын"), std::string::npos) << "the premium in words\n" << policy;
  CloseAll();

  // The act of the case, from the print button of the cases' list with the case's row chosen: the
  // list's one report, run at once.
  Change("INSERT INTO TABLES_REPORTS (TABLE_REPORT_ID, TABLE_ID, TABLE_REPORT, LM_TEMPLATE_ID) VALUES (90, " +
             std::to_string(serverdb::demo::kInsuranceCases) + ", 'Акт о страховом случае', 2)",
         "DELETE FROM TABLES_REPORTS WHERE TABLE_REPORT_ID = 90");
  TCustomForm* cases = ListAt(serverdb::demo::kInsuranceCases, static_cast<double>(act));
  ASSERT_NE(cases, nullptr);
  auto* printCases = dynamic_cast<TControl*>(cases->FindComponent(u"btnPrint"));
  ASSERT_NE(printCases, nullptr);
  std::size_t opened = shell_.Requests().size();
  qt_test::ClickOn(*printCases, QPoint(8, qtui::WidgetOf(*printCases)->height() / 2));
  Application->ProcessMessages();
  ASSERT_EQ(shell_.Requests().size(), opened + 1)
      << "the act opened; " << rtl::StringToUtf8(ui.Texts().empty() ? String() : ui.Texts().back());
  const std::string actText = PdfText(rtl::StringToUtf8(shell_.Requests().back().file));
  EXPECT_NE(actText.find("Заявленныйущерб:" + largest), std::string::npos) << actText;
  EXPECT_NE(actText.find("Суммавыплаты:" + largest), std::string::npos) << actText;

  // The registers from their dialogs: every amount and every total whole, the long damage too.
  struct Register {
    QString name;
    QString from, to;
    std::vector<std::string> totals;  // of the whole and of the largest amount's group
    std::string long_;
  } registers[] = {
      {QStringLiteral("Реестр договоров по видам страхования"), QStringLiteral("01.01.2000"), QStringLiteral("31.12.2100"),
       {"SELECT SUM(INSURED_AMOUNT) FROM CONTRACTS",
        "SELECT SUM(INSURED_AMOUNT) FROM CONTRACTS WHERE PRODUCT_ID = (SELECT PRODUCT_ID FROM CONTRACTS WHERE CONTRACT_ID = 2001)"},
       ""},
      {QStringLiteral("Реестр страховых случаев за период"), QStringLiteral("01.01.2000"), QStringLiteral("31.12.2100"), {"SELECT SUM(DECLARED_DAMAGE) FROM INSURANCE_CASES"},
       Printed(kLong)},
  };
  for (const Register& r : registers) {
    SCOPED_TRACE(r.name.toStdString());
    TfrmGetReportParameters* dialog = FromTemplatesList(r.name);
    ASSERT_NE(dialog, nullptr);
    const std::string file = RunPeriod(*dialog, r.from, r.to);
    ASSERT_FALSE(file.empty()) << "the register opened";
    const std::string text = PdfText(file);
    EXPECT_NE(text.find(largest), std::string::npos) << text;
    for (const std::string& total : r.totals) {
      EXPECT_NE(text.find(Printed(Scalar(total))), std::string::npos) << Printed(Scalar(total)) << "\n" << text;
    }
    if (!r.long_.empty()) {
      EXPECT_NE(text.find(r.long_), std::string::npos) << r.long_ << "\n" << text;
    }
    EXPECT_EQ(text.find("##"), std::string::npos) << "the register's cells hold its numbers\n" << text;
    CloseAll();
  }

  // "Печать полиса", the operators' trigger of the print menu.
  contract = OpenContract(2001);
  ASSERT_NE(contract, nullptr);
  print = dynamic_cast<TControl*>(contract->CreatedForm()->FindComponent(u"btnPrint"));
  ASSERT_NE(print, nullptr);
  qt_test::ShowActive(*main_);
  Application->ProcessMessages();
  opened = shell_.Requests().size();
  {
    qt_test::TRealMenus menus(&ui);
    ASSERT_EQ(qt_test::PickFromMenuOf(*print, QStringLiteral("Печать полиса")), "");
  }
  // The policy's contract comes with the trigger: it prints at once.
  ASSERT_EQ(shell_.Requests().size(), opened + 1) << rtl::StringToUtf8(ui.Texts().empty() ? String() : ui.Texts().back());
  const std::string printed = rtl::StringToUtf8(shell_.Requests().back().file);
  ASSERT_TRUE(printed.ends_with(".pdf")) << printed;
  const std::string trigger = PdfText(printed);
  EXPECT_NE(trigger.find("Страховаясумма:" + largest), std::string::npos) << trigger;
  EXPECT_NE(trigger.find("Страховаяпремия:" + largest), std::string::npos) << trigger;
  EXPECT_TRUE(ui.Texts().empty()) << rtl::StringToUtf8(ui.Texts().empty() ? String() : ui.Texts()[0]);
}

}  // namespace
