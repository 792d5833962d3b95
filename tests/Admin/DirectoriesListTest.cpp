// The directories list: grouped by type, a directory's table opened by Enter or a double click,
// user directories made through the record form and deleted, system ones kept, and the layout
// written on closing.

#include "MiscAdminFixture.h"

#include "Platform/Cx/cxPropStore.h"
#include "Platform/Vcl/IniFiles.h"

#include <filesystem>

namespace {

using namespace admin_test;

class AdminDirectories : public MiscAdminFixture {
 protected:
  TfrmDirectories* Window() { return OpenWindow<TfrmDirectories>(u"TfrmDirectories"); }
  TdxMemData* Shared() const { return admin::SharedTable(u"mddirDIRECTORIES"); }
  // A docked window other than the list, or null.
  TCustomForm* OtherWindow(TfrmDirectories* w) const {
    for (int i = 0; i < WindowsMan->Count(); ++i)
      if (WindowsMan->Items(i)->Form != w) return WindowsMan->Items(i)->Form;
    return nullptr;
  }
  // A user directory in the database and in the shared list, over a table that has none.
  double AddUserDirectory() {
    const std::int64_t table = Count("SELECT TABLE_ID FROM TABLES WHERE TABLE_ID NOT IN (SELECT TABLE_ID FROM "
                                     "DIRECTORIES WHERE TABLE_ID IS NOT NULL) ORDER BY TABLE_ID LIMIT 1");
    const std::int64_t id = Count("SELECT max(DIRECTORY_ID) + 1 FROM DIRECTORIES");
    serverdb::Statement s(Demo().db, "INSERT INTO DIRECTORIES (DIRECTORY_ID, TABLE_ID, DIRECTORY_TYPE_ID) VALUES (?1, ?2, 4)");
    s.Bind(1, id).Bind(2, table);
    s.Run();
    Shared()->Append();
    Shared()->FieldByName(u"Directory_ID")->SetAsFloat(static_cast<double>(id));
    Shared()->FieldByName(u"Table_ID")->SetAsFloat(static_cast<double>(table));
    Shared()->FieldByName(u"Directory_Type_ID")->SetAsFloat(4);
    Shared()->FieldByName(u"Table")->SetAsString(u"Пользовательский справочник");
    Shared()->Post();
    return static_cast<double>(id);
  }
};

TEST_F(AdminDirectories, GroupedByTypeAndEnterOrDoubleClickOpensTheTable) {
  TfrmDirectories* w = Window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Caption(), u"Справочники");
  EXPECT_EQ(w->colDirectoryType->GroupIndex(), 0);
  EXPECT_FALSE(w->colDirectoryType->Visible());
  auto* footer = w->grdDirectoriesDBTableView1->DataController()->Summary()->FooterSummaryItems();
  ASSERT_EQ(footer->Count(), 1);
  EXPECT_EQ(footer->Items(0)->Kind(), skCount);
  EXPECT_EQ(footer->Items(0)->Column(), w->colTable);
  EXPECT_FALSE(w->grdDirectoriesDBTableView1->OptionsData()->Editing());

  struct Case {
    const char* what;
    bool enter;
  } cases[] = {{"Enter", true}, {"double click", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Shared()->Locate(u"Table_ID", 29.0, {}));
    if (c.enter) {
      WORD key = VK_RETURN;
      w->grdDirectoriesDBTableView1->OnKeyDown(w->grdDirectoriesDBTableView1, key, {});
      EXPECT_EQ(key, 0);
    } else {
      w->grdDirectoriesDBTableView1->OnDblClick(w->grdDirectoriesDBTableView1);
    }
    Application->ProcessMessages();
    TCustomForm* browse = OtherWindow(w);
    ASSERT_NE(browse, nullptr);
    EXPECT_EQ(browse->Parent(), w->Parent());
    WindowsMan->RemoveForm(browse);
    delete browse;
  }
}

