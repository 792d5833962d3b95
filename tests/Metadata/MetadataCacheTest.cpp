#include "Utils/Metadata/CurrentSession.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Metadata/SystemSettings.h"

#include "../Rtl/TempDir.h"
#include "../Utils/LogTestSupport.h"
#include "MetadataTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <map>
#include <random>
#include <sstream>
#include <thread>

using namespace metadata_test;
using namespace metadata_test::cat;

namespace {

class Metadata : public ::testing::Test {
 protected:
  void SetUp() override {
    catalogue_ = MakeInsuranceCatalogue();
    LoadCatalogue(catalogue_);
  }
  void TearDown() override {
    ClearDBDescription();
    SetSessionSource(nullptr);
  }
  Catalogue catalogue_;
};

String NameOf(const TTableReference* r) { return r != nullptr ? IntToStr(static_cast<int>(r->ReferenceId)) : u"-"; }

// Every lookup of the cache for every field of the catalogue, by id and by table and name, as text.
std::string Answers(const Catalogue& c) {
  std::ostringstream out;
  TdxMemData* fields = c.fields.get();
  const auto field = [](const TFldInfo* f) {
    if (f == nullptr) return std::string("-");
    return std::to_string(f->FieldId) + ' ' + std::to_string(f->TableId) + ' ' + U8(f->FieldName) + '|' +
           U8(f->FieldCaption) + '|' + U8(f->FieldFormat) + '|' + U8(f->DefaultValue) + '|' + U8(f->Expression) +
           ' ' + std::to_string(f->DataTypeId) + ' ' + std::to_string(f->FieldSize) + ' ' +
           std::to_string(f->Visible) + std::to_string(f->PrimaryKey) + std::to_string(f->Virtual);
  };
  for (fields->First(); !fields->Eof(); fields->Next()) {
    const double id = fields->FieldByName(u"Table_Field_ID")->AsFloat();
    const double table = fields->FieldByName(u"Table_ID")->AsFloat();
    const String name = UpperCase(fields->FieldByName(u"Field_Name")->AsString());
    out << field(GetFieldInfo(id)) << " / " << field(GetFieldInfoByName(name, table)) << " / "
        << GetFieldDataType(id) << ' ' << U8(GetFieldName(id)) << ' ' << GetFieldId(name, table) << '\n';
  }
  for (const TTableInfo& t : TablesInfo)
    out << t.TableId << ' ' << GetPrimaryKeyFieldId(t.TableId) << ' ' << t.Fields.size() << ' '
        << U8(t.SystemDelimiterField) << '\n';
  return out.str();
}

}  // namespace

TEST_F(Metadata, TablesFoundByIdInAnyOrder) {
  const int n = catalogue_.tables->RecordCount();
  std::vector<int> descending = Rows(n);
  std::reverse(descending.begin(), descending.end());
  std::vector<int> rotated = Rows(n);
  std::rotate(rotated.begin(), rotated.begin() + 4, rotated.end());
  const std::vector<int> shuffled = {4, 0, 8, 2, 6, 1, 7, 3, 5};
  for (const std::vector<int>& order : {Rows(n), descending, rotated, shuffled}) {
    auto tables = Reordered(catalogue_.tables.get(), order);
    LoadDBDescription(tables.get(), catalogue_.fields.get(), catalogue_.references.get(), catalogue_.triggers.get(),
                      catalogue_.directories.get());
    ASSERT_EQ(TablesInfo.size(), 9u);
    const struct {
      double id;
      String name;
    } expected[] = {{kClients, u"CLIENTS"},   {kCities, u"CITIES"},     {kContracts, u"CONTRACTS"},
                    {kCases, u"CASES"},       {kClaims, u"CLAIMS"},     {kClaimStatuses, u"CLAIM_STATUSES"},
                    {kRisks, u"RISKS"},       {kDocuments, u"DOCUMENTS"}, {kContractsRisks, u"CONTRACTS_RISKS"}};
    for (const auto& e : expected) {
      const TTableInfo* t = GetTableInfo(e.id);
      ASSERT_NE(t, nullptr) << e.id;
      EXPECT_EQ(t->TableName, e.name);
      EXPECT_EQ(GetTableName(e.id), e.name);
      EXPECT_EQ(GetTableId(e.name), e.id);
      // Fields, references and triggers belong to the table whatever the order.
      for (const TFldInfo& f : t->Fields) EXPECT_EQ(f.TableId, e.id);
      for (const TTableReference& r : t->References) EXPECT_EQ(r.MasterTableId, e.id);
    }
    EXPECT_EQ(GetTableInfo(10), nullptr);
    EXPECT_EQ(GetTableInfo(0), nullptr);
    EXPECT_EQ(GetTableName(10), u"");
    EXPECT_EQ(GetFieldInfo(kObjectId)->FieldName, u"OBJECT_ID");
  }
}

TEST_F(Metadata, TableRecordsCarryTheirColumns) {
  const TTableInfo* clients = GetTableInfo(kClients);
  ASSERT_NE(clients, nullptr);
  EXPECT_EQ(clients->TableCaption, u"Клиенты");
  EXPECT_EQ(clients->PrimaryKeyField, u"CLIENT_ID");
  EXPECT_EQ(clients->SequenceId, 1001);
  EXPECT_TRUE(clients->History);
  EXPECT_TRUE(clients->UserCanInsert);
  EXPECT_FALSE(clients->UserCanDelete);
  EXPECT_EQ(clients->Fields.size(), 10u);
  EXPECT_EQ(clients->Triggers.size(), 1u);
  // Directories take their id and type from the directory list.
  EXPECT_EQ(GetTableInfo(kCities)->DirectoryId, 21);
  EXPECT_EQ(GetTableInfo(kRisks)->DirectoryTypeId, 4);
  EXPECT_TRUE(GetTableInfo(kRisks)->Tree);
  EXPECT_EQ(clients->DirectoryId, 0);
  EXPECT_EQ(clients->DirectoryTypeId, 0);

  const TSystemTrigger& print = GetTableInfo(kContracts)->Triggers.at(0);
  EXPECT_EQ(print.TriggerText, u"PRINT CONTRACT");
  EXPECT_EQ(print.TriggerName, u"print_contract");
  EXPECT_EQ(print.TriggerTypeId, 10);
  EXPECT_EQ(GetTableInfo(kContracts)->Triggers.at(1).TriggerText, u"Пересчитать премию");  // Cyrillic kept
  EXPECT_EQ(GetTableInfo(kClients)->Triggers.at(0).ButtonFieldId, kClientName);

  EXPECT_EQ(GetPrimaryKeyField(kContracts), u"CONTRACT_ID");
  EXPECT_EQ(GetPrimaryKeyField(99), u"");
  EXPECT_EQ(GetPrimaryKeyFieldId(kContracts), kContractId);
  EXPECT_TRUE(TableHasTableIdSourceField(kDocuments, kObjectTableId));
  EXPECT_FALSE(TableHasTableIdSourceField(kDocuments, kDocumentId));
}

