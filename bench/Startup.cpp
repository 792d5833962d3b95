// The start-up from the keeper's construction to Ready over Ice against the double serving the demo
// with a catalogue of 2,000 tables and 50,000 fields; the logon is answered by the scripted user and
// the directory cache is cold each time. The time splits into waiting for the double (its own
// handling, summed) and the client's own time. Floor measured in the same run: reading the same
// reply packets into memory tables. Target: the client's own time within 2x of the floor
// ("ratio_to_floor"), in processor time: the process's less that of every thread of the double's
// communicator (its handling and Ice's own work on its side), beside the floor's. On a shared
// machine the wall clock also counts the waits for a processor, which the client and the double
// share; the wall figures are printed beside ("wall_ratio_to_floor").
// Both sides are taken as the median of their runs: a start-up's fresh pages cost from one to ten
// times as much from run to run on a shared machine, and a mean follows the worst of them (the
// previous figure, the mean start-up against the best reading, is printed beside as
// "mean_ratio_to_floor"). The floor's readings are made once the process's heap holds the memory
// they free; the timed start-ups come after a few untimed ones, so that both sides find the heap
// alike. The
// first start-up of the process, whose every allocation faults in fresh pages (each start-up's
// threads take the allocator's arenas in another order, so it takes a few to settle), is printed
// beside ("cold_client_cpu_ms", "cold_ratio_to_floor"), with the page faults of a start-up (the
// double's among them: one process) and of a reading of the floor.
#include "App/ObjectsKeeper.h"
#include "ConnectionsManager/LogonForm.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/UiScript.h"
#include "Platform/Win/Registry.h"
#include "Utils/Metadata/CurrentSession.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Log/Log.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Metadata/SystemSettings.h"
#include "Utils/Log/Termination.h"
#include "Utils/Text/TextUtils.h"
#include "server/DataService.h"
#include "server/LogonService.h"
#include "server/ServerDouble.h"
#include "server/db/Demo.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ProcessorSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct World {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vesk-bench-startup-" + std::to_string(::getpid()));
  serverdb::Database db{":memory:"};
  std::unique_ptr<server::LogonService> logon;
  std::unique_ptr<server::DataService> data;
  std::unique_ptr<server::ServerDouble> double_;
  std::unique_ptr<TSystemSettings> settings;
  std::mutex mutex;
  bool capture = true;
  std::vector<std::string> replies;

  World() {
    // One heap regime for the client and the floor alike: otherwise whether a 12 MB buffer comes
    // from the heap or from fresh pages depends on what the process freed before (glibc's sliding
    // mmap threshold and trimming), and the floor alone moves fourfold from run to run.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    serverdb::DemoOptions options;
    options.password = u"демо";
    serverdb::CreateDemoDatabase(db, options);
    serverdb::CreateLargeCatalog(db, {});
    logon = std::make_unique<server::LogonService>(db);
    data = std::make_unique<server::DataService>(db);
    double_ = std::make_unique<server::ServerDouble>(server::ServerOptions{.port = 0, .requestLogLimit = 0});
    double_->ObserveReplies([this](const std::string&, const std::string& reply) {
      std::lock_guard lock(mutex);
      if (capture) replies.push_back(reply);
    });
    logon->Register(*double_);
    data->ServeOn(*double_);

    std::filesystem::create_directories(folder);
    const String root = rtl::Utf8ToString(folder.string());
    win::SetRegistryFolder(root);
    rtl::SetUserDataDir(root + u"/data/");
    SetLogFolder(root + u"/log");
    settings = std::make_unique<TSystemSettings>(HKEY_CURRENT_USER, kClientSettingsKey);
    SystemSettings = settings.get();
    const auto list = folder / "servers.xml";
    std::ofstream(list) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<remote version=\"1\"><locators></locators>"
                           "<servergroups><servergroup name=\"b\" priority=\"1\"><server type=\"TUMAR4\" "
                           "name=\"bench\" host=\"127.0.0.1\" port=\""
                        << double_->Port() << "\"/></servergroup></servergroups></remote>\n";
    const std::string xml = "/XML:" + list.string();
    const char* argv[] = {"vesk", xml.c_str(), "/USERNAME:admin"};
    SetCommandLineArguments(3, argv);
    utils::SetTerminateProc([](int status) { throw std::runtime_error("terminated " + std::to_string(status)); });
    Application->SetTitle(kProductTitle);
  }
  ~World() {
    double_->Stop();
    SystemSettings = nullptr;
    std::error_code error;
    std::filesystem::remove_all(folder, error);
  }
};

