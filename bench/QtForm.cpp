// Creating and showing a form of 60 editors through the Qt backend, beside creating and showing 60
// bare Qt line edits in a bare window in the same run; the ratio of the two is printed at the end
// (goal: within 1.5x). Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
//
// Times move with the machine's load; instruction counts do not. Each side's round is a function of
// its own, and both run once before the timed runs, so that callgrind counts warm rounds only:
//   valgrind --tool=callgrind --toggle-collect='*::BareQtWidgets(*' --toggle-collect='*::BackendForm(*'
//     bench_QtForm --benchmark_repetitions=1 --benchmark_min_time=2
//   callgrind_annotate --inclusive=yes --tree=caller callgrind.out.PID | grep -B1 '\* .*Round()'
// gives each round's instructions and its calls ("(Nx)").
#include "support/Sizes.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Qt/QtBackend.h"
#include "Platform/Vcl/Forms.h"
#include "support/Runner.h"

#include <QApplication>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kEditors = 60;

[[gnu::noinline]] void BareQtRound() {
  auto* window = new QWidget;
  window->resize(640, 20 + kEditors / 3 * 26);
  for (int i = 0; i < kEditors; ++i) {
    auto* e = new QLineEdit(window);
    e->setGeometry(8 + (i % 3) * 210, 8 + (i / 3) * 26, 200, 21);
    e->setText(QStringLiteral("Значение %1").arg(i));
  }
  window->show();
  delete window;
}

[[gnu::noinline]] void BackendFormRound() {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetClientWidth(640);
  form->SetClientHeight(20 + kEditors / 3 * 26);
  for (int i = 0; i < kEditors; ++i) {
    auto* e = new TcxTextEdit(form.get());
    e->SetParent(form.get());
    e->SetBounds(8 + (i % 3) * 210, 8 + (i / 3) * 26, 200, 21);
    e->SetText(u"Значение " + IntToStr(i));
  }
  form->Show();
  form.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BareQtWidgets(benchmark::State& state) {
  for (auto _ : state) BareQtRound();
}

void BackendForm(benchmark::State& state) {
  qtui::TQtBackend backend;
  for (auto _ : state) BackendFormRound();
}

BENCHMARK(BareQtWidgets)->Unit(benchmark::kMillisecond);
BENCHMARK(BackendForm)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratio: the median of its repetitions when it
// was repeated, else its one run.
class TRatioReporter : public bench::FailureWatch {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (median || (r.run_type == Run::RT_Iteration && r.repetitions <= 1)) {
        times[r.run_name.function_name] = r.GetAdjustedRealTime();
        cpuTimes[r.run_name.function_name] = r.GetAdjustedCPUTime();
      }
    }
    FailureWatch::ReportRuns(runs);
  }
  std::map<std::string, double> times, cpuTimes;
};

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Unless told otherwise, the two sides take turns in short repetitions and each side's median
  // counts: a burst of load on the machine then spoils a repetition, not the ratio.
  std::vector<char*> args(argv, argv + argc);
  static char repetitions[] = "--benchmark_repetitions=9";
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  static char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
  static char minTime[] = "--benchmark_min_time=0.2";
  const bool given = std::any_of(args.begin() + 1, args.end(),
                                 [](const char* a) { return std::strncmp(a, "--benchmark_repetitions", 23) == 0; });
  if (!given) args.insert(args.begin() + 1, {repetitions, interleaving, aggregatesOnly, minTime});
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  // Fonts, styles and the backend's first look-ups are loaded before either side is measured.
  BareQtRound();
  {
    qtui::TQtBackend backend;
    BackendFormRound();
  }
  TRatioReporter reporter;
  const int status = bench::RunBenchmarks(reporter);
  double bare = reporter.times["BareQtWidgets"], backend = reporter.times["BackendForm"];
  double bareCpu = reporter.cpuTimes["BareQtWidgets"], backendCpu = reporter.cpuTimes["BackendForm"];
  if (status == 0 && bare > 0 && backend > 0)
    std::printf("backend form / bare Qt widgets: %.2fx (goal: within 1.5x); processor time %.2fx\n", backend / bare,
                backendCpu / bareCpu);
  benchmark::Shutdown();
  return status;
}
