// A client named in Kazakh, typed into the client's form and saved over real Ice against the double,
// comes back letter for letter on every way back: the reopened form, the list, the searches, the
// grid's export, the lookups of parameter dialogs, and every report output of the client.

#include "PrintingFixture.h"

#include "DynoForms/ClientStoreDynoforms.h"
#include "Lumar/ClientStoreLumar.h"
#include "Minder/MinderToolbar.h"
#include "Platform/Cx/cxEditors.h"
#include "XlsxReadBack.h"
#include "server/db/ReportDocuments.h"

namespace {

using namespace printing_test;

// Every letter of the Kazakh alphabet that the Russian code page lacks: ә ғ қ ң ө ұ ү һ і.
const String kLastName = u"Құлымбетова";
const String kFirstName = u"Әбілқасым";
const String kMiddleName = u"Ғалымжанқызы Өңүһ";

std::string U8(const String& s) { return rtl::StringToUtf8(s); }

class KazakhNames : public PrintingFixture {
 protected:
  void SetUp() override {
    PrintingFixture::SetUp();
    Demo().db.Exec("CREATE TEMP TABLE kept_client AS SELECT * FROM CLIENTS WHERE CLIENT_ID = 1001");
    // The report service's store, as the start-up attaches it.
    const TSessionHeaderEvent header([this](AnsiString& id) { id = session_; });
    auto lumar = TClientStoreLumar::Create(&info_, &crypto_, TReLogonEvent(), header);
    lumar->attach(manager_.get());
    lumar->activate(manager_.get());
  }
  void TearDown() override {
    TClientStoreLumar::ReleaseInstance();
    Demo().db.Exec("DELETE FROM CLIENTS WHERE CLIENT_ID = 1001; INSERT INTO CLIENTS SELECT * FROM kept_client; "
                   "DROP TABLE kept_client");
    PrintingFixture::TearDown();
  }

