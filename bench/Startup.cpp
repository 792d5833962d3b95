// The start-up from the keeper's construction to Ready over Ice against the double serving the demo
// with a generated catalogue, the logon answered by the scripted user and the directory cache cold.
//
// BM_FirstStartup, at 200 and at 2,000 tables (25 fields each): what a user gets, the first start-up
// of a fresh process, against a floor read in a fresh process too. Each round starts two processes
// of this program, one after the other in turns: one sets up the double and times its one start-up
// (processor time of the process less that of the double's threads), one sets up the same and times
// the floor over the replies that start-up received. The floor (support/PlainTables.h): every reply
// as the wire carries it, inflated with libdeflate where the double deflates it, its tables' bytes
// found in the text, decoded by a fast Base64 decoder of the benchmarks' own, and one pass over each
// table's records noting where each row starts. It leaves out the calls, the logon, the rows held as
// tables, the metadata built from them and the cache files written. The rows the floor finds must be
// those the client's reader takes from the same replies. Medians of the rounds; goal: within 2x at
// 2,000 tables and 3x at 200. Neither side tunes the allocator: the program does not.
//
// BM_WarmStartup: the figure printed before, for comparison: the median of start-ups after three
// untimed ones in one process, with the allocator tuned, beside the product's own reply reader
// (our own code, so overhead_vs_packet_reader, not a ratio).
#include "support/PlainReply.h"
#include "support/PlainTables.h"
#include "support/Runner.h"
#include "support/Sizes.h"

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
#include "server/RequestHandling.h"
#include "server/ServerDouble.h"
#include "server/db/Demo.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

  World(int tables, bool tuneAllocator) {
    if (tuneAllocator) {
      // One heap regime for the client and the floor alike: otherwise whether a 12 MB buffer comes
      // from the heap or from fresh pages depends on what the process freed before (glibc's sliding
      // mmap threshold and trimming), and the floor alone moves fourfold from run to run.
      mallopt(M_MMAP_THRESHOLD, 32 << 20);
      mallopt(M_TRIM_THRESHOLD, 256 << 20);
    }
    serverdb::DemoOptions options;
    options.password = u"демо";
    serverdb::CreateDemoDatabase(db, options);
    serverdb::LargeCatalogOptions catalogue;
    catalogue.tables = tables;
    catalogue.fields = tables * 25;
    catalogue.bigTableRows = tables * 50;
    serverdb::CreateLargeCatalog(db, catalogue);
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

const int kWarmUpStartups = bench::Short() ? 0 : 3;

void BM_WarmStartup(benchmark::State& state) {
  static World world(bench::Size(2000, 20), true);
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
  state.counters["wall_overhead_vs_packet_reader"] = client / floor;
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
  state.counters["overhead_vs_packet_reader"] = Median(clientRuns) / Median(floorRuns);
  state.counters["mean_overhead_vs_packet_reader"] = clientCpu / floorProcessor;
  state.counters["cold_client_cpu_ms"] = cold.client * 1000;
  state.counters["cold_faults"] = static_cast<double>(cold.faults);
  state.counters["faults"] = static_cast<double>(faults) / runs;
  state.counters["floor_faults"] = static_cast<double>(floorFaults);
}
// ---- The first start-up of a fresh process.

// The replies one start-up received, as the wire carried them: the double deflates those past its
// threshold whatever the request asked, and the smaller ones only where asked; they are counted as
// sent plain, which leaves the floor the less work.
void WriteWireReplies(const std::vector<std::string>& replies, const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary);
  for (const std::string& reply : replies) {
    const bench::WireReply wire = bench::OnTheWire(reply, reply.size() > server::kCompressUnaskedAbove);
    const std::uint64_t head[3] = {wire.inflatedSize, wire.adler, wire.bytes.size()};
    out.write(reinterpret_cast<const char*>(head), sizeof head);
    out.write(wire.bytes.data(), static_cast<std::streamsize>(wire.bytes.size()));
  }
}

std::vector<bench::WireReply> ReadWireReplies(const std::filesystem::path& file) {
  std::vector<bench::WireReply> replies;
  std::ifstream in(file, std::ios::binary);
  std::uint64_t head[3];
  while (in.read(reinterpret_cast<char*>(head), sizeof head)) {
    bench::WireReply& wire = replies.emplace_back();
    wire.inflatedSize = head[0];
    wire.adler = static_cast<uLong>(head[1]);
    wire.bytes.resize(head[2]);
    in.read(wire.bytes.data(), static_cast<std::streamsize>(head[2]));
  }
  return replies;
}

// The figures a measuring process leaves in its folder: its processor milliseconds, its page
// faults, and the rows it read (the floor) or the client's reader takes from the replies (the
// start-up, counted after its timing).
struct ChildFigures {
  double cpuMs = 0;
  double faults = 0;
  double count = 0;
};