// A failure while a directory's table opens beeps and says what it was; no window opens.
TEST_F(AdminDirectories, AFailureOpeningTheTableBeepsAndIsShown) {
  TfrmDirectories* w = Window();
  ASSERT_NE(w, nullptr);
  // A list whose row has no table column: reading it fails.
  TdxMemData broken(nullptr);
  auto* id = new TFloatField(&broken);
  id->SetFieldName(u"Directory_ID");
  id->SetDataSet(&broken);
  broken.Open();
  broken.Append();
  id->SetAsFloat(1);
  broken.Post();
  w->dsDirectories->SetDataSet(&broken);
  const int beeps = Application->BeepCount();
  const std::size_t shown = ui_.Shown().size();
  w->grdDirectoriesDBTableView1->OnDblClick(w->grdDirectoriesDBTableView1);
  Application->ProcessMessages();
  w->dsDirectories->SetDataSet(Shared());
  EXPECT_EQ(Application->BeepCount(), beeps + 1);
  ASSERT_EQ(ui_.Shown().size(), shown + 1);
  EXPECT_EQ(ui_.Shown().back().Request.Kind, vcl::TDialogKind::Exception);
  EXPECT_NE(ui_.Shown().back().Request.Text.find(u"Table_ID"), String::npos);
  EXPECT_EQ(OtherWindow(w), nullptr);
}

