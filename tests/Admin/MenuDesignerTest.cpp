// The main menu designer against the demo's menu: the tree and its texts, adding, editing, saving,
// deleting and moving entries, with what the double received and kept.

#include "MiscAdminFixture.h"

#include "App/MainMenu.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Vcl/Menus.h"

#include <fstream>

namespace {

using namespace admin_test;

class AdminMenuDesigner : public MiscAdminFixture {
 protected:
  TfrmMenuDesigner* Designer() { return OpenWindow<TfrmMenuDesigner>(u"TfrmMenuDesigner"); }

  static void Focus(TfrmMenuDesigner* d, double id) {
    TcxTreeListNode* node = d->dbt->FindNodeByKeyValue(id);
    ASSERT_NE(node, nullptr) << id;
    d->dbt->SetFocusedNode(node);
  }
  static String Field(TDataSet* ds, const String& name) { return Text(ds->FieldByName(name)->Value()); }

  // The order numbers of a level in the window's copy, by id.
  static std::map<int, int> Orders(TfrmMenuDesigner* d, double parent) {
    std::map<int, int> out;
    TdxMemData* md = d->mdMainMenuItems;
    for (int row = 0; row < md->RecordCount(); ++row) {
      const Variant p = md->ReadRowValue(row, md->FieldByName(u"Parent_Main_Menu_Item_ID"));
      if ((p.IsNull() ? 0 : p.AsDouble()) != parent) continue;
      out[static_cast<int>(md->ReadRowValue(row, md->FieldByName(u"Main_Menu_Item_ID")).AsDouble())] =
          md->ReadRowValue(row, md->FieldByName(u"Item_Order_Number")).AsInteger();
    }
    return out;
  }
  std::int64_t StoredOrder(double id) const {
    return Count("SELECT ITEM_ORDER_NUMBER FROM MAIN_MENU_ITEMS WHERE MAIN_MENU_ITEM_ID = " +
                 std::to_string(static_cast<std::int64_t>(id)));
  }
  // A new top-level entry saved through the window; its id.
  double AddTopEntry(TfrmMenuDesigner* d, const String& text) {
    d->miAddPrimaryClick(d->miAddPrimary);
    d->dleMENU_ITEM_TYPE_ID->SetEditValue(6);
    d->dleMENU_ITEM_TYPE_ID->SetEditValue(1);
    d->edtValue->SetText(text);
    d->btnSaveItemClick(d->btnSaveItem);
    EXPECT_FALSE(d->pnlEdit->Visible()) << ui_.Texts().size();
    return d->EditedItemId;
  }
};

TEST_F(AdminMenuDesigner, ShowsTheMenuAsATreeAndASecondOpenActivatesTheFirst) {
  TfrmMenuDesigner* d = Designer();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Caption(), u"Конструктор меню");
  EXPECT_EQ(d->mdMainMenuItems->RecordCount(), dm_->mddirMAIN_MENU_ITEMS->RecordCount());
  // Top level in the order of its numbers, children under their sub-menus.
  std::vector<String> top;
  for (int i = 0; i < d->dbt->Count(); ++i) top.push_back(d->dbt->Items(i)->Texts(0));
  EXPECT_EQ(top, (std::vector<String>{u"Страхование", u"Справочники", u"Отчеты", u"Администрирование", u"Выход"}));
  TcxTreeListNode* admin = d->dbt->FindNodeByKeyValue(19);
  ASSERT_NE(admin, nullptr);
  EXPECT_EQ(admin->Items(0)->Texts(0), u"Пользователи");
  EXPECT_EQ(admin->Items(0)->Texts(1), u"Список таблицы");
  EXPECT_EQ(d->MenuDirectoryId, admin::DirectoryIdOfTable(u"MAIN_MENU_ITEMS"));
  EXPECT_GT(d->MenuDirectoryId, 0);

  auto* second = dynamic_cast<TfrmMenuDesigner*>(CreateFormByClassName(u"TfrmMenuDesigner", nullptr));
  ASSERT_NE(second, nullptr);
  TComponentWatch watch(second);
  second->SetParent(pnlFrms);
  second->OpenForm();
  Application->ProcessMessages();
  EXPECT_FALSE(watch.IsAlive()) << "the second copy closes itself";
  EXPECT_EQ(WindowsMan->Count(), 1);
  EXPECT_EQ(Docked(), d);
  EXPECT_EQ(frmMenuDesigner, d);
}

