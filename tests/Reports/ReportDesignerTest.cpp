// The template designer over real Ice against the double on its demo database: saving a new
// template and what it refuses, the query texts as stored, the test data sets of the body editors,
// closing with changes, a refused save, loading a body file and running the report.

#include "ReportDesignerFixture.h"

#include "Platform/Report/FlexCelTemplateEditor.h"
#include "Platform/Win/Shell.h"

namespace {

using namespace designer_test;

constexpr const char16_t* kContracts = u"SELECT CONTRACT_ID, CONTRACT_NUMBER FROM CONTRACTS";

TEST_F(ReportDesigner, NewTemplateIsRefusedWithoutQueriesOrNameThenSavedWithItsBodiesAndRole) {
  TfrmReportDesigner* d = NewDesigner();
  EXPECT_EQ(d->Caption(), u"Создание нового отчета");
  EXPECT_EQ(d->TemplateId(), 0);
  EXPECT_FALSE(d->btnSave->Enabled());
  EXPECT_FALSE(d->btnCopy->Visible());
  ASSERT_EQ(d->Model()->mdTemplateRoles->RecordCount(), 1);
  EXPECT_EQ(d->Model()->mdTemplateRoles->FieldByName(u"Role_Id")->AsInteger(), 1);
  const std::int64_t templates = Count("SELECT COUNT(*) FROM LM_TEMPLATES");
  Demo().double_->ClearRequests();

  // Without queries nothing is sent and the name is not asked for.
  EXPECT_FALSE(d->SaveTemplate());
  ASSERT_EQ(ui_.Texts(), (std::vector<String>{u"Нельзя сохранить шаблон без SQL запросов!"}));
  EXPECT_EQ(ui_.Shown()[0].Request.Caption, u"Ограничение");
  EXPECT_TRUE(Demo().double_->Requests().empty());

  AddQuery(d, u"Contracts", kContracts);
  EXPECT_TRUE(d->btnSave->Enabled());
  // The settings dialog comes at the first save without a name; cancelling it stops the save.
  bool asked = false;
  ui_.OnModal([&](TCustomForm& form) {
    asked = dynamic_cast<TfrmReportSettings*>(&form) != nullptr;
    form.SetModalResult(mrCancel);
  });
  EXPECT_FALSE(d->SaveTemplate());
  EXPECT_TRUE(asked);
  EXPECT_EQ(ui_.Texts().back(), u"Нельзя сохранить шаблон без имени!");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATES"), templates);

  NameAtNextSave(u"Договоры дизайнера");
  ASSERT_TRUE(d->SaveTemplate());
  EXPECT_FALSE(d->btnSave->Enabled());
  const double id = d->TemplateId();
  EXPECT_GT(id, 3);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATES WHERE TEMPLATE_NAME = 'Договоры дизайнера'"), 1);
  EXPECT_EQ(Count("SELECT ROLE_ID FROM TEMPLATES_ROLES WHERE LM_TEMPLATE_ID = " + std::to_string(int(id))), 1);
  // The three working files were written from the default bodies.
  const auto body = [](TMemoryStream& s) { return std::string(static_cast<const char*>(s.Memory()), s.Size()); };
  EXPECT_EQ(ReadFile(temp / "work.fr3"), body(d->Model()->FRBody));
  EXPECT_EQ(ReadFile(temp / "work.xls"), body(d->Model()->XLSBody));
  EXPECT_EQ(ReadFile(temp / "work.jrxml"), body(d->Model()->PlaintextBody));

  TfrmReportDesigner* again = OpenDesigner(id);
  EXPECT_EQ(again->Caption(), u"Редактирование шаблона отчета \"Договоры дизайнера\"");
  EXPECT_FALSE(again->Modified());
  TDataSet* q = again->Model()->mdTemplateSQLs;
  ASSERT_EQ(q->RecordCount(), 1);
  EXPECT_EQ(q->FieldByName(u"SQL_Name")->AsString(), u"Contracts");
  EXPECT_EQ(again->QueryEditor()->sedSystemTriggerBody->Text(), kContracts);
  ASSERT_EQ(again->Model()->mdTemplateRoles->RecordCount(), 1);
  EXPECT_EQ(again->Model()->mdTemplateRoles->FieldByName(u"Role_Id")->AsInteger(), 1);
  delete again;
  delete d;
}

TEST_F(ReportDesigner, QueryTextsLoseTheirLastLineBreaksAndKeepCyrillicAsUtf8) {
  TfrmReportDesigner* d = NewDesigner();
  const String cyrillic = u"SELECT CONTRACT_NUMBER AS \"Номер\" FROM CONTRACTS";
  AddQuery(d, u"First", cyrillic + u"\r\n\r\n");
  AddQuery(d, u"Second", kContracts);
  TDataSet* q = d->Model()->mdTemplateSQLs;
  ASSERT_TRUE(q->Locate(u"SQL_Name", String(u"First"), {}));
  EXPECT_EQ(q->FieldByName(u"SQL")->AsAnsiString(), rtl::StringToUtf8(cyrillic));
  NameAtNextSave(u"Кириллица");
  ASSERT_TRUE(d->SaveTemplate());
  const double id = d->TemplateId();

  // Deleting a query and saving removes it for good.
  ASSERT_TRUE(q->Locate(u"SQL_Name", String(u"Second"), {}));
  ui_.Answer(IDYES);
  d->QueryEditor()->btnDeleteSQLClick(nullptr);
  EXPECT_EQ(ui_.Shown().back().Request.Caption, u"Удаление запроса");
  ASSERT_TRUE(d->SaveTemplate());

  TfrmReportDesigner* again = OpenDesigner(id);
  TDataSet* stored = again->Model()->mdTemplateSQLs;
  ASSERT_EQ(stored->RecordCount(), 1);
  stored->First();
  EXPECT_EQ(stored->FieldByName(u"SQL_Name")->AsString(), u"First");
  EXPECT_EQ(again->QueryEditor()->sedSystemTriggerBody->Text(), cyrillic);
  delete again;
  delete d;
}

TEST_F(ReportDesigner, TestDataSetsComeFromTheParametersAndTheServersColumns) {
  TfrmReportDesigner* d = NewDesigner();
  AddParameter(d, u"A", 0);
  AddParameter(d, u"D", 4);
  AddQuery(d, u"Contracts", kContracts);
  AddQuery(d, u"Script", u"BEGIN NULL; END;", 1);
  d->BuildTestDataSets();
  ASSERT_NE(Table(d, u"mdPARAMS"), nullptr);
  EXPECT_EQ(FieldNames(Table(d, u"mdPARAMS")), (std::vector<String>{u"A", u"D_BEG", u"D_END", u"UserName"}));
  EXPECT_TRUE(Table(d, u"mdPARAMS")->Active());
  EXPECT_NE(d->FindComponent(u"mdPARAMS2_beg"), nullptr);
  ASSERT_NE(Table(d, u"mdDATAContracts"), nullptr);
  EXPECT_EQ(FieldNames(Table(d, u"mdDATAContracts")), (std::vector<String>{u"CONTRACT_ID", u"CONTRACT_NUMBER"}));
  EXPECT_EQ(Table(d, u"mdDATAContracts")->FieldByName(u"CONTRACT_NUMBER")->Size(), 50);
  EXPECT_NE(d->FindComponent(u"dsDATAContracts"), nullptr);
  EXPECT_TRUE(FieldNames(Table(d, u"mdDATAScript")).empty());

  // Built anew at every use; a refused query stops the building there.
  d->Model()->mdTemplateSQLs->First();
  d->Model()->mdTemplateSQLs->Edit();
  d->QueryEditor()->sedSystemTriggerBody->SetText(u"SELECT NO_SUCH_COLUMN FROM NOWHERE");
  d->Model()->mdTemplateSQLs->Post();
  d->ClearTestDataSets();
  d->BuildTestDataSets();
  ASSERT_NE(Table(d, u"mdDATAContracts"), nullptr);
  EXPECT_TRUE(FieldNames(Table(d, u"mdDATAContracts")).empty());
  EXPECT_EQ(Table(d, u"mdDATAScript"), nullptr);
  delete d;
}

TEST_F(ReportDesigner, ABadQueryNameStopsTheBuildingBeforeAnyEditorOpens) {
  for (const char16_t* second : {u"Same", u"With blank"}) {
    TfrmReportDesigner* d = NewDesigner();
    AddQuery(d, u"Same", kContracts);
    AddQuery(d, second, kContracts);
    win::RecordingShellOpener shell;
    win::SetShellOpener(&shell);
    const std::size_t modals = ui_.PendingSteps();
    EXPECT_THROW(d->ExcelTemplateEditClick(nullptr), Exception) << rtl::StringToUtf8(second);
    EXPECT_THROW(d->PlaintextTemplateEditClick(nullptr), Exception);
    win::SetShellOpener(nullptr);
    EXPECT_TRUE(shell.Requests().empty());
    EXPECT_EQ(static_cast<std::size_t>(ui_.PendingSteps()), modals);
    EXPECT_FALSE(std::filesystem::exists(temp / "work.jrxml"));
    delete d;
  }
}

TEST_F(ReportDesigner, BodyEditorsGetTheWorkingFilesAndTheDataSets) {
  TfrmReportDesigner* d = NewDesigner();
  AddParameter(d, u"A", 0);
  AddQuery(d, u"Contracts", kContracts);
  win::RecordingShellOpener shell;
  win::SetShellOpener(&shell);
  // The spreadsheet program gets the working file, then the template window lists the tables.
  String listed;
  ui_.OnModal([&](TCustomForm& form) {
    if (auto* editor = dynamic_cast<TFlexCelTemplateEditor*>(&form)) listed = editor->lbFields->Items()->Text();
    form.SetModalResult(mrOk);
  });
  d->ExcelTemplateEditClick(nullptr);
  ASSERT_EQ(shell.Requests().size(), 1u);
  EXPECT_EQ(shell.Requests()[0].file, Tmp("work.xls"));
  EXPECT_NE(listed.find(u"mdDATAContracts"), String::npos);
  EXPECT_TRUE(d->Modified());
  d->Jasper1Click(nullptr);
  ASSERT_EQ(shell.Requests().size(), 2u);
  EXPECT_EQ(shell.Requests()[1].file, Tmp("work.jrxml"));
  EXPECT_EQ(Table(d, u"mdPARAMS"), nullptr);
  win::SetShellOpener(nullptr);

  // The text editor lists every table with its fields, rows numbered as posted.
  std::vector<std::pair<int, String>> rows;
  ui_.OnModal([&](TCustomForm& form) {
    auto& editor = dynamic_cast<TfrmPlainTextEditor&>(form);
    EXPECT_EQ(editor.FileName, Tmp("work.jrxml"));
    TDataSet* t = editor.mdDatasetsTree;
    for (t->First(); !t->Eof(); t->Next())
      rows.emplace_back(t->FieldByName(u"parent_id")->AsInteger(), t->FieldByName(u"item")->AsString());
    form.SetModalResult(mrOk);
  });
  d->PlaintextTemplateEditClick(nullptr);
  EXPECT_EQ(rows, (std::vector<std::pair<int, String>>{{0, u"mdPARAMS"},
                                                        {1, u"A"},
                                                        {1, u"UserName"},
                                                        {0, u"mdDATAContracts"},
                                                        {4, u"CONTRACT_ID"},
                                                        {4, u"CONTRACT_NUMBER"}}));
  delete d;
}

TEST_F(ReportDesigner, ClosingWithChangesAsksAndStaysOnAFaultyQuery) {
  TfrmReportDesigner* d = NewDesigner();
  AddQuery(d, u"Good", kContracts);
  AddQuery(d, u"Bad", u"SELECT NO_SUCH_COLUMN FROM NOWHERE");
  ASSERT_TRUE(d->Modified());
  ui_.Answer(IDYES);
  bool canClose = true;
  d->FormCloseQuery(d, canClose);
  EXPECT_FALSE(canClose);
  EXPECT_EQ(ui_.Shown()[0].Request.Text, u"Сохранить изменения?");
  EXPECT_EQ(ui_.Shown()[0].Request.Caption, u"Внимание");
  EXPECT_EQ(ui_.Shown()[0].Request.Flags & 0xF, MB_YESNOCANCEL) << "«Отмена» is offered";
  EXPECT_EQ(d->Model()->mdTemplateSQLs->FieldByName(u"SQL_Name")->AsString(), u"Bad");
  EXPECT_EQ(AddedTemplates(), 0);

  // «Отмена» keeps the designer and its changes, saving nothing.
  ui_.Answer(IDCANCEL);
  canClose = true;
  d->FormCloseQuery(d, canClose);
  EXPECT_FALSE(canClose);
  EXPECT_TRUE(d->Modified());
  EXPECT_EQ(AddedTemplates(), 0);

  ui_.Answer(IDNO);
  d->FormCloseQuery(d, canClose);
  EXPECT_TRUE(canClose);
  // The window frees itself when it closes.
  TComponentWatch watch(d);
  ui_.Answer(IDNO);
  d->btnCloseClick(nullptr);
  Application->ProcessMessages();
  EXPECT_FALSE(watch.IsAlive());
}

// The program's end (the main window's close) closes the strip's windows one by one: a designer
// opened from the list asks about its edit there too; a save that fails keeps it and the program.
TEST_F(ReportDesigner, TheProgramsEndAsksAboutAnEditedDesigner) {
  reports::InstallReportDesigner();
  TfrmTemplatesList* list = Open();
  list->btnAdd->Click();
  Application->ProcessMessages();
  TfrmReportDesigner* d = nullptr;
  for (int i = 0; i < WindowsMan->Count(); ++i)
    if (auto* found = dynamic_cast<TfrmReportDesigner*>(WindowsMan->Items(i)->Form)) d = found;
  ASSERT_NE(d, nullptr);
  AddQuery(d, u"Bad", u"SELECT NO_SUCH_COLUMN FROM NOWHERE");
  ASSERT_TRUE(d->Modified());
  TComponentWatch alive(d);

  ui_.SetStrict(false);
  ui_.Answer(IDYES);
  const std::size_t before = ui_.Shown().size();
  EXPECT_FALSE(WindowsMan->CloseAllForms());
  Application->ProcessMessages();
  ASSERT_GT(ui_.Shown().size(), before);
  EXPECT_EQ(ui_.Shown()[before].Request.Text, u"Сохранить изменения?");
  ASSERT_TRUE(alive.IsAlive());
  EXPECT_EQ(Windows(reports::kDesignerClassName), 1);

  d->Model()->mdTemplateSQLs->Delete();
  AddQuery(d, u"Contracts", kContracts);
  ui_.Answer(IDYES);
  NameAtNextSave(u"Сохранен при выходе");
  EXPECT_TRUE(WindowsMan->CloseAllForms());
  Application->ProcessMessages();
  EXPECT_FALSE(alive.IsAlive());
  EXPECT_EQ(Windows(reports::kDesignerClassName), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATES WHERE TEMPLATE_NAME = 'Сохранен при выходе'"), 1);
}

// A template deleted in the list while its designer is open: the save says so and, when asked to,
// stores the work as a new template with its queries, parameters and role; declined, nothing goes.
TEST_F(ReportDesigner, ATemplateDeletedWhileOpenIsSavedAsANewOneWhenTheUserAgrees) {
  TfrmReportDesigner* first = NewDesigner();
  AddQuery(first, u"Contracts", kContracts);
  AddParameter(first, u"From", 2);
  // Stored as rows, each with the key the server gave it.
  ui_.OnModal([](TCustomForm& form) {
    auto& settings = dynamic_cast<TfrmReportSettings&>(form);
    settings.edtTemplateName->SetText(u"Удаляемый");
    settings.cbTemplateVersion2->SetChecked(true);
    settings.btnOk->Click();
  });
  ASSERT_TRUE(first->SaveTemplate());
  ASSERT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATE_SQLS WHERE LM_TEMPLATE_ID = " + std::to_string(int(first->TemplateId()))), 1);
  const double id = first->TemplateId();
  delete first;

  TfrmReportDesigner* d = OpenDesigner(id);
  TfrmTemplatesList* list = Open();
  ASSERT_TRUE(Focus(list, u"Удаляемый"));
  ui_.Answer(IDYES).Answer(IDYES);
  list->cxButton2->Click();
  ASSERT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATES WHERE TEMPLATE_NAME = 'Удаляемый'"), 0);
  AddQuery(d, u"Clients", u"SELECT CLIENT_ID FROM CLIENTS");

  // Declined: nothing is sent and the edit stays to be saved.
  std::size_t before = ui_.Shown().size();
  Demo().double_->ClearRequests();
  ui_.Answer(IDNO);
  EXPECT_FALSE(d->SaveTemplate());
  ASSERT_EQ(ui_.Shown().size(), before + 1);
  EXPECT_EQ(ui_.Shown().back().Request.Text,
            u"Шаблон \"Удаляемый\" удален с сервера, пока он был открыт. Сохранить его как новый шаблон?");
  for (const server::Request& r : Demo().double_->Requests())
    EXPECT_TRUE(r.operation == "GetTableData") << r.operation;
  EXPECT_TRUE(d->Modified());

  before = ui_.Shown().size();
  ui_.Answer(IDYES);
  ASSERT_TRUE(d->SaveTemplate());
  EXPECT_EQ(ui_.Shown().size(), before + 1);  // the question alone, no error
  const double made = d->TemplateId();
  EXPECT_GT(made, id);
  const std::string key = std::to_string(static_cast<long long>(made));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATES WHERE TEMPLATE_NAME = 'Удаляемый' AND LM_TEMPLATE_ID = " + key), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATE_SQLS WHERE LM_TEMPLATE_ID = " + key), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATE_PARAMETERS WHERE LM_TEMPLATE_ID = " + key), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM TEMPLATES_ROLES WHERE ROLE_ID = 1 AND LM_TEMPLATE_ID = " + key), 1);
  EXPECT_FALSE(d->Modified());

  // It opens again as it was saved.
  TfrmReportDesigner* again = OpenDesigner(made, "third");
  EXPECT_EQ(again->Model()->mdTemplateSQLs->RecordCount(), 2);
  EXPECT_EQ(again->Model()->mdTemplateParameters->RecordCount(), 1);
  delete again;
  delete d;
}

