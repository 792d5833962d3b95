// The packet's writer and reader on two packets: 10,000 small mixed parameters and one 10 MB
// blob. Beside them, the floor the reader is held to: pugixml alone parsing the same text, and
// Base64 decoding of the blob alone. Target: reading costs at most twice that floor.
#include "Utils/Packer.h"
#include "Utils/StringUtils.h"

#include "Platform/Rtl/SysUtils.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <algorithm>
#include <random>
#include <vector>

namespace {

constexpr int kSmallCount = 10000;
constexpr std::size_t kBlobSize = 10u << 20;

std::string BlobPayload() {
  std::mt19937 rng(3);
  std::string s(kBlobSize, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// The same elements in no order, as a server may send them: the reader has a whole list to sort.
AnsiString Shuffled(const AnsiString& text) {
  const std::string root = "<Parameters unicode='1'>", end = "</Parameter>";
  std::vector<std::string> elements;
  for (std::size_t at = root.size(), next; (next = text.find(end, at)) != std::string::npos; at = next + end.size())
    elements.push_back(text.substr(at, next + end.size() - at));
  std::shuffle(elements.begin(), elements.end(), std::mt19937(9));
  AnsiString out = root;
  for (const auto& e : elements) out += e;
  return out + "</Parameters>";
}

struct Packets {
  // What the readers read; the writers write into texts of their own.
  AnsiString smallText;
  AnsiString blobText;
  AnsiString smallOut;
  AnsiString blobOut;
  std::string blobBase64;
  std::unique_ptr<TPacker> small;
  std::unique_ptr<TPacker> blob;

  Packets() {
    small = std::make_unique<TPacker>(&smallOut);
    small->AutoUpdate = false;
    for (int i = 0; i < kSmallCount; ++i) {
      const String name = u"FIELD_" + IntToStr(100000 + i);
      switch (i % 5) {
        case 0: small->AddInteger(name, i * 7919); break;
        case 1: small->AddDouble(name, i * 1.25 + 0.01); break;
        case 2: small->AddDateTime(name, 45351.75 + i); break;
        case 3: small->AddString(name, u"Иванов Иван Иванович, договор " + IntToStr(i)); break;
        default: small->AddString(name, u"CLIENT_" + IntToStr(i), utils::kPackerRaw); break;
      }
    }
    smallText = Shuffled(small->GetPacket());

    blob = std::make_unique<TPacker>(&blobOut);
    blob->AutoUpdate = false;
    const std::string payload = BlobPayload();
    blob->AddBlob(u"BODY", payload);
    blobText = blob->GetPacket();
    blobBase64 = Base64EncodeBytes(payload);
  }
};

Packets& Data() {
  static Packets packets;
  return packets;
}

void Write(benchmark::State& state, TPacker& packer, const AnsiString& text) {
  for (auto _ : state) {
    packer.UpdatePacket();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void Read(benchmark::State& state, AnsiString& text) {
  TPacker reader(nullptr);
  for (auto _ : state) {
    reader.SetPacket(&text);
    benchmark::DoNotOptimize(reader.Count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void PugixmlAlone(benchmark::State& state, const AnsiString& text) {
  for (auto _ : state) {
    pugi::xml_document doc;
    const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata_single;
    benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_SmallWrite(benchmark::State& state) { Write(state, *Data().small, Data().smallOut); }
void BM_SmallRead(benchmark::State& state) { Read(state, Data().smallText); }
void BM_SmallPugixmlAlone(benchmark::State& state) { PugixmlAlone(state, Data().smallText); }

void BM_BlobWrite(benchmark::State& state) { Write(state, *Data().blob, Data().blobOut); }
void BM_BlobRead(benchmark::State& state) { Read(state, Data().blobText); }
void BM_BlobPugixmlAlone(benchmark::State& state) { PugixmlAlone(state, Data().blobText); }
void BM_BlobBase64DecodeAlone(benchmark::State& state) {
  const std::string& text = Data().blobBase64;
  for (auto _ : state) benchmark::DoNotOptimize(Base64DecodeBytes(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Data().blobText.size()));
}

}  // namespace

BENCHMARK(BM_SmallWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallPugixmlAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobPugixmlAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobBase64DecodeAlone)->Unit(benchmark::kMillisecond);
