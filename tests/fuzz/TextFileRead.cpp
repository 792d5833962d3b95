// Text files are edited by people and other programs: loading any bytes either raises or gives
// records, and always ends the loading state.
#include "Utils/Data/MemData.h"

#include <unistd.h>

#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("vesk-fuzz-text-" + std::to_string(getpid()) + ".txt")).string();
  if (FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, out);
    std::fclose(out);
  }
  TdxMemData ds;
  const struct {
    const char16_t* name;
    TFieldType type;
  } plans[] = {{u"Id", ftInteger}, {u"Name", ftString}, {u"Sum", ftFloat}, {u"When", ftDateTime}, {u"Ok", ftBoolean},
               {u"Big", ftLargeint}, {u"Wide", ftWideString}};
  for (const auto& p : plans) {
    TField* f = db::CreateField(p.type, &ds);
    f->SetFieldName(p.name);
    if (p.type == ftString || p.type == ftWideString) f->SetSize(8);
    f->SetDataSet(&ds);
  }
  try {
    ds.LoadFromTextFile(U(path));
  } catch (const std::exception&) {
  }
  if (ds.IsLoading() || ds.ControlsDisabled()) std::abort();
  return 0;
}