TEST_F(ReportDesigner, ARefusedSaveKeepsTheChangesAndRunsNothing) {
  TfrmReportDesigner* d = NewDesigner();
  AddQuery(d, u"Contracts", kContracts);
  NameAtNextSave(u"Отказ");
  // The server takes the header and refuses the query row.
  Demo().double_->ScriptNext(server::Service::Dynoforms, "SetTableRecords",
                             server::Answer::Raise({server::RemoteError::Kind::Security, 105, "нет прав"}));
  EXPECT_FALSE(d->SaveTemplate());
  EXPECT_TRUE(d->Modified());
  EXPECT_TRUE(d->btnSave->Enabled());
  EXPECT_GT(d->TemplateId(), 0);

  // Running asks to save first; a refused save stops the run.
  int runs = 0;
  SetReportRunner([&](TfrmGetReportParameters&, const TParametersValues&) { ++runs; });
  ui_.SetStrict(false);
  Demo().double_->ScriptNext(server::Service::Dynoforms, "SetTableRecords",
                             server::Answer::Raise({server::RemoteError::Kind::Security, 105, "нет прав"}));
  ui_.Answer(IDYES);
  const std::size_t before = ui_.Shown().size();
  d->btnCreateXLSTemplateClick(nullptr);
  ASSERT_GT(ui_.Shown().size(), before);
  EXPECT_EQ(ui_.Shown()[before].Request.Text,
            u"Перед тем как выгружать данные в отчет, необходимо сохранить шаблон. Сохранить и выполнить выгрузку?");
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(Dialog(), nullptr);
  SetReportRunner({});
  // Closing asks again.
  ui_.Answer(IDNO);
  bool canClose = false;
  d->FormCloseQuery(d, canClose);
  EXPECT_EQ(ui_.Texts().back(), u"Сохранить изменения?");
  delete d;
}

