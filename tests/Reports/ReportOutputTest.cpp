// Running a report over real Ice against the double on its demo database: the output names, the
// requests of each run, the documents of every format, the protected PDF, the archive, and the
// clicks that cannot run.

#include "Platform/Rtl/ScopeGuard.h"
#include "../Minder/MinderFixture.h"
#include "../Utils/LogTestSupport.h"
#include "XlsxReadBack.h"

#include "Lumar/ClientStoreLumar.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Report/Fp3.h"
#include "Platform/Report/frxPreview.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Win/Shell.h"
#include "Reports/GetReportParameters.h"
#include "Reports/ReportOutput.h"
#include "Utils/Metadata/MessageUtils.h"
#include "Utils/Text/TextUtils.h"
#include "server/RequestHandling.h"
#include "server/db/ReportDocuments.h"
#include "server/db/Reports.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace minder_test;
using server::Answer;
using server::Service;

TDateTime At(int y, int mo, int d, int h, int mi, int s, int ms) { return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, ms); }

// ---- names -----------------------------------------------------------------------------------

TEST(ReportFileNames, NamesForcedExtensionsAndStamps) {
  struct Case {
    const char16_t* name;
    TDateTime at;
    const char16_t* base;
    const char16_t* extension;
  } cases[] = {
      {u"Акт 1/2", At(2024, 3, 5, 14, 7, 9, 5), u"/t/Акт 1_2_2024030514070905", u""},
      {u"Счёт|.docx", At(2024, 3, 5, 14, 7, 9, 5), u"/t/Счёт_2024030514070905", u".docx"},
      {u"|Счёт.docx", At(2024, 3, 5, 14, 7, 9, 5), u"/t/_Счёт.docx_2024030514070905", u""},
      {u"Отчёт|.PDF", At(2024, 3, 5, 14, 7, 9, 123), u"/t/Отчёт_20240305140709123", u".PDF"},
      {u"a\"b?c*d\\e:f<g>h", At(2024, 12, 31, 23, 59, 59, 0), u"/t/a_b_c_d_e_f_g_h_2024123123595900", u""},
      // A name that is not "name|.ext" keeps its bars as "_" and the format's extension.
      {u"Итог|за год", At(2024, 3, 5, 14, 7, 9, 50), u"/t/Итог_за год_2024030514070950", u""},
      // Only document types are forced: the server's bytes never become a program or a script.
      {u"x|.exe", At(2024, 3, 5, 14, 7, 9, 5), u"/t/x_.exe_2024030514070905", u""},
      {u"x|.sh", At(2024, 3, 5, 14, 7, 9, 5), u"/t/x_.sh_2024030514070905", u""},
      {u"x|.desktop", At(2024, 3, 5, 14, 7, 9, 5), u"/t/x_.desktop_2024030514070905", u""},
  };
  for (const Case& c : cases) {
    const reports::TReportFileName n = reports::ReportFileName(u"/t", c.name, c.at);
    EXPECT_EQ(n.Base, c.base) << rtl::StringToUtf8(c.name);
    EXPECT_EQ(n.Extension, c.extension) << rtl::StringToUtf8(c.name);
  }
  const std::pair<int, const char16_t*> defaults[] = {{0, u".out.xls"}, {1, u".out.xls"}, {2, u".out.pdf"}, {3, u".out.xls"},
                                                      {4, u".out.txt"}, {5, u".out.pdf"}, {6, u".html"},    {7, u".pdf"},
                                                      {8, u".xls"},     {9, u".doc"},     {10, u".txt"},    {11, u".xlsx"},
                                                      {12, u""},        {-1, u""}};
  for (const auto& [format, extension] : defaults) EXPECT_EQ(reports::DefaultExtension(format), extension) << format;
}

// ---- runs over Ice ---------------------------------------------------------------------------

