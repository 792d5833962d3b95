// The report template list over real Ice against the double on its demo database: opening, rights,
// filtering, reloading, running, the designer's seam, deleting, the temporary files, and moving a
// template out as ".bin" or ".xml" and back in.

#include "TemplatesListFixture.h"

#include "Platform/Vcl/StdCtrls.h"

#include <algorithm>

namespace {

using namespace templates_test;

TEST_F(TemplatesList, OpensOnceGroupedWithItsToolsAndIdsAsSet) {
  TfrmTemplatesList* list = Open();
  ASSERT_EQ(Windows(u"TfrmTemplatesList"), 1);
  EXPECT_EQ(list->Parent(), pnlFrms);
  EXPECT_TRUE(list->pnlTools->Visible());
  EXPECT_EQ(Names(list), (std::vector<String>{u"Реестр договоров за период", u"Акт о страховом случае", u"Список клиентов",
                                               u"Реестр договоров по видам страхования", u"Реестр страховых случаев за период",
                                               u"Страховой полис"}));
  EXPECT_EQ(list->grdTemplatesViewColumn1->GroupIndex(), 0);
  EXPECT_FALSE(list->grdTemplatesViewColumn1->Visible());
  EXPECT_EQ(list->grdTemplatesViewDBColumn1->Visible(), ShowIds());
  EXPECT_EQ(list->grdTemplatesView->DataController()->RecordCount(), 6);

  // A second copy brings the first forward and goes.
  auto* second = new TfrmTemplatesList(nullptr);
  second->SetParent(pnlFrms);
  second->OpenForm();
  Application->ProcessMessages();
  EXPECT_EQ(Windows(u"TfrmTemplatesList"), 1);
  EXPECT_EQ(WindowsMan->Items(0)->Form, list);
}

TEST_F(TemplatesList, UserWithoutTheEditRightOnlyRunsTemplates) {
  LogOnAs(u"ivanova");
  TfrmTemplatesList* list = Open();
  EXPECT_FALSE(list->pnlTools->Visible());
  ASSERT_TRUE(Focus(list, u"Реестр договоров за период"));
  const std::size_t before = ui_.Texts().size();
  char16_t enter = u'\r';
  list->grdTemplatesViewKeyPress(list->grdTemplatesView, enter);
  EXPECT_EQ(Windows(u"TfrmGetReportParameters"), 1);
  CloseAll();
  list = Open();
  ASSERT_TRUE(Focus(list, u"Реестр договоров за период"));
  list->grdTemplatesViewDblClick(list->grdTemplatesView);
  // Each went to the report run, whose parameter dialog opened; no designer.
  EXPECT_EQ(Windows(u"TfrmGetReportParameters"), 1);
  EXPECT_EQ(ui_.Texts().size(), before);
  EXPECT_EQ(Windows(reports::kDesignerClassName), 0);
}

TEST_F(TemplatesList, FilterIgnoresCaseReloadKeepsFocusAndEmptyListOnlyBeeps) {
  TfrmTemplatesList* list = Open();
  list->edtFilterText->SetText(u"РЕЕСТР");
  EXPECT_EQ(Names(list), (std::vector<String>{u"Реестр договоров за период", u"Реестр договоров по видам страхования",
                                               u"Реестр страховых случаев за период"}));
  list->edtFilterText->SetText(String());
  EXPECT_EQ(Names(list).size(), 6u);

  ASSERT_TRUE(Focus(list, u"Список клиентов"));
  list->btnRefresh->Click();
  EXPECT_EQ(list->mdTemplates->FieldByName(u"Template_Name")->AsString(), u"Список клиентов");
  // With a filter set too.
  list->edtFilterText->SetText(u"с");
  ASSERT_TRUE(Focus(list, u"Список клиентов"));
  list->btnRefresh->Click();
  EXPECT_EQ(list->mdTemplates->FieldByName(u"Template_Name")->AsString(), u"Список клиентов");
  // The grid never hears of the rows the filter drops while they are fetched again.
  list->edtFilterText->SetText(u"список");
  std::vector<int> heard;
  list->dsTemplates->OnDataChange = [&](TObject*, TField*) {
    heard.push_back(list->grdTemplatesView->DataController()->FilteredRecordCount());
  };
  list->btnRefresh->Click();
  list->dsTemplates->OnDataChange = {};
  EXPECT_EQ(heard, std::vector<int>{1});
  EXPECT_EQ(list->mdTemplates->FieldByName(u"Template_Name")->AsString(), u"Список клиентов");
  list->edtFilterText->SetText(String());
  ASSERT_TRUE(Focus(list, u"Список клиентов"));
  // The busy flag keeps a reload from running inside another.
  Demo().db.Exec("UPDATE LM_TEMPLATES SET TEMPLATE_NAME = 'Список клиентов (новый)' WHERE LM_TEMPLATE_ID = 3");
  list->btnRefresh->SetTag(1);
  list->btnRefresh->Click();
  EXPECT_EQ(list->mdTemplates->FieldByName(u"Template_Name")->AsString(), u"Список клиентов");
  list->btnRefresh->SetTag(0);
  list->btnRefresh->Click();
  EXPECT_EQ(list->mdTemplates->FieldByName(u"Template_Name")->AsString(), u"Список клиентов (новый)");
  Demo().db.Exec("UPDATE LM_TEMPLATES SET TEMPLATE_NAME = 'Список клиентов' WHERE LM_TEMPLATE_ID = 3");

  list->edtFilterText->SetText(u"нет такого");
  const int beeps = ui_.Beeps();
  list->btnEditTemplate->Click();
  list->cxButton2->Click();
  list->btnReport->Click();
  EXPECT_EQ(ui_.Beeps(), beeps + 3);
  EXPECT_EQ(Dialog(), nullptr);
  EXPECT_TRUE(ui_.Shown().empty());
}

TEST_F(TemplatesList, RunTakesTheArchiveModeAndAnOpenDialogIsActivated) {
  struct Case {
    const char16_t* value;
    int mode;
  };
  const Case cases[] = {{u"save", 1}, {u"SAVE", 1}, {u"Ask", 2}, {u"NO", 0}, {u"", 0}, {nullptr, 0}};
  for (const Case& c : cases) EXPECT_EQ(reports::ArchiveModeOfSetting(c.value ? c.value : u""), c.mode);

  TfrmTemplatesList* list = Open();
  ASSERT_TRUE(Focus(list, u"Реестр договоров за период"));
  for (const bool loaded : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(loaded ? "loaded " : "fetched ") + (c.value ? rtl::StringToUtf8(c.value) : "no row"));
      auto* directory = dynamic_cast<TdxMemData*>(dmMain->FindComponent(u"mddirSYSTEM_SETTINGS"));
      if (loaded) {
        // The directory as the start-up loaded it.
        ASSERT_NE(directory, nullptr);
        while (directory->Locate(u"SYSTEM_SETTING", String(u"SAVE_REPORT_TO_ARCHIVE"), {loCaseInsensitive}))
          directory->Delete();
        if (c.value != nullptr) {
          directory->Append();
          directory->FieldByName(u"SYSTEM_SETTING")->SetAsString(u"save_report_to_archive");
          directory->FieldByName(u"SYSTEM_SETTING_VALUE")->SetAsString(c.value);
          directory->Post();
        }
      } else {
        // No directory: the table is fetched.
        delete directory;
        Demo().db.Exec("DELETE FROM SYSTEM_SETTINGS WHERE SYSTEM_SETTING_ID = 1");
        if (c.value != nullptr) {
          serverdb::Statement add(Demo().db, "INSERT INTO SYSTEM_SETTINGS (SYSTEM_SETTING_ID, SYSTEM_SETTING, "
                                             "SYSTEM_SETTING_VALUE) VALUES (1, 'save_report_to_archive', ?)");
          add.Bind(1, rtl::StringToUtf8(c.value)).Run();
        }
      }
      list->btnReport->Click();
      TfrmGetReportParameters* dialog = Dialog();
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->ArchiveMode, c.mode);
      CloseAll();
      list = Open();
      ASSERT_TRUE(Focus(list, u"Реестр договоров за период"));
    }
  }
  Demo().db.Exec("DELETE FROM SYSTEM_SETTINGS WHERE SYSTEM_SETTING_ID = 1;"
                 "INSERT INTO SYSTEM_SETTINGS VALUES (1, 'SAVE_REPORT_TO_ARCHIVE', 'ASK')");

  // The parameter window of a template already open is brought forward; no second one is made.
  list->btnReport->Click();
  const int dialogs = Windows(u"TfrmGetReportParameters");
  list->btnReport->Click();
  EXPECT_EQ(Windows(u"TfrmGetReportParameters"), dialogs);
}

