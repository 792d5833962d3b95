// The export button of a window: the grid or tree list written to the file the user names, read back
// by an independent reader, the audit event in the double, and the file handed to the desktop.

#include "TableWindow.h"

#include "Minder/MinderToolbar.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Win/Shell.h"
#include "XlsxReadBack.h"
#include "server/db/Sqlite.h"

#include <cmath>
#include <limits>

namespace {

using namespace minder_test;

// A window over the rows of a table with its export button.
struct TExportWindow : TTableWindow {
  TcxButton* Export = nullptr;

  explicit TExportWindow(double tableId) : TTableWindow(tableId) {
    Hook->AuditID = 77;
    Export = Button(u"btnExportToExcel");
  }
};

// The contracts grouped by their activity, with two currency columns: the premium in the platform's
// format and the insured amount kept at "0".
struct TContractsGrid : TExportWindow {
  TcxGrid* Grid = nullptr;
  TcxGridDBTableView* View = nullptr;
  TcxCurrencyEditProperties* Premium = nullptr;
  TcxCurrencyEditProperties* Amount = nullptr;

  TContractsGrid() : TExportWindow(serverdb::demo::kContracts) {
    Grid = new TcxGrid(Form.get());
    Grid->SetName(u"grdCONTRACTS");
    View = static_cast<TcxGridDBTableView*>(Grid->CreateView(TcxGridDBTableView::StaticClass()));
    Grid->Levels()->Add()->SetGridView(View);
    View->DataController()->SetDataSource(Source);
    for (const char16_t* field : {u"ACTIVE_BOOL", u"CONTRACT_NUMBER", u"PREMIUM", u"INSURED_AMOUNT"}) {
      TcxGridColumn* c = View->CreateColumn();
      c->DataBinding()->SetFieldName(field);
      c->SetCaption(field);
    }
    View->Columns(0)->SetGroupIndex(0);
    for (int i : {2, 3}) View->Columns(i)->SetPropertiesClass(&TcxCurrencyEditProperties::StaticClass());
    Premium = static_cast<TcxCurrencyEditProperties*>(View->Columns(2)->Properties());
    Amount = static_cast<TcxCurrencyEditProperties*>(View->Columns(3)->Properties());
    Amount->SetDisplayFormat(u"0");
  }
};

class MinderExport : public MinderFixture {
 protected:
  void SetUp() override {
    MinderFixture::SetUp();
    minder_ = minder::CreateMinder(nullptr, nullptr);
    minder_->State().DataModule = dm_.get();
    win::SetShellOpener(&opener_);
    Demo().db.Exec("DELETE FROM AUDIT_EVENTS WHERE EVENT_TYPE = 'excel_export'");
  }
  void TearDown() override {
    win::SetShellOpener(nullptr);
    delete minder_;
    MinderFixture::TearDown();
  }
  void Export(TExportWindow& w) { minder_->Events()->ExportGridToExcel(w.Export); }
  std::string File(const std::string& name) const { return (folder_ / name).string(); }
  std::vector<std::string> AuditEvents() {
    serverdb::Statement s(Demo().db,
                          "SELECT EVENT_TEXT || ' ' || AUDIT_ID FROM AUDIT_EVENTS WHERE EVENT_TYPE = 'excel_export'");
    std::vector<std::string> out;
    while (s.Step()) out.push_back(s.Text(0));
    return out;
  }
  std::vector<String> Opened() const {
    std::vector<String> out;
    for (const auto& r : opener_.Requests()) out.push_back(r.file);
    return out;
  }

