#include "server/db/Version.h"

#include "server/db/Schema.h"

namespace serverdb {

std::optional<ServerVersionInfo> GetServerVersion(Database& db) {
  Statement st(db, "SELECT VERSION, VERSION_DATE FROM SERVER_VERSION LIMIT 1");
  if (!st.Step()) return std::nullopt;
  ServerVersionInfo info;
  info.version = rtl::Utf8ToString(st.Text(0));
  TDateTime date = 0;
  if (!st.IsNull(1) && TrySqlToDateTime(st.Text(1), date)) info.date = date;
  return info;
}

void SetServerVersion(Database& db, const ServerVersionInfo& info) {
  Transaction tx(db);
  db.Exec("DELETE FROM SERVER_VERSION");
  Statement st(db, "INSERT INTO SERVER_VERSION (VERSION, VERSION_DATE) VALUES (?, ?)");
  st.Bind(1, rtl::StringToUtf8(info.version));
  if (info.date)
    st.Bind(2, DateTimeToSql(*info.date));
  else
    st.BindNull(2);
  st.Run();
  tx.Commit();
}

std::vector<ProgramFile> GetProgramFiles(Database& db) {
  std::vector<ProgramFile> out;
  Statement st(db, "SELECT FILE_NAME, BODY FROM PROGRAM_FILES ORDER BY PROGRAM_FILE_ID");
  while (st.Step()) out.push_back({rtl::Utf8ToString(st.Text(0)), st.Blob(1)});
  return out;
}

void PutProgramFile(Database& db, const ProgramFile& file) {
  const String& n = file.fileName;
  if (n.empty() || n == u"." || n == u".." || n.find_first_of(u"/\\:") != String::npos || n.find(u'\0') != String::npos)
    throw Exception(u"Недопустимое имя файла программы: " + n);
  Statement st(db,
               "INSERT INTO PROGRAM_FILES (FILE_NAME, BODY) VALUES (?, ?) "
               "ON CONFLICT (FILE_NAME) DO UPDATE SET BODY = excluded.BODY");
  st.Bind(1, rtl::StringToUtf8(n)).BindBlob(2, file.body).Run();
}

}  // namespace serverdb
