// The window of a table report opening a report with 200 conditions on a table of 300 fields,
// headless, through the program's form controller (the record loaded and hooked, the field list
// walked out of the metadata, the conditions fetched into the traced grid), beside the floor: the
// double's replies of the record and the conditions, deflated as the wire carries them to a client
// that takes compressed replies, inflated by libdeflate, their tables' bytes decoded and one pass
// over each table's records noting where each row starts (support/PlainTables.h), and the report
// table's field rows picked out of the same rows held in a std::vector, in the same run (target:
// within 2x of the floor). The floor leaves out the rows held as tables, the window and its
// controls; the rows it finds must be the record, the conditions and the fields the window shows.
// The earlier floors, the replies read into memory tables by the product's packet reader (deflated,
// and as plain text) and the field rows appended to one, are printed beside
// ("overhead_vs_read_rows", "overhead_vs_read_rows_plain"). The work's time is the client's own
// processor time; the wall-clock wait for the double is printed apart ("double_wait_ms").

#include "App/FormController.h"
#include "App/TableForm.h"
#include "Forms/ChangesTracer.h"
#include "Minder/FormController.h"
#include "Minder/Minder.h"
#include "Paired.h"
#include "Reports/ReportForms.h"
#include "Reports/TableReport.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/FieldValues.h"
#include "Utils/Metadata/MetadataCache.h"
#include "server/db/Rights.h"
#include "server/db/SearchRequest.h"
#include "support/ClientSession.h"
#include "support/PlainReply.h"
#include "support/PlainTables.h"
#include "support/SameOutput.h"
#include "support/Sizes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kWideTable = 70000;
constexpr std::int64_t kReport = 7000;

// The measured size, and a quarter of it for the growth figures.
int Fields(int size) { return size == 0 ? bench::Size(300, 30) : bench::Size(75, 10); }
int Conditions(int size) { return size == 0 ? bench::Size(200, 20) : bench::Size(50, 6); }

// A table of many fields in the metadata, and a report on it with its conditions.
void AddReport(serverdb::Database& db, int fields, int conditions) {
  db.Exec("BEGIN");
  db.Exec("INSERT INTO TABLES (TABLE_ID, TABLE_NAME, TABLE_CAPTION, PRIMARY_KEY_FIELD) VALUES (70000, 'BENCH_WIDE', "
          "'Широкая таблица', 'BENCH_WIDE_ID')");
  serverdb::Statement field(db, "INSERT INTO TABLES_FIELDS (TABLE_FIELD_ID, TABLE_ID, FIELD_NAME, FIELD_CAPTION, "
                                "DATA_TYPE_ID, FIELD_SIZE, FIELD_ORDER_NUMBER, VISIBLE_BOOL, VIRTUAL_BOOL, "
                                "PRIMARY_KEY_BOOL) VALUES (?1, 70000, ?2, ?3, ?4, 100, ?1, 1, 0, ?5)");
  for (int f = 0; f <= fields; ++f) {
    field.Reset();
    field.Bind(1, 7000000 + f).Bind(2, f == 0 ? std::string("BENCH_WIDE_ID") : "FIELD_" + std::to_string(f));
    field.Bind(3, "Поле номер " + std::to_string(f)).Bind(4, f % 2 == 0 ? 6 : 1).Bind(5, f == 0 ? 1 : 0).Run();
  }
  db.Exec("INSERT INTO TABLES_REPORTS VALUES (7000, 70000, 'Отчет по широкой таблице', 'wide.fr3', NULL, NULL)");
  serverdb::Statement condition(db, "INSERT INTO TABLES_REPORTS_CONDITIONS VALUES (?1, 7000, ?2, ?3, 6, ?4)");
  for (int c = 0; c < conditions; ++c) {
    condition.Reset();
    condition.Bind(1, 7000000 + c).Bind(2, 7000001 + c % fields).Bind(3, 1 + c % 6).Bind(4, std::to_string(c)).Run();
  }
  db.Exec("COMMIT");
}

