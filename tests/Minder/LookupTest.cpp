// The lookup edits of a record form over real Ice: the quick-search list that typed text opens and
// the keys that take, clear or add a record, the pickers the choose button asks for, the linked
// record opened from the edit or a combo's link button, the lookup menu and the file edits.

#include "LinksFixture.h"

#include "Forms/ChangesTracer.h"
#include "Selector/Selector.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/ScopeGuard.h"
#include "Utils/Data/DataSetPacket.h"
#include "Platform/Vcl/Menus.h"
#include "Platform/Rtl/Clock.h"
#include "server/db/Directories.h"

#include <filesystem>
#include <fstream>

namespace {

using namespace minder_test;

class Lookup : public LinksFixture {
 protected:
  void OpenContract(double id = 0) {
    form_ = OpenDocked(demo::kContracts, id);
    ASSERT_NE(form_, nullptr);
    minder_ = MinderOf(form_);
    client_ = Part<TcxButtonEdit>(form_, u"bdtCLIENT_ID");
    ASSERT_NE(client_, nullptr);
  }

  TCustomForm* form_ = nullptr;
  TMinder* minder_ = nullptr;
  TcxButtonEdit* client_ = nullptr;
};

TEST_F(Lookup, TypedTextListsMatchingClientsAndTheListKeysTakeOrClearOne) {
  OpenContract();
  const int expected = ClientsWith("Ив");
  ASSERT_GT(expected, 1);
  for (const TListKey& c : kQuickSearchListKeys) {
    SCOPED_TRACE(c.What);
    TypeAndSearch(client_, u"Ив");
    // Fewer than three characters: a blank is sent after them, and stays while the list is open.
    EXPECT_EQ(client_->Text(), u"Ив ");
    TCustomForm* list = QuickList();
    ASSERT_NE(list, nullptr);
    EXPECT_GE(list->Width(), 400);
    EXPECT_EQ(dynamic_cast<TControl*>(list->FindComponent(u"btnbdtCLIENT_ID"))->Caption(), u"Дополнительные действия");
    TcxGridTableView* view = ListView(list);
    ASSERT_NE(view, nullptr);
    TDataSet* rows = view->DataController()->DataSet();
    ASSERT_EQ(rows->RecordCount(), expected);
    view->DataController()->SetFocusedRecordIndex(1);
    const double chosen = rows->FieldByName(u"CLIENT_ID")->AsFloat();
    view->Site()->KeyDown(c.Key, TShiftState());
    Application->ProcessMessages();
    EXPECT_EQ(QuickList(), nullptr) << "the list closes";
    if (c.Takes) {
      EXPECT_EQ(LinkOf(minder_, client_), chosen);
      EXPECT_NE(client_->Text().find(u"Ив"), String::npos) << rtl::StringToUtf8(client_->Text());
      EXPECT_NE(client_->Text().back(), u' ');
      EXPECT_TRUE(client_->Properties()->ReadOnly());
      // Delete on the read-only edit clears it for typing again.
      client_->KeyDown(VK_DELETE, TShiftState());
    }
    EXPECT_EQ(client_->Text(), u"");
    EXPECT_EQ(LinkOf(minder_, client_), 0);
    EXPECT_FALSE(client_->Properties()->ReadOnly());
  }
  EXPECT_TRUE(ui_.Texts().empty());
}

TEST_F(Lookup, TextOfAnyLengthAndCharactersIsSearchedAsDataOnly) {
  OpenContract();
  const int before = ClientsWith("");
  for (const String& text : {String(u"' OR 1=1 --"), String(u"%_\\\"; DROP TABLE CLIENTS"), String(5000, u'Ж')}) {
    TypeAndSearch(client_, text);
    EXPECT_EQ(QuickList(), nullptr);
    CloseLists();
  }
  EXPECT_EQ(ClientsWith(""), before);
  EXPECT_TRUE(ui_.Texts().empty()) << rtl::StringToUtf8(ui_.Texts().front());
}

TEST_F(Lookup, KeysOfTheEditSearchChooseOrBeep) {
  OpenContract();
  // An empty edit has nothing to search for.
  client_->KeyDown(VK_SPACE, TShiftState{ssCtrl});
  EXPECT_EQ(ui_.Beeps(), 1);
  EXPECT_EQ(QuickList(), nullptr);
  // Ctrl+Enter and Alt+Enter choose: the search picker for clients, the list picker for blank ranges.
  auto* ranges = Part<TcxButtonEdit>(form_, u"bdtBLANK_RANGE_ID");
  ASSERT_NE(ranges, nullptr);
  client_->KeyDown(VK_RETURN, TShiftState{ssCtrl});
  ranges->KeyDown(VK_RETURN, TShiftState{ssAlt});
  ASSERT_EQ(pickers_.size(), 2u);
  EXPECT_TRUE(pickers_[0].Search);
  EXPECT_EQ(pickers_[0].TableID, demo::kClients);
  EXPECT_EQ(pickers_[0].Edit, client_);
  EXPECT_EQ(pickers_[0].Host, pnlFrms);
  EXPECT_FALSE(pickers_[1].Search);
  EXPECT_EQ(pickers_[1].TableID, demo::kBlankRanges);
  // Leaving the edit with typed text and no choice searches for the text.
  client_->SetText(u"Петр");
  minder_->Events()->ButtonEditExit(client_);
  ASSERT_NE(QuickList(), nullptr);
  EXPECT_EQ(ListView(QuickList())->DataController()->DataSet()->RecordCount(), ClientsWith("Петр"));
}

TEST_F(Lookup, WithoutARecorderTheChooseButtonOpensTheBrowsersListWindow) {
  OpenContract();
  minder::SetPickerOpener(nullptr);
  auto* ranges = Part<TcxButtonEdit>(form_, u"bdtBLANK_RANGE_ID");
  ASSERT_NE(ranges, nullptr);
  const int before = Screen->FormCount();
  ranges->ButtonClick(0);
  ASSERT_EQ(minder_->State().SelectorsForDelete.size(), 1u);
  TCustomForm* window = minder_->State().SelectorsForDelete[0]->Form();
  ASSERT_NE(window, nullptr);
  EXPECT_GE(Screen->FormCount(), before);
  THookData* hook = FindHookData(window);
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(hook->TableId, demo::kBlankRanges);
  EXPECT_TRUE(ui_.Texts().empty()) << rtl::StringToUtf8(ui_.Texts().front());
}

TEST_F(Lookup, NothingFoundOffersTheMenuWhoseAddOpensANewClientFromTheWords) {
  OpenContract();
  // The menu is made once: the table's menu triggers, then "Добавить" and "Отмена".
  std::vector<String> captions;
  ui_.OnPopup([&](TPopupMenu& menu) {
    for (int i = 0; i < menu.Items()->Count(); ++i) captions.push_back(menu.Items()->Items(i)->Caption());
    menu.Items()->Find(u"Добавить")->Click();
  });
  TypeAndSearch(client_, u"Иванов Пётр");
  EXPECT_EQ(QuickList(), nullptr);
  ASSERT_EQ(captions.size(), 3u);
  EXPECT_EQ(captions[1], u"Добавить");
  EXPECT_EQ(captions[2], u"Отмена");
  ASSERT_EQ(WindowsMan->Count(), 2);
  TCustomForm* client = Docked(1);
  TMinder* added = MinderOf(client);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->TableID(), demo::kClients);
  EXPECT_EQ(added->RecordID(), 0);
  EXPECT_EQ(Part<TcxCustomEdit>(client, u"edtLAST_NAME")->Text(), u"Иванов");
  EXPECT_EQ(Part<TcxCustomEdit>(client, u"edtFIRST_NAME")->Text(), u"Пётр");
  // The saved key and text come back into the edit and its link.
  EXPECT_EQ(added->State().ReturnIntoEdit, client_);
  EXPECT_EQ(added->State().ReturnIntoID, &minder_->State().CreatedButtonEditLinks.Find(client_)->Value);
  ui_.OnPopup([&](TPopupMenu& menu) { captions.push_back(u"again:" + IntToStr(menu.Items()->Count())); });
  minder::ShowLookupMenu(*minder_, client_);
  EXPECT_EQ(captions.back(), u"again:3");
}

