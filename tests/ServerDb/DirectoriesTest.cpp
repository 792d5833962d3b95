#include "server/db/DataSets.h"
#include "server/db/Directories.h"
#include "server/db/Rights.h"

#include "ServerDbTestSupport.h"

#include "Utils/Data/DataSetPacket.h"

#include <gtest/gtest.h>

#include <map>

using namespace serverdb;
using namespace serverdb_test;

namespace {

// The seeded users, two business directories, roles with rights, a menu and messages.
struct WithDirectories : Seeded {
  WithDirectories() {
    TableDef types;
    types.id = 101;
    types.name = "CLIENT_TYPES";
    types.caption = "Типы клиентов";
    types.key = "CLIENT_TYPE_ID";
    types.linkClass = 1;
    types.columns = ParseColumns("CLIENT_TYPE_ID F Код|CLIENT_TYPE S100 Тип клиента");
    CreateTable(db, types);
    TableDef products = types;
    products.id = 102;
    products.name = "PRODUCTS";
    products.caption = "Виды страхования";
    products.key = "PRODUCT_ID";
    products.columns = ParseColumns("PRODUCT_ID F Код|PRODUCT S100 Вид|CLIENT_TYPE_ID F Тип клиента|"
                                    "CLIENT_TYPE S100 Тип клиента {VIRTUAL_BOOL=1}|TARIFF_RATE F Тариф {FIELD_PRECISION=4}");
    products.preview = {{"PRODUCT", ""}, {"TARIFF_RATE", ", тариф "}};
    CreateTable(db, products);
    db.Exec(R"sql(
      INSERT INTO CLIENT_TYPES VALUES (1, 'Физическое лицо'), (2, 'Юридическое лицо');
      INSERT INTO PRODUCTS VALUES (1, 'КАСКО', 2, 0.05), (2, 'ОСАГО', NULL, 0.01);
      INSERT INTO DIRECTORIES VALUES (14, 14, 1, '2025-01-01 10:00:00'), (16, 16, 1, '2025-01-01 10:00:00'),
        (20, 20, 1, NULL), (101, 101, 4, '2025-02-01 00:00:00'), (102, 102, 4, '2025-02-01 00:00:00');
      INSERT INTO ROLES VALUES (1, 'Администратор'), (2, 'Оператор');
      INSERT INTO ROLES_ACTIONS (ROLE_ACTION_ID, ROLE_ID, TABLE_ID, ACTION_TYPE_ID) VALUES
        (1, 1, NULL, NULL), (2, 2, 101, 1), (3, 2, 102, 3), (4, 2, 16, 1);
      INSERT INTO ROLES_ACTIONS_FIELDS VALUES (1, 3, 10202), (2, 1, 10102);
      INSERT INTO ACCEPT_ACTION_CONDITIONS VALUES (1, 3, 10203, 1, 1, '%USER_ID%');
      INSERT INTO ROLES_MENU_ACCESS VALUES (1, 1, NULL), (2, 2, 1);
      INSERT INTO MAIN_MENU_ITEMS (MAIN_MENU_ITEM_ID, PARENT_MAIN_MENU_ITEM_ID, MENU_ITEM_TYPE_ID, MAIN_MENU_ITEM_VALUE,
        ITEM_ORDER_NUMBER) VALUES (1, NULL, 2, 'Страхование', 1), (2, 1, 4, '101', 1), (3, 2, 4, '102', 1),
        (4, NULL, 1, 'Выход', 2), (5, 6, 4, '101', 1), (6, 5, 4, '101', 1);
      INSERT INTO SYSTEM_TRIGGERS (SYSTEM_TRIGGER_ID, TABLE_ID, SYSTEM_TRIGGER, SYSTEM_TRIGGER_TYPE_ID,
        SYSTEM_TRIGGER_BODY) VALUES (1, 102, 'Пересчет', 10, X'0102');
      INSERT INTO SYSTEM_TRIGGERS_TYPES VALUES (10, 'Кнопка пользователя');
      INSERT INTO TABLES_REFERENCES (TABLE_REFERENCE_ID, REFERENCE_TYPE_ID, MASTER_TABLE_ID, MASTER_FIELD_ID,
        FOREIGN_TABLE_ID, FOREIGN_FIELD_ID, REFERENCE_ORDER_NUMBER) VALUES (1, 2, 102, 10203, 101, 10101, 1);
      INSERT INTO TABLES_FIELDS_GROUPS VALUES (5, 102, 'Финансы');
      INSERT INTO LANG_SUPPORTED VALUES (1, 'Русский'), (2, 'English');
      INSERT INTO MESSAGES VALUES (1, 100, 1, 'Безопасность'), (2, 102, 1, 'Неверный пароль'),
        (3, 102, 2, 'Wrong password'), (4, -1, 1, 'Минус один');
    )sql");
    NewUser ivanova;
    ivanova.name = u"ivanova";
    ivanova.roles = {2};
    operatorId = AddUser(db, ivanova);
    Exec("INSERT INTO USERS_ROLES VALUES (100, ?, 1)", adminId);
  }

