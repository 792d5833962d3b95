#pragma once
// GetTableData and GetQuickSearchResult: a search request packet becomes one SELECT, built from
// the metadata, with every value bound; the rows come back as table 0 of the reply packet.

#include "Utils/Packet/Packer.h"
#include "server/db/QueryReply.h"

namespace serverdb {

// The statement a request asks for, before it runs.
struct SearchStatement {
  // The tables whose rows it reads, as the request names them.
  std::vector<std::int64_t> tables;
  std::string sql;
  Bindings bindings;
  std::vector<ReplyColumn> columns;
};

// Raises DbError for a request that names an unknown table or field, gives a value of the wrong
// type or carries a fragment outside the grammar; nothing has run then.
class UserRights;

// With rights, the conditions of the user's view rights narrow the rows of each table read.
SearchStatement BuildSearch(MetadataReader& meta, TPacker& request, const UserRights* rights = nullptr);
SearchStatement BuildQuickSearch(MetadataReader& meta, TPacker& request, const UserRights* rights = nullptr);

// The reply packet texts. With rights, each table read needs the view right (ESecurityRefusal
// 105 before the statement runs).
AnsiString GetTableData(Database& db, TPacker& request, const UserRights* rights = nullptr);
AnsiString GetQuickSearchResult(Database& db, TPacker& request, const UserRights* rights = nullptr);

// A value of a request parameter read as a number: numeric parameters as they are, texts only
// when the whole text is a number ("," or "." as the separator). Empty: no value. Raises
// kErrWrongType otherwise.
std::optional<double> NumberParameter(TPacker& packet, const String& name);

}  // namespace serverdb