TEST_F(Metadata, NamesFollowTheirCaseRules) {
  // A table whose name has Cyrillic capitals: only the fallback scan folds them.
  AddTable(catalogue_.tables.get(), {20, u"АРХИВ_ПОЛИСОВ", u"Архив", u"ID"});
  AddTable(catalogue_.tables.get(), {21, u"ЁЛКИ", u"Ёлки", u"ID"});
  LoadCatalogue(catalogue_);

  const struct {
    const char16_t* name;
    double id;
  } tables[] = {
      {u"CLIENTS", kClients}, {u"clients", kClients}, {u"Clients", kClients}, {u"claim_statuses", kClaimStatuses},
      {u"АРХИВ_ПОЛИСОВ", 20}, {u"архив_полисов", 20}, {u"Архив_Полисов", 20}, {u"ЁЛКИ", 21},
      {u"ёлки", 0},  // Ё folds to nothing
      {u"CLIENT", 0},         {u"", 0},
  };
  for (const auto& c : tables) EXPECT_EQ(GetTableId(c.name), c.id) << U8(c.name);

  const struct {
    const char16_t* name;
    double table;
    double id;
  } fields[] = {
      {u"CLIENT_ID", kClients, kClientId},
      {u"client_id", kClients, 0},  // exact: callers pass upper case
      {u"CLIENT_NAME", kClients, kClientName},  // loaded as Client_Name
      {u"CLIENT_ID", kContracts, kContractClientId},
      {u"CLIENT_ID", 99, 0},
      {u"SYSTEM_DELIMITER_ID", kClients, kClientDelimiter},
  };
  for (const auto& c : fields) {
    EXPECT_EQ(GetFieldId(c.name, c.table), c.id) << U8(c.name);
    const TFldInfo* f = GetFieldInfoByName(c.name, c.table);
    EXPECT_EQ(f != nullptr ? f->FieldId : 0, c.id);
  }
  EXPECT_EQ(GetFieldName(kClientName), u"CLIENT_NAME");
  EXPECT_EQ(GetFieldName(12345), u"");
  EXPECT_EQ(GetFieldFormat(u"CLIENT_NAME", kClients), u"U");
  EXPECT_EQ(GetFieldFormat(u"client_name", kClients), u"");
  EXPECT_EQ(GetFieldDataType(kSignedAt), 4);
  EXPECT_EQ(GetFieldDataType(12345), 0);
  EXPECT_EQ(GetFieldInfo(kSignedAt)->DefaultValue, u"SYSDATE");  // blanks and a tab trimmed
  EXPECT_EQ(GetTableInfo(kClients)->SystemDelimiterField, u"SYSTEM_DELIMITER_ID");
  EXPECT_EQ(GetTableInfo(kContracts)->SystemDelimiterField, u"");

  const struct {
    const char16_t* name;
    double table;
    double preferred;
    double linkClass;
  } links[] = {
      {u"client_id", kContracts, 0, 3},  // the field's own class, found without regard to case
      {u"city_id", kClients, 0, 1},      // through the reference: the cities' class
      {u"CITY", kClients, kCities, 1},   // the preferred table's field, without a reference: its class
      {u"CITY", kClients, 0, 2},         // no such field of the table: the table's class
      {u"NOTE", kClients, 0, 2},         // no reference: the table's own class
      {u"", kContracts, 0, 3},
      {u"NO_SUCH_FIELD", kCases, 0, 3},
      {u"CASE_ID", kClaims, 99, 3},      // an unknown preferred table falls back to the table
  };
  for (const auto& c : links)
    EXPECT_EQ(GetLinkObjectClassId(c.name, c.table, c.preferred), c.linkClass) << U8(c.name);
}

TEST_F(Metadata, ReferencesOfEveryType) {
  const struct {
    double id;
    double type;
    double master;
    bool byMasterField;  // types 2 and 3 only
  } refs[] = {{1, 2, kClients, true},    {2, 1, kClients, false},    {3, 3, kContracts, true},
              {4, 2, kCases, true},      {5, 1, kContracts, false},  {6, 2, kClaims, true},
              {7, 1, kCases, false},     {8, 2, kClaims, true},      {9, 4, kContracts, false}};
  for (const auto& c : refs) {
    const TTableReference* r = GetTableReference(c.id);
    ASSERT_NE(r, nullptr) << c.id;
    EXPECT_EQ(r->ReferenceTypeId, c.type);
    const auto& own = GetTableInfo(c.master)->References;
    EXPECT_TRUE(std::any_of(own.begin(), own.end(), [&](const TTableReference& m) { return m.ReferenceId == c.id; }));
    EXPECT_EQ(GetReferenceByMasterField(r->MasterFieldId) == r, c.byMasterField) << c.id;
  }
  EXPECT_EQ(GetTableReference(10), nullptr);
  // A master's copies come in id order, whatever the data set's order.
  std::vector<double> contractRefs;
  for (const TTableReference& r : GetTableInfo(kContracts)->References) contractRefs.push_back(r.ReferenceId);
  EXPECT_EQ(contractRefs, (std::vector<double>{3, 5, 9}));

  const struct {
    double field;
    double linked;
  } linked[] = {{kClientCityId, kCities}, {kContractClientId, kClients}, {kClaimStatusId, kClaimStatuses},
                {kClientId, 0}, {kContractId, 0}, {kNote, 0}, {12345, 0}};
  for (const auto& c : linked) EXPECT_EQ(GetLinkedTableId(c.field), c.linked) << c.field;

  EXPECT_EQ(NameOf(FindSubTableReference(kClients, kContracts)), u"2");
  EXPECT_EQ(NameOf(FindSubTableReference(kContracts, kCases)), u"5");
  EXPECT_EQ(NameOf(FindSubTableReference(kContracts, kRisks)), u"-");  // a bundle, not a child
  EXPECT_EQ(NameOf(FindSubTableReference(kClaims, kCases)), u"-");
  EXPECT_EQ(NameOf(FindReferenceShownBeforeField(GetTableInfo(kClients), kNote)), u"2");
  EXPECT_EQ(NameOf(FindReferenceShownBeforeField(GetTableInfo(kClients), kBirthDate)), u"-");
  EXPECT_EQ(NameOf(FindReferenceShownBeforeField(nullptr, kNote)), u"-");
  EXPECT_EQ(NameOf(FindReferenceByMaster(kContracts, 0)), u"3");
  EXPECT_EQ(NameOf(FindReferenceByMaster(kCaseContractId, 1)), u"4");
  EXPECT_EQ(NameOf(FindReferenceByMaster(kCaseContractId, 0)), u"-");

  EXPECT_TRUE(GetTableReference(1)->ShowSearchByLink);   // set
  EXPECT_FALSE(GetTableReference(8)->ShowSearchByLink);  // cleared
  EXPECT_TRUE(GetTableReference(3)->ShowSearchByLink);   // null
  EXPECT_EQ(GetTableReference(7)->ViewInRefId, 5);
  EXPECT_EQ(GetTableReference(3)->ShowBeforeFieldId, 0);  // null
  EXPECT_EQ(GetTableReference(9)->BtForeignFieldId, kCrRiskId);

  TDataSet* refs2 = catalogue_.references.get();
  refs2->SetRecNo(2);
  const TBookmark before = refs2->GetBookmark();
  EXPECT_EQ(GetReferenceIdByTables(kContracts, kCases, refs2), 5);
  EXPECT_EQ(GetReferenceIdByTables(kClients, kDocuments, refs2), 0);  // the current row is no answer
  EXPECT_EQ(GetReferenceIdByTables(kClients, kCities, nullptr), 0);
  EXPECT_EQ(refs2->CompareBookmarks(refs2->GetBookmark(), before), 0);
  EXPECT_FALSE(refs2->ControlsDisabled());
}