TEST_F(TemplatesList, DesignerOpensThroughItsSeamOnce) {
  TfrmTemplatesList* list = Open();
  list->btnAdd->Click();
  EXPECT_EQ(ui_.Texts(), std::vector<String>{u"Окно \"TfrmReportDesigner\" недоступно в этой версии программы."});

  reports::SetTemplateDesignerFactory([] { return new TStubDesigner(nullptr); });
  list->btnAdd->Click();
  list->btnAdd->Click();  // the new template's designer (id 0) is brought forward
  ASSERT_TRUE(Focus(list, u"Акт о страховом случае"));
  list->btnEditTemplate->Click();
  list->grdTemplatesViewDblClick(list->grdTemplatesView);
  EXPECT_EQ(TStubDesigner::calls, (std::vector<String>{u"new 1", u"open 2 2"}));
  EXPECT_EQ(Windows(reports::kDesignerClassName), 0) << "the stub is no TfrmReportDesigner by class";
  int designers = 0;
  for (int i = 0; i < WindowsMan->Count(); ++i) designers += dynamic_cast<TStubDesigner*>(WindowsMan->Items(i)->Form) != nullptr;
  EXPECT_EQ(designers, 2);
}

TEST_F(TemplatesList, DeleteAsksTwiceAndARefusalKeepsTheRow) {
  Demo().db.Exec("INSERT INTO LM_TEMPLATES (LM_TEMPLATE_ID, TEMPLATE_NAME, TEMPLATE_CATEGORY_ID) VALUES (90, 'Копия', 1)");
  TfrmTemplatesList* list = Open();
  ASSERT_TRUE(Focus(list, u"Копия"));
  for (const int first : {IDNO, IDYES}) {
    ui_.Answer(first);
    if (first == IDYES) ui_.Answer(IDNO);
    list->cxButton2->Click();
  }
  ASSERT_EQ(ui_.Shown().size(), 3u);
  EXPECT_EQ(ui_.Shown()[0].Request.Text, u"Вы действительно хотите удалить шаблон?\n\n«Копия»");
  EXPECT_EQ(ui_.Shown()[0].Request.Caption, u"Удаление шаблона");
  EXPECT_EQ(ui_.Shown()[2].Request.Text, u"В случае удаления шаблона, его восстановление будет невозможно.\nВы уверены ?");
  EXPECT_EQ(ui_.Shown()[2].Request.Caption, u"Подтверждение удаления шаблона");
  EXPECT_EQ(ui_.Shown()[2].Request.Flags, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID = 90"), 1);

  // A user the double refuses: the row stays where it was. He runs the template, so he sees it.
  Demo().db.Exec("INSERT INTO TEMPLATES_ROLES VALUES (90, 90, 3)");
  LogOnAs(u"sidorov");
  list = Open();
  ASSERT_TRUE(Focus(list, u"Копия"));
  ui_.Answer(IDYES).Answer(IDYES);
  list->btnDelTemplateClick(list->cxButton2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID = 90"), 1);
  EXPECT_EQ(list->mdTemplates->FieldByName(u"Template_Name")->AsString(), u"Копия");

  LogOnAs(u"admin");
  list = Open();
  ASSERT_TRUE(Focus(list, u"Копия"));
  ui_.Answer(IDYES).Answer(IDYES);
  list->cxButton2->Click();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID = 90"), 0);
  EXPECT_EQ(Names(list).size(), 6u);
}

TEST_F(TemplatesList, OnlyThisUsersTemporaryFilesGo) {
  std::ofstream(temp / "~mxtmp1.tmp") << "x";
  std::ofstream(temp / "~mxtmpAB") << "x";
  std::ofstream(temp / "other.tmp") << "x";
  std::ofstream(temp / "keep-target") << "x";
  std::filesystem::create_directory(temp / "~mxtmpfolder");
  std::filesystem::create_symlink(temp / "keep-target", temp / "~mxtmplink");
  TfrmTemplatesList* list = Open();
  EXPECT_FALSE(std::filesystem::exists(temp / "~mxtmp1.tmp"));
  EXPECT_FALSE(std::filesystem::exists(temp / "~mxtmpAB"));
  EXPECT_TRUE(std::filesystem::exists(temp / "other.tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(temp / "~mxtmpfolder"));
  EXPECT_TRUE(std::filesystem::is_symlink(temp / "~mxtmplink"));
  EXPECT_TRUE(std::filesystem::exists(temp / "keep-target"));
  std::ofstream(temp / "~mxtmp2.tmp") << "x";
  list->btnClose->Click();
  Application->ProcessMessages();
  EXPECT_FALSE(std::filesystem::exists(temp / "~mxtmp2.tmp"));
}

TEST_F(TemplatesList, BinExportIsAPacketThatBothImportsTake) {
  Demo().db.Exec("UPDATE LM_TEMPLATES SET TEMPLATE_NAME = 'Акт: а/б?' WHERE LM_TEMPLATE_ID = 3");
  TfrmTemplatesList* list = Open();
  ASSERT_TRUE(Focus(list, u"Акт: а/б?"));
  const String file = Tmp("exported.bin");
  ui_.ChooseFile(file);
  list->mnuExportBin->Click();
  ASSERT_EQ(ui_.FileDialogs().size(), 1u);
  EXPECT_EQ(ui_.FileDialogs()[0].FileName, u"Акт_ а_б_.bin");
  EXPECT_EQ(ui_.FileDialogs()[0].Filter, u"Бинарный файл|*.bin");
  EXPECT_EQ(ui_.FileDialogs()[0].DefaultExt, u"bin");
  AnsiString text = ReadFile(temp / "exported.bin");
  TPacker packet(nullptr);
  packet.SetPacket(&text);
  ASSERT_GT(packet.Count(), 1);
  // The row's parameters first, the body last.
  const TPackerParameter* last = packet.ParameterAt(0);
  for (int i = 1; i < packet.Count(); ++i)
    if (packet.ParameterAt(i)->Seq > last->Seq) last = packet.ParameterAt(i);
  EXPECT_EQ(UpperCase(last->Name), u"TEMPLATE_BLOB");
  EXPECT_FALSE(packet.Exists(u"REPORT_EXPORT"));
  EXPECT_EQ(packet.GetString(u"Template_Name"), u"Акт: а/б?");
  EXPECT_EQ(packet.GetDouble(u"LM_Template_ID"), 3);
  serverdb::Statement stored(Demo().db, "SELECT TEMPLATE FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID = 3");
  ASSERT_TRUE(stored.Step());
  EXPECT_EQ(packet.GetAnsiString(u"Template_Blob"), stored.Text(0));

  // The ".xml" form goes through the template module; the dialog keeps its default ending.
  ui_.ChooseFile(Tmp("exported.xml"));
  list->mnuExportXml->Click();
  EXPECT_EQ(ui_.FileDialogs()[1].FileName, u"Акт_ а_б_.xml");
  EXPECT_EQ(ui_.FileDialogs()[1].DefaultExt, u"bin");
  EXPECT_NE(ReadFile(temp / "exported.xml").find("REPORT_EXPORT"), std::string::npos);

  // As a new template, under another name as the name is taken, then over the focused one after
  // the question.
  const std::int64_t before = Count("SELECT COUNT(*) FROM LM_TEMPLATES");
  ui_.ChooseFile(file).OnModal([](TCustomForm& dialog) {
    dynamic_cast<TcxTextEdit&>(*dialog.FindComponent(u"edtImportName")).SetText(u"Акт: а/б? (2)");
    dynamic_cast<TButton&>(*dialog.FindComponent(u"btnOk")).Click();
  });
  list->mnuImportToNew->Click();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATES"), before + 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATES WHERE TEMPLATE_NAME = 'Акт: а/б? (2)'"), 1);
  EXPECT_EQ(Names(list).size(), 7u);
  Demo().db.Exec("INSERT INTO LM_TEMPLATES (LM_TEMPLATE_ID, TEMPLATE_NAME, TEMPLATE_VERSION, TEMPLATE_CATEGORY_ID) "
                 "VALUES (91, 'Копия акта', '2', 2)");
  list->btnRefresh->Click();
  ASSERT_TRUE(Focus(list, u"Копия акта"));
  ui_.Answer(IDYES).ChooseFile(Tmp("exported.xml"));
  list->mnuImportToExisting->Click();
  EXPECT_EQ(ui_.Shown().back().Request.Text, u"Вы собираетесь переписать данные поверх существующего шаблона. Продолжить?");
  // The copy now carries the list's version-1 form, its queries in its file.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID = 91 AND TEMPLATE_VERSION = '1'"), 1);
  EXPECT_EQ(ui_.Texts().size(), 1u) << "the question, and no error";
  RestoreDemoTemplates();
}

// An exported ".xml" shows among the files the import offers; imported as new under a name that is
// taken, it asks for another until the name is free, and Cancel imports nothing.
TEST_F(TemplatesList, ImportAsNewShowsXmlFilesAndAsksForAFreeName) {
  TfrmTemplatesList* list = Open();
  ASSERT_TRUE(Focus(list, u"Акт о страховом случае"));
  ui_.ChooseFile(Tmp("act.xml"));
  list->mnuExportXml->Click();
  const std::int64_t before = Count("SELECT COUNT(*) FROM LM_TEMPLATES");

  std::vector<String> asked;
  const auto answer = [&](const String& typed, bool ok) {
    return [&asked, typed, ok](TCustomForm& dialog) {
      asked.push_back(dynamic_cast<TLabel&>(*dialog.FindComponent(u"lblImportName")).Caption());
      dynamic_cast<TcxTextEdit&>(*dialog.FindComponent(u"edtImportName")).SetText(typed);
      dynamic_cast<TButton&>(*dialog.FindComponent(ok ? u"btnOk" : u"btnCancel")).Click();
    };
  };
  ui_.ChooseFile(Tmp("act.xml")).OnModal(answer(u"Другой акт", false));
  list->mnuImportToNew->Click();
  const String filter = ui_.FileDialogs().back().Filter;
  EXPECT_EQ(filter.substr(0, filter.find(u'|', filter.find(u'|') + 1)), u"Шаблоны отчетов|*.bin;*.xml");
  EXPECT_EQ(asked, std::vector<String>{u"Шаблон \"Акт о страховом случае\" уже есть. Имя нового шаблона:"});
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATES"), before);

  asked.clear();
  ui_.ChooseFile(Tmp("act.xml")).OnModal(answer(u"Список клиентов", true)).OnModal(answer(u"Акт для суда", true));
  list->mnuImportToNew->Click();
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked.back(), u"Шаблон \"Список клиентов\" уже есть. Имя нового шаблона:");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATES"), before + 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATE_SQLS s JOIN LM_TEMPLATES t ON t.LM_TEMPLATE_ID = s.LM_TEMPLATE_ID "
                  "WHERE t.TEMPLATE_NAME = 'Акт для суда'"),
            2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATES WHERE TEMPLATE_NAME = 'Акт о страховом случае'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATES WHERE TEMPLATE_NAME = 'Список клиентов'"), 1);
  RestoreDemoTemplates();
}

