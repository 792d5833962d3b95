#pragma once
// The rows of a statement as a reply table: a memory table with one field per column, written
// into the reply packet as "Table<N>" with the data-set packet writer.

#include "Platform/Db/DbCommon.h"
#include "Utils/Data/MemData.h"
#include "Utils/Packet/Packer.h"
#include "server/db/DataSets.h"
#include "server/db/QueryMetadata.h"

#include <memory>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace serverdb {

using ReplyColumn = OutColumn;

// The reply field of a metadata field; display texts are strings of 255.
inline ReplyColumn ReplyColumnOf(const FieldMeta& f) {
  ReplyColumn c = ColumnOfField(f.name, f.dataType, f.size, f.money);
  c.label = f.caption;
  c.visible = f.visible;
  return c;
}
inline constexpr int kDisplayTextSize = 255;

// The amounts a report text read, in the units it read them in, with the stored ten-thousandths
// each came from: an amount the text selects as it is goes into the reply exact, which its binary
// fraction alone would not give.
class AmountUnits {
 public:
  void Note(double units, std::int64_t scaled);
  // The amount read as these units; one that no stored amount gave (a computed one), or that two
  // gave, rounded to four decimals.
  Currency Exact(double units) const;

 private:
  std::unordered_map<std::uint64_t, std::int64_t> scaled_;  // by the bits of the units
  std::unordered_set<std::uint64_t> ambiguous_;
};

class ReplyTable {
 public:
  explicit ReplyTable(const std::vector<ReplyColumn>& columns);
  ~ReplyTable();

  // Appends every row of the statement; its columns are the reply's, in order. Dates arrive as
  // serials or as the database's text, texts as UTF-8, and texts leave as UTF-16 (wide text
  // fields). With onRow the statement already stands on its first row. Amounts are stored
  // ten-thousandths, or with units the units a report text reads.
  void Fill(Statement& statement, bool onRow = false, const AmountUnits* units = nullptr);
  int RecordCount() const;
  void PutToPacket(TPacker& packer, int tableNumber);
  TdxMemData& DataSet() { return *data_; }

 private:
  std::vector<ReplyColumn> columns_;
  std::unique_ptr<TdxMemData> data_;
  std::vector<TField*> fields_;
  std::string ansi_;  // reused for every text value
};

// Windows-1251 bytes of UTF-8 text, written into out (its room is kept).
void Utf8ToAnsi(std::string_view utf8, std::string& out);

}  // namespace serverdb
