#pragma once
// The documents the double makes for a report run. The template's queries run in order through the
// report-SQL checks with the run's values bound by name; their rows and the run's values become the
// data sets a template names: "mdPARAMS"/"dsPARAMS" (one record: each parameter, "_BEG" and "_END"
// of a period, "UserName") and "mdDATA"/"dsDATA" followed by the query's name. By the run's format:
//   0, 1, 3  the template's workbook filled (Office Open XML);
//   2        its print body prepared and written as a PDF without protection;
//   5        its print body prepared, answered as FastReport's prepared report (.fp3; the client
//            protects the PDF);
//   4        its text body, each <TEMP_VAR name> replaced by the value or first-row field of that
//            name, followed by the first query's rows;
//   6 to 11  the first query's rows laid out as an HTML table (6), a PDF (7), a workbook (8, 11),
//            RTF (9) and text (10): the double runs no JRXML body.
// Any other format, and a template without the body its format needs, is refused (DbError).

#include "server/db/QuerySqlite.h"
#include "server/db/Sqlite.h"

#include "Utils/Packet/Packer.h"

#include <string>
#include <utility>
#include <vector>

namespace serverdb {

// The values of a run's or a lookup's "Parameter<k>" entries bound to the text's ":NAME" (spelled
// as the text spells it); a period binds ":NAME_BEG" and ":NAME_END" too.
std::vector<std::pair<std::string, BindValue>> ReportParameterBindings(TPacker& packet, const std::string& sql);

// The document of one run, for a user allowed to run the template (else ESecurityRefusal 105).
RawByteString GenerateReportDocument(Database& db, std::int64_t userId, const String& userName, TPacker& packet);

// A workbook whose first sheet has a title row, a row of the columns' captions and a row of tags
// of the data set (`<#dataSet.COLUMN>`), for templates made by code.
RawByteString TaggedWorkbook(const String& title, const String& dataSet, const std::vector<std::pair<String, String>>& columns);

}  // namespace serverdb
