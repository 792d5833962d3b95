// The ".strg" file of a system trigger with a 1 MB body, 300 input-checking fields and 300
// parameters: written to its bytes and read back, beside the floor: the packet of the same entries
// written and parsed by TPacker alone, each entry taken out again, in the same run (target: within
// 2x of the floor). Also at a tenth of that (100 KB, 30 rows), the larger printing its growth beside
// the floor's. BENCH_SHORT makes both small for the sanitized run.

#include "Admin/SystemTriggerFile.h"
#include "Paired.h"
#include "support/Sizes.h"
#include "Platform/Rtl/SysUtils.h"
#include "Utils/Packet/Packer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

TSystemTriggerFileData BigTrigger(std::size_t bodyBytes, int rows) {
  TSystemTriggerFileData data;
  data.TableName = u"CONTRACTS";
  data.TriggerName = u"calc_premium";
  data.TriggerHeader = u"Расчёт премии";
  data.TypeId = 8;
  const String line = u"  :NEW.PREMIUM := :NEW.SUM_INSURED * 0.015; -- премия по тарифу\r\n";
  data.Body = u"BEGIN\r\n";
  while (data.Body.size() * 2 < bodyBytes) data.Body += line;
  data.Body += u"END;";
  for (int i = 0; i < rows; ++i) {
    data.InputCheckingFields.push_back({u"FIELD_" + IntToStr(i), u"CONTRACTS"});
    data.Parameters.push_back({u"P_" + IntToStr(i), u"Параметр " + IntToStr(i), 5, u"CLIENTS",
                               u"SELECT CLIENT_ID FROM CLIENTS\r\nWHERE CLIENT_ID > " + IntToStr(i)});
  }
  return data;
}

String Numbered(const char16_t* name, std::size_t n) { return String(name) + IntToStr(static_cast<int>(n)); }

// The same entries in one packet, written and parsed, every entry read.
std::size_t PackerAlone(const TSystemTriggerFileData& data) {
  TPacker packet(nullptr);
  packet.AutoUpdate = false;
  packet.AddString(u"Table_Name", data.TableName, utils::kPackerRaw);
  packet.AddString(u"SYSTEM_TRIGGER_NAME", data.TriggerName, utils::kPackerRaw);
  packet.AddString(u"SYSTEM_TRIGGER", data.TriggerHeader, utils::kPackerRaw);
  packet.AddDouble(u"System_Trigger_Type_ID", data.TypeId);
  packet.AddDouble(u"BUTTON_LOCATION", data.ButtonLocation);
  packet.AddString(u"System_Trigger_Body", data.Body, utils::kPackerCData);
  packet.AddString(u"BUTTON_FIELD", data.ButtonField, utils::kPackerRaw);
  for (std::size_t i = 0; i < data.InputCheckingFields.size(); ++i) {
    packet.AddString(Numbered(u"Input_Checking_Field", i + 1), data.InputCheckingFields[i].FieldName, utils::kPackerRaw);
    packet.AddString(Numbered(u"Input_Checking_FieldTbl", i + 1), data.InputCheckingFields[i].TableName, utils::kPackerRaw);
  }
  for (std::size_t i = 0; i < data.Parameters.size(); ++i) {
    const TSystemTriggerFileParameter& p = data.Parameters[i];
    packet.AddString(Numbered(u"param", i + 1), p.Name, utils::kPackerRaw);
    packet.AddString(Numbered(u"param_caption", i + 1), p.Caption);
    packet.AddDouble(Numbered(u"param_data_type_id", i + 1), p.DataTypeId);
    packet.AddString(Numbered(u"param_table_name", i + 1), p.TableName, utils::kPackerRaw);
    packet.AddString(Numbered(u"param_sql", i + 1), p.Sql, utils::kPackerCData);
  }
  packet.UpdatePacket();
  TPacker read(AnsiString(packet.GetPacket()));
  std::size_t size = read.GetString(u"System_Trigger_Body").size();
  for (const char16_t* name : {u"Table_Name", u"SYSTEM_TRIGGER_NAME", u"SYSTEM_TRIGGER", u"BUTTON_FIELD"})
    size += read.GetString(name).size();
  size += static_cast<std::size_t>(read.GetDouble(u"System_Trigger_Type_ID") + read.GetDouble(u"BUTTON_LOCATION"));
  for (std::size_t n = 1; read.Exists(Numbered(u"Input_Checking_Field", n)); ++n)
    size += read.GetString(Numbered(u"Input_Checking_Field", n)).size() +
            read.GetString(Numbered(u"Input_Checking_FieldTbl", n)).size();
  for (std::size_t n = 1; read.Exists(Numbered(u"param", n)); ++n)
    size += read.GetString(Numbered(u"param", n)).size() + read.GetString(Numbered(u"param_caption", n)).size() +
            static_cast<std::size_t>(read.GetDouble(Numbered(u"param_data_type_id", n))) +
            read.GetString(Numbered(u"param_table_name", n)).size() + read.GetString(Numbered(u"param_sql", n)).size();
  return size;
}

void StrgWriteAndRead(benchmark::State& state) {
  // Tenths of the full trigger.
  const int tenths = static_cast<int>(state.range(0));
  const TSystemTriggerFileData data =
      BigTrigger(static_cast<std::size_t>(bench::Size(1024 * 1024, 64 * 1024) / 10 * tenths), bench::Size(30, 3) * tenths);
  bool failed = false;
  std::size_t floorSize = 0;
  bench::Paired paired(state);
  paired.Floor("packer_alone", [&] { floorSize = PackerAlone(data); }).WarmUp();
  const double ratio = paired.Run([&] {
    const AnsiString bytes = admin::WriteSystemTriggerFile(data);
    const TSystemTriggerFileData back = admin::ReadSystemTriggerFile(bytes);
    if (back.Body != data.Body || back.InputCheckingFields.size() != data.InputCheckingFields.size() ||
        back.Parameters.size() != data.Parameters.size() || back.Parameters.back().Sql != data.Parameters.back().Sql)
      failed = true;
  });
  if (failed) state.SkipWithError("the trigger read back differs from the one written");
  if (floorSize < data.Body.size() && std::getenv("BENCH_WORK_ONLY") == nullptr)
    state.SkipWithError("the floor's packet lost the body");
  state.counters["ratio"] = ratio;
  if (!failed) bench::RecordGrowth(state, "StrgWriteAndRead", tenths, paired.WorkSeconds(), paired.FloorSeconds());
}

BENCHMARK(StrgWriteAndRead)->ArgName("tenths")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(bench::Rounds(5))->UseManualTime();

}  // namespace