TEST_F(Lookup, InsertInTheListStartsANewClientFromTheTypedText) {
  OpenContract();
  TypeAndSearch(client_, u"Ив");
  TcxGridTableView* view = ListView(QuickList());
  ASSERT_NE(view, nullptr);
  view->Site()->KeyDown(VK_INSERT, TShiftState());
  ASSERT_EQ(WindowsMan->Count(), 2);
  // One word with the search's blank at its end: the first group takes it whole.
  EXPECT_EQ(Part<TcxCustomEdit>(Docked(1), u"edtLAST_NAME")->Text(), u"Ив ");
  EXPECT_EQ(Part<TcxCustomEdit>(Docked(1), u"edtFIRST_NAME")->Text(), u"");
}

TEST_F(Lookup, NewLinkedRecordSpreadsTheWordsOverThePreviewGroups) {
  struct Case {
    const char* what;
    String text;
    String last;
    String first;
  } cases[] = {
      {"two words", u"Сидоров Иван", u"Сидоров", u"Иван"},
      {"one word", u"Сидоров", u"Сидоров", u""},
      {"a leading double quote goes whole into the first group", u"\"Рога и копыта\"", u"Рога и копыта\"", u""},
      {"three words: the third goes to the third group", u"Сидоров Иван 123", u"Сидоров", u"Иван"},
  };
  OpenContract();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client_->SetText(c.text);
    minder::AddLinkedRecordFromText(*minder_, client_);
    ASSERT_EQ(WindowsMan->Count(), 2);
    EXPECT_EQ(Part<TcxCustomEdit>(Docked(1), u"edtLAST_NAME")->Text(), c.last);
    EXPECT_EQ(Part<TcxCustomEdit>(Docked(1), u"edtFIRST_NAME")->Text(), c.first);
    TCustomForm* opened = Docked(1);
    WindowsMan->RemoveForm(opened);
    delete opened;
  }
  // A linked table without preview rows opens an empty new record.
  TdxMemData none(nullptr);
  TDataSet* preview = minder_->State().RecordPreviewFields;
  CreateFieldsFromStructure(GetDataSetStructure(preview), &none);
  none.Open();
  minder_->State().RecordPreviewFields = &none;
  client_->SetText(u"Сидоров Иван");
  minder::AddLinkedRecordFromText(*minder_, client_);
  minder_->State().RecordPreviewFields = preview;
  ASSERT_EQ(WindowsMan->Count(), 2);
  EXPECT_EQ(Part<TcxCustomEdit>(Docked(1), u"edtLAST_NAME")->Text(), u"");
}

