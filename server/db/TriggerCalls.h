#pragma once
// ExecInputCheckingTriggers and HandleCustomAuditEvent. SQLite cannot run the triggers' stored
// bodies; each trigger is answered by a C++ handler registered under its SYSTEM_TRIGGER_NAME.
// A trigger without a handler answers nothing.

#include "Utils/Packet/Packer.h"
#include "server/db/Rights.h"
#include "server/db/SaveRecords.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace serverdb {

struct TriggerCall {
  Database& db;
  MetadataReader& meta;
  TPacker& request;
  TPacker& answer;
  const SaveContext& context;
  std::int64_t triggerId = 0;
  std::int64_t tableId = 0;
  int type = 0;

  // A handler reads a table for its caller as GetTableData would: with the caller's view right
  // (ESecurityRefusal 105).
  void RequireRead(std::int64_t table) const {
    if (context.rights != nullptr) context.rights->RequireRead(table);
  }
  // The same, and the source to read the table's rows from: those the caller's view conditions let
  // be read (VisibleRows).
  std::string ReadableRows(std::int64_t table) const;
};

using TriggerHandler = std::function<void(TriggerCall&)>;

class TriggerRegistry {
 public:
  // Names are matched without regard to letter case.
  void Register(const std::string& name, TriggerHandler handler);
  const TriggerHandler* Find(const std::string& name) const;

 private:
  std::map<std::string, TriggerHandler> handlers_;
};

// The triggers of the demo database.
const TriggerRegistry& DemoTriggers();

// Whether the trigger's roles let the user run it: a trigger with role rows runs only for a holder
// of one of them; without rows, for all.
bool TriggerRolesAllow(Database& db, std::int64_t userId, std::int64_t triggerId);

// The answer packet text. Which triggers are selected: the one named by "CallButtonTriggerID"; else
// those of the type bound to "CallByEventOnFieldID" in INPUT_CHECKING_FIELDS; else every trigger of
// the table ("Call_On_Table_ID") and type ("Call_System_Trigger_Type_ID" + type). Of these, those
// whose roles leave the user out do not run (a named one is refused, kErrNotAllowed); with rights,
// each needs the view right on its table (ESecurityRefusal 105), and its handler reads within them.
// A trigger's refusal raises DbError (Kind::Unknown for a shown one, kErrSilent for a silent one).
AnsiString ExecInputCheckingTriggers(Database& db, TPacker& request, const SaveContext& context,
                                     const TriggerRegistry& triggers = DemoTriggers());

// A test call ("Call_System_Trigger_Test" holds the body) runs no handler: the body is checked as
// far as SQLite's double can (quotes, parentheses, comments and BEGIN ... END closed) and refused
// with kErrBadRequest naming the line. Only administrators may test.
bool IsTriggerTest(TPacker& request);
// The fault of a body, with its line ("Строка 3: ..."); empty when none was found.
std::string TriggerBodyFault(std::string_view body);

// "type", "text", "AuditID": a row of AUDIT_EVENTS.
void HandleCustomAuditEvent(Database& db, TPacker& request, const SaveContext& context);

// Caption message of the demo triggers' refusals ("Проверка данных").
inline constexpr int kCheckCaptionId = 20000;

}  // namespace serverdb
