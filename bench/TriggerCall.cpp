// The call packet of a system trigger for a large window: 200 traced editors and three environment
// data sets of 5,000 rows that the trigger's body marks, built and sent to a closure that answers
// nothing. Beside it, in the same iterations (Paired.h), its floor: the same packet text made by
// string appends (support/Floors.h): the editors' names and values escaped, and each data set's rows
// appended as bytes from plain vectors, deflated at level 9 by zlib and put in Base64 by OpenSSL.
// Target: within 1.5x; the call must carry the floor's editors' values. The floor leaves out what
// the call adds to the values: the traced editors found and compared, the field descriptions of the
// data sets' streams, UTF-16 texts in one-byte code pages, and the trigger's body and temporary
// tables looked up. The earlier floor, the
// product's own packet functions (PutChangesToPacket mode 1 plus PutDataSetToPacket), is printed
// beside (overhead_vs_changes_and_data_sets). The work and that earlier floor deflate the same data
// sets' streams at level 9; the figure between them with that deflation (timed alone in the same
// iterations) taken from both is printed beside ("overhead_without_compression"). Also at 500 rows,
// the larger printing its growth beside the floor's (RecordGrowth in Paired.h).

#include "support/Floors.h"
#include "support/Sizes.h"
#include "Paired.h"

#include "../tests/support/MetadataCatalogue.h"

#include "Forms/ChangesTracer.h"
#include "Forms/MinderBase.h"
#include "Forms/Sowerreaper.h"
#include "Minder/Minder.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Vcl/Forms.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Data/MemDataStream.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace metadata_test;

const int kControls = bench::Size(200, 20);
// The rows of each environment data set: each run sets it from its argument before it builds the window.
int rowCount = 5'000;
constexpr double kWindowTable = 50;
constexpr double kFirstRowsTable = 51;
// The last packet the trigger's call sent, for the check against the floor's values.
AnsiString sentPacket;

TField* Column(TDataSet* ds, TFieldType type, const char16_t* name, int size = 0) {
  TField* f = db::CreateField(type, ds);
  f->SetFieldName(name);
  if (size > 0) f->SetSize(size);
  f->SetDataSet(ds);
  return f;
}

struct Window {
  Window() : form(new TForm(nullptr)) {
    AddTable(tables.get(), {kWindowTable, u"WINDOW_T", u"Окно", u"WINDOW_ID"});
    int order = 0;
    AddField(fields.get(), {5000, kWindowTable, u"WINDOW_ID", u"Код", 6, 0, true}, ++order);
    for (int i = 1; i <= kControls; ++i)
      AddField(fields.get(), {5000.0 + i, kWindowTable, (u"FIELD" + IntToStr(i)).c_str(), u"Поле", 1, 100}, ++order);
    for (int t = 0; t < 3; ++t) {
      const double id = kFirstRowsTable + t;
      const String name = u"ROWS" + IntToStr(t + 1);
      AddTable(tables.get(), {id, name.c_str(), u"Строки", u"ROW_ID"});
      AddField(fields.get(), {6000.0 + t, id, u"ROW_ID", u"Код", 6, 0, true}, ++order);
    }
    LoadDBDescription(tables.get(), fields.get(), references.get(), nullptr, nullptr);

    module = std::make_unique<TComponent>(nullptr);
    auto* triggers = MakeMetaTable({"System_Trigger_ID F", "Table_ID F", "System_Trigger_Type_ID F"}).release();
    triggers->SetName(u"mddirSYSTEM_TRIGGERS");
    module->InsertComponent(triggers);
    AddRow(triggers, {{u"System_Trigger_ID", 1.0}, {u"Table_ID", kWindowTable}, {u"System_Trigger_Type_ID", 9.0}});
    TDataSet* cache = TriggerBodyCache(module.get());
    cache->Append();
    cache->FieldByName(u"System_Trigger_ID")->SetAsFloat(1);
    cache->FieldByName(u"System_Trigger_Body")->SetAsString(u"select * from T#ROWS1, T#ROWS2, T#ROWS3");
    cache->FieldByName(u"Temp_Tables")->SetAsString(u"ROWS1\r\nROWS2\r\nROWS3\r\n");
    cache->Post();

    for (int i = 1; i <= kControls; ++i) {
      auto* e = new TcxTextEdit(form.get());
      e->SetName(u"edtFIELD" + IntToStr(i));
      e->SetParent(form.get());
      e->SetText(u"значение поля " + IntToStr(i));
    }
    minder = new TMinder(nullptr, nullptr);
    minder->SetName(u"Minder");
    form->InsertComponent(minder);
    for (int t = 0; t < 3; ++t) {
      auto* rows = new TdxMemDataFast(form.get());
      rows->SetName(u"mdRows" + IntToStr(t + 1));
      Column(rows, ftFloat, u"ROW_ID");
      Column(rows, ftString, u"TITLE", 60);
      Column(rows, ftFloat, u"AMOUNT");
      Column(rows, ftDateTime, u"MADE_AT");
      rows->Open();
      for (int i = 1; i <= rowCount; ++i) {
        rows->Append();
        rows->FieldByName(u"ROW_ID")->SetAsFloat(i);
        rows->FieldByName(u"TITLE")->SetAsString(u"Строка номер " + IntToStr(i));
        rows->FieldByName(u"AMOUNT")->SetAsFloat(i * 1.25);
        rows->FieldByName(u"MADE_AT")->SetAsDateTime(45000 + i / 100.0);
        rows->Post();
      }
      minder->AddEnvironmentElement(0, rows->Name(), kFirstRowsTable + t, 0, 0, rows, 0, 0, 0, 0, 0);
      data.push_back(rows);
    }
    tracer = new TChangesTracer(minder, nullptr, nullptr, &reaper,
                                [](const AnsiString& packet, AnsiString&) {
                                  if (sentPacket.empty()) sentPacket = packet;
                                  return !packet.empty();
                                },
                                module.get(),
                                kWindowTable);
    tracer->AddControls(form.get(), nullptr);
    tracer->StartTracing(nullptr, 7);
  }
  ~Window() {
    form.reset();
    ClearDBDescription();
  }
  std::unique_ptr<TdxMemData> tables = MakeTablesTable();
  std::unique_ptr<TdxMemData> fields = MakeFieldsTable();
  std::unique_ptr<TdxMemData> references = MakeReferencesTable();
  std::unique_ptr<TComponent> module;
  std::unique_ptr<TForm> form;
  TSowerReaper reaper{nullptr, 0, nullptr, nullptr, nullptr};
  TMinder* minder = nullptr;
  TChangesTracer* tracer = nullptr;
  std::vector<TDataSet*> data;
};