void WriteFigures(const std::filesystem::path& file, const ChildFigures& f) {
  std::ofstream(file) << f.cpuMs << ' ' << f.faults << ' ' << f.count << '\n';
}

// In the measuring process: one start-up, timed, then its replies written for the floor.
int StartupProcess(int tables, const std::filesystem::path& folder) {
  World world(tables, false);
  const StartupFigures f = StartUp(world);
  if (!f.ready) return 2;
  WriteWireReplies(world.replies, folder / "replies");
  WriteFigures(folder / "startup", {f.client * 1000, static_cast<double>(f.faults), static_cast<double>(ReadPackets(world.replies))});
  return 0;
}

// In the measuring process: the floor over the replies of a start-up, in a process set up as the
// start-up's is (the double and its database made first), so that both find the program's code and
// heap in the same state.
int FloorProcess(int tables, const std::filesystem::path& folder) {
  World world(tables, false);
  const std::vector<bench::WireReply> replies = ReadWireReplies(folder / "replies");
  const long faultsBefore = PageFaults();
  const double started = ProcessorSeconds(CLOCK_THREAD_CPUTIME_ID);
  long rows = 0;
  for (const bench::WireReply& reply : replies) {
    const long read = bench::ReadReplyRowsPlain(reply);
    if (read < 0) return 2;
    rows += read;
  }
  const double cpu = ProcessorSeconds(CLOCK_THREAD_CPUTIME_ID) - started;
  WriteFigures(folder / "floor", {cpu * 1000, static_cast<double>(PageFaults() - faultsBefore), static_cast<double>(rows)});
  return rows > 0 ? 0 : 2;
}

// Runs this program as a measuring process; false when it failed.
bool RunMeasuringProcess(const std::vector<std::string>& args) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    std::vector<char*> argv;
    static char self[] = "bench_Startup";
    argv.push_back(self);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ChildFigures ReadFigures(const std::filesystem::path& file) {
  ChildFigures f;
  std::ifstream(file) >> f.cpuMs >> f.faults >> f.count;
  return f;
}

void BM_FirstStartup(benchmark::State& state) {
  const int tables = static_cast<int>(state.range(0));
  bench::TemporaryFolder folder;
  const std::string where = folder.Path().string();
  std::vector<double> client, floor, clientFaults, floorFaults;
  double clientRows = 0, floorRows = 0;
  bool floorFirst = false;
  for (auto _ : state) {
    // In turns, once there are replies to read: neither side always runs after the other.
    const auto startup = [&] {
      if (!RunMeasuringProcess({"--startup", std::to_string(tables), where})) return false;
      const ChildFigures f = ReadFigures(folder.Path() / "startup");
      client.push_back(f.cpuMs);
      clientFaults.push_back(f.faults);
      clientRows = f.count;
      return true;
    };
    const auto floorRead = [&] {
      if (!RunMeasuringProcess({"--floor", std::to_string(tables), where})) return false;
      const ChildFigures f = ReadFigures(folder.Path() / "floor");
      floor.push_back(f.cpuMs);
      floorFaults.push_back(f.faults);
      floorRows = f.count;
      state.counters["rows"] = f.count;
      return true;
    };
    const bool done = floorFirst && !client.empty() ? floorRead() && startup() : startup() && floorRead();
    floorFirst = !floorFirst;
    if (!done) {
      state.SkipWithError("a measuring process failed");
      break;
    }
    state.SetIterationTime(client.back() / 1000);
  }
  if (client.empty() || floor.empty()) return;
  if (clientRows != floorRows) {
    state.SkipWithError(("the floor found " + std::to_string(floorRows) + " rows in the replies, the client's reader " +
                         std::to_string(clientRows)).c_str());
    return;
  }
  const double ratio = Median(client) / Median(floor);
  state.counters["client_cpu_ms"] = Median(client);
  state.counters["floor_cpu_ms"] = Median(floor);
  state.counters["ratio_to_floor"] = ratio;
  state.counters["client_faults"] = Median(clientFaults);
  state.counters["floor_faults"] = Median(floorFaults);
  const double goal = tables >= 2000 ? 2 : 3;
  state.counters["goal"] = goal;
  state.SetLabel(std::string(ratio <= goal ? "within" : "NOT within") + " the goal");
}

BENCHMARK(BM_FirstStartup)
    ->Arg(bench::Size(200, 10))
    ->Arg(bench::Size(2000, 20))
    ->Iterations(bench::Rounds(7))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarmStartup)->Iterations(bench::Rounds(5))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A measuring process of BM_FirstStartup.
  if (argc == 4 && std::string(argv[1]) == "--startup") return StartupProcess(std::atoi(argv[2]), argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--floor") return FloorProcess(std::atoi(argv[2]), argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::FailureWatch reporter;
  const int status = bench::RunBenchmarks(reporter);
  benchmark::Shutdown();
  return status;
}