TEST_F(Lookup, TheOpenButtonOpensTheLinkedRecordOnceAndAGoneKeyGetsTheRightsMessage) {
  OpenContract(2001);
  const double client = LinkOf(minder_, client_);
  ASSERT_GT(client, 0);
  // The open button is the edit's last one.
  const int open = client_->Properties()->Buttons()->Count() - 1;
  ASSERT_GT(open, 0);
  // A second click arrives while the first open still builds its form.
  int clicks = 0;
  Application->SetProcessMessagesHook([&](int) {
    if (clicks++ == 0) client_->ButtonClick(open);
  });
  client_->ButtonClick(open);
  Application->SetProcessMessagesHook(nullptr);
  ASSERT_EQ(WindowsMan->Count(), 2);
  EXPECT_EQ(MinderOf(Docked(1))->TableID(), demo::kClients);
  EXPECT_EQ(MinderOf(Docked(1))->RecordID(), client);

  // A key the double no longer has: the rights message, and no other record; the button still works.
  minder_->State().CreatedButtonEditLinks.Find(client_)->Value = 987654;
  client_->ButtonClick(open);
  client_->ButtonClick(open);
  EXPECT_EQ(WindowsMan->Count(), 2);
  ASSERT_EQ(ui_.Texts().size(), 2u);
  EXPECT_EQ(ui_.Texts()[0], minder::kNoRights);
}