  TMinder* minder_ = nullptr;
  win::RecordingShellOpener opener_;
};

TEST_F(MinderExport, AGroupedGridIsWrittenWithItsCurrencyFormatsThenReportedAndOpened) {
  TContractsGrid w;
  const int rows = w.Data->RecordCount();
  ASSERT_GT(rows, 2);
  ui_.ChooseFile(rtl::Utf8ToString(File("договоры")));
  Export(w);
  ASSERT_EQ(ui_.FileDialogs().size(), 1u);
  const vcl::TFileDialogRequest& dialog = ui_.FileDialogs()[0];
  EXPECT_EQ(dialog.Kind, vcl::TFileDialogKind::Save);
  EXPECT_EQ(dialog.Title, u"Выберите путь и название файла для экспорта");
  EXPECT_EQ(dialog.Filter, u"Книга Excel (*.xlsx)|*.xlsx|Все файлы (*.*)|*.*");
  EXPECT_TRUE(dialog.Options & (1u << ofPathMustExist));
  const std::string file = File("договоры.xlsx");
  const auto cells = xlsx_readback::Read(file);
  ASSERT_EQ(cells.count("#error"), 0u) << cells.at("#error");
  EXPECT_EQ(cells.at("A1"), "str|ACTIVE_BOOL|General|b");
  EXPECT_EQ(cells.at("A2").rfind("str|ACTIVE_BOOL : ", 0), 0u) << cells.at("A2");
  int premiums = 0, amounts = 0;
  for (const auto& [ref, cell] : cells) {
    const std::string format = cell.substr(cell.rfind('|') + 1);
    if (ref[0] == 'C' && ref != "C1") premiums += format == "0.00##" ? 1 : -1000;
    if (ref[0] == 'D' && ref != "D1") amounts += format == "0" ? 1 : -1000;
  }
  EXPECT_GT(premiums, 0) << "the premium in 0.00##";
  EXPECT_GT(amounts, 0) << "the insured amount kept at 0";
  EXPECT_EQ(std::stoi(cells.at("#rows")), 1 + rows + 2) << "a header, the rows and two groups";
  EXPECT_EQ(w.Premium->DisplayFormat(), u",0.00;-,0.00") << "put back";
  EXPECT_EQ(w.Amount->DisplayFormat(), u"0");
  EXPECT_EQ(AuditEvents(), std::vector<std::string>{"109 77"});
  EXPECT_EQ(Opened(), std::vector<String>{rtl::Utf8ToString(file)});
}

TEST_F(MinderExport, ADetailLevelIsLeftOutAndShownAgain) {
  TContractsGrid w;
  TcxGridLevel* detail = w.Grid->Levels()->Items(0)->Add();
  auto* detailView = static_cast<TcxGridDBTableView*>(w.Grid->CreateView(TcxGridDBTableView::StaticClass()));
  detail->SetGridView(detailView);
  bool hiddenWhileWriting = false;
  ui_.ChooseFile(rtl::Utf8ToString(File("master.XLS")));
  // The dialog comes while the grid stands prepared for writing: it looks at the detail level then.
  struct THost : vcl::IDialogHost {
    vcl::IDialogHost* Inner;
    TcxGridLevel* Level;
    bool* Hidden;
    int ShowDialog(const vcl::TDialogRequest& r) override { return Inner->ShowDialog(r); }
    bool Idle(TCustomForm* f) override { return Inner->Idle(f); }
    bool Popup(TPopupMenu& m, int x, int y) override { return Inner->Popup(m, x, y); }
    void Beep() override { Inner->Beep(); }
    bool ShowFileDialog(vcl::TFileDialogRequest& r) override {
      *Hidden = !Level->Visible();
      return Inner->ShowFileDialog(r);
    }
  } host;
  host.Inner = &ui_;
  host.Level = detail;
  host.Hidden = &hiddenWhileWriting;
  vcl::SetDialogHost(&host);
  Export(w);
  vcl::SetDialogHost(&ui_);
  EXPECT_TRUE(hiddenWhileWriting);
  EXPECT_TRUE(detail->Visible()) << "shown again";
  const auto cells = xlsx_readback::Read(File("master.XLSx"));
  ASSERT_EQ(cells.count("#error"), 0u) << cells.at("#error");
  EXPECT_EQ(std::stoi(cells.at("#rows")), 1 + w.Data->RecordCount() + 2);
}

TEST_F(MinderExport, ATreeListIsExportedWhole) {
  const double settlements = GetTableId(u"SETTLEMENTS");
  TExportWindow w(settlements);
  ASSERT_GT(w.Data->RecordCount(), 3);
  auto* tree = new TcxDBTreeList(w.Form.get());
  tree->SetName(u"grdMain");
  tree->DataController()->SetDataSource(w.Source);
  tree->DataController()->SetKeyField(u"SETTLEMENT_ID");
  tree->DataController()->SetParentField(u"PARENT_SETTLEMENT_ID");
  TcxTreeListColumn* name = tree->CreateColumn();
  name->DataBinding()->SetFieldName(u"SETTLEMENT");
  name->SetCaption(u"Населенный пункт");
  tree->FullCollapse();
  ui_.ChooseFile(rtl::Utf8ToString(File("tree.xlsx")));
  Export(w);
  const auto cells = xlsx_readback::Read(File("tree.xlsx"));
  ASSERT_EQ(cells.count("#error"), 0u) << cells.at("#error");
  EXPECT_EQ(cells.at("A1"), "str|Населенный пункт|General|b");
  EXPECT_EQ(std::stoi(cells.at("#rows")), 1 + w.Data->RecordCount()) << "closed nodes too";
  EXPECT_EQ(AuditEvents().size(), 1u);
  EXPECT_EQ(Opened().size(), 1u);
}

TEST_F(MinderExport, ACancelledDialogWritesNothingAndPutsTheFormatsBack) {
  TContractsGrid w;
  Export(w);  // no file chosen
  EXPECT_EQ(ui_.FileDialogs().size(), 1u);
  EXPECT_EQ(w.Premium->DisplayFormat(), u",0.00;-,0.00");
  EXPECT_TRUE(AuditEvents().empty());
  EXPECT_TRUE(Opened().empty());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_))
    EXPECT_EQ(entry.path().string().find(".xlsx"), std::string::npos) << entry.path();
}