  void Exec(const char* sql, std::int64_t id) {
    Statement st(db, sql);
    st.Bind(1, id).Run();
  }

  std::int64_t operatorId = 0;
};

// The reply written to its text and read back by the client's packet reader.
std::unique_ptr<TdxMemData> ReadBack(AnsiString& text, int table) {
  auto ds = std::make_unique<TdxMemData>();
  TPacker packer(&text);
  GetDataSetFromPacket(&packer, ds.get(), table, false);
  return ds;
}

// A data set through a packet and back.
std::unique_ptr<TdxMemData> ThroughPacket(TdxMemData& ds) {
  AnsiString text;
  {
    TPacker reply(&text);
    PutDataSet(reply, ds, 0);
  }
  return ReadBack(text, 0);
}

std::vector<String> Column(TDataSet& ds, const String& name) {
  std::vector<String> out;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    TField* f = ds.FieldByName(name);
    out.push_back(f->IsNull() ? String(u"null") : f->AsString());
  }
  return out;
}

}  // namespace

TEST(ServerDb, MessagesInTheLanguageWithFallback) {
  WithDirectories s;
  struct Case {
    int language;
    std::vector<String> ids, texts;
  } cases[] = {
      {1, {u"-1", u"100", u"102"}, {u"Минус один", u"Безопасность", u"Неверный пароль"}},
      {2, {u"-1", u"100", u"102"}, {u"Минус один", u"Безопасность", u"Wrong password"}},
  };
  for (const Case& c : cases) {
    AnsiString text;
    {
      TPacker reply(&text);
      WriteMessages(s.db, reply, c.language == 1 ? u"Демо-сервер" : u"", c.language);
    }
    auto messages = ReadBack(text, 0);
    EXPECT_EQ(Column(*messages, u"Message_ID"), c.ids);
    EXPECT_EQ(Column(*messages, u"Message"), c.texts);
    EXPECT_EQ(messages->FieldByName(u"Message_ID")->DataType(), ftFloat);
    auto languages = ReadBack(text, 1);
    EXPECT_EQ(Column(*languages, u"Caption"), (std::vector<String>{u"Русский", u"English"}));
    TPacker packer(&text);
    EXPECT_EQ(packer.GetString(u"SERVER_NAME"), c.language == 1 ? u"Демо-сервер" : u"");
  }
}

