#include "App/ReportTool/ReportTool.h"
#include "Platform/Rtl/Files.h"

#include <iostream>

int main(int argc, char** argv) {
  // A kill, Ctrl+C or a closed terminal does not leave a half-written PDF beside the output.
  rtl::RemovePartsOnSignals();
  return reporttool::Main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