TEST_F(TemplatesList, RefusedFilesAndFetchesLeaveNothingBehind) {
  TfrmTemplatesList* list = Open();
  ASSERT_TRUE(Focus(list, u"Список клиентов"));
  // The double refuses the file: no file is written.
  Demo().double_->ScriptNext(server::Service::Dynoforms, "GetBlob",
                             server::Answer::Raise({server::RemoteError::Kind::Security, 105, "нет прав"}));
  ui_.ChooseFile(Tmp("refused.bin"));
  list->mnuExportBin->Click();
  EXPECT_FALSE(std::filesystem::exists(temp / "refused.bin"));
  EXPECT_FALSE(ui_.Texts().empty());

  // A ".bin" file without the body is refused before anything is sent.
  AnsiString text;
  {
    TPacker packet(&text);
    packet.AddString(u"Template_Name", u"Без тела");
  }
  std::ofstream(temp / "bodyless.bin", std::ios::binary) << text;
  const std::int64_t before = Count("SELECT COUNT(*) FROM LM_TEMPLATES");
  ui_.ChooseFile(Tmp("bodyless.bin"));
  EXPECT_THROW(list->ImportTemplate(-1), Exception);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_TEMPLATES"), before);

  // A folder where the file should go: the error reaches the caller, and no stray file stays.
  ASSERT_TRUE(Focus(list, u"Список клиентов"));
  std::filesystem::create_directory(temp / "taken.bin");
  ui_.ChooseFile(Tmp("taken.bin"));
  EXPECT_THROW(list->mnuExportBinClick(list->mnuExportBin), Exception);
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(temp)) entries += e.path().filename().string().rfind("taken.bin", 0) == 0;
  EXPECT_EQ(entries, 1);

  // "Обновить" needs a focused template.
  list->edtFilterText->SetText(u"нет такого");
  ui_.OnPopup([](TPopupMenu&) {});
  list->btnImportTemplate->Click();
  EXPECT_FALSE(list->mnuImportToExisting->Enabled());
}

}  // namespace