void OpenLargeTableReport(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const int fieldCount = Fields(size);
  const int conditionCount = Conditions(size);
  bench::ClientSession s([&](serverdb::Database& db) { AddReport(db, fieldCount, conditionCount); });
  reports::HoldFormClasses();
  RegisterFormClasses();
  // The double's replies, as it sends them, for the floor: the client asks for compressed ones.
  std::vector<AnsiString> replies;
  std::vector<bench::WireReply> wires;
  {
    const serverdb::UserRights rights(s.db, static_cast<std::int64_t>(s.info.UserID));
    for (const auto& [table, field] : {std::pair{u"Tables_Reports", u"Table_Report_ID"},
                                       std::pair{u"Tables_Reports_Conditions", u"Table_Report_ID"}}) {
      AnsiString text;
      TPacker request(&text);
      request.AddDouble(u"Search_In_Table_ID", GetTableId(table));
      request.AddInteger(String(field) + u"_Search_Type", 0);
      request.AddInteger(String(field) + u"_Search_Data_Type", 6);
      request.AddDouble(String(field) + u"_Search_Value", static_cast<double>(kReport));
      replies.push_back(serverdb::GetTableData(s.db, request, &rights));
      wires.push_back(bench::OnTheWire(replies.back(), true));
    }
  }
  TDataSet* metadata = s.dm->mddirTABLES_FIELDS;
  minder::TFormController controller;
  app::TFormRequest request;
  request.TableId = GetTableId(u"Tables_Reports");
  request.RecordId = static_cast<double>(kReport);
  request.ViewMode = 0;
  TfrmTableReport* form = nullptr;
  TdxMemData read[2];
  TdxMemData fields;
  for (const char16_t* name : {u"Table_Field_ID", u"Field_Name", u"Field_Caption"}) {
    TField* f = db::CreateField(name == std::u16string_view(u"Table_Field_ID") ? ftFloat : ftString, &fields);
    f->SetFieldName(name);
    if (f->DataType() == ftString) f->SetSize(255);
    f->SetDataSet(&fields);
  }
  bool failed = false;
  double waited = 0;
  int rounds = 0;
  // The floor's field rows: the metadata's, in a plain vector.
  struct PlainField {
    double table, id;
    std::string name, caption;
    bool key;
  };
  std::vector<PlainField> allFields, picked;
  for (metadata->First(); !metadata->Eof(); metadata->Next())
    allFields.push_back({metadata->FieldByName(u"Table_ID")->AsFloat(), metadata->FieldByName(u"Table_Field_ID")->AsFloat(),
                         rtl::StringToUtf8(metadata->FieldByName(u"Field_Name")->AsString()),
                         rtl::StringToUtf8(metadata->FieldByName(u"Field_Caption")->AsString()),
                         utils::FieldTrue(metadata->FieldByName(u"Primary_Key_Bool"))});
  long floorRows[2] = {-1, -1};
  // The field rows of the report's table, appended to one memory table.
  auto appendFields = [&] {
    fields.Open();
    TField* table = metadata->FieldByName(u"Table_ID");
    TField* id = metadata->FieldByName(u"Table_Field_ID");
    TField* name = metadata->FieldByName(u"Field_Name");
    TField* caption = metadata->FieldByName(u"Field_Caption");
    TField* isKey = metadata->FieldByName(u"Primary_Key_Bool");
    TField* toId = fields.FieldByName(u"Table_Field_ID");
    TField* toName = fields.FieldByName(u"Field_Name");
    TField* toCaption = fields.FieldByName(u"Field_Caption");
    for (metadata->First(); !metadata->Eof(); metadata->Next()) {
      if (table->AsFloat() != static_cast<double>(kWideTable) || utils::FieldTrue(isKey)) continue;
      fields.Append();
      toId->SetAsFloat(id->AsFloat());
      toName->SetAsString(name->AsString());
      toCaption->SetAsString(caption->AsString());
      fields.Post();
    }
  };
  bench::Paired paired(state);
  paired
      .Prepare([&] {
        delete form;
        form = nullptr;
        Application->ProcessMessages();
        for (TdxMemData& t : read) t.Close();
        fields.Close();
      })
      .Floor("plain_rows",
             [&] {
               for (std::size_t i = 0; i < wires.size(); ++i) floorRows[i] = bench::ReadReplyRowsPlain(wires[i]);
               picked.clear();
               for (const PlainField& f : allFields)
                 if (f.table == static_cast<double>(kWideTable) && !f.key) picked.push_back(f);
             })
      .OwnFloor("read_rows",
             [&] {
               if (!bench::ReadWireReplies(wires, read)) failed = true;
               appendFields();
             })
      .OwnFloor("read_rows_plain",
             [&] {
               for (std::size_t i = 0; i < replies.size(); ++i) {
                 AnsiString text = replies[i];
                 TPacker packet(&text);
                 GetDataSetFromPacket(&packet, &read[i], 0, false);
               }
               appendFields();
             })
      .WarmUp();
  const double ratio = paired.Run([&] {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = bench::ThreadSeconds();
    controller.OpenForm(request);
    waited += bench::Seconds(std::chrono::steady_clock::now() - start) - (bench::ThreadSeconds() - cpu);
    ++rounds;
    form = nullptr;
    for (int i = 0; i < Screen->FormCount(); ++i)
      if (auto* f = dynamic_cast<TfrmTableReport*>(Screen->Forms(i)); f != nullptr && f->RecordId == static_cast<double>(kReport)) form = f;
    auto* m = form != nullptr ? dynamic_cast<TMinder*>(form->FindComponent(u"Minder")) : nullptr;
    if (form == nullptr || m == nullptr || m->ChangesTracer() == nullptr ||
        form->mdTablesReportsConditions->RecordCount() != conditionCount ||
        form->TmpFields->RecordCount() != fieldCount || m->ChangesTracer()->DataSets.empty() ||
        m->ChangesTracer()->DataSets.back()->DataSet != form->mdTablesReportsConditions)
      failed = true;
  });
  if (failed) state.SkipWithError("the report was not opened with its conditions and fields, or a reply did not inflate");
  // The work checked its own rows against these counts.
  if (bench::FloorsRan() && (floorRows[0] != 1 || floorRows[1] != conditionCount || static_cast<int>(picked.size()) != fieldCount))
    bench::FailOnDifference(state, "the floor found another record, other conditions or other fields than the window shows");
  bench::RecordGrowth(state, "OpenLargeTableReport", fieldCount + conditionCount, paired.WorkSeconds(),
                      paired.FloorSeconds());
  state.counters["ratio"] = ratio;
  state.counters["double_wait_ms"] = rounds > 0 ? waited / rounds * 1e3 : 0;
  delete form;
  Application->ProcessMessages();
}

// The smaller size first: the measured one prints the growth from it. An open costs under a
// millisecond while a shared host's speed drifts by half over a few of them: 200 rounds keep the
// ratio of a run within a few percent of the next's, where 20 let it swing from 1.4 to 2.8.
BENCHMARK(OpenLargeTableReport)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(bench::Rounds(200))->UseManualTime();

}  // namespace
