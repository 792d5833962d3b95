#pragma once
// Memory tables, a scratch folder and command output for the report engine's tests.

#include "Platform/Report/PagePainter.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Vcl/DataModule.h"
#include "Utils/Data/MemData.h"
#include "TestText.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

namespace report_test {

// The processor time the calling thread has taken, in seconds: what other processes do on a busy
// machine does not count in it.
inline double ThreadSeconds() {
  timespec t {};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// How a piece of work's cost grows from an input of size n to one of 8n: the fastest of three runs
// at each size, the larger's over the smaller's. Near 8 where the cost is linear, near 64 where it
// is quadratic. prepare(n) makes the input beforehand and gives the work over it.
template <class Prepare>
double EightfoldGrowth(const Prepare& prepare, std::size_t n) {
  auto fastest = [&](std::size_t size) {
    auto work = prepare(size);
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      const double start = ThreadSeconds();
      work();
      best = std::min(best, ThreadSeconds() - start);
    }
    return best;
  };
  const double small = fastest(n);
  return fastest(8 * n) / std::max(small, 1e-6);
}
// Four times what a linear cost grows by, for a busy machine's caches: a quadratic one grows by
// twice that.
constexpr double kLinearGrowthBound = 32;

inline TdxMemData* Table(TComponent* owner, const char16_t* wrapper,
                         std::initializer_list<std::pair<const char16_t*, TFieldType>> fields) {
  auto* table = new TdxMemData(owner);
  for (auto [name, type] : fields) {
    TField* field = db::CreateField(type, table);
    field->SetFieldName(name);
    if (type == ftString) field->SetSize(200);
    field->SetDataSet(table);
  }
  table->Open();
  auto* ds = new TfrxDBDataset(owner);
  ds->SetName(wrapper);
  ds->SetDataSet(table);
  return table;
}

inline void Add(TDataSet* table, std::initializer_list<std::pair<const char16_t*, Variant>> values) {
  table->Append();
  for (const auto& [name, value] : values) table->FieldByName(name)->SetValue(value);
  table->Post();
}

// A template of one page with these bands (XML of Band elements).
inline std::string Template(const std::string& bands, double height = 296.97) {
  return "<PrintTemplate version=\"1\"><Page name=\"Page1\" width=\"209.97\" height=\"" + std::to_string(height) +
         "\" leftMargin=\"10\" topMargin=\"10\" rightMargin=\"10\" bottomMargin=\"10\">" + bands + "</Page></PrintTemplate>";
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-report-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string Path(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }
  const std::string& Root() const { return path_; }

 private:
  std::string path_;
};

// Standard output of a command; the exit status goes to status.
inline std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int rc = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// A template file printed by the report component as the client prints it: "printed: " and what
// the painter was given (as told gives it), "refused: " and why, or "not printed".
inline std::string PrintTemplateFile(const std::string& file, const std::function<std::string(const frx::TRecordingPainter&)>& told) {
  TDataModule module(nullptr);
  auto* report = new TfrxReport(&module);
  try {
    report->LoadFromFile(rtl::Utf8ToString(file), true);
    if (!report->PrepareReport()) return "not printed";
  } catch (const Exception& e) {
    return "refused: " + rtl::StringToUtf8(e.Message());
  }
  frx::TRecordingPainter painter;
  frx::PaintAll(report->PreviewPages()->Document(), painter);
  return "printed: " + told(painter);
}

}  // namespace report_test
