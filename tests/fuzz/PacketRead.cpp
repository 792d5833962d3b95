// Packet texts come from servers and exported files. Reading any text either fails with the
// packet's error or gives parameters that the writer writes back and the reader takes again,
// with the same names and types.
#include "Utils/Packer.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  AnsiString text(reinterpret_cast<const char*>(data), size);
  TPacker packet(&text);
  if (!packet.ErrorText().empty()) return 0;
  packet.CompressValues = size % 2 == 1;
  packet.UpdatePacket();
  AnsiString written = text;
  TPacker again(&written);
  if (!again.ErrorText().empty() || again.Count() != packet.Count()) std::abort();
  for (int i = 0; i < packet.Count(); ++i) {
    const TPackerParameter* a = packet.ParameterAt(i);
    const TPackerParameter* b = again.ParameterAt(i);
    if (a->Name != b->Name || a->Type != b->Type) std::abort();
  }
  return 0;
}