// The reply packets read as the client reads a data set: every table of every packet.
std::size_t ReadPackets(const std::vector<std::string>& replies) {
  std::size_t rows = 0;
  for (const std::string& reply : replies) {
    AnsiString text = reply;
    TPacker packer(&text);
    if (!packer.ErrorText().empty()) continue;
    packer.AutoUpdate = false;
    for (int n = 0; !packer.IsEmpty(u"Table" + IntToStr(n) + u".Data"); ++n) {
      TdxMemDataFast table(nullptr);
      GetDataSetFromPacket(&packer, &table, n, false);
      rows += static_cast<std::size_t>(table.RecordCount());
    }
  }
  return rows;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

long PageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// One start-up, from the keeper's construction to Ready, in the figures the benchmark prints.
struct StartupFigures {
  bool ready = false;
  double wall = 0, served = 0, servedProcessor = 0, doubleThreads = 0, client = 0;
  long faults = 0;
};

StartupFigures StartUp(World& world) {
  std::error_code error;
  std::filesystem::remove_all(world.folder / "data", error);  // the directory cache cold
  ClearDBDescription();
  vcl::TUiScript ui;
  ui.OnModal([](TCustomForm& form) {
    auto& f = dynamic_cast<TfrmLogon&>(form);
    f.edtPassword->SetText(u"демо");
    f.btnOk->Click();
  });
  const auto handledBefore = world.double_->HandlingTime();
  const auto handledProcessorBefore = world.double_->HandlingProcessorTime();
  const auto doubleThreadsBefore = world.double_->ThreadsProcessorTime();
  const long faultsBefore = PageFaults();
  const double startedProcessor = ProcessorSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const auto started = Clock::now();
  auto keeper = std::make_unique<TObjectsKeeper>();
  const auto ended = Clock::now();
  const double processor = ProcessorSeconds(CLOCK_PROCESS_CPUTIME_ID) - startedProcessor;
  StartupFigures f;
  f.faults = PageFaults() - faultsBefore;
  f.doubleThreads = std::chrono::duration<double>(world.double_->ThreadsProcessorTime() - doubleThreadsBefore).count();
  f.ready = keeper->Ready;
  f.wall = std::chrono::duration<double>(ended - started).count();
  f.served = std::chrono::duration<double>(world.double_->HandlingTime() - handledBefore).count();
  f.servedProcessor =
      std::chrono::duration<double>(world.double_->HandlingProcessorTime() - handledProcessorBefore).count();
  f.client = processor - f.doubleThreads;
  {
    std::lock_guard lock(world.mutex);
    world.capture = false;
  }
  keeper.reset();
  return f;
}

constexpr int kWarmUpStartups = 3;

void BM_StartupToReady(benchmark::State& state) {
  static World world;
  // The first start-up of the process, and the untimed ones after it.
  static const StartupFigures cold = [] {
    const StartupFigures first = StartUp(world);
    for (int i = 1; i < kWarmUpStartups && first.ready; ++i) StartUp(world);
    return first;
  }();
  if (!cold.ready) {
    state.SkipWithError("the start-up did not end ready");
    return;
  }
  double clientSeconds = 0, doubleSeconds = 0, wallSeconds = 0, clientProcessor = 0, doubleProcessor = 0,
         doubleThreadsProcessor = 0;
  long faults = 0;
  int runs = 0;
  std::vector<double> clientRuns;
  for (auto _ : state) {
    const StartupFigures f = StartUp(world);
    if (!f.ready) {
      state.SkipWithError("the start-up did not end ready");
      break;
    }
    wallSeconds += f.wall;
    doubleSeconds += f.served;
    clientSeconds += f.wall - f.served;
    doubleProcessor += f.servedProcessor;
    doubleThreadsProcessor += f.doubleThreads;
    clientProcessor += f.client;
    clientRuns.push_back(f.client);
    faults += f.faults;
    ++runs;
  }
  if (runs == 0) return;
  // The floor: readings of the packets of one start-up, as many as the start-ups.
  double floor = 1e9, floorProcessor = 1e9;
  std::vector<double> floorRuns;
  std::size_t rows = 0;
  long floorFaults = 0;
  for (int i = 0; i < runs; ++i) {
    const long faultsBefore = PageFaults();
    const double startedProcessor = ProcessorSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto started = Clock::now();
    rows = ReadPackets(world.replies);
    floor = std::min(floor, std::chrono::duration<double>(Clock::now() - started).count());
    floorRuns.push_back(ProcessorSeconds(CLOCK_THREAD_CPUTIME_ID) - startedProcessor);
    floorProcessor = std::min(floorProcessor, floorRuns.back());
    floorFaults = PageFaults() - faultsBefore;
  }
  const double client = clientSeconds / runs;
  const double clientCpu = clientProcessor / runs;
  state.counters["wall_ms"] = wallSeconds / runs * 1000;
  state.counters["double_ms"] = doubleSeconds / runs * 1000;
  state.counters["client_ms"] = client * 1000;
  state.counters["floor_ms"] = floor * 1000;
  state.counters["wall_ratio_to_floor"] = client / floor;
  state.counters["double_cpu_ms"] = doubleProcessor / runs * 1000;
  state.counters["double_threads_cpu_ms"] = doubleThreadsProcessor / runs * 1000;
  state.counters["client_cpu_ms"] = clientCpu * 1000;
  state.counters["floor_cpu_ms"] = floorProcessor * 1000;
  state.counters["packets"] = static_cast<double>(world.replies.size());
  std::size_t replyBytes = 0, largest = 0;
  for (const std::string& reply : world.replies) {
    replyBytes += reply.size();
    largest = std::max(largest, reply.size());
  }
  state.counters["reply_kb"] = static_cast<double>(replyBytes) / 1024;
  state.counters["largest_reply_kb"] = static_cast<double>(largest) / 1024;
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["client_cpu_median_ms"] = Median(clientRuns) * 1000;
  state.counters["floor_cpu_median_ms"] = Median(floorRuns) * 1000;
  state.counters["ratio_to_floor"] = Median(clientRuns) / Median(floorRuns);
  state.counters["mean_ratio_to_floor"] = clientCpu / floorProcessor;
  state.counters["cold_client_cpu_ms"] = cold.client * 1000;
  state.counters["cold_ratio_to_floor"] = cold.client / floorProcessor;
  state.counters["cold_faults"] = static_cast<double>(cold.faults);
  state.counters["faults"] = static_cast<double>(faults) / runs;
  state.counters["floor_faults"] = static_cast<double>(floorFaults);
}
BENCHMARK(BM_StartupToReady)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