TEST_F(ReportDesigner, LoadedBodyFilesAreAcceptedByTheirEndingInAnyCase) {
  TfrmReportDesigner* d = NewDesigner();
  AddQuery(d, u"Contracts", kContracts);
  ASSERT_TRUE((NameAtNextSave(u"Загрузка"), d->SaveTemplate()));
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(temp / name, std::ios::binary) << bytes;
    return Tmp(name);
  };
  // An unknown ending is told and changes nothing.
  ui_.ChooseFile(write("notes.doc", "x"));
  d->btnLoadClick(nullptr);
  EXPECT_EQ(ui_.Texts().back(), u"Неизвестный формат файла.");
  EXPECT_FALSE(d->Modified());
  EXPECT_EQ(ui_.FileDialogs().back().Filter,
            u"Файлы Excel|*.xls;*.xlsx|Файлы FastReport|*.fr3|Текстовые файлы(txt, xml, html)|*.txt;*.xml;*.html");

  // Upper-case and the longer endings are copied as they are into the working file.
  for (const std::string name : {"BODY.HTML", "body.Txt", "page.xml"}) {
    ui_.ChooseFile(write(name, "<p>" + name + "</p>"));
    ui_.OnModal([](TCustomForm& form) { form.SetModalResult(mrOk); });
    d->btnLoadClick(nullptr);
    EXPECT_EQ(ReadFile(temp / "work.jrxml"), "<p>" + name + "</p>") << name;
    EXPECT_TRUE(d->Modified());
  }
  win::RecordingShellOpener shell;
  win::SetShellOpener(&shell);
  ui_.ChooseFile(write("BOOK.XLSX", "not a workbook"));
  ui_.OnModal([](TCustomForm& form) { form.SetModalResult(mrOk); });
  d->btnLoadClick(nullptr);
  win::SetShellOpener(nullptr);
  EXPECT_EQ(ReadFile(temp / "work.xls"), "not a workbook");
  delete d;
  // The working copies go with the window.
  for (const char* name : {"work", "work.xls", "work.fr3", "work.jrxml"}) EXPECT_FALSE(std::filesystem::exists(temp / name)) << name;
}

