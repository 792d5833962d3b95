// Print templates come from files and from the server: any bytes either raise EfrxError or give a
// model that writes, reads back the same and writes the same again.
#include "Platform/Report/Fr3Model.h"
#include "Platform/Report/ReportErrors.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Walk(const frx::fr3::TNode& node) {
  for (const auto& c : node.Children) {
    if (const auto* memo = dynamic_cast<const frx::fr3::TfrxCustomMemoView*>(c.get())) {
      (void)memo->Highlights();
      (void)memo->Formats();
    } else if (const auto* picture = dynamic_cast<const frx::fr3::TfrxPictureView*>(c.get())) {
      (void)frx::fr3::DecodePicture(picture->PictureData);
    } else if (const auto* rich = dynamic_cast<const frx::fr3::TfrxRichView*>(c.get())) {
      (void)rich->PlainText();
    }
    Walk(*c);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<frx::fr3::TfrxReport> read;
  try {
    read = frx::fr3::ReadReport(bytes);
  } catch (const EfrxError&) {
    return 0;
  }
  Walk(*read);
  (void)read->DataSetNames();
  const std::string written = frx::fr3::WriteReport(*read);
  std::unique_ptr<frx::fr3::TfrxReport> again;
  try {
    again = frx::fr3::ReadReport(written);
  } catch (const EfrxError&) {
    std::abort();  // what was written must read
  }
  if (frx::fr3::Dump(*again) != frx::fr3::Dump(*read)) std::abort();
  if (frx::fr3::WriteReport(*again) != written) std::abort();
  return 0;
}
