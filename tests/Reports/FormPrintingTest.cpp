// The data sets a template reads of an open form and of stored records, and templates run from a
// record form or a browse window, over real Ice against the demo database.

#include "PrintingFixture.h"

#include "Forms/Sowerreaper.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Report/XlsConvert.h"
#include "Platform/Vcl/DataModule.h"
#include "Platform/Win/Registry.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Metadata/SystemSettings.h"
#include "Platform/Rtl/DateUtils.h"
#include "XlsxReadBack.h"

namespace {

using namespace printing_test;

// Gives null both when no component has the name and when the one found is not a TdxMemData, so
// the tests assert on the result before they read through it.
TdxMemData* Set(TComponent& module, const String& name) {
  return dynamic_cast<TdxMemData*>(module.FindComponent(name));
}

// Names come in the order of the module's component list, so comparing the whole vector checks the
// order and the absence of extra sets as well as the names. Components that are not a TDataSet are
// passed over.
std::vector<String> DataSetNames(TComponent& module) {
  std::vector<String> names;
  for (int i = 0; i < module.ComponentCount(); ++i)
    if (dynamic_cast<TDataSet*>(module.Components(i)) != nullptr) names.push_back(module.Components(i)->Name());
  return names;
}

class FormReportData : public PrintingFixture {};

// Two contract forms stand in for a chain of a parent and a child form. Both show the same table,
// so the key values 2001 and 2002 are what tells the two resulting data sets apart.
TEST_F(FormReportData, TheChainGivesTheEditedRecordAndItsParentsWithTheirKeys) {
  TMinder* contract = OpenContract(2001);
  TMinder* client = OpenContract(2002);  // a second form standing for a form opened from the first
  ASSERT_NE(contract, nullptr);
  ASSERT_NE(client, nullptr);
  auto* number = dynamic_cast<TcxTextEdit*>(client->Owner()->FindComponent(u"edtCONTRACT_NUMBER"));
  ASSERT_NE(number, nullptr);
  // Only the editor holds this text. Finding it in mdCurrentForm below shows that the values come
  // from the open form and not from the stored record.
  number->SetEditValue(u"НОВЫЙ-1");  // not saved
  client->State().ParentMinder = contract;
  TDataModule module(nullptr);
  reports::BuildFormReportDataSets(*client, &module);
  // The link is taken back before the first assertion, because a failed ASSERT leaves the test at
  // once and would leave the two forms joined.
  client->State().ParentMinder = nullptr;

  TdxMemData* current = Set(module, u"mdCurrentForm");
  TdxMemData* parent = Set(module, u"mdParentForm1CONTRACTS");
  ASSERT_NE(current, nullptr);
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(current->RecordCount(), 1);
  EXPECT_EQ(current->FieldByName(u"CONTRACT_NUMBER")->AsString(), u"НОВЫЙ-1");
  // The key is the record's real one here, 2002, unlike the workbook's FORM set, where the same
  // column is expected to be 0.
  EXPECT_EQ(current->FieldByName(u"CONTRACT_ID")->AsFloat(), 2002);
  EXPECT_EQ(parent->FieldByName(u"CONTRACT_ID")->AsFloat(), 2001);
  EXPECT_EQ(parent->FieldByName(u"CONTRACT_NUMBER")->AsString(), u"ДС-2024000");
  // RecID is the memory data set's own column and stays at index 0, so code that walks the fields
  // by index meets it before the table's columns.
  EXPECT_EQ(current->Fields()->Fields(0)->FieldName(), u"RecID");
  auto* wrapper = dynamic_cast<TfrxDBDataset*>(module.FindComponent(u"dsParentForm1CONTRACTS"));
  ASSERT_NE(wrapper, nullptr);
  // The wrapper has to point at the very data set in the same module, not at a copy, since a
  // template reaches the rows through the ds name.
  EXPECT_EQ(wrapper->DataSet(), parent);
  // The child grid of insured objects comes from the environment, shared by both forms' tree.
  ASSERT_NE(Set(module, u"mdINSURED_OBJECTS"), nullptr);
  EXPECT_NE(module.FindComponent(u"dsINSURED_OBJECTS"), nullptr);
}

// The controller is created without a form and knows only its table and its parent. The missing
// current form must not shift the numbering: the direct parent is still called
// mdParentForm1CONTRACTS, the name templates refer to.
TEST_F(FormReportData, AControllerWithoutAFormFillerGivesNoCurrentFormButItsParentStaysFirst) {
  TMinder* contract = OpenContract(2001);
  ASSERT_NE(contract, nullptr);
  std::unique_ptr<TMinder> bare(minder::CreateMinder(nullptr, nullptr));
  bare->State().TableID = demo::kInsuredObjects;
  bare->State().ParentMinder = contract;
  TDataModule module(nullptr);
  reports::BuildFormReportDataSets(*bare, &module);
  EXPECT_EQ(module.FindComponent(u"mdCurrentForm"), nullptr);
  ASSERT_NE(Set(module, u"mdParentForm1CONTRACTS"), nullptr);
  EXPECT_EQ(Set(module, u"mdParentForm1CONTRACTS")->FieldByName(u"CONTRACT_ID")->AsFloat(), 2001);
}

TEST_F(FormReportData, TwoGridsOfOneTableMergeIntoOneDataSet) {
  std::unique_ptr<TMinder> m(minder::CreateMinder(nullptr, nullptr));
  TForm owner(nullptr);
  // Fills a data set owned by the form with the insured objects whose keys stand in the
  // comma-separated list. It goes through the same client store request as real data, so the sets
  // carry the table's true columns.
  auto grid = [&](const String& name, const String& keys) {
    auto* data = new TdxMemData(&owner);
    data->SetName(name);
    TPacker request(nullptr);
    request.AddDouble(u"Search_In_Table_ID", demo::kInsuredObjects);
    request.AddInteger(u"INSURED_OBJECT_ID_Search_Type", 4);
    request.AddInteger(u"INSURED_OBJECT_ID_Search_Data_Type", 6);
    request.AddString(u"INSURED_OBJECT_ID_Search_Value", keys);
    EXPECT_TRUE(TClientStoreDynoforms::Instance()->GetTableData(request, data));
    return data;
  };
  // The keys are taken from the database, so the test depends on there being three insured objects
  // and not on their particular ids.
  const std::string ids = Text("SELECT group_concat(INSURED_OBJECT_ID) FROM (SELECT INSURED_OBJECT_ID FROM "
                               "INSURED_OBJECTS ORDER BY INSURED_OBJECT_ID LIMIT 3)");
  std::vector<String> keys;
  // Splits the list at its commas. For "11,12,13" the pieces start at 0, 3 and 6; the last search
  // finds no comma, substr takes the rest, and the condition ends the loop. An empty list would
  // still give one empty piece, which the size check below catches.
  for (std::size_t from = 0, comma = 0; comma != std::string::npos; from = comma + 1) {
    comma = ids.find(',', from);
    keys.push_back(rtl::Utf8ToString(ids.substr(from, comma == std::string::npos ? comma : comma - from)));
  }
  ASSERT_EQ(keys.size(), 3u);
  // The two sets overlap in keys[1]: two rows and two rows, but only three different records.
  TdxMemData* first = grid(u"mdFirst", keys[0] + u"," + keys[1]);
  TdxMemData* second = grid(u"mdSecond", keys[1] + u"," + keys[2]);
  // The change is posted to the memory data set alone. Seeing it in the merged set proves that
  // rows are copied from the grids and not fetched again from the server.
  first->First();
  first->Edit();
  first->FieldByName(u"OBJECT_DESCRIPTION")->SetAsString(u"Изменено, не сохранено");
  first->Post();
  // A grid may hide its key column. The merged set must show it again, which is checked after the
  // build.
  first->FieldByName(u"INSURED_OBJECT_ID")->SetVisible(false);
  m->AddEnvironmentElement(0, u"mdFirst", demo::kInsuredObjects, 0, 0, first, 0, 0, 0, 0, 0);
  m->AddEnvironmentElement(0, u"mdSecond", demo::kInsuredObjects, 0, 0, second, 0, 0, 0, 0, 0);
  // The last two elements must be ignored: this one is a form and not a data set, and the next has
  // a data set but table 0. Either of them, if taken, could add a name to the list compared below.
  m->AddEnvironmentElement(0, u"notADataSet", demo::kInsuredObjects, 0, 0, &owner, 0, 0, 0, 0, 0);
  m->AddEnvironmentElement(0, u"noTable", 0, 0, 0, first, 0, 0, 0, 0, 0);
  TDataModule module(nullptr);
  reports::BuildFormReportDataSets(*m, &module);
  // One set for both grids, named after the table and not after mdFirst or mdSecond.
  EXPECT_EQ(DataSetNames(module), std::vector<String>{u"mdINSURED_OBJECTS"});
  TdxMemData* merged = Set(module, u"mdINSURED_OBJECTS");
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->RecordCount(), 3) << "the shared row once";
  EXPECT_TRUE(merged->Locate(u"INSURED_OBJECT_ID", Variant(keys[0]), TLocateOptions()));
  EXPECT_EQ(merged->FieldByName(u"OBJECT_DESCRIPTION")->AsString(), u"Изменено, не сохранено");
  EXPECT_TRUE(merged->FieldByName(u"INSURED_OBJECT_ID")->Visible());
  // keys[2] occurs only in the second grid, so finding it shows that the later grid adds its rows
  // to the first one's.
  EXPECT_TRUE(merged->Locate(u"INSURED_OBJECT_ID", Variant(keys[2]), TLocateOptions()));
}

