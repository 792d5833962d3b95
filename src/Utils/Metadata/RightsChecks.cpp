#include "Utils/Metadata/RightsChecks.h"

#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Text/TextUtils.h"

#include <cmath>
#include <optional>

namespace {

using utils::CursorKeeper;
using utils::FieldFloat;

// An id column; nothing for null.
std::optional<double> NullableId(const TField* field) {
  if (field->IsNull()) return std::nullopt;
  return field->AsFloat();
}

struct RoleAction {
  double roleActionId = 0;
  std::optional<double> tableId;
  std::optional<double> actionTypeId;
};

// The role action that decides an action on a table: of the rows that match (table and action
// named or left open), the last one taken wins, so a row naming the table beats a row for every
// table and a row naming the action beats a row for every action. With tableKnown unset, a table
// counts as named once a row naming it has been taken.
std::optional<RoleAction> ChooseRoleAction(TDataSet* roleActions, double tableId, double actionTypeId,
                                           std::optional<bool> tableKnown) {
  TField* roleAction = roleActions->FieldByName(u"Role_Action_ID");
  TField* table = roleActions->FieldByName(u"Table_ID");
  TField* action = roleActions->FieldByName(u"Action_Type_ID");
  std::optional<RoleAction> chosen;
  for (roleActions->First(); !roleActions->Eof(); roleActions->Next()) {
    const std::optional<double> t = NullableId(table);
    const std::optional<double> a = NullableId(action);
    if (t.has_value() && *t != tableId) continue;
    if (a.has_value() && *a != actionTypeId) continue;
    const bool known = tableKnown.has_value() ? *tableKnown : chosen.has_value() && chosen->tableId.has_value();
    if (!t.has_value() && known) continue;
    if (!a.has_value() && chosen.has_value() && chosen->actionTypeId.has_value()) continue;
    chosen = RoleAction{FieldFloat(roleAction), t, a};
  }
  return chosen;
}

bool TableNamed(TDataSet* roleActions, double tableId) { return roleActions->Locate(u"Table_ID", tableId, {}); }

bool ReadableTable(TDataSet* ds) { return ds != nullptr && ds->Active(); }

void ListCoveredFields(TDataSet* roleActionFields, double roleActionId, TStrings* fieldIds) {
  fieldIds->Clear();
  if (!ReadableTable(roleActionFields)) return;
  CursorKeeper keep(roleActionFields);
  TField* roleAction = roleActionFields->FieldByName(u"Role_Action_ID");
  TField* field = roleActionFields->FieldByName(u"Table_Field_ID");
  for (roleActionFields->First(); !roleActionFields->Eof(); roleActionFields->Next())
    if (!roleAction->IsNull() && roleAction->AsFloat() == roleActionId) fieldIds->Add(field->AsString());
}

// ---------------------------------------------------------------- record conditions

enum class Comparison { Equal, Greater, Less };

template <class T>
bool Compare(const T& value, const T& wanted, Comparison how) {
  switch (how) {
    case Comparison::Equal: return value == wanted;
    case Comparison::Greater: return value > wanted;
    case Comparison::Less: return value < wanted;
  }
  return false;
}

String BooleanAsDigit(const String& text) {
  String s = ReplaceAll(text, u"Yes", u"1", true, false);
  s = ReplaceAll(s, u"No", u"0", true, false);
  s = ReplaceAll(s, u"Да", u"1", true, false);
  return ReplaceAll(s, u"Нет", u"0", true, false);
}

// Whether the record's value of the field meets one comparison with the condition's value.
bool MeetsComparison(TPacker& record, const TFldInfo& field, const String& value, Comparison how, double branchId,
                     double userId) {
  const String& name = field.FieldName;
  switch (field.DataTypeId) {
    case 1:
    case 2:
      if (record.IsEmpty(name)) return false;
      return Compare(record.GetString(name), value, how);
    case 3:
    case 4:
      if (record.IsEmpty(name)) return false;
      return Compare(record.GetDateTime(name), ParseDateText(value), how);
    case 5:
    case 6: {
      if (record.IsEmpty(name)) return false;
      String number = StringReplaceAll(value, u"%USER_ID%", FloatToStr(userId));
      number = StringReplaceAll(number, u"%BRANCH_ID%", FloatToStr(branchId));
      return Compare(record.GetDouble(name), StrToFloat(number), how);
    }
    case 7:
      if (record.IsEmpty(name)) return false;
      return Compare(record.GetString(name), BooleanAsDigit(value), how);
    default: return true;
  }
}

}  // namespace