TEST_F(AdminMenuDesigner, DisplayTextByKind) {
  TfrmMenuDesigner* d = Designer();
  struct Case {
    int kind;
    const char16_t* value;
    const char16_t* caption;
    const char16_t* display;  // nullptr: left unset
  } cases[] = {
      {1, u"Выход", u"", u"Выход"},
      {1, u"Выход", u"Закончить работу", u"Закончить работу"},
      {2, u"Сервис", u"", u"Сервис"},
      {2, u"Сервис", u"Служебные", u"Служебные"},
      {6, u"Обновить", u"", u"Обновить"},
      {6, u"Обновить", u"Перечитать справочники", u"Перечитать справочники"},
      {3, u"TfrmDirectories", u"Список справочников", u"Список справочников"},
      {3, u"TfrmSettlements", u"", u"Населенные пункты"},
      {3, u"TfrmMenuDesigner", u"", u"Конструктор меню"},
      {3, u"TfrmNoSuchWindow", u"", nullptr},
      {4, u"29", u"", u"Населенные пункты"},
      {5, u"29", u"Новый пункт", u"Новый пункт"},
      {4, u"999", u"", u"Таблица не существует (999)"},
      {5, u"999", u"", u"Таблица не существует (999)"},
      {4, u"abc", u"", u"Таблица не существует (abc)"},
      // An entry without a value or of a kind the designer does not edit shows its caption.
      {4, u"", u"Подпись", u"Подпись"},
      {1, u"", u"Подпись", u"Подпись"},
      {7, u"Отчет", u"Подпись", u"Подпись"},
      {7, u"", u"Открыть отчет", u"Открыть отчет"},
      {7, u"", u"", nullptr},
  };
  TdxMemData* md = d->mdMainMenuItems;
  double id = 90000;
  for (const Case& c : cases) {
    md->Append();
    md->FieldByName(u"Main_Menu_Item_ID")->SetAsFloat(++id);
    md->FieldByName(u"Menu_Item_Type_ID")->SetAsFloat(c.kind);
    md->FieldByName(u"Main_Menu_Item_Value")->SetAsString(c.value);
    md->FieldByName(u"MAIN_MENU_ITEM_CAPTION")->SetAsString(c.caption);
    md->Post();
    EXPECT_EQ(Field(md, u"Display"), c.display ? String(c.display) : String(u"null"))
        << c.kind << " " << rtl::StringToUtf8(c.value) << " / " << rtl::StringToUtf8(c.caption);
  }
  // The settlements window made only for its caption gave the shared table its handler back: a
  // post there goes nowhere.
  EXPECT_FALSE(admin::SharedTable(u"mddirSETTLEMENTS")->BeforePost);
  ForgetCalls();
  admin::SharedTable(u"mddirSETTLEMENTS")->First();
  admin::SharedTable(u"mddirSETTLEMENTS")->Edit();
  admin::SharedTable(u"mddirSETTLEMENTS")->FieldByName(u"Settlement")->SetAsString(u"Алматинская обл.");
  admin::SharedTable(u"mddirSETTLEMENTS")->Post();
  EXPECT_EQ(Calls("SetDirectoryItems"), 0);
}

