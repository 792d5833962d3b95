// The packet's reader and writer beside their floors, run in the same iterations (Paired.h):
// - reading 10,000 small mixed parameters, shuffled (the reader sorts the whole list) and in the
//   writer's sorted order, into a new packet (freed outside the timing, as pugixml's document is
//   not: it is the smaller part) and into one that holds the previous read (a packet reused for
//   the next reply): within 2x of pugixml parsing the same text, and the shuffled read within
//   1.5x of pugixml parsing, walking and Base64-decoding the values; a new packet takes the
//   memory that the packet before it left, and the cold case (no such memory) is shown beside;
// - the same read at 100,000 and 1,000,000 parameters: its growth within 1.25x of pugixml's
//   (the "growth" counter of the larger one);
// - one 10 MB blob, read beside pugixml and Base64 decoding, written beside Base64 encoding;
// - writing the 10,000 parameters.
// Base64 in the floors is OpenSSL's encoder and the benchmarks' own decoder (support/Floors.h), none
// of the product's. Once a run each checks its output against the floor's: the packet holds every
// parameter pugixml finds, the text written is the text read, the blob read or written is the
// payload.
#include "support/Sizes.h"
#include "Paired.h"
#include "support/Floors.h"
#include "support/SameOutput.h"

#include "Utils/Packet/Packer.h"
#include "Utils/Text/StringUtils.h"

#include "Platform/Rtl/SysUtils.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

const int kSmallCount = bench::Size(10000, 100);
const int kGrowthFrom = bench::Size(100000, 1000);
const std::size_t kBlobSize = static_cast<std::size_t>(bench::Size(10 << 20, 64 << 10));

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

// A packet of small mixed parameters as the writer writes it, in its sorted order (names of one
// length, so that their order is the order of i). Made here rather than by the writer, which
// would look up every name while adding it.
AnsiString SortedPacket(int count) {
  const TFormatSettings invariant = TFormatSettings::Invariant();
  AnsiString out = "<Parameters unicode='1'>";
  for (int i = 0; i < count; ++i) {
    const std::string name = "FIELD_" + std::to_string(1000000 + i);
    const auto typed = [&](const char* type, const String& value) {
      out += std::string("<Parameter Type='") + type + "' Name='" + name + "'>" + rtl::StringToAnsi(value) +
             "</Parameter>";
    };
    switch (i % 5) {
      case 0: typed("Integer", IntToStr(i * 7919)); break;
      case 1: typed("Double", FloatToStr(i * 1.25 + 0.01, invariant)); break;
      case 2: typed("DateTime", FloatToStr(45351.75 + i, invariant)); break;
      case 3:
        out += "<Parameter Type='String' Name='" + name + "'>" +
               Base64EncodeBytes(rtl::StringToUtf16LeBytes(u"Иванов Иван Иванович, договор " + IntToStr(i))) +
               "</Parameter>";
        break;
      default: out += "<Parameter Type='String' Name='" + name + "' raw='1'>CLIENT_" + std::to_string(i) + "</Parameter>";
    }
  }
  return out + "</Parameters>";
}

struct SmallTexts {
  AnsiString sorted;
  AnsiString shuffled;
};

const SmallTexts& Texts(int count) {
  static std::map<int, SmallTexts> texts;
  auto it = texts.find(count);
  if (it == texts.end()) {
    SmallTexts t;
    t.sorted = SortedPacket(count);
    // The writer's own form, or the benchmark measures something else.
    AnsiString again = t.sorted;
    if (count <= kSmallCount) {
      TPacker(&again).UpdatePacket();
      if (again != t.sorted) std::abort();
    }
    t.shuffled = Shuffled(t.sorted);
    it = texts.emplace(count, std::move(t)).first;
  }
  return it->second;
}

const unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

void PugixmlParse(const AnsiString& text) {
  pugi::xml_document doc;
  benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8));
}

// What any reader of these packets must do at least: parse, visit every element's type, name and
// text, and decode the Base64 values.
void PugixmlParseWalkDecode(const AnsiString& text) {
  pugi::xml_document doc;
  doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
  for (const pugi::xml_node node : doc.document_element().children()) {
    const char* type = node.attribute("Type").value();
    benchmark::DoNotOptimize(node.attribute("Name").value());
    const char* content = node.child_value();
    if (std::strcmp(type, "String") == 0 && !node.attribute("raw")) {
      const std::size_t length = std::strlen(content);
      std::unique_ptr<unsigned char[]> bytes(new unsigned char[length / 4 * 3 + 3]);
      benchmark::DoNotOptimize(bench::DecodeBase64To(std::string_view(content, length), bytes.get()));
    } else {
      benchmark::DoNotOptimize(content);
    }
  }
}

// A packet made for the read; the one of the previous read goes before the timing.
// Whether a packet read from the text holds every parameter pugixml finds in it; empty when it does.
std::string SameParameters(const AnsiString& text) {
  pugi::xml_document doc;
  doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
  AnsiString copy = text;
  TPacker packet(&copy);
  int found = 0;
  for (const pugi::xml_node node : doc.document_element().children()) {
    ++found;
    if (!packet.Exists(rtl::Utf8ToString(node.attribute("Name").value())))
      return std::string("the packet lacks ") + node.attribute("Name").value();
  }
  if (found != packet.Count())
    return "the packet holds " + std::to_string(packet.Count()) + " parameters, pugixml finds " + std::to_string(found);
  return std::string();
}

void ReadNew(std::optional<TPacker>& reader, AnsiString& text) {
  reader.emplace(&text);
  benchmark::DoNotOptimize(reader->Count());
}

