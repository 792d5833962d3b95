// A template's script at work: a master band of 1,000 rows whose OnBeforePrint handler formats
// three memos a row (an amount, a date, a number in a text) from the row's fields. Beside it, in
// the same iterations (Paired.h), its floor: the same three texts made by the run-time library's
// helpers in C++ and set on the same memos. Target: within 3x. The work fails (and the program exits
// non-zero) when a memo does not hold the last row's text.

#include "support/Sizes.h"
#include "Paired.h"
#include "ScriptTestHost.h"

#include "Platform/Report/Script/ReportScript.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

using script::Value;

// The rows of the band's data set; the engine moves the current row.
class RowsHost : public script_test::MemoryHost {
 public:
  explicit RowsHost(int rows) {
    for (int i = 0; i < rows; ++i) {
      premium.push_back(1000.0 + i * 17.25);
      start.push_back(45000.0 + i);
      number.push_back(100000 + i);
    }
  }
  bool GetField(const String& dataSet, const String& field, Variant& value) override {
    if (dataSet != u"dsPolicies") return MemoryHost::GetField(dataSet, field, value);
    if (field == u"PREMIUM") value = Variant(premium[row]);
    else if (field == u"START_DATE") value = Variant::FromDateTime(start[row]);
    else if (field == u"NUMBER") value = Variant(number[row]);
    else return false;
    return true;
  }
  std::size_t row = 0;
  std::vector<double> premium;
  std::vector<double> start;
  std::vector<int> number;
};

const char16_t* kScript = uR"(
procedure MasterData1OnBeforePrint(Sender: TfrxComponent);
begin
  Memo1.Text := FormatFloat('#,##0.00', <dsPolicies."PREMIUM">);
  Memo2.Text := FormatDateTime('dd.mm.yyyy', <dsPolicies."START_DATE">);
  Memo3.Text := 'Полис № ' + IntToStr(<dsPolicies."NUMBER">);
end;

begin
end.
)";

void ReportScriptHandlers(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  RowsHost host(rows);
  script_test::MemoryObject* memos[] = {&host.AddMemo(u"Memo1"), &host.AddMemo(u"Memo2"), &host.AddMemo(u"Memo3")};
  script_test::MemoryObject& band = host.Add(u"MasterData1", u"TfrxMasterData");
  TReportScript script;
  script.Compile(kScript, host, u"bench");

  bench::Paired paired(state);
  paired.WarmUp().Floor("rtl_helpers", [&] {
    for (int r = 0; r < rows; ++r) {
      host.row = static_cast<std::size_t>(r);
      memos[0]->SetProperty(u"Text", Value(Variant(FormatFloat(u"#,##0.00", host.premium[host.row]))));
      memos[1]->SetProperty(u"Text", Value(Variant(FormatDateTime(u"dd.mm.yyyy", host.start[host.row]))));
      memos[2]->SetProperty(u"Text", Value(Variant(u"Полис № " + IntToStr(host.number[host.row]))));
    }
  });
  bool ok = true;
  const double ratio = paired.Run([&] {
    script.BeginRun();
    script.RunMain();
    for (int r = 0; r < rows; ++r) {
      host.row = static_cast<std::size_t>(r);
      script.CallHandler(u"MasterData1OnBeforePrint", &band);
    }
    ok = ok && memos[2]->Get(u"Text").AsString() == u"Полис № " + IntToStr(100000 + rows - 1) &&
         memos[1]->Get(u"Text").AsString() == FormatDateTime(u"dd.mm.yyyy", 45000.0 + rows - 1);
  });
  if (!ok) {
    state.SkipWithError("the memos do not hold the last row's texts");
    return;
  }
  std::printf("Template script, OnBeforePrint of %d rows formatting 3 memos: %.2fx the same texts made in C++ (target 3x)\n",
              rows, ratio);
}

// A script that builds a long text a piece a round (s := s + IntToStr(i) + ';'), as registers of
// numbers are built. Its floor: the same text appended in C++. Target: within 10x; a text copied
// whole each round would be hundreds of times the floor.
void ReportScriptTextBuilding(benchmark::State& state) {
  const int rounds = static_cast<int>(state.range(0));
  script_test::MemoryHost host;
  TReportScript script;
  script.Compile(u"var s: String; i: Integer;\nbegin\n  for i := 1 to " + IntToStr(rounds) +
                     u" do s := s + IntToStr(i) + ';';\nend.",
                 host, u"bench");
  String floor;
  bench::Paired paired(state);
  paired.WarmUp().Floor("cpp_append", [&] {
    floor.clear();
    for (int i = 1; i <= rounds; ++i) floor += IntToStr(i) + u";";
  });
  bool ok = true;
  const double ratio = paired.Run([&] {
    script.BeginRun();
    script.RunMain();
    Variant s;
    ok = ok && script.GetGlobal(u"s", s) && s.AsString().size() == floor.size();
  });
  if (!ok) {
    state.SkipWithError("the script's text is not the one built in C++");
    return;
  }
  std::printf("Template script, a text built of %d pieces in a loop: %.2fx the same text built in C++ (target 10x)\n",
              rounds, ratio);
}

}  // namespace

BENCHMARK(ReportScriptTextBuilding)
    ->ArgName("rounds")
    ->Arg(bench::Size(200'000, 2'000))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Rounds(10));

BENCHMARK(ReportScriptHandlers)
    ->ArgName("rows")
    ->Arg(bench::Size(1'000, 20))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Rounds(50));
