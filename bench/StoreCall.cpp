// The cost of the client store frame and of the message transforms, each beside its floor in the
// same run:
// - a store call with a 10 KB packet each way, of an operation that neither compresses nor
//   encrypts, against a bare call of the generated proxy with a packet of the same payload on each
//   side written by string appends and read by pugixml (support/Floors.h; goal: within 1.5x; wall
//   time, both sides' work is in it); the payload both read back must be the one sent;
// - compress, mark, encrypt and back of a 10 KB and a 1 MB message through the remote message and
//   the crypto operator, against zlib at level 9 and OpenSSL's AES-256-GCM on the same bytes (goal:
//   within 1.2x; the thread's processor time); both must give back the bytes they were given.

#include "support/Sizes.h"
#include "Paired.h"
#include "ProviderSession.h"
#include "support/Floors.h"
#include "support/Runner.h"

#include "ConnectionsManager/ClientRemoteObjectStore.h"
#include "DynoForms/ClientDynoforms.h"
#include "Transport/RemoteManager.h"
#include "Transport/RemoteMessage.h"
#include "Utils/Packet/Compression.h"
#include "Utils/Packet/Packer.h"
#include "server/RequestHandling.h"
#include "server/ServerDouble.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pugixml.hpp>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace {

// Packet-like text: rows of names and numbers, compressible as real replies are.
std::string Rows(std::size_t size) {
  std::mt19937 rng(11);
  std::string s;
  while (s.size() < size)
    s += "<Row Client_ID='" + std::to_string(rng() % 100000) + "' Name='Иванов " + std::to_string(rng() % 1000) +
         "' Sum='" + std::to_string(rng() % 1000000) + ".00'/>";
  s.resize(size);
  return s;
}

AnsiString Packet(const std::string& payload) {
  AnsiString text;
  TPacker packer(&text);
  packer.AddString(u"Payload", rtl::AnsiToString(payload));
  return packer.GetPacket();
}

// The floor's packet: one parameter written by appends, read by pugixml.
std::string PlainPacket(const std::string& payload) {
  std::string text = "<Parameters>";
  bench::AppendParameter(text, "String", "PAYLOAD", payload);
  return text + "</Parameters>";
}

std::string ReadPlainPacket(const std::string& text) {
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size())) return std::string();
  return doc.child("Parameters").child("Parameter").text().get();
}

class TBenchStore : public TClientStore<TBenchStore, TClientDynoforms, &CreateClientDynoforms> {
 public:
  static constexpr const char16_t* kClassName = u"TBenchStore";
  using TClientStore::TClientStore;

  bool GetTableData(TPacker& request, String& answer) {
    clients::TStoreCall call(u"GetTableData");
    call.Encrypt = false;
    return Exchange(
        call, [&request] { return request.GetPacket(); }, &TClientDynoforms::GetTableData,
        [&answer](TRemoteMessage& reply) { answer = clients::ReplyPacket(reply.Data)->GetString(u"Payload"); },
        [&] { return Instance()->GetTableData(request, answer); });
  }
};

double Seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::map<std::string, double> ratios;

void BM_StoreCall(benchmark::State& state) {
  const std::string payload = Rows(10 << 10);
  const AnsiString replyText = Packet(payload);
  server::ServerDouble server({.port = 0, .requestLogLimit = 0});
  // The store's operation: the double opens the request and reads the packet, the handler writes the
  // reply packet.
  server.Handle(server::Service::Dynoforms, "GetTableData", [](server::ParsedRequest& r) {
    benchmark::DoNotOptimize(r.Packet()->GetString(u"Payload"));
    return server::Reply{Packet(Rows(10 << 10))};
  });
  // The floor's: the packet read and written, nothing else.
  server.Handle(server::Service::Dynoforms, "GetBlob", nullptr);
  server.SetResponder([](const server::Request& request) -> std::optional<server::Answer> {
    if (request.operation != "GetBlob") return std::nullopt;
    const std::string text(request.message->Data.begin(), request.message->Data.end());
    benchmark::DoNotOptimize(ReadPlainPacket(text));
    const std::string reply = PlainPacket(Rows(10 << 10));
    return server::Answer::Reply({false, false, 0, "", {reply.begin(), reply.end()}});
  });

  TRemoteParamList params;
  params.SetValue(kParamConnectHost, u"127.0.0.1");
  params.SetValue(kParamConnectPort, IntToStr(server.Port()));
  params.SetValue(kParamConnectTimeout, bench::kCallTimeoutMs);
  auto manager = CreateIceClientRemoteManager(1, &params);
  TConnectionInformation session;
  session.SessionId = u"PIN-1";
  TCryptoOperator crypto(
      transport::OperatorSettings{[](const String&, bool) { return String(); }, [] { return String(); }});
  auto store = TBenchStore::Create(&session, &crypto, TReLogonEvent(),
                                   TSessionHeaderEvent([](AnsiString& id) { id = "PIN-1"; }));
  store->attach(manager.get());
  store->activate(manager.get());
  auto proxy = dynamic_cast<TIceClientDynoforms*>(store->GetClient())->ServiceProxy();

  String answer;
  std::string floorAnswer;
  auto work = [&] {
    AnsiString text;
    TPacker request(&text);
    request.AddString(u"Payload", rtl::AnsiToString(payload));
    answer.clear();
    if (!store->GetTableData(request, answer)) state.SkipWithError("store call failed");
    benchmark::DoNotOptimize(answer);
  };
  auto floor = [&] {
    auto message = std::make_shared<DynoformsIce::TRemoteMessageIce>();
    message->Header = "PIN-1";
    const std::string text = PlainPacket(payload);
    message->Data.assign(text.begin(), text.end());
    auto reply = proxy->GetBlob(message);
    floorAnswer = ReadPlainPacket(std::string(reply->Data.begin(), reply->Data.end()));
    benchmark::DoNotOptimize(floorAnswer);
  };
  double worked = 0, floored = 0;
  bool workFirst = false;
  for (auto _ : state) {
    workFirst = !workFirst;
    double seconds = workFirst ? Seconds(work) : 0;
    floored += Seconds(floor);
    if (!workFirst) seconds = Seconds(work);
    worked += seconds;
    state.SetIterationTime(seconds);
  }
  // Both replies carry the payload the handlers wrote.
  if (rtl::StringToAnsi(answer) != Rows(10 << 10) || floorAnswer != Rows(10 << 10))
    state.SkipWithError("the store's answer or the floor's is not the payload the double sent");
  state.counters["floor_us"] = floored / static_cast<double>(state.iterations()) * 1e6;
  state.counters["ratio_floor"] = worked / floored;
  ratios["store call, 10 KB (goal at most 1.5x)"] = worked / floored;
  store.reset();
  TBenchStore::ReleaseInstance();
}
BENCHMARK(BM_StoreCall)->UseManualTime()->MinTime(bench::Seconds(1.0));