TEST_F(MinderExport, AFailedFirstWriteIsWrittenAgainAsTexts) {
  TContractsGrid w;
  // Amounts are held exactly and are never infinite: a column of doubles brings the value no sheet takes.
  w.View->Columns(2)->DataBinding()->SetFieldName(u"CONTRACT_ID");
  w.Data->First();
  w.Data->Edit();
  w.Data->FieldByName(u"CONTRACT_ID")->SetAsFloat(std::numeric_limits<double>::infinity());
  w.Data->Post();
  ui_.ChooseFile(rtl::Utf8ToString(File("retry.xlsx")));
  Export(w);
  const auto cells = xlsx_readback::Read(File("retry.xlsx"));
  ASSERT_EQ(cells.count("#error"), 0u) << cells.at("#error");
  EXPECT_EQ(cells.at("C3").rfind("str|", 0), 0u) << "the retry writes texts: " << cells.at("C3");
  EXPECT_EQ(cells.at("D3").rfind("str|", 0), 0u) << cells.at("D3");
  EXPECT_EQ(w.Premium->DisplayFormat(), u",0.00;-,0.00");
  EXPECT_EQ(Opened().size(), 1u);
}

TEST_F(MinderExport, AFolderThatCannotBeWrittenEndsWithAMessageAndTheGridAsItWas) {
  TContractsGrid w;
  // A "folder" that is a file: no user, not even the administrator, writes into it.
  std::ofstream(File("closed")) << "a file";
  ui_.ChooseFile(rtl::Utf8ToString(File("closed/x")));
  const int groups = w.View->ViewData()->RowCount();
  Export(w);
  ASSERT_FALSE(ui_.Texts().empty());
  EXPECT_NE(ui_.Texts().back().find(u"Не удалось записать файл"), String::npos) << rtl::StringToUtf8(ui_.Texts().back());
  EXPECT_EQ(w.Premium->DisplayFormat(), u",0.00;-,0.00") << "put back also when the export fails";
  EXPECT_EQ(w.View->ViewData()->RowCount(), groups);
  EXPECT_TRUE(AuditEvents().empty());
  EXPECT_TRUE(Opened().empty());
}

TEST_F(MinderExport, WithoutHookDataABeepAndWithoutAGridNothing) {
  TForm bare(nullptr);
  auto* button = new TcxButton(&bare);
  button->SetName(u"btnExportToExcel");
  minder_->Events()->ExportGridToExcel(button);
  EXPECT_EQ(ui_.Beeps(), 1);
  TExportWindow noGrid(serverdb::demo::kClients);
  Export(noGrid);
  EXPECT_TRUE(ui_.FileDialogs().empty());
}

TEST(MinderExportName, TheSpreadsheetNameRule) {
  const struct {
    const char16_t* typed;
    const char16_t* written;
  } cases[] = {
      {u"клиенты", u"клиенты.xlsx"},     {u"a.xlsx", u"a.xlsx"},       {u"a.XLSX", u"a.XLSX"},
      {u"a.xls", u"a.xlsx"},             {u"a.XlS", u"a.XlSx"},        {u"a.xlsx.txt", u"a.xlsx.txt.xlsx"},
      {u"/tmp/отчет.2024", u"/tmp/отчет.2024.xlsx"},
  };
  for (const auto& c : cases) EXPECT_EQ(minder::ExcelFileName(c.typed), c.written) << rtl::StringToUtf8(c.typed);
}

}  // namespace