TEST_F(AdminMenuDesigner, AddingChoosesTheParentThePathAndTheNextNumber) {
  TfrmMenuDesigner* d = Designer();
  // A sub-menu inside a sub-menu, with a gap in its numbers, in the window's copy only.
  TdxMemData* md = d->mdMainMenuItems;
  const struct {
    double id, parent;
    int kind, order;
    const char16_t* value;
  } local[] = {{9101, 19, 2, 20, u"Сервис"}, {9102, 9101, 4, 1, u"29"}, {9103, 9101, 1, 4, u"Выход"}};
  for (const auto& r : local) {
    md->Append();
    md->FieldByName(u"Main_Menu_Item_ID")->SetAsFloat(r.id);
    md->FieldByName(u"Parent_Main_Menu_Item_ID")->SetAsFloat(r.parent);
    md->FieldByName(u"Menu_Item_Type_ID")->SetAsFloat(r.kind);
    md->FieldByName(u"Item_Order_Number")->SetAsInteger(r.order);
    md->FieldByName(u"Main_Menu_Item_Value")->SetAsString(r.value);
    md->Post();
  }
  const int topMax = static_cast<int>(Count("SELECT max(ITEM_ORDER_NUMBER) FROM MAIN_MENU_ITEMS WHERE "
                                            "PARENT_MAIN_MENU_ITEM_ID IS NULL"));
  const int insuranceMax = static_cast<int>(Count("SELECT max(ITEM_ORDER_NUMBER) FROM MAIN_MENU_ITEMS WHERE "
                                                  "PARENT_MAIN_MENU_ITEM_ID = 1"));
  struct Case {
    const char* what;
    double focused;  // 0: nothing focused
    bool child;
    double parent;
    const char16_t* path;
    int order;
    double focusedAfter;
  } cases[] = {
      {"primary on a leaf", 2, false, 0, u"", topMax + 1, 2},
      {"child on a leaf of a sub-menu", 3, true, 1, u"Страхование", insuranceMax + 1, 1},
      {"child on the sub-menu itself", 9, true, 9, u"Справочники", 6, 9},
      {"child on a leaf two levels down, gap kept", 9102, true, 9101, u"Администрирование/Сервис", 5, 9101},
      {"child on a top-level leaf", 31, true, 0, u"", topMax + 1, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Focus(d, c.focused);
    d->miAddPrimaryClick(c.child ? d->miAddChild : d->miAddPrimary);
    EXPECT_TRUE(d->pnlEdit->Visible());
    EXPECT_EQ(d->ParentItemId, c.parent);
    EXPECT_EQ(d->edtParent->Text(), c.path);
    EXPECT_EQ(d->ItemOrderNumber, c.order);
    EXPECT_EQ(d->EditedItemId, 0);
    EXPECT_EQ(d->lEditType->Caption(), u"Добавление");
    EXPECT_EQ(d->dbt->FocusedNode()->KeyValue().AsDouble(), c.focusedAfter);
    d->btnCancelEditClick(nullptr);
  }
  EXPECT_EQ(d->GetMaxItemOrder(9101), 4) << "the largest number, gaps included";
  EXPECT_EQ(d->GetMaxItemOrder(424242), 0) << "an empty level";

  // The button opens the two entries under itself; while editing it only beeps.
  TMenuItem* picked = nullptr;
  ui_.OnPopup([&](TPopupMenu& menu) {
    ASSERT_EQ(menu.Items()->Count(), 2);
    EXPECT_EQ(menu.Items()->Items(0)->Caption(), u"Основной пункт меню");
    EXPECT_EQ(menu.Items()->Items(1)->Caption(), u"Дочерний пункт меню");
    picked = menu.Items()->Items(0);
    picked->Click();
  });
  d->btnNewMouseDown(d->btnNew, mbLeft, {}, 0, 0);
  ASSERT_EQ(picked, d->miAddPrimary);
  ASSERT_TRUE(d->pnlEdit->Visible());
  const int beeps = ui_.Beeps();
  ForgetCalls();
  d->btnNewMouseDown(d->btnNew, mbLeft, {}, 0, 0);
  d->btnEditClick(nullptr);
  d->btnDeleteClick(nullptr);
  d->btnUpClick(nullptr);
  d->btnDownClick(nullptr);
  EXPECT_EQ(ui_.Beeps() - beeps, 5);
  EXPECT_TRUE(ui_.Shown().empty());
  EXPECT_TRUE(Demo().double_->Requests().empty());
}

TEST_F(AdminMenuDesigner, EditLoadsTheRoleRowsAndTheKindChoosesTheEditor) {
  TfrmMenuDesigner* d = Designer();
  Focus(d, 13);
  ForgetCalls();
  d->btnEditClick(nullptr);
  ASSERT_TRUE(d->pnlEdit->Visible());
  EXPECT_EQ(d->lEditType->Caption(), u"Редактирование");
  EXPECT_EQ(d->edtParent->Text(), u"Справочники");
  EXPECT_EQ(d->lValue->Caption(), u"Класс");
  EXPECT_EQ(d->edtValue->Text(), u"TfrmSettlements");
  EXPECT_EQ(d->dleMAIN_MENU_ITEM_CAPTION->Text(), u"Населенные пункты");
  EXPECT_TRUE(d->chkNEED_SPACE_BOOL->Checked());
  EXPECT_FALSE(d->chkSHOW_IN_WEB_BOOL->Checked());
  EXPECT_EQ(d->mdRolesMenuAccess->RecordCount(), 1);
  EXPECT_EQ(Field(d->mdRolesMenuAccess, u"Role_ID"), u"2");
  const auto search = Sent("GetTableData");
  ASSERT_FALSE(search.empty());
  AnsiString copy = search.back();
  TPacker p(&copy);
  EXPECT_EQ(p.GetType(u"Main_Menu_Item_ID_Search_Value"), utils::kPackerString);
  EXPECT_EQ(p.GetString(u"Main_Menu_Item_ID_Search_Value"), u"13");
  EXPECT_EQ(p.GetDouble(u"Search_In_Table_ID"), GetTableId(u"Roles_Menu_Access"));

  // A table entry: the lookup holds the table.
  d->btnCancelEditClick(nullptr);
  Focus(d, 12);
  d->btnEditClick(nullptr);
  EXPECT_TRUE(d->dleTABLE_ID->Visible());
  EXPECT_FALSE(d->edtValue->Visible());
  EXPECT_EQ(d->dleTABLE_ID->EditValue().AsDouble(), 29);
  EXPECT_EQ(d->lValue->Caption(), u"Таблица");

  // The kind change, one after another (an unknown kind leaves the editors as they are).
  struct Step {
    int kind;
    bool table, value;
    const char16_t* label;
  } steps[] = {{7, true, false, u"Таблица"}, {3, false, true, u"Класс"},   {7, false, true, u"Надпись"},
               {1, false, true, u"Надпись"}, {5, true, false, u"Таблица"}, {2, false, true, u"Надпись"},
               {4, true, false, u"Таблица"}, {6, false, true, u"Надпись"}};
  for (const Step& s : steps) {
    d->edtValue->SetText(u"было");
    d->dleMENU_ITEM_TYPE_ID->SetEditValue(s.kind);
    EXPECT_EQ(d->dleTABLE_ID->Visible(), s.table) << s.kind;
    EXPECT_EQ(d->edtValue->Visible(), s.value) << s.kind;
    EXPECT_EQ(d->lValue->Caption(), s.label) << s.kind;
    if (s.kind != 7) {
      EXPECT_EQ(d->edtValue->Text(), u"") << s.kind;
    }
    if (s.table && s.kind != 7) {
      EXPECT_EQ(d->dleTABLE_ID->EditValue().AsDouble(), 0) << s.kind;
    }
  }

  // A refused search leaves the panel closed.
  d->btnCancelEditClick(nullptr);
  RefuseNext(server::Service::Dynoforms, "GetTableData");
  d->btnEditClick(nullptr);
  EXPECT_FALSE(d->pnlEdit->Visible());
}

TEST_F(AdminMenuDesigner, SaveRefusesWhatIsMissing) {
  TfrmMenuDesigner* d = Designer();
  struct Case {
    int kind;
    const char16_t* text;
    double table;
    const char16_t* message;
  } cases[] = {
      {4, u"", 0, u"Не указана таблица"},
      {5, u"", 0, u"Не указана таблица"},
      {3, u"", 0, u"Укажите имя класса формы"},
      {1, u"", 0, u"Укажите текст надписи в меню"},
      {2, u"", 0, u"Укажите текст надписи в меню"},
      {6, u"", 0, u"Укажите текст надписи в меню"},
  };
  for (const Case& c : cases) {
    d->miAddPrimaryClick(d->miAddPrimary);
    d->dleMENU_ITEM_TYPE_ID->SetEditValue(c.kind == 1 ? 2 : 1);
    d->dleMENU_ITEM_TYPE_ID->SetEditValue(c.kind);
    if (d->edtValue->Visible()) d->edtValue->SetText(c.text);
    ForgetCalls();
    const std::size_t shown = ui_.Shown().size();
    d->btnSaveItemClick(nullptr);
    ASSERT_EQ(ui_.Shown().size(), shown + 1) << c.kind;
    EXPECT_EQ(ui_.Shown().back().Request.Text, c.message) << c.kind;
    EXPECT_EQ(ui_.Shown().back().Request.Caption, u"Ограничение");
    EXPECT_TRUE(ui_.Shown().back().Request.Flags & MB_ICONERROR);
    EXPECT_EQ(Calls("SetDirectoryItems"), 0);
    EXPECT_TRUE(d->pnlEdit->Visible());
    d->btnCancelEditClick(nullptr);
  }
}

// The packet as lines, the role keys given by the window shown by their sign.
String PacketLines(const std::string& text) {
  String dump = DumpPacket(text);
  String out;
  std::size_t start = 0;
  while (start < dump.size()) {
    std::size_t end = dump.find(u'\n', start);
    if (end == String::npos) end = dump.size();
    String line = dump.substr(start, end - start);
    const std::size_t key = line.find(u"Role_Menu_Access_ID=-");
    if (key != String::npos) {
      const std::size_t bar = line.find(u'|', key);
      line = line.substr(0, key) + u"Role_Menu_Access_ID=<new>" + line.substr(bar);
    }
    out += line + u"\n";
    start = end + 1;
  }
  return out;
}

void ExpectAdminGolden(const String& text, const std::string& name) {
  const char* root = std::getenv("VESK_TEST_FIXTURES");
  const std::filesystem::path path = std::filesystem::path(root ? root : "tests/fixtures") / "Admin" / name;
  const std::string actual = rtl::StringToUtf8(text);
  if (std::getenv("VESK_UPDATE_DUMPS") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no golden " << path << "; run with VESK_UPDATE_DUMPS=1 to write it";
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(expected.str(), actual) << name;
}

TEST_F(AdminMenuDesigner, SavesTheItemPacketAndKeepsTheRolesUntilTheServerTookThem) {
  TfrmMenuDesigner* d = Designer();
  d->Timer->SetEnabled(false);
  // A new top entry for a table, shown to the operator.
  d->miAddPrimaryClick(d->miAddPrimary);
  d->dleMENU_ITEM_TYPE_ID->SetEditValue(4);
  d->dleTABLE_ID->SetEditValue(29.0);
  d->dleMAIN_MENU_ITEM_CAPTION->SetText(u"Пункты для оператора");
  d->chkNEED_SPACE_BOOL->SetChecked(false);
  d->chkSHOW_IN_WEB_BOOL->SetChecked(true);
  {
    rtl::ManualClock clock;
    clock.SetNow(45500.25);
    rtl::ScopedClock use(clock);
    d->btnAddRoleClick(nullptr);
    Application->ProcessMessages();
    d->mdRolesMenuAccess->Edit();
    d->mdRolesMenuAccess->FieldByName(u"Role_ID")->SetAsFloat(2);
    // Added and taken away again before saving: not sent.
    d->btnAddRoleClick(nullptr);
    Application->ProcessMessages();
    auto rows = [&] {
      std::string out = "current " + std::to_string(d->mdRolesMenuAccess->RecNo()) + ":";
      for (int r = 0; r < d->mdRolesMenuAccess->RecordCount(); ++r)
        out += " " + rtl::StringToUtf8(Text(d->mdRolesMenuAccess->ReadRowValue(r, d->mdRolesMenuAccess->FieldByName(u"Role_Menu_Access_ID")))) +
               "/" + rtl::StringToUtf8(Text(d->mdRolesMenuAccess->ReadRowValue(r, d->mdRolesMenuAccess->FieldByName(u"Role_ID"))));
      return out;
    };
    EXPECT_EQ(Field(d->mdRolesMenuAccess, u"Role_ID"), u"null") << "the new row is the current one " << rows();
    d->btnDelRoleClick(nullptr);
  }
  ASSERT_EQ(d->mdRolesMenuAccess->RecordCount(), 1);
  d->mdRolesMenuAccess->First();
  EXPECT_EQ(Field(d->mdRolesMenuAccess, u"Role_ID"), u"2");
  // The first try is refused: the panel and the role rows stay, and the second sends them.
  RefuseNext(server::Service::Directories, "SetDirectoryItems");
  ForgetCalls();
  d->btnSaveItemClick(nullptr);
  EXPECT_TRUE(d->pnlEdit->Visible());
  EXPECT_TRUE(d->mdRolesMenuAccess->Active());
  EXPECT_EQ(d->mdRolesMenuAccess->RecordCount(), 1);
  d->btnSaveItemClick(nullptr);
  EXPECT_FALSE(d->pnlEdit->Visible());
  const auto sent = Sent("SetDirectoryItems");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], sent[1]) << "the same packet the second time";
  ExpectAdminGolden(PacketLines(sent[1]), "menu-item-new.txt");
  const double id = d->EditedItemId;
  ASSERT_GT(id, 31);
  // The reply's key in both tables, the display made, the role row stored under the new key.
  ASSERT_TRUE(d->mdMainMenuItems->Locate(u"Main_Menu_Item_ID", id, {}));
  EXPECT_EQ(Field(d->mdMainMenuItems, u"Display"), u"Пункты для оператора");
  EXPECT_EQ(Field(d->mdMainMenuItems, u"Parent_Main_Menu_Item_ID"), u"null");
  ASSERT_TRUE(dm_->mddirMAIN_MENU_ITEMS->Locate(u"Main_Menu_Item_ID", id, {}));
  EXPECT_EQ(Field(dm_->mddirMAIN_MENU_ITEMS, u"Main_Menu_Item_Value"), u"29");
  const std::string key = std::to_string(static_cast<std::int64_t>(id));
  EXPECT_EQ(Stored("SELECT group_concat(ROLE_ID) FROM ROLES_MENU_ACCESS WHERE MAIN_MENU_ITEM_ID = " + key), "2");
  EXPECT_EQ(Stored("SELECT MAIN_MENU_ITEM_CAPTION || '/' || ifnull(PARENT_MAIN_MENU_ITEM_ID, 'null') || '/' || "
                   "NEED_SPACE_BOOL || SHOW_IN_WEB_BOOL FROM MAIN_MENU_ITEMS WHERE MAIN_MENU_ITEM_ID = " + key),
            "Пункты для оператора/null/01");

  // Editing it: the stored role row removed (sent marked deleted), another role added.
  Focus(d, id);
  d->btnEditClick(nullptr);
  ASSERT_TRUE(d->pnlEdit->Visible());
  ASSERT_EQ(d->mdRolesMenuAccess->RecordCount(), 1);
  d->btnDelRoleClick(nullptr);
  EXPECT_EQ(d->mdRolesMenuAccess->RecordCount(), 0) << "hidden by the filter";
  {
    rtl::ManualClock clock;
    clock.SetNow(45500.5);
    rtl::ScopedClock use(clock);
    d->btnAddRoleClick(nullptr);
    d->mdRolesMenuAccess->Edit();
    d->mdRolesMenuAccess->FieldByName(u"Role_ID")->SetAsFloat(3);
    d->grdRolesExit(nullptr);
  }
  d->dleMAIN_MENU_ITEM_CONTEXT->SetText(u"ОПЕРАТОР");
  ForgetCalls();
  d->btnSaveItemClick(nullptr);
  EXPECT_FALSE(d->pnlEdit->Visible());
  ASSERT_EQ(Sent("SetDirectoryItems").size(), 1u);
  String edited = PacketLines(Sent("SetDirectoryItems")[0]);
  const String idText = FloatToStr(id);
  for (std::size_t at = edited.find(idText); at != String::npos; at = edited.find(idText, at + 4))
    edited.replace(at, idText.size(), u"<id>");
  ExpectAdminGolden(edited, "menu-item-edited.txt");
  EXPECT_EQ(Stored("SELECT group_concat(ROLE_ID) FROM ROLES_MENU_ACCESS WHERE MAIN_MENU_ITEM_ID = " + key), "3");
  EXPECT_EQ(d->EditedItemId, id);
  EXPECT_EQ(d->mdMainMenuItems->RecordCount(), dm_->mddirMAIN_MENU_ITEMS->RecordCount());
}

