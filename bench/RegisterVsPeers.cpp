// Two grouped registers printed by `vesk-report render` and by ReportLab as whole processes, in
// turns, from the same generated data: ten columns, Cyrillic text, the column titles on every page,
// a group's count and sums in its footer, the report's totals and "Страница N из M".
// - agents (bench/register/register.fr3 beside register_reportlab.py, platypus tables): a group
//   of rows an agent, 40 agents, the values printed as the data file has them;
// - kinds (bench/register/register_kinds.fr3 beside register_kinds_reportlab.py, straight onto
//   the canvas): the register users print, a group a kind of insurance, 8 kinds, dates and amounts
//   through display formats.
// Each PDF is read back with pdftotext: every row, every group's count and sums, the totals and the
// page numbers must be there, or the benchmark fails. Counters: ratio_to_reportlab (our processor
// time over ReportLab's, medians of the rounds; goal on the kinds: at most 0.1 at 50,000 rows, 0.15 at 10,000),
// wall_ratio (the same of the wall times), both times, both peak memories (the processes' largest
// resident sizes). RegisterPeakMemory prints the peak memory of the users' register at 200,000 and
// 1,000,000 rows against reading its data alone.
#include "support/Sizes.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef VESK_REPORT_TOOL
#define VESK_REPORT_TOOL ""
#define VESK_BENCH_SOURCE_DIR ""
#endif

namespace {

// One register as both print it.
struct TLayout {
  const char* Template;   // in bench/register/
  const char* ReportLab;  // in bench/register/
  const char* DataSet;    // the template's name of the data
  int Groups;             // of about equal size, in the data's order
  bool ByKind;            // a group a kind of insurance, or an agent
  const char* GroupTotal;  // the group footer's words before its count, without spaces
  bool WholeRows;          // both print every value of a row alike
};

constexpr TLayout kAgents{"register.fr3", "register_reportlab.py", "Реестр", 40, false, "Итогопоагенту:договоров", false};
constexpr TLayout kKinds{"register_kinds.fr3", "register_kinds_reportlab.py", "dsRows", 8, true, "Итогоповиду:договоров", true};

struct TProcess {
  double cpu = 0;   // seconds, user and system
  double wall = 0;  // seconds
  double peakMiB = 0;
  int status = -1;
};

TProcess Run(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  TProcess p;
  rusage usage{};
  int status = 0;
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return p;
  p.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  p.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  p.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB
  p.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return p;
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 65536> buffer;
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
    ::pclose(pipe);
  }
  return out;
}

// Money as both print it, less the thousands' separators: 1234567,50.
std::string Money(long long cents) { return std::to_string(cents / 100) + "," + (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100); }

struct TRegister {
  int rows = 0;
  std::vector<int> groupRows;
  std::vector<long long> groupAmount, groupPremium;  // cents
  long long amount = 0, premium = 0;
};

// A row of the register: a contract of the layout's groups in turn, its amount and premium in roubles
// and kopecks.
std::array<std::string, 10> Row(int i, int perGroup, const TLayout& layout) {
  static const char* const kinds[] = {"ОСАГО", "КАСКО", "Имущество", "НС", "ДМС", "Ипотека", "ВЗР", "Грузы"};
  static const char* const states[] = {"Действует", "Расторгнут", "Окончен"};
  const int group = i / perGroup;
  char number[32], client[64], agent[32], starts[16], ends[16];
  std::snprintf(number, sizeof number, "Д-%06d", i + 1);
  std::snprintf(client, sizeof client, "Страхователь %05d", i * 7919 % 100000);
  std::snprintf(agent, sizeof agent, "Агент %02d", layout.ByKind ? i % 40 : group);
  std::snprintf(starts, sizeof starts, "%02d.%02d.2026", 1 + i % 28, 1 + i % 12);
  std::snprintf(ends, sizeof ends, "%02d.%02d.2027", 1 + i % 28, 1 + i % 12);
  return {std::to_string(i + 1), number, client, layout.ByKind ? kinds[group % 8] : kinds[i % 5], starts, ends,
          Money((i * 37LL % 1000 + 1) * 1000 * 100), Money((i * 13LL % 900 + 100) * 100 + i % 100), agent, states[i % 3]};
}

int PerGroup(int rows, const TLayout& layout) { return (rows + layout.Groups - 1) / layout.Groups; }

TRegister WriteData(int rows, const TLayout& layout, const std::string& file) {
  TRegister r;
  r.rows = rows;
  std::ofstream out(file, std::ios::binary);
  out << "ROWNO;NUMBER;CLIENT;KIND;STARTS;ENDS;AMOUNT;PREMIUM;AGENT;STATUS\n";
  const int perGroup = PerGroup(rows, layout);
  for (int i = 0; i < rows; ++i) {
    if (i / perGroup >= static_cast<int>(r.groupRows.size())) {
      r.groupRows.push_back(0);
      r.groupAmount.push_back(0);
      r.groupPremium.push_back(0);
    }
    const long long amount = (i * 37LL % 1000 + 1) * 1000 * 100;
    const long long premium = (i * 13LL % 900 + 100) * 100 + i % 100;
    ++r.groupRows.back();
    r.groupAmount.back() += amount;
    r.groupPremium.back() += premium;
    r.amount += amount;
    r.premium += premium;
    const auto row = Row(i, perGroup, layout);
    for (std::size_t c = 0; c < row.size(); ++c) out << row[c] << (c + 1 < row.size() ? ';' : '\n');
  }
  return r;
}

