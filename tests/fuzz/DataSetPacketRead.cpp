// Packet texts with tables come from servers: reading table 0 of any text into a data set that
// has fields of its own either raises or leaves the data set open, with controls enabled.
#include "Utils/Data/DataSetPacket.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  AnsiString text(reinterpret_cast<const char*>(data), size);
  TdxMemData ds;
  auto* f = new TStringField(&ds);
  f->SetFieldName(u"OLD");
  f->SetDataSet(&ds);
  try {
    GetDataSetFromPacketText(&text, &ds, 0, true);
  } catch (const std::exception&) {
    if (ds.ControlsDisabled()) std::abort();
    return 0;
  }
  if (ds.ControlsDisabled() || ds.IsLoading()) std::abort();
  if (ds.Active())
    for (ds.First(); !ds.Eof(); ds.Next())
      for (TField* g : *ds.Fields()) {
        try {
          (void)g->AsString();
        } catch (const Exception&) {
          // a stored date, time stamp or packed decimal that names no value
        }
      }
  AnsiString out;
  PutDataSetToPacket(&ds, &out, nullptr, u"", false, 0);
  return 0;
}