bool CheckTableActionRight(int actionNumber, TDataSet* roleActions, TDataSet* roleActionFields, TStrings* fieldIds,
                           double tableId) {
  if (tableId == 0) return true;
  if (!ReadableTable(roleActions)) return false;
  std::optional<RoleAction> chosen;
  {
    CursorKeeper keep(roleActions);
    const bool known = TableNamed(roleActions, tableId);
    chosen = ChooseRoleAction(roleActions, tableId, actionNumber + 1, known);
  }
  if (!chosen.has_value()) return false;
  if (roleActionFields != nullptr && fieldIds != nullptr)
    ListCoveredFields(roleActionFields, chosen->roleActionId, fieldIds);
  return true;
}

bool CheckExplicitTableActionRight(int actionNumber, TDataSet* roleActions, TDataSet* roleActionFields,
                                   TStrings* fieldIds, double tableId) {
  if (tableId == 0) return true;
  if (!ReadableTable(roleActions)) return false;
  {
    CursorKeeper keep(roleActions);
    if (!TableNamed(roleActions, tableId)) return false;
  }
  return CheckTableActionRight(actionNumber, roleActions, roleActionFields, fieldIds, tableId);
}

bool HasTableActionRow(int actionNumber, TDataSet* roleActions, double tableId) {
  if (tableId == 0) return true;
  if (!ReadableTable(roleActions)) return false;
  CursorKeeper keep(roleActions);
  return roleActions->Locate(u"Table_ID;Action_Type_ID", VarArrayOf({tableId, actionNumber + 1}), {});
}

TTableActions& GetTableActionRights(TTableActions& actions, TDataSet* roleActions, double tableId) {
  for (int a = 0; a < kTableActionCount; ++a) actions.erase(a);
  if (!ReadableTable(roleActions)) return actions;
  CursorKeeper keep(roleActions);
  const bool known = TableNamed(roleActions, tableId);
  TField* table = roleActions->FieldByName(u"Table_ID");
  TField* action = roleActions->FieldByName(u"Action_Type_ID");
  for (roleActions->First(); !roleActions->Eof(); roleActions->Next()) {
    const std::optional<double> t = NullableId(table);
    if (t.has_value() ? *t != tableId : known) continue;
    const std::optional<double> a = NullableId(action);
    if (!a.has_value()) {
      for (int n = 0; n < kTableActionCount; ++n) actions.insert(n);
      break;
    }
    if (*a >= 1 && *a <= kTableActionCount && *a == std::trunc(*a)) actions.insert(static_cast<int>(*a) - 1);
  }
  return actions;
}

bool CheckRecordAccessConditions(TPacker* record, TDataSet* roleActions, TDataSet* conditions, double branchId,
                                 double userId, double tableId) {
  if (!ReadableTable(roleActions)) return false;
  std::optional<RoleAction> chosen;
  {
    CursorKeeper keep(roleActions);
    chosen = ChooseRoleAction(roleActions, tableId, 3, std::nullopt);
  }
  if (!chosen.has_value()) return false;
  if (!ReadableTable(conditions)) return true;

  // Without a record every value is absent.
  TPacker empty(nullptr);
  TPacker& values = record != nullptr ? *record : empty;
  CursorKeeper keep(conditions);
  TField* roleAction = conditions->FieldByName(u"Role_Action_ID");
  TField* fieldId = conditions->FieldByName(u"Table_Field_ID");
  TField* type = conditions->FieldByName(u"Action_Condition_Type_Id");
  TField* value = conditions->FieldByName(u"VALUE");
  for (conditions->First(); !conditions->Eof(); conditions->Next()) {
    if (roleAction->IsNull() || roleAction->AsFloat() != chosen->roleActionId) continue;
    // A condition on a field the description lacks cannot be decided.
    const TFldInfo* field = GetFieldInfo(FieldFloat(fieldId));
    if (field == nullptr) return false;
    const double conditionType = FieldFloat(type);
    Comparison how;
    if (conditionType == 4) {
      if (!values.IsEmpty(field->FieldName)) return false;
      continue;
    }
    if (conditionType == 5) {
      if (values.IsEmpty(field->FieldName)) return false;
      continue;
    }
    if (conditionType == 1)
      how = Comparison::Equal;
    else if (conditionType == 2)
      how = Comparison::Greater;
    else if (conditionType == 3)
      how = Comparison::Less;
    else
      return false;  // an unknown kind of condition is not met
    const String wanted = value->IsNull() ? String() : value->AsString();
    if (!MeetsComparison(values, *field, wanted, how, branchId, userId)) return false;
  }
  return true;
}
