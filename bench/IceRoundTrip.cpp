// Round trips of a 10 KB message through the generated proxies to the server double, beside the
// floor: a bare Ice call with the same payload to an echoing Blobject, both over loopback with the
// client's settings, taking turns in the same iterations. Wall time: a round trip is mostly waiting
// for the other side. Also with 100 KB, the larger printing its growth beside the floor's. The time
// is that of an iteration of 20 round trips; round_trip_us and bare_ice_us give one round trip. The
// two sides answer different operations, so only each one's own answer is checked: the echo is the
// bytes sent, the store's reply is there.

#include "Paired.h"
#include "Transport/IceSettings.h"
#include "server/IceModules.h"
#include "server/ServerDouble.h"
#include "support/Sizes.h"

#include <Ice/Ice.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

namespace {

constexpr int kCalls = 20;  // round trips of each side an iteration

class Echo final : public Ice::Blobject {
 public:
  bool ice_invoke(std::vector<Ice::Byte> in, std::vector<Ice::Byte>& out, const Ice::Current&) override {
    out = std::move(in);
    return true;
  }
};

double WallSeconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void RoundTrip(benchmark::State& state) {
  const auto payload = static_cast<std::size_t>(state.range(0));
  server::ServerDouble server({.port = 0, .requestLogLimit = 0});
  Ice::CommunicatorHolder client(transport::IceInitData());
  auto proxy = Ice::checkedCast<DynoformsIce::IDynoformsIcePrx>(
      client->stringToProxy(server.ProxyText(server::Service::Dynoforms)));
  auto message = std::make_shared<DynoformsIce::TRemoteMessageIce>(true, true, 40000, "PIN=1234567890",
                                                                   DynoformsIce::ByteSeq(payload, 0x5A));

  Ice::CommunicatorHolder serverSide(transport::IceInitData());
  auto adapter = serverSide->createObjectAdapterWithEndpoints("Bare", "tcp -h 127.0.0.1 -p 0");
  auto proxyOnServer = adapter->add(std::make_shared<Echo>(), Ice::stringToIdentity("Echo"));
  adapter->activate();
  auto bare = client->stringToProxy(serverSide->proxyToString(proxyOnServer));
  // The same bytes as one encapsulated byte sequence.
  Ice::OutputStream out(client.communicator());
  out.startEncapsulation();
  out.write(std::vector<Ice::Byte>(payload, 0x5A));
  out.endEncapsulation();
  std::vector<Ice::Byte> in;
  out.finished(in);
  std::vector<Ice::Byte> reply;

  bool failed = false;
  const auto work = [&] {
    for (int i = 0; i < kCalls; ++i)
      if (proxy->GetTableData(message) == nullptr) failed = true;
  };
  const auto floor = [&] {
    for (int i = 0; i < kCalls; ++i)
      if (!bare->ice_invoke("Echo", Ice::OperationMode::Normal, in, reply) || reply.size() != in.size()) failed = true;
  };
  work();
  floor();
  double worked = 0, floored = 0;
  bool workFirst = false;
  for (auto _ : state) {
    workFirst = !workFirst;
    double seconds = 0;
    if (workFirst) seconds = WallSeconds(work);
    floored += WallSeconds(floor);
    if (!workFirst) seconds = WallSeconds(work);
    worked += seconds;
    // The iteration's own time: a time per call would make the library run twenty times the
    // iterations its minimum time needs.
    state.SetIterationTime(seconds);
  }
  if (failed || reply != in) {
    state.SkipWithError("a round trip failed");
    return;
  }
  const double calls = static_cast<double>(state.iterations()) * kCalls;
  state.counters["round_trip_us"] = worked / calls * 1e6;
  state.counters["bare_ice_us"] = floored / calls * 1e6;
  state.counters["ratio_bare_ice"] = worked / floored;
  state.counters["round_trips_per_s"] = calls / worked;
  state.SetBytesProcessed(static_cast<std::int64_t>(calls * static_cast<double>(payload) * 2));
  bench::RecordGrowth(state, "RoundTrip", static_cast<double>(payload), worked / calls, floored / calls);
}
BENCHMARK(RoundTrip)
    ->ArgName("bytes")
    ->Arg(10 * 1024)
    ->Arg(100 * 1024)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(bench::Seconds(0.5));

}  // namespace