TEST_F(FormReportData, ADynamicLinkPanelGivesItsControllersRecord) {
  TMinder* contract = OpenContract(2001);
  TMinder* other = OpenContract(2003);
  ASSERT_NE(contract, nullptr);
  ASSERT_NE(other, nullptr);
  // The second form's controller stands as the controller of a panel of the first form.
  auto* panel = new TPanel(contract->CreatedForm());
  // The data set's name is built from this one: what follows "pnl" is kept, then "_To_" and the
  // table's name are added, which gives mdDynamicLinkSecondContract_To_CONTRACTS.
  panel->SetName(u"pnlDynamicLinkSecondContract");
  // The owner is remembered first, because the move to the panel changes it and the controller has
  // to be handed back to its own form.
  TComponent* home = other->Owner();
  home->RemoveComponent(other);
  panel->InsertComponent(other);
  TDataModule module(nullptr);
  reports::BuildFormReportDataSets(*contract, &module);
  // The controller goes home before the assertions, so that each form again owns its own
  // controller even when an ASSERT ends the test early.
  panel->RemoveComponent(other);
  home->InsertComponent(other);
  TdxMemData* linked = Set(module, u"mdDynamicLinkSecondContract_To_CONTRACTS");
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(linked->FieldByName(u"CONTRACT_ID")->AsFloat(), 2003);
  EXPECT_NE(module.FindComponent(u"dsDynamicLinkSecondContract_To_CONTRACTS"), nullptr);
}