// The first read of a packet that reads the next one the same way.
TPacker& ReusedReader() {
  static TPacker reader(nullptr);
  return reader;
}

void ReadReused(AnsiString& text) {
  ReusedReader().SetPacket(&text);
  benchmark::DoNotOptimize(ReusedReader().Count());
}

template <bool reused, bool sorted, bool cold = false>
void SmallRead(benchmark::State& state) {
  const SmallTexts& t = Texts(kSmallCount);
  AnsiString text = sorted ? t.sorted : t.shuffled;
  if (reused) ReadReused(text);
  std::optional<TPacker> fresh;
  bench::Paired paired(state);
  paired.Prepare([&] {
    fresh.reset();
    if (cold) utils::FreeKeptPacketSlots();
  });
  paired.Floor("pugixml", [&] { PugixmlParse(text); });
  if (!reused && !sorted) paired.Floor("full", [&] { PugixmlParseWalkDecode(text); });
  paired.Run([&] { reused ? ReadReused(text) : ReadNew(fresh, text); });
  bench::FailOnDifference(state, SameParameters(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void SmallReadNew(benchmark::State& state) { SmallRead<false, false>(state); }
void SmallReadReused(benchmark::State& state) { SmallRead<true, false>(state); }
void SmallSortedReadNew(benchmark::State& state) { SmallRead<false, true>(state); }
void SmallSortedReadReused(benchmark::State& state) { SmallRead<true, true>(state); }
// A new packet with nothing left by earlier ones to take: the first of its thread, or one after
// the kept memory was freed.
void SmallReadNewCold(benchmark::State& state) { SmallRead<false, false, true>(state); }

// The ratio at the smallest count, against which the larger counts report their growth.
double& GrowthBase() {
  static double ratio = 0;
  return ratio;
}

void ReadGrowth(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  AnsiString text = Texts(count).shuffled;
  std::optional<TPacker> fresh;
  bench::Paired paired(state);
  paired.Prepare([&] { fresh.reset(); });
  paired.Floor("pugixml", [&] { PugixmlParse(text); });
  const double ratio = paired.Run([&] { ReadNew(fresh, text); });
  bench::FailOnDifference(state, SameParameters(text));
  if (count == kGrowthFrom) GrowthBase() = ratio;
  else if (GrowthBase() > 0) state.counters["growth"] = ratio / GrowthBase();
}

void SmallWrite(benchmark::State& state) {
  AnsiString text = Texts(kSmallCount).sorted;
  TPacker packet(&text);
  packet.AutoUpdate = false;
  AnsiString copy;
  bench::Paired paired(state);
  paired.Floor("copy", [&] {
    copy.clear();
    copy.shrink_to_fit();
    copy = text;
  });
  paired.Run([&] { packet.UpdatePacket(); });
  if (text != Texts(kSmallCount).sorted) bench::FailOnDifference(state, "the text written is not the text read");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The payload of a packet's blob as read back by the packet, beside the floor's decoding of its text.
std::string BlobOf(const AnsiString& text) {
  AnsiString copy = text;
  TPacker packet(&copy);
  TMemoryStream stream;
  packet.SaveValueToStream(u"BODY", stream);
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

struct Blob {
  std::string payload;
  AnsiString text;
  Blob() {
    std::mt19937 rng(3);
    payload.resize(kBlobSize);
    for (auto& c : payload) c = static_cast<char>(rng());
    TPacker p(&text);
    p.AutoUpdate = false;
    p.AddBlob(u"BODY", payload);
    text = p.GetPacket();
  }
};

const Blob& TheBlob() {
  static const Blob blob;
  return blob;
}

void BlobRead(benchmark::State& state) {
  AnsiString text = TheBlob().text;
  std::optional<TPacker> fresh;
  bench::Paired paired(state);
  paired.Prepare([&] { fresh.reset(); });
  paired.Floor("pugixml_base64", [&] { PugixmlParseWalkDecode(text); });
  paired.Run([&] { ReadNew(fresh, text); });
  if (BlobOf(text) != TheBlob().payload) bench::FailOnDifference(state, "the blob read is not the payload");
  {
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
    const std::string_view content = doc.document_element().first_child().child_value();
    std::string bytes(content.size() / 4 * 3 + 3, '\0');
    const long n = bench::DecodeBase64To(content, reinterpret_cast<unsigned char*>(bytes.data()));
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    if (bytes != TheBlob().payload) bench::FailOnDifference(state, "the floor's decoding is not the payload");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BlobWrite(benchmark::State& state) {
  AnsiString text;
  TPacker packet(&text);
  packet.AutoUpdate = false;
  packet.AddBlob(u"BODY", TheBlob().payload);
  bench::Paired paired(state);
  std::string encoded;
  paired.Floor("base64", [&] {
    encoded.clear();
    bench::AppendBase64(encoded, TheBlob().payload);
    benchmark::DoNotOptimize(encoded.data());
  });
  paired.Run([&] { packet.UpdatePacket(); });
  if (BlobOf(text) != TheBlob().payload) bench::FailOnDifference(state, "the blob written is not the payload");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(SmallReadNew)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(SmallReadReused)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(SmallSortedReadNew)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(SmallSortedReadReused)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(SmallReadNewCold)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(ReadGrowth)->Arg(kGrowthFrom)->Arg(bench::Size(1000000, 10000))->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::Rounds(5));
BENCHMARK(SmallWrite)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BlobRead)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BlobWrite)->Unit(benchmark::kMillisecond)->UseManualTime();
