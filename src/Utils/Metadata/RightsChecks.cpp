/*
 * Decides what a user may do with a table or record by matching rows of role actions, where a null
 * table or action stands for any. TTableRoleActions reads the rows that bear on one table into
 * memory; the checks then choose one row, or gather a set of actions, from that copy. The chosen
 * row's id is the key into the two other tables: the fields it covers and the conditions a record
 * must meet. The overloads taking a data set build that copy and pass it on, while the window
 * helpers at the end ask about the logged-on user.
 */
#include "Utils/Metadata/RightsChecks.h"

#include "Utils/Data/FieldValues.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Text/TextUtils.h"

#include <cmath>
#include <optional>

namespace {

using utils::CursorKeeper;
using utils::FieldNumber;

// An id column; nothing for null.
std::optional<double> NullableId(const TField* field) {
  if (field->IsNull()) return std::nullopt;
  return field->AsFloat();
}

using RoleRow = TTableRoleActions::Row;

// The role action that decides an action on a table: of the rows that match (table and action
// named or left open), the last one taken wins, so a row naming the table beats a row for every
// table and a row naming the action beats a row for every action. With tableKnown unset, a table
// counts as named once a row naming it has been taken.
std::optional<RoleRow> ChooseRoleAction(const std::vector<RoleRow>& rows, double tableId, double actionTypeId,
                                    std::optional<bool> tableKnown) {
  // Row order matters when tableKnown is unset. Ask for table 5 and action 3 with rows 10 (any,
  // any), 11 (table 5, any), 12 (any, action 3): 10 is taken, 11 replaces it, and 12 is passed
  // over because the table is now named, so 11 wins. In the order 10, 12, 11, row 12 is taken and
  // 11 is passed over for leaving the action open, so 12 wins.
  std::optional<RoleRow> chosen;
  for (const RoleRow& r : rows) {
    const std::optional<double>& t = r.tableId;
    const std::optional<double>& a = r.actionTypeId;
    if (t.has_value() && *t != tableId) continue;
    if (a.has_value() && *a != actionTypeId) continue;
    // A given tableKnown of true shuts out the open-table rows from the start, even when no row
    // naming the table fits the action; the result is then nothing.
    const bool known = tableKnown.has_value() ? *tableKnown : chosen.has_value() && chosen->tableId.has_value();
    if (!t.has_value() && known) continue;
    if (!a.has_value() && chosen.has_value() && chosen->actionTypeId.has_value()) continue;
    chosen = r;
  }
  return chosen;
}

// Whether every column reads in place from the memory table's records as the field reads it.
bool NumbersInPlace(std::initializer_list<const TdxMemField*> columns) {
  // One column that is missing or not a plain number sends the whole read to the cursor walk.
  for (const TdxMemField* c : columns)
    if (c == nullptr || !TdxMemRecordReader::IsNumber(c)) return false;
  return true;
}

bool ReadableTable(TDataSet* ds) { return ds != nullptr && ds->Active(); }

void ListCoveredFields(TDataSet* roleActionFields, double roleActionId, TStrings* fieldIds) {
  // Cleared before the check, so an unreadable table leaves an empty list, not ids from an earlier
  // call.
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

// Swaps the words wherever they occur in the text; a value already written as 1 or 0 passes
// through unchanged.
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
  // In the types handled here an empty field fails before the condition's value is parsed,
  // whichever comparison is asked.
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
      // The placeholders must be filled in before the text is turned into a number: for user 42,
      // %USER_ID% becomes 42 and is compared with the field as that number.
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

// With a null or closed data set the object stays unreadable and holds no rows, so both choices of
// a role action give nothing. The rows are a copy: later changes to the role actions do not reach
// it.
TTableRoleActions::TTableRoleActions(TDataSet* roleActions, double tableId) : tableId_(tableId) {
  readable_ = ReadableTable(roleActions);
  if (!readable_) return;
  // Only the choice of a role action reads its id: the sets of actions never needed the column.
  TField* roleAction = roleActions->FindField(u"Role_Action_ID");
  TField* table = roleActions->FieldByName(u"Table_ID");
  TField* action = roleActions->FieldByName(u"Action_Type_ID");
  const auto take = [this](double id, std::optional<double> t, std::optional<double> a) {
    // Rows of other tables are dropped here, so named_ is set by a row for this table whatever its
    // action, and rows_ keeps the source order that the choice depends on.
    if (t.has_value() && *t != tableId_) return;
    if (t.has_value()) named_ = true;
    rows_.push_back({id, t, a});
  };
  // The roles' rows are read in place where the table keeps them so: the cursor stays put.
  if (auto* mem = dynamic_cast<TdxCustomMemData*>(roleActions); mem != nullptr && mem->State() == dsBrowse) {
    const TdxMemRecordReader reader(*mem);
    const TdxMemField* id = reader.Find(roleAction);
    const TdxMemField* t = reader.Find(table);
    const TdxMemField* a = reader.Find(action);
    if (NumbersInPlace({id, t, a})) {
      // Null is tested first because it means any table or any action and must not turn into a
      // number.
      const auto value = [](const std::uint8_t* record, const TdxMemField* f) -> std::optional<double> {
        if (TdxMemRecordReader::IsNull(record, f)) return std::nullopt;
        return TdxMemRecordReader::Number(record, f);
      };
      for (int i = 0; i < reader.Count(); ++i) {
        const std::uint8_t* record = reader.Record(i);
        take(TdxMemRecordReader::Number(record, id), value(record, t), value(record, a));
      }
      return;
    }
  }
  CursorKeeper keep(roleActions);
  for (roleActions->First(); !roleActions->Eof(); roleActions->Next())
    take(FieldNumber(roleAction), NullableId(table), NullableId(action));
}

// Passing named_ means that once some row names the table, open-table rows no longer count for any
// action. With rows (table 5, action 1) and (any, any), action number 2 on table 5 looks for 3 and
// finds nothing.
std::optional<double> TTableRoleActions::ActionRoleAction(int actionNumber) const {
  if (!readable_) return std::nullopt;
  const std::optional<RoleRow> chosen = ChooseRoleAction(rows_, tableId_, actionNumber + 1, named_);
  if (!chosen.has_value()) return std::nullopt;
  return chosen->roleActionId;
}

std::optional<double> TTableRoleActions::EditRoleAction() const {
  if (!readable_) return std::nullopt;
  // The 3 is the stored form of edit, number 2 plus 1. With tableKnown unset, only a taken row
  // counts as naming the table, so the rows (table 5, action 1) and (any, any) do give the second
  // one here, unlike in ActionRoleAction.
  const std::optional<RoleRow> chosen = ChooseRoleAction(rows_, tableId_, 3, std::nullopt);
  if (!chosen.has_value()) return std::nullopt;
  return chosen->roleActionId;
}

bool CheckTableActionRight(int actionNumber, const TTableRoleActions& roles, TDataSet* roleActionFields,
                           TStrings* fieldIds) {
  if (roles.TableId() == 0) return true;
  const std::optional<double> chosen = roles.ActionRoleAction(actionNumber);
  // On a refusal, as for table id 0, the list is left as the caller passed it.
  if (!chosen.has_value()) return false;
  if (roleActionFields != nullptr && fieldIds != nullptr) ListCoveredFields(roleActionFields, *chosen, fieldIds);
  return true;
}

bool CheckTableActionRight(int actionNumber, TDataSet* roleActions, TDataSet* roleActionFields, TStrings* fieldIds,
                           double tableId) {
  // Answered before the role actions are touched, so table id 0 is allowed even when they are null
  // or closed.
  if (tableId == 0) return true;
  return CheckTableActionRight(actionNumber, TTableRoleActions(roleActions, tableId), roleActionFields, fieldIds);
}

bool CheckExplicitTableActionRight(int actionNumber, TDataSet* roleActions, TDataSet* roleActionFields,
                                   TStrings* fieldIds, double tableId) {
  if (tableId == 0) return true;
  const TTableRoleActions roles(roleActions, tableId);
  // Named() may come from a row for another action; the call below still has to find one that fits
  // this action.
  if (!roles.Named()) return false;
  return CheckTableActionRight(actionNumber, roles, roleActionFields, fieldIds);
}

bool HasTableActionRow(int actionNumber, TDataSet* roleActions, double tableId) {
  if (tableId == 0) return true;
  if (!ReadableTable(roleActions)) return false;
  CursorKeeper keep(roleActions);
  // Both columns must match, so rows that leave the table or action open do not count here. Locate
  // moves the cursor, hence the keeper above.
  return roleActions->Locate(u"Table_ID;Action_Type_ID", VarArrayOf({tableId, actionNumber + 1}), {});
}

TTableActions& GetTableActionRights(TTableActions& actions, const TTableRoleActions& roles) {
  // Only 0 to 6 are removed; other numbers the caller keeps in the set survive. Unreadable roles
  // have no rows, so nothing is put back.
  for (int a = 0; a < kTableActionCount; ++a) actions.erase(a);
  for (const RoleRow& r : roles.Rows()) {
    // The same rule as in ActionRoleAction: a table with rows of its own takes nothing from the
    // open ones.
    if (!r.tableId.has_value() && roles.Named()) continue;
    const std::optional<double>& a = r.actionTypeId;
    if (!a.has_value()) {
      for (int n = 0; n < kTableActionCount; ++n) actions.insert(n);
      // An open action grants all seven, so later rows could add nothing.
      break;
    }
    // The range and whole-number tests come before the cast: 3 gives action 2, while 0, 8 and 2.5
    // are skipped.
    if (*a >= 1 && *a <= kTableActionCount && *a == std::trunc(*a)) actions.insert(static_cast<int>(*a) - 1);
  }
  return actions;
}

TTableActions& GetTableActionRights(TTableActions& actions, TDataSet* roleActions, double tableId) {
  return GetTableActionRights(actions, TTableRoleActions(roleActions, tableId));
}

bool CheckRecordAccessConditions(TPacker* record, TDataSet* roleActions, TDataSet* conditions, double branchId,
                                 double userId, double tableId) {
  return CheckRecordAccessConditions(record, TTableRoleActions(roleActions, tableId), conditions, branchId, userId);
}

bool CheckRecordAccessConditions(TPacker* record, const TTableRoleActions& roles, TDataSet* conditions,
                                 double branchId, double userId) {
  const std::optional<double> chosen = roles.EditRoleAction();
  // No role action for editing refuses the record outright. Once there is one, conditions only
  // narrow it: an unreadable table or no rows for that role action leaves the record editable, and
  // the first unmet condition ends the walk.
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
    if (roleAction->IsNull() || roleAction->AsFloat() != *chosen) continue;
    // A condition on a field the description lacks cannot be decided.
    const TFldInfo* field = GetFieldInfo(FieldNumber(fieldId));
    if (field == nullptr) return false;
    const double conditionType = FieldNumber(type);
    Comparison how;
    // Kinds 4 (must be empty) and 5 (must be filled) are settled first, as they need neither the
    // condition's value nor the field's data type.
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

bool UserMayAct(int actionNumber, double tableId) {
  // This test must come first: CheckTableActionRight refuses when the role actions are unreadable,
  // which would take every tool away before rights are loaded.
  if (dmMain == nullptr || !ReadableTable(dmMain->mdUserRolesActions)) return true;
  return CheckTableActionRight(actionNumber, dmMain->mdUserRolesActions, nullptr, nullptr, tableId);
}

bool TableOffers(const TTableInfo& table, int actionNumber) {
  // Actions without a flag of their own, such as view or export, rest on the roles alone. A
  // cleared flag answers without reading the roles.
  const bool taken = actionNumber == 1   ? table.UserCanInsert
                     : actionNumber == 2 ? table.UserCanUpdate
                     : actionNumber == kActionDeleteNumber ? table.UserCanDelete
                                                            : true;
  return taken && UserMayAct(actionNumber, table.TableId);
}

bool UserMayRead(const TTableReference& reference) {
  // The bundle table is asked about only for reference type 4, and both tables must then be
  // viewable.
  return UserMayAct(0, reference.ForeignTableId) &&
         (reference.ReferenceTypeId != 4 || UserMayAct(0, reference.BundleTableId));
}

String NoRightText(int actionNumber, const String& tableCaption) {
  // Each phrase is in the case that follows "на", so a new one must fit the same sentence. Numbers
  // without a phrase, 4 among them, get the general wording.
  String action;
  switch (actionNumber) {
    case 0: action = u"просмотр записей"; break;
    case 1: action = u"добавление записей"; break;
    case 2: action = u"изменение записей"; break;
    case kActionDeleteNumber: action = u"удаление записей"; break;
    case 5: action = u"расширенный поиск записей"; break;
    case 6: action = u"выгрузку записей"; break;
    default: action = u"это действие над записями"; break;
  }
  return u"Нет прав на " + action + u" таблицы «" + tableCaption + u"»";
}
