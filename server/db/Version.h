#pragma once
// The program version the server offers and the program files behind it. An empty database
// offers none: the double then answers with the client's own version, so no update is offered.

#include "server/db/Sqlite.h"

#include "Platform/Rtl/DateUtils.h"

#include <optional>
#include <vector>

namespace serverdb {

struct ServerVersionInfo {
  String version;  // four-part "1.0.0.1"
  std::optional<TDateTime> date;
};

std::optional<ServerVersionInfo> GetServerVersion(Database& db);
void SetServerVersion(Database& db, const ServerVersionInfo& info);

struct ProgramFile {
  String fileName;        // a bare file name, never a path
  RawByteString body;
};

std::vector<ProgramFile> GetProgramFiles(Database& db);
// Adds or replaces a file. A name with a folder part, "..", or nothing is refused.
void PutProgramFile(Database& db, const ProgramFile& file);

}  // namespace serverdb
