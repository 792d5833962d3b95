#pragma once
// The values of a cross-tab: rows and columns by the values of their header levels, each cell the
// aggregate of the values that fell into it, with the totals of groups and the grand totals.

#include "Platform/Report/ReportFormat.h"
#include "Platform/Rtl/Variant.h"

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

namespace frx::fr3 {

// One line of headers, a row or a column of the table: a line of values (Key holds every level),
// or the total of the group whose first levels Key holds (the grand total: none).
struct TCrossLine {
  std::vector<Variant> Key;
  bool Total = false;
};

// How many cells (of every group, totals included) a cross-tab may gather.
inline constexpr std::size_t kMaxCrossCells = 1'000'000;

class TCrossMatrix {
 public:
  // functions: a TCrossFunction for each level of cells (missing ones sum); sorts: a TCrossSort for
  // each level of rows and of columns (missing ones ascend).
  TCrossMatrix(int rowLevels, int columnLevels, int cellLevels, std::vector<int> functions, std::vector<int> rowSort,
               std::vector<int> columnSort);

  // One record: a value for each level (missing ones are empty). Raises EfrxError past kMaxCrossCells.
  void Add(const std::vector<Variant>& rows, const std::vector<Variant>& columns, const std::vector<Variant>& cells);
  bool Empty() const { return records_ == 0; }

  // The lines in order, each group's total after its lines when subtotal[level] (for a group of the
  // first level+1 levels) holds, the grand total last when grand holds.
  std::vector<TCrossLine> RowLines(const std::vector<bool>& subtotal, bool grand) const { return Lines(rows_, rowSort_, subtotal, grand); }
  std::vector<TCrossLine> ColumnLines(const std::vector<bool>& subtotal, bool grand) const {
    return Lines(columns_, columnSort_, subtotal, grand);
  }
  // The aggregate of the cell level where the row and the column meet; Null where nothing fell.
  Variant Value(const TCrossLine& row, const TCrossLine& column, int cell) const;
  // The value Value gives, as one record's value shared by the cells it fell into, so that they
  // may share what is made of it; nullptr where the cell shows an aggregate.
  const void* Shared(const TCrossLine& row, const TCrossLine& column, int cell) const;

 private:
  // A value as it orders: empty ones first, then numbers (numeric texts too), then texts.
  struct TPart {
    int Kind = 0;
    double Number = 0;
    String Text;
    friend bool operator<(const TPart& a, const TPart& b) {
      if (a.Kind != b.Kind) return a.Kind < b.Kind;
      return a.Kind == 1 ? a.Number < b.Number : a.Text < b.Text;
    }
    friend bool operator==(const TPart& a, const TPart& b) { return !(a < b) && !(b < a); }
  };
  using TKey = std::vector<TPart>;
  struct TAxis {
    int Levels = 0;
    std::map<TKey, int> Ids;                 // every prefix of every key
    std::vector<std::vector<Variant>> Shown;  // by id: the values as they came first
    std::vector<std::size_t> FirstSeen;       // by id
  };
  // Min and Max keep the number (an amount as itself), Last the value as it came: one record's value
  // falls into a cell of every group it belongs to, and all of them share it.
  struct TAcc {
    TNumberSum Sum;
    Variant Min, Max;
    double MinNumber = 0, MaxNumber = 0;
    std::size_t Count = 0, Numbers = 0;
    std::shared_ptr<const Variant> Last;
  };

  static TPart PartOf(const Variant& v);
  int Id(TAxis& axis, const TKey& key, const std::vector<Variant>& shown);
  std::vector<TCrossLine> Lines(const TAxis& axis, const std::vector<int>& sort, const std::vector<bool>& subtotal, bool grand) const;
  static TKey KeyOf(const std::vector<Variant>& values);
  const TAcc* Acc(const TCrossLine& row, const TCrossLine& column, int cell) const;
  int Function(int cell) const;

  int cellLevels_;
  std::vector<int> functions_, rowSort_, columnSort_;
  TAxis rows_, columns_;
  std::map<std::pair<int, int>, std::vector<TAcc>> cells_;
  std::size_t records_ = 0;
};

}  // namespace frx::fr3
