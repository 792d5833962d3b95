#pragma once
// Server administration: who is connected, ending their sessions, pausing the server, the audit
// events that clients report, and the alerts waiting for a user.

#include "server/db/Sqlite.h"

#include "Platform/Rtl/DateUtils.h"
#include "Utils/Data/MemData.h"

#include <cstdint>
#include <memory>

namespace serverdb {

// The open sessions: Distinguished_Name, Address, Branch, MacAddress, Connected_At, Language.
std::unique_ptr<TdxMemData> ConnectedUsers(Database& db, std::int64_t callerId);
// Ends the open sessions of a user from an address (every address when it is empty); returns how
// many. Only a system administrator may (105).
// The caller's own session (its key given) is never among those closed.
int DisconnectUser(Database& db, std::int64_t callerId, const String& name, const String& address, TDateTime now,
                   const std::string& callerSessionHash = std::string());

// 1 running, 0 paused. Only a system administrator changes it (105). While paused, other users'
// calls are refused with 107 by RequireServerRunning.
void SetServerStatus(Database& db, std::int64_t callerId, int status);
int GetServerStatus(Database& db);
void RequireServerRunning(Database& db, std::int64_t userId);

// HandleCustomAuditEvent: keeps the event; returns its row id.
std::int64_t AddAuditEvent(Database& db, std::int64_t userId, const String& type, const String& text, double auditId,
                           TDateTime now);

// GetAlerts: the user's undelivered alerts as "PreviewText:…\nTable_id:…\nPk_id:…\n\n" records,
// marked delivered.
String TakeAlerts(Database& db, std::int64_t userId);

}  // namespace serverdb