TEST_F(Metadata, PreviewTextsWithPrefixes) {
  TDataSet* preview = catalogue_.preview.get();
  EXPECT_EQ(GetPreviewFieldNames(kClients, preview), u"CLIENT_NAME;CITY");
  EXPECT_EQ(GetPreviewFieldNames(kContracts, preview), u"CONTRACT_NUMBER;CLIENT");
  EXPECT_EQ(GetPreviewFieldNames(kCases, preview), u"");
  EXPECT_EQ(GetFirstPreviewFieldFormat(kClients, preview), u"U");
  EXPECT_EQ(GetFirstPreviewFieldFormat(kClaims, preview), u"0");  // only an order number 2
  EXPECT_EQ(GetFirstPreviewFieldFormat(kCases, preview), u"0");

  auto clients = MakeMetaTable({"CLIENT_ID F", "CLIENT_NAME S100", "CITY_ID F", "CITY S50"});
  AddRow(clients.get(), {{u"CLIENT_ID", 1.0}, {u"CLIENT_NAME", String(u"Альфа")}, {u"CITY_ID", 5.0},
                         {u"CITY", String(u"Алматы")}});
  auto contracts = MakeMetaTable({"CONTRACT_NUMBER S30", "CLIENT S100"});
  AddRow(contracts.get(), {{u"CONTRACT_NUMBER", String(u"15/2026")}, {u"CLIENT", String(u"Альфа")}});
  auto nameOnly = MakeMetaTable({"CLIENT_NAME S100"});
  AddRow(nameOnly.get(), {{u"CLIENT_NAME", String(u"  Бета ")}});
  auto claims = MakeMetaTable({"AMOUNT F"});
  AddRow(claims.get(), {{u"AMOUNT", 1500.5}});
  auto noCity = MakeMetaTable({"CLIENT_ID F", "CLIENT_NAME S100", "CITY_ID F", "CITY S50"});
  AddRow(noCity.get(), {{u"CLIENT_ID", 2.0}, {u"CLIENT_NAME", String(u"Гамма")}});

  const struct {
    TDataSet* record;
    double table;
    String text;
  } cases[] = {
      {clients.get(), kClients, u"Альфа, Алматы"},  // a null prefix is one blank, trimmed away
      {contracts.get(), kContracts, u"№ 15/2026, клиент Альфа"},
      {nameOnly.get(), kClients, u"Бета"},  // a preview field the record lacks is left out
      {claims.get(), kClaims, u"Сумма 1500,5"},
      {noCity.get(), kClients, u"Гамма"},  // an empty value leaves its prefix out too
      {clients.get(), kCases, u""},
      {nullptr, kClients, u""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetRecordPreviewText(c.record, preview, c.table), c.text);

  // The preview table stays where it was, with its controls given back.
  preview->SetRecNo(4);
  preview->DisableControls();
  EXPECT_EQ(GetPreviewFieldNames(kCases, preview), u"");  // the current row is no answer
  EXPECT_EQ(GetFirstPreviewFieldFormat(kCases, preview), u"0");
  EXPECT_EQ(GetRecordPreviewText(clients.get(), preview, kClients), u"Альфа, Алматы");
  EXPECT_EQ(preview->RecNo(), 4);
  EXPECT_TRUE(preview->ControlsDisabled());
  preview->EnableControls();
  EXPECT_FALSE(preview->ControlsDisabled());
}

TEST_F(Metadata, CreateTableFieldsForEveryDataType) {
  auto tables = MakeTablesTable();
  AddTable(tables.get(), {50, u"ALL_TYPES", u"Все типы", u"F6"});
  auto fields = MakeFieldsTable();
  for (int dt = 0; dt <= 10; ++dt) {
    const String name = u"F" + IntToStr(dt);
    const String caption = u"Поле " + IntToStr(dt);
    AddField(fields.get(), {5000.0 + dt, 50, name.c_str(), caption.c_str(), dt, 40 + dt, false, dt % 2 == 0, dt == 9},
             dt + 1);
  }
  LoadDBDescription(tables.get(), fields.get(), nullptr, nullptr, nullptr);
  EXPECT_EQ(GetPrimaryKeyFieldId(50), 0);  // no field is flagged

  const struct {
    const char16_t* name;
    const char16_t* fieldClass;  // nullptr: no field
    int size;
  } expected[] = {{u"F0", nullptr, 0},          {u"F1", u"TWideStringField", 41},  {u"F2", u"TWideStringField", 42},
                  {u"F3", u"TDateTimeField", 0}, {u"F4", u"TDateTimeField", 0}, {u"F5", u"TFloatField", 0},
                  // A number of the currency's decimals is held as its editor holds it: exactly.
                  {u"F6", u"TBCDField", 0},      {u"F7", u"TBooleanField", 0},  {u"F8", u"TBlobField", 0},
                  {u"F9", u"TWideStringField", 49},  {u"F10", nullptr, 0}};
  for (bool skipVirtual : {false, true}) {
    for (bool service : {false, true}) {
      SCOPED_TRACE(testing::Message() << "skip virtual " << skipVirtual << ", service " << service);
      TdxMemData ds;
      ds.Open();
      CreateTableFields(&ds, 50, skipVirtual, service);
      EXPECT_FALSE(ds.Active());
      TField* recId = ds.FindField(u"RecID");
      ASSERT_NE(recId, nullptr);
      EXPECT_EQ(recId->ClassName(), u"TFloatField");
      EXPECT_FALSE(recId->Visible());
      EXPECT_EQ(ds.Fields()->Fields(0), recId);
      int next = 1;
      for (const auto& e : expected) {
        TField* f = ds.FindField(e.name);
        const bool wanted = e.fieldClass != nullptr && !(skipVirtual && String(e.name) == u"F9");
        ASSERT_EQ(f != nullptr, wanted) << U8(e.name);
        if (!wanted) continue;
        EXPECT_EQ(f->Index(), next++);  // in the table's order
        EXPECT_EQ(f->ClassName(), e.fieldClass);
        if (e.size > 0) {
          EXPECT_EQ(f->Size(), e.size);
        }
        EXPECT_EQ(f->DisplayLabel(), u"Поле " + String(e.name).substr(1));
        EXPECT_EQ(f->Visible(), (std::stoi(U8(e.name).substr(1)) % 2) == 0);
      }
      TField* newId = ds.FindField(u"NewID");
      TField* deleted = ds.FindField(u"Sys_Is_Deleted_Row");
      ASSERT_EQ(newId != nullptr, service);
      ASSERT_EQ(deleted != nullptr, service);
      EXPECT_EQ(ds.FieldCount(), next + (service ? 2 : 0));
      if (service) {
        EXPECT_EQ(newId->ClassName(), u"TFloatField");
        EXPECT_EQ(deleted->ClassName(), u"TBooleanField");
        EXPECT_EQ(deleted->DefaultExpression(), u"False");
        EXPECT_FALSE(newId->Visible());
        EXPECT_FALSE(deleted->Visible());
      }
      // The fields hold values.
      ds.Open();
      ds.Append();
      ds.FieldByName(u"F1")->SetAsString(u"текст");
      ds.FieldByName(u"F7")->SetAsBoolean(true);
      ds.FieldByName(u"F6")->SetAsCurrency(Currency::FromScaled(999999999999999900));
      ds.Post();
      EXPECT_EQ(ds.FieldByName(u"F1")->AsString(), u"текст");
      EXPECT_EQ(ds.FieldByName(u"F6")->AsCurrency().Scaled(), 999999999999999900);
    }
  }
}

TEST_F(Metadata, CompareDouble) {
  const struct {
    double a, b;
    int result;
  } cases[] = {{1, 2, -1}, {2, 2, 0}, {3, 2, 1}, {-0.0, 0.0, 0}, {1e300, -1e300, 1}};
  for (const auto& c : cases) EXPECT_EQ(CompareDouble(c.a, c.b), c.result) << c.a << " " << c.b;
}

TEST_F(Metadata, ShowIdsOnlyForSystemAdministrators) {
  TempDir dir;
  win::SetRegistryFolder(rtl::Utf8ToString(dir.Path().string()));
  TSystemSettings settings(HKEY_CURRENT_USER, kClientSettingsKey);
  SystemSettings = &settings;
  TRegistry outside;  // another copy of the program
  outside.OpenKey(kClientSettingsKey, true);
  const struct {
    std::optional<bool> admin;  // nothing: no dynamic-forms store
    const char16_t* setting;
    bool showIds;
  } cases[] = {{std::nullopt, u"1", false}, {false, u"1", false}, {true, u"1", true},
               {true, u"0", false},         {true, u"", false},     {true, u" 1", false}};
  for (const auto& c : cases) {
    SetSessionSource([&]() -> std::optional<TSessionFacts> {
      if (!c.admin.has_value()) return std::nullopt;
      return TSessionFacts{*c.admin, 7, 3};
    });
    // The setting is read past the cache, which still holds the first value it saw.
    settings.ReadCached(u"SHOW_IDS");
    outside.WriteString(u"SHOW_IDS", c.setting);
    EXPECT_EQ(IsSystemAdministrator(), c.admin.value_or(false));
    EXPECT_EQ(ShowIds(), c.showIds) << U8(c.setting);
  }
  outside.WriteInteger(u"SHOW_IDS", 1);  // not a text
  EXPECT_FALSE(ShowIds());
  SystemSettings = nullptr;
  EXPECT_FALSE(ShowIds());
  SetSessionSource(nullptr);
  EXPECT_FALSE(IsSystemAdministrator());
  win::SetRegistryFolder(String());
}

TEST_F(Metadata, OptionalColumnsMissing) {
  auto tables = MakeMetaTable({"Table_ID F", "Table_Name S30", "Table_Caption S255", "Primary_Key_Field S30",
                               "Sequence_ID F", "Link_Object_Class_ID F", "Tree_Bool B", "Virtual_Bool B",
                               "User_Can_Insert_Bool B", "User_Can_Update_Bool B", "User_Can_Delete_Bool B",
                               "User_Can_Union_Bool B", "New_After_Save_Bool B"});
  auto fields = MakeMetaTable({"Table_Field_ID F", "Table_ID F", "Field_Name S30", "Field_Caption S255",
                               "Data_Type_ID F", "Field_Size I", "Field_Precision I", "Field_NULLable_Type_ID F",
                               "Unique_Level_Percent I", "Visible_Bool B", "Virtual_Bool B", "User_Can_Edit_Bool B",
                               "Primary_Key_Bool B", "Simple_Search_Enabled_Bool B", "Clear_On_New_Bool B",
                               "Default_Value S255", "Field_Format S25", "Field_Description S255",
                               "Expression S2000", "Table_ID_Field_ID F", "Data_Type_ID_Field_ID F"});
  auto refs = MakeMetaTable({"Table_Reference_ID F", "Reference_Type_ID F", "Master_Table_ID F",
                             "Master_Field_ID F", "Foreign_Table_ID F", "Foreign_Field_ID F", "Bundle_Table_ID F",
                             "BT_Master_Field_ID F", "BT_Foreign_Field_ID F", "Show_Before_Field_ID F",
                             "Show_In_Parent_Form_Bool B"});
  auto triggers = MakeMetaTable({"System_Trigger_ID F", "Table_ID F", "System_Trigger S255",
                                 "System_Trigger_Type_ID F", "System_Picture_ID F", "Button_Field_ID F",
                                 "Button_Location F"});
  for (double id : {1.0, 2.0, 3.0})
    AddRow(tables.get(), {{u"Table_ID", id}, {u"Table_Name", u"T" + IntToStr(static_cast<int>(id))},
                          {u"Link_Object_Class_ID", id + 1}});
  for (double id : {11.0, 21.0})
    AddRow(fields.get(), {{u"Table_Field_ID", id}, {u"Table_ID", id > 20 ? 2.0 : 1.0}, {u"Field_Name", String(u"x_id")},
                          {u"Data_Type_ID", 6.0}});
  AddRow(refs.get(), {{u"Table_Reference_ID", 1.0}, {u"Reference_Type_ID", 2.0}, {u"Master_Table_ID", 1.0},
                      {u"Master_Field_ID", 11.0}, {u"Foreign_Table_ID", 2.0}, {u"Foreign_Field_ID", 21.0}});
  // A reference whose master field is null.
  AddRow(refs.get(), {{u"Table_Reference_ID", 2.0}, {u"Reference_Type_ID", 2.0}, {u"Master_Table_ID", 1.0},
                      {u"Foreign_Table_ID", 3.0}});
  AddRow(triggers.get(), {{u"System_Trigger_ID", 1.0}, {u"Table_ID", 1.0}, {u"System_Trigger", String(u"go")}});
  LoadDBDescription(tables.get(), fields.get(), refs.get(), triggers.get(), nullptr);
  // A field that is not there has no reference: the table's own class, not that of the null one.
  EXPECT_EQ(GetLinkObjectClassId(u"NO_SUCH_FIELD", 1, 0), 2);
  EXPECT_EQ(GetLinkObjectClassId(u"X_ID", 1, 0), 3);

  const TTableInfo* t = GetTableInfo(1);
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->NoCloseAfterSave || t->History || t->ExtSearchEnabled);
  EXPECT_EQ(t->BrowserRefreshTimeout, 0);
  EXPECT_EQ(t->LangResourceId, 0);
  EXPECT_EQ(t->DirectoryId, 0);
  const TFldInfo* f = GetFieldInfo(11);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->FieldName, u"X_ID");
  EXPECT_FALSE(f->ExactSearch || f->ShowLinkButton);
  EXPECT_EQ(f->LinkObjectClassId + f->GroupId + f->LangResourceId + f->TableIdFieldId, 0);
  EXPECT_EQ(t->Triggers.at(0).TriggerName, u"");
  EXPECT_EQ(t->Triggers.at(0).TriggerText, u"GO");
  const TTableReference* r = GetTableReference(1);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->ShowSearchByLink);
  EXPECT_EQ(r->ViewInRefId, 0);
  EXPECT_EQ(GetLinkedTableId(11), 2);

  // A mandatory column missing stops the load with the data set's error, and the description loaded
  // before stays whole: no new tables without their fields, references or triggers.
  const std::string before = DumpCache();
  AddRow(tables.get(), {{u"Table_ID", 4.0}, {u"Table_Name", String(u"T4")}});
  auto noCaption = MakeMetaTable({"Table_Field_ID F", "Table_ID F", "Field_Name S30"});
  EXPECT_THROW(LoadDBDescription(tables.get(), noCaption.get(), refs.get(), triggers.get(), nullptr), EDatabaseError);
  EXPECT_EQ(DumpCache(), before);
  EXPECT_EQ(GetTableInfo(4), nullptr);
  EXPECT_EQ(GetTableId(u"t2"), 2);
  EXPECT_EQ(GetFieldInfoByName(u"X_ID", 1)->FieldId, 11);
  EXPECT_EQ(GetLinkedTableId(11), 2);
  EXPECT_EQ(GetTableInfo(1)->Triggers.size(), 1u);
  EXPECT_EQ(TablesByName.SortedCount(), 3);
}