// A reference of contracts to the child table CLIENTS by CLIENT_ID, in the client's copy of the
// metadata only, for as long as the test runs.
struct TExtraReference {
  TdxMemData* Refs;
  TExtraReference(TdxMemData* refs, double id, double foreignTable, double foreignField) : Refs(refs) {
    refs->Append();
    refs->FieldByName(u"Table_Reference_ID")->SetAsFloat(id);
    refs->FieldByName(u"Master_Table_ID")->SetAsFloat(demo::kContracts);
    refs->FieldByName(u"Foreign_Table_ID")->SetAsFloat(foreignTable);
    // Passing 0 leaves the foreign field unset, which gives a reference that names only the two
    // tables.
    if (foreignField != 0) refs->FieldByName(u"Foreign_Field_ID")->SetAsFloat(foreignField);
    refs->FieldByName(u"Reference_Type_ID")->SetAsFloat(1);
    refs->FieldByName(u"Show_In_Parent_Form_Bool")->SetAsFloat(1);
    refs->Post();
  }
  ~TExtraReference() {
    // The row is searched for again because the table's cursor may have moved since the
    // constructor. The key is 99901, the id that both users of this type pass, and when the row is
    // already gone nothing is deleted.
    if (Refs->Locate(u"Table_Reference_ID", Variant(99901.0), TLocateOptions())) Refs->Delete();
  }
};

// No form is open here: the controller has only the data module, and the record is named by table
// and key. The extra reference gives the contract a second child table, so that two child searches
// follow each other and a condition left over from one would show in the next.
TEST_F(FormReportData, AStoredRecordWithItsChildTablesEachSearchedWithAPacketOfItsOwn) {
  std::unique_ptr<TMinder> m(minder::CreateMinder(nullptr, nullptr));
  m->State().DataModule = dm_.get();
  TExtraReference extra(dm_->mddirTABLES_REFERENCES, 99901, demo::kClients, GetFieldId(u"CLIENT_ID", demo::kClients));
  // Has to be in place before the load, whose search packets are read back through Searches()
  // below.
  WrapSearches();
  TDataModule module(nullptr);
  reports::LoadTableReportDataSets(*m, &module, demo::kContracts, 2001);
  ASSERT_NE(Set(module, u"mdCurrentForm"), nullptr);
  EXPECT_EQ(Set(module, u"mdCurrentForm")->RecordCount(), 1);
  TdxMemData* objects = Set(module, u"mdINSURED_OBJECTS");
  ASSERT_NE(objects, nullptr);
  EXPECT_EQ(objects->RecordCount(), 2);
  EXPECT_NE(module.FindComponent(u"dsINSURED_OBJECTS"), nullptr);
  ASSERT_NE(Set(module, u"mdCLIENTS"), nullptr);
  // The clients' search carries its own key only, not the contract's nor the objects' condition.
  int clients = 0;
  for (const std::string& text : Searches()) {
    // TPacker works on a string it is given by pointer, so each recorded packet is unpacked from a
    // copy and the recorded text stays as it was for the failure message.
    AnsiString copy = text;
    TPacker sent(&copy);
    if (sent.GetDouble(u"Search_In_Table_ID") != demo::kClients) continue;
    ++clients;
    EXPECT_FALSE(sent.Exists(u"CONTRACT_ID_Search_Value")) << text;
    // The master record's key goes in under the name of the child's field: CLIENT_ID is searched
    // for 2001, the contract's key, because that is how the extra reference joins the two tables.
    EXPECT_EQ(sent.GetDouble(u"CLIENT_ID_Search_Value"), 2001);
  }
  // Without this count the loop would also pass when no search of clients had been sent at all.
  EXPECT_EQ(clients, 1);
}