TEST(ServerDb, DescriptionReadBackByThePacketReader) {
  WithDirectories s;
  AnsiString text;
  {
    TPacker reply(&text);
    WriteDBDescription(s.db, reply);
  }
  const char* names[] = {"TABLES", "TABLES_FIELDS", "TABLES_REFERENCES", "RECORD_PREVIEW_FIELDS", "HISTORY_TABLES",
                         "INPUT_CHECKING_FIELDS", "CONTEXT_INDEXES", "DYNAMIC_LINKS_TABLES",
                         "SYSTEM_TRIGGERS_PARAMETERS", "TABLES_FIELDS_GROUPS"};
  std::map<int, std::unique_ptr<TdxMemData>> tables;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(names[i]);
    tables[i] = ReadBack(text, i);
    // Every described column arrives, even in an empty table.
    for (const ColumnDef& c : FindSystemTable(names[i])->columns)
      EXPECT_EQ(tables[i]->FindField(rtl::Utf8ToString(c.name)) != nullptr, !c.serverOnly) << c.name;
    EXPECT_EQ(tables[i]->RecordCount(), QueryInt(s.db, std::string("SELECT count(*) FROM ") + names[i]).value());
  }
  TdxMemData& t = *tables[0];
  // Ascending Table_ID (the client searches it by halves), flags as integers, ids as numbers.
  double last = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    EXPECT_GT(t.FieldByName(u"Table_ID")->AsFloat(), last);
    last = t.FieldByName(u"Table_ID")->AsFloat();
  }
  EXPECT_EQ(t.FieldByName(u"Tree_Bool")->DataType(), ftInteger);
  ASSERT_TRUE(t.Locate(u"Table_ID", 29.0, {}));
  EXPECT_EQ(t.FieldByName(u"Tree_Bool")->AsInteger(), 1);
  EXPECT_EQ(t.FieldByName(u"Table_ID")->DataType(), ftFloat);
  EXPECT_EQ(t.FieldByName(u"TABLE_CAPTION")->DataType(), ftString);
  // The rows of one table are consecutive, in field order.
  TdxMemData& f = *tables[1];
  std::map<double, int> lastOrder;
  double table = -1;
  for (f.First(); !f.Eof(); f.Next()) {
    const double id = f.FieldByName(u"Table_ID")->AsFloat();
    const int order = f.FieldByName(u"Field_Order_Number")->AsInteger();
    if (id != table) {
      EXPECT_EQ(lastOrder.count(id), 0u) << "rows of table " << id << " are split";
      table = id;
    } else {
      EXPECT_GT(order, lastOrder[id]);
    }
    lastOrder[id] = order;
    EXPECT_EQ(f.FieldByName(u"Field_Name")->AsString().find(u"PASSWORD"), String::npos);
  }
  // Display columns and the group key's second spelling.
  ASSERT_TRUE(tables[2]->Locate(u"Table_Reference_ID", 1.0, {}));
  EXPECT_EQ(tables[2]->FieldByName(u"Foreign_Table")->AsString(), u"Типы клиентов");
  EXPECT_EQ(tables[2]->FieldByName(u"Foreign_Field")->AsString(), u"Код");
  ASSERT_TRUE(tables[3]->Locate(u"Table_ID", 102.0, {}));
  EXPECT_EQ(tables[3]->FieldByName(u"Table_Field")->AsString(), u"Вид");
  ASSERT_EQ(tables[9]->RecordCount(), 1);
  EXPECT_EQ(tables[9]->FieldByName(u"TABLES_FIELDS_GROUP_ID")->AsFloat(), 5);
  EXPECT_EQ(tables[9]->FieldByName(u"TABLES_FIELDS_GROUPS_ID")->AsFloat(), 5);
  EXPECT_EQ(tables[9]->FieldByName(u"GROUP_NAME")->AsString(), u"Финансы");
}

