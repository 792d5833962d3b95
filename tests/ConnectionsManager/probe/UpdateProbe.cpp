// A small program for the replacement tests. Every run appends its arguments to $PROBE_OUT, one a
// line, then "--" and $PROBE_TAG. With $PROBE_NEW_FROM set it saves that file as its own new
// program file, says Yes to the question and installs it, which starts the new program with the
// same arguments; exit code 3 tells that nothing was started.

#include "ConnectionsManager/ProgramUpdate.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/UiScript.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const char* out = std::getenv("PROBE_OUT");
  if (out == nullptr) return 2;
  {
    std::ofstream record(out, std::ios::app | std::ios::binary);
    for (int i = 1; i < argc; ++i) record << argv[i] << '\n';
    const char* tag = std::getenv("PROBE_TAG");
    record << "-- " << (tag != nullptr ? tag : "") << '\n';
  }
  const char* source = std::getenv("PROBE_NEW_FROM");
  if (source == nullptr) return 0;
  std::ifstream in(source, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::unsetenv("PROBE_NEW_FROM");
  ::setenv("PROBE_TAG", "restarted", 1);
  if (!connections::SaveNewProgramFile(rtl::ProgramFileName(), bytes)) return 4;
  vcl::TUiScript ui;
  ui.Answer(IDYES);
  connections::InstallNewProgramFile(std::vector<std::string>(argv, argv + argc));
  return 3;
}
