#pragma once
// The local copy of the server's directories: one file per directory and one of the directory list
// in the cache folder, each the memory table's binary stream. A directory is fetched again only when
// it is new, its Changed_At moved forward, its file is missing or unusable, or it is the menu.
//
// The loop lives here, apart from the store, so that the remote calls come in as routines: the
// directory fetch goes through the store's current instance, and a reconnect inside it (which
// replaces the store) lets the loop go on with the new one.

#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/Strings.h"

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class TComponent;
class TDataSet;
class TdxMemData;
class TdxCustomMemData;
class TdxMemRecordReader;
struct TdxMemField;

namespace dynoforms {

inline constexpr char16_t kDirectoryListFileName[] = u"_dirDIRECTORIES.md";
// Link class of tables picked by search: never held locally.
inline constexpr double kSearchPickedClass = 3;

// folder + "_dir" + the directory id's text + ".md"
String DirectoryFileName(const String& folder, const String& directoryIdText);

// The owner's memory table of that component name, made (a TdxMemDataFast owned by the owner) when
// it has none.
TdxMemData* FindOrCreateTable(TComponent* owner, const String& name);

// A cache file is only ever replaced whole: written beside it and renamed into place (a closed
// table deletes it). Raises EInOutError when it cannot be written; the old file then stays.
void ReplaceCacheFile(TdxCustomMemData* table, const String& fileName);

// Labels, visibility and widths of a directory table's fields from the table-fields metadata.
void SetupDirectoryFields(TDataSet* table, TDataSet* tablesFields, double tableId);

// The rows of the table-fields metadata by table, gathered in one walk of a memory table: a field
// is then looked for among its own table's rows. A search of the metadata ("Table_ID;Field_Name")
// reads every row for a field it lacks, and directories show such fields (the names of what their
// ids point to). Holds only while the metadata's rows stay as they were.
class TTableFieldRows {
 public:
  static constexpr int kAskLocate = -2;

  // With tableIds, only the rows of those tables are gathered (a load wants a few dozen tables of
  // thousands); Find of another table answers kAskLocate.
  explicit TTableFieldRows(TDataSet* tablesFields, std::vector<double> tableIds = {});
  ~TTableFieldRows();
  TTableFieldRows(const TTableFieldRows&) = delete;
  TTableFieldRows& operator=(const TTableFieldRows&) = delete;

  // The row (from 0, in the table's order) that Locate of the table id and field name finds; -1
  // when none; kAskLocate where only Locate's own conversions can tell (not a memory table, a
  // table id that is no whole number, a name that is not plain ASCII or longer than the column).
  int Find(double tableId, const String& fieldName) const;

 private:
  std::unique_ptr<TdxMemRecordReader> reader_;
  const TdxMemField* tableId_ = nullptr;
  const TdxMemField* name_ = nullptr;
  int nameSize_ = 0;
  bool some_ = false;  // gathered for wanted_ only
  std::vector<double> wanted_;  // ascending
  std::unordered_map<double, std::vector<int>> rows_;
};

// The same, the fields found through rows, which were gathered from tablesFields.
void SetupDirectoryFields(TDataSet* table, TDataSet* tablesFields, double tableId, const TTableFieldRows& rows);

// Reads a directory's file into the table. False when the file gives no columns or cannot be read:
// the directory must then be fetched.
bool LoadDirectoryFile(TdxMemData* table, const String& fileName, TDataSet* tablesFields, double tableId,
                       const TTableFieldRows* rows = nullptr);

// Whether a directory must be fetched rather than read from its file. cachedList is the list as
// last written; an empty one means everything is fetched.
bool NeedsFetch(TDataSet* cachedList, const String& directoryIdText, TDateTime changedAt, const String& tableName,
                const String& folder);

struct TDirectoryLoad {
  TComponent* Owner = nullptr;
  // 0: the list and every directory through the cache; above 0: that one directory, fetched; below
  // 0: every directory of the list in memory, fetched.
  double DirectoryId = 0;
  // With its trailing delimiter.
  String Folder;
  // The list from the server into the table (the remote GetDirectories); raises on failure.
  std::function<void(TdxMemData* list)> FetchList;
  // One directory from the server; false after a failure it has already reported.
  std::function<bool(TdxMemData* table, double directoryId)> FetchDirectory;
  // With DirectoryId 0, a refresh for the windows opened later on: only the directories whose
  // server copy changed since the list's file was written are fetched, into the tables the owner
  // holds, in place; the others are not read again, and the list in memory stays as it is.
  bool ChangedOnly = false;
};

// Failed: a directory did not come from the server (what it told the user was told already).
enum class TDirectoryLoadResult { Done, NoRoles, Failed };

// The load of the directories. Errors of reading the list or writing files reach the caller.
TDirectoryLoadResult LoadDirectories(const TDirectoryLoad& load);

}  // namespace dynoforms
