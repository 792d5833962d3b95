#pragma once
// ExecInputCheckingTriggers and HandleCustomAuditEvent. SQLite cannot run the triggers' stored
// bodies; each trigger is answered by a C++ handler registered under its SYSTEM_TRIGGER_NAME.
// A trigger without a handler answers nothing.

#include "Utils/Packet/Packer.h"
#include "server/db/SaveRecords.h"

#include <functional>
#include <map>
#include <string>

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

// The answer packet text. Which triggers run: the one named by "CallButtonTriggerID"; else those
// of the type bound to "CallByEventOnFieldID" in INPUT_CHECKING_FIELDS; else every trigger of the
// table ("Call_On_Table_ID") and type ("Call_System_Trigger_Type_ID" + type). A refusal raises
// DbError (Kind::Unknown for a shown one, kErrSilent for a silent one).
AnsiString ExecInputCheckingTriggers(Database& db, TPacker& request, const SaveContext& context,
                                     const TriggerRegistry& triggers = DemoTriggers());

// "type", "text", "AuditID": a row of AUDIT_EVENTS.
void HandleCustomAuditEvent(Database& db, TPacker& request, const SaveContext& context);

// Caption message of the demo triggers' refusals ("Проверка данных").
inline constexpr int kCheckCaptionId = 20000;

}  // namespace serverdb
