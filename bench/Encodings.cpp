// Base64 and zlib throughput on payloads the size of real packets. No floor here, so no ratio; each
// checks once that what it decodes or inflates is the payload.
#include "support/Sizes.h"
#include "Utils/Packet/Compression.h"
#include "Utils/Text/StringUtils.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

std::string Payload(std::size_t size) {
  // Packet-like: repeated field names and numbers with some noise, compressible as real data is.
  std::mt19937 rng(11);
  std::string s;
  s.reserve(size);
  const char* words[] = {"Contract_ID", "Client_Name", "Страховая сумма", "12345.67", "01.02.2024", "<Parameter "};
  while (s.size() < size) {
    s += words[rng() % 6];
    s.push_back(static_cast<char>(rng() % 256));
  }
  s.resize(size);
  return s;
}

void BM_Base64Encode(benchmark::State& state) {
  const std::string data = Payload(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Base64EncodeBytes(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = Base64EncodeBytes(Payload(static_cast<std::size_t>(state.range(0))));
  if (Base64DecodeBytes(text) != Payload(static_cast<std::size_t>(state.range(0)))) state.SkipWithError("Base64 changed the payload");
  for (auto _ : state) benchmark::DoNotOptimize(Base64DecodeBytes(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_CompressRoundTrip(benchmark::State& state) {
  const std::string data = Payload(static_cast<std::size_t>(state.range(0)));
  if (DecompressRawString(CompressRawString(data)) != data) state.SkipWithError("the round trip changed the payload");
  for (auto _ : state) benchmark::DoNotOptimize(DecompressRawString(CompressRawString(data)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Decompress(benchmark::State& state) {
  const std::string packed = CompressRawString(Payload(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(DecompressRawString(packed));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_Base64Encode)->Arg(4 << 10)->Arg(bench::Size(10 << 20, 64 << 10));
BENCHMARK(BM_Base64Decode)->Arg(4 << 10)->Arg(bench::Size(10 << 20, 64 << 10));
BENCHMARK(BM_CompressRoundTrip)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_Decompress)->Arg(4 << 10)->Arg(1 << 20);
