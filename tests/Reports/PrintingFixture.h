#pragma once
// Printing from record forms and browse windows over real Ice against the demo database: a contract
// form opened through the program's controller, browse windows of contracts, the requests the
// double sees, and the previews the reports show.

#include "../Minder/TableWindow.h"

#include "Platform/Cx/cxGrid.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Report/frxPreview.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Win/Shell.h"
#include "Reports/MinderReports.h"
#include "Utils/Packet/Packer.h"
#include "server/db/DemoPrintForms.h"
#include "server/db/Sqlite.h"

#include <fstream>
#include <mutex>

namespace printing_test {

using namespace minder_test;

// Contracts in a grid "grdCONTRACTS" several of which may be chosen, with the print button of a
// browse window (Tag 1).
struct TContractsWindow : TTableWindow {
  TcxGrid* Grid = nullptr;
  TcxGridDBTableView* View = nullptr;
  TcxButton* Print = nullptr;

  explicit TContractsWindow(const String& keys) : TTableWindow(demo::kContracts, keys) {
    Grid = new TcxGrid(Form.get());
    Grid->SetName(u"grdCONTRACTS");
    Grid->SetParent(Form.get());
    View = static_cast<TcxGridDBTableView*>(Grid->CreateView(TcxGridDBTableView::StaticClass()));
    Grid->Levels()->Add()->SetGridView(View);
    View->DataController()->SetDataSource(Source);
    View->DataController()->SetKeyFieldNames(KeyField);
    View->DataController()->CreateAllItems();
    View->OptionsSelection()->SetMultiSelect(true);
    Print = Button(u"btnPrint", 1);
  }
  // Selects these rows with the cursor on the focused one.
  void Select(const std::vector<double>& keys, double focused) {
    std::vector<int> records;
    for (double k : keys) {
      EXPECT_TRUE(Data->Locate(KeyField, k, TLocateOptions())) << k;
      records.push_back(Data->RecNo() - 1);
    }
    EXPECT_TRUE(Data->Locate(KeyField, focused, TLocateOptions()));
    View->Controller()->ClearSelection();
    for (int r : records) View->ViewData()->Records(r)->SetSelected(true);
  }
};

// Every text of the prepared pages, joined by "|".
inline String PagesText(const frx::TPreparedDocument& document) {
  String out;
  for (const frx::TPreparedPage& page : document.Pages)
    for (const frx::TPageObject& object : page.Objects)
      if (const auto* memo = std::get_if<frx::TMemoItem>(&object)) out += memo->Text + u"|";
  return out;
}

class PrintingFixture : public MinderFixture {
 protected:
  void SetUp() override {
    MinderFixture::SetUp();
    win::SetShellOpener(&shell_);
    files_ = folder_ / "files";
    std::filesystem::create_directories(files_);
    std::filesystem::create_directories(folder_ / "tmp");
    ::setenv("TMPDIR", (folder_ / "tmp").c_str(), 1);
    reports::SetTemplateReportRunner({});
  }
  void TearDown() override {
    reports::SetTemplateReportRunner({});
    for (const std::string& sql : restore_) Demo().db.Exec(sql);
    restore_.clear();
    UnwrapSearches();
    win::SetShellOpener(nullptr);
    ::unsetenv("TMPDIR");
    MinderFixture::TearDown();
  }

  // Runs the statement now and the other one when the test ends.
  void Change(const std::string& sql, const std::string& undo) {
    Demo().db.Exec(sql);
    restore_.push_back(undo);
  }
  // The other reports of contracts leave until the test ends.
  void OnlyPolicyReport() {
    Change("CREATE TEMP TABLE kept_reports AS SELECT * FROM TABLES_REPORTS WHERE TABLE_REPORT_ID <> 1;"
           "DELETE FROM TABLES_REPORTS WHERE TABLE_REPORT_ID <> 1",
           "INSERT INTO TABLES_REPORTS SELECT * FROM kept_reports; DROP TABLE kept_reports");
  }
  std::string Text(const std::string& sql) {
    serverdb::Statement s(Demo().db, sql);
    return s.Step() ? s.Text(0) : std::string();
  }

  // The contract form as the program opens it.
  TMinder* OpenContract(double key) {
    Open(Request(demo::kContracts, key));
    TCustomForm* form = Docked(WindowsMan->Count() - 1);
    TMinder* m = MinderOf(form);
    EXPECT_NE(m, nullptr);
    return m;
  }

  String WriteFile(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = files_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return rtl::Utf8ToString(path.string());
  }

  // The packets of the searches the double receives from now on.
  void WrapSearches() {
    if (wrapped_) return;
    const server::DataService::Operation* op = Demo().service->Find(server::Service::Dynoforms, "GetTableData");
    ASSERT_NE(op, nullptr);
    original_ = op->handler;
    auto original = original_;
    Demo().service->Register(server::Service::Dynoforms, "GetTableData",
                             {[this, original](std::string& payload, const serverdb::SessionInfo& session) {
                               {
                                 std::lock_guard lock(searchesMutex_);
                                 searches_.push_back(payload);
                               }
                               return original(payload, session);
                             }});
    Demo().service->ServeOn(*Demo().double_);
    wrapped_ = true;
  }
  void UnwrapSearches() {
    if (!wrapped_) return;
    Demo().service->Register(server::Service::Dynoforms, "GetTableData", {original_});
    Demo().service->ServeOn(*Demo().double_);
    wrapped_ = false;
  }
  std::vector<std::string> Searches() {
    std::lock_guard lock(searchesMutex_);
    return searches_;
  }
  void ForgetSearches() {
    std::lock_guard lock(searchesMutex_);
    searches_.clear();
  }

  // Closes the next previews, keeping what each showed.
  void ClosePreviews(int count) {
    for (int i = 0; i < count; ++i)
      ui_.OnModal([this](TCustomForm& modal) {
        auto* preview = dynamic_cast<TfrxPreviewForm*>(&modal);
        previews_.push_back(preview != nullptr && preview->View->Document() != nullptr
                                ? PagesText(*preview->View->Document())
                                : u"<" + modal.ClassName() + u">");
        modal.SetModalResult(mrCancel);
      });
  }

  win::RecordingShellOpener shell_;
  std::filesystem::path files_;
  std::vector<String> previews_;
  std::vector<std::string> restore_;

 private:
  bool wrapped_ = false;
  server::DataService::Handler original_;
  std::mutex searchesMutex_;
  std::vector<std::string> searches_;
};

}  // namespace printing_test
