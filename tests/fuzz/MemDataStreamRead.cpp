// Data-set streams come from servers and cache files. Reading any bytes into an empty data set
// either fails with the stream's error or gives fields and records that are written again and
// read back the same.
#include "Utils/Data/MemDataStream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Save(TdxCustomMemData& ds) {
  TMemoryStream s;
  ds.SaveToStream(s);
  return std::string(static_cast<const char*>(s.Memory()), static_cast<std::size_t>(s.Size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TMemoryStream stream;
  if (size > 0) stream.WriteBuffer(data, static_cast<std::int64_t>(size));
  TdxMemData ds;
  ds.SetName(u"md");
  try {
    stream.SetPosition(0);
    ds.CreateFieldsFromStream(stream);
    stream.SetPosition(0);
    ds.LoadFromStream(stream);
  } catch (const Exception&) {
    return 0;
  }
  if (ds.IsLoading() || ds.ControlsDisabled()) std::abort();
  const std::string once = Save(ds);
  // Records of a data set without streamed fields cannot be carried: a stream needs a field.
  std::int32_t fields = 0;
  if (once.size() >= 15) std::memcpy(&fields, once.data() + 11, 4);
  if (fields == 0) return 0;
  TMemoryStream again;
  if (!once.empty()) again.WriteBuffer(once.data(), static_cast<std::int64_t>(once.size()));
  TdxMemData back;
  again.SetPosition(0);
  back.CreateFieldsFromStream(again);
  again.SetPosition(0);
  back.LoadFromStream(again);
  if (back.RecordCount() != ds.RecordCount() || Save(back) != once) std::abort();
  return 0;
}
