#pragma once
// An exported workbook as a reader that shares no code with the writer sees it: python3 with openpyxl
// reads the first sheet, cell by cell.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

namespace xlsx_readback {

// "A1" -> "type|value|number format" with "|b" for bold; "#level:N" -> the outline level of row N
// when above 0; "#rows" -> the last row; "#error" -> what the reader said when it failed.
inline std::map<std::string, std::string> Read(const std::string& path) {
  const std::string script = R"PY(
import sys, openpyxl, datetime
wb = openpyxl.load_workbook(open(sys.argv[1], 'rb'))
ws = wb.worksheets[0]
for row in ws.iter_rows():
    for c in row:
        if c.value is None:
            continue
        v = c.value
        if isinstance(v, datetime.datetime):
            v = v.strftime('%Y-%m-%d %H:%M:%S')
        print('%s\t%s|%s|%s%s' % (c.coordinate, type(c.value).__name__, v, c.number_format, '|b' if c.font.b else ''))
for n, d in ws.row_dimensions.items():
    if d.outline_level:
        print('#level:%d\t%d' % (n, d.outline_level))
print('#rows\t%d' % ws.max_row)
)PY";
  std::map<std::string, std::string> out;
  const std::string scriptPath =
      (std::filesystem::temp_directory_path() / ("vesk-readback-" + std::to_string(::getpid()) + ".py")).string();
  std::ofstream(scriptPath) << script;
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  FILE* pipe = ::popen((python + " '" + scriptPath + "' '" + path + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return {{"#error", "no python3"}};
  std::string all;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) all += buffer;
  const int status = ::pclose(pipe);
  std::filesystem::remove(scriptPath);
  if (status != 0) return {{"#error", all}};
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(start, end - start);
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
    start = end + 1;
  }
  return out;
}

}  // namespace xlsx_readback
