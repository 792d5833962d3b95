// Prepared pages come from the server and from ".fp3" files: any bytes either raise EfrxError and
// keep what was loaded, or give pages that write and read back the same and paint into a PDF.
#include "Platform/Report/CairoPainter.h"
#include "Platform/Report/ReportErrors.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  frx::TPreparedDocument document;
  document.Pages.emplace_back();
  try {
    document.Read(bytes);
  } catch (const EfrxError&) {
    if (document.Pages.size() != 1) std::abort();  // a failed read keeps the pages
    return 0;
  }
  const std::string written = document.Write();
  frx::TPreparedDocument again;
  again.Read(written);
  if (again.Write() != written) std::abort();
  if (document.Pages.size() <= 3) frx::RenderPdf(document, {u"t", u"a", u"s"});
  return 0;
}