// What is wrong with the PDF's text, empty when every row, count, sum and page number is there.
std::string Check(const std::string& pdf, const TRegister& r, const TLayout& layout) {
  std::string text;
  // Separators and spacing differ between the two: compared without them.
  for (const char c : Output("pdftotext -q -layout '" + pdf + "' -")) {
    const auto b = static_cast<unsigned char>(c);
    if (b != ' ' && b != '\n' && b != '\f' && b != '\t') text += c;
  }
  for (const std::string space : {"\xC2\xA0", "\xE2\x80\xAF"})
    for (std::size_t at; (at = text.find(space)) != std::string::npos;) text.erase(at, space.size());
  // Every row, in the data's order: whole, its values in their columns' order, where both print the
  // values alike (the agents' register prints its amounts as each reads them), else its number.
  const int perGroup = PerGroup(r.rows, layout);
  std::size_t from = 0;
  for (int i = 0; i < r.rows; ++i) {
    const auto row = Row(i, perGroup, layout);
    std::string want;
    for (std::size_t c = 0; c < (layout.WholeRows ? row.size() : 2); ++c)
      for (const char ch : row[c])
        if (ch != ' ') want += ch;
    from = text.find(want, from);
    if (from == std::string::npos) return "row " + std::to_string(i + 1) + " missing or wrong";
    from += want.size();
  }
  std::size_t at = 0;
  for (std::size_t g = 0; g < r.groupRows.size(); ++g) {
    for (const std::string& want : {layout.GroupTotal + std::to_string(r.groupRows[g]), Money(r.groupAmount[g]),
                                    Money(r.groupPremium[g])}) {
      at = text.find(want, at);
      if (at == std::string::npos) return "group " + std::to_string(g) + ": " + want + " missing";
    }
  }
  for (const std::string& want : {"Всегодоговоров:" + std::to_string(r.rows), Money(r.amount), Money(r.premium)})
    if (text.find(want) == std::string::npos) return want + " missing";
  // "Страница N из M" on each page, N counting up to M.
  int pages = 0, total = -1;
  const std::string page = "Страница";
  for (std::size_t p = text.find(page); p != std::string::npos; p = text.find(page, p + 1)) {
    int n = 0, m = 0;
    if (std::sscanf(text.c_str() + p + page.size(), "%dиз%d", &n, &m) != 2 || n != pages + 1 || (total >= 0 && m != total))
      return "page number " + std::to_string(pages + 1) + " wrong";
    total = m;
    ++pages;
  }
  if (pages == 0 || pages != total) return "page count wrong";
  return {};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void RegisterVsPeers(benchmark::State& state, const TLayout& layout) {
  const int rows = static_cast<int>(state.range(0));
  if (std::string(VESK_REPORT_TOOL).empty()) {
    state.SkipWithError("vesk-report is not built");
    return;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vesk-bench-register-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string data = (dir / "register.csv").string();
  const std::string ours = (dir / "vesk.pdf").string(), theirs = (dir / "reportlab.pdf").string();
  const TRegister r = WriteData(rows, layout, data);
  const std::string source = VESK_BENCH_SOURCE_DIR "/register/";
  const std::vector<std::string> vesk = {VESK_REPORT_TOOL, "render", source + layout.Template, "--data", std::string(layout.DataSet) + "=" + data, "--pdf", ours};
  const std::vector<std::string> reportlab = {"/usr/bin/python3", source + layout.ReportLab, data, theirs};
  std::vector<double> ourCpu, theirCpu, ourWall, theirWall;
  double ourPeak = 0, theirPeak = 0;
  for (auto _ : state) {
    const TProcess a = Run(vesk, (dir / "vesk.log").string());
    const TProcess b = Run(reportlab, (dir / "reportlab.log").string());
    if (a.status != 0 || b.status != 0) {
      state.SkipWithError(a.status != 0 ? "vesk-report failed" : "ReportLab failed (python3-reportlab installed?)");
      break;
    }
    for (const auto& [pdf, who] : {std::pair{ours, "vesk-report: "}, std::pair{theirs, "ReportLab: "}}) {
      if (const std::string wrong = Check(pdf, r, layout); !wrong.empty()) {
        state.SkipWithError((who + wrong).c_str());
        break;
      }
    }
    if (state.error_occurred()) break;
    state.SetIterationTime(a.cpu);
    ourCpu.push_back(a.cpu), theirCpu.push_back(b.cpu), ourWall.push_back(a.wall), theirWall.push_back(b.wall);
    ourPeak = std::max(ourPeak, a.peakMiB), theirPeak = std::max(theirPeak, b.peakMiB);
  }
  if (!ourCpu.empty()) {
    state.counters["ratio_to_reportlab"] = Median(ourCpu) / Median(theirCpu);
    state.counters["wall_ratio"] = Median(ourWall) / Median(theirWall);
    state.counters["vesk_s"] = Median(ourCpu);
    state.counters["reportlab_s"] = Median(theirCpu);
    state.counters["vesk_wall_s"] = Median(ourWall);
    state.counters["reportlab_wall_s"] = Median(theirWall);
    state.counters["vesk_peak_MiB"] = ourPeak;
    state.counters["reportlab_peak_MiB"] = theirPeak;
  }
  std::filesystem::remove_all(dir);
}

// Both registers at both sizes, the one users print first.
void RegisterSizes(benchmark::internal::Benchmark* b) {
  b->ArgName("rows")->Arg(bench::Size(10000, 300))->Arg(bench::Size(50000, 600))->Unit(benchmark::kMillisecond);
  b->UseManualTime()->Iterations(bench::Rounds(3));
}

// The register users print at 200,000 and at 1,000,000 rows, by vesk-report alone (ReportLab would
// take gigabytes): its pages are written as they are made, so five times the rows take no more
// memory than the smaller register took besides the larger data it reads. The floor at each size:
// the same program reading the same data file for the same template with its rows filtered out
// (one page printed). Counters: the peaks (the processes' largest resident sizes) of both at both
// sizes, and printing_MiB at each, the register's peak over its floor (goal: no more at 1,000,000
// rows than at 200,000).
void RegisterPeakMemory(benchmark::State& state) {
  if (std::string(VESK_REPORT_TOOL).empty()) {
    state.SkipWithError("vesk-report is not built");
    return;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vesk-bench-peak-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string source = VESK_BENCH_SOURCE_DIR "/register/" + std::string(kKinds.Template);
  // The same template, its rows filtered out: what reading the data takes.
  std::string readOnly;
  {
    std::ifstream in(source, std::ios::binary);
    readOnly.assign(std::istreambuf_iterator<char>(in), {});
    const std::size_t band = readOnly.find("<TfrxMasterData ");
    if (band == std::string::npos) {
      state.SkipWithError("the register has no data band");
      return;
    }
    readOnly.insert(band + 16, "Filter=\"False\" ");
    std::ofstream((dir / "read-only.fr3").string(), std::ios::binary) << readOnly;
  }
  const int sizes[] = {bench::Size(200000, 300), bench::Size(1000000, 1500)};
  double peak[2] = {}, floor[2] = {}, cpu = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2 && !state.error_occurred(); ++k) {
      const std::string data = (dir / "register.csv").string(), pdf = (dir / "vesk.pdf").string();
      const TRegister r = WriteData(sizes[k], kKinds, data);
      const std::string set = std::string(kKinds.DataSet) + "=" + data;
      const TProcess p = Run({VESK_REPORT_TOOL, "render", source, "--data", set, "--pdf", pdf}, (dir / "vesk.log").string());
      if (p.status != 0) {
        state.SkipWithError(("vesk-report failed at " + std::to_string(sizes[k]) + " rows").c_str());
        break;
      }
      if (const std::string wrong = Check(pdf, r, kKinds); !wrong.empty()) {
        state.SkipWithError(("vesk-report: " + wrong).c_str());
        break;
      }
      const TProcess f = Run({VESK_REPORT_TOOL, "render", (dir / "read-only.fr3").string(), "--data", set, "--pdf", pdf},
                             (dir / "floor.log").string());
      if (f.status != 0) {
        state.SkipWithError("vesk-report failed to read the data alone");
        break;
      }
      peak[k] = std::max(peak[k], p.peakMiB);
      floor[k] = std::max(floor[k], f.peakMiB);
      if (k == 1) cpu = p.cpu;
    }
    if (state.error_occurred()) break;
    state.SetIterationTime(cpu);
  }
  if (!state.error_occurred()) {
    for (int k = 0; k < 2; ++k) {
      const std::string rows = std::to_string(sizes[k]);
      state.counters["peak_MiB_" + rows] = peak[k];
      state.counters["data_only_MiB_" + rows] = floor[k];
      state.counters["printing_MiB_" + rows] = peak[k] - floor[k];
    }
    std::printf("register of %d rows: peak %.0f MiB, %.0f MiB of it beyond reading its data; of %d rows: %.0f MiB, %.0f MiB "
                "beyond (goal: no more than at %d rows)\n",
                sizes[0], peak[0], peak[0] - floor[0], sizes[1], peak[1], peak[1] - floor[1], sizes[0]);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK_CAPTURE(RegisterVsPeers, kinds, kKinds)->Apply(RegisterSizes);
BENCHMARK_CAPTURE(RegisterVsPeers, agents, kAgents)->Apply(RegisterSizes);
BENCHMARK(RegisterPeakMemory)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