// ---- templates ----

class FormPrinting : public PrintingFixture {};

TEST_F(FormPrinting, TheExtensionChoosesTheEngineInAnyCase) {
  TMinder* m = OpenContract(2001);
  ASSERT_NE(m, nullptr);
  const String print = WriteFile("policy.Fr3", serverdb::demo::PolicyPrintTemplate());
  const String workbook = WriteFile("policy.XLS", serverdb::demo::PolicyWorkbook());
  const String text = WriteFile("policy.txt", "Полис");

  // Arranged before the print, since the preview has already been closed and its text collected
  // when the call returns.
  ClosePreviews(1);
  reports::PrintFromTemplate(*m, print, 1, nullptr);
  ASSERT_EQ(previews_.size(), 1u);
  EXPECT_NE(previews_[0].find(u"Страховой полис № ДС-2024000"), String::npos) << rtl::StringToUtf8(previews_[0]);
  EXPECT_TRUE(ui_.FileDialogs().empty()) << "a given template is not asked for";

  ui_.ChooseFile(String());  // the output: cancelled
  reports::PrintFromTemplate(*m, workbook, 2, nullptr);
  ASSERT_EQ(ui_.FileDialogs().size(), 1u) << "a workbook asks for its output, whatever the mode";

  // An extension that belongs to neither engine is passed over in silence: the counts of dialogs
  // and previews stay at one and no message is shown.
  reports::PrintFromTemplate(*m, text, 1, nullptr);
  EXPECT_EQ(ui_.FileDialogs().size(), 1u);
  EXPECT_EQ(previews_.size(), 1u);
  EXPECT_TRUE(ui_.Shown().empty());
}

TEST_F(FormPrinting, TheWorkbookHoldsTheFormsUnsavedValuesWithKeyZeroAndEveryChildGrid) {
  TMinder* m = OpenContract(2001);
  ASSERT_NE(m, nullptr);
  auto* number = dynamic_cast<TcxTextEdit*>(m->Owner()->FindComponent(u"edtCONTRACT_NUMBER"));
  ASSERT_NE(number, nullptr);
  number->SetEditValue(u"ДС-ЧЕРНОВИК");
  // A second grid of the same child table, as a form with two references to one table has.
  auto extra = std::make_unique<TExtraReference>(dm_->mddirTABLES_REFERENCES, 99901, demo::kInsuredObjects, 0);
  // Owned by the contract's form, as its real grids' data sets are, and named DynamicMD followed
  // by the extra reference's id, 99901.
  auto* second = new TdxMemData(m->Owner());
  second->SetName(u"DynamicMD99901");
  TDataSet* shown = nullptr;
  // The data set just created also begins with DynamicMD and has the same owner, but it was added
  // last, so the walk meets the form's own grid first and stops there.
  for (int i = 0; i < m->Owner()->ComponentCount() && shown == nullptr; ++i)
    if (rtl::StartsWith(m->Owner()->Components(i)->Name(), u"DynamicMD"))
      shown = dynamic_cast<TDataSet*>(m->Owner()->Components(i));
  ASSERT_NE(shown, nullptr) << "the contract's grid of insured objects";
  second->LoadFromDataSet(shown);

  TForm holder(nullptr);
  reports::BuildWorkbookDataSets(*m, &holder);
  // The reference is dropped as soon as the sets are built, so the print further down runs on the
  // unchanged metadata, although the second data set is still on the form.
  extra.reset();
  // Workbook sets carry no md prefix, and grids of one table are not merged as they are for print
  // templates: the second gets the table's name with 1 added. The vector fixes the order too.
  EXPECT_EQ(DataSetNames(holder), (std::vector<String>{u"FORM", u"INSURED_OBJECTS", u"INSURED_OBJECTS1"}));
  TdxMemData* form = Set(holder, u"FORM");
  ASSERT_EQ(form->RecordCount(), 1);
  EXPECT_EQ(form->FieldByName(u"CONTRACT_NUMBER")->AsString(), u"ДС-ЧЕРНОВИК");
  // The form stands for record 2001, yet its key is given as 0 while the edited number comes
  // through, so a workbook cannot rely on this column to identify the record.
  EXPECT_EQ(form->FieldByName(u"CONTRACT_ID")->AsFloat(), 0);
  EXPECT_EQ(Set(holder, u"INSURED_OBJECTS1")->RecordCount(), 2);

  // The demo's workbook filled from the form, written where the user said, and opened.
  const String workbook = WriteFile("policy.xlsx", serverdb::demo::PolicyWorkbook());
  const String output = rtl::Utf8ToString((files_ / "Полис 2001.xlsx").string());
  ui_.ChooseFile(output);
  reports::PrintFromTemplate(*m, workbook, 0, nullptr);
  ASSERT_TRUE(FileExists(output)) << rtl::StringToUtf8(ui_.Texts().empty() ? String() : ui_.Texts().back());
  const auto cells = xlsx_readback::Read(rtl::StringToUtf8(output));
  EXPECT_EQ(cells.count("#error"), 0u);
  // Compares 20 bytes, not letters. The expected text has 25 bytes in UTF-8: 4 for "str|", 4 for
  // "ДС", 1 for the hyphen and 16 for the rest. The cut falls inside a letter, but at the same
  // place on both sides, and it keeps the cell's format out of the comparison.
  EXPECT_EQ(cells.at("B1").substr(0, 20), std::string("str|ДС-ЧЕРНОВИК").substr(0, 20));
  EXPECT_EQ(cells.count("A8"), 1u) << "two insured objects";
  ASSERT_EQ(shell_.Requests().size(), 1u);
  EXPECT_EQ(shell_.Requests()[0].file, output) << "the full name, Cyrillic and all";
}