TEST_F(ReportDesigner, SettingsAreFilledAndTakenBack) {
  TfrmReportDesigner* d = NewDesigner();
  ui_.OnModal([](TCustomForm& form) {
    auto& s = dynamic_cast<TfrmReportSettings&>(form);
    EXPECT_EQ(s.lRevision->Caption(), u"1");
    EXPECT_EQ(s.edtTemplateName->Text(), String());
    s.edtTemplateName->SetText(u"  С пробелами  ");
    s.edtDescription->SetText(u"Описание");
    s.dleReportExportFormat->SetEditValue(Variant(5));
    s.cbTemplateVersion2->SetChecked(true);
    s.btnOk->Click();
  });
  d->btnSettingsClick(nullptr);
  EXPECT_TRUE(d->Modified());
  EXPECT_EQ(d->TemplateName(), u"  С пробелами  ");
  EXPECT_EQ(d->ExportFormat(), 5);
  // Cancelling keeps what was there.
  ui_.OnModal([](TCustomForm& form) {
    auto& s = dynamic_cast<TfrmReportSettings&>(form);
    EXPECT_EQ(s.edtTemplateName->Text(), u"  С пробелами  ");
    s.edtTemplateName->SetText(u"Другое");
    s.btnCancel->Click();
  });
  EXPECT_FALSE(d->EditSettings());
  EXPECT_EQ(d->TemplateName(), u"  С пробелами  ");
  delete d;
}

