// Certificate files and directory values from outside: DER, PKCS#7 bundles and PEM text.
#include "Platform/Win/Certificates.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  String error;
  const auto certs = win::DecodeCertificates(std::string_view(reinterpret_cast<const char*>(data), size), &error);
  for (const auto& cert : certs) (void)cert->Subject.size();
  return 0;
}
