// The registry files can be damaged by a crash of another program or by hand: any bytes read as the
// values they still hold in a form that reads, and a write afterwards always leaves a file that
// reads back what was written.
#include "Platform/Win/Registry.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("vesk-fuzz-registry-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    win::SetRegistryFolder(rtl::Utf8ToString(path.string()));
    return path;
  }();
  if (FILE* out = std::fopen(rtl::StringToUtf8(win::RegistryFileName(HKEY_CURRENT_USER)).c_str(), "wb")) {
    std::fwrite(data, 1, size, out);
    std::fclose(out);
  }
  TRegistry reg;
  if (!reg.OpenKey(u"SoftWare\\vesk\\Client", true)) std::abort();
  for (const char16_t* name : {u"LogLevel", u"ServerType", u"Language"}) {
    try {
      reg.ReadString(name);
    } catch (const ERegistryException&) {
    }
  }
  const String value = rtl::Utf8ToString(std::string(reinterpret_cast<const char*>(data), size > 64 ? 64 : size));
  reg.WriteString(u"LogLevel", value);
  if (reg.ReadString(u"LogLevel") != value) std::abort();
  return 0;
}