std::string Slurp(const String& file) {
  std::ifstream in(rtl::StringToUtf8(file), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Command(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// A line of pdfinfo's report by its key, without the padding.
std::string PdfInfo(const std::string& file, const std::string& key) {
  const std::string all = Command("pdfinfo '" + file + "'");
  const std::size_t at = all.find("\n" + key + ":");
  if (at == std::string::npos) return "<" + all + ">";
  const std::size_t start = all.find_first_not_of(' ', at + key.size() + 2);
  return all.substr(start, all.find('\n', start) - start);
}

class ReportOutput : public MinderFixture {
 protected:
  void SetUp() override {
    MinderFixture::SetUp();
    info_.ConnectName = u"admin";
    out_ = folder_ / "out";
    std::filesystem::create_directories(out_);
    const char* tmp = std::getenv("TMPDIR");
    oldTmp_ = tmp != nullptr ? std::optional<std::string>(tmp) : std::nullopt;
    ::setenv("TMPDIR", out_.c_str(), 1);
    win::SetShellOpener(&opener_);
    const TSessionHeaderEvent header([this](AnsiString& id) { id = session_; });
    auto lumar = TClientStoreLumar::Create(&info_, &crypto_, TReLogonEvent(), header);
    lumar->attach(manager_.get());
    lumar->activate(manager_.get());
    reports::SetReportHost(pnlFrms);
    ForgetCalls();
  }
  void TearDown() override {
    Demo().double_->ClearScripts();
    Demo().double_->SetResponder({});
    rtl::SetClock(nullptr);
    Demo().db.Exec(
        "UPDATE LM_TEMPLATES SET TEMPLATE_NAME = 'Реестр договоров за период', TEMPLATE_TYPE_ID = 4, "
        "RUN_ONCE_FOR_GROUP = NULL WHERE LM_TEMPLATE_ID = 1;"
        "UPDATE LM_TEMPLATES SET TEMPLATE_NAME = 'Акт о страховом случае', TEMPLATE_TYPE_ID = 5, "
        "RUN_ONCE_FOR_GROUP = NULL WHERE LM_TEMPLATE_ID = 2;"
        "UPDATE LM_TEMPLATES SET TEMPLATE_NAME = 'Список клиентов', TEMPLATE_TYPE_ID = 1, TEMPLATE_VERSION = '1', "
        "TEMPLATE_BODY = 'Список клиентов\r\n', RUN_ONCE_FOR_GROUP = NULL WHERE LM_TEMPLATE_ID = 3;");
    reports::SetReportHost(nullptr);
    win::SetShellOpener(nullptr);
    if (oldTmp_)
      ::setenv("TMPDIR", oldTmp_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    MinderFixture::TearDown();
    TClientStoreLumar::ReleaseInstance();
  }

  // The list of clients as a template of the tables (its name and format read from its row), with
  // the workbook its file holds.
  void StoreClientListInTables() {
    serverdb::Statement st(Demo().db, "UPDATE LM_TEMPLATES SET TEMPLATE_VERSION = '2', TEMPLATE_BODY = ? WHERE LM_TEMPLATE_ID = 3");
    st.BindBlob(1, serverdb::TaggedWorkbook(u"Список клиентов", u"mdDATAКлиенты", {{u"LAST_NAME", u"Фамилия"}})).Run();
  }

  // The dialog of a run, or null when the run closed it.
  TfrmGetReportParameters* Start(double templateId, TStringList* keys = nullptr, double tableId = 0, int archiveMode = 0) {
    GenerateReport(std::unique_ptr<TStringList>(keys), archiveMode, String(), String(),
                   {.TemplateId = templateId, .TableId = tableId});
    TfrmGetReportParameters* found = nullptr;
    for (int i = WindowsMan->Count() - 1; i >= 0 && found == nullptr; --i)
      found = dynamic_cast<TfrmGetReportParameters*>(WindowsMan->Items(i)->Form);
    watch_ = TComponentWatch(found);
    dialog_ = found;
    Application->ProcessMessages();
    return Dialog();
  }
  TfrmGetReportParameters* Dialog() const { return watch_.IsAlive() ? dialog_ : nullptr; }
  bool DialogOpen() const { return watch_.IsAlive(); }

  // The register's dialog with a period of March 2024 and a format chosen (0: none).
  void RunRegister(int format) {
    TfrmGetReportParameters* d = Start(1);
    ASSERT_NE(d, nullptr);
    dynamic_cast<TcxDateEdit*>(d->FindComponent(u"this_dedt_beg_Quelm_PERIOD"))->SetDate(EncodeDate(2024, 1, 1));
    dynamic_cast<TcxDateEdit*>(d->FindComponent(u"this_dedt_end_Quelm_PERIOD"))->SetDate(EncodeDate(2024, 12, 31));
    auto* choice = dynamic_cast<TcxLookupComboBox*>(d->FindComponent(u"this_ledt_Quelm_Report_Export_Format"));
    if (format != 0)
      choice->SetEditValue(format);
    else
      choice->SetEditValue(Variant(Null));
    d->btnRunReport->Click();
    Application->ProcessMessages();
  }

  // The packets of the GenerateReport requests the double received, in order.
  std::vector<std::unique_ptr<TPacker>> RunRequests() {
    std::vector<std::unique_ptr<TPacker>> packets;
    texts_.clear();
    for (const server::Request& r : Demo().double_->Requests())
      if (r.operation == "GenerateReport" && r.message)
        texts_.push_back(server::OpenRequest(r.service, r.operation, *r.message, nullptr, 1u << 30).data);
    for (std::string& t : texts_) packets.push_back(std::make_unique<TPacker>(&t));
    return packets;
  }
  std::vector<String> Opened() const {
    std::vector<String> files;
    for (const auto& r : opener_.Requests()) files.push_back(r.file);
    return files;
  }
  String Out(const String& name) const { return rtl::Utf8ToString(out_.string()) + u"/" + name; }
  std::vector<std::int64_t> CaseIds(int count) {
    std::vector<std::int64_t> ids;
    serverdb::Statement st(Demo().db, "SELECT CASE_ID FROM INSURANCE_CASES ORDER BY CASE_ID LIMIT ?");
    st.Bind(1, count);
    while (st.Step()) ids.push_back(st.Int64(0));
    return ids;
  }
  TStringList* Keys(const std::vector<std::int64_t>& ids) {
    auto* keys = new TStringList();
    for (std::int64_t id : ids) keys->Add(IntToStr(id));
    return keys;
  }
  std::int64_t ArchiveRows() {
    serverdb::Statement st(Demo().db, "SELECT COUNT(*) FROM REPORTS_ARCHIVE");
    st.Step();
    return st.Int64(0);
  }
  std::vector<String> MessagesShown() const {
    std::vector<String> texts;
    for (const auto& shown : ui_.Shown()) texts.push_back(shown.Request.Text);
    return texts;
  }
  // What the user was told, for failure messages.
  std::string Told() const {
    std::string all;
    for (const String& t : MessagesShown()) all += rtl::StringToUtf8(t) + " | ";
    return all;
  }
  bool Shown(const String& text) const {
    for (const String& t : MessagesShown())
      if (t == text) return true;
    return false;
  }

  std::filesystem::path out_;
  std::optional<std::string> oldTmp_;
  win::RecordingShellOpener opener_;
  TComponentWatch watch_;
  TfrmGetReportParameters* dialog_ = nullptr;
  std::vector<std::string> texts_;
};

TEST_F(ReportOutput, FileNamesOfRunsAsTheyAreWrittenAndOpened) {
  rtl::ManualClock clock(At(2024, 3, 5, 14, 7, 9, 5));
  rtl::SetClock(&clock);
  struct Case {
    const char* name;
    int format;
    const char16_t* file;
  } cases[] = {
      // The double's workbooks are Office Open XML: ".out.xls" becomes ".out.xlsx".
      {"Акт 1/2", 1, u"Акт 1_2_2024030514070905.out.xlsx"},
      {"Счёт|.docx", 6, u"Счёт_2024030514070905.docx"},
      {"Счёт|.docx", 1, u"Счёт_2024030514070905.docx"},
      {"|Счёт", 1, u"_Счёт_2024030514070905.out.xlsx"},
      {"Счёт|.sh", 10, u"Счёт_.sh_2024030514070905.txt"},
      // The double's Word documents are rich text, and named so.
      {"Реестр", 9, u"Реестр_2024030514070905.rtf"},
  };
  StoreClientListInTables();
  for (const Case& c : cases) {
    serverdb::Statement st(Demo().db, "UPDATE LM_TEMPLATES SET TEMPLATE_NAME = ?, TEMPLATE_TYPE_ID = ? WHERE LM_TEMPLATE_ID = 3");
    st.Bind(1, c.name).Bind(2, c.format).Run();
    const std::size_t before = Opened().size();
    // Nothing to ask: the run starts as the dialog opens, and closes it.
    EXPECT_EQ(Start(3), nullptr) << c.name;
    ASSERT_EQ(Opened().size(), before + 1) << c.name;
    EXPECT_EQ(Opened().back(), Out(c.file)) << c.name;
    EXPECT_TRUE(FileExists(Opened().back())) << c.name;
  }
}

// The temporary folder may be shared: a name made ahead as a link elsewhere is replaced, and what
// it pointed at stays as it was.
TEST_F(ReportOutput, AnOutputNameTakenByALinkIsReplacedNotFollowed) {
  rtl::ManualClock clock(At(2024, 3, 5, 14, 7, 9, 5));
  rtl::SetClock(&clock);
  StoreClientListInTables();
  Demo().db.Exec("UPDATE LM_TEMPLATES SET TEMPLATE_NAME = 'Реестр', TEMPLATE_TYPE_ID = 10 WHERE LM_TEMPLATE_ID = 3");
  const std::filesystem::path victim = folder_ / "victim.txt";
  std::ofstream(victim) << "keep";
  const std::filesystem::path taken = out_ / "Реестр_2024030514070905.txt";
  std::filesystem::create_symlink(victim, taken);
  EXPECT_EQ(Start(3), nullptr);
  EXPECT_EQ(Slurp(rtl::Utf8ToString(victim.string())), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(taken));
  EXPECT_EQ(Slurp(rtl::Utf8ToString(taken.string())).rfind("LAST_NAME", 0), 0u);
}

TEST_F(ReportOutput, RunsAndTheirRequests) {
  const std::vector<std::int64_t> ids = CaseIds(5);
  ASSERT_EQ(ids.size(), 5u);
  String list;
  for (std::int64_t id : ids) list += IntToStr(id) + u"\r\n";
  struct Case {
    const char* what;
    double templateId;
    bool keys;
    int runOnce;
    std::vector<String> bound;  // the bound parameter's value of each request; empty: none bound
    int requests;
  } cases[] = {
      {"five keys, one run each", 2, true, 0, {}, 5},
      {"five keys, one run for all", 2, true, 1, {}, 1},
      {"no key list", 3, false, 0, {}, 1},
  };
  for (int k = 0; k < 5; ++k) cases[0].bound.push_back(IntToStr(ids[static_cast<std::size_t>(k)]));
  cases[1].bound.push_back(IntToStr(ids[0]));
  for (const Case& c : cases) {
    ForgetCalls();
    serverdb::Statement st(Demo().db, "UPDATE LM_TEMPLATES SET RUN_ONCE_FOR_GROUP = ? WHERE LM_TEMPLATE_ID = ?");
    st.Bind(1, c.runOnce).Bind(2, c.templateId).Run();
    const std::size_t opened = Opened().size();
    if (c.keys) {
      EXPECT_EQ(Start(c.templateId, Keys(ids), serverdb::demo::kInsuranceCases), nullptr) << c.what;
    }
    else
      EXPECT_EQ(Start(c.templateId), nullptr) << c.what;
    const auto packets = RunRequests();
    ASSERT_EQ(static_cast<int>(packets.size()), c.requests) << c.what;
    EXPECT_EQ(static_cast<int>(Opened().size() - opened), c.requests) << c.what << Told();
    for (std::size_t i = 0; i < packets.size(); ++i) {
      TPacker& p = *packets[i];
      EXPECT_EQ(p.GetString(u"slPrimaryKeys"), c.keys ? list : String()) << c.what;
      EXPECT_EQ(p.GetDouble(u"TemplateID"), c.templateId) << c.what;
      EXPECT_EQ(p.GetInteger(u"RunOnceForGroup"), c.runOnce) << c.what;
      if (c.bound.empty()) {
        EXPECT_FALSE(p.Exists(u"Parameter0")) << c.what;
        continue;
      }
      // The case is not asked from a browser: the bound parameter is the only one.
      EXPECT_EQ(p.GetString(u"Parameter0"), u"CASE") << c.what;
      EXPECT_EQ(p.GetInteger(u"Parameter0Type"), 13) << c.what;
      EXPECT_EQ(FloatToStr(p.GetDouble(u"Parameter0Beg")), c.bound[i]) << c.what;
      EXPECT_FALSE(p.Exists(u"Parameter1")) << c.what;
    }
  }
}

TEST_F(ReportOutput, OnlyArchiveModeOneArchivesAndOnlyTheServersDocuments) {
  struct Case {
    double templateId;
    int mode;
    int rows;
  } cases[] = {{3, 0, 0}, {3, 1, 1}, {3, 2, 0}, {2, 1, 0}};
  for (const Case& c : cases) {
    const std::int64_t before = ArchiveRows();
    const std::vector<std::int64_t> one = CaseIds(1);
    EXPECT_EQ(c.templateId == 2 ? Start(2, Keys(one), serverdb::demo::kInsuranceCases, c.mode) : Start(3, nullptr, 0, c.mode),
              nullptr);
    EXPECT_EQ(ArchiveRows() - before, c.rows) << c.templateId << " mode " << c.mode;
  }
  serverdb::Statement st(Demo().db,
                         "SELECT REPORT_POSTFIX, DESCRIPTION, length(REPORT) FROM REPORTS_ARCHIVE "
                         "ORDER BY REPORT_ARCHIVE_ID DESC LIMIT 1");
  ASSERT_TRUE(st.Step());
  EXPECT_EQ(st.Text(0), "xlsx");
  EXPECT_GT(st.Int64(2), 100);
}

TEST_F(ReportOutput, TimeOutIsToldAndTheNextRunGoesOn) {
  // The bound holds for both runs: long enough for the second one's PDF in a sanitized build on a
  // busy machine, short beside the first one's answer.
  Demo().double_->ScriptNext(Service::Lumar, "GenerateReport", Answer::Echo().After(std::chrono::milliseconds(3000)));
  params_.SetValue(kParamConnectTimeout, u"1500");
  TClientStoreLumar::Instance()->attach(manager_.get());
  TClientStoreLumar::Instance()->activate(manager_.get());
  const std::vector<std::int64_t> ids = CaseIds(2);
  EXPECT_EQ(Start(2, Keys(ids), serverdb::demo::kInsuranceCases), nullptr);
  params_.SetValue(kParamConnectTimeout, u"60000");
  TClientStoreLumar::Instance()->attach(manager_.get());
  TClientStoreLumar::Instance()->activate(manager_.get());
  EXPECT_TRUE(Shown(reports::kRunTimedOut));
  EXPECT_EQ(RunRequests().size(), 2u);
  // The second run made its PDF.
  ASSERT_EQ(Opened().size(), 1u);
  EXPECT_TRUE(Opened()[0].ends_with(u".out.pdf"));
}

TEST_F(ReportOutput, ClicksThatCannotRunSendNothingAndKeepTheDialog) {
  // No format chosen.
  RunRegister(0);
  EXPECT_TRUE(DialogOpen());
  ASSERT_FALSE(ui_.Shown().empty());
  EXPECT_EQ(ui_.Shown().back().Request.Text, u"Укажите формат экспорта файла!");
  EXPECT_EQ(ui_.Shown().back().Request.Caption, u"");
  EXPECT_TRUE(RunRequests().empty());
  Dialog()->Close();
  Application->ProcessMessages();

  // A format no step knows.
  StoreClientListInTables();
  Demo().db.Exec("UPDATE LM_TEMPLATES SET TEMPLATE_TYPE_ID = 12 WHERE LM_TEMPLATE_ID = 3");
  ASSERT_NE(Start(3), nullptr);
  EXPECT_EQ(ui_.Shown().back().Request.Text, u"Неизвестный формат отчета.");
  EXPECT_TRUE(RunRequests().empty());
  Dialog()->Close();
  Application->ProcessMessages();

  // A list of records that holds none.
  ASSERT_NE(Start(2, new TStringList(), serverdb::demo::kInsuranceCases), nullptr);
  EXPECT_EQ(ui_.Shown().back().Request.Text, u"Не выбраны записи.");
  EXPECT_TRUE(RunRequests().empty());
  TfrmGetReportParameters* dialog = Dialog();

  // A run going on, and a click delivered inside an encrypting call, do nothing.
  dialog->PrimaryKeys->Add(IntToStr(CaseIds(1)[0]));
  dialog->btnRunReport->SetTag(1);
  dialog->btnRunReport->Click();
  EXPECT_TRUE(RunRequests().empty());
  EXPECT_EQ(dialog->btnRunReport->Tag(), 1);
  dialog->btnRunReport->SetTag(0);
  SetInsideEncryption(1);
  dialog->btnRunReport->Click();
  SetInsideEncryption(0);
  EXPECT_TRUE(RunRequests().empty());
  EXPECT_TRUE(DialogOpen());
  // Then it runs, and the mark is cleared.
  dialog->btnRunReport->Click();
  EXPECT_EQ(RunRequests().size(), 1u);
  EXPECT_EQ(dialog->btnRunReport->Tag(), 0);
  Application->ProcessMessages();
  EXPECT_FALSE(DialogOpen());
}

struct Document {
  String file;
  std::string bytes;
};

TEST_F(ReportOutput, EveryFormatGivesADocumentOfItsKind) {
  const std::vector<std::int64_t> one = CaseIds(1);
  std::string caseNumber;
  {
    serverdb::Statement st(Demo().db, "SELECT CASE_NUMBER FROM INSURANCE_CASES WHERE CASE_ID = ?");
    st.Bind(1, one[0]);
    ASSERT_TRUE(st.Step());
    caseNumber = st.Text(0);
  }
  std::string firstClient;
  std::int64_t clients = 0;
  {
    serverdb::Statement st(Demo().db, "SELECT LAST_NAME, (SELECT COUNT(*) FROM CLIENTS) FROM CLIENTS ORDER BY LAST_NAME, FIRST_NAME");
    ASSERT_TRUE(st.Step());
    firstClient = st.Text(0);
    clients = st.Int64(1);
  }
  auto last = [this]() -> Document {
    if (Opened().empty()) return {};
    return {Opened().back(), Slurp(Opened().back())};
  };
  auto runCase = [&](int type) {
    Demo().db.Exec("UPDATE LM_TEMPLATES SET TEMPLATE_TYPE_ID = " + std::to_string(type) + " WHERE LM_TEMPLATE_ID = 2");
    EXPECT_EQ(Start(2, Keys(one), serverdb::demo::kInsuranceCases), nullptr);
  };

  // 1: the list of clients' workbook, filled.
  Start(3);
  Document d = last();
  EXPECT_TRUE(d.file.ends_with(u".out.xlsx"));
  auto book = xlsx_readback::Read(rtl::StringToUtf8(d.file));
  EXPECT_EQ(book["A1"], "str|Список клиентов|General");
  EXPECT_EQ(book["A2"], "str|Фамилия|General");
  EXPECT_EQ(book["A3"].substr(0, 4 + firstClient.size()), "str|" + firstClient);
  EXPECT_EQ(book["#rows"], std::to_string(2 + clients));

  // 3: the workbook, then the same request again, whose workbook is left alone.
  StoreClientListInTables();
  Demo().db.Exec("UPDATE LM_TEMPLATES SET TEMPLATE_TYPE_ID = 3 WHERE LM_TEMPLATE_ID = 3");
  ForgetCalls();
  std::size_t opened = Opened().size();
  Start(3);
  EXPECT_EQ(RunRequests().size(), 2u);
  ASSERT_EQ(Opened().size(), opened + 1);
  EXPECT_TRUE(Opened().back().ends_with(u".out.xlsx"));

  // 2: the act printed by the server, as a PDF anyone may change.
  runCase(2);
  d = last();
  EXPECT_TRUE(d.file.ends_with(u".out.pdf"));
  EXPECT_EQ(d.bytes.substr(0, 5), "%PDF-");
  EXPECT_EQ(PdfInfo(rtl::StringToUtf8(d.file), "Encrypted"), "no");
  const std::string text2 = Command("pdftotext '" + rtl::StringToUtf8(d.file) + "' -");
  EXPECT_NE(text2.find("Акт о страховом случае"), std::string::npos) << text2;
  EXPECT_NE(text2.find(caseNumber), std::string::npos) << text2;
  EXPECT_NE(text2.find("Сформировал: admin"), std::string::npos) << text2;

  // 5: the act's prepared pages, exported here: the owner's password, printing only, the logon name.
  runCase(5);
  d = last();
  EXPECT_TRUE(d.file.ends_with(u".out.pdf"));
  const std::string file5 = rtl::StringToUtf8(d.file);
  EXPECT_EQ(PdfInfo(file5, "Author"), "admin");
  const std::string name5 = rtl::StringToUtf8(ExtractFileName(d.file));
  EXPECT_EQ(PdfInfo(file5, "Subject"), name5.substr(0, name5.size() - std::string(".out.pdf").size()));
  EXPECT_EQ(PdfInfo(file5, "Encrypted"), "yes (print:yes copy:no change:no addNotes:no algorithm:AES-256)");
  const std::string owner = rtl::StringToUtf8(serverdb::GetOwnerPassword(Demo().db));
  const std::string check = Command("qpdf --show-encryption --password='" + owner + "' '" + file5 + "'");
  EXPECT_NE(check.find("Supplied password is owner password"), std::string::npos) << check;
  EXPECT_NE(Command("pdftotext '" + file5 + "' -").find(caseNumber), std::string::npos);
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
    std::filesystem::copy_file(file5, std::filesystem::path(keep) / "report-act.pdf",
                               std::filesystem::copy_options::overwrite_existing);
  // What the double answered that run is FastReport's prepared report, which the preview shows and
  // searches.
  {
    std::vector<std::unique_ptr<TPacker>> packets = RunRequests();
    ASSERT_FALSE(packets.empty());
    std::int64_t admin = 0;
    {
      serverdb::Statement st(Demo().db, "SELECT USER_ID FROM USERS WHERE DISTINGUISHED_NAME = 'admin'");
      ASSERT_TRUE(st.Step());
      admin = st.Int64(0);
    }
    const RawByteString reply = serverdb::GenerateReportDocument(Demo().db, admin, u"admin", *packets.back());
    ASSERT_TRUE(frx::IsFp3(reply)) << reply.substr(0, 200);
    TfrxReport report(nullptr);
    TMemoryStream stream;
    stream.WriteBuffer(reply.data(), static_cast<std::int64_t>(reply.size()));
    report.PreviewPages()->LoadFromStream(stream);
    TfrxPreviewForm preview(nullptr, report);
    ASSERT_GT(preview.View->PageCount(), 0);
    EXPECT_TRUE(preview.View->Find(rtl::Utf8ToString(caseNumber)));
    EXPECT_GT(preview.View->Found().Width, 0);
  }

  // 4 and 6 to 11: the register's rows in the chosen kind.
  std::string firstContract;
  {
    serverdb::Statement st(Demo().db,
                           "SELECT CONTRACT_NUMBER FROM CONTRACTS WHERE SIGN_DATE BETWEEN '2024-01-01' AND '2024-12-31 23:59:59' "
                           "ORDER BY SIGN_DATE");
    ASSERT_TRUE(st.Step());
    firstContract = st.Text(0);
  }
  // The register's amounts as the client shows money, whatever the format, and its dates.
  std::string firstPremium, firstSigned;
  double premium = 0;
  {
    serverdb::Statement st(Demo().db,
                           "SELECT PREMIUM, strftime('%Y-%m-%d', SIGN_DATE) FROM CONTRACTS WHERE SIGN_DATE BETWEEN "
                           "'2024-01-01' AND '2024-12-31 23:59:59' ORDER BY SIGN_DATE");
    ASSERT_TRUE(st.Step());
    premium = static_cast<double>(st.Int64(0)) / 10000;
    firstPremium = rtl::StringToUtf8(FormatCurr(u",0.00", Currency::FromScaled(st.Int64(0))));
    firstSigned = st.Text(1);
  }
  // A workbook's cell of an amount: a number of the amount's value in the money format.
  auto amountCell = [&](const std::string& cell) {
    const std::size_t bar = cell.find('|'), last = cell.rfind('|');
    EXPECT_TRUE(cell.starts_with("float|") || cell.starts_with("int|")) << cell;
    if (bar == std::string::npos || last == bar) return;
    EXPECT_DOUBLE_EQ(std::stod(cell.substr(bar + 1, last - bar - 1)), premium) << cell;
    EXPECT_EQ(cell.substr(last + 1), "#,##0.00") << cell;
  };
  // Thousands apart by a no-break space, or the plain one a PDF's text gives for it.
  auto spaced = [](std::string text) {
    for (std::size_t at = text.find("\xC2\xA0"); at != std::string::npos; at = text.find("\xC2\xA0", at)) text.replace(at, 2, " ");
    return text;
  };
  auto plain = [&](const std::string& text) {
    EXPECT_EQ(text.find("CONTRACT_NUMBER"), std::string::npos) << text;
    EXPECT_NE(spaced(text).find(spaced(firstPremium)), std::string::npos) << firstPremium << "\n" << text;
  };
  struct Kind {
    int format;
    const char16_t* ending;
    std::function<void(const Document&)> check;
  } kinds[] = {
      {4, u".out.txt",
       [&](const Document& x) {
         EXPECT_EQ(x.bytes.rfind("Реестр договоров за период с 01.01.2024 по 31.12.2024\r\nСформировал: admin\r\n", 0), 0u)
             << x.bytes;
         EXPECT_NE(x.bytes.find("Номер договора\tДата подписания\tВид страхования\tСтраховая сумма\tПремия"),
                   std::string::npos);
         EXPECT_NE(x.bytes.find(firstContract), std::string::npos);
         plain(x.bytes);
       }},
      {6, u".html",
       [&](const Document& x) {
         EXPECT_EQ(x.bytes.rfind("<!DOCTYPE html>", 0), 0u);
         EXPECT_NE(x.bytes.find("<th>Номер договора</th>"), std::string::npos);
         plain(x.bytes);
         EXPECT_NE(x.bytes.find("<td>" + firstContract + "</td>"), std::string::npos);
       }},
      {7, u".pdf",
       [&](const Document& x) {
         const std::string text = Command("pdftotext '" + rtl::StringToUtf8(x.file) + "' -");
         EXPECT_NE(text.find("Премия"), std::string::npos) << text;
         plain(text);
         EXPECT_NE(text.find(firstContract), std::string::npos) << text;
       }},
      // An Excel 97-2003 workbook, as its name says: a compound document read as one.
      {8, u".xls",
       [&](const Document& x) {
         EXPECT_EQ(x.bytes.rfind("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 0), 0u);
         EXPECT_EQ(Command("/usr/bin/python3 -c \"import sys, xlrd; s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0); "
                           "print(s.cell_value(0, 0)); print(s.cell_value(1, 0)); print(s.cell_value(2, 0))\" '" +
                           rtl::StringToUtf8(x.file) + "'"),
                   "Реестр договоров за период\nНомер договора\n" + firstContract + "\n");
       }},
      // Word's rich text under its own extension.
      {9, u".rtf", [&](const Document& x) { EXPECT_EQ(x.bytes.rfind("{\\rtf1", 0), 0u); }},
      {10, u".txt",
       [&](const Document& x) {
         EXPECT_EQ(x.bytes.rfind("Номер договора\tДата подписания", 0), 0u);
         plain(x.bytes);
         EXPECT_NE(x.bytes.find(firstContract), std::string::npos);
       }},
      {11, u".xlsx",
       [&](const Document& x) {
         auto b = xlsx_readback::Read(rtl::StringToUtf8(x.file));
         EXPECT_EQ(b["A3"], "str|" + firstContract + "|General") << b["#error"];
         EXPECT_EQ(b["B3"], "datetime|" + firstSigned + " 00:00:00|dd.mm.yyyy");
         amountCell(b["E3"]);
       }},
  };
  for (const Kind& k : kinds) {
    opened = Opened().size();
    RunRegister(k.format);
    ASSERT_EQ(Opened().size(), opened + 1) << k.format;
    d = last();
    EXPECT_TRUE(d.file.ends_with(k.ending)) << k.format << " " << rtl::StringToUtf8(d.file);
    k.check(d);
  }
}

// Every template type gives the kind of file its name in the list of types says, and the
// list's names say what the types are.
TEST_F(ReportOutput, EveryTemplateTypeGivesTheKindItsNameSays) {
  const std::vector<std::int64_t> one = CaseIds(1);
  StoreClientListInTables();
  // The kinds by their first bytes; text is what has none of theirs.
  const auto kindOf = [](const std::string& bytes) -> std::string {
    if (bytes.rfind("%PDF-", 0) == 0) return "PDF";
    if (bytes.rfind("PK\x03\x04", 0) == 0) return "xlsx";
    if (bytes.rfind("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 0) == 0) return "xls";
    if (bytes.rfind("{\\rtf", 0) == 0) return "rtf";
    if (bytes.rfind("<!DOCTYPE html>", 0) == 0) return "HTML";
    return bytes.empty() ? "empty" : "text";
  };
  const struct Type {
    int type;
    double templateId;  // the act's print body for the types that lay out rows; the clients' workbook
    const char* named;  // what the type's name says
    const char* kind;
    const char16_t* ending;
  } types[] = {
      {1, 3, "Excel", "xlsx", u".out.xlsx"},       {2, 2, "FastReport", "PDF", u".out.pdf"},
      {3, 3, "Excel", "xlsx", u".out.xlsx"},       {4, 2, "Текст", "text", u".out.txt"},
      {5, 2, "FastReport", "PDF", u".out.pdf"},    {6, 2, "HTML", "HTML", u".html"},
      {7, 2, "PDF", "PDF", u".pdf"},               {8, 2, "Excel (xls)", "xls", u".xls"},
      {9, 2, "Word (rtf)", "rtf", u".rtf"},        {10, 2, "Текст", "text", u".txt"},
      {11, 2, "Excel (xlsx)", "xlsx", u".xlsx"},
  };
  for (const Type& t : types) {
    std::string name;
    {
      serverdb::Statement st(Demo().db, "SELECT LM_TEMPLATE_TYPE FROM LM_TEMPLATE_TYPES WHERE LM_TEMPLATE_TYPE_ID = ?");
      st.Bind(1, t.type);
      if (st.Step()) name = st.Text(0);
    }
    EXPECT_NE(name.find(t.named), std::string::npos) << t.type << ": " << name;
    Demo().db.Exec("UPDATE LM_TEMPLATES SET TEMPLATE_TYPE_ID = " + std::to_string(t.type) +
                   " WHERE LM_TEMPLATE_ID = " + std::to_string(static_cast<int>(t.templateId)));
    const std::size_t opened = Opened().size();
    if (t.templateId == 2)
      Start(2, Keys(one), serverdb::demo::kInsuranceCases);
    else
      Start(3);
    ASSERT_GT(Opened().size(), opened) << t.type << ": " << Told();
    const String file = Opened().back();
    EXPECT_TRUE(file.ends_with(t.ending)) << t.type << ": " << rtl::StringToUtf8(file);
    EXPECT_EQ(kindOf(Slurp(file)), t.kind) << t.type << " " << name;
  }
}

// The demo's registers are FastReport templates: the contracts' one printed by the server, the
// cases' one prepared there and exported here; both from the demo's rows, with their sums.
TEST_F(ReportOutput, TheDemosRegistersPrintFromItsRows) {
  // The PDF's text without its spaces, so that thousands separators and line breaks do not matter.
  auto squeezed = [](const String& file) {
    std::string text = Command("pdftotext -layout '" + rtl::StringToUtf8(file) + "' -"), out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == ' ' || text[i] == '\n') continue;
      if (text.compare(i, 2, "\xC2\xA0") == 0 || text.compare(i, 3, "\xE2\x80\xAF") == 0) {
        i += text[i] == '\xC2' ? 1 : 2;
        continue;
      }
      out += text[i];
    }
    return out;
  };
  auto money = [](double value) {
    std::string text = rtl::StringToUtf8(FormatFloat(u"0.00", value));
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
  };
  const struct Register {
    double templateId;
    TDateTime from, to;
    const char* sql;  // count, the first sum, the first row's number, the first group
    std::vector<std::string> shown;
    const char* total;
    bool protectedPdf;
  } registers[] = {
      {4, EncodeDate(2024, 1, 1), EncodeDate(2024, 12, 31),
       "SELECT COUNT(*), SUM(c.INSURED_AMOUNT) / 10000.0, (SELECT CONTRACT_NUMBER FROM CONTRACTS x JOIN INSURANCE_PRODUCTS y ON "
       "y.PRODUCT_ID = x.PRODUCT_ID WHERE x.SIGN_DATE BETWEEN '2024-01-01' AND '2024-12-31' ORDER BY y.PRODUCT, "
       "x.SIGN_DATE, x.CONTRACT_NUMBER LIMIT 1), MIN(p.PRODUCT) FROM CONTRACTS c JOIN INSURANCE_PRODUCTS p ON "
       "p.PRODUCT_ID = c.PRODUCT_ID WHERE c.SIGN_DATE BETWEEN '2024-01-01' AND '2024-12-31'",
       {"Реестрдоговоровстрахования", "запериодс01.01.2024по31.12.2024", "Сформировал:admin"}, "Всегодоговоров:", false},
      {5, EncodeDate(2000, 1, 1), EncodeDate(2100, 12, 31),
       "SELECT COUNT(*), SUM(DECLARED_DAMAGE) / 10000.0, (SELECT CASE_NUMBER FROM INSURANCE_CASES ORDER BY REGISTERED_AT, CASE_NUMBER "
       "LIMIT 1), NULL FROM INSURANCE_CASES",
       {"Реестрстраховыхслучаев", "зарегистрированныхс01.01.2000по31.12.2100", "Сформировал:admin"}, "Всегослучаев:", true},
  };
  // A long client name wraps in its cell instead of being cut.
  const std::string longName = "Константинопольская Жақсыбекова Александра Владиславовна Нұрсұлтанқызы";
  std::string clientId, oldName;
  {
    serverdb::Statement st(Demo().db,
                           "SELECT k.CLIENT_ID, k.LAST_NAME FROM CONTRACTS c JOIN CLIENTS k ON k.CLIENT_ID = c.CLIENT_ID "
                           "WHERE c.SIGN_DATE BETWEEN '2024-01-01' AND '2024-12-31' AND k.FIRST_NAME IS NULL LIMIT 1");
    ASSERT_TRUE(st.Step());
    clientId = st.Text(0);
    oldName = st.Text(1);
  }
  Demo().db.Exec("UPDATE CLIENTS SET LAST_NAME = '" + longName + "' WHERE CLIENT_ID = " + clientId);
  rtl::ScopeExit restore([&] {
    Demo().db.Exec("UPDATE CLIENTS SET LAST_NAME = '" + oldName + "' WHERE CLIENT_ID = " + clientId);
  });
  // Its words, each on the cell's lines in order.
  std::vector<std::string> longWords;
  for (std::size_t at = 0; at < longName.size();) {
    const std::size_t end = std::min(longName.find(' ', at), longName.size());
    longWords.push_back(longName.substr(at, end - at));
    at = end + 1;
  }
  for (const Register& r : registers) {
    serverdb::Statement st(Demo().db, r.sql);
    ASSERT_TRUE(st.Step());
    const std::int64_t count = st.Int64(0);
    ASSERT_GT(count, 1);
    const std::size_t opened = Opened().size();
    TfrmGetReportParameters* d = Start(r.templateId);
    ASSERT_NE(d, nullptr) << Told();
    dynamic_cast<TcxDateEdit*>(d->FindComponent(u"this_dedt_beg_Quelm_PERIOD"))->SetDate(r.from);
    dynamic_cast<TcxDateEdit*>(d->FindComponent(u"this_dedt_end_Quelm_PERIOD"))->SetDate(r.to);
    d->btnRunReport->Click();
    Application->ProcessMessages();
    ASSERT_EQ(Opened().size(), opened + 1) << r.templateId << " " << Told();
    const String file = Opened().back();
    EXPECT_TRUE(file.ends_with(u".out.pdf")) << rtl::StringToUtf8(file);
    EXPECT_EQ(PdfInfo(rtl::StringToUtf8(file), "Encrypted").substr(0, 3), r.protectedPdf ? "yes" : "no");
    const std::string text = squeezed(file);
    for (const std::string& shown : r.shown) EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
    EXPECT_NE(text.find(r.total + std::to_string(count) + money(st.Double(1))), std::string::npos) << text;
    EXPECT_NE(text.find("1" + st.Text(2)), std::string::npos) << "the first row numbered\n" << text;
    if (!st.IsNull(3)) { EXPECT_NE(text.find("Видстрахования:" + st.Text(3)), std::string::npos) << text; }
    EXPECT_NE(text.find("стр.1из"), std::string::npos) << text;
    if (r.templateId == 4) {
      std::size_t at = 0;
      for (const std::string& word : longWords) {
        at = text.find(word, at);
        ASSERT_NE(at, std::string::npos) << word << "\n" << text;
      }
    }
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
      std::filesystem::copy_file(rtl::StringToUtf8(file),
                                 std::filesystem::path(keep) / ("register-" + std::to_string(static_cast<int>(r.templateId)) + ".pdf"),
                                 std::filesystem::copy_options::overwrite_existing);
  }
}

TEST_F(ReportOutput, FormatThreeKeepsAPdfAnswerOfItsSecondRequestUnderItsOwnName) {
  StoreClientListInTables();
  Demo().db.Exec("UPDATE LM_TEMPLATES SET TEMPLATE_TYPE_ID = 3 WHERE LM_TEMPLATE_ID = 3");
  // A service that answers the second request with a PDF.
  int calls = 0;
  Demo().double_->SetResponder([&calls](const server::Request& r) -> std::optional<Answer> {
    if (r.operation != "GenerateReport" || ++calls != 2) return std::nullopt;
    server::Message pdf;
    const std::string bytes = "%PDF-1.4\n%%EOF\n";
    pdf.Data.assign(bytes.begin(), bytes.end());
    pdf.OriginalLength = static_cast<std::int64_t>(bytes.size());
    return Answer::Reply(pdf);
  });
  const std::int64_t archived = ArchiveRows();
  EXPECT_EQ(Start(3, nullptr, 0, 1), nullptr);
  Demo().double_->SetResponder({});
  ASSERT_EQ(Opened().size(), 2u) << Told();
  EXPECT_TRUE(Opened()[0].ends_with(u".out.xlsx"));
  EXPECT_TRUE(Opened()[1].ends_with(u".out.pdf"));
  EXPECT_EQ(Opened()[0].substr(0, Opened()[0].size() - 9), Opened()[1].substr(0, Opened()[1].size() - 8));
  EXPECT_EQ(Slurp(Opened()[1]), "%PDF-1.4\n%%EOF\n");
  EXPECT_EQ(ArchiveRows() - archived, 2);
}

TEST_F(ReportOutput, NoPasswordBrokenOrEmptyRepliesOrRefusedArchiveEndTheClick) {
  const std::vector<std::int64_t> one = CaseIds(1);
  auto pdfs = [this] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(out_))
      if (e.path().string().ends_with(".pdf")) ++n;
    return n;
  };
  // The password cannot be had: no PDF, the dialog stays.
  server::RemoteError refusal;
  refusal.kind = server::RemoteError::Kind::Database;
  refusal.Code = 20007;
  refusal.Text = "нет пароля";
  Demo().double_->ScriptNext(Service::Lumar, "GetOwnerPassword", Answer::Raise(refusal));
  EXPECT_NE(Start(2, Keys(one), serverdb::demo::kInsuranceCases), nullptr);
  EXPECT_TRUE(Shown(u"Не удалось получить пароль для защиты документа."));
  EXPECT_EQ(pdfs(), 0);
  EXPECT_EQ(Dialog()->btnRunReport->Tag(), 0);
  Dialog()->Close();
  Application->ProcessMessages();

  // A reply that is not prepared pages: its error, no PDF; the run still ends.
  server::Message broken;
  const std::string junk = "<html>не страницы</html>";
  broken.Data.assign(junk.begin(), junk.end());
  broken.OriginalLength = static_cast<std::int64_t>(junk.size());
  Demo().double_->ScriptNext(Service::Lumar, "GenerateReport", Answer::Reply(broken));
  const std::size_t shown = ui_.Shown().size();
  EXPECT_EQ(Start(2, Keys(one), serverdb::demo::kInsuranceCases), nullptr);
  EXPECT_GT(ui_.Shown().size(), shown);
  EXPECT_EQ(pdfs(), 0);
  EXPECT_TRUE(Opened().empty());

  // An empty reply, in a format of the server's and in prepared pages: told, no file, nothing opened.
  for (const double templateId : {3.0, 2.0}) {
    Demo().double_->ScriptNext(Service::Lumar, "GenerateReport", Answer::Reply(server::Message()));
    const std::size_t before = ui_.Shown().size();
    if (templateId == 3.0)
      Start(3);
    else
      Start(2, Keys(one), serverdb::demo::kInsuranceCases);
    ASSERT_GT(ui_.Shown().size(), before);
    EXPECT_EQ(ui_.Shown().back().Request.Text, reports::kEmptyReport);
    EXPECT_TRUE(Opened().empty());
    EXPECT_TRUE(std::filesystem::is_empty(out_)) << Told();
    if (Dialog() != nullptr) Dialog()->Close();
    Application->ProcessMessages();
  }

  // The archive refuses: the file made stays, nothing is opened, the dialog stays.
  Demo().double_->ScriptNext(Service::Lumar, "SaveReportToArchive", Answer::Raise(refusal));
  EXPECT_NE(Start(3, nullptr, 0, 1), nullptr);
  EXPECT_TRUE(Opened().empty());
  int workbooks = 0;
  for (const auto& e : std::filesystem::directory_iterator(out_))
    if (e.path().string().ends_with(".out.xlsx")) ++workbooks;
  EXPECT_EQ(workbooks, 1);
  Dialog()->Close();
  Application->ProcessMessages();

  // A reply stored by an earlier version in our own form of prepared pages still gives its PDF.
  frx::TPreparedDocument earlier;
  frx::TMemoItem memo;
  memo.X = 10, memo.Y = 10, memo.Width = 150, memo.Height = 10, memo.Text = u"Страховой акт прежней формы";
  memo.Font = earlier.AddFont(frx::TFontSpec());
  earlier.Pages.emplace_back().Objects.push_back(memo);
  server::Message stored;
  const std::string old = earlier.Write();
  stored.Data.assign(old.begin(), old.end());
  stored.OriginalLength = static_cast<std::int64_t>(old.size());
  Demo().double_->ScriptNext(Service::Lumar, "GenerateReport", Answer::Reply(stored));
  EXPECT_EQ(Start(2, Keys(one), serverdb::demo::kInsuranceCases), nullptr);
  ASSERT_EQ(pdfs(), 1);
  ASSERT_EQ(Opened().size(), 1u);
  EXPECT_NE(Command("pdftotext '" + rtl::StringToUtf8(Opened().back()) + "' -").find("Страховой акт прежней формы"), std::string::npos);
}

}  // namespace

// What a report could not print is written to the program's log as well as shown: a prepared
// report's unknown object, as the run of format 5 reads it.
TEST(Reports, NoticesOfTheReportEngineGoToTheLog) {
  log_test::LogScope log;
  InitLog(kDefaultLogLevel | kLogUtf8, u"vesk", String());
  reports::ConnectReportNoticeLog();
  TfrxReport report(nullptr);
  TStringStream stream(std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<preparedreport><previewpages><page0>
<TfrxChartView Name="Диаграмма1" Left="0" Top="0" Width="100" Height="50"/>
</page0></previewpages><sourcepages><TfrxReportPage Name="Page1"/></sourcepages></preparedreport>)"));
  report.PreviewPages()->LoadFromStream(stream);
  frx::SetNoticeLog(nullptr);
  const std::string written = log_test::ReadBytes(log.Today());
  EXPECT_NE(written.find("Диаграмма1"), std::string::npos) << written;
  EXPECT_NE(written.find("TfrxChartView"), std::string::npos) << written;
}

namespace {

// A template whose script does not run is the server's message about that template, not an error
// of the database, and it names the template as the list shows it. The caption is the server's
// own, from the message table the logon loaded.
TEST_F(ReportOutput, ATemplateWhoseScriptFailsIsToldByItsNameAsTheServersMessage) {
  TMessageUtils messages(dm_->mdMESSAGES);  // as the program has it after the logon
  MU = &messages;
  struct Forget {
    ~Forget() { MU = nullptr; }
  } forget;
  RawByteString kept;
  {
    serverdb::Statement st(Demo().db, "SELECT TEMPLATE_BODY FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID = 2");
    ASSERT_TRUE(st.Step());
    kept = st.Blob(0);
  }
  const std::string broken =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"6.0\" ScriptText.Text=\"begin&#13;&#10;  x := ;&#13;&#10;end.\">"
      "<TfrxReportPage Name=\"Page1\"><TfrxReportTitle Name=\"ReportTitle1\" Height=\"30\" Width=\"700\">"
      "<TfrxMemoView Name=\"Memo1\" Width=\"100\" Height=\"20\" Text=\"Акт\"/></TfrxReportTitle></TfrxReportPage></TfrxReport>";
  {
    serverdb::Statement st(Demo().db, "UPDATE LM_TEMPLATES SET TEMPLATE_BODY = ? WHERE LM_TEMPLATE_ID = 2");
    st.BindBlob(1, broken).Run();
  }
  const std::size_t shown = ui_.Shown().size();
  Start(2, Keys(CaseIds(1)), serverdb::demo::kInsuranceCases);
  {
    serverdb::Statement st(Demo().db, "UPDATE LM_TEMPLATES SET TEMPLATE_BODY = ? WHERE LM_TEMPLATE_ID = 2");
    st.BindBlob(1, kept).Run();
  }
  ASSERT_GT(ui_.Shown().size(), shown);
  const vcl::TDialogRequest& told = ui_.Shown().back().Request;
  EXPECT_EQ(told.Caption, u"Сообщение сервера");
  EXPECT_NE(told.Text.find(u"Ошибка в сценарии отчета «Акт о страховом случае»"), String::npos) << rtl::StringToUtf8(told.Text);
  EXPECT_TRUE(Opened().empty());
}

}  // namespace