TEST(ServerDb, DirectoryListFollowsTheRoles) {
  WithDirectories s;
  NewUser norole;
  norole.name = u"norole";
  const std::int64_t noroleId = AddUser(s.db, norole);
  struct Case {
    const char* who;
    std::int64_t user;
    std::vector<String> ids;
  } cases[] = {
      {"administrator", s.adminId, {u"14", u"16", u"20", u"101", u"102"}},
      // System directories, and of the business ones only what the role may view.
      {"operator", s.operatorId, {u"14", u"16", u"20", u"101"}},
      {"no roles", noroleId, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    auto list = ThroughPacket(*DirectoryList(s.db, c.user));
    EXPECT_EQ(Column(*list, u"Directory_ID"), c.ids);
    for (const String id : {u"101", u"102"}) {
      const bool listed = std::find(c.ids.begin(), c.ids.end(), id) != c.ids.end();
      EXPECT_EQ(CodeOf([&] { DirectoryRows(s.db, c.user, std::stod(rtl::StringToUtf8(id))); }),
                listed ? 0 : kNotAllowed);
    }
  }
  auto list = ThroughPacket(*DirectoryList(s.db, s.adminId));
  ASSERT_TRUE(list->Locate(u"Directory_ID", 101.0, {}));
  EXPECT_EQ(list->FieldByName(u"Table")->AsString(), u"Типы клиентов");
  EXPECT_EQ(list->FieldByName(u"Changed_At")->AsDateTime(), EncodeDate(2025, 2, 1));
  ASSERT_TRUE(list->Locate(u"Directory_ID", 20.0, {}));
  EXPECT_TRUE(list->FieldByName(u"Changed_At")->IsNull());

  // A write moves Changed_At, so the cached copy is fetched again.
  TouchDirectory(s.db, 101, kNow);
  list = DirectoryList(s.db, s.adminId);
  ASSERT_TRUE(list->Locate(u"Directory_ID", 101.0, {}));
  EXPECT_EQ(DateTimeToSql(list->FieldByName(u"Changed_At")->AsDateTime()), DateTimeToSql(kNow));

  EXPECT_THROW(DirectoryRows(s.db, s.adminId, 999), Exception);
  EXPECT_THROW(DirectoryRows(s.db, s.adminId, 101.5), Exception);
}

TEST(ServerDb, DirectoryRowsWithDisplayTextsAndMenuLevels) {
  WithDirectories s;
  // A virtual companion shows the linked row; a preview of several fields joins them with prefixes.
  auto products = ThroughPacket(*DirectoryRows(s.db, s.adminId, 102));
  EXPECT_EQ(Column(*products, u"CLIENT_TYPE"), (std::vector<String>{u"Юридическое лицо", u"null"}));
  EXPECT_EQ(Column(*products, u"TARIFF_RATE"), (std::vector<String>{u"0,05", u"0,01"}));

  auto menu = ThroughPacket(*DirectoryRows(s.db, s.adminId, 14));
  EXPECT_EQ(Column(*menu, u"MAIN_MENU_ITEM_ID"), (std::vector<String>{u"1", u"2", u"3", u"4", u"5", u"6"}));
  // Depth from the main bar; a cycle that never reaches it has none.
  EXPECT_EQ(Column(*menu, u"lvl"), (std::vector<String>{u"1", u"2", u"3", u"1", u"null", u"null"}));
  EXPECT_NE(menu->FindField(u"ROLE_COUNT"), nullptr);

  auto triggers = ThroughPacket(*DirectoryRows(s.db, s.adminId, 16));
  ASSERT_EQ(triggers->RecordCount(), 1);
  EXPECT_EQ(triggers->FieldByName(u"Table")->AsString(), u"Виды страхования");
  EXPECT_EQ(triggers->FieldByName(u"System_Trigger_Type")->AsString(), u"Кнопка пользователя");
  // Blob content travels only through the blob call.
  EXPECT_TRUE(triggers->FieldByName(u"SYSTEM_TRIGGER_BODY")->IsNull());

  // The users table never shows its password columns, whichever way it is read.
  auto users = ThroughPacket(*TableRows(s.db, FindSystemTable("USERS")->id));
  EXPECT_EQ(users->RecordCount(), 3);
  for (int i = 0; i < users->FieldCount(); ++i)
    EXPECT_EQ(users->Fields()->Fields(i)->FieldName().find(u"PASSWORD"), String::npos);
  auto delimiters = ThroughPacket(*SystemDelimiterRows(s.db, u"petrov"));
  EXPECT_EQ(Column(*delimiters, u"System_Delimiter"), (std::vector<String>{u"Алматинский филиал", u"Астанинский филиал"}));
}

TEST(ServerDb, RightsRowsOfAUser) {
  WithDirectories s;
  struct Case {
    RightsSet set;
    const char* key;
    std::vector<String> adminKeys, operatorKeys;
  } cases[] = {
      {RightsSet::Roles, "USER_ROLE_ID", {u"100"}, {u"1"}},
      {RightsSet::RolesActions, "ROLE_ACTION_ID", {u"1"}, {u"2", u"3", u"4"}},
      {RightsSet::RolesMenuAccess, "ROLE_MENU_ACCESS_ID", {u"1"}, {u"2"}},
      {RightsSet::RolesActionsFields, "ROLE_ACTION_FIELD_ID", {u"2"}, {u"1"}},
      {RightsSet::AcceptActionConditions, "ACCEPT_ACTION_CONDITION_ID", {}, {u"1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Column(*ThroughPacket(*UserRightsRows(s.db, s.adminId, c.set)), rtl::Utf8ToString(c.key)), c.adminKeys);
    EXPECT_EQ(Column(*ThroughPacket(*UserRightsRows(s.db, s.operatorId, c.set)), rtl::Utf8ToString(c.key)),
              c.operatorKeys);
  }
  auto roles = ThroughPacket(*UserRightsRows(s.db, s.operatorId, RightsSet::Roles));
  EXPECT_EQ(roles->FieldByName(u"Role")->AsString(), u"Оператор");
  auto actions = ThroughPacket(*UserRightsRows(s.db, s.adminId, RightsSet::RolesActions));
  EXPECT_TRUE(actions->FieldByName(u"Table_ID")->IsNull());

  struct Right {
    std::int64_t table;
    int action;
    bool admin, operatorRight;
  } rights[] = {
      {101, kActionView, true, true}, {101, kActionEdit, true, false}, {102, kActionEdit, true, true},
      {102, kActionView, true, false}, {999, kActionExport, true, false},
  };
  for (const Right& r : rights) {
    EXPECT_EQ(HasTableRight(s.db, s.adminId, r.table, r.action), r.admin) << r.table << "/" << r.action;
    EXPECT_EQ(HasTableRight(s.db, s.operatorId, r.table, r.action), r.operatorRight) << r.table << "/" << r.action;
  }
  EXPECT_TRUE(IsSystemAdministrator(s.db, s.adminId));
  EXPECT_FALSE(IsSystemAdministrator(s.db, s.operatorId));
  EXPECT_EQ(UserRoleIds(s.db, s.operatorId), (std::vector<std::int64_t>{2}));
}