// Reads a fixture byte for byte, from the folder in VESK_TEST_FIXTURES or else from a path
// relative to the working directory. A file that cannot be opened gives an empty string and no
// error here, so a wrong folder shows up only in the test that uses the bytes.
std::string FixtureBytes(const std::string& name) {
  const char* fixtures = std::getenv("VESK_TEST_FIXTURES");
  std::ifstream in(std::string(fixtures ? fixtures : "tests/fixtures") + "/Reports/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(FormPrinting, AnOldExcelTemplateIsFilledThroughLibreOfficeKeepingItsFormats) {
  if (xlsx::FindOfficeProgram({}).empty()) GTEST_SKIP() << "LibreOffice is not installed (scripts/install-deps)";
  TMinder* m = OpenContract(2001);
  ASSERT_NE(m, nullptr);
  auto* number = dynamic_cast<TcxTextEdit*>(m->Owner()->FindComponent(u"edtCONTRACT_NUMBER"));
  ASSERT_NE(number, nullptr);
  number->SetEditValue(u"ДС-ЧЕРНОВИК");
  const String workbook = WriteFile("Полис.xls", FixtureBytes("policy-formats.xls"));
  // The output is named .xlsx although the template is .xls, which lets the result be read back by
  // the same reader as in the other tests.
  const String output = rtl::Utf8ToString((files_ / "Полис 2001.xlsx").string());
  ui_.ChooseFile(output);
  reports::MinderReports().PrintFromTemplate(*m, workbook, 0, nullptr);
  ASSERT_TRUE(FileExists(output)) << rtl::StringToUtf8(ui_.Texts().empty() ? String() : ui_.Texts().back());
  ASSERT_EQ(ui_.FileDialogs().size(), 1u);
  EXPECT_EQ(ui_.FileDialogs()[0].DefaultExt, u"*.xls") << "an old template offers the old format first";
  const auto cells = xlsx_readback::Read(rtl::StringToUtf8(output));
  // The message part is evaluated only when the assertion fails, so at() is not called for an
  // entry that does not exist.
  ASSERT_EQ(cells.count("#error"), 0u) << cells.at("#error");
  EXPECT_EQ(cells.at("B1"), "str|ДС-ЧЕРНОВИК|General|b");
  // Compares only from the last bar on: the number format is fixed but the amount is not. A
  // further part after the format, such as the b of B9, would make this fail.
  EXPECT_EQ(cells.at("B3").substr(cells.at("B3").rfind('|')), "|#,##0.00");
  EXPECT_EQ(cells.at("A6"), "str|Объект|General");
  EXPECT_EQ(cells.at("A9"), "str|Итого|General|b");
  // Row 6 is the heading and rows 7 and 8 are the two objects, so the total stands in row 9 and
  // must sum B6:B8. A range left at the template's size would miss rows.
  EXPECT_EQ(cells.at("B9"), "str|=SUM(B6:B8)|#,##0.00|b") << "the total's range grew over both insured objects";
  EXPECT_EQ(cells.at("A10"), "str|Подпись страхователя|General");
  ASSERT_EQ(shell_.Requests().size(), 1u);
  EXPECT_EQ(shell_.Requests()[0].file, output);
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "tmp")) << "the conversion's folder is gone";
}

