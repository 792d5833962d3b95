#include "Utils/Metadata/RightsChecks.h"

#include "Platform/Rtl/Clock.h"
#include "Utils/Metadata/MetadataCache.h"

#include "MetadataCatalogue.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace metadata_test;
using namespace metadata_test::cat;

namespace {

// One role-action row: id, table (nothing: every table), action type (nothing: every action).
struct ActionRow {
  double id;
  std::optional<double> table;
  std::optional<double> type;
};

std::unique_ptr<TdxMemData> RoleActions(const std::vector<ActionRow>& rows) {
  auto ds = MakeRoleActionsTable();
  for (const ActionRow& r : rows)
    AddRow(ds.get(), {{u"Role_Action_ID", r.id},
                      {u"Role_ID", 1.0},
                      {u"Table_ID", r.table ? Variant(*r.table) : Variant(Null)},
                      {u"Action_Type_ID", r.type ? Variant(*r.type) : Variant(Null)}});
  return ds;
}

// Each role action covers one field whose id is ten times its own, so the list shows the choice.
std::unique_ptr<TdxMemData> CoveredFields(const std::vector<ActionRow>& rows) {
  auto ds = MakeRoleActionFieldsTable();
  for (const ActionRow& r : rows)
    AddRow(ds.get(), {{u"Role_Action_Field_ID", r.id}, {u"Role_Action_ID", r.id}, {u"Table_Field_ID", r.id * 10}});
  return ds;
}

std::string Text(const TStrings& list) {
  std::string s;
  for (int i = 0; i < list.Count(); ++i) s += (i ? "," : "") + rtl::StringToUtf8(list[i]);
  return s;
}

std::string Text(const TTableActions& actions) {
  std::string s;
  for (int a : actions) s += (s.empty() ? "" : ",") + std::to_string(a);
  return s;
}

constexpr double T = 5;  // the table asked about

class Rights : public ::testing::Test {
 protected:
  void TearDown() override { ClearDBDescription(); }
};

}  // namespace