// The level-9 deflation of the data sets' bytes, as the packet's compressed values carry them: both
// sides pay it, and the ratio without it shows the rest of the work.
void DeflateDataSets(const std::vector<std::string>& streams) {
  for (const std::string& bytes : streams) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
              static_cast<uLong>(bytes.size()), 9);
    benchmark::DoNotOptimize(packed.data());
  }
}

void TriggerCallPacket(benchmark::State& state) {
  rowCount = static_cast<int>(state.range(0));
  Window w;
  std::vector<std::string> streams;
  for (int t = 0; t < 3; ++t)
    streams.push_back(TdxMemDataStreamWriter(dynamic_cast<TdxCustomMemData*>(w.data[static_cast<std::size_t>(t)])).Write());
  // The floor's input: the same values in plain vectors.
  struct Row {
    double id, amount, madeAt;
    std::string title;
  };
  const std::vector<std::pair<std::string, std::string>> values = bench::EditorValues(kControls);
  std::vector<Row> rows;
  for (int i = 1; i <= rowCount; ++i) rows.push_back({double(i), i * 1.25, 45000 + i / 100.0, "Строка номер " + std::to_string(i)});
  // The floor's buffers, kept from call to call as a plain writer would keep them.
  std::string text, bytes;
  text.reserve(kControls * 80 + rows.size() * 48);
  bytes.reserve(rows.size() * 48);
  bench::Paired paired(state);
  paired.WarmUp().Floor("appends_and_deflate", [&] {
    text.assign("<Parameters>");
    for (const auto& [name, value] : values) bench::AppendParameter(text, "String", name, value);
    bench::AppendParameter(text, "Double", "Table_ID", "50");
    for (int t = 0; t < 3; ++t) {
      bytes.clear();
      for (const Row& r : rows) {
        bench::AppendNumber(bytes, r.id);
        bench::AppendText(bytes, r.title);
        bench::AppendNumber(bytes, r.amount);
        bench::AppendNumber(bytes, r.madeAt);
      }
      bench::AppendBytesParameter(text, "ROWS" + std::to_string(t + 1), bytes, true);
    }
    text += "</Parameters>";
    benchmark::DoNotOptimize(text.data());
  });
  paired.OwnFloor("changes_and_data_sets", [&] {
    AnsiString text;
    TPacker p(&text);
    p.AutoUpdate = false;
    w.tracer->PutChangesToPacket(&p, &w.reaper, false, 1);
    for (int t = 0; t < 3; ++t) PutDataSetToPacket(w.data[static_cast<std::size_t>(t)], nullptr, &p, String(), false, 100 + t);
    p.CompressValues = true;
    benchmark::DoNotOptimize(p.GetPacket().size());
  });
  paired.Floor("deflate", [&] { DeflateDataSets(streams); });
  const double ratio = paired.Run([&] {
    if (!w.tracer->CheckTriggers(nullptr, 9)) state.SkipWithError("refused");
  });
  bench::RecordGrowth(state, "TriggerCallPacket", rowCount, paired.WorkSeconds(), paired.FloorSeconds());
  {
    // The call carried the floor's editors' values.
    AnsiString text = sentPacket;
    TPacker sent(&text);
    for (const auto& [name, value] : values)
      if (sent.GetString(rtl::Utf8ToString(name)) != rtl::Utf8ToString(value)) {
        state.SkipWithError(("the call's " + name + " is not the floor's value").c_str());
        break;
      }
    sentPacket.clear();
  }
  const double floorMs = state.counters["changes_and_data_sets_ms"], deflateMs = state.counters["deflate_ms"];
  const double workMs = paired.WorkSeconds() * 1e3;
  if (floorMs > deflateMs) state.counters["overhead_without_compression"] = (workMs - deflateMs) / (floorMs - deflateMs);
  if (!state.error_occurred())
    std::printf("Trigger call packet (%d controls, 3 x %d environment rows): %.2fx its floor (target 1.5x)\n",
                kControls, rowCount, ratio);
}

}  // namespace

BENCHMARK(TriggerCallPacket)
    ->Arg(bench::Size(500, 20))
    ->Arg(bench::Size(5'000, 100))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Rounds(20));