TEST_F(Metadata, TablesByNameInTheOrderOfTheListsOwnSort) {
  // Names equal but for case keep the order of the tables; "_" sorts after the capitals, as it does
  // once the other name's letters are upper-cased; Cyrillic letters are not folded.
  const char16_t* names[] = {u"mixed", u"Z_LAST", u"MIXED", u"a_b", u"AB", u"Mixed", u"ab", u"ёж", u"Ёж", u"ZZ", u"z"};
  double id = 100;
  for (const char16_t* name : names) AddTable(catalogue_.tables.get(), {id++, name, u"Таблица", u"ID"});
  for (int round = 0; round < 2; ++round) {
    if (round == 0) {
      LoadCatalogue(catalogue_);
    } else {
      // The description put back after a failed load is sorted the same way.
      auto broken = MakeMetaTable({"Table_Field_ID F"});
      EXPECT_ANY_THROW(LoadDBDescription(catalogue_.tables.get(), broken.get(), nullptr, nullptr, nullptr));
    }
    TStringListFast expected;
    for (const TTableInfo& t : TablesInfo)
      expected.AddObject(t.TableName, reinterpret_cast<TObject*>(const_cast<TTableInfo*>(&t)));
    expected.SetCaseSensitive(false);
    expected.SetSorted(true);
    ASSERT_EQ(TablesByName.Count(), expected.Count());
    for (int i = 0; i < expected.Count(); ++i) {
      EXPECT_EQ(TablesByName.Strings(i), expected.Strings(i)) << i;
      EXPECT_EQ(TablesByName.Objects(i), expected.Objects(i)) << i;
    }
    EXPECT_EQ(TablesByName.SortedCount(), TablesByName.Count());
    EXPECT_EQ(GetTableId(u"MIXED"), 100);  // the first of the equal names
  }
}

