#pragma once
// The writing operations: SetTableRecords and SetDirectoryItems (the save packet with its child
// data sets and pending child forms), DelTableRecord and DelDirectoryItem, UnionTableRecords,
// GetBlob and SetBlob. Each runs in one transaction; a refusal changes nothing.

#include "Platform/Rtl/DateUtils.h"
#include "Utils/Packet/Packer.h"
#include "server/db/QueryMetadata.h"

#include <cstdint>

namespace serverdb {

class UserRights;

// Who writes, and when. With rights, every row written or deleted needs the user's action right
// on its table (ESecurityRefusal 105 before anything is kept); without, the server writes for itself.
struct SaveContext {
  std::int64_t userId = 0;
  TDateTime now = 0;
  const UserRights* rights = nullptr;
  // Whether a save's "Save_Request_Key" is kept with its reply, so that a repeat is answered, not
  // applied again; the reply says so ("Save_Request_Key_Kept" 1). A server that ignores the key
  // applies every repeat.
  bool keepRequestKeys = true;
};

// The reply packet text: "ID" is the main row's key.
AnsiString SetTableRecords(Database& db, TPacker& request, const SaveContext& context);
AnsiString SetDirectoryItems(Database& db, TPacker& request, const SaveContext& context);
void DelTableRecord(Database& db, TPacker& request, const SaveContext& context);
void DelDirectoryItem(Database& db, TPacker& request, const SaveContext& context);
// "Table_ID" and data set 1000 of two rows ("ID", "Focused_Bool"): the focused row takes over
// every reference to the other, which is deleted.
void UnionTableRecords(Database& db, TPacker& request, const SaveContext& context);
// The reply packet text with "BLOB"; with rights, the view right on the table is needed.
AnsiString GetBlob(Database& db, TPacker& request, const UserRights* rights = nullptr);
void SetBlob(Database& db, TPacker& request, const SaveContext& context);

// Stamps a row that a server-side change wrote (not a save) with the caller and the moment, where
// the table keeps those columns, so that users who have the record open see that it changed.
void StampChange(Database& db, const TableMeta& t, std::int64_t key, const SaveContext& context);

// Makes the table's storage match its metadata: creates it (and its key sequence) when missing,
// adds the stored columns it lacks. Names must be plain identifiers.
void SyncTableStorage(Database& db, std::int64_t tableId);
// Refuses a computed field whose expression is outside the fragment grammar or reads columns its
// table does not store.
void CheckFieldExpression(Database& db, std::int64_t tableFieldId);

// The table a directory request names: the DIRECTORIES row's table, or the id itself when it is
// the table of a directory. Any other id is refused (kErrUnknownTable).
std::int64_t DirectoryTable(Database& db, std::int64_t directoryId);

}  // namespace serverdb
