#pragma once
// Stored rows into the in-memory tables that replies carry: column kinds from the catalogue or the
// metadata, text from UTF-8, date-times from their stored text, and the table written into a reply
// packet in the binary form the client reads.

#include "server/db/Catalog.h"
#include "server/db/Sqlite.h"

#include "Utils/Data/MemData.h"
#include "Utils/Packet/Packer.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <set>
#include <vector>

namespace serverdb {

struct OutColumn {
  OutColumn() = default;
  OutColumn(std::string name_, Kind kind_ = Kind::Float, int size_ = 0)
      : name(std::move(name_)), kind(kind_), size(size_) {}
  std::string name;
  Kind kind = Kind::Float;
  int size = 0;
  // What the client's grids show for the field: its caption (none: the name) and whether it shows.
  std::string label;
  bool visible = true;
  // A text column of row data travels as UTF-16: every letter a user typed comes back. Metadata
  // and directories go in the code page, as real servers send them, unless one of their texts
  // holds a letter the code page lacks (a caption in Kazakh): that column goes as UTF-16.
  bool wide = false;
};

// The code page byte of a character, or -1 where the code page has none.
int CodePageByte(char32_t cp);
// Whether every character of the UTF-8 text has a byte in the code page.
bool InCodePage(std::string_view utf8);

// An empty, open table of exactly these columns (no record-number field).
std::unique_ptr<TdxMemData> MakeDataSet(const std::vector<OutColumn>& columns);
// Appends one record per row of the statement; result column i fills column i. Blob columns stay
// empty unless withBlobs: their content travels through the blob calls. The result marks the
// code-page text columns given a text the code page cannot hold.
std::vector<bool> AppendRows(Statement& st, TdxMemData& ds, bool withBlobs = false);
// Both at once; a code-page text column that cannot hold one of its texts becomes a wide one.
std::unique_ptr<TdxMemData> ReadDataSet(Statement& st, const std::vector<OutColumn>& columns, bool withBlobs = false);

// The columns of a catalogue table that replies may carry (server-only ones never).
std::vector<OutColumn> ColumnsOf(const TableDef& table);
// The packet column of a metadata field (Data_Type_ID, Field_Size, name); money: its column holds amounts.
OutColumn ColumnOfField(const std::string& name, int dataTypeId, int fieldSize, bool money = false);
// The upper-case names of a table's columns that hold amounts (declared MONEY).
std::set<std::string> MoneyColumns(Database& db, const std::string& table);

// Writes the table as reply table N (binary form) and closes nothing the caller still reads.
void PutDataSet(TPacker& reply, TdxMemData& ds, int tableNumber);

// "Quoted" identifier text for statements; the name must be a plain identifier.
std::string QuoteName(std::string_view name);

}  // namespace serverdb