TEST_F(Metadata, ReferencesCheckedAgainstFieldsInAnyOrder) {
  // Many fields, numbered with gaps; references in an order of their own name fields near and far,
  // below and above every field, missing, and of the wrong table, and are kept exactly when every
  // field they name is their table's.
  auto tables = MakeTablesTable();
  auto fields = MakeFieldsTable();
  auto refs = MakeReferencesTable();
  constexpr int kTables = 60;
  constexpr int kFields = 7;
  const auto fieldId = [](int t, int f) { return 1000.0 + t * 20 + f * 2; };  // odd ids and gaps: no field
  for (int t = 0; t < kTables; ++t) {
    AddTable(tables.get(), {100.0 + t, (u"T" + IntToStr(t)).c_str(), u"Т", u"ID"});
    for (int f = 0; f < kFields; ++f)
      AddField(fields.get(), {fieldId(t, f), 100.0 + t, (u"F" + IntToStr(f)).c_str(), u"П", 1}, f + 1);
  }
  std::mt19937 rng(7);
  std::map<double, bool> kept;
  for (int r = 0; r < 400; ++r) {
    const int master = static_cast<int>(rng() % kTables);
    const int foreign = static_cast<int>(rng() % kTables);
    const auto pick = [&](int own, bool& good) {
      switch (rng() % 6) {
        case 0: good = false; return fieldId(static_cast<int>(rng() % kTables), 0) + 1;  // between fields
        case 1: good = false; return r % 2 == 0 ? 3.0 : 99999.0;                      // below or above all
        case 2: {
          const int other = static_cast<int>(rng() % kTables);
          good = good && other == own;
          return fieldId(other, static_cast<int>(rng() % kFields));
        }
        case 3: return 0.0;  // no field
        default: return fieldId(own, static_cast<int>(rng() % kFields));
      }
    };
    bool good = true;
    const double masterField = pick(master, good);
    const double foreignField = pick(foreign, good);
    const double id = 5000.0 - r * 7 % 400;  // ids out of the order the rows come in
    if (kept.count(id) != 0) continue;
    kept[id] = good;
    AddReference(refs.get(), {id, 2, 100.0 + master, masterField, 100.0 + foreign, foreignField});
  }
  LoadDBDescription(tables.get(), fields.get(), refs.get(), nullptr, nullptr);
  ASSERT_EQ(FieldsById.size(), static_cast<std::size_t>(kTables * kFields));
  int good = 0;
  for (const auto& [id, expected] : kept) {
    EXPECT_EQ(GetTableReference(id) != nullptr, expected) << id;
    good += expected;
  }
  EXPECT_GT(good, 50);
  EXPECT_LT(good, static_cast<int>(kept.size()) - 50);
}

