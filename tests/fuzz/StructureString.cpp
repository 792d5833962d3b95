// Structure strings come from servers. Any text either raises or gives fields whose structure
// string, read again, gives the same fields.
#include "Utils/DataSetPacket.h"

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
  const String once = GetDataSetStructure(&ds);
  TdxMemData back;
  try {
    CreateFieldsFromStructure(once, &back);
  } catch (const std::exception&) {
    // Names holding a terminator cannot be carried; nothing else may fail.
    if (once.find(u'|') == String::npos) std::abort();
    return 0;
  }
  if (once.find(u'|') == String::npos && back.FieldCount() != ds.FieldCount()) std::abort();
  return 0;
}
