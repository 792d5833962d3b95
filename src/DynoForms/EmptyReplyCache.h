#pragma once
// The dynamic-forms store's memory of empty GetTableData replies. Opening a form for a new record
// asks for a record whose key is zero or less: the reply holds the table's structure and no row,
// and is the same every time, so it is kept per table and read again instead of asked for.

#include "Platform/Rtl/Strings.h"

#include <deque>
#include <mutex>

class TPacker;

struct TEmptyDataSetCacheItem {
  double TableId = 0;
  AnsiString Packet;
};

namespace dynoforms {

// The table a search request describes: "Search_In_Table_ID", replaced by a non-empty
// "Sub_Table_ID" and then by a non-empty "Sub_Sub_Table_ID".
double RequestTableId(TPacker& packet);

// A request for a new record: an equality search ("<F>_ID_SEARCH_TYPE" 0) on a key given as a
// non-empty double of zero or less in "<F>_ID_SEARCH_VALUE".
bool IsNewRecordRequest(TPacker& packet);

// Read and filled from any thread that reads tables (an external report's reads run beside the
// windows); an item once added stays where it is.
class TEmptyDataSetCache {
 public:
  // The first item of the table; nullptr when none.
  const AnsiString* Find(double tableId) const;
  void Add(double tableId, const AnsiString& packet) {
    std::lock_guard lock(mutex_);
    items_.push_back({tableId, packet});
  }
  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<TEmptyDataSetCacheItem> items_;
};

}  // namespace dynoforms