TEST_F(Metadata, ReloadReplacesEverything) {
  TDataSet* tables = catalogue_.tables.get();
  ASSERT_TRUE(tables->Locate(u"Table_ID", kClients, {}));
  tables->Edit();
  tables->FieldByName(u"Table_Name")->SetAsString(u"CUSTOMERS");
  tables->Post();
  ASSERT_TRUE(catalogue_.fields->Locate(u"Table_Field_ID", kNote, {}));
  catalogue_.fields->Delete();
  LoadCatalogue(catalogue_);
  EXPECT_EQ(GetTableId(u"CLIENTS"), 0);
  EXPECT_EQ(GetTableId(u"customers"), kClients);
  EXPECT_EQ(GetFieldInfo(kNote), nullptr);
  EXPECT_EQ(GetTableInfo(kClients)->Fields.size(), 9u);
  EXPECT_EQ(TablesInfo.size(), 9u);
  EXPECT_EQ(TablesByName.Count(), 9);
  EXPECT_EQ(TablesByName.SortedCount(), 9);  // names are found by halving, not by the scan

  LoadDBDescription(nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(GetTableInfo(kClients), nullptr);
  EXPECT_EQ(GetTableId(u"customers"), 0);
  EXPECT_EQ(GetFieldInfo(kClientId), nullptr);
  EXPECT_EQ(GetTableReference(1), nullptr);
  EXPECT_EQ(GetReferenceByMasterField(kClientCityId), nullptr);
}

TEST_F(Metadata, InconsistentRowsAreLoggedAndLeftOut) {
  log_test::LogScope log;
  InitLog(llWarning | kLogUtf8, String(), String());
  Catalogue& c = catalogue_;
  // A second table with a known id.
  AddTable(c.tables.get(), {kClients, u"CLIENTS_COPY", u"Копия", u"CLIENT_ID"});
  // A field of an unknown data type, and one whose id another table's field has.
  AddField(c.fields.get(), {kDocuments * 100 + 4, kDocuments, u"STRANGE", u"Странное", 42}, 4);
  AddField(c.fields.get(), {kObjectId, kDocuments, u"OBJECT_ID_AGAIN", u"Повтор", 6}, 5);
  // A second field of a name the table has: lookups by name give the first.
  AddField(c.fields.get(), {kDocuments * 100 + 6, kDocuments, u"DOCUMENT_ID", u"Второй", 6}, 6);
  // A field of CLIENTS after other tables' rows: the table's second run.
  AddField(c.fields.get(), {150, kClients, u"LATE_FIELD", u"Опоздавшее поле", 1, 10}, 11);
  // Fields of a table the description lacks.
  AddField(c.fields.get(), {9901, 99, u"ORPHAN", u"Сирота", 1, 10}, 1);
  // References to a missing table, to a missing field, to another table's field, and a repeated id;
  // a table that refers to itself is consistent.
  AddReference(c.references.get(), {20, 2, 99, 9901, kCities, kCityId});
  AddReference(c.references.get(), {21, 2, kClients, 777, kCities, kCityId});
  AddReference(c.references.get(), {22, 2, kClients, kContractNumber, kCities, kCityId});
  AddReference(c.references.get(), {4, 2, kClaims, kAmount, kCities, kCityId});
  AddReference(c.references.get(), {23, 4, kContracts, kContractId, kRisks, kRiskId, false, 0, 0, {}, 98, 1, 2});
  AddReference(c.references.get(), {24, 2, kCities, kCityId, kCities, kCityId});
  LoadCatalogue(c);

  EXPECT_EQ(TablesInfo.size(), 9u);
  EXPECT_EQ(GetTableInfo(kClients)->TableName, u"CLIENTS");
  EXPECT_EQ(GetTableId(u"CLIENTS_COPY"), 0);
  EXPECT_EQ(GetFieldInfo(kDocuments * 100 + 4)->DataTypeId, 42);  // kept: forms skip it
  EXPECT_EQ(GetFieldInfo(kObjectId)->FieldName, u"OBJECT_ID");
  EXPECT_EQ(GetFieldInfoByName(u"OBJECT_ID_AGAIN", kDocuments), nullptr);
  EXPECT_EQ(GetFieldId(u"DOCUMENT_ID", kDocuments), kDocumentId);
  EXPECT_EQ(GetFieldInfo(kDocuments * 100 + 6)->FieldCaption, u"Второй");
  EXPECT_EQ(GetFieldInfo(150), nullptr);
  EXPECT_EQ(GetFieldInfoByName(u"LATE_FIELD", kClients), nullptr);
  EXPECT_EQ(GetTableInfo(kClients)->Fields.size(), 10u);
  EXPECT_EQ(GetFieldInfo(9901), nullptr);
  for (double id : {20.0, 21.0, 22.0, 23.0}) EXPECT_EQ(GetTableReference(id), nullptr) << id;
  EXPECT_EQ(GetReferenceByMasterField(kContractNumber), nullptr);
  // Of two references with one id, one is kept whole and the other leaves no trace.
  const TTableReference* four = GetTableReference(4);
  ASSERT_NE(four, nullptr);
  const bool original = four->MasterTableId == kCases;
  EXPECT_EQ(GetReferenceByMasterField(kCaseContractId) == four, original);
  EXPECT_EQ(GetReferenceByMasterField(kAmount) == four, !original);
  EXPECT_EQ(GetReferenceByMasterField(original ? kAmount : kCaseContractId), nullptr);
  int copies = 0;
  for (const TTableInfo& t : TablesInfo)
    for (const TTableReference& r : t.References) copies += r.ReferenceId == 4 && r.MasterTableId == t.TableId;
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(GetLinkedTableId(kCityId), kCities);            // a table referring to itself
  EXPECT_EQ(GetLinkObjectClassId(u"CITY_ID", kCities, 0), 1);
  EXPECT_EQ(GetLinkedTableId(kContractClientId), kClients);  // contracts and clients refer to each other
  EXPECT_EQ(GetLinkedTableId(kClaimCaseId), kCases);

  const std::string text = log_test::ReadBytes(log.Today());
  for (const char* expected :
       {"Идентификатор таблицы 1 повторяется", "неизвестный тип данных 42", "Идентификатор поля 903 повторяется",
        "Поля таблицы 1 идут не подряд", "Поля таблицы 99, которой нет в описании",
        "Ссылка 20 пропущена: Главная таблица 99 не найдена", "Ссылка 21 пропущена: Главное поле 777 не найдено",
        "Ссылка 22 пропущена: Главное поле 302 принадлежит таблице 3", "Идентификатор ссылки 4 повторяется",
        "Ссылка 23 пропущена: Связующая таблица 98 не найдена"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  EXPECT_EQ(text.find("Ссылка 24"), std::string::npos);
}

TEST_F(Metadata, FixturesHoldTheCatalogue) {
  const std::string fromTables = DumpCache();
  // The replies read as the stores read them, into fast memory tables.
  std::vector<std::unique_ptr<TdxMemDataFast>> read;
  const auto table = [&](const char* file, int n) {
    auto ds = std::make_unique<TdxMemDataFast>();
    LoadFixtureTable(file, n, ds.get());
    read.push_back(std::move(ds));
    return read.back().get();
  };
  TdxMemDataFast* tables = table("DBDescription.xml", 0);
  TdxMemDataFast* fields = table("DBDescription.xml", 1);
  TdxMemDataFast* refs = table("DBDescription.xml", 2);
  TdxMemDataFast* preview = table("DBDescription.xml", 3);
  TdxMemDataFast* triggers = table("SystemTriggers.xml", 0);
  TdxMemDataFast* directories = table("Directories.xml", 0);
  ASSERT_EQ(tables->RecordCount(), 9);
  LoadDBDescription(tables, fields, refs, triggers, directories);
  EXPECT_EQ(DumpCache(), fromTables);
  EXPECT_EQ(GetPreviewFieldNames(kContracts, preview), u"CONTRACT_NUMBER;CLIENT");

  // Every reply of the catalogue is there, with every row.
  const Catalogue fresh = MakeInsuranceCatalogue();
  for (const Reply& reply : CatalogueReplies(fresh)) {
    for (std::size_t n = 0; n < reply.tables.size(); ++n) {
      SCOPED_TRACE(testing::Message() << reply.file << " table " << n);
      TdxMemDataFast* ds = table(reply.file, static_cast<int>(n));
      EXPECT_EQ(ds->RecordCount(), reply.tables[n]->RecordCount());
      for (TField* f : *reply.tables[n]->Fields()) {
        if (f != reply.tables[n]->RecIdField()) {
          EXPECT_NE(ds->FindField(f->FieldName()), nullptr) << U8(f->FieldName());
        }
      }
    }
  }
}

namespace {

// A copy of a memory table with every column but blobs as text, which only a field's own
// conversions read as numbers and yes/no.
std::unique_ptr<TdxMemData> AsText(TdxMemData* source) {
  auto copy = std::make_unique<TdxMemData>();
  for (TField* f : *source->Fields()) {
    if (f == source->RecIdField()) continue;
    TField* c = db::CreateField(f->IsBlob() ? f->DataType() : ftString, copy.get());
    c->SetFieldName(f->FieldName());
    if (!f->IsBlob()) c->SetSize(std::max(f->Size(), 40));
    c->SetDataSet(copy.get());
  }
  copy->Open();
  for (source->First(); !source->Eof(); source->Next()) {
    copy->Append();
    for (TField* f : *source->Fields())
      if (f != source->RecIdField() && !f->IsNull()) copy->FieldByName(f->FieldName())->SetAsString(f->AsString());
    copy->Post();
  }
  return copy;
}

}  // namespace

// Memory tables are read in place, other data sets and columns the store cannot read as the field
// would through the cursor: both give one description, and rows a filter hides stay out of it.
TEST_F(Metadata, TablesReadInPlaceAsThroughTheirCursors) {
  const std::string inPlace = DumpCache();
  auto tables = AsText(catalogue_.tables.get());
  auto fields = AsText(catalogue_.fields.get());
  auto references = AsText(catalogue_.references.get());
  auto triggers = AsText(catalogue_.triggers.get());
  auto directories = AsText(catalogue_.directories.get());
  LoadDBDescription(tables.get(), fields.get(), references.get(), triggers.get(), directories.get());
  EXPECT_EQ(DumpCache(), inPlace);
  // Both walks end on the last row, as the load always left the tables.
  EXPECT_TRUE(fields->Eof());
  EXPECT_TRUE(catalogue_.fields->Eof());
  EXPECT_EQ(fields->RecNo(), fields->RecordCount());
  EXPECT_EQ(catalogue_.fields->RecNo(), catalogue_.fields->RecordCount());

  // A field hidden by the filter is left out, in place and through the cursor alike.
  const auto hideNote = [](TDataSet* d, bool& accept) {
    accept = d->FieldByName(u"Table_Field_ID")->AsFloat() != kNote;
  };
  for (TdxMemData* ds : {catalogue_.fields.get(), fields.get()}) {
    ds->SetOnFilterRecord(hideNote);
    ds->SetFiltered(true);
  }
  LoadCatalogue(catalogue_);
  const std::string filteredInPlace = DumpCache();
  EXPECT_EQ(GetFieldInfo(kNote), nullptr);
  EXPECT_NE(GetFieldInfo(kClientId), nullptr);
  LoadDBDescription(tables.get(), fields.get(), references.get(), triggers.get(), directories.get());
  EXPECT_EQ(DumpCache(), filteredInPlace);
}

// Lookups by name answer as a walk of the table's fields would, the first field of a name winning,
// over a catalogue large enough for the index to crowd: the same names in every table, a name
// twice in some tables, and names that are in no table or in another table only.
TEST_F(Metadata, FieldsByNameAnswerAsAWalkOfTheirTable) {
  Catalogue c;
  const char16_t* pool[] = {u"ID", u"NAME", u"CODE", u"CLIENT_ID", u"SUM", u"NOTE", u"B", u"BB", u"ДАТА"};
  double fieldId = 1;
  for (int t = 1; t <= 400; ++t) {
    const String tableName = u"T" + IntToStr(t);
    AddTable(c.tables.get(), {double(t), tableName.c_str(), u"Таблица", u"ID"});
    int order = 1;
    for (int k = 0; k < 7; ++k) {
      const String name = pool[(t + k) % 9];
      AddField(c.fields.get(), {fieldId++, double(t), name.c_str(), u"Поле", 1, 10}, order++);
    }
    if (t % 3 == 0) {  // the table's first name once more, under another id
      const String name = pool[t % 9];
      AddField(c.fields.get(), {fieldId++, double(t), name.c_str(), u"Поле", 1, 10}, order++);
    }
    const String own = u"ONLY_" + IntToStr(t);
    AddField(c.fields.get(), {fieldId++, double(t), own.c_str(), u"Поле", 1, 10}, order++);
  }
  LoadCatalogue(c);
  ASSERT_EQ(TablesInfo.size(), 400u);
  for (const TTableInfo& t : TablesInfo) {
    for (const TFldInfo& f : t.Fields) {
      const auto first = std::find_if(t.Fields.begin(), t.Fields.end(),
                                      [&](const TFldInfo& g) { return g.FieldName == f.FieldName; });
      ASSERT_EQ(GetFieldInfoByName(f.FieldName, t.TableId), &*first) << U8(f.FieldName) << " of " << U8(t.TableName);
    }
    const double other = t.TableId == 1 ? 2 : 1;
    EXPECT_EQ(GetFieldInfoByName(u"ONLY_" + IntToStr(static_cast<int>(other)), t.TableId), nullptr);
    EXPECT_EQ(GetFieldInfoByName(u"MISSING", t.TableId), nullptr);
  }
  EXPECT_EQ(GetFieldInfoByName(u"ID", 401), nullptr);
}

// A table's field records are made the first time they are asked for: whichever lookup comes
// first, from whichever thread, the answers are those of a table made at the load, and they stand
// on the load's own copy of the rows.
// The first use of a table's fields, by each way in, answers as the whole cache walked first.
TEST_F(Metadata, LookupsAnswerAlikeWhicheverComesFirst) {
  LoadCatalogue(catalogue_);
  const std::string dump = DumpCache();
  const std::string answers = Answers(catalogue_);

  const std::pair<const char*, std::function<void()>> firstUses[] = {
      {"by id", [] { GetFieldInfo(kClientName); }},
      {"by name", [] { GetFieldInfoByName(u"CLIENT_NAME", kClients); }},
      {"missing name", [] { GetFieldInfoByName(u"NO_SUCH_FIELD", kClients); }},
      {"walk by id", [] {
         for (const TFldInfo* f : FieldsById) ASSERT_NE(f, nullptr);
       }},
      {"table's list", [] { ASSERT_EQ(GetTableInfo(kClients)->Fields.size(), 10u); }},
      {"table's list copied", [] {
         const TBaseFieldsList copy = GetTableInfo(kContracts)->Fields;
         ASSERT_EQ(copy.size(), 8u);
       }},
      {"form fields", [] {
         TdxMemData data;
         CreateTableFields(&data, kClients, false, true);
       }},
  };
  for (const auto& [name, use] : firstUses) {
    LoadCatalogue(catalogue_);
    use();
    EXPECT_EQ(Answers(catalogue_), answers) << name;
    EXPECT_EQ(DumpCache(), dump) << name;
  }
}

// Two threads asking for every table's fields at once: each table is made once, both see the same
// records, and the records are those of a table made on its own.
TEST_F(Metadata, FirstAskedFromTwoThreadsAtOnce) {
  Catalogue c;
  for (int t = 1; t <= 300; ++t) {
    const String tableName = u"T" + IntToStr(t);
    AddTable(c.tables.get(), {double(t), tableName.c_str(), u"Таблица", u"ID"});
    for (int k = 0; k < 12; ++k) {
      const String name = u"F" + IntToStr(k);
      AddField(c.fields.get(), {t * 100.0 + k, double(t), name.c_str(), u"Поле", 1 + k % 8, 10}, k + 1);
    }
  }
  LoadCatalogue(c);
  const std::string dump = DumpCache();

  for (int round = 0; round < 3; ++round) {
    LoadCatalogue(c);
    std::vector<const TFldInfo*> seen[2];
    std::latch start(2);
    const auto ask = [&](int thread) {
      start.arrive_and_wait();
      for (int t = 1; t <= 300; ++t) {
        // One thread comes in by name, the other by the table's list.
        const TFldInfo* f = thread == 0 ? GetFieldInfoByName(u"F11", t) : &GetTableInfo(t)->Fields[11];
        seen[thread].push_back(f);
        seen[thread].push_back(GetFieldInfo(t * 100.0));
      }
    };
    std::thread other(ask, 1);
    ask(0);
    other.join();
    ASSERT_EQ(seen[0], seen[1]) << "round " << round;
    EXPECT_EQ(DumpCache(), dump) << "round " << round;
  }
}

// The load keeps its own copy of the rows: the memory tables may change or go once it is done,
// and a reload after some tables were made answers from the new rows only.
TEST_F(Metadata, RowsChangedOrFreedAfterTheLoad) {
  LoadCatalogue(catalogue_);
  const std::string answers = Answers(catalogue_);
  const std::string dump = DumpCache();

  // Made before the change: CLIENTS; not yet made: CONTRACTS.
  LoadCatalogue(catalogue_);
  ASSERT_EQ(GetFieldInfo(kClientName)->FieldCaption, u"Наименование");
  const auto setCaption = [&](double fieldId, const String& caption) {
    ASSERT_TRUE(catalogue_.fields->Locate(u"Table_Field_ID", fieldId, {}));
    catalogue_.fields->Edit();
    catalogue_.fields->FieldByName(u"Field_Caption")->SetAsString(caption);
    catalogue_.fields->Post();
  };
  setCaption(kClientName, u"Имя");
  setCaption(kContractNumber, u"Номер");
  EXPECT_EQ(GetFieldInfo(kClientName)->FieldCaption, u"Наименование");
  EXPECT_EQ(GetFieldInfo(kContractNumber)->FieldCaption, u"Номер договора");

  // A reload over the changed rows, CLIENTS made again and CONTRACTS for the first time.
  LoadCatalogue(catalogue_);
  EXPECT_EQ(GetFieldInfo(kClientName)->FieldCaption, u"Имя");
  ClearDBDescription();
  EXPECT_EQ(GetFieldInfo(kClientName), nullptr);
  LoadCatalogue(catalogue_);
  EXPECT_EQ(GetFieldInfoByName(u"CONTRACT_NUMBER", kContracts)->FieldCaption, u"Номер");
  EXPECT_EQ(GetFieldInfo(kClientName)->FieldCaption, u"Имя");

  // The fields' memory table emptied and freed before any table is made.
  setCaption(kClientName, u"Наименование");
  setCaption(kContractNumber, u"Номер договора");
  LoadCatalogue(catalogue_);
  catalogue_.fields->Close();
  catalogue_.fields->Open();
  catalogue_.fields->Close();
  auto copy = std::make_unique<TdxMemData>();
  copy->CreateFieldsFromDataSet(catalogue_.fields.get());
  catalogue_.fields.swap(copy);
  copy.reset();
  EXPECT_EQ(DumpCache(), dump);

  // A load that fails keeps the description before it, its tables not yet made included.
  auto restored = MakeInsuranceCatalogue();
  LoadCatalogue(restored);
  auto broken = MakeMetaTable({"Table_Field_ID F", "Table_ID F"});
  EXPECT_ANY_THROW(LoadDBDescription(restored.tables.get(), broken.get(), restored.references.get(),
                                     restored.triggers.get(), restored.directories.get()));
  EXPECT_EQ(Answers(restored), answers);
}

// The load's consistency messages are written by the load itself, before any table is made, in
// the order of the rows and in the same words.
TEST_F(Metadata, ConsistencyMessagesWrittenAtTheLoad) {
  log_test::LogScope log;
  InitLog(llWarning | kLogUtf8, String(), String());
  Catalogue& c = catalogue_;
  AddField(c.fields.get(), {kDocuments * 100 + 4, kDocuments, u"strange", u"Странное", 42}, 4);
  AddField(c.fields.get(), {kObjectId, kDocuments, u"object_id_again", u"Повтор", 6}, 5);
  AddField(c.fields.get(), {150, kClients, u"LATE_FIELD", u"Опоздавшее поле", 1, 10}, 11);
  AddField(c.fields.get(), {9901, 99, u"ORPHAN", u"Сирота", 1, 10}, 1);
  LoadCatalogue(c);

  const std::string text = log_test::ReadBytes(log.Today());
  std::size_t at = 0;
  for (const char* expected :
       {"Поле DOCUMENTS.STRANGE имеет неизвестный тип данных 42",
        "Идентификатор поля 903 повторяется: поле OBJECT_ID_AGAIN таблицы DOCUMENTS пропущено",
        "Поля таблицы 1 идут не подряд: загружены только поля первой группы строк",
        "Поля таблицы 99, которой нет в описании, пропущены"}) {
    const std::size_t found = text.find(expected, at);
    EXPECT_NE(found, std::string::npos) << expected;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(GetFieldInfo(kObjectId)->FieldName, u"OBJECT_ID");
  EXPECT_EQ(log_test::ReadBytes(log.Today()), text);  // making the tables writes nothing
}

// A repeated field id is found whatever the id: small and large whole numbers, negative, fractional,
// zero; the first row of an id is kept.
TEST_F(Metadata, RepeatedFieldIdsOfAnyValue) {
  log_test::LogScope log;
  InitLog(llWarning | kLogUtf8, String(), String());
  const double ids[] = {0, 63, 64, 1e6, 3e9, -7, 2.5, 1e15};
  int order = 4;
  for (double id : ids) {
    AddField(catalogue_.fields.get(), {id, kDocuments, u"FIRST", u"Первое", 1, 10}, order++);
    AddField(catalogue_.fields.get(), {id, kDocuments, u"SECOND", u"Второе", 1, 10}, order++);
  }
  LoadCatalogue(catalogue_);
  const std::string text = log_test::ReadBytes(log.Today());
  for (double id : ids) {
    const TFldInfo* f = GetFieldInfo(id);
    ASSERT_NE(f, nullptr) << id;
    EXPECT_EQ(f->FieldCaption, u"Первое") << id;
    const std::string message = "Идентификатор поля " + U8(FloatToStr(id)) + " повторяется: поле SECOND";
    EXPECT_NE(text.find(message), std::string::npos) << message;
  }
  EXPECT_EQ(GetTableInfo(kDocuments)->Fields.size(), 3u + std::size(ids));
}
