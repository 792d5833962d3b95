#pragma once
// The menu tables as the server sends them: MAIN_MENU_ITEMS of the demo database (its submenus,
// table lists, window classes and commands), the role access rows, and the tables the items name.

#include "Utils/Metadata/MetadataCache.h"

#include "MetadataCatalogue.h"

#include <optional>
#include <vector>

namespace menu_test {

using metadata_test::AddRow;
using metadata_test::MakeMetaTable;

inline std::unique_ptr<TdxMemData> MakeMenuTable(bool withRoleCount = true) {
  if (withRoleCount)
    return MakeMetaTable({"Main_Menu_Item_ID F", "Parent_Main_Menu_Item_ID F", "Menu_Item_Type_ID I",
                          "Main_Menu_Item_Value S100", "MAIN_MENU_ITEM_CAPTION S100", "MAIN_MENU_ITEM_CONTEXT S100",
                          "Item_Order_Number I", "lvl F", "Need_Space_Bool B", "ROLE_COUNT I", "SHOW_IN_WEB_BOOL B"});
  return MakeMetaTable({"Main_Menu_Item_ID F", "Parent_Main_Menu_Item_ID F", "Menu_Item_Type_ID I",
                        "Main_Menu_Item_Value S100", "MAIN_MENU_ITEM_CAPTION S100", "MAIN_MENU_ITEM_CONTEXT S100",
                        "Item_Order_Number I", "lvl F", "Need_Space_Bool B", "SHOW_IN_WEB_BOOL B"});
}

struct MenuRow {
  double id;
  std::optional<double> parent;  // nothing: the main bar
  int kind;
  const char16_t* value;
  const char16_t* caption;  // nullptr: null
  double order;
  double lvl;
  bool space = false;
  std::optional<int> roleCount = -1;  // nothing: null
};

inline void AddMenuRow(TDataSet* ds, const MenuRow& r) {
  ds->Append();
  ds->FieldByName(u"Main_Menu_Item_ID")->SetAsFloat(r.id);
  if (r.parent) ds->FieldByName(u"Parent_Main_Menu_Item_ID")->SetAsFloat(*r.parent);
  ds->FieldByName(u"Menu_Item_Type_ID")->SetAsInteger(r.kind);
  if (r.value != nullptr) ds->FieldByName(u"Main_Menu_Item_Value")->SetAsString(r.value);
  if (r.caption != nullptr) ds->FieldByName(u"MAIN_MENU_ITEM_CAPTION")->SetAsString(r.caption);
  ds->FieldByName(u"Item_Order_Number")->SetAsFloat(r.order);
  ds->FieldByName(u"lvl")->SetAsFloat(r.lvl);
  ds->FieldByName(u"Need_Space_Bool")->SetAsInteger(r.space ? 1 : 0);
  if (TField* f = ds->FindField(u"ROLE_COUNT"); f != nullptr && r.roleCount) f->SetAsInteger(*r.roleCount);
  ds->FieldByName(u"SHOW_IN_WEB_BOOL")->SetAsInteger(0);
  ds->Post();
}

// Table ids of the demo database's tables that the menu names.
namespace tbl {
inline constexpr double kClients = 1, kContracts = 3, kCases = 4, kEvents = 10, kClaims = 5, kBlankRanges = 11,
                        kProducts = 12, kAgents = 13, kSettlements = 14, kUsers = 15, kRoles = 16, kTables = 17,
                        kTriggers = 18;
}

// Loads the tables the menu names into the metadata cache.
inline void LoadMenuTables() {
  auto tables = metadata_test::MakeTablesTable();
  const std::pair<double, const char16_t*> rows[] = {
      {tbl::kClients, u"Клиенты"},       {tbl::kContracts, u"Договоры"},      {tbl::kCases, u"Страховые случаи"},
      {tbl::kEvents, u"События"},        {tbl::kClaims, u"Претензии"},        {tbl::kBlankRanges, u"Бланки"},
      {tbl::kProducts, u"Продукты"},     {tbl::kAgents, u"Агенты"},           {tbl::kSettlements, u"Населенные пункты"},
      {tbl::kUsers, u"Пользователи"},    {tbl::kRoles, u"Роли"},              {tbl::kTables, u"Таблицы"},
      {tbl::kTriggers, u"Триггеры"},
  };
  for (const auto& [id, caption] : rows) metadata_test::AddTable(tables.get(), {id, u"T", caption, u"ID"});
  auto fields = metadata_test::MakeFieldsTable();
  auto references = metadata_test::MakeReferencesTable();
  auto triggers = metadata_test::MakeTriggersTable();
  auto directories = metadata_test::MakeDirectoriesTable();
  LoadDBDescription(tables.get(), fields.get(), references.get(), triggers.get(), directories.get());
}

inline String Id(double id) { return FloatToStr(id); }

// The demo database's menu: four submenus and the exit command; item 8 stops inheritance.
inline std::vector<MenuRow> DemoMenu() {
  return {
      {1, std::nullopt, 2, u"Страхование", nullptr, 1, 1},
      {2, 1, 4, u"1", nullptr, 1, 2},
      {3, 1, 4, u"3", nullptr, 2, 2},
      {4, 1, 4, u"4", nullptr, 3, 2},
      {5, 1, 4, u"10", nullptr, 4, 2},
      {6, 1, 4, u"5", nullptr, 5, 2},
      {7, 1, 4, u"11", nullptr, 6, 2},
      {8, 1, 5, u"3", u"Новый договор", 7, 2, true, 0},
      {9, std::nullopt, 2, u"Справочники", nullptr, 2, 1},
      {10, 9, 4, u"12", nullptr, 1, 2},
      {11, 9, 4, u"13", nullptr, 2, 2},
      {12, 9, 4, u"14", nullptr, 3, 2},
      {13, 9, 3, u"TfrmSettlements", u"Населенные пункты", 4, 2, true},
      {14, 9, 3, u"TfrmDirectories", u"Справочники", 5, 2},
      {15, std::nullopt, 2, u"Отчеты", nullptr, 3, 1},
      {16, 15, 3, u"TfrmTemplatesList", u"Шаблоны отчетов", 1, 2},
      {17, 15, 3, u"TfrmExternalReports", u"Внешние отчеты", 2, 2},
      {18, 15, 7, u"Открыть отчет", nullptr, 3, 2},
      {19, std::nullopt, 2, u"Администрирование", nullptr, 4, 1},
      {20, 19, 4, u"15", nullptr, 1, 2},
      {21, 19, 4, u"16", nullptr, 2, 2},
      {22, 19, 4, u"17", nullptr, 3, 2},
      {23, 19, 4, u"18", nullptr, 4, 2},
      {24, 19, 3, u"TfrmMenuDesigner", u"Конструктор меню", 5, 2, true},
      {25, 19, 3, u"TfrmAuditSettings", u"Настройки аудита", 6, 2},
      {26, 19, 3, u"TfrmUserSessions", u"Сессии пользователей", 7, 2},
      {27, 19, 3, u"TfrmServerManage", u"Управление сервером", 8, 2},
      {28, 19, 3, u"TfrmTablesToExport", u"Таблицы для выгрузки", 9, 2},
      {29, 19, 3, u"TfrmClientSettings", nullptr, 10, 2},
      {30, 19, 6, u"Обновить справочники", nullptr, 11, 2, true},
      {31, std::nullopt, 1, u"Выход", nullptr, 5, 1, true},
  };
}

inline std::unique_ptr<TdxMemData> MakeAccessTable(const std::vector<std::optional<double>>& items) {
  auto access = MakeMetaTable({"Role_Menu_Access_ID F", "Role_ID F", "Main_Menu_Item_ID F"});
  double n = 0;
  for (const auto& item : items)
    AddRow(access.get(), {{u"Role_Menu_Access_ID", ++n}, {u"Role_ID", 1.0},
                          {u"Main_Menu_Item_ID", item ? Variant(*item) : Variant(Null)}});
  return access;
}

}  // namespace menu_test