TEST_F(AdminMenuDesigner, DeleteAsksRemovesFromBothTablesAndKeepsTheSiblingsNumbers) {
  TfrmMenuDesigner* d = Designer();
  const double first = AddTopEntry(d, u"Первый");
  const double second = AddTopEntry(d, u"Второй");
  const double third = AddTopEntry(d, u"Третий");
  const auto before = Orders(d, 0);

  // Beeps: while editing, with nothing focused, on a sub-menu with children.
  const int beeps = ui_.Beeps();
  d->miAddPrimaryClick(d->miAddPrimary);
  d->btnDeleteClick(nullptr);
  d->btnCancelEditClick(nullptr);
  d->dbt->SetFocusedNode(nullptr);
  d->mdMainMenuItems->Close();
  d->mdMainMenuItems->Open();
  d->btnDeleteClick(nullptr);
  d->OpenForm();
  Focus(d, 9);
  ForgetCalls();
  d->btnDeleteClick(nullptr);
  EXPECT_EQ(ui_.Beeps() - beeps, 3);
  EXPECT_TRUE(ui_.Shown().empty());

  // No keeps it; Yes sends it.
  Focus(d, second);
  ui_.Answer(IDNO);
  d->btnDeleteClick(nullptr);
  ASSERT_EQ(ui_.Shown().size(), 1u);
  EXPECT_EQ(ui_.Shown()[0].Request.Text, u"Удалить запись?\n\n«Второй»") << "the entry is named";
  EXPECT_EQ(ui_.Shown()[0].Request.Caption, u"Внимание");
  EXPECT_EQ(ui_.Shown()[0].Request.Flags, 292);
  EXPECT_EQ(Calls("DelDirectoryItem"), 0);
  ui_.Answer(IDYES);
  d->btnDeleteClick(nullptr);
  const auto deletes = Packets("DelDirectoryItem");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].at(u"MAIN_MENU_ITEM_ID"), FloatToStr(second));
  EXPECT_EQ(deletes[0].at(u"DIRECTORY_ID"), FloatToStr(d->MenuDirectoryId));
  EXPECT_EQ(d->dbt->FindNodeByKeyValue(second), nullptr);
  EXPECT_FALSE(dm_->mddirMAIN_MENU_ITEMS->Locate(u"Main_Menu_Item_ID", second, {}));
  EXPECT_EQ(Count("SELECT count(*) FROM MAIN_MENU_ITEMS WHERE MAIN_MENU_ITEM_ID = " +
                  std::to_string(static_cast<std::int64_t>(second))),
            0);
  auto after = Orders(d, 0);
  EXPECT_EQ(after[static_cast<int>(first)], before.at(static_cast<int>(first)));
  EXPECT_EQ(after[static_cast<int>(third)], before.at(static_cast<int>(third))) << "a gap stays";
}

