// Packet texts come from servers and exported files. Reading any text either fails with the
// packet's error or gives parameters that the writer writes back and the reader takes again, with
// the same names and types. Texts in the form the writer produces take a shortcut past the XML
// document; a comment after the root sends the same text the long way, and both must agree.
#include "Utils/Packet/Packer.h"

#include "Platform/Rtl/SysUtils.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool SameParameters(TPacker& a, TPacker& b, bool sameMode = true) {
  if (a.Count() != b.Count() || (sameMode && a.Unicode != b.Unicode)) return false;
  for (int i = 0; i < a.Count(); ++i) {
    const TPackerParameter* x = a.ParameterAt(i);
    const TPackerParameter* y = b.ParameterAt(i);
    if (x->Type != y->Type || x->Name != y->Name || x->Value != y->Value || x->Bytes != y->Bytes ||
        x->Flags != y->Flags)
      return false;
  }
  return true;
}

}  // namespace

// Inputs up to a megabyte hold many compressed values; the packet's total cap is lowered so that
// each run stays small while reads past it are still reached.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  utils::SetPacketInflateLimit(std::size_t{16} << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  AnsiString text(reinterpret_cast<const char*>(data), size);
  TPacker packet(&text);
  if (text.empty()) return 0;  // an empty text is an empty packet, not a document

  AnsiString longWay = text + "<!---->";
  TPacker general(&longWay);
  if (packet.ErrorText().empty() != general.ErrorText().empty()) std::abort();
  // A packet reused for the next reply reads it as a new one does, whatever the earlier reads
  // left in it; a failed read keeps the earlier mode, so only the parameters compare then.
  AnsiString earlier =
      "<Parameters unicode='1'><Parameter Type='String' Name='A'>QQBCAA==</Parameter>"
      "<Parameter Type='String' Name='B' Blob='1' Compressed='0'>AAEC</Parameter>"
      "<Parameter Type='String' Name='C' raw='1'>x</Parameter><Parameter Type='Integer' Name='D'>5</Parameter>"
      "<Parameter Type='String' Name='E' CData='1'><![CDATA[y]!]z]]></Parameter></Parameters>";
  TPacker reused(&earlier);
  AnsiString next = text;
  bool failed = false;
  try {
    reused.SetPacket(&next);
  } catch (const Exception&) {
    failed = true;
  }
  if (failed != !packet.ErrorText().empty() || !SameParameters(packet, reused, !failed)) std::abort();

  if (!packet.ErrorText().empty()) return 0;
  if (!SameParameters(packet, general)) std::abort();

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
