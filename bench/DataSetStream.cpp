// A table of ten mixed fields through the binary stream and through a whole data-set packet text,
// beside floors in the same iterations (Paired.h):
// - 100,000 and 1,000,000 records written to a memory stream, and read from one into the data set
//   that held the previous read, each within 3x of a memcpy of the stream's bytes into a buffer
//   touched beforehand (so that the floor is the copy, not the page faults of fresh memory); the
//   floor used before, a copy into freshly allocated memory, is printed beside ("ratio_memcpy_fresh").
//   The copy leaves out what the work cannot: reading the records' blocks (wider than their values
//   in the stream), each value's null flag and text length, and for a read making the records. Each
//   write takes a new stream, which finds the memory its predecessor let go (as a data set saved
//   for request after request does), not fresh pages: an untimed round goes first, so that the
//   first timed one does not alone pay for the process's first touch of that memory, which on a
//   virtual machine outweighs the other rounds together;
// - 10,000 and 100,000 records written as a packet text (PutDataSetToPacket) within 1.15x of the
//   stream's writer and Base64 of its bytes, and read back beside their reverse: floors of our own
//   code, printed as overhead_vs_<floor>.
// The larger size of each prints its growth beside the floor's (RecordGrowth in Paired.h). Once a
// run, each checks its output against the floor's: the stream written byte for byte, the records
// read value for value, the packet text read back into the records it was written from.
// Bytes/s are those of the stream in every case.
#include "support/Sizes.h"
#include "Paired.h"
#include "support/MixedTable.h"
#include "support/SameOutput.h"

#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemDataStream.h"
#include "Utils/Text/StringUtils.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

TdxMemData& Table(int records) {
  static std::map<int, std::unique_ptr<TdxMemData>> tables;
  auto& t = tables[records];
  if (!t) t = bench::MixedTable(records);
  return *t;
}

std::string StreamBytes(int records) { return TdxMemDataStreamWriter(&Table(records)).Write(); }

// A copy of the stream's bytes into memory of its own, as any writer or reader must at least make.
void CopyIntoNewBuffer(const std::string& bytes) {
  std::unique_ptr<char[]> to(new char[bytes.size()]);
  std::memcpy(to.get(), bytes.data(), bytes.size());
  benchmark::DoNotOptimize(to.get());
}

// A buffer of the stream's size whose pages are mapped already: the copy alone.
class TouchedBuffer {
 public:
  explicit TouchedBuffer(std::size_t size) : memory_(new char[size]), size_(size) { std::memset(memory_.get(), 1, size); }
  void CopyIn(const std::string& bytes) {
    std::memcpy(memory_.get(), bytes.data(), std::min(size_, bytes.size()));
    benchmark::DoNotOptimize(memory_.get());
  }

 private:
  std::unique_ptr<char[]> memory_;
  std::size_t size_;
};

void StreamWrite(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const std::string bytes = StreamBytes(records);
  TouchedBuffer touched(bytes.size());
  bench::Paired paired(state);
  paired.WarmUp().Floor("memcpy", [&] { touched.CopyIn(bytes); });
  paired.Floor("memcpy_fresh", [&] { CopyIntoNewBuffer(bytes); });
  bool checked = false;
  paired.Run([&] {
    TMemoryStream s;
    Table(records).SaveToStream(s);
    if (checked) return;
    checked = true;
    if (std::string_view(static_cast<const char*>(s.Memory()), static_cast<std::size_t>(s.Size())) != bytes)
      bench::FailOnDifference(state, "the stream written is not the bytes the floor copies");
  });
  bench::RecordGrowth(state, "StreamWrite", records, paired.WorkSeconds(), paired.FloorSeconds());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void StreamRead(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const std::string bytes = StreamBytes(records);
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  TdxMemData target;
  s.SetPosition(0);
  target.CreateFieldsFromStream(s);
  s.SetPosition(0);
  target.LoadFromStream(s);
  TouchedBuffer touched(bytes.size());
  bench::Paired paired(state);
  paired.WarmUp().Floor("memcpy", [&] { touched.CopyIn(bytes); });
  paired.Floor("memcpy_fresh", [&] { CopyIntoNewBuffer(bytes); });
  paired.Run([&] {
    s.SetPosition(0);
    target.LoadFromStream(s);
  });
  bench::RecordGrowth(state, "StreamRead", records, paired.WorkSeconds(), paired.FloorSeconds());
  if (target.RecordCount() != records) state.SkipWithError("records lost");
  bench::FailOnDifference(state, bench::SameRecords(target, Table(records)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void PacketTextWrite(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const std::size_t n = StreamBytes(records).size();
  bench::Paired paired(state);
  // Both sides fill some 22 MB of fresh buffers; see WarmUp.
  paired.WarmUp().OwnFloor("stream_base64", [&] {
    const std::string bytes = TdxMemDataStreamWriter(&Table(records)).Write();
    benchmark::DoNotOptimize(Base64EncodeBytes(bytes));
  });
  AnsiString written;
  paired.Run([&] {
    AnsiString text;
    PutDataSetToPacket(&Table(records), &text, nullptr, u"", false, 0);
    benchmark::DoNotOptimize(text.data());
    if (written.empty()) written = std::move(text);
  });
  bench::RecordGrowth(state, "PacketTextWrite", records, paired.WorkSeconds(), paired.FloorSeconds());
  // The floor's stream is the table's; the packet must carry the same records.
  TdxMemData back;
  GetDataSetFromPacketText(&written, &back, 0, false);
  bench::FailOnDifference(state, bench::SameRecords(back, Table(records)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void PacketTextRead(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const std::string bytes = StreamBytes(records);
  const std::string base64 = Base64EncodeBytes(bytes);
  AnsiString text;
  PutDataSetToPacket(&Table(records), &text, nullptr, u"", false, 0);
  TdxMemData target;
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  TdxMemData floorTarget;
  s.SetPosition(0);
  floorTarget.CreateFieldsFromStream(s);
  bench::Paired paired(state);
  paired.OwnFloor("base64_stream", [&] {
    benchmark::DoNotOptimize(Base64DecodeBytes(base64));
    s.SetPosition(0);
    floorTarget.LoadFromStream(s);
  });
  // The reader leaves the text as it was, so each round reads the same text.
  paired.Run([&] { GetDataSetFromPacketText(&text, &target, 0, false); });
  bench::RecordGrowth(state, "PacketTextRead", records, paired.WorkSeconds(), paired.FloorSeconds());
  if (target.RecordCount() != records) state.SkipWithError("records lost");
  if (bench::FloorsRan()) bench::FailOnDifference(state, bench::SameRecords(target, floorTarget));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

// Fixed counts: the first iteration of each pays for memory the process has not used yet, which
// on some machines costs more than the rest together.
BENCHMARK(StreamWrite)
    ->Arg(bench::Size(100000, 500))
    ->Arg(bench::Size(1000000, 5000))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Rounds(4));
BENCHMARK(StreamRead)
    ->Arg(bench::Size(100000, 500))
    ->Arg(bench::Size(1000000, 5000))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Rounds(4));
BENCHMARK(PacketTextWrite)
    ->Arg(bench::Size(10000, 200))
    ->Arg(bench::Size(100000, 2000))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Rounds(10));
BENCHMARK(PacketTextRead)
    ->Arg(bench::Size(10000, 200))
    ->Arg(bench::Size(100000, 2000))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Rounds(10));
