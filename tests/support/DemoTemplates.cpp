// Remakes the demo templates of the test programs (see DemoTemplate.h) in the folder it is given:
// run by the build whenever the demo's code changes, it drops the old ones and makes those of the
// option sets the fixtures use. Other sets are made by the first test that asks.

#include "DemoTemplate.h"

#include "Platform/Rtl/DateUtils.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: DemoTemplates <folder>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path folder = argv[1];
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind("demo-", 0) == 0) fs::remove(entry.path());

  const auto options = [](const String& password, TDateTime now) {
    serverdb::DemoOptions o;
    o.password = password;
    o.now = now;
    return o;
  };
  const TDateTime midJune = EncodeDate(2025, 6, 15) + 0.5;
  // The record windows, fail-over and start-up loads; the start-up; the logon session; reports;
  // rights; the server's queries.
  for (const serverdb::DemoOptions& o : {options(u"демо", 45500), options(u"демо", 0), options(u"Верный-пароль 1", 0),
                                         options(u"demo", 45500), options(u"demo", 45500.5), options(u"demo", midJune)}) {
    if (demo_template::Make(folder, o).empty()) {
      std::fprintf(stderr, "DemoTemplates: cannot write %s\n", folder.c_str());
      return 1;
    }
  }
  std::ofstream(folder / "made") << "demo templates\n";
  return 0;
}
