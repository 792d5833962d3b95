#pragma once
// The floor of the spreadsheet benchmarks: libxlsxwriter in its constant-memory mode (as the
// program's own writers stream their rows) writing one sheet, with a bold header format and the
// number formats the measured side uses; and the benchmark's own folder for the files.

#include <xlsxwriter.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace bench {

// A folder under the temporary folder, named by the stem and the process, removed with the object.
class TempFolder {
 public:
  explicit TempFolder(const std::string& stem)
      : path_((std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(::getpid()))).string()) {
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class XlsxFloorBook {
 public:
  explicit XlsxFloorBook(const std::string& path) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    book_ = workbook_new_opt(path.c_str(), &options);
    if (book_ == nullptr) std::abort();
    sheet = workbook_add_worksheet(book_, "Лист1");
    bold = workbook_add_format(book_);
    format_set_bold(bold);
  }
  ~XlsxFloorBook() {
    // Written out here, as the measured side writes its file before it returns.
    if (workbook_close(book_) != LXW_NO_ERROR) std::abort();
  }
  XlsxFloorBook(const XlsxFloorBook&) = delete;
  XlsxFloorBook& operator=(const XlsxFloorBook&) = delete;

  lxw_format* NumberFormat(const char* format) {
    lxw_format* f = workbook_add_format(book_);
    format_set_num_format(f, format);
    return f;
  }

  lxw_worksheet* sheet = nullptr;
  lxw_format* bold = nullptr;

 private:
  lxw_workbook* book_ = nullptr;
};

}  // namespace bench