  TMinder* OpenClient() {
    Open(Request(demo::kClients, 1001));
    TMinder* m = MinderOf(Docked(WindowsMan->Count() - 1));
    EXPECT_NE(m, nullptr);
    return m;
  }
  static TcxCustomEdit* Edit(TMinder& m, const String& name) {
    auto* edit = dynamic_cast<TcxCustomEdit*>(m.Owner()->FindComponent(name));
    EXPECT_NE(edit, nullptr) << U8(name);
    return edit;
  }
  std::string Stored(const char* column) {
    serverdb::Statement s(Demo().db, std::string("SELECT ") + column + " FROM CLIENTS WHERE CLIENT_ID = 1001");
    return s.Step() ? s.Text(0) : std::string();
  }
  std::string File(const std::string& name) const { return (files_ / name).string(); }
};

TEST_F(KazakhNames, AClientNamedInKazakhComesBackWholeOnEveryWayBack) {
  // The form: typed as the user types, saved.
  TMinder* m = OpenClient();
  ASSERT_NE(m, nullptr);
  for (const auto& [name, value] : {std::pair{u"edtLAST_NAME", kLastName}, std::pair{u"edtFIRST_NAME", kFirstName},
                                    std::pair{u"edtMIDDLE_NAME", kMiddleName}}) {
    TcxCustomEdit* edit = Edit(*m, name);
    ASSERT_NE(edit, nullptr);
    if (edit->CanFocus()) edit->SetFocus();
    ASSERT_TRUE(edit->UserSetEditValue(value));
  }
  auto* save = dynamic_cast<TControl*>(m->Owner()->FindComponent(u"btnSave"));
  ASSERT_NE(save, nullptr);
  save->Click();
  Application->ProcessMessages();
  ASSERT_EQ(Stored("LAST_NAME"), U8(kLastName)) << rtl::StringToUtf8(ui_.Texts().empty() ? String() : ui_.Texts().back());
  EXPECT_EQ(Stored("FIRST_NAME"), U8(kFirstName));
  CloseAll();

  // The reopened form.
  m = OpenClient();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(U8(Edit(*m, u"edtLAST_NAME")->EditValue().AsString()), U8(kLastName));
  EXPECT_EQ(U8(Edit(*m, u"edtFIRST_NAME")->EditValue().AsString()), U8(kFirstName));
  EXPECT_EQ(U8(Edit(*m, u"edtMIDDLE_NAME")->EditValue().AsString()), U8(kMiddleName));

  // The list, and the searches: by a condition and the quick one.
  TTableWindow list(demo::kClients, u"1001");
  ASSERT_EQ(list.Data->RecordCount(), 1);
  EXPECT_EQ(U8(list.Data->FieldByName(u"LAST_NAME")->AsString()), U8(kLastName));
  {
    TdxMemData found(nullptr);
    TPacker request(nullptr);
    request.AddDouble(u"Search_In_Table_ID", demo::kClients);
    request.AddInteger(u"FIRST_NAME_Search_Type", 1);
    request.AddInteger(u"FIRST_NAME_Search_Data_Type", 1);
    request.AddString(u"FIRST_NAME_Search_Value", u"білқас");
    ASSERT_TRUE(TClientStoreDynoforms::Instance()->GetTableData(request, &found));
    ASSERT_TRUE(found.Locate(u"CLIENT_ID", 1001, TLocateOptions()));
    EXPECT_EQ(U8(found.FieldByName(u"LAST_NAME")->AsString()), U8(kLastName));
  }
  {
    TdxMemData found(nullptr);
    ASSERT_TRUE(TClientStoreDynoforms::Instance()->GetQuickSearchResult(u"Құлым ", &found, demo::kClients, false));
    ASSERT_TRUE(found.Locate(u"CLIENT_ID", 1001, TLocateOptions()));
    EXPECT_EQ(U8(found.FieldByName(u"LAST_NAME")->AsString()), U8(kLastName));
  }

  // The list's grid exported as the export button writes it.
  {
    auto* grid = new TcxGrid(list.Form.get());
    grid->SetName(u"grdCLIENTS");
    auto* view = static_cast<TcxGridDBTableView*>(grid->CreateView(TcxGridDBTableView::StaticClass()));
    grid->Levels()->Add()->SetGridView(view);
    view->DataController()->SetDataSource(list.Source);
    for (const char16_t* field : {u"LAST_NAME", u"FIRST_NAME"}) {
      TcxGridColumn* c = view->CreateColumn();
      c->DataBinding()->SetFieldName(field);
      c->SetCaption(field);
    }
    list.Hook->AuditID = 1;
    TcxButton* button = list.Button(u"btnExportToExcel");
    std::unique_ptr<TMinder> exporter(minder::CreateMinder(nullptr, nullptr));
    exporter->State().DataModule = dm_.get();
    ui_.ChooseFile(rtl::Utf8ToString(File("клиенты")));
    minder::ExportGridToExcel(*exporter, button);
    const auto cells = xlsx_readback::Read(File("клиенты.xlsx"));
    ASSERT_EQ(cells.count("#error"), 0u) << cells.at("#error");
    EXPECT_EQ(cells.at("A2").rfind("str|" + U8(kLastName) + "|", 0), 0u) << cells.at("A2");
    EXPECT_EQ(cells.at("B2").rfind("str|" + U8(kFirstName) + "|", 0), 0u) << cells.at("B2");
  }

  // The lookup list of a parameter dialog, from a query the report service runs.
  {
    TdxMemData lookup(nullptr);
    ASSERT_TRUE(TClientStoreLumar::Instance()->GetQueryResult(
        u"SELECT CLIENT_ID AS id, LAST_NAME || ' ' || FIRST_NAME AS value FROM CLIENTS WHERE CLIENT_ID = 1001", &lookup,
        nullptr, nullptr));
    ASSERT_EQ(lookup.RecordCount(), 1);
    EXPECT_EQ(U8(lookup.FieldByName(u"value")->AsString()), U8(kLastName + u" " + kFirstName));
  }
  // A template's query, as the report service answers it for a run on the client.
  {
    TdxMemData rows(nullptr);
    ASSERT_TRUE(TClientStoreLumar::Instance()->GetQueryResult(3, 1, &rows, nullptr, nullptr));
    ASSERT_TRUE(rows.Locate(u"LAST_NAME", kLastName, TLocateOptions()));
    EXPECT_EQ(U8(rows.FieldByName(u"FIRST_NAME")->AsString()), U8(kFirstName));
  }

  // The form's own data printed: a print template on the screen, a workbook in a file.
  const String print = WriteFile(
      "клиент.fr3",
      R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="3.20" ScriptLanguage="PascalScript">
  <Datasets><item DataSet="dsCurrentForm" DataSetName="dsCurrentForm"/></Datasets>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" PaperSize="9">
    <TfrxReportTitle Name="Title" Width="718" Height="40">
      <TfrxMemoView Name="Name" Width="700" Height="20" Text="Клиент: [dsCurrentForm.&#34;LAST_NAME&#34;] [dsCurrentForm.&#34;FIRST_NAME&#34;] [dsCurrentForm.&#34;MIDDLE_NAME&#34;]"/>
    </TfrxReportTitle>
  </TfrxReportPage>
</TfrxReport>
)");
  ClosePreviews(1);
  reports::PrintFromTemplate(*m, print, 1, nullptr);
  ASSERT_EQ(previews_.size(), 1u);
  EXPECT_NE(previews_[0].find(u"Клиент: " + kLastName + u" " + kFirstName + u" " + kMiddleName), String::npos)
      << U8(previews_[0]);

  const String workbook = WriteFile(
      "клиент.xlsx", serverdb::TaggedWorkbook(u"Клиент", u"FORM", {{u"LAST_NAME", u"Фамилия"}, {u"FIRST_NAME", u"Имя"}}));
  const String output = rtl::Utf8ToString(File("Клиент 1001.xlsx"));
  ui_.ChooseFile(output);
  reports::PrintFromTemplate(*m, workbook, 0, nullptr);
  const auto cells = xlsx_readback::Read(U8(output));
  ASSERT_EQ(cells.count("#error"), 0u) << cells.at("#error");
  EXPECT_EQ(cells.at("A3").rfind("str|" + U8(kLastName) + "|", 0), 0u) << cells.at("A3");
  EXPECT_EQ(cells.at("B3").rfind("str|" + U8(kFirstName) + "|", 0), 0u) << cells.at("B3");
}

}  // namespace
