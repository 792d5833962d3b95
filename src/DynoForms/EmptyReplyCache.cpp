/*
 * Decides from a request's parameters whether it asks for a new record and which table it
 * describes, and looks up a kept reply by table id.
 */
#include "DynoForms/EmptyReplyCache.h"

#include "DynoForms/KeySearch.h"
#include "Utils/Packet/Packer.h"

namespace dynoforms {

namespace {
constexpr std::u16string_view kValueSuffix = u"_ID_SEARCH_VALUE";
constexpr std::u16string_view kSearchValue = u"_SEARCH_VALUE";
}  // namespace

double RequestTableId(TPacker& packet) {
  double tableId = packet.GetDouble(kSearchInTableId);
  for (const char16_t* name : {u"Sub_Table_ID", u"Sub_Sub_Table_ID"})
    if (packet.Exists(name) && !packet.IsEmpty(name)) tableId = packet.GetDouble(name);
  return tableId;
}

bool IsNewRecordRequest(TPacker& packet) {
  for (int i = 0; i < packet.Count(); ++i) {
    const TPackerParameter* p = packet.ParameterAt(i);
    const String& name = p->Name;
    if (name.size() < kValueSuffix.size() ||
        std::u16string_view(name).substr(name.size() - kValueSuffix.size()) != kValueSuffix)
      continue;
    // Only _SEARCH_VALUE is cut off, so the _ID stays: CLIENT_ID_SEARCH_VALUE is paired with
    // CLIENT_ID_SEARCH_TYPE.
    const String typeName = name.substr(0, name.size() - kSearchValue.size()) + u"_SEARCH_TYPE";
    if (!packet.Exists(typeName) || packet.GetDouble(typeName) != 0) continue;
    if (p->Type != utils::kPackerDouble || packet.IsEmpty(name)) continue;
    if (packet.GetDouble(name) > 0) continue;
    // One such key is enough, even beside others that are positive.
    return true;
  }
  return false;
}

// The pointer stays good after the lock is released: push_back on a deque does not move its
// elements, and the class removes none.
const AnsiString* TEmptyDataSetCache::Find(double tableId) const {
  std::lock_guard lock(mutex_);
  for (const TEmptyDataSetCacheItem& item : items_)
    if (item.TableId == tableId) return &item.Packet;
  return nullptr;
}

}  // namespace dynoforms