TEST_F(AdminDirectories, UserDirectoriesGoSystemOnesStayAndTheLayoutIsWrittenOnClosing) {
  TfrmDirectories* w = Window();
  // A new directory through the record form of DIRECTORIES: its type is preset and hidden.
  const std::int64_t table = Count("SELECT TABLE_ID FROM TABLES WHERE TABLE_ID NOT IN (SELECT TABLE_ID FROM "
                                   "DIRECTORIES WHERE TABLE_ID IS NOT NULL) ORDER BY TABLE_ID LIMIT 1");
  // The directory of the directories themselves, keyed by the column a directory item's save would
  // fill with its directory: the save must not land on it.
  const double directoriesTable = admin::TableIdOfName(u"DIRECTORIES");
  const std::string ownRow = "SELECT DIRECTORY_ID || '/' || DIRECTORY_TYPE_ID FROM DIRECTORIES WHERE TABLE_ID = " +
                             std::to_string(static_cast<std::int64_t>(directoriesTable));
  const std::string ownBefore = Stored(ownRow).value_or("");
  ASSERT_FALSE(ownBefore.empty());
  const std::int64_t rowsBefore = Count("SELECT count(*) FROM DIRECTORIES");
  w->btnNewClick(nullptr);
  Application->ProcessMessages();
  TCustomForm* form = OtherWindow(w);
  ASSERT_NE(form, nullptr);
  TcxCustomEdit* tableEdit = nullptr;
  for (int i = 0; i < form->ComponentCount(); ++i) {
    auto* edit = dynamic_cast<TcxCustomEdit*>(form->Components(i));
    if (edit == nullptr) continue;
    const String name = UpperCase(edit->Name());
    if (name.size() > 8 && name.substr(name.size() - 8) == u"TABLE_ID") tableEdit = edit;
    if (name.find(u"DIRECTORY_TYPE_ID") != String::npos) {
      EXPECT_FALSE(edit->Visible()) << "the type is not shown";
    }
  }
  ASSERT_NE(tableEdit, nullptr);
  ASSERT_TRUE(tableEdit->UserSetEditValue(static_cast<double>(table)));
  ClickSave(form);
  const std::int64_t made = Count("SELECT DIRECTORY_ID FROM DIRECTORIES WHERE DIRECTORY_TYPE_ID = 4 AND TABLE_ID = " +
                                  std::to_string(table));
  ASSERT_GT(made, 0) << "saved with type 4";
  EXPECT_EQ(Stored(ownRow).value_or(""), ownBefore) << "the directory of the directories is left as it was";
  EXPECT_EQ(Count("SELECT count(*) FROM DIRECTORIES"), rowsBefore + 1);
  ASSERT_TRUE(Shared()->Locate(u"Table_ID", directoriesTable, {})) << "still listed";
  EXPECT_NE(Shared()->FieldByName(u"Directory_ID")->AsFloat(), static_cast<double>(made));
  ASSERT_TRUE(Shared()->Locate(u"Directory_ID", static_cast<double>(made), {})) << "listed";
  EXPECT_EQ(Shared()->FieldByName(u"Directory_Type_ID")->AsInteger(), 4);
  EXPECT_EQ(Shared()->FieldByName(u"Table_ID")->AsFloat(), static_cast<double>(table));
  EXPECT_EQ(rtl::StringToUtf8(Shared()->FieldByName(u"Table")->AsString()),
            Stored("SELECT TABLE_CAPTION FROM TABLES WHERE TABLE_ID = " + std::to_string(table)).value_or("?"))
      << "listed under its table's name";

  // Deleting it asks first; No keeps it, Yes deletes it.
  ForgetCalls();
  ui_.Answer(IDNO);
  w->btnDeleteClick(nullptr);
  ASSERT_EQ(ui_.Shown().size(), 1u);
  EXPECT_EQ(ui_.Shown()[0].Request.Text,
            u"Удалить справочник?\n\n«" + w->dsDirectories->DataSet()->FieldByName(u"Table")->AsString() + u"»")
      << "the question names the directory";
  EXPECT_EQ(ui_.Shown()[0].Request.Caption, u"Удаление справочника");
  EXPECT_EQ(ui_.Shown()[0].Request.Flags, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  EXPECT_EQ(Calls("DelTableRecord"), 0);
  ui_.Answer(IDYES);
  w->btnDeleteClick(nullptr);
  const auto sent = Packets("DelTableRecord");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at(u"DIRECTORY_ID"), IntToStr(static_cast<int>(made)));
  EXPECT_EQ(sent[0].at(u"DEL_IN_TABLE_ID"), FloatToStr(admin::TableIdOfName(u"DIRECTORIES")));
  EXPECT_EQ(Count("SELECT count(*) FROM DIRECTORIES WHERE DIRECTORY_ID = " + std::to_string(made)), 0);
  EXPECT_FALSE(Shared()->Locate(u"Directory_ID", static_cast<double>(made), {}));

  // A system directory is not offered for deletion.
  ASSERT_TRUE(Shared()->Locate(u"Table_ID", 29.0, {}));
  ForgetCalls();
  w->btnDeleteClick(nullptr);
  ASSERT_EQ(ui_.Shown().size(), 3u);
  EXPECT_EQ(ui_.Shown()[2].Request.Text, u"Нельзя удалять системный справочник");
  EXPECT_EQ(ui_.Shown()[2].Request.Caption, u"Ограничение");
  EXPECT_TRUE(ui_.Shown()[2].Request.Flags & MB_ICONERROR);
  EXPECT_EQ(Calls("DelTableRecord"), 0);

  // Closing writes the grouping and visibility of the two columns.
  const String file = w->ps->StorageFile();
  EXPECT_EQ(ExtractFileName(file), u"ps.ini");
  w->Close();
  Application->ProcessMessages();
  ASSERT_TRUE(std::filesystem::exists(rtl::StringToUtf8(file)));
  TMemIniFile ini(file);
  EXPECT_EQ(ini.ReadString(u"frmDirectories.grdDirectoriesDBTableView1Directory_Type_ID", u"GroupIndex", u"?"), u"0");
  EXPECT_EQ(ini.ReadString(u"frmDirectories.grdDirectoriesDBTableView1Table", u"GroupIndex", u"?"), u"-1");
  EXPECT_NE(ini.ReadString(u"frmDirectories.grdDirectoriesDBTableView1Table", u"Visible", u"?"), u"?");
}

TEST_F(AdminDirectories, TheOperatorsDeleteIsRefusedAndTheRowStays) {
  // The directory that stays goes with the test, so that the tests after it meet the demo's own.
  const TKeptTables kept({"DIRECTORIES"});
  LogOnAs(u"ivanova");
  const double id = AddUserDirectory();
  TfrmDirectories* w = Window();
  ASSERT_TRUE(Shared()->Locate(u"Directory_ID", id, {}));
  ui_.Answer(IDYES);
  w->btnDeleteClick(nullptr);
  EXPECT_GE(ui_.Shown().size(), 2u) << "asked, then the refusal shown";
  EXPECT_TRUE(Shared()->Locate(u"Directory_ID", id, {}));
  EXPECT_EQ(Count("SELECT count(*) FROM DIRECTORIES WHERE DIRECTORY_ID = " +
                  std::to_string(static_cast<std::int64_t>(id))),
            1);
}

}  // namespace