TEST_F(Rights, RoleActionChoice) {
  const struct {
    const char* what;
    std::vector<ActionRow> rows;
    int action;
    double table;
    const char* fields;  // nullptr: no right
  } cases[] = {
      {"a row for every table", {{1, {}, 1}}, 0, T, "10"},
      {"a row naming the table wins over one for every table", {{1, {}, 1}, {2, T, 1}}, 0, T, "20"},
      {"also when it comes first", {{2, T, 1}, {1, {}, 1}}, 0, T, "20"},
      {"every action of every table", {{1, {}, {}}}, 3, T, "10"},
      {"a row naming the action wins", {{1, T, {}}, {2, T, 3}}, 2, T, "20"},
      {"also when it comes first", {{2, T, 3}, {1, T, {}}}, 2, T, "20"},
      {"the last fitting row wins", {{1, T, 3}, {2, T, 3}}, 2, T, "20"},
      {"rows for every table do not count once the table is named, whatever the action",
       {{1, {}, 3}, {2, T, 1}},
       2,
       T,
       nullptr},
      {"another table's row", {{1, 6, 3}}, 2, T, nullptr},
      {"another action", {{1, T, 1}}, 2, T, nullptr},
      {"export", {{1, T, 7}}, 6, T, "10"},
      {"no rows", {}, 0, T, nullptr},
      {"table 0 is no table", {}, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto actions = RoleActions(c.rows);
    auto covered = CoveredFields(c.rows);
    TStringList list;
    list.Add(u"old");
    if (c.table == 0) list.Clear();
    EXPECT_EQ(CheckTableActionRight(c.action, actions.get(), covered.get(), &list, c.table), c.fields != nullptr);
    if (c.fields != nullptr) {
      EXPECT_EQ(Text(list), c.fields);
    }
    // Without both lists the answer is the same.
    EXPECT_EQ(CheckTableActionRight(c.action, actions.get(), nullptr, &list, c.table), c.fields != nullptr);
    EXPECT_EQ(CheckTableActionRight(c.action, actions.get(), covered.get(), nullptr, c.table), c.fields != nullptr);
  }
}

TEST_F(Rights, ExplicitRightsAndActionRows) {
  const struct {
    std::vector<ActionRow> rows;
    int action;
    double table;
    bool check, explicitCheck, row;
  } cases[] = {
      {{{1, {}, 3}}, 2, T, true, false, false},  // only a row for every table
      {{{1, T, 3}}, 2, T, true, true, true},
      {{{1, T, {}}}, 2, T, true, true, false},  // every action, but no row of exactly this one
      {{{1, T, 1}, {2, {}, 3}}, 2, T, false, false, false},
      {{{1, T, 1}}, 1, T, false, false, false},
      {{}, 2, 0, true, true, true},
  };
  for (const auto& c : cases) {
    auto actions = RoleActions(c.rows);
    EXPECT_EQ(CheckTableActionRight(c.action, actions.get(), nullptr, nullptr, c.table), c.check);
    EXPECT_EQ(CheckExplicitTableActionRight(c.action, actions.get(), nullptr, nullptr, c.table), c.explicitCheck);
    EXPECT_EQ(HasTableActionRow(c.action, actions.get(), c.table), c.row);
  }
}

TEST_F(Rights, TableActionSets) {
  const struct {
    std::vector<ActionRow> rows;
    const char* actions;
  } cases[] = {
      {{{1, T, 1}, {2, T, 3}}, "0,2"},
      {{{1, T, {}}}, "0,1,2,3,4,5,6"},
      {{{1, {}, 2}}, "1"},
      {{{1, {}, 2}, {2, T, 1}}, "0"},  // rows for every table do not count once the table is named
      {{{1, T, 0}, {2, T, 8}, {3, 6, 1}}, ""},
      {{{1, T, 7}, {2, {}, {}}}, "6"},
      {{{1, {}, 7}, {2, {}, {}}, {3, {}, 1}}, "0,1,2,3,4,5,6"},  // the walk ends at every action
      {{}, ""},
  };
  for (const auto& c : cases) {
    auto actions = RoleActions(c.rows);
    TTableActions set = {3, 9};
    EXPECT_EQ(Text(GetTableActionRights(set, actions.get(), T)), std::string(c.actions) + (*c.actions ? ",9" : "9"));
  }
}

// The role actions are read in place from a memory table of number columns, and through the cursor
// from any other (here one holding its ids as text): both readings answer alike, see only the rows
// a filter lets through, and leave the cursor where it was.
TEST_F(Rights, OneReadingOfTheRoleActions) {
  const std::vector<ActionRow> rows = {{1, {}, 1}, {2, T, 3}, {3, 6, 2}, {4, T, {}}, {5, {}, 3}};
  auto inPlace = RoleActions(rows);
  auto asText = MakeMetaTable({"Role_Action_ID S10", "Role_ID F", "Table_ID S10", "Action_Type_ID S10"});
  for (const ActionRow& r : rows)
    AddRow(asText.get(), {{u"Role_Action_ID", r.id},
                          {u"Table_ID", r.table ? Variant(*r.table) : Variant(Null)},
                          {u"Action_Type_ID", r.type ? Variant(*r.type) : Variant(Null)}});
  const struct {
    const char* what;
    bool hideSecond;
    double view, edit, recordEdit;  // the role actions chosen
  } cases[] = {
      {"every row", false, 4, 2, 2},
      {"the row naming the action hidden", true, 4, 4, 4},
  };
  for (const auto& c : cases) {
    for (TdxMemData* ds : {inPlace.get(), asText.get()}) {
      SCOPED_TRACE(std::string(c.what) + (ds == inPlace.get() ? ", in place" : ", through the cursor"));
      ds->SetOnFilterRecord([](TDataSet* d, bool& accept) { accept = d->FieldByName(u"Role_Action_ID")->AsFloat() != 2; });
      ds->SetFiltered(c.hideSecond);
      ds->SetRecNo(2);
      const TTableRoleActions roles(ds, T);
      EXPECT_TRUE(roles.Named());
      EXPECT_EQ(roles.ActionRoleAction(0), std::optional<double>(c.view));
      EXPECT_EQ(roles.ActionRoleAction(2), std::optional<double>(c.edit));
      EXPECT_EQ(roles.ActionRoleAction(6), std::optional<double>(c.view));
      EXPECT_EQ(roles.EditRoleAction(), std::optional<double>(c.recordEdit));
      TTableActions set;
      EXPECT_EQ(Text(GetTableActionRights(set, roles)), "0,1,2,3,4,5,6");
      // Another table has a row of its own besides those for every table.
      const TTableRoleActions other(ds, 6);
      EXPECT_EQ(other.ActionRoleAction(1), std::optional<double>(3));
      EXPECT_EQ(other.EditRoleAction(), std::optional<double>(5));
      EXPECT_EQ(ds->RecNo(), 2);
      EXPECT_FALSE(ds->ControlsDisabled());
    }
  }
  // A closed table allows nothing; table 0 everything.
  inPlace->Close();
  EXPECT_FALSE(TTableRoleActions(inPlace.get(), T).ActionRoleAction(0).has_value());
  EXPECT_TRUE(CheckTableActionRight(0, TTableRoleActions(inPlace.get(), 0), nullptr, nullptr));
}

TEST_F(Rights, DataSetsKeepTheirRows) {
  const std::vector<ActionRow> rows = {{1, {}, 1}, {2, T, 3}, {3, T, 1}};
  auto actions = RoleActions(rows);
  auto covered = CoveredFields(rows);
  auto conditions = MakeConditionsTable();
  AddRow(conditions.get(), {{u"Accept_Action_Condition_ID", 1.0}, {u"Role_Action_ID", 2.0},
                            {u"Table_Field_ID", 404.0}, {u"Action_Condition_Type_Id", 6.0}});
  AddRow(conditions.get(), {{u"Accept_Action_Condition_ID", 2.0}, {u"Role_Action_ID", 3.0},
                            {u"Table_Field_ID", 404.0}, {u"Action_Condition_Type_Id", 4.0}});
  actions->SetRecNo(3);
  covered->SetRecNo(2);
  conditions->SetRecNo(2);
  TStringList list;
  TTableActions set;
  TPacker record(nullptr);
  CheckTableActionRight(2, actions.get(), covered.get(), &list, T);
  CheckExplicitTableActionRight(2, actions.get(), covered.get(), &list, T);
  HasTableActionRow(0, actions.get(), T);
  GetTableActionRights(set, actions.get(), T);
  CheckRecordAccessConditions(&record, actions.get(), conditions.get(), 3, 7, T);
  for (TDataSet* ds : std::initializer_list<TDataSet*>{actions.get(), covered.get(), conditions.get()}) {
    EXPECT_FALSE(ds->ControlsDisabled());
  }
  EXPECT_EQ(actions->RecNo(), 3);
  EXPECT_EQ(covered->RecNo(), 2);
  EXPECT_EQ(conditions->RecNo(), 2);
}

TEST_F(Rights, AcceptConditionsByTypeAndDataType) {
  const Catalogue catalogue = MakeInsuranceCatalogue();
  LoadDBDescription(catalogue.tables.get(), catalogue.fields.get(), nullptr, nullptr, nullptr);
  rtl::ManualClock clock(EncodeDate(2026, 12, 12) + EncodeTime(12, 0, 0, 0));
  rtl::ScopedClock scoped(clock);
  const double userId = 7;
  const double branchId = 3;

  const Variant missing;  // Unassigned: not in the record
  const struct {
    const char* what;
    double field;
    double type;
    const char16_t* value;
    Variant recordValue;
    bool accepted;
  } cases[] = {
      {"text equal", kContractNumber, 1, u"A-1", String(u"A-1"), true},
      {"text equal by code units", kContractNumber, 1, u"A-1", String(u"a-1"), false},
      {"text greater", kContractNumber, 2, u"A-1", String(u"B"), true},
      {"text not greater", kContractNumber, 2, u"B", String(u"A-1"), false},
      {"text less", kContractNumber, 3, u"A-1", String(u"A"), true},
      {"long text", kNote, 1, u"Дом", String(u"Дом"), true},
      {"text missing", kContractNumber, 1, u"", missing, false},
      {"text empty", kContractNumber, 1, u"", String(), false},
      {"date-time greater", kSignedAt, 2, u"01.01.2020", VarFromDateTime(EncodeDate(2021, 5, 1)), true},
      {"date-time not greater", kSignedAt, 2, u"01.01.2020", VarFromDateTime(EncodeDate(2019, 5, 1)), false},
      {"before SYSDATE", kSignedAt, 3, u"SYSDATE", VarFromDateTime(EncodeDate(2026, 12, 11)), true},
      {"after SYSDATE", kSignedAt, 3, u"sysdate", VarFromDateTime(EncodeDate(2026, 12, 13)), false},
      {"date-time with minutes", kSignedAt, 1, u"15.03.2024 10:30",
       VarFromDateTime(EncodeDate(2024, 3, 15) + EncodeTime(10, 30, 0, 0)), true},
      {"date, short year", kCaseDate, 1, u"15.03.24", VarFromDateTime(EncodeDate(2024, 3, 15)), true},
      {"date missing", kCaseDate, 3, u"SYSDATE", missing, false},
      {"the user's id", kManagerId, 1, u"%USER_ID%", 7, true},
      {"another user's id", kManagerId, 1, u"%USER_ID%", 8, false},
      {"the branch id", kContractBranchId, 1, u"%BRANCH_ID%", 3, true},
      {"the branch id inside a number", kContractBranchId, 2, u"1%BRANCH_ID%", 14, true},
      {"money greater", kPremium, 2, u"100", 150.5, true},
      {"money less, decimal comma", kPremium, 3, u"100,5", 100.25, true},
      {"number missing", kPremium, 1, u"0", missing, false},
      {"yes by Да", kIsActive, 1, u"Да", 1, true},
      {"no by Нет", kIsActive, 1, u"Нет", String(u"0"), true},
      {"нет in lower case is no", kIsActive, 1, u"нет", 1, false},
      {"yes by Yes", kIsActive, 1, u"YES", 1, true},
      {"no by No", kIsActive, 1, u"no", 0, true},
      {"boolean missing", kIsActive, 1, u"Да", missing, false},
      {"must be empty: empty", kNote, 4, u"", String(), true},
      {"must be empty: absent", kNote, 4, u"", missing, true},
      {"must be empty: filled", kNote, 4, u"", String(u"x"), false},
      {"must be filled: filled", kNote, 5, u"", String(u"x"), true},
      {"must be filled: empty", kNote, 5, u"", String(), false},
      {"must be filled: absent", kNote, 5, u"", missing, false},
      {"a blob is not compared", kPhoto, 1, u"anything", String(u"zzz"), true},
      {"an unknown condition type is not met", kNote, 6, u"", String(u"x"), false},
      {"nor is type 0", kNote, 0, u"", String(), false},
      {"a field the description lacks", 9999, 4, u"", missing, false},
  };
  auto actions = RoleActions({{12, kContracts, 3}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto conditions = MakeConditionsTable();
    AddRow(conditions.get(), {{u"Accept_Action_Condition_ID", 1.0}, {u"Role_Action_ID", 12.0},
                              {u"Table_Field_ID", c.field}, {u"Action_Condition_Type_Id", c.type},
                              {u"VALUE", String(c.value)}});
    TPacker record(nullptr);
    const TFldInfo* f = GetFieldInfo(c.field);
    if (f != nullptr && !c.recordValue.IsEmpty()) {
      const Variant& v = c.recordValue;
      if (VarType(v) == varDate)
        record.AddDateTime(f->FieldName, v.AsDateTime());
      else if (VarType(v) == varDouble)
        record.AddDouble(f->FieldName, v.AsDouble());
      else if (VarType(v) == varInteger)
        record.AddInteger(f->FieldName, v.AsInteger());
      else
        record.AddString(f->FieldName, v.AsString());
    }
    EXPECT_EQ(CheckRecordAccessConditions(&record, actions.get(), conditions.get(), branchId, userId, kContracts),
              c.accepted);
  }

  // A number condition that is no number is an error for the caller.
  auto bad = MakeConditionsTable();
  AddRow(bad.get(), {{u"Role_Action_ID", 12.0}, {u"Table_Field_ID", kManagerId}, {u"Action_Condition_Type_Id", 1.0},
                     {u"VALUE", String(u"%user_id%")}});
  TPacker record(nullptr);
  record.AddInteger(u"MANAGER_ID", 7);
  EXPECT_THROW(CheckRecordAccessConditions(&record, actions.get(), bad.get(), branchId, userId, kContracts),
               EConvertError);
}

TEST_F(Rights, AcceptConditionsOfTheChosenRoleAction) {
  const Catalogue catalogue = MakeInsuranceCatalogue();
  LoadDBDescription(catalogue.tables.get(), catalogue.fields.get(), nullptr, nullptr, nullptr);
  rtl::ManualClock clock(EncodeDate(2026, 12, 12));
  rtl::ScopedClock scoped(clock);
  // The catalogue's editing conditions: the user's own, active contract signed after 2019, with a number.
  TPacker own(nullptr);
  own.AddInteger(u"MANAGER_ID", 7);
  own.AddInteger(u"IS_ACTIVE", 1);
  own.AddDateTime(u"SIGNED_AT", EncodeDate(2024, 2, 1));
  own.AddString(u"CONTRACT_NUMBER", u"Д-15");
  TPacker foreign(nullptr);
  foreign.AddInteger(u"MANAGER_ID", 8);
  foreign.AddInteger(u"IS_ACTIVE", 1);
  foreign.AddDateTime(u"SIGNED_AT", EncodeDate(2024, 2, 1));
  foreign.AddString(u"CONTRACT_NUMBER", u"Д-16");
  TPacker unnumbered(nullptr);
  unnumbered.AddInteger(u"MANAGER_ID", 7);
  unnumbered.AddInteger(u"IS_ACTIVE", 1);
  unnumbered.AddDateTime(u"SIGNED_AT", EncodeDate(2024, 2, 1));
  TDataSet* actions = catalogue.roleActions.get();
  TDataSet* conditions = catalogue.conditions.get();
  EXPECT_TRUE(CheckRecordAccessConditions(&own, actions, conditions, 3, 7, kContracts));
  EXPECT_FALSE(CheckRecordAccessConditions(&foreign, actions, conditions, 3, 7, kContracts));
  EXPECT_TRUE(CheckRecordAccessConditions(&foreign, actions, conditions, 3, 8, kContracts));
  EXPECT_FALSE(CheckRecordAccessConditions(&unnumbered, actions, conditions, 3, 7, kContracts));
  // Without a record every value is absent.
  EXPECT_FALSE(CheckRecordAccessConditions(nullptr, actions, conditions, 3, 7, kContracts));
  // Clients may be edited without conditions; claims not at all.
  EXPECT_TRUE(CheckRecordAccessConditions(&foreign, actions, conditions, 3, 7, kClients));
  EXPECT_FALSE(CheckRecordAccessConditions(&own, actions, conditions, 3, 7, kClaims));

  // Role action 1 has a condition the empty record fails, 2 has none.
  // The choice for records: table 0 is matched like any other, and rows for every table count while
  // only rows for other actions name the table.
  const struct {
    std::vector<ActionRow> rows;
    double table;
    bool accepted;
  } choices[] = {
      {{{2, {}, 3}}, 0, true},
      {{{2, {}, 3}, {1, T, 1}}, T, true},
      {{{1, T, 3}, {2, {}, 3}}, T, false},  // the row naming the table is taken, its condition fails
      {{{2, {}, 3}, {1, T, 3}}, T, false},
      {{{2, T, 3}, {1, {}, {}}}, T, true},
      {{{1, T, 2}}, T, false},
  };
  auto failing = MakeConditionsTable();
  AddRow(failing.get(), {{u"Role_Action_ID", 1.0}, {u"Table_Field_ID", kNote}, {u"Action_Condition_Type_Id", 5.0}});
  for (const auto& c : choices) {
    auto rows = RoleActions(c.rows);
    TPacker empty(nullptr);
    EXPECT_EQ(CheckRecordAccessConditions(&empty, rows.get(), failing.get(), 3, 7, c.table), c.accepted);
  }
}