void BM_Transforms(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::string plain = Rows(size);
  bench::Session& s = bench::TheSession();

  unsigned char key[32];
  RAND_bytes(key, sizeof key);
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(enc, EVP_aes_256_gcm(), nullptr, key, nullptr);
  EVP_DecryptInit_ex(dec, EVP_aes_256_gcm(), nullptr, key, nullptr);

  bool floorChecked = false, workChecked = false;
  auto floor = [&] {
    uLongf packedSize = compressBound(static_cast<uLong>(size));
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(plain.data()),
              static_cast<uLong>(size), 9);
    packed.resize(packedSize);
    const int n = static_cast<int>(packed.size());
    std::string sealed(packed.size() + 28, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    unsigned char* nonce = out + n;
    unsigned char* tag = nonce + 12;
    int len = 0;
    RAND_bytes(nonce, 12);
    EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, nonce);
    EVP_EncryptUpdate(enc, out, &len, reinterpret_cast<const unsigned char*>(packed.data()), n);
    EVP_EncryptFinal_ex(enc, tag, &len);
    EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_GCM_GET_TAG, 16, tag);

    std::string opened(static_cast<std::size_t>(n), '\0');
    EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, nonce);
    EVP_DecryptUpdate(dec, reinterpret_cast<unsigned char*>(opened.data()), &len, out, n);
    EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_GCM_SET_TAG, 16, tag);
    if (EVP_DecryptFinal_ex(dec, tag, &len) != 1) state.SkipWithError("tag");
    std::string back(size, '\0');
    uLongf backSize = static_cast<uLongf>(size);
    uncompress(reinterpret_cast<Bytef*>(back.data()), &backSize, reinterpret_cast<const Bytef*>(opened.data()),
               static_cast<uLong>(opened.size()));
    if (!floorChecked) {
      floorChecked = true;
      if (back != plain) state.SkipWithError("the floor's round trip changed the bytes");
    }
    benchmark::DoNotOptimize(back.data());
  };
  auto work = [&] {
    TRemoteMessage m;
    m.Header = "PIN-1";
    m.Data = plain;
    m.CompressRemoteMessage();
    m.CryptRemoteMessage(s.crypto.get(), &s.info);
    // The reply side: the flags and the checksums as the message carries them.
    m.DecryptRemoteMessage(s.crypto.get(), &s.info);
    m.DecompressRemoteMessage();
    if (m.Data.size() != size) state.SkipWithError("round trip lost data");
    if (!workChecked) {
      workChecked = true;
      if (m.Data != plain) state.SkipWithError("the round trip changed the bytes");
    }
    benchmark::DoNotOptimize(m.Data.data());
  };
  const double ratio = bench::Paired(state).Floor("zlib_openssl", floor).Run(work);
  ratios["transforms, " + std::to_string(size) + " bytes (goal at most 1.2x)"] = ratio;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
  EVP_CIPHER_CTX_free(enc);
  EVP_CIPHER_CTX_free(dec);
}
BENCHMARK(BM_Transforms)->Arg(10 << 10)->Arg(1 << 20)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::FailureWatch reporter;
  const int status = bench::RunBenchmarks(reporter);
  if (status == 0) {
    for (const auto& [name, ratio] : ratios) std::printf("%s: %.2fx of the floor\n", name.c_str(), ratio);
  }
  benchmark::Shutdown();
  return status;
}