namespace {

// Each demo user opens the list and runs "Реестр" from it, over Ice against the double, which notes
// every refusal of a right.
TEST_F(TemplatesList, EachDemoUserListsTheTemplatesTheyRunAndRunsThemWithoutARefusal) {
  const std::vector<String> kDemoTemplates = {u"Реестр договоров за период", u"Акт о страховом случае", u"Список клиентов",
                                              u"Реестр договоров по видам страхования", u"Реестр страховых случаев за период",
                                              u"Страховой полис"};
  const struct {
    const char16_t* user;
    std::vector<String> listed;
  } cases[] = {
      {u"ivanova", kDemoTemplates},
      {u"petrov", kDemoTemplates},
      {u"sidorov", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.user));
    LogOnAs(c.user);
    Demo().double_->ClearRequests();
    const std::size_t before = ui_.Texts().size();
    TfrmTemplatesList* list = Open();
    ASSERT_TRUE(list->mdTemplates->Active());
    std::vector<String> names = Names(list);
    std::sort(names.begin(), names.end());
    std::vector<String> listed = c.listed;
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(names, listed);
    if (Focus(list, u"Реестр договоров за период")) {
      list->btnReport->Click();
      Application->ProcessMessages();
      EXPECT_NE(Dialog(), nullptr);
    }
    EXPECT_EQ(Demo().double_->Refusals(), std::vector<std::string>{});
    const std::vector<String> texts = ui_.Texts();
    EXPECT_EQ(std::vector<String>(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end()), std::vector<String>{});
    CloseAll();
  }
}

}  // namespace
