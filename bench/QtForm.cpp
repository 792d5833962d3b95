// Creating and showing a form of 60 editors through the Qt backend, beside creating and showing 60
// bare Qt line edits in a bare window in the same run; the ratio of the two is printed at the end
// (goal: within 1.5x). Also with 600 editors: the growth of each side from 60 to 600 is printed at
// the end. Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise. The backend's
// window must show the bare window's editors, as many with the same texts, checked once a run.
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
#include <vector>

namespace {

[[gnu::noinline]] void BareQtRound(int editors) {
  auto* window = new QWidget;
  window->resize(640, 20 + editors / 3 * 26);
  for (int i = 0; i < editors; ++i) {
    auto* e = new QLineEdit(window);
    e->setGeometry(8 + (i % 3) * 210, 8 + (i / 3) * 26, 200, 21);
    e->setText(QStringLiteral("Значение %1").arg(i));
  }
  window->show();
  delete window;
}

[[gnu::noinline]] void BackendFormRound(int editors) {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetClientWidth(640);
  form->SetClientHeight(20 + editors / 3 * 26);
  for (int i = 0; i < editors; ++i) {
    auto* e = new TcxTextEdit(form.get());
    e->SetParent(form.get());
    e->SetBounds(8 + (i % 3) * 210, 8 + (i / 3) * 26, 200, 21);
    e->SetText(u"Значение " + IntToStr(i));
  }
  form->Show();
  form.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The texts of the line edits in the shown top-level windows, sorted.
std::vector<QString> ShownEditTexts() {
  std::vector<QString> texts;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible())
      for (const QLineEdit* e : top->findChildren<QLineEdit*>()) texts.push_back(e->text());
  std::sort(texts.begin(), texts.end());
  return texts;
}

void BareQtWidgets(benchmark::State& state) {
  const int editors = static_cast<int>(state.range(0));
  for (auto _ : state) BareQtRound(editors);
}

// The backend's window must show the bare window's editors: as many, with the same texts.
void BackendForm(benchmark::State& state) {
  const int editors = static_cast<int>(state.range(0));
  qtui::TQtBackend backend;
  std::vector<QString> bare, shown;
  {
    auto* window = new QWidget;
    for (int i = 0; i < editors; ++i) (new QLineEdit(window))->setText(QStringLiteral("Значение %1").arg(i));
    window->show();
    bare = ShownEditTexts();
    delete window;
  }
  {
    auto form = std::make_unique<TForm>(nullptr);
    for (int i = 0; i < editors; ++i) {
      auto* e = new TcxTextEdit(form.get());
      e->SetParent(form.get());
      e->SetText(u"Значение " + IntToStr(i));
    }
    form->Show();
    shown = ShownEditTexts();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  if (bare.size() != static_cast<std::size_t>(editors) || shown != bare) {
    state.SkipWithError("the backend's window does not show the bare window's editors");
    return;
  }
  for (auto _ : state) BackendFormRound(editors);
}

constexpr int kSmall = 60, kLarge = 600;
BENCHMARK(BareQtWidgets)->ArgName("editors")->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BackendForm)->ArgName("editors")->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration at each size for the ratio: the median of its repetitions
// when it was repeated, else its one run.
class TRatioReporter : public bench::FailureWatch {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (median || (r.run_type == Run::RT_Iteration && r.repetitions <= 1)) {
        const std::string key = r.run_name.function_name + "/" + r.run_name.args;
        times[key] = r.GetAdjustedRealTime();
        cpuTimes[key] = r.GetAdjustedCPUTime();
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
  BareQtRound(kSmall);
  {
    qtui::TQtBackend backend;
    BackendFormRound(kSmall);
  }
  TRatioReporter reporter;
  const int status = bench::RunBenchmarks(reporter);
  const auto key = [](const char* name, int editors) { return std::string(name) + "/editors:" + std::to_string(editors); };
  for (const int editors : {kSmall, kLarge}) {
    const double bare = reporter.times[key("BareQtWidgets", editors)], backend = reporter.times[key("BackendForm", editors)];
    const double bareCpu = reporter.cpuTimes[key("BareQtWidgets", editors)];
    const double backendCpu = reporter.cpuTimes[key("BackendForm", editors)];
    if (status == 0 && bare > 0 && backend > 0)
      std::printf("%d editors: backend form / bare Qt widgets: %.2fx (goal: within 1.5x); processor time %.2fx\n",
                  editors, backend / bare, backendCpu / bareCpu);
  }
  const double bareSmall = reporter.times[key("BareQtWidgets", kSmall)];
  const double backendSmall = reporter.times[key("BackendForm", kSmall)];
  if (status == 0 && bareSmall > 0 && backendSmall > 0)
    std::printf("growth for %dx the editors: backend form %.2fx, bare Qt widgets %.2fx\n", kLarge / kSmall,
                reporter.times[key("BackendForm", kLarge)] / backendSmall,
                reporter.times[key("BareQtWidgets", kLarge)] / bareSmall);
  benchmark::Shutdown();
  return status;
}
