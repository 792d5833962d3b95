// The designer's query editor over real Ice against the double: names, moves, roles, parameter
// types and their columns, checking the queries on the server, and find and replace in the text;
// and the settings dialog and the plain-text editor the designer opens.

#include "ReportDesignerFixture.h"

#include "Platform/Rtl/Files.h"

namespace {

using namespace designer_test;

std::vector<String> Column(TDataSet* table, const char16_t* field) {
  std::vector<String> out;
  TBookmark mark = table->GetBookmark();
  for (table->First(); !table->Eof(); table->Next()) out.push_back(table->FieldByName(field)->AsString());
  table->GotoBookmark(mark);
  return out;
}

TEST_F(ReportDesigner, NamesOfAnotherRowAreRefusedItsOwnAndOtherCaseAccepted) {
  TfrmReportDesigner* d = NewDesigner();
  TfrmSQL* e = d->QueryEditor();
  AddQuery(d, u"First", u"SELECT 1 AS X FROM CLIENTS");
  AddQuery(d, u"Second", u"SELECT 2 AS X FROM CLIENTS");
  AddParameter(d, u"A", 0);
  AddParameter(d, u"B", 0);
  struct Case {
    TcxGridDBTableView* view;
    TcxGridColumn* column;
    const char16_t* entered;
    bool accepted;
  };
  const Case cases[] = {
      {e->grdSQLsView, e->grdSQLsViewColumn1, u"First", false},
      {e->grdSQLsView, e->grdSQLsViewColumn1, u"Second", true},
      {e->grdSQLsView, e->grdSQLsViewColumn1, u"FIRST", true},
      {e->grdParametersView, e->grdParametersViewColumn2, u"A", false},
      {e->grdParametersView, e->grdParametersViewColumn2, u"B", true},
      {e->grdParametersView, e->grdParametersViewColumn2, u"a", true},
  };
  for (const Case& c : cases) {
    c.view->DataController()->DataSet()->Last();
    String error;
    const bool accepted = c.view->DataController()->SetEditValue(c.column->Index(), Variant(String(c.entered)), &error);
    EXPECT_EQ(accepted, c.accepted) << rtl::StringToUtf8(c.entered);
    EXPECT_EQ(error, c.accepted ? String() : String(u"Параметр с таким именем уже существет"));
    c.view->DataController()->DataSet()->Cancel();
  }
  EXPECT_EQ(Column(d->Model()->mdTemplateSQLs, u"SQL_Name"), (std::vector<String>{u"First", u"FIRST"}));
  EXPECT_EQ(Column(d->Model()->mdTemplateParameters, u"Parameter_Name"), (std::vector<String>{u"A", u"a"}));
  delete d;
}

TEST_F(ReportDesigner, RowsMoveWithinTheEnds) {
  TfrmReportDesigner* d = NewDesigner();
  TfrmSQL* e = d->QueryEditor();
  for (const char16_t* name : {u"Q1", u"Q2", u"Q3"}) AddQuery(d, name, u"SELECT 1 AS X FROM CLIENTS");
  TDataSet* q = d->Model()->mdTemplateSQLs;
  struct Case {
    int focused;  // 1-based
    bool up;
    std::vector<String> order;
  };
  const Case cases[] = {
      {1, true, {u"Q1", u"Q2", u"Q3"}},
      {3, false, {u"Q1", u"Q2", u"Q3"}},
      {1, false, {u"Q2", u"Q1", u"Q3"}},
      {3, true, {u"Q2", u"Q3", u"Q1"}},
  };
  for (const Case& c : cases) {
    q->SetRecNo(c.focused);
    if (c.up)
      e->btnBumpSQLClick(nullptr);
    else
      e->btnSinkSQLClick(nullptr);
    EXPECT_EQ(Column(q, u"SQL_Name"), c.order);
  }
  AddParameter(d, u"P1", 0);
  AddParameter(d, u"P2", 0);
  d->Model()->mdTemplateParameters->SetRecNo(2);
  e->btnBumpParameterClick(nullptr);
  EXPECT_EQ(Column(d->Model()->mdTemplateParameters, u"Parameter_Name"), (std::vector<String>{u"P2", u"P1"}));
  delete d;
}

TEST_F(ReportDesigner, RolesStopAtTheDirectoryAndKeepTheLastOne) {
  auto* roles = dynamic_cast<TDataSet*>(dmMain->FindComponent(u"mddirROLES"));
  ASSERT_NE(roles, nullptr);
  TfrmReportDesigner* d = NewDesigner();
  TfrmSQL* e = d->QueryEditor();
  TDataSet* r = d->Model()->mdTemplateRoles;
  // New rows count down from -1; none beyond the roles of the directory.
  for (int i = 0; i < roles->RecordCount() + 1; ++i) e->btnAddReportRoleClick(nullptr);
  EXPECT_EQ(r->RecordCount(), roles->RecordCount());
  std::vector<String> ids = Column(r, u"Template_Role_Id");
  std::vector<String> added;
  for (int i = 1; i < roles->RecordCount(); ++i) added.push_back(u"-" + IntToStr(i));
  EXPECT_EQ(std::vector<String>(ids.begin() + 1, ids.end()), added);
  // Deleting asks; the last role stays.
  for (int i = 0; i < roles->RecordCount(); ++i) {
    ui_.Answer(IDYES);
    e->btnDelReportRoleClick(nullptr);
  }
  EXPECT_EQ(r->RecordCount(), 1);
  EXPECT_EQ(ui_.PendingAnswers(), 1);
  EXPECT_EQ(ui_.Shown().back().Request.Caption, u"Удаление роли");
  EXPECT_EQ(ui_.Shown().back().Request.Text.rfind(u"Удалить роль из списка ролей отчета?\n\n«", 0), 0u) << "the role is named";
  EXPECT_EQ(ui_.Shown().back().Request.Flags, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  e->btnAddReportRoleClick(nullptr);
  EXPECT_EQ(r->FieldByName(u"Template_Role_Id")->AsString(), u"-" + IntToStr(roles->RecordCount()));
  delete d;
}

TEST_F(ReportDesigner, ParameterTypesSetTheColumnsAndClearWhatNoLongerApplies) {
  TfrmReportDesigner* d = NewDesigner();
  TfrmSQL* e = d->QueryEditor();
  AddQuery(d, u"List", u"SELECT CLIENT_ID, NAME FROM CLIENTS");
  AddParameter(d, u"P", 13);
  TDataSet* p = d->Model()->mdTemplateParameters;
  struct Case {
    int type;
    bool directoryReadOnly, queryReadOnly;
  };
  for (const Case& c : {Case{8, false, true}, Case{13, false, true}, Case{12, true, false}, Case{0, true, true}}) {
    p->Edit();
    p->FieldByName(u"Parameter_Type")->SetAsInteger(c.type);
    e->grdParametersColumn3Change(nullptr);
    p->Post();
    EXPECT_EQ(e->grdParametersViewColumn4->Properties()->ReadOnly(), c.directoryReadOnly) << c.type;
    EXPECT_EQ(e->grdParametersViewColumn6->Properties()->ReadOnly(), c.queryReadOnly) << c.type;
    EXPECT_EQ(e->grdParametersViewColumn7->Properties()->ReadOnly(), c.queryReadOnly) << c.type;
    EXPECT_FALSE(e->grdParametersViewColumn8->Properties()->ReadOnly());
  }
  // A query chosen: type 12 keeps it, type 6 clears the query and its key field.
  const double sqlId = d->Model()->mdTemplateSQLs->FieldByName(u"SQL_ID")->AsFloat();
  p->Edit();
  p->FieldByName(u"Parameter_Type")->SetAsInteger(12);
  p->FieldByName(u"SQL_ID")->SetAsFloat(sqlId);
  p->FieldByName(u"SQL_Key_Field")->SetAsString(u"CLIENT_ID");
  e->grdParametersColumn3Change(nullptr);
  EXPECT_EQ(p->FieldByName(u"SQL_Lookup")->AsString(), u"List");
  EXPECT_EQ(p->FieldByName(u"SQL_Key_Field")->AsString(), u"CLIENT_ID");
  p->FieldByName(u"Parameter_Type")->SetAsInteger(6);
  e->grdParametersColumn3Change(nullptr);
  p->Post();
  EXPECT_TRUE(p->FieldByName(u"SQL_ID")->IsNull());
  EXPECT_TRUE(p->FieldByName(u"SQL_Key_Field")->IsNull());
  delete d;
}

TEST_F(ReportDesigner, CheckQueriesAsksTheServerForQueriesAndLinks) {
  struct Query {
    const char16_t* name;
    const char16_t* text;
    int type;
    const char16_t* master;
    const char16_t* link;
    const char16_t* masterLink;
  };
  struct Case {
    const char* what;
    std::vector<Query> queries;
    bool passes;
    int serverCalls;
  };
  const Case cases[] = {
      {"a script alone", {{u"S", u"not even sql", 1, u"", u"", u""}}, true, 0},
      {"a lower-case link field",
       {{u"M", u"SELECT CLIENT_ID FROM CLIENTS", 0, u"", u"", u""},
        {u"D", u"SELECT CLIENT_ID, CONTRACT_ID FROM CONTRACTS", 0, u"m", u"client_id", u"client_id"}},
       true, 3},
      {"a master with parameters",
       {{u"M", u"SELECT CLIENT_ID FROM CLIENTS WHERE CLIENT_ID = :P", 0, u"", u"", u""},
        {u"D", u"SELECT CLIENT_ID FROM CONTRACTS", 0, u"M", u"CLIENT_ID", u"CLIENT_ID"}},
       true, 3},
      {"a link field the detail lacks",
       {{u"M", u"SELECT CLIENT_ID FROM CLIENTS", 0, u"", u"", u""},
        {u"D", u"SELECT CONTRACT_ID FROM CONTRACTS", 0, u"M", u"CLIENT_ID", u"CLIENT_ID"}},
       false, 2},
  };
  for (const Case& c : cases) {
    TfrmReportDesigner* d = NewDesigner();
    AddParameter(d, u"P", 2);
    for (const Query& q : c.queries) AddQuery(d, q.name, q.text, q.type);
    TDataSet* t = d->Model()->mdTemplateSQLs;
    for (const Query& q : c.queries) {
      if (String(q.master).empty()) continue;
      ASSERT_TRUE(t->Locate(u"SQL_Name", String(q.name), {}));
      t->Edit();
      t->FieldByName(u"Master_Lookup")->SetAsString(String(q.master) == u"m" ? u"M" : q.master);
      t->FieldByName(u"Link_Field_Name")->SetAsString(q.link);
      t->FieldByName(u"Master_Link_Field_Name")->SetAsString(q.masterLink);
      t->Post();
    }
    Demo().double_->ClearRequests();
    EXPECT_EQ(d->QueryEditor()->CheckQueries(), c.passes) << c.what;
    EXPECT_EQ(TestSqlCalls(), c.serverCalls) << c.what;
    delete d;
  }
}

TEST_F(ReportDesigner, FindAndReplaceInTheQueryText) {
  TfrmReportDesigner* d = NewDesigner();
  TfrmSQL* e = d->QueryEditor();
  AddQuery(d, u"Q", u"select a, A, a from t");
  TDBSynEdit* editor = e->sedSystemTriggerBody;
  // Ctrl+F opens the dialog, which puts the caret at the start.
  editor->SetCaretPos(10);
  WORD key = u'F';
  e->sedSystemTriggerBodyKeyDown(editor, key, {ssCtrl});
  EXPECT_TRUE(e->dlgReplace->Visible());
  EXPECT_EQ(editor->CaretPos(), 0);
  e->dlgReplace->SetFindText(u"zzz");
  e->dlgReplace->btnFindNext->Click();
  EXPECT_EQ(ui_.Texts().back(), u"Искомый текст не найден");
  EXPECT_EQ(ui_.Shown().back().Request.Caption, String());

  // From the caret on: No for the first, All for the rest.
  editor->SetCaretPos(6);
  e->dlgReplace->SetFindText(u"a");
  e->dlgReplace->SetReplaceText(u"b");
  ui_.Answer(IDNO).Answer(IDALL);
  e->dlgReplace->btnReplaceAll->Click();
  EXPECT_EQ(editor->Text(), u"select a, b, b from t");
  EXPECT_EQ(ui_.PendingAnswers(), 0);
  EXPECT_EQ(ui_.Shown().back().Request.Text, u"Заменить текст 'a' текстом 'b'?");
  EXPECT_EQ(ui_.Shown().back().Request.Flags, MB_YESNOALLCANCEL | MB_ICONINFORMATION);
  EXPECT_TRUE(d->Modified());
  delete d;
}

TEST(ReportSettings, RefusesABlankNameAndOffersTheFiveFormats) {
  vcl::TUiScript ui;
  TdmMain* kept = dmMain;
  dmMain = nullptr;
  auto* settings = new TfrmReportSettings(nullptr);
  // Without the categories directory the dialog says so once, when it is made.
  ASSERT_EQ(ui.Texts(), (std::vector<String>{u"Не найден справочник \"TEMPLATE_CATEGORIES\"!!!"}));
  EXPECT_EQ(settings->dsReportExportFormat->DataSet(), settings->mdReportExportFormat);
  EXPECT_EQ(Column(settings->mdReportExportFormat, u"Value"),
            (std::vector<String>{u"Excel", u"FastReport", u"Excel и FastReport", u"Plaintext (html, xml, txt)",
                                 u"Предпросмотр FastReport"}));
  EXPECT_EQ(settings->Caption(), u"Свойства шаблона");
  EXPECT_EQ(settings->ClientWidth(), 279);
  EXPECT_EQ(settings->ClientHeight(), 315);
  EXPECT_EQ(settings->cbRunOnceForGroup->State(), cbsGrayed);

  int result = 0;
  ui.OnModal([](TCustomForm& form) {
    auto& s = dynamic_cast<TfrmReportSettings&>(form);
    s.edtTemplateName->SetText(u"   ");
    s.btnOk->Click();
    EXPECT_EQ(s.ModalResult(), mrNone);
    WORD esc = VK_ESCAPE;
    s.edtTemplateName->KeyDown(esc, {});
  });
  result = settings->ShowModal();
  EXPECT_EQ(result, mrCancel);
  EXPECT_EQ(ui.Texts().back(), u"Название шаблона не может быть пустым");
  EXPECT_EQ(ui.Shown().back().Request.Caption, u"Ограничение");
  delete settings;
  dmMain = kept;
}

TEST(PlainTextEditor, TagsGoInFrontOfTheCaretAndTheSavesChooseTheEncoding) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vesk-plain-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const String file = rtl::Utf8ToString((dir / "body.jrxml").string());
  std::ofstream(dir / "body.jrxml", std::ios::binary) << "\xEF\xBB\xBF" << rtl::StringToUtf8(u"Итог ✓ <b>");
  TfrmPlainTextEditor editor(nullptr);
  editor.FileName = file;
  editor.LoadFromFile(file);
  EXPECT_EQ(editor.memTemplate->Text(), u"Итог ✓ <b>");
  editor.mdDatasetsTree->Open();
  const int params = editor.AddTreeRow(u"mdPARAMS", 0);
  const int name = editor.AddTreeRow(u"NAME", params);
  EXPECT_EQ(params, 1);
  EXPECT_EQ(name, 2);

  struct Case {
    int caret, length;
    int row;
    const char16_t* after;
  };
  const Case cases[] = {
      {0, 0, 2, u"<TEMP_VAR NAME>Итог ✓ <b>"},
      {10, 0, 1, u"Итог ✓ <b><TEMP_VAR PARAM.mdPARAMS>"},
      {5, 1, 2, u"Итог <TEMP_VAR NAME>✓ <b>"},
  };
  for (const Case& c : cases) {
    editor.memTemplate->SetText(u"Итог ✓ <b>");
    editor.memTemplate->SetSelStart(c.caret);
    editor.memTemplate->SetSelLength(c.length);
    editor.mdDatasetsTree->SetRecNo(c.row);
    editor.cxDBTreeList1DblClick(nullptr);
    EXPECT_EQ(editor.memTemplate->Text(), c.after);
  }
  // ANSI loses what Windows-1251 cannot hold; UTF-8 keeps it after its byte-order mark.
  editor.memTemplate->SetText(u"Итог ✓\r\nконец");
  editor.btnMySaveClick(nullptr);
  EXPECT_EQ(templates_test::ReadFile(dir / "body.jrxml"), rtl::StringToAnsi(u"Итог ?\r\nконец\r\n"));
  editor.cxButton1Click(nullptr);
  EXPECT_EQ(templates_test::ReadFile(dir / "body.jrxml"), "\xEF\xBB\xBF" + rtl::StringToUtf8(u"Итог ✓\r\nконец\r\n"));
  std::filesystem::remove_all(dir);
}

TEST(PlainTextEditor, ABodyIsReadInTheEncodingItWasWrittenIn) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vesk-plain-enc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const String file = rtl::Utf8ToString((dir / "body.jrxml").string());
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + rtl::StringToUtf8(u"Реестр за период")},
      {"UTF-8 without a mark", rtl::StringToUtf8(u"Реестр за период")},
      {"Windows-1251", rtl::StringToAnsi(u"Реестр за период")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir / "body.jrxml", std::ios::binary | std::ios::trunc) << c.bytes;
    TfrmPlainTextEditor editor(nullptr);
    editor.FileName = file;
    editor.LoadFromFile(file);
    EXPECT_EQ(editor.memTemplate->Text(), u"Реестр за период");
    // Saved in UTF-8, the text is what it was.
    editor.cxButton1Click(nullptr);
    EXPECT_EQ(templates_test::ReadFile(dir / "body.jrxml"), "\xEF\xBB\xBF" + rtl::StringToUtf8(u"Реестр за период\r\n"));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