TEST_F(AdminMenuDesigner, UpAndDownSwapNeighboursOnlyWhenTheServerTookBoth) {
  TfrmMenuDesigner* d = Designer();
  // A sub-menu of three entries of its own, numbered 1 to 3.
  const double menu = AddTopEntry(d, u"Порядок");
  d->mdMainMenuItems->Locate(u"Main_Menu_Item_ID", menu, {});
  Focus(d, menu);
  d->btnEditClick(nullptr);
  d->dleMENU_ITEM_TYPE_ID->SetEditValue(2);
  d->edtValue->SetText(u"Порядок");
  d->btnSaveItemClick(nullptr);
  std::vector<double> ids;
  for (const char16_t* text : {u"А", u"Б", u"В"}) {
    Focus(d, menu);
    d->miAddPrimaryClick(d->miAddChild);
    d->dleMENU_ITEM_TYPE_ID->SetEditValue(2);
    d->dleMENU_ITEM_TYPE_ID->SetEditValue(1);
    d->edtValue->SetText(text);
    d->btnSaveItemClick(nullptr);
    ids.push_back(d->EditedItemId);
  }
  ASSERT_EQ(Orders(d, menu), (std::map<int, int>{{int(ids[0]), 1}, {int(ids[1]), 2}, {int(ids[2]), 3}}));

  struct Case {
    const char* what;
    double item;
    bool up;
    bool refuseSecond;
    int beeps;
    std::vector<std::pair<String, String>> packets;  // id and number sent, in order
    std::vector<int> orders;                          // of ids[0..2] afterwards, here and stored
  } cases[] = {
      {"up at 1", ids[0], true, false, 1, {}, {1, 2, 3}},
      {"down at the largest", ids[2], false, false, 1, {}, {1, 2, 3}},
      {"up", ids[1], true, false, 0, {{FloatToStr(ids[1]), u"1"}, {FloatToStr(ids[0]), u"2"}}, {2, 1, 3}},
      {"down", ids[1], false, false, 0, {{FloatToStr(ids[1]), u"2"}, {FloatToStr(ids[0]), u"1"}}, {1, 2, 3}},
      {"second refused", ids[2], true, true, 0,
       {{FloatToStr(ids[2]), u"2"}, {FloatToStr(ids[1]), u"3"}, {FloatToStr(ids[2]), u"3"}}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Focus(d, c.item);
    if (c.refuseSecond) {
      // The first packet is answered without reaching the database, the second refused.
      AnsiString replyText;
      TPacker reply(&replyText);
      reply.AddDouble(u"ID", c.item);
      server::Message answer;
      answer.OriginalLength = static_cast<std::int64_t>(reply.GetPacket().size());
      answer.Data.assign(reply.GetPacket().begin(), reply.GetPacket().end());
      Demo().double_->ScriptNext(server::Service::Directories, "SetDirectoryItems", server::Answer::Reply(answer));
      RefuseNext(server::Service::Directories, "SetDirectoryItems");
    }
    const int beeps = ui_.Beeps();
    ForgetCalls();
    c.up ? d->btnUpClick(nullptr) : d->btnDownClick(nullptr);
    EXPECT_EQ(ui_.Beeps() - beeps, c.beeps);
    const auto sent = Packets("SetDirectoryItems");
    ASSERT_EQ(sent.size(), c.packets.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].at(u"MAIN_MENU_ITEM_ID"), c.packets[i].first) << i;
      EXPECT_EQ(sent[i].at(u"ITEM_ORDER_NUMBER"), c.packets[i].second) << i;
    }
    const auto orders = Orders(d, menu);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(orders.at(static_cast<int>(ids[i])), c.orders[i]) << i;
      EXPECT_EQ(StoredOrder(ids[i]), c.orders[i]) << i;
    }
    EXPECT_EQ(d->dbt->FocusedNode()->KeyValue().AsDouble(), c.item);
  }
  // The tree shows the level in the order of its numbers.
  TcxTreeListNode* level = d->dbt->FindNodeByKeyValue(menu);
  ASSERT_EQ(level->Count(), 3);
  EXPECT_EQ(level->Items(0)->Texts(0), u"А");

  // With the entry numbered 1 gone, the one numbered 2 moves up with one packet.
  Focus(d, ids[0]);
  ui_.Answer(IDYES);
  d->btnDeleteClick(nullptr);
  Focus(d, ids[1]);
  ForgetCalls();
  d->btnUpClick(nullptr);
  ASSERT_EQ(Packets("SetDirectoryItems").size(), 1u);
  EXPECT_EQ(StoredOrder(ids[1]), 1);
  EXPECT_EQ(Orders(d, menu).at(static_cast<int>(ids[1])), 1);
}