TEST_F(Lookup, WithTheHistorySwitchTheOpenButtonOpensTheHistoryRecord) {
  OpenContract(2001);
  auto* ranges = Part<TcxButtonEdit>(form_, u"bdtBLANK_RANGE_ID");
  auto* history = Part<TComponent>(form_, u"bdtH_BLANK_RANGE_ID");
  const double fieldId = GetFieldId(u"BLANK_RANGE_ID", demo::kContracts);
  auto* useHistory = Part<TcxCheckBox>(form_, u"btnUserButtonchk_" + FloatToStr(fieldId));
  ASSERT_NE(ranges, nullptr);
  ASSERT_NE(history, nullptr);
  ASSERT_NE(useHistory, nullptr);
  serverdb::Statement s(Demo().db, "SELECT H__ID FROM H_BLANK_RANGES ORDER BY H__ID LIMIT 1");
  ASSERT_TRUE(s.Step());
  const double historyKey = static_cast<double>(s.Int64(0));
  minder_->State().CreatedButtonEditLinks.Find(history)->Value = historyKey;
  serverdb::Statement r(Demo().db, "SELECT BLANK_RANGE_ID FROM BLANK_RANGES ORDER BY BLANK_RANGE_ID LIMIT 1");
  ASSERT_TRUE(r.Step());
  const double range = static_cast<double>(r.Int64(0));
  minder_->State().CreatedButtonEditLinks.Find(ranges)->Value = range;
  const int open = ranges->Properties()->Buttons()->Count() - 1;
  ASSERT_GT(open, 0);
  struct Case {
    bool checked;
    double table;
    double record;
  } cases[] = {{false, demo::kBlankRanges, range}, {true, demo::kHistoryBlankRanges, historyKey}};
  for (const Case& c : cases) {
    useHistory->SetChecked(c.checked);
    ranges->ButtonClick(open);
    ASSERT_EQ(WindowsMan->Count(), 2) << (ui_.Texts().empty() ? "" : rtl::StringToUtf8(ui_.Texts().back()));
    EXPECT_EQ(MinderOf(Docked(1))->TableID(), c.table);
    EXPECT_EQ(MinderOf(Docked(1))->RecordID(), c.record);
    TCustomForm* opened = Docked(1);
    WindowsMan->RemoveForm(opened);
    delete opened;
  }
}

TEST_F(Lookup, TheLinkButtonOfAComboOpensTheChosenProduct) {
  OpenContract(2001);
  auto* combo = Part<TcxCustomEdit>(form_, u"dlePRODUCT_ID");
  auto* button = Part<TControl>(form_, u"dlePRODUCT_ID_btnLookupLink");
  ASSERT_NE(combo, nullptr);
  ASSERT_NE(button, nullptr);
  const double product = combo->EditValue().AsDouble();
  ASSERT_GT(product, 0);
  button->Click();
  ASSERT_EQ(WindowsMan->Count(), 2);
  EXPECT_EQ(MinderOf(Docked(1))->RecordID(), product);
  // An empty combo opens nothing.
  combo->SetEditValue(Variant());
  button->Click();
  EXPECT_EQ(WindowsMan->Count(), 2);
}

TEST_F(Lookup, AFileEditTakesOnlyFilesWithinTheFieldSizeAndOpensOnlyChosenFiles) {
  OpenContract();
  auto* scan = Part<TcxButtonEdit>(form_, u"bedCONTRACT_SCAN");
  ASSERT_NE(scan, nullptr);
  // The demo's scan has no limit (size 0 takes any file): a limit is given to it here.
  TFldInfo* info = GetFieldInfoByName(u"CONTRACT_SCAN", demo::kContracts);
  ASSERT_NE(info, nullptr);
  const int kept = info->FieldSize;
  info->FieldSize = 64;
  rtl::ScopeExit restore([&] { info->FieldSize = kept; });
  const int limit = info->FieldSize;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vesk-links-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto make = [&](const char* name, std::size_t size) {
    std::ofstream(dir / name, std::ios::binary) << std::string(size, 'x');
    return rtl::Utf8ToString((dir / name).string());
  };
  const String big = make("big.pdf", static_cast<std::size_t>(limit) + 1);
  const String fits = make("fits.pdf", static_cast<std::size_t>(std::min(limit, 10)));
  ui_.ChooseFile(big);
  scan->ButtonClick(0);
  ASSERT_EQ(ui_.Texts().size(), 1u);
  EXPECT_EQ(ui_.Texts()[0], u"Размер файла превышает максимально допустимый размер для этого поля.");
  EXPECT_EQ(ui_.Shown()[0].Request.Caption, u"Ограничение");
  EXPECT_EQ(scan->Text(), u"");

  // A text that came with the record is never opened as a local path.
  scan->SetText(u"/etc/passwd");
  scan->ButtonClick(1);
  EXPECT_TRUE(opener_.Requests().empty());

  ui_.ChooseFile(fits);
  scan->ButtonClick(0);
  EXPECT_EQ(scan->Text(), fits);
  EXPECT_EQ(Part<TcxCustomEdit>(form_, u"edtFILE_NAME")->Text(), fits);
  scan->ButtonClick(1);
  ASSERT_EQ(opener_.Requests().size(), 1u);
  EXPECT_EQ(opener_.Requests()[0].file, fits);
  EXPECT_TRUE(opener_.Requests()[0].parameters.empty());
  std::filesystem::remove_all(dir);
}