TEST_F(ReportDesigner, DeclaresTheFiveScriptFunctionsExactly) {
  TfrmReportDesigner* d = NewDesigner();
  const auto& f = d->frMain->Functions();
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0].Declaration, u"function GetClientAddress(aClientID: Extended;aStart,aLength: Integer)");
  EXPECT_EQ(f[1].Description, u"Конвретирует сумму в текст(сумма прописью)");
  EXPECT_EQ(f[2].Declaration, u"function GetFieldByLink(aTableName,aFieldName:String;aID:Extended;aStart,aLength: Integer)");
  EXPECT_EQ(f[3].Description, u"Получает поле по указанному в формате SQL условию");
  EXPECT_EQ(f[4].Declaration, u"function GetFunctionResult(aFunctionCallStringWithParams:String;aStart,aLength: Integer)");
  for (const auto& decl : f) EXPECT_EQ(decl.Category, u"Ядро");
  // Without a print designer installed the engine says so.
  frx::SetReportDesigner(nullptr);
  d->FastReportTemplateEditClick(nullptr);
  EXPECT_EQ(ui_.Texts().back(), frx::kDesignerUnavailable);
  // The hidden buttons do nothing.
  const std::size_t shown = ui_.Shown().size();
  d->btnCopy->Click();
  d->btnSubstituteParameters->Click();
  EXPECT_EQ(ui_.Shown().size(), shown);
  delete d;
}

}  // namespace

