// Round trips of a 10 KB message through the generated proxies to the server double, beside a bare
// Ice call with the same payload to an echoing Blobject, both over loopback with the client's settings.

#include "Transport/IceSettings.h"
#include "server/IceModules.h"
#include "server/ServerDouble.h"

#include <Ice/Ice.h>
#include <benchmark/benchmark.h>

namespace {

constexpr std::size_t kPayload = 10 * 1024;

void GeneratedProxy(benchmark::State& state) {
  server::ServerDouble server({.port = 0, .requestLogLimit = 0});
  Ice::CommunicatorHolder client(transport::IceInitData());
  auto proxy = Ice::checkedCast<DynoformsIce::IDynoformsIcePrx>(
      client->stringToProxy(server.ProxyText(server::Service::Dynoforms)));
  auto message = std::make_shared<DynoformsIce::TRemoteMessageIce>(true, true, 40000, "PIN=1234567890",
                                                                   DynoformsIce::ByteSeq(kPayload, 0x5A));
  for (auto _ : state) benchmark::DoNotOptimize(proxy->GetTableData(message));
  state.counters["round_trips_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kPayload) * 2);
}
BENCHMARK(GeneratedProxy)->UseRealTime();

class Echo final : public Ice::Blobject {
 public:
  bool ice_invoke(std::vector<Ice::Byte> in, std::vector<Ice::Byte>& out, const Ice::Current&) override {
    out = std::move(in);
    return true;
  }
};

void BareIce(benchmark::State& state) {
  Ice::CommunicatorHolder serverSide(transport::IceInitData());
  auto adapter = serverSide->createObjectAdapterWithEndpoints("Bare", "tcp -h 127.0.0.1 -p 0");
  auto proxyOnServer = adapter->add(std::make_shared<Echo>(), Ice::stringToIdentity("Echo"));
  adapter->activate();
  Ice::CommunicatorHolder client(transport::IceInitData());
  auto proxy = client->stringToProxy(serverSide->proxyToString(proxyOnServer));
  // The same bytes as one encapsulated byte sequence.
  Ice::OutputStream out(client.communicator());
  out.startEncapsulation();
  out.write(std::vector<Ice::Byte>(kPayload, 0x5A));
  out.endEncapsulation();
  std::vector<Ice::Byte> in;
  out.finished(in);
  std::vector<Ice::Byte> reply;
  for (auto _ : state) benchmark::DoNotOptimize(proxy->ice_invoke("Echo", Ice::OperationMode::Normal, in, reply));
  state.counters["round_trips_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kPayload) * 2);
}
BENCHMARK(BareIce)->UseRealTime();

}  // namespace
