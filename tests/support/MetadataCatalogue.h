/*
 * Builds in-memory data sets from short column descriptions and fills them with a fixed set of
 * linked rows. MakeInsuranceCatalogue is the main entry: the members of Catalogue create their
 * tables empty and open, then rows are appended through AddRow, with the constants of cat tying
 * the tables together. CatalogueReplies groups the tables by reply file, PacketOf writes one group
 * into a packet, and LoadFixtureTable reads a single table back from a stored packet by its
 * number. That number is the table's place in its group, so the writing and the reading side must
 * agree on the order.
 */
#pragma once
// Metadata and rights tables with the server's columns, and a small insurance catalogue in them
// (clients, contracts, cases, claims, with their directories). The catalogue is also kept as the
// data-set packets of tests/fixtures/Metadata, in the form the server sends them.

#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemData.h"
#include "Utils/Packet/Packer.h"

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace metadata_test {

// Columns as "Name T" with T one of F (float), I (integer), B (yes/no: an integer whose name ends
// in _Bool, as the server sends it), D (date-time), L (blob), or S and a size (text).
inline std::unique_ptr<TdxMemData> MakeMetaTable(std::initializer_list<const char*> columns,
                                                 TComponent* owner = nullptr) {
  auto ds = std::make_unique<TdxMemData>(owner);
  for (const char* column : columns) {
    const std::string described(column);
    // Split at the last blank: "Table_Name S30" has it at 10, so the name is the first 10
    // characters, the kind is S and the size is read from "30".
    const std::size_t blank = described.rfind(' ');
    const String name = rtl::Utf8ToString(described.substr(0, blank));
    const char kind = described[blank + 1];
    // F has no case of its own: it gets the float type set here, and so would a letter the switch
    // does not list.
    TFieldType type = ftFloat;
    int size = 0;
    switch (kind) {
      case 'I':
      case 'B': type = ftInteger; break;
      case 'D': type = ftDateTime; break;
      case 'L': type = ftBlob; break;
      case 'S':
        type = ftString;
        size = std::atoi(described.c_str() + blank + 2);
        // An S without digits gives 0, and the field then keeps the size it was created with.
        break;
      default: break;
    }
    TField* f = db::CreateField(type, ds.get());
    f->SetFieldName(name);
    if (size > 0) f->SetSize(size);
    f->SetDataSet(ds.get());
  }
  // Opened only when the last field is attached, so the caller gets a table that takes rows at
  // once.
  ds->Open();
  return ds;
}

// One row; columns not named stay null.
inline void AddRow(TDataSet* ds, std::initializer_list<std::pair<const char16_t*, Variant>> values) {
  // Values are matched to columns by name, so the pairs may come in another order than the
  // columns; if a name is given twice, the later value stays.
  ds->Append();
  for (const auto& [name, value] : values) ds->FieldByName(name)->SetAsVariant(value);
  ds->Post();
}

// AddTable leaves five of these columns null: NOCLOSE_AFTER_SAVE_BOOL, EXT_SEARCH_ENABLED_BOOL,
// BROWSER_REFRESH_TIMEOUT, LANG_RESOURCE_ID and XML.
inline std::unique_ptr<TdxMemData> MakeTablesTable() {
  return MakeMetaTable({"Table_ID F", "Table_Name S30", "Table_Caption S255", "Primary_Key_Field S30",
                        "Sequence_ID F", "Link_Object_Class_ID F", "Tree_Bool B", "Virtual_Bool B",
                        "User_Can_Insert_Bool B", "User_Can_Update_Bool B", "User_Can_Delete_Bool B",
                        "User_Can_Union_Bool B", "New_After_Save_Bool B", "NOCLOSE_AFTER_SAVE_BOOL B",
                        "HISTORY_BOOL B", "EXT_SEARCH_ENABLED_BOOL B", "BROWSER_REFRESH_TIMEOUT F",
                        "LANG_RESOURCE_ID F", "XML L"});
}

// AddField fills these but for EXACT_SEARCH_BOOL, SHOW_LINK_BUTTON_BOOL, GROUP_ID and
// LANG_RESOURCE_ID, which stay null.
inline std::unique_ptr<TdxMemData> MakeFieldsTable() {
  return MakeMetaTable({"Table_Field_ID F", "Table_ID F", "Field_Name S30", "Field_Caption S255", "Data_Type_ID F",
                        "Field_Size I", "Field_Precision I", "Field_Order_Number I", "Field_NULLable_Type_ID F",
                        "Unique_Level_Percent I", "Visible_Bool B", "Virtual_Bool B", "User_Can_Edit_Bool B",
                        "Primary_Key_Bool B", "Simple_Search_Enabled_Bool B", "Clear_On_New_Bool B",
                        "EXACT_SEARCH_BOOL B", "SHOW_LINK_BUTTON_BOOL B", "Default_Value S255", "Field_Format S25",
                        "Field_Description S255", "Expression S2000", "Table_ID_Field_ID F",
                        "Data_Type_ID_Field_ID F", "Link_Object_Class_ID F", "GROUP_ID F", "LANG_RESOURCE_ID F"});
}

// AddReference names both ends by id and leaves the text columns Foreign_Table and Foreign_Field
// null.
inline std::unique_ptr<TdxMemData> MakeReferencesTable() {
  return MakeMetaTable({"Table_Reference_ID F", "Reference_Type_ID F", "Master_Table_ID F", "Master_Field_ID F",
                        "Foreign_Table_ID F", "Foreign_Field_ID F", "Bundle_Table_ID F", "BT_Master_Field_ID F",
                        "BT_Foreign_Field_ID F", "Reference_Order_Number I", "Show_In_Parent_Form_Bool B",
                        "Show_Before_Field_ID F", "GROUP_ID F", "VIEW_IN_REF_ID F", "show_search_by_link_bool B",
                        "Replicable_Bool B", "Drop_If_Not_Applicable_Bool B", "Foreign_Table S30",
                        "Foreign_Field S30"});
}

// Table_Field repeats as text the name of the field that Table_Field_ID points to; a row has to
// keep the two in step.
inline std::unique_ptr<TdxMemData> MakePreviewTable() {
  return MakeMetaTable({"Record_Preview_Field_ID F", "Table_ID F", "Table_Field_ID F", "Table_Field S30",
                        "Prefix S50", "SEE_BY_ORDER_NUMBER I"});
}

inline std::unique_ptr<TdxMemData> MakeTriggersTable() {
  return MakeMetaTable({"System_Trigger_ID F", "Table_ID F", "System_Trigger S255", "SYSTEM_TRIGGER_NAME S255",
                        "System_Trigger_Type_ID F", "System_Picture_ID F", "Button_Field_ID F", "Button_Location F",
                        "PROJECT_NAME S255", "SUPPORT_ARRAY_PARAMS_BOOL B", "RECORD_CHANGED_AT D",
                        "System_Trigger_Body L", "System_Trigger_Type S255", "Table S30"});
}

inline std::unique_ptr<TdxMemData> MakeDirectoriesTable() {
  return MakeMetaTable({"Directory_ID F", "Table_ID F", "Directory_Type_ID F", "Changed_At D", "Table S30"});
}

inline std::unique_ptr<TdxMemData> MakeRoleActionsTable() {
  return MakeMetaTable({"Role_Action_ID F", "Role_ID F", "Table_ID F", "Action_Type_ID F", "Conditions_SQL S4000",
                        "CONDITIONS_FILTER L"});
}

inline std::unique_ptr<TdxMemData> MakeRoleActionFieldsTable() {
  return MakeMetaTable({"Role_Action_Field_ID F", "Role_Action_ID F", "Table_Field_ID F"});
}

// VALUE is text whatever it stands for; Value_Data_Type_ID tells how to read it, with the same
// codes as Data_Type_ID of the fields.
inline std::unique_ptr<TdxMemData> MakeConditionsTable() {
  return MakeMetaTable({"Accept_Action_Condition_ID F", "Role_Action_ID F", "Table_Field_ID F",
                        "Action_Condition_Type_Id F", "Value_Data_Type_ID F", "VALUE S255"});
}

// One row for AddTable. The catalogue fills it by position, so a member added or moved anywhere
// but at the end shifts the values of the rows below.
struct TableRow {
  double id;
  const char16_t* name;
  const char16_t* caption;
  const char16_t* primaryKey;
  double linkClass = 2;
  bool tree = false;
  std::optional<bool> history = std::nullopt;  // nothing: null
};

// Turns the short row into a full one. The sequence id is the table id plus 1000 (contracts: 3
// gives 1003), and union is allowed only for link class 1. Insert and update are allowed and
// delete is refused for every table added here.
inline void AddTable(TDataSet* ds, const TableRow& t) {
  AddRow(ds, {{u"Table_ID", t.id},
              {u"Table_Name", String(t.name)},
              {u"Table_Caption", String(t.caption)},
              {u"Primary_Key_Field", String(t.primaryKey)},
              {u"Sequence_ID", t.id + 1000},
              {u"Link_Object_Class_ID", t.linkClass},
              {u"Tree_Bool", t.tree ? 1 : 0},
              {u"Virtual_Bool", 0},
              {u"User_Can_Insert_Bool", 1},
              {u"User_Can_Update_Bool", 1},
              {u"User_Can_Delete_Bool", 0},
              {u"User_Can_Union_Bool", t.linkClass == 1 ? 1 : 0},
              {u"New_After_Save_Bool", 0},
              {u"HISTORY_BOOL", t.history.has_value() ? Variant(*t.history ? 1 : 0) : Variant(Null)}});
}

// One row for AddField, filled by position like TableRow. Only the first five members are needed;
// the defaults describe a visible, stored, ordinary field.
struct FieldRow {
  double id;
  double table;
  const char16_t* name;
  const char16_t* caption;
  int dataType;
  int size = 0;
  bool primaryKey = false;
  bool visible = true;
  bool isVirtual = false;
  double linkClass = 0;
  // 0 becomes null in the row. Otherwise it is the id of another field: OBJECT_ID names
  // OBJECT_TABLE_ID this way.
  double tableIdField = 0;
  // The three texts default to empty strings and not to null pointers, because AddField makes a
  // String of each; the row then holds empty text, not null.
  const char16_t* format = u"";
  const char16_t* defaultValue = u"";
  const char16_t* expression = u"";
};

// Several columns follow from the type and the key flag. A key such as CLIENT_ID (type 6) gets
// precision 2, nullable type 1, uniqueness 100 and no editing. Client_Name (type 1, no key) gets
// precision 0, nullable type 2, uniqueness 0, editing and simple search. The caption serves as the
// description too.
inline void AddField(TDataSet* ds, const FieldRow& f, int order) {
  AddRow(ds, {{u"Table_Field_ID", f.id},
              {u"Table_ID", f.table},
              {u"Field_Name", String(f.name)},
              {u"Field_Caption", String(f.caption)},
              {u"Data_Type_ID", f.dataType},
              {u"Field_Size", f.size},
              {u"Field_Precision", f.dataType == 6 ? 2 : 0},
              {u"Field_Order_Number", order},
              {u"Field_NULLable_Type_ID", f.primaryKey ? 1.0 : 2.0},
              {u"Unique_Level_Percent", f.primaryKey ? 100 : 0},
              {u"Visible_Bool", f.visible ? 1 : 0},
              {u"Virtual_Bool", f.isVirtual ? 1 : 0},
              {u"User_Can_Edit_Bool", f.primaryKey ? 0 : 1},
              {u"Primary_Key_Bool", f.primaryKey ? 1 : 0},
              {u"Simple_Search_Enabled_Bool", f.dataType == 1 ? 1 : 0},
              {u"Clear_On_New_Bool", 0},
              {u"Default_Value", String(f.defaultValue)},
              {u"Field_Format", String(f.format)},
              {u"Field_Description", String(f.caption)},
              {u"Expression", String(f.expression)},
              {u"Table_ID_Field_ID", f.tableIdField != 0 ? Variant(f.tableIdField) : Variant(Null)},
              {u"Data_Type_ID_Field_ID", 0.0},
              {u"Link_Object_Class_ID", f.linkClass}});
}

// One row for AddReference, filled by position. The last three members are needed only when the
// link goes through a table between the two ends, as from contracts to risks.
struct ReferenceRow {
  double id;
  double type;
  double masterTable;
  double masterField;
  double foreignTable;
  double foreignField;
  bool showInParent = false;
  double showBefore = 0;  // 0: null
  // Unlike showBefore, a 0 here is stored as 0, and the bundle members below are treated the same
  // way.
  double viewInRef = 0;
  std::optional<bool> searchByLink = std::nullopt;  // nothing: null
  double bundleTable = 0;
  double btMasterField = 0;
  double btForeignField = 0;
};

// Keeps null apart from 0 in two columns: Show_Before_Field_ID is null when no field is named, and
// show_search_by_link_bool is null, 0 or 1 as searchByLink is absent, false or true. The order
// number is 1 for every reference, so it does not tell them apart.
inline void AddReference(TDataSet* ds, const ReferenceRow& r) {
  AddRow(ds, {{u"Table_Reference_ID", r.id},
              {u"Reference_Type_ID", r.type},
              {u"Master_Table_ID", r.masterTable},
              {u"Master_Field_ID", r.masterField},
              {u"Foreign_Table_ID", r.foreignTable},
              {u"Foreign_Field_ID", r.foreignField},
              {u"Bundle_Table_ID", r.bundleTable},
              {u"BT_Master_Field_ID", r.btMasterField},
              {u"BT_Foreign_Field_ID", r.btForeignField},
              {u"Reference_Order_Number", 1},
              {u"Show_In_Parent_Form_Bool", r.showInParent ? 1 : 0},
              {u"Show_Before_Field_ID", r.showBefore != 0 ? Variant(r.showBefore) : Variant(Null)},
              {u"GROUP_ID", 0.0},
              {u"VIEW_IN_REF_ID", r.viewInRef},
              {u"show_search_by_link_bool",
               r.searchByLink.has_value() ? Variant(*r.searchByLink ? 1 : 0) : Variant(Null)},
              {u"Replicable_Bool", 0},
              {u"Drop_If_Not_Applicable_Bool", 0}});
}

// The tables of the catalogue, as the client holds them after the replies are read.
struct Catalogue {
  // Each initialiser makes and opens its table, so a default Catalogue has every column and no
  // rows. The tables are held by pointer: a Catalogue can be moved but not copied, and a move
  // leaves the tables at the same address.
  std::unique_ptr<TdxMemData> tables = MakeTablesTable();
  std::unique_ptr<TdxMemData> fields = MakeFieldsTable();
  std::unique_ptr<TdxMemData> references = MakeReferencesTable();
  std::unique_ptr<TdxMemData> preview = MakePreviewTable();
  std::unique_ptr<TdxMemData> history = MakeMetaTable({"History_Table_ID F", "Original_Table_ID F", "Table_ID F"});
  std::unique_ptr<TdxMemData> inputChecking = MakeMetaTable(
      {"Input_Checking_Field_ID F", "System_Trigger_ID F", "Table_Field_ID F", "Table_Field S30"});
  std::unique_ptr<TdxMemData> contextIndexes =
      MakeMetaTable({"Context_Index_ID F", "Table_ID F", "Index_Name S30"});
  // One row for each table that a field may point to; a field with several targets has several
  // rows.
  std::unique_ptr<TdxMemData> dynamicLinks =
      MakeMetaTable({"Dynamic_Link_Table_ID F", "Table_Field_ID F", "Table_ID F"});
  std::unique_ptr<TdxMemData> triggerParameters = MakeMetaTable(
      {"System_Trigger_Parameter_ID F", "System_Trigger_ID F", "Parameter_Name S30", "Parameter_Caption S255",
       "Data_Type_ID F", "Table_ID F", "SQL S4000"});
  std::unique_ptr<TdxMemData> fieldGroups =
      MakeMetaTable({"TABLES_FIELDS_GROUP_ID F", "TABLE_ID F", "GROUP_NAME S100"});
  std::unique_ptr<TdxMemData> directories = MakeDirectoriesTable();
  std::unique_ptr<TdxMemData> triggers = MakeTriggersTable();
  std::unique_ptr<TdxMemData> roles = MakeMetaTable({"User_Role_ID F", "User_ID F", "Role_ID F", "Role S100"});
  std::unique_ptr<TdxMemData> roleActions = MakeRoleActionsTable();
  std::unique_ptr<TdxMemData> menuAccess =
      MakeMetaTable({"Role_Menu_Access_ID F", "Role_ID F", "Main_Menu_Item_ID F"});
  std::unique_ptr<TdxMemData> roleActionFields = MakeRoleActionFieldsTable();
  std::unique_ptr<TdxMemData> conditions = MakeConditionsTable();
};

// Ids of the catalogue.
namespace cat {
// The ids are double because the id columns are of kind F. Small whole numbers are exact in a
// double, so comparing them with == is sound.
inline constexpr double kClients = 1, kCities = 2, kContracts = 3, kCases = 4, kClaims = 5, kClaimStatuses = 6,
                        kRisks = 7, kContractsRisks = 8, kDocuments = 9;
// Fields: table id * 100 + number.
inline constexpr double kClientId = 101, kClientName = 102, kBirthDate = 103, kClientCityId = 104, kIsVip = 105,
                        kPhoto = 106, kNote = 107, kClientDelimiter = 108, kFullInfo = 109, kUnknownType = 110;
// By that rule 201 is field 1 of table 2, the key of the cities, and 202 is field 2, the city's
// name.
inline constexpr double kCityId = 201, kCity = 202;
inline constexpr double kContractId = 301, kContractNumber = 302, kContractClientId = 303, kSignedAt = 304,
                        kPremium = 305, kManagerId = 306, kContractBranchId = 307, kIsActive = 308;
inline constexpr double kCaseId = 401, kCaseContractId = 402, kCaseDate = 403, kCaseDescription = 404;
inline constexpr double kClaimId = 501, kClaimCaseId = 502, kAmount = 503, kClaimStatusId = 504;
// The key of the statuses' own table (601). It has a longer name because kClaimStatusId is already
// the claim's field that refers to it (504).
inline constexpr double kClaimStatusIdKey = 601, kClaimStatus = 602;
inline constexpr double kRiskId = 701, kRisk = 702;
inline constexpr double kContractRiskId = 801, kCrContractId = 802, kCrRiskId = 803;
inline constexpr double kDocumentId = 901, kObjectTableId = 902, kObjectId = 903;
// Role actions.
inline constexpr double kViewContracts = 11, kEditContracts = 12, kViewEverything = 13, kAllOnClients = 14,
                        kExportClaims = 15;
}  // namespace cat

// Gives the same rows on each call, in new tables that the caller owns. The stored packets hold
// this catalogue too, so a row changed here no longer matches them until they are written again.
inline Catalogue MakeInsuranceCatalogue() {
  using namespace cat;
  Catalogue c;
  // Tables in id order, as the server sends them.
  AddTable(c.tables.get(), {kClients, u"CLIENTS", u"Клиенты", u"CLIENT_ID", 2, false, true});
  // No history value is given, so the column is null. With 1 for the clients and 0 for the
  // contracts, all three states occur.
  AddTable(c.tables.get(), {kCities, u"CITIES", u"Города", u"CITY_ID", 1});
  AddTable(c.tables.get(), {kContracts, u"CONTRACTS", u"Договоры", u"CONTRACT_ID", 3, false, false});
  AddTable(c.tables.get(), {kCases, u"CASES", u"Страховые случаи", u"CASE_ID", 3});
  AddTable(c.tables.get(), {kClaims, u"CLAIMS", u"Претензии", u"CLAIM_ID", 3});
  AddTable(c.tables.get(), {kClaimStatuses, u"CLAIM_STATUSES", u"Статусы претензий", u"CLAIM_STATUS_ID", 1});
  // The only table marked as a tree.
  AddTable(c.tables.get(), {kRisks, u"RISKS", u"Риски", u"RISK_ID", 1, true});
  AddTable(c.tables.get(), {kContractsRisks, u"CONTRACTS_RISKS", u"Риски договоров", u"CONTRACT_RISK_ID", 2});
  AddTable(c.tables.get(), {kDocuments, u"DOCUMENTS", u"Документы", u"DOCUMENT_ID", 2});

  // The rows of one table must stand together and in the wanted order, because the loop below
  // numbers them by position. Between them they use each data type from 0 to 9. The nine primary
  // keys are of type 6 and hidden; system_delimiter_id is hidden without being a key, and
  // FULL_INFO is the one virtual field, with an expression. The default of SIGNED_AT keeps the
  // blanks and the tab around its word, so a reader meets untrimmed text.
  const FieldRow fields[] = {
      {kClientId, kClients, u"CLIENT_ID", u"Код клиента", 6, 0, true, false},
      {kClientName, kClients, u"Client_Name", u"Наименование", 1, 100, false, true, false, 0, 0, u"U"},
      {kBirthDate, kClients, u"BIRTH_DATE", u"Дата рождения", 3, 0, false, true, false, 0, 0, u"dd.mm.yyyy"},
      {kClientCityId, kClients, u"CITY_ID", u"Город", 6},
      {kIsVip, kClients, u"IS_VIP", u"Особый клиент", 7, 0, false, true, false, 0, 0, u"", u"0"},
      {kPhoto, kClients, u"PHOTO", u"Фото", 8},
      {kNote, kClients, u"NOTE", u"Примечание", 2, 4000},
      {kClientDelimiter, kClients, u"system_delimiter_id", u"Разделитель учёта", 6, 0, false, false},
      {kFullInfo, kClients, u"FULL_INFO", u"Полные сведения", 9, 500, false, true, true, 0, 0, u"", u"",
       u"CLIENT_NAME || ', ' || CITY"},
      {kUnknownType, kClients, u"LEGACY_CODE", u"Старый код", 0},
      {kCityId, kCities, u"CITY_ID", u"Код города", 6, 0, true, false},
      {kCity, kCities, u"CITY", u"Город", 1, 50},
      {kContractId, kContracts, u"CONTRACT_ID", u"Код договора", 6, 0, true, false},
      {kContractNumber, kContracts, u"CONTRACT_NUMBER", u"Номер договора", 1, 30, false, true, false, 0, 0, u"U"},
      {kContractClientId, kContracts, u"CLIENT_ID", u"Клиент", 6, 0, false, true, false, 3},
      {kSignedAt, kContracts, u"SIGNED_AT", u"Дата заключения", 4, 0, false, true, false, 0, 0, u"", u"  SYSDATE\t"},
      {kPremium, kContracts, u"PREMIUM", u"Страховая премия", 6, 0, false, true, false, 0, 0, u"#,##0.00"},
      {kManagerId, kContracts, u"MANAGER_ID", u"Менеджер", 5},
      {kContractBranchId, kContracts, u"BRANCH_ID", u"Филиал", 5},
      {kIsActive, kContracts, u"IS_ACTIVE", u"Действует", 7},
      {kCaseId, kCases, u"CASE_ID", u"Код случая", 6, 0, true, false},
      {kCaseContractId, kCases, u"CONTRACT_ID", u"Договор", 6},
      {kCaseDate, kCases, u"CASE_DATE", u"Дата случая", 3},
      {kCaseDescription, kCases, u"DESCRIPTION", u"Описание", 2, 2000},
      {kClaimId, kClaims, u"CLAIM_ID", u"Код претензии", 6, 0, true, false},
      {kClaimCaseId, kClaims, u"CASE_ID", u"Страховой случай", 6},
      {kAmount, kClaims, u"AMOUNT", u"Сумма", 6, 0, false, true, false, 0, 0, u"#,##0.00"},
      {kClaimStatusId, kClaims, u"CLAIM_STATUS_ID", u"Статус", 6},
      {kClaimStatusIdKey, kClaimStatuses, u"CLAIM_STATUS_ID", u"Код статуса", 6, 0, true, false},
      {kClaimStatus, kClaimStatuses, u"CLAIM_STATUS", u"Статус", 1, 50},
      {kRiskId, kRisks, u"RISK_ID", u"Код риска", 6, 0, true, false},
      {kRisk, kRisks, u"RISK", u"Риск", 1, 100},
      {kContractRiskId, kContractsRisks, u"CONTRACT_RISK_ID", u"Код", 6, 0, true, false},
      {kCrContractId, kContractsRisks, u"CONTRACT_ID", u"Договор", 6},
      {kCrRiskId, kContractsRisks, u"RISK_ID", u"Риск", 6},
      {kDocumentId, kDocuments, u"DOCUMENT_ID", u"Код документа", 6, 0, true, false},
      {kObjectTableId, kDocuments, u"OBJECT_TABLE_ID", u"Таблица объекта", 6},
      {kObjectId, kDocuments, u"OBJECT_ID", u"Объект", 6, 0, false, true, false, 0, kObjectTableId},
  };
  // No table has the id 0, so the first row starts at order number 1.
  double table = 0;
  int order = 0;
  for (const FieldRow& f : fields) {
    // Counts on within a table and starts again at 1 when the table changes: the ten client fields
    // get 1 to 10, then CITY_ID of the cities gets 1 and CITY gets 2. A table split in two runs
    // would get the same numbers twice.
    order = f.table == table ? order + 1 : 1;
    table = f.table;
    AddField(c.fields.get(), f, order);
  }

  // References out of id order, as a server may send them.
  AddReference(c.references.get(), {9, 4, kContracts, kContractId, kRisks, kRiskId, true, 0, 0, false,
                                    kContractsRisks, kCrContractId, kCrRiskId});
  // The contract's client, from the linking field to the key. Reference 2 joins the same two
  // fields from the other end.
  AddReference(c.references.get(), {3, 3, kContracts, kContractClientId, kClients, kClientId});
  // The only reference with search by link set to 1; 8 and 9 have 0 and the others null.
  AddReference(c.references.get(), {1, 2, kClients, kClientCityId, kCities, kCityId, false, 0, 0, true});
  // Goes from the client's key to the contracts that name it, and is the only reference with a
  // field to be shown before. The references of type 1 (2, 5 and 7) all run this way, from a key
  // to the rows that point at it, and all are shown in the parent's form.
  AddReference(c.references.get(), {2, 1, kClients, kClientId, kContracts, kContractClientId, true, kNote});
  AddReference(c.references.get(), {5, 1, kContracts, kContractId, kCases, kCaseContractId, true});
  // The way back of reference 5: from the case's contract field to the contract's key. References
  // 7 and 6 form the same kind of pair between cases and claims.
  AddReference(c.references.get(), {4, 2, kCases, kCaseContractId, kContracts, kContractId});
  // The only reference whose VIEW_IN_REF_ID is not 0.
  AddReference(c.references.get(), {7, 1, kCases, kCaseId, kClaims, kClaimCaseId, true, 0, 5});
  AddReference(c.references.get(), {6, 2, kClaims, kClaimCaseId, kCases, kCaseId});
  AddReference(c.references.get(), {8, 2, kClaims, kClaimStatusId, kClaimStatuses, kClaimStatusIdKey, false, 0, 0,
                                    false});

  // The name is in capitals here but spelled Client_Name in the fields table, so only a comparison
  // that ignores case matches the two. No prefix is given, which leaves it null.
  AddRow(c.preview.get(), {{u"Record_Preview_Field_ID", 1.0}, {u"Table_ID", kClients}, {u"Table_Field_ID", kClientName},
                           {u"Table_Field", String(u"CLIENT_NAME")}, {u"SEE_BY_ORDER_NUMBER", 1}});
  // The second part of the client's preview; the prefix holds the separator from the first part.
  AddRow(c.preview.get(), {{u"Record_Preview_Field_ID", 2.0}, {u"Table_ID", kClients},
                           {u"Table_Field_ID", kClientCityId}, {u"Table_Field", String(u"CITY_ID")},
                           {u"Prefix", String(u", ")}, {u"SEE_BY_ORDER_NUMBER", 2}});
  AddRow(c.preview.get(), {{u"Record_Preview_Field_ID", 3.0}, {u"Table_ID", kContracts},
                           {u"Table_Field_ID", kContractNumber}, {u"Table_Field", String(u"CONTRACT_NUMBER")},
                           {u"Prefix", String(u"№ ")}, {u"SEE_BY_ORDER_NUMBER", 1}});
  AddRow(c.preview.get(), {{u"Record_Preview_Field_ID", 4.0}, {u"Table_ID", kContracts},
                           {u"Table_Field_ID", kContractClientId}, {u"Table_Field", String(u"CLIENT_ID")},
                           {u"Prefix", String(u", клиент ")}, {u"SEE_BY_ORDER_NUMBER", 2}});
  // The claims have this one row, and its order number is 2: the numbers of a table need not start
  // at 1.
  AddRow(c.preview.get(), {{u"Record_Preview_Field_ID", 5.0}, {u"Table_ID", kClaims}, {u"Table_Field_ID", kAmount},
                           {u"Table_Field", String(u"AMOUNT")}, {u"Prefix", String(u"Сумма ")},
                           {u"SEE_BY_ORDER_NUMBER", 2}});

  // 103 is the id of a table that has no row of its own in the tables above, whose ids end at 9.
  AddRow(c.history.get(), {{u"History_Table_ID", 1.0}, {u"Original_Table_ID", kContracts}, {u"Table_ID", 103.0}});
  // Ties the premium field to trigger 2, the recalculation added further down; the two ids have to
  // stay in step.
  AddRow(c.inputChecking.get(), {{u"Input_Checking_Field_ID", 1.0}, {u"System_Trigger_ID", 2.0},
                                 {u"Table_Field_ID", kPremium}, {u"Table_Field", String(u"PREMIUM")}});
  AddRow(c.contextIndexes.get(), {{u"Context_Index_ID", 1.0}, {u"Table_ID", kClients},
                                  {u"Index_Name", String(u"IDX_CLIENTS_CTX")}});
  // OBJECT_ID of the documents may point to a client or, by the next row, to a contract.
  // OBJECT_TABLE_ID is the field named beside it in the fields table.
  AddRow(c.dynamicLinks.get(), {{u"Dynamic_Link_Table_ID", 1.0}, {u"Table_Field_ID", kObjectId},
                                {u"Table_ID", kClients}});
  AddRow(c.dynamicLinks.get(), {{u"Dynamic_Link_Table_ID", 2.0}, {u"Table_Field_ID", kObjectId},
                                {u"Table_ID", kContracts}});
  // A parameter of trigger 1, the printing of a contract. SQL is set to empty text on purpose of
  // the call, while Table_ID is not named and stays null.
  AddRow(c.triggerParameters.get(), {{u"System_Trigger_Parameter_ID", 1.0}, {u"System_Trigger_ID", 1.0},
                                     {u"Parameter_Name", String(u"PRINT_DATE")},
                                     {u"Parameter_Caption", String(u"Дата печати")}, {u"Data_Type_ID", 3.0},
                                     {u"SQL", String()}});
  // The group exists, but no field is in it: AddField leaves GROUP_ID null, and AddReference
  // writes 0.
  AddRow(c.fieldGroups.get(), {{u"TABLES_FIELDS_GROUP_ID", 1.0}, {u"TABLE_ID", kContracts},
                               {u"GROUP_NAME", String(u"Условия")}});

  // A fixed day and not the current time, so that repeated calls give the same rows.
  const TDateTime changed = EncodeDate(2026, 3, 2);
  // The three directories are the three tables of link class 1. Their own ids (21 to 23) differ
  // from the table ids, so mixing up the two columns shows at once.
  AddRow(c.directories.get(), {{u"Directory_ID", 21.0}, {u"Table_ID", kCities}, {u"Directory_Type_ID", 1.0},
                               {u"Changed_At", Variant::FromDateTime(changed)}, {u"Table", String(u"CITIES")}});
  AddRow(c.directories.get(), {{u"Directory_ID", 22.0}, {u"Table_ID", kClaimStatuses}, {u"Directory_Type_ID", 2.0},
                               {u"Changed_At", Variant::FromDateTime(changed)},
                               {u"Table", String(u"CLAIM_STATUSES")}});
  AddRow(c.directories.get(), {{u"Directory_ID", 23.0}, {u"Table_ID", kRisks}, {u"Directory_Type_ID", 4.0},
                               {u"Changed_At", Variant::FromDateTime(changed)}, {u"Table", String(u"RISKS")}});

  AddRow(c.triggers.get(), {{u"System_Trigger_ID", 1.0}, {u"Table_ID", kContracts},
                            {u"System_Trigger", String(u"Print contract")},
                            {u"SYSTEM_TRIGGER_NAME", String(u"print_contract")}, {u"System_Trigger_Type_ID", 10.0},
                            {u"System_Picture_ID", 3.0}, {u"Button_Field_ID", 0.0}, {u"Button_Location", 0.0}});
  // Trigger 2, which the input checking of the premium refers to. A button field of 0 means that
  // no field is named; the column is not null here.
  AddRow(c.triggers.get(), {{u"System_Trigger_ID", 2.0}, {u"Table_ID", kContracts},
                            {u"System_Trigger", String(u"Пересчитать премию")},
                            {u"SYSTEM_TRIGGER_NAME", String(u"recalc_premium")}, {u"System_Trigger_Type_ID", 8.0},
                            {u"System_Picture_ID", 0.0}, {u"Button_Field_ID", 0.0}, {u"Button_Location", 0.0}});
  // The only trigger tied to a field, the client's name. SYSTEM_TRIGGER_NAME is not given, so it
  // is null.
  AddRow(c.triggers.get(), {{u"System_Trigger_ID", 3.0}, {u"Table_ID", kClients},
                            {u"System_Trigger", String(u"check client")}, {u"System_Trigger_Type_ID", 12.0},
                            {u"System_Picture_ID", 0.0}, {u"Button_Field_ID", kClientName},
                            {u"Button_Location", 2.0}});

  // Rights of an operator (role 1) and an auditor (role 2).
  AddRow(c.roles.get(), {{u"User_Role_ID", 1.0}, {u"User_ID", 7.0}, {u"Role_ID", 1.0},
                         {u"Role", String(u"Операционист")}});
  // The same user 7 as in the row before: one user holds both roles, so the actions of both have
  // to be put together for that user.
  AddRow(c.roles.get(), {{u"User_Role_ID", 2.0}, {u"User_ID", 7.0}, {u"Role_ID", 2.0},
                         {u"Role", String(u"Аудитор")}});
  // An absent table or action type is stored as null and not as 0, so that a reader can tell "not
  // given" from an id.
  const auto action = [&](double id, double role, std::optional<double> tableId, std::optional<double> type) {
    AddRow(c.roleActions.get(), {{u"Role_Action_ID", id},
                                 {u"Role_ID", role},
                                 {u"Table_ID", tableId ? Variant(*tableId) : Variant(Null)},
                                 {u"Action_Type_ID", type ? Variant(*type) : Variant(Null)}});
  };
  // No table is given, only action type 1. The next row gives the same role the same type for the
  // contracts alone, so the two overlap on that table.
  action(kViewEverything, 1, std::nullopt, 1);
  action(kViewContracts, 1, kContracts, 1);
  action(kEditContracts, 1, kContracts, 3);
  // The reverse case: the table is given and the action type is null.
  action(kAllOnClients, 1, kClients, std::nullopt);
  // The only action of role 2; the four others belong to role 1.
  action(kExportClaims, 2, kClaims, 7);
  AddRow(c.menuAccess.get(), {{u"Role_Menu_Access_ID", 1.0}, {u"Role_ID", 1.0}, {u"Main_Menu_Item_ID", 10.0}});
  // A row whose menu item is null, beside the plain one for role 1.
  AddRow(c.menuAccess.get(), {{u"Role_Menu_Access_ID", 2.0}, {u"Role_ID", 2.0}, {u"Main_Menu_Item_ID", Null}});
  // The edit action lists two fields, the number and the premium, and the view action further down
  // only the number. The actions without rows here have no field list at all.
  AddRow(c.roleActionFields.get(), {{u"Role_Action_Field_ID", 1.0}, {u"Role_Action_ID", kEditContracts},
                                    {u"Table_Field_ID", kContractNumber}});
  AddRow(c.roleActionFields.get(), {{u"Role_Action_Field_ID", 2.0}, {u"Role_Action_ID", kEditContracts},
                                    {u"Table_Field_ID", kPremium}});
  AddRow(c.roleActionFields.get(), {{u"Role_Action_Field_ID", 3.0}, {u"Role_Action_ID", kViewContracts},
                                    {u"Table_Field_ID", kContractNumber}});
  // Contracts are edited only while they are the user's own, active and signed after 2019.
  const auto condition = [&](double id, double field, double type, double valueType, const char16_t* value) {
    // Every condition belongs to the edit action, so the calls below give only what differs.
    AddRow(c.conditions.get(), {{u"Accept_Action_Condition_ID", id},
                                {u"Role_Action_ID", kEditContracts},
                                {u"Table_Field_ID", field},
                                {u"Action_Condition_Type_Id", type},
                                {u"Value_Data_Type_ID", valueType},
                                {u"VALUE", String(value)}});
  };
  // The value is a placeholder for the user's id and not a number. In each of the four conditions
  // the value type equals the data type of the field it is set on: 5, 7, 4 and 1.
  condition(1, kManagerId, 1, 5, u"%USER_ID%");
  condition(2, kIsActive, 1, 7, u"Да");
  condition(3, kSignedAt, 2, 4, u"01.01.2020");
  // Condition type 5 comes with an empty value, which is stored as empty text and not as null.
  condition(4, kContractNumber, 5, 1, u"");
  return c;
}

// ---------------------------------------------------------------- packets

// Replies of the catalogue: file name and its tables, in packet order.
struct Reply {
  // The bare file name; FixturePath puts the folder before it.
  const char* file;
  // Borrowed pointers: the Catalogue they come from has to outlive the Reply.
  std::vector<TdxMemData*> tables;
};

// Covers all 17 tables of the catalogue. The position in a list becomes the table's number in the
// packet: in DBDescription.xml the tables are 0, the fields 1, the references 2 and the field
// groups 9. A new table belongs at the end of its list, since one put in earlier renumbers those
// after it.
inline std::vector<Reply> CatalogueReplies(const Catalogue& c) {
  return {
      {"DBDescription.xml",
       {c.tables.get(), c.fields.get(), c.references.get(), c.preview.get(), c.history.get(), c.inputChecking.get(),
        c.contextIndexes.get(), c.dynamicLinks.get(), c.triggerParameters.get(), c.fieldGroups.get()}},
      {"Directories.xml", {c.directories.get()}},
      {"SystemTriggers.xml", {c.triggers.get()}},
      {"UserRoles.xml", {c.roles.get()}},
      {"UserRolesActions.xml", {c.roleActions.get()}},
      {"UserRolesMenuAccess.xml", {c.menuAccess.get()}},
      {"UserRolesActionsFields.xml", {c.roleActionFields.get()}},
      {"UserAcceptActionConditions.xml", {c.conditions.get()}},
  };
}

// The packet text of tables 0, 1, ... of a reply.
inline AnsiString PacketOf(const std::vector<TdxMemData*>& tables) {
  // The packer is given the address of this text, so the text is declared first and outlives it.
  AnsiString text;
  TPacker packer(&text);
  for (std::size_t i = 0; i < tables.size(); ++i)
    PutDataSetToPacket(tables[i], &text, &packer, u"", false, static_cast<int>(i));
  // The result is taken from the packer once the last table is in; an empty list skips the loop
  // and goes straight to this call.
  return packer.GetPacket();
}

// Without the environment variable the path is relative, so the tests then have to run from the
// folder that holds tests/fixtures.
inline std::string FixturePath(const std::string& file) {
  const char* dir = std::getenv("VESK_TEST_FIXTURES");
  return std::string(dir ? dir : "tests/fixtures") + "/Metadata/" + file;
}

inline AnsiString ReadFixture(const std::string& file) {
  // Binary mode keeps the bytes as they are stored. A file that cannot be opened gives an empty
  // text and no error here.
  std::ifstream in(FixturePath(file), std::ios::binary);
  return AnsiString(std::istreambuf_iterator<char>(in), {});
}

// Reads table n of a reply file into a data set, as a store reads a reply.
inline void LoadFixtureTable(const std::string& file, int tableNumber, TdxCustomMemData* target) {
  // The file is read and parsed again on each call, so loading several tables of one reply repeats
  // that work. The text has to live until the data set is filled, as the packer holds its address.
  AnsiString text = ReadFixture(file);
  TPacker packer(&text);
  GetDataSetFromPacket(&packer, target, tableNumber, true);
}

}  // namespace metadata_test
