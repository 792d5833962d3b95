#pragma once
// The replies that load the client's local tables: the message texts and languages, the database
// description (ten metadata tables), the directory list and each directory's rows, and the
// accounting delimiters of the logon.

#include "server/db/Sqlite.h"

#include "Platform/Rtl/DateUtils.h"
#include "Utils/Data/MemData.h"
#include "Utils/Packet/Packer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace serverdb {

class UserRights;

// The language whose texts fill in for a message another language lacks.
inline constexpr int kDefaultLanguage = 1;

// GetMessages: table 0 the messages of the language (Message_ID, Message), table 1 the languages
// (LANG_SUPPORTED_ID, Caption), and SERVER_NAME when one is given.
void WriteMessages(Database& db, TPacker& reply, const String& serverName, int language = kDefaultLanguage);

// GetDBDescription: the ten metadata tables as reply tables 0 to 9, each in the row order the
// client's lookups rely on.
void WriteDBDescription(Database& db, TPacker& reply);

// GetDirectories: the directories the user may load, by Directory_ID, with the display column
// Table. Empty for a user without roles; otherwise the system's directories and the business
// directories the roles may view.
std::unique_ptr<TdxMemData> DirectoryList(Database& db, std::int64_t userId);

// GetDirectory: every row of one directory, with link display columns (and lvl for the menu).
// A directory the user's list does not hold is refused (ESecurityRefusal 105); an unknown one raises.
std::unique_ptr<TdxMemData> DirectoryRows(Database& db, std::int64_t userId, double directoryId);

// The rows of a table in directory form: with rights, only the rows their view conditions let be
// read (the view right itself is the caller's to check); without, all, for the server's own use.
std::unique_ptr<TdxMemData> TableRows(Database& db, std::int64_t tableId, const UserRights* rights = nullptr);

// GetSystemDelimiter: System_Delimiter_ID and System_Delimiter of a user (all when the name is empty).
std::unique_ptr<TdxMemData> SystemDelimiterRows(Database& db, const String& userName);

// A write to a table changes its directory's Changed_At, so that cached copies are fetched again.
// The mark only moves forward: to the present, and at least a second past the mark before, so
// that a copy fetched within the second of one change is still older than the next change.
void TouchDirectory(Database& db, std::int64_t tableId, TDateTime now);
// A saved row of DIRECTORIES gets its mark from the server as a change does, whatever Changed_At
// the save carried (a client's date without its time would move it back). previous: the row's
// mark before the save (empty for none).
void StampDirectory(Database& db, std::int64_t directoryId, const std::string& previous, TDateTime now);

// The SQL text of the display value of a link: the preview fields of the linked table (in their
// order, with their prefixes), else its column named like the key without "_ID". keyExpression
// is the statement text holding the linked key (an alias and column the caller checked). Empty
// when the linked table has nothing to show. With rights, a linked row their view conditions keep
// out shows nothing.
std::string DisplayExpression(Database& db, std::int64_t linkedTableId, const std::string& keyExpression,
                              const UserRights* rights = nullptr);
// The table a link column points to: its type-2 or type-3 reference, else the table whose key has
// the column's name; 0 when none.
std::int64_t LinkedTable(Database& db, std::int64_t tableId, const std::string& column);

}  // namespace serverdb
