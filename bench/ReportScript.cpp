// A template's script at work: a master band of 1,000 rows whose OnBeforePrint handler formats
// three memos a row (an amount, a date, a number in a text) from the row's fields. Beside it, in
// the same iterations (Paired.h), its floor: the same three texts made by plain C++ (snprintf, the
// thousands put apart by hand, the date's day, month and year by std::chrono) and set on the same
// memos. Target: within 3x. The floor used before, the same texts made by the product's own
// run-time helpers (FormatFloat, FormatDateTime), is printed beside (overhead_vs_rtl_helpers). The
// work fails (and the program exits non-zero) when a memo does not hold the last row's text, or the
// floor's texts of a row differ from the script's.

#include "support/Sizes.h"
#include "Paired.h"
#include "ScriptTestHost.h"

#include "Platform/Report/Script/ReportScript.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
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

// '#,##0.00' with Russian settings: a no-break space between thousands, a decimal comma.
String PlainAmount(double v) {
  char digits[64];
  const int n = std::snprintf(digits, sizeof digits, "%.2f", v);
  const std::string_view text(digits, static_cast<std::size_t>(n));
  const std::size_t point = text.find('.');
  const std::size_t sign = text[0] == '-' ? 1 : 0;
  String out;
  for (std::size_t i = 0; i < point; ++i) {
    if (i > sign && (point - i) % 3 == 0) out += u'\u00A0';
    out += static_cast<char16_t>(text[i]);
  }
  out += u',';
  for (std::size_t i = point + 1; i < text.size(); ++i) out += static_cast<char16_t>(text[i]);
  return out;
}

// 'dd.mm.yyyy' of a day counted from 30.12.1899.
String PlainDate(double v) {
  using namespace std::chrono;
  const year_month_day d{sys_days{year{1899} / December / 30} + days{static_cast<int>(v)}};
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%02u.%02u.%04d", static_cast<unsigned>(d.day()),
                              static_cast<unsigned>(d.month()), static_cast<int>(d.year()));
  return String(text, text + n);
}

String PlainNumbered(int number) {
  const std::string digits = std::to_string(number);
  return u"Полис № " + String(digits.begin(), digits.end());
}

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
  paired.WarmUp().Floor("plain_cpp", [&] {
    for (int r = 0; r < rows; ++r) {
      host.row = static_cast<std::size_t>(r);
      memos[0]->SetProperty(u"Text", Value(Variant(PlainAmount(host.premium[host.row]))));
      memos[1]->SetProperty(u"Text", Value(Variant(PlainDate(host.start[host.row]))));
      memos[2]->SetProperty(u"Text", Value(Variant(PlainNumbered(host.number[host.row]))));
    }
  });
  paired.OwnFloor("rtl_helpers", [&] {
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
  // Row by row, the script's texts are the floor's.
  script.BeginRun();
  script.RunMain();
  for (int r = 0; r < rows; ++r) {
    host.row = static_cast<std::size_t>(r);
    script.CallHandler(u"MasterData1OnBeforePrint", &band);
    const String texts[] = {PlainAmount(host.premium[host.row]), PlainDate(host.start[host.row]),
                            PlainNumbered(host.number[host.row])};
    for (int m = 0; m < 3; ++m)
      if (memos[m]->Get(u"Text").AsString() != texts[m]) {
        state.SkipWithError(("the script wrote «" + rtl::StringToUtf8(memos[m]->Get(u"Text").AsString()) +
                             "», the floor «" + rtl::StringToUtf8(texts[m]) + "»")
                                .c_str());
        return;
      }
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
  // The floor's numbers by the standard library, not by our run-time's IntToStr.
  const auto buildFloor = [&] {
    floor.clear();
    char digits[16];
    for (int i = 1; i <= rounds; ++i) {
      const char* end = std::to_chars(digits, digits + sizeof digits, i).ptr;
      floor.append(static_cast<const char*>(digits), end);
      floor += u';';
    }
  };
  bench::Paired paired(state);
  paired.WarmUp().Floor("cpp_append", buildFloor);
  bool ok = true;
  const double ratio = paired.Run([&] {
    script.BeginRun();
    script.RunMain();
    Variant s;
    ok = ok && script.GetGlobal(u"s", s) && s.AsString().size() == floor.size();
  });
  // The same text, not only as long: the floor's is made once more when BENCH_WORK_ONLY left it out.
  if (floor.empty()) buildFloor();
  Variant built;
  if (ok && (!script.GetGlobal(u"s", built) || built.AsString() != floor)) ok = false;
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
