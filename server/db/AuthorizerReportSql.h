#pragma once
// Report SQL (GetQueryResult, TestSQL, the queries of GenerateReport) is SQL text by design. It
// runs only when it is one statement that reads, and only when it equals a text the server
// stores (a template query, a trigger parameter's lookup) or its user may edit report templates.
// While it is prepared an SQLite authorizer lets it read only the tables the metadata describes,
// never the internal ones (sessions, sequences), and gives NULL for every column the metadata
// does not describe (password hashes and salts); anything but reading is denied.

#include "Utils/Packet/Packer.h"
#include "server/db/QueryReply.h"
#include "server/db/Reports.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace serverdb {

struct ReportSqlRequest {
  std::string sql;
  std::int64_t userId = 0;
  // Values for named parameters of the text (":NAME"); names the text lacks are passed over.
  std::vector<std::pair<std::string, BindValue>> parameters;
  // The text comes from the stored file of a template the user may run.
  bool fromTemplateFile = false;
};

// The rows as reply table 0 (a reply packet text); columnsOnly: the columns without rows (TestSQL).
// Raises kErrNotAllowed for a text that may not run, kErrSql when SQLite refuses it.
AnsiString RunReportSql(Database& db, const ReportSqlRequest& request, bool columnsOnly = false);

// The tables a report text reads, upper case. Raises kErrNotAllowed for a text that does more than
// read, and as SQLite does for one that does not prepare.
std::set<std::string> TablesReadBy(Database& db, const std::string& sql);

// The user's roles allow editing the table (a role action without a table or action allows all).
bool CanEditTable(Database& db, std::int64_t userId, const std::string& tableName);
inline bool CanEditReportTemplates(Database& db, std::int64_t userId) {
  return CanEditTable(db, userId, "LM_TEMPLATES");
}

// The audit settings window's script (regenerate the audit triggers), as the database knows it
// (UTF-8, lines joined by single line feeds, none after the last).
const std::string& AuditSettingsScript();
// SQLite has no triggers of that kind, so the script's lasting effect is emulated: every audited
// table gets the dynamic link of AUDIT_EVENTS.PRIMARY_KEY_VALUE it lacks. False when the text is
// not that script, character for character; kErrNotAllowed for a user who may not edit
// AUDIT_SETTINGS.
bool RunAuditSettingsScript(Database& db, const std::string& sql, std::int64_t userId);
// The audit triggers of the stored settings, made as the script makes them (without its dynamic
// links): a database seeded with settings records what they name from the start.
void MakeAuditTriggersOfSettings(Database& db);

// Registers GetTableName(id) and GetTableID(name) for the texts of report templates.
void RegisterReportFunctions(Database& db);

}  // namespace serverdb
