#pragma once
// Report templates behind the report service: the templates with their revision kept by the
// server, their files, the roles that may run them, the stored query texts, the archive of
// produced reports and the owner password of exported documents.

#include "server/db/Sqlite.h"

#include "Platform/Rtl/DateUtils.h"
#include "Utils/Data/MemData.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace serverdb {

class UserRights;

// The directories a template parameter may offer: Directory_ID, Table_ID, Table_Name and the
// display column Table.
std::unique_ptr<TdxMemData> ReportDirectoryList(Database& db, std::int64_t userId);

struct ReportDirectory {
  std::unique_ptr<TdxMemData> rows;
  String primaryKeyColumn;
};
// One directory by table name or by id as text; the user needs the view right on it (105).
ReportDirectory GetReportDirectory(Database& db, std::int64_t userId, const String& directory);

// Saves a template's name and category: a new one for an id of 0 or less, else the existing one
// (an unknown id raises). The revision grows by one at every save; returns the template's id.
// Needs the add or edit right on LM_TEMPLATES (105).
std::int64_t SetTemplate(Database& db, std::int64_t userId, double templateId, const String& name,
                         std::optional<std::int64_t> categoryId, TDateTime now);
// Deletes a template with its queries, parameters and roles. Needs the delete right (105).
void DelTemplate(Database& db, std::int64_t userId, double templateId);
// The template file; the edit right to write it, a role of the template (or the edit right, or
// being a system administrator) to read it. Reading a template without a file, or template 0 (a
// new one), gives empty bytes.
void SetTemplateBody(Database& db, std::int64_t userId, double templateId, const RawByteString& body, TDateTime now);
RawByteString GetTemplateBody(Database& db, std::int64_t userId, double templateId);

// Whether one of the user's roles is given the template.
bool CheckUserRoleRight(Database& db, std::int64_t userId, double templateId);

// The tables that make up a report template: the header, its queries, parameters and roles.
bool IsTemplateTable(const std::string& tableName);
// Who may read a template's file and queries: the template's roles, those who may edit templates
// and system administrators.
bool MayReadTemplate(Database& db, std::int64_t userId, std::int64_t templateId);
// A row of a template table is written or deleted only by a user who may edit templates
// (ESecurityRefusal 105), whatever operation carries it.
void RequireTemplateWrite(const UserRights& rights, const std::string& tableName);

// The text of a template's query by its SQL_ID; nullopt when there is none.
std::optional<std::string> TemplateSql(Database& db, double templateId, double sqlId);
// Whether a report text is one the server keeps for this user: a query of a template the user may
// run, or a trigger parameter's lookup when the user may run that trigger and view every table the
// text reads.
bool IsStoredReportSql(Database& db, const std::string& sql, std::int64_t userId);

// Keeps a produced report; the postfix is the file name's last four characters (".pdf", "xlsx").
// A template's report only for a user who may run the template (ESecurityRefusal 105).
std::int64_t SaveReportToArchive(Database& db, std::int64_t userId, std::optional<std::int64_t> templateId,
                                 const RawByteString& report, const String& postfix, const String& description,
                                 TDateTime now);

// The owner password of exported documents: a server setting, made once from random bytes when
// the database has none.
String GetOwnerPassword(Database& db);

}  // namespace serverdb
