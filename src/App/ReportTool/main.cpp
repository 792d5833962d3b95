#include "App/ReportTool/ReportTool.h"

#include <iostream>

int main(int argc, char** argv) {
  return reporttool::Main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