TEST_F(AdminMenuDesigner, TheOperatorsSaveIsRefusedAndTheWindowKeepsItsState) {
  LogOnAs(u"ivanova");
  TfrmMenuDesigner* d = Designer();
  d->miAddPrimaryClick(d->miAddPrimary);
  d->dleMENU_ITEM_TYPE_ID->SetEditValue(2);
  d->dleMENU_ITEM_TYPE_ID->SetEditValue(1);
  d->edtValue->SetText(u"Чужой пункт");
  d->btnAddRoleClick(nullptr);
  const std::int64_t items = Count("SELECT count(*) FROM MAIN_MENU_ITEMS");
  d->btnSaveItemClick(nullptr);
  EXPECT_FALSE(ui_.Shown().empty()) << "the store told the user";
  EXPECT_TRUE(d->pnlEdit->Visible());
  EXPECT_EQ(d->edtValue->Text(), u"Чужой пункт");
  EXPECT_EQ(d->mdRolesMenuAccess->RecordCount(), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM MAIN_MENU_ITEMS"), items);
}

}  // namespace

namespace {

using namespace admin_test;

class AdminMenuRoundTrip : public MiscAdminFixture {};

// The administrator adds an entry for a table with the operator's role and moves it up; at her next
// logon the operator has it, one place higher.
TEST_F(AdminMenuRoundTrip, TheOperatorSeesTheNewEntryWhereItWasMoved) {
  auto* d = OpenWindow<TfrmMenuDesigner>(u"TfrmMenuDesigner");
  d->dbt->SetFocusedNode(d->dbt->FindNodeByKeyValue(12));
  d->miAddPrimaryClick(d->miAddChild);
  ASSERT_EQ(d->ParentItemId, 9);
  d->dleMENU_ITEM_TYPE_ID->SetEditValue(4);
  d->dleTABLE_ID->SetEditValue(34.0);
  d->btnAddRoleClick(nullptr);
  d->mdRolesMenuAccess->Edit();
  d->mdRolesMenuAccess->FieldByName(u"Role_ID")->SetAsFloat(2);
  d->btnSaveItemClick(nullptr);
  ASSERT_FALSE(d->pnlEdit->Visible());
  const double id = d->EditedItemId;
  const int order = d->ItemOrderNumber;
  d->dbt->SetFocusedNode(d->dbt->FindNodeByKeyValue(id));
  d->btnUpClick(nullptr);
  EXPECT_EQ(Count("SELECT ITEM_ORDER_NUMBER FROM MAIN_MENU_ITEMS WHERE MAIN_MENU_ITEM_ID = " +
                  std::to_string(static_cast<std::int64_t>(id))),
            order - 1);

  LogOnAs(u"ivanova");
  ASSERT_TRUE(dm_->mddirMAIN_MENU_ITEMS->Locate(u"Main_Menu_Item_ID", id, {}));
  EXPECT_EQ(dm_->mddirMAIN_MENU_ITEMS->FieldByName(u"Item_Order_Number")->AsInteger(), order - 1);
  EXPECT_EQ(dm_->mddirMAIN_MENU_ITEMS->FieldByName(u"Main_Menu_Item_Value")->AsString(), u"34");
  EXPECT_TRUE(IsMenuItemAllowed(dm_->mddirMAIN_MENU_ITEMS, dm_->mdUserRolesMenuAccess, id));
}

}  // namespace
