// Encrypting and decrypting a message through the crypto operator and the provider, against the
// floor: OpenSSL's AES-256-GCM alone on the same bytes, its context set up once, a fresh nonce per
// message and each output in a freshly allocated buffer. Target: within 1.2x of that floor, for
// 10 KB and 1 MB messages. Both sides must give back the message they were given.

#include "support/Sizes.h"
#include "ProviderSession.h"
#include "support/Runner.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

namespace {

std::string Message(std::size_t size) {
  std::mt19937 rng(7);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

void BM_Operator(benchmark::State& state) {
  const std::string plain = Message(static_cast<std::size_t>(state.range(0)));
  bench::Session& s = bench::TheSession();
  bool checked = false;
  for (auto _ : state) {
    AnsiString sealed, opened;
    if (!s.crypto->Encrypt(plain, sealed, &s.info, false) || !s.crypto->Decrypt(sealed, opened, &s.info, false))
      state.SkipWithError("cipher failed");
    if (!checked) {
      checked = true;
      if (opened != plain) state.SkipWithError("the operator gave back another message");
    }
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 2);
}

void BM_Floor(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::string plain = Message(n);
  unsigned char key[32];
  RAND_bytes(key, sizeof key);
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(enc, EVP_aes_256_gcm(), nullptr, key, nullptr);
  EVP_DecryptInit_ex(dec, EVP_aes_256_gcm(), nullptr, key, nullptr);
  bool checked = false;
  for (auto _ : state) {
    std::unique_ptr<unsigned char[]> sealed(new unsigned char[n + 28]);
    unsigned char* nonce = sealed.get() + n;
    unsigned char* tag = nonce + 12;
    int out = 0;
    RAND_bytes(nonce, 12);
    EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, nonce);
    EVP_EncryptUpdate(enc, sealed.get(), &out, reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(n));
    EVP_EncryptFinal_ex(enc, tag, &out);
    EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_GCM_GET_TAG, 16, tag);

    std::unique_ptr<unsigned char[]> opened(new unsigned char[n]);
    EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, nonce);
    EVP_DecryptUpdate(dec, opened.get(), &out, sealed.get(), static_cast<int>(n));
    EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_GCM_SET_TAG, 16, tag);
    if (EVP_DecryptFinal_ex(dec, tag, &out) != 1) state.SkipWithError("tag");
    if (!checked) {
      checked = true;
      if (std::memcmp(opened.get(), plain.data(), n) != 0) state.SkipWithError("the floor gave back another message");
    }
    benchmark::DoNotOptimize(opened.get());
  }
  EVP_CIPHER_CTX_free(enc);
  EVP_CIPHER_CTX_free(dec);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 2);
}

BENCHMARK(BM_Floor)->Arg(10 << 10)->Arg(1 << 20);
BENCHMARK(BM_Operator)->Arg(10 << 10)->Arg(1 << 20);

// Prints each size's time per message through the operator over the floor's.
class RatioReporter : public bench::FailureWatch {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Single runs, or the median when repeated.
    for (const Run& run : runs)
      if (!run.error_occurred && (run.run_type == Run::RT_Iteration || run.aggregate_name == "median"))
        times_[run.run_name.str()] = run.GetAdjustedRealTime();
    FailureWatch::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (Failed()) return;
    for (const char* size : {"10240", "1048576"}) {
      const double floor = times_[std::string("BM_Floor/") + size];
      const double op = times_[std::string("BM_Operator/") + size];
      if (floor > 0)
        std::printf("operator / floor at %s bytes: %.2fx (target at most 1.2x)\n", size, op / floor);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  const int status = bench::RunBenchmarks(reporter);
  benchmark::Shutdown();
  return status;
}