TEST_F(FormPrinting, WithoutLibreOfficeAnOldTemplateIsRefusedAndTheNewFormatStillWorks) {
  const std::filesystem::path registry = folder_ / "registry";
  std::filesystem::create_directories(registry);
  win::SetRegistryFolder(rtl::Utf8ToString(registry.string()));
  auto settings = std::make_unique<TSystemSettings>(HKEY_CURRENT_USER, kClientSettingsKey);
  // SystemSettings is a plain pointer to an object this test owns. At the end it is cleared before
  // the object is destroyed, and the registry folder is reset last.
  SystemSettings = settings.get();
  // The path does not exist, so the refusal is expected even on a machine where LibreOffice is
  // installed: the configured program is not replaced by one found elsewhere.
  settings->Write(reports::kOfficeProgramSetting, rtl::Utf8ToString((folder_ / "нет" / "soffice").string()));
  TMinder* m = OpenContract(2001);
  ASSERT_NE(m, nullptr);
  const String old = WriteFile("Полис.xls", FixtureBytes("policy-formats.xls"));
  // Plain text behind an .xls name. It must be refused as no workbook, not with the message about
  // LibreOffice, so the content counts and not only the extension.
  const String text = WriteFile("Заметка.xls", "просто текст");
  reports::MinderReports().PrintFromTemplate(*m, old, 0, nullptr);
  reports::MinderReports().PrintFromTemplate(*m, text, 0, nullptr);
  EXPECT_EQ(ui_.Texts(), (std::vector<String>{xlsx::OfficeMissingMessage(old),
                                              u"Файл «" + text + u"» не является книгой Excel (.xls или .xlsx)"}));
  EXPECT_NE(ui_.Texts()[0].find(u"sudo apt-get install libreoffice-calc-nogui"), String::npos);
  EXPECT_TRUE(ui_.FileDialogs().empty()) << "no output is asked for what cannot be filled";

  const String workbook = WriteFile("policy.xlsx", serverdb::demo::PolicyWorkbook());
  const String output = rtl::Utf8ToString((files_ / "Полис.xlsx").string());
  ui_.ChooseFile(output);
  // Runs with the same broken setting as above, which shows that an .xlsx template does not need
  // the office program.
  reports::MinderReports().PrintFromTemplate(*m, workbook, 0, nullptr);
  EXPECT_TRUE(FileExists(output));
  ASSERT_EQ(ui_.FileDialogs().size(), 1u);
  EXPECT_EQ(ui_.FileDialogs()[0].DefaultExt, u"*.xlsx");
  SystemSettings = nullptr;
  settings.reset();
  win::SetRegistryFolder(String());
}

TEST_F(FormPrinting, AWorkbookOutputTheSystemCannotReplaceIsReportedBusy) {
  TMinder* m = OpenContract(2001);
  ASSERT_NE(m, nullptr);
  const String workbook = WriteFile("policy.xlsx", serverdb::demo::PolicyWorkbook());
  // A folder where the output should be: deleting it fails, as a file held open would on Windows.
  const String output = rtl::Utf8ToString((files_ / "busy.xlsx").string());
  std::filesystem::create_directories(files_ / "busy.xlsx" / "inside");
  // The file keeps the folder from being empty, since a plain delete would remove an empty folder
  // and the output could then be written.
  std::ofstream(files_ / "busy.xlsx" / "inside" / "x") << "x";
  ui_.ChooseFile(output);
  reports::PrintFromTemplate(*m, workbook, 0, nullptr);
  ASSERT_EQ(ui_.Shown().size(), 1u);
  EXPECT_EQ(ui_.Shown()[0].Request.Text,
            u"Файл \"" + output + u"\" открыт в другом приложении.\nВыгрузка невозможна.\nЗакройте файл и повторите операцию.");
  EXPECT_EQ(ui_.Shown()[0].Request.Caption, u"Внимание");
  // Nothing is handed to the shell when the export fails, so no older or partial output is opened
  // as if it were the result.
  EXPECT_TRUE(shell_.Requests().empty());
}

