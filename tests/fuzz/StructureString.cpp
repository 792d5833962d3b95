// Structure strings come from servers. Any text either raises or gives fields whose structure
// string, read again, gives the same fields.
#include "Utils/Data/DataSetPacket.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const String text = FromAnsi(AnsiString(reinterpret_cast<const char*>(data), size));
  TdxMemData ds;
  try {
    CreateFieldsFromStructure(text, &ds);
    ApplyStructureToFields(text, &ds);
    ds.Open();
  } catch (const std::exception&) {
    return 0;
  }
  ds.Close();
  // Names and labels holding a terminator cannot be carried.
  for (TField* f : *ds.Fields())
    for (const String& s : {f->FieldName(), f->DisplayLabel()})
      if (s.find(u'$') != String::npos || s.find(u'|') != String::npos) return 0;
  const String once = GetDataSetStructure(&ds);
  TdxMemData back;
  try {
    CreateFieldsFromStructure(once, &back);
  } catch (const std::exception&) {
    std::abort();
  }
  if (back.FieldCount() != ds.FieldCount() || GetDataSetStructure(&back) != once) std::abort();
  return 0;
}
