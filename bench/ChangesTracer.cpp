// The save packet of a large window: 200 traced editors and a traced grid of 10,000 rows written in
// mode 0, beside its floor in the same iterations (Paired.h): the same packet text made by string
// appends (support/Floors.h), the editors' names and values escaped and the rows appended as bytes
// from plain vectors and put in Base64 by OpenSSL. Target: within 2x. The floor leaves out what the
// save adds: the traced editors found and their changes told apart, the field descriptions of the
// rows' stream and UTF-16 texts in one-byte code pages. The earlier floor, the product's data-set
// packet writer plus 200 typed parameters added to a packet, is printed beside
// (overhead_vs_packet_writer). The save's packet must carry the floor's values: each editor's, and the
// rows read back from it. Both packets are written out once at the end, as a save sends them. Also at
// 1,000 rows, the larger printing its growth beside the floor's (RecordGrowth in Paired.h).

#include "support/Sizes.h"
#include "Paired.h"
#include "support/Floors.h"

#include "Forms/ChangesTracer.h"
#include "Forms/Sowerreaper.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Vcl/Forms.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Packet/Packer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

const int kControls = bench::Size(200, 20);
// The rows of the traced data set: each run sets it from its argument before it builds the window.
int rowCount = 10'000;

TField* Column(TDataSet* ds, TFieldType type, const char16_t* name, int size = 0) {
  TField* f = db::CreateField(type, ds);
  f->SetFieldName(name);
  if (size > 0) f->SetSize(size);
  f->SetDataSet(ds);
  return f;
}

struct Window {
  Window() : form(new TForm(nullptr)) {
    for (int i = 1; i <= kControls; ++i) {
      auto* e = new TcxTextEdit(form.get());
      e->SetName(u"edtFIELD" + IntToStr(i));
      e->SetParent(form.get());
      e->SetText(u"значение поля " + IntToStr(i));
    }
    rows = new TdxMemDataFast(form.get());
    rows->SetName(u"DynamicMD1");
    Column(rows, ftFloat, u"ROW_ID");
    Column(rows, ftFloat, u"MASTER_ID");
    Column(rows, ftString, u"TITLE", 60);
    Column(rows, ftFloat, u"AMOUNT");
    Column(rows, ftDateTime, u"MADE_AT");
    Column(rows, ftBoolean, u"ACTIVE");
    rows->Open();
    for (int i = 1; i <= rowCount; ++i) {
      rows->Append();
      rows->FieldByName(u"ROW_ID")->SetAsFloat(i);
      rows->FieldByName(u"MASTER_ID")->SetAsFloat(7);
      rows->FieldByName(u"TITLE")->SetAsString(u"Строка номер " + IntToStr(i));
      rows->FieldByName(u"AMOUNT")->SetAsFloat(i * 1.25);
      rows->FieldByName(u"MADE_AT")->SetAsDateTime(45000 + i / 100.0);
      rows->FieldByName(u"ACTIVE")->SetAsBoolean(i % 2 == 0);
      rows->Post();
    }
    tracer = new TChangesTracer(form.get(), nullptr, nullptr, &reaper, nullptr, nullptr, 0);
    tracer->AddControls(form.get(), nullptr);
    tracer->AddDataSet(rows, u"ROW_ID", true, 0, 0);
    tracer->StartTracing(nullptr, 7);
  }
  std::unique_ptr<TForm> form;
  TSowerReaper reaper{nullptr, 0, nullptr, nullptr, nullptr};
  TdxMemDataFast* rows;
  TChangesTracer* tracer;
};

void SavePacketMode0(benchmark::State& state) {
  rowCount = static_cast<int>(state.range(0));
  Window w;
  // The floor's input: the same values in plain vectors.
  struct Row {
    double id, master, amount, madeAt;
    bool active;
    std::string title;
  };
  const std::vector<std::pair<std::string, std::string>> values = bench::EditorValues(kControls);
  std::vector<Row> rows;
  for (int i = 1; i <= rowCount; ++i)
    rows.push_back({double(i), 7, i * 1.25, 45000 + i / 100.0, i % 2 == 0, "Строка номер " + std::to_string(i)});
  // The floor's buffers, kept from call to call as a plain writer would keep them.
  std::string text, bytes;
  text.reserve(kControls * 80 + rows.size() * 64);
  bytes.reserve(rows.size() * 64);
  bench::Paired paired(state);
  paired.WarmUp().Floor("appends", [&] {
    text.assign("<Parameters>");
    bytes.clear();
    for (const auto& [name, value] : values) bench::AppendParameter(text, "String", name, value);
    bench::AppendParameter(text, "Double", "Table0.TableID", "0");
    for (const Row& r : rows) {
      bench::AppendNumber(bytes, r.id);
      bench::AppendNumber(bytes, r.master);
      bench::AppendText(bytes, r.title);
      bench::AppendNumber(bytes, r.amount);
      bench::AppendNumber(bytes, r.madeAt);
      bytes += r.active ? '\1' : '\0';
    }
    bench::AppendBytesParameter(text, "Table0.Data", bytes, false);
    text += "</Parameters>";
    benchmark::DoNotOptimize(text.data());
  });
  paired.OwnFloor("packet_writer", [&] {
    AnsiString text;
    TPacker p(&text);
    p.AutoUpdate = false;
    for (int i = 1; i <= kControls; ++i) p.AddString(u"FIELD" + IntToStr(i), u"значение поля " + IntToStr(i));
    p.AddDouble(u"Table0.TableID", 0);
    PutDataSetToPacket(w.rows, nullptr, &p, String(), false, 0);
    benchmark::DoNotOptimize(p.GetPacket().size());
  });
  const double ratio = paired.Run([&] {
    AnsiString text;
    TPacker p(&text);
    p.AutoUpdate = false;
    if (!w.tracer->PutChangesToPacket(&p, &w.reaper, true, 0)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(p.GetPacket().size());
  });
  bench::RecordGrowth(state, "SavePacketMode0", rowCount, paired.WorkSeconds(), paired.FloorSeconds());
  {
    AnsiString text;
    TPacker p(&text);
    p.AutoUpdate = false;
    w.tracer->PutChangesToPacket(&p, &w.reaper, true, 0);
    for (const auto& [name, value] : values)
      if (p.GetString(rtl::Utf8ToString(name)) != rtl::Utf8ToString(value))
        state.SkipWithError(("the packet's " + name + " is not the floor's value").c_str());
    TdxMemDataFast back(nullptr);
    GetDataSetFromPacket(&p, &back, 0, false);
    bool same = back.RecordCount() == static_cast<int>(rows.size());
    std::size_t r = 0;
    for (back.First(); same && !back.Eof(); back.Next(), ++r)
      same = back.FieldByName(u"ROW_ID")->AsFloat() == rows[r].id && back.FieldByName(u"AMOUNT")->AsFloat() == rows[r].amount &&
             rtl::StringToUtf8(back.FieldByName(u"TITLE")->AsString()) == rows[r].title;
    if (!same) state.SkipWithError("the packet's rows are not the floor's");
  }
  if (!state.error_occurred())
    std::printf("PutChangesToPacket mode 0 (%d controls, %d rows): %.2fx its floor (target 2x)\n", kControls,
                rowCount, ratio);
}

}  // namespace

BENCHMARK(SavePacketMode0)
    ->Arg(bench::Size(1'000, 20))
    ->Arg(bench::Size(10'000, 200))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Rounds(30));