TEST_F(FormPrinting, SelectedBrowseRowsGiveOnePreviewEachInTurn) {
  std::unique_ptr<TMinder> m(minder::CreateMinder(nullptr, nullptr));
  m->State().DataModule = dm_.get();
  const String print = WriteFile("policy.fr3", serverdb::demo::PolicyPrintTemplate());
  TContractsWindow w(u"2001,2002,2003,2004");

  // The keys are neither in list order nor in ascending order, so the previews can be seen to
  // follow the order of selection.
  w.Select({2003, 2001, 2004}, 2001);
  ClosePreviews(3);
  reports::PrintFromTemplate(*m, print, 1, w.Form.get());
  ASSERT_EQ(previews_.size(), 3u);
  // The demo numbers rise by 7 for each contract after 2001: 2003 is 014, 2001 is 000 and 2004 is
  // 021. The unselected 2002 would be 007, which is looked for, and must be absent, below.
  const char16_t* numbers[] = {u"ДС-2024014", u"ДС-2024000", u"ДС-2024021"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(previews_[i].find(numbers[i]), String::npos) << i;
  }
  for (const String& p : previews_) EXPECT_EQ(p.find(u"ДС-2024007"), String::npos);

  previews_.clear();
  // With the selection cleared, Locate moves the focus to 2002, and that single row is printed in
  // place of a selection.
  w.View->Controller()->ClearSelection();
  ASSERT_TRUE(w.Data->Locate(w.KeyField, 2002, TLocateOptions()));
  ClosePreviews(1);
  reports::PrintFromTemplate(*m, print, 1, w.Form.get());
  ASSERT_EQ(previews_.size(), 1u) << "none chosen: the focused row";
  EXPECT_NE(previews_[0].find(u"ДС-2024007"), String::npos);

  previews_.clear();
  // No contract has the key -1, so the window opens with an empty list. The print must then end
  // without a preview or a fallback record.
  TContractsWindow empty(u"-1");
  ASSERT_TRUE(empty.Data->IsEmpty());
  reports::PrintFromTemplate(*m, print, 1, empty.Form.get());
  EXPECT_TRUE(previews_.empty());
  EXPECT_EQ(ui_.PendingSteps(), 0);
}

// A template that prints nothing without data, run where it finds none, says so instead of showing
// or printing nothing; of several records the count of those without data is told once.
TEST_F(FormPrinting, ATemplateWithNothingToPrintSaysTheReportIsEmpty) {
  // Builds a template whose only band filters on a contract number that does not exist, so the
  // record is found but no row passes. The quotes inside attributes are written as character
  // references to keep the XML well formed. The two arguments put the PrintIfEmpty setting on the
  // report or on the page.
  const auto fr3 = [](const std::string& reportAttributes, const std::string& pageAttributes) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"6.0\" " + reportAttributes +
           "><TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\" " + pageAttributes +
           "><TfrxMasterData Name=\"Rows\" Height=\"19\" Top=\"40\" DataSetName=\"dsCurrentForm\" "
           "Filter=\"&#60;dsCurrentForm.&#34;CONTRACT_NUMBER&#34;&#62; = &#39;нет такого&#39;\"><TfrxMemoView "
           "Name=\"Number\" Width=\"300\" Height=\"19\" Text=\"[dsCurrentForm.&#34;CONTRACT_NUMBER&#34;]\"/>"
           "</TfrxMasterData></TfrxReportPage></TfrxReport>";
  };
  struct Case {
    const char* name;
    std::string body;
    int mode;
  } cases[] = {
      {"the report's setting, preview", fr3("EngineOptions.PrintIfEmpty=\"False\"", ""), 1},
      {"the report's setting, printer", fr3("EngineOptions.PrintIfEmpty=\"False\"", ""), 0},
      {"the page's setting, preview", fr3("", "PrintIfEmpty=\"False\""), 1},
  };
  TMinder* m = OpenContract(2001);
  ASSERT_NE(m, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const String file = WriteFile("empty.fr3", c.body);
    // The messages add up over the cases, so each one is measured against the count before it.
    const std::size_t before = ui_.Shown().size();
    reports::PrintFromTemplate(*m, file, c.mode, nullptr);
    EXPECT_TRUE(previews_.empty());
    ASSERT_EQ(ui_.Shown().size(), before + 1);
    EXPECT_EQ(ui_.Shown().back().Request.Text, reports::kEmptyFormReport);
    EXPECT_EQ(ui_.Shown().back().Request.Caption, u"Внимание");
  }

  // Three records of a list, none with data: one word for all of them.
  std::unique_ptr<TMinder> list(minder::CreateMinder(nullptr, nullptr));
  list->State().DataModule = dm_.get();
  TContractsWindow w(u"2001,2002,2003");
  w.Select({2001, 2002, 2003}, 2001);
  const std::size_t before = ui_.Shown().size();
  // The template of the first case is used again, now with three selected records. Each finds
  // nothing to print, and the user gets one message with "3 из 3" instead of three messages.
  reports::PrintFromTemplate(*list, WriteFile("empty.fr3", cases[0].body), 1, w.Form.get());
  EXPECT_TRUE(previews_.empty());
  ASSERT_EQ(ui_.Shown().size(), before + 1);
  EXPECT_NE(ui_.Shown().back().Request.Text.find(u"Отчет пуст для записей: 3 из 3."), String::npos)
      << rtl::StringToUtf8(ui_.Shown().back().Request.Text);
}