TEST_F(Lookup, AListPickerTakesItsTableFromTheRequest) {
  OpenContract();
  struct Case {
    const char* what;
    std::vector<std::pair<const char16_t*, double>> request;
    double table;
  } cases[] = {
      {"no request keeps the given table", {}, 7},
      {"Search_In_Table_ID", {{u"Search_In_Table_ID", 106}}, 106},
      {"Sub_Table_ID before it", {{u"Search_In_Table_ID", 106}, {u"Sub_Table_ID", 110}}, 110},
      {"Sub_Sub_Table_ID before both", {{u"Sub_Table_ID", 110}, {u"Sub_Sub_Table_ID", 111}}, 111},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    minder::TPickerRequest r;
    r.TableID = 7;
    double key = 55;
    r.Key = &key;
    if (!c.request.empty()) {
      TPacker p(&r.RequestText);
      for (const auto& [name, value] : c.request) p.AddDouble(name, value);
    }
    const AnsiString sent = r.RequestText;
    minder::SelectFromList(*minder_, r);
    ASSERT_FALSE(pickers_.empty());
    EXPECT_EQ(pickers_.back().TableID, c.table);
    EXPECT_EQ(pickers_.back().RequestText, sent) << "the picker gets the request unchanged";
    EXPECT_EQ(key, 0) << "the out key is zeroed first";
  }
}

}  // namespace

namespace {

using namespace minder_test;

// A town renamed on the server while an operator works shows its new name in the next form she
// opens, as her lists already do: the directory is read again once it changed, not only at logon.
TEST_F(Lookup, ADirectoryRenamedMeanwhileShowsItsNewNameInTheNextForm) {
  LogOnAs(u"ivanova");
  const auto settlement = serverdb::QueryInt(Demo().db, "SELECT SETTLEMENT_ID FROM CLIENTS WHERE CLIENT_ID = 1001");
  ASSERT_TRUE(settlement.has_value());
  serverdb::Statement name(Demo().db, "SELECT SETTLEMENT FROM SETTLEMENTS WHERE SETTLEMENT_ID = ?1");
  name.Bind(1, *settlement);
  ASSERT_TRUE(name.Step());
  const std::string before = name.Text(0);
  rtl::ScopeExit restore([&] {
    serverdb::Statement back(Demo().db, "UPDATE SETTLEMENTS SET SETTLEMENT = ?1 WHERE SETTLEMENT_ID = ?2");
    back.Bind(1, before).Bind(2, *settlement).Run();
  });
  const auto shown = [&] {
    TCustomForm* form = OpenDocked(demo::kClients, 1001);
    auto* town = form != nullptr ? Part<TcxCustomEdit>(form, u"dleSETTLEMENT_ID") : nullptr;
    // The box's text ends each of its columns with a blank.
    const String text = town != nullptr ? Trim(town->Text()) : String(u"<none>");
    CloseAll();
    return text;
  };
  EXPECT_EQ(shown(), rtl::Utf8ToString(before));
  // Another user renames the town: the server marks its directory changed.
  serverdb::Statement rename(Demo().db, "UPDATE SETTLEMENTS SET SETTLEMENT = 'Переименованный район' WHERE SETTLEMENT_ID = ?1");
  rename.Bind(1, *settlement).Run();
  serverdb::TouchDirectory(Demo().db, GetTableId(u"SETTLEMENTS"), ::Now() + 1);
  EXPECT_EQ(shown(), u"Переименованный район");
}

}  // namespace
