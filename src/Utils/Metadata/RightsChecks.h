#pragma once
// The user's rights on tables and records, decided from the role tables loaded at logon
// ("Role_Action_ID", "Table_ID", "Action_Type_ID" of the role actions; the fields they cover; the
// conditions a record must meet). Actions are numbered from 0 (0 view, 1 add, 2 edit, 5 search
// window, 6 export); the tables hold the number + 1. Every function leaves the data sets on the
// rows they were on and gives their controls back, however it ends.

#include "Platform/Db/DataSet.h"
#include "Utils/Packet/Packer.h"

#include <optional>
#include <set>
#include <vector>

struct TTableInfo;
struct TTableReference;

// The seven actions a table can have.
inline constexpr int kTableActionCount = 7;
using TTableActions = std::set<int>;

// Whether a role action allows the action on the table; table id 0 allows everything. When both
// the covered-fields table and a list are given, the list receives the ids of the fields that the
// chosen role action covers, as text.
bool CheckTableActionRight(int actionNumber, TDataSet* roleActions, TDataSet* roleActionFields, TStrings* fieldIds,
                           double tableId);
// As CheckTableActionRight, but only when some row names the table itself.
bool CheckExplicitTableActionRight(int actionNumber, TDataSet* roleActions, TDataSet* roleActionFields,
                                   TStrings* fieldIds, double tableId);
// Whether a row names exactly this table and action.
bool HasTableActionRow(int actionNumber, TDataSet* roleActions, double tableId);
// Replaces the actions 0 to 6 of the set by those the roles allow on the table.
TTableActions& GetTableActionRights(TTableActions& actions, TDataSet* roleActions, double tableId);
// The role actions that bear on one table (the rows naming it or every table, in their order), read
// in one walk: a window opening asks several questions of them, each of which would walk the role
// actions again. Valid while the role actions stand as they were read.
class TTableRoleActions {
 public:
  TTableRoleActions(TDataSet* roleActions, double tableId);

  double TableId() const { return tableId_; }
  bool Readable() const { return readable_; }
  // The role action that allows the action on the table, as CheckTableActionRight chooses it.
  std::optional<double> ActionRoleAction(int actionNumber) const;
  // The role action whose conditions a record must meet to be edited.
  std::optional<double> EditRoleAction() const;

  struct Row {
    double roleActionId;
    std::optional<double> tableId;
    std::optional<double> actionTypeId;
  };
  const std::vector<Row>& Rows() const { return rows_; }
  // Whether some row names the table itself.
  bool Named() const { return named_; }

 private:
  double tableId_;
  bool readable_ = false;
  bool named_ = false;
  std::vector<Row> rows_;
};

// The same questions answered from the rows read once.
bool CheckTableActionRight(int actionNumber, const TTableRoleActions& roles, TDataSet* roleActionFields,
                           TStrings* fieldIds);
TTableActions& GetTableActionRights(TTableActions& actions, const TTableRoleActions& roles);
bool CheckRecordAccessConditions(TPacker* record, const TTableRoleActions& roles, TDataSet* conditions,
                                 double branchId, double userId);

// Whether the record (its values under the field names) meets every condition of the role action
// that allows editing the table. A condition that cannot be decided is not met: the record then
// opens read-only.
bool CheckRecordAccessConditions(TPacker* record, TDataSet* roleActions, TDataSet* conditions, double branchId,
                                 double userId, double tableId);

// Action numbers the windows ask about beside view (0), add (1) and edit (2).
inline constexpr int kActionDeleteNumber = 3;

// Whether the logged-on user's roles allow the action on the table, as loaded at logon: a window
// offers no tool for what the roles refuse. True while no rights are loaded (the server decides).
bool UserMayAct(int actionNumber, double tableId);
// Whether a window offers adding (1), changing (2) or deleting (3) records of the table: the table
// takes it (its User_Can_* flag) and the user's roles allow it.
bool TableOffers(const TTableInfo& table, int actionNumber);
// Whether the user may read the rows a reference lists (for a bundle, the bundle table's too).
bool UserMayRead(const TTableReference& reference);
// A refusal that names the action and the table: "Нет прав на удаление записей таблицы «…»".
String NoRightText(int actionNumber, const String& tableCaption);