TEST_F(FormPrinting, AWindowWithoutHookDataBeepsAndATemplateTheEngineRefusesSaysWhy) {
  std::unique_ptr<TMinder> m(minder::CreateMinder(nullptr, nullptr));
  TForm bare(nullptr);
  const String print = WriteFile("policy.fr3", serverdb::demo::PolicyPrintTemplate());
  // A window was given but holds nothing to print from: the user hears one beep and sees no
  // message. With no window at all, the next call stays silent, so the count remains 1.
  reports::PrintFromTemplate(*m, print, 1, &bare);
  EXPECT_EQ(ui_.Beeps(), 1);
  reports::PrintFromTemplate(*m, print, 1, nullptr);  // no form filler, no window: nothing
  EXPECT_EQ(ui_.Beeps(), 1);

  TMinder* contract = OpenContract(2001);
  const String broken = WriteFile("broken.fr3", "<TfrxReport Version=\"4.0\"/>");
  // The engine's error has to arrive as one message that names FastReport, not as an exception
  // leaving the call.
  reports::MinderReports().PrintFromTemplate(*contract, broken, 1, nullptr);
  ASSERT_EQ(ui_.Shown().size(), 1u);
  EXPECT_NE(ui_.Shown()[0].Request.Text.find(u"FastReport"), String::npos) << rtl::StringToUtf8(ui_.Texts()[0]);
}

TEST_F(FormPrinting, DesignGoesThroughTheInstalledDesignerWithTheFormsDataSetsAndFunctions) {
  // Takes the place of the designer and writes down five strings for each call: modality, number
  // of functions, the current contract's number, the result of one function, and the number of
  // pages. Two calls therefore leave ten entries.
  struct TDesigner : frx::IReportDesigner {
    std::vector<String> Seen;
    void Design(TfrxReport& report, bool modal) override {
      Seen.push_back(modal ? u"modal" : u"modeless");
      Seen.push_back(IntToStr(static_cast<int>(report.Functions().size())));
      TfrxDBDataset* current = report.FindDataSet(u"dsCurrentForm");
      Seen.push_back(current != nullptr ? current->DataSet()->FieldByName(u"CONTRACT_NUMBER")->AsString() : u"-");
      // Bounds 0 to 0 make an array of one element, the form in which a user function gets its
      // arguments. For 15 March 2024 MONTHTOTEXT must answer "Март".
      Variant args = VarArrayCreate(0, 0);
      args[0] = Variant::FromDateTime(EncodeDate(2024, 3, 15));
      Seen.push_back(report.OnUserFunction ? report.OnUserFunction(u"MONTHTOTEXT", args).AsString() : u"-");
      Seen.push_back(IntToStr(static_cast<int>(report.Model()->Pages().size())));
    }
  };
  TMinder* m = OpenContract(2001);
  ASSERT_NE(m, nullptr);
  // With no designer installed the call only tells the user so. This must come before
  // SetReportDesigner below, which changes the outcome.
  reports::MinderReports().DesignReport(*m);
  EXPECT_EQ(ui_.Texts(), std::vector<String>{frx::kDesignerUnavailable});

  TDesigner designer;
  frx::SetReportDesigner(&designer);
  reports::MinderReports().DesignReport(*m);
  // The print menu's "Открыть из файла": the chosen template in the designer.
  ui_.ChooseFile(WriteFile("policy.fr3", serverdb::demo::PolicyPrintTemplate()));
  reports::PrintFromTemplate(*m, String(), 2, nullptr);
  // The installed designer is a local object, so it is taken out again before the test's end
  // destroys it.
  frx::SetReportDesigner(nullptr);
  // The two halves are equal: a new report and the one read from the file both open modally with
  // six functions, the form's data and a single page.
  EXPECT_EQ(designer.Seen, (std::vector<String>{u"modal", u"6", u"ДС-2024000", u"Март", u"1", u"modal", u"6",
                                                 u"ДС-2024000", u"Март", u"1"}));
  // One dialog for two designs: DesignReport asks for nothing, and only the empty template name
  // brings up the choice of a file.
  ASSERT_EQ(ui_.FileDialogs().size(), 1u);
  EXPECT_EQ(ui_.FileDialogs()[0].Title, u"Выберите шаблон");
}

}  // namespace
