#pragma once
// Report SQL (GetQueryResult, TestSQL, the queries of GenerateReport) is SQL text by design. It
// runs only when it is one statement that reads, and only when it equals a text the server
// stores (a template query, a trigger parameter's lookup) or its user may edit report templates.
// While it is prepared an SQLite authorizer lets it read only the tables the metadata describes,
// never the internal ones (sessions, sequences), and gives NULL for every column the metadata
// does not describe (password hashes and salts); anything but reading is denied.

#include "Utils/Packer.h"
#include "server/db/QueryReply.h"

#include <string>
#include <utility>
#include <vector>

namespace serverdb {

struct ReportSqlRequest {
  std::string sql;
  std::int64_t userId = 0;
  // Values for named parameters of the text (":NAME"); names the text lacks are passed over.
  std::vector<std::pair<std::string, BindValue>> parameters;
};

// The rows as reply table 0 (a reply packet text); columnsOnly: the columns without rows (TestSQL).
// Raises kErrNotAllowed for a text that may not run, kErrSql when SQLite refuses it.
AnsiString RunReportSql(Database& db, const ReportSqlRequest& request, bool columnsOnly = false);

// A text the server stores: a template query or a trigger parameter's lookup query.
bool IsStoredReportSql(Database& db, const std::string& sql);
// The user's roles allow editing LM_TEMPLATES.
bool CanEditReportTemplates(Database& db, std::int64_t userId);

// Registers GetTableName(id) and GetTableID(name) for the texts of report templates.
void RegisterReportFunctions(Database& db);

}  // namespace serverdb
