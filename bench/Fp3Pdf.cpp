// A prepared report (.fp3) of 1,000 pages turned into a PDF file, as `vesk-report show` does, against
// cairo drawing the same text runs and frame lines into a PDF file (target: within 1.5x; the floor
// of the report benchmarks, support/CairoFloor.h). Beside it, in
// a child process, the memory the conversion takes above the child's own size, against the file's
// size (target: at most a tenth): the pages are read from the file as they are drawn. Once a run
// the texts of both PDFs (pdftotext) must have the same words.
#include "support/CairoFloor.h"
#include "support/Sizes.h"
#include "Paired.h"
#include "support/SameOutput.h"
#include "Platform/Report/Fp3.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Rtl/Strings.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kRows = 51;

// Pages of 51 rows of ten framed text objects, a header row in bold and the page's number.
frx::TPreparedDocument Register(int pages) {
  frx::TPreparedDocument doc;
  frx::TFontSpec bold;
  bold.Bold = true;
  bold.Size = 9;
  frx::TFontSpec plain;
  plain.Size = 8;
  const int head = doc.AddFont(bold), body = doc.AddFont(plain);
  const double widths[10] = {12, 22, 30, 16, 18, 16, 18, 20, 18, 20};
  for (int p = 0; p < pages; ++p) {
    frx::TPreparedPage& page = doc.Pages.emplace_back();
    for (int r = 0; r <= kRows; ++r) {
      double x = 10;
      for (int c = 0; c < 10; ++c) {
        frx::TMemoItem m;
        m.X = x, m.Y = 15 + r * 5.0, m.Width = widths[c], m.Height = 5;
        m.Font = r == 0 ? head : body;
        m.Frame.Sides = frx::TFrameSpec::fAll;
        const int n = p * kRows + r;
        m.Text = r == 0 ? u"Графа " + IntToStr(c + 1) : c == 2 ? u"Иванов И. " + IntToStr(n % 977) : u"Д-" + IntToStr(100000 + n);
        page.Objects.emplace_back(std::move(m));
        x += widths[c];
      }
    }
    frx::TMemoItem footer;
    footer.X = 10, footer.Y = 280, footer.Width = 190, footer.Height = 6;
    footer.Font = body;
    footer.HAlign = frx::THorzAlign::haRight;
    footer.Text = u"стр. " + IntToStr(p + 1) + u" из " + IntToStr(pages);
    page.Objects.emplace_back(std::move(footer));
  }
  return doc;
}

// A figure of /proc/self/status in kilobytes.
long StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  return -1;
}

// The conversion in a child: its resident peak above the resident size it started from, in bytes
// (-1 when it failed).
double ChildGrowth(const std::string& fp3, const std::string& pdf) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    // The peak counts from here: what fork left the child is its base.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long base = StatusKb("VmRSS:");
    const String error = frx::PreparedFileToPdf(rtl::Utf8ToString(fp3), rtl::Utf8ToString(pdf));
    const long peak = StatusKb("VmHWM:");
    const double growth = error.empty() ? static_cast<double>(peak - base) * 1024 : -1;
    if (write(pipeFds[1], &growth, sizeof growth) != sizeof growth) _exit(2);
    _exit(0);
  }
  close(pipeFds[1]);
  double growth = -1;
  if (read(pipeFds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return growth;
}

void Fp3ToPdf(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vesk-bench-fp3-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string fp3 = (dir / "реестр.fp3").string(), pdf = (dir / "реестр.pdf").string(), floorPdf = (dir / "floor.pdf").string();
  {
    const frx::TPreparedDocument doc = Register(pages);
    std::ofstream(fp3, std::ios::binary) << frx::WriteFp3(doc);
  }
  // The floor's runs and lines: what the objects lay out into, computed once.
  const frx::TPreparedDocument doc = Register(pages);
  const bench::LaidOutPages laid = bench::LayOutPages(doc);
  String error;
  bench::Paired paired(state);
  paired.Floor("cairo", [&] { bench::CairoFloorPdfFile(doc, laid, floorPdf); });
  const double ratio = paired.Run([&] { error = frx::PreparedFileToPdf(rtl::Utf8ToString(fp3), rtl::Utf8ToString(pdf)); });
  const double fileBytes = static_cast<double>(std::filesystem::file_size(fp3));
  const double growth = ChildGrowth(fp3, pdf);
  state.counters["pages"] = pages;
  state.counters["ratio"] = ratio;
  state.counters["fp3_MB"] = fileBytes / (1 << 20);
  state.counters["memory_MB"] = growth / (1 << 20);
  state.counters["memory_to_file"] = growth / fileBytes;
  if (!std::filesystem::exists(floorPdf)) bench::CairoFloorPdfFile(doc, laid, floorPdf);
  if (error.empty()) bench::FailOnDifference(state, bench::SamePdfFileTexts(pdf, floorPdf));
  if (!error.empty() || growth < 0) state.SkipWithError(rtl::StringToUtf8(error.empty() ? String(u"the child failed") : error).c_str());
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(Fp3ToPdf)
    ->ArgName("pages")
    ->Arg(bench::Size(1000, 3))
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::Rounds(2));
