// Creating and showing a form of 60 editors through the Qt backend, beside creating and showing 60
// bare Qt line edits in a bare window in the same run; the ratio of the two is printed at the end
// (goal: within 1.5x). Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
//
// Times move with the machine's load; instruction counts do not. Each side's round is a function of
// its own, and both run once before the timed runs, so that callgrind counts warm rounds only:
//   valgrind --tool=callgrind --toggle-collect='*::BareQtWidgets(*' --toggle-collect='*::BackendForm(*'
//     bench_QtForm --benchmark_min_time=2
//   callgrind_annotate --inclusive=yes --tree=caller callgrind.out.PID | grep -B1 '\* .*Round()'
// gives each round's instructions and its calls ("(Nx)").
#include "Platform/Cx/cxEditors.h"
#include "Platform/Qt/QtBackend.h"
#include "Platform/Vcl/Forms.h"

#include <QApplication>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <cstdio>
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

// Keeps each benchmark's time per iteration, for the ratio.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) {
        times[r.benchmark_name()] = r.GetAdjustedRealTime();
        cpuTimes[r.benchmark_name()] = r.GetAdjustedCPUTime();
      }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times, cpuTimes;
};

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Fonts, styles and the backend's first look-ups are loaded before either side is measured.
  BareQtRound();
  {
    qtui::TQtBackend backend;
    BackendFormRound();
  }
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double bare = reporter.times["BareQtWidgets"], backend = reporter.times["BackendForm"];
  double bareCpu = reporter.cpuTimes["BareQtWidgets"], backendCpu = reporter.cpuTimes["BackendForm"];
  if (bare > 0 && backend > 0)
    std::printf("backend form / bare Qt widgets: %.2fx (goal: within 1.5x); processor time %.2fx\n", backend / bare,
                backendCpu / bareCpu);
  benchmark::Shutdown();
  return 0;
}
