// A table of 100,000 records of ten mixed fields through the binary stream and through a whole
// data-set packet text, beside a memcpy of the stream's bytes in the same run. Bytes/s are those
// of the stream in every case.
#include "Utils/DataSetPacket.h"
#include "Utils/MemDataStream.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kRecords = 100000;

std::unique_ptr<TdxMemData> MakeTable() {
  auto ds = std::make_unique<TdxMemData>();
  const struct {
    const char16_t* name;
    TFieldType type;
    int size;
  } plans[] = {{u"ID", ftInteger, 0},    {u"NAME", ftString, 40}, {u"CODE", ftString, 10}, {u"SUM", ftFloat, 0},
               {u"RATE", ftCurrency, 0}, {u"WHEN", ftDateTime, 0}, {u"DAY", ftDate, 0},    {u"OK", ftBoolean, 0},
               {u"BIG", ftLargeint, 0},  {u"NOTE", ftWideString, 20}};
  for (const auto& p : plans) {
    TField* f = db::CreateField(p.type, ds.get());
    f->SetFieldName(p.name);
    if (p.size > 0) f->SetSize(p.size);
    f->SetDataSet(ds.get());
  }
  ds->Open();
  for (int i = 0; i < kRecords; ++i) {
    ds->Append();
    ds->Fields()->Fields(1)->SetAsInteger(i);
    ds->Fields()->Fields(2)->SetAsString(u"Страхователь номер " + IntToStr(i));
    ds->Fields()->Fields(3)->SetAsString(u"K" + IntToStr(i % 977));
    ds->Fields()->Fields(4)->SetAsFloat(i * 1.25);
    ds->Fields()->Fields(5)->SetAsFloat(i % 100 / 8.0);
    ds->Fields()->Fields(6)->SetAsDateTime(45000.5 + i % 365);
    ds->Fields()->Fields(7)->SetAsDateTime(45000 + i % 365);
    ds->Fields()->Fields(8)->SetAsBoolean(i % 2 == 0);
    ds->Fields()->Fields(9)->SetAsLargeInt(std::int64_t{i} * 1000003);
    if (i % 3 == 0) ds->Fields()->Fields(10)->SetAsString(u"примечание");
    ds->Post();
  }
  return ds;
}

TdxMemData& Table() {
  static std::unique_ptr<TdxMemData> table = MakeTable();
  return *table;
}

std::int64_t StreamBytes() {
  TMemoryStream s;
  Table().SaveToStream(s);
  return s.Size();
}

void BM_MemcpyOfStreamBytes(benchmark::State& state) {
  const std::int64_t n = StreamBytes();
  std::vector<char> from(static_cast<std::size_t>(n), 'x'), to(static_cast<std::size_t>(n));
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n);
}

void BM_StreamWrite(benchmark::State& state) {
  std::int64_t n = 0;
  for (auto _ : state) {
    TMemoryStream s;
    Table().SaveToStream(s);
    n = s.Size();
  }
  state.SetBytesProcessed(state.iterations() * n);
}

void BM_StreamRead(benchmark::State& state) {
  TMemoryStream s;
  Table().SaveToStream(s);
  TdxMemData target;
  s.SetPosition(0);
  target.CreateFieldsFromStream(s);
  for (auto _ : state) {
    s.SetPosition(0);
    target.LoadFromStream(s);
  }
  if (target.RecordCount() != kRecords) state.SkipWithError("records lost");
  state.SetBytesProcessed(state.iterations() * s.Size());
}

void BM_PacketTextWrite(benchmark::State& state) {
  const std::int64_t n = StreamBytes();
  for (auto _ : state) {
    AnsiString text;
    PutDataSetToPacket(&Table(), &text, nullptr, u"", false, 0);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * n);
}

void BM_PacketTextRead(benchmark::State& state) {
  const std::int64_t n = StreamBytes();
  AnsiString text;
  PutDataSetToPacket(&Table(), &text, nullptr, u"", false, 0);
  TdxMemData target;
  for (auto _ : state) {
    AnsiString copy = text;
    GetDataSetFromPacketText(&copy, &target, 0, false);
  }
  if (target.RecordCount() != kRecords) state.SkipWithError("records lost");
  state.SetBytesProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_MemcpyOfStreamBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacketTextWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacketTextRead)->Unit(benchmark::kMillisecond);
