// A template's script over the template's own objects: handlers write what the engine prints,
// variables keep running totals, the engine answers what only it knows, and a script that does not
// compile or runs away stops the report.
#include "Platform/Report/Fr3ScriptHost.h"
#include "Platform/Report/ReportErrors.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <map>

namespace frx::fr3::script_test_template {

namespace {

// The engine's side, scripted: fields of the current row, its counters and what it was asked.
class FakeEngine final : public IScriptEngine {
 public:
  bool GetField(const String& dataSet, const String& field, Variant& value) override {
    if (dataSet != u"dsContracts") {
      value = Variant(Null);
      return true;
    }
    const auto it = row.find(field);
    if (it == row.end()) return false;
    value = it->second;
    return true;
  }
  bool GetSystemVariable(const String& name, Variant& value) override {
    if (name == u"Page#")
      value = Variant(page);
    else if (name == u"Line#")
      value = Variant(line);
    else if (name == u"TotalPages#")
      value = Variant(9);
    else
      return false;
    return true;
  }
  int CurLine() override { return line; }
  int TotalPages() override { return 9; }
  int PageNo() override { return page; }
  double CurY() override { return 100; }
  double FreeSpace() override { return freeSpace; }
  void ShowBand(TfrxBand& band) override { shown.push_back(band.Name); }
  void NewPage() override { ++newPages; }
  bool FinalPass() override { return finalPass; }
  const script::TScriptFunction* FindFunction(const String& name) override {
    return SameText(name, sumInWords.Name) ? &sumInWords : nullptr;
  }
  Variant CallFunction(const script::TScriptFunction& f, const std::vector<Variant>& args) override {
    calls.push_back(f.Name + u"(" + VarToStr(args.at(0)) + u")");
    return Variant(String(u"сто рублей"));
  }
  void ShowMessage(const String& text) override { messages.push_back(text); }

  std::map<String, Variant> row;
  int line = 1, page = 1, newPages = 0;
  bool finalPass = true;
  double freeSpace = 300;
  std::vector<String> shown, calls, messages;
  script::TScriptFunction sumInWords{u"SUMMA_PROPIS", {script::TScriptParamKind::Float}};
};

// A contract list: a title, a master band with two memos and a child band, and a summary.
const char* const kTemplate = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0" OnStartReport="ReportOnStart" OnStopReport="ReportOnStop">
  <Variables>
    <item Name=" Итоги"/>
    <item Name="Total" Value="0"/>
    <item Name="Doubled" Value="&lt;Total&gt; * 2"/>
    <item Name="Loop" Value="&lt;Loop&gt; + 1"/>
  </Variables>
  <TfrxReportPage Name="Page1">
    <TfrxMasterData Name="MasterData1" Top="40" Height="20" DataSetName="dsContracts" Child="Child1"
        OnBeforePrint="MasterData1OnBeforePrint" OnAfterPrint="MasterData1OnAfterPrint">
      <TfrxMemoView Name="Memo1" Left="10" Width="200" Height="18" Text="[dsContracts.&quot;NUMBER&quot;]"
          OnBeforePrint="Memo1OnBeforePrint" OnAfterData="Memo1OnAfterData" OnAfterPrint="Memo1OnAfterPrint"/>
      <TfrxMemoView Name="Memo2" Left="220" Width="100" Height="18" Text="[dsContracts.&quot;PREMIUM&quot;]"/>
    </TfrxMasterData>
    <TfrxChild Name="Child1" Height="15"/>
    <TfrxReportSummary Name="ReportSummary1" Height="20">
      <TfrxMemoView Name="MemoTotal" Width="200" Height="18" Text="Итого: [Total]"/>
    </TfrxReportSummary>
  </TfrxReportPage>
</TfrxReport>)";

const char16_t* const kScript =
    uR"(var Rows: Integer;

procedure ReportOnStart(Sender: TfrxComponent);
begin
  ShowMessage('start ' + IntToStr(Rows));
end;

procedure MasterData1OnBeforePrint(Sender: TfrxComponent);
begin
  ShowMessage('band before');
  MasterData1.Visible := <dsContracts."STATUS"> <> 'Расторгнут';
end;

procedure Memo1OnBeforePrint(Sender: TfrxComponent);
begin
  ShowMessage('memo before');
  if <dsContracts."PREMIUM"> > 1000 then
  begin
    Memo1.Text := 'Крупный: [dsContracts."NUMBER"]';
    Memo1.Font.Color := clRed;
    Memo1.Font.Style := [fsBold];
    Memo1.Font.Size := 12;
    Memo1.Fill.BackColor := clYellow;
    TfrxMemoView(Sender).Left := 30;
  end;
end;

procedure Memo1OnAfterData(Sender: TfrxComponent);
begin
  ShowMessage('memo data');
  Set('Total', Get('Total') + <dsContracts."PREMIUM">);
  Inc(Rows);
end;

procedure Memo1OnAfterPrint(Sender: TfrxComponent);
begin
  ShowMessage('memo after');
end;

procedure MasterData1OnAfterPrint(Sender: TfrxComponent);
begin
  ShowMessage('band after');
  if Engine.FreeSpace < 50 then Engine.NewPage
  else Engine.ShowBand(Child1);
end;

procedure ReportOnStop(Sender: TfrxComponent);
begin
  ShowMessage('stop ' + IntToStr(Rows) + ' ' + VarToStr(<Total>));
end;

begin
  Rows := 0;
end.)";

class TemplateScript : public ::testing::Test {
 protected:
  TemplateScript() : model(ReadReport(kTemplate)) { model->ScriptText = kScript; }

  template <class T>
  T& Object(const char16_t* name) {
    std::function<T*(const TNode&)> find = [&](const TNode& node) -> T* {
      for (const auto& c : node.Children) {
        if (auto* t = dynamic_cast<T*>(c.get()); t && t->Name == name) return t;
        if (T* deeper = find(*c)) return deeper;
      }
      return nullptr;
    };
    T* r = find(*model);
    if (!r) throw std::runtime_error("no such object");
    return *r;
  }

  // What the engine does for one row of the master band.
  void PrintRow(TFr3Script& s, const String& number, double premium, const String& status,
                String* printedText = nullptr, double* printedLeft = nullptr) {
    engine.row = {{u"NUMBER", Variant(number)}, {u"PREMIUM", Variant(premium)}, {u"STATUS", Variant(status)}};
    auto& band = Object<TfrxMasterData>(u"MasterData1");
    auto& memo = Object<TfrxMemoView>(u"Memo1");
    s.BeforePrint(band);
    if (band.Visible) {
      s.BeforePrint(memo);
      s.AfterData(memo);
      if (printedText) *printedText = memo.Text;
      if (printedLeft) *printedLeft = memo.Left;
      s.AfterPrint(memo);
    }
    s.AfterPrint(band);
    ++engine.line;
  }

  std::unique_ptr<TfrxReport> model;
  FakeEngine engine;
};

TEST_F(TemplateScript, HandlersRunInTheEnginesOrderAndWriteWhatItPrints) {
  TFr3Script s(*model, engine, u"Договоры.fr3");
  s.Compile();
  EXPECT_TRUE(s.HasScript());
  s.StartReport();

  String text;
  double left = 0;
  PrintRow(s, u"П-1", 500, u"Действует", &text, &left);
  EXPECT_EQ(text, u"[dsContracts.\"NUMBER\"]");
  EXPECT_EQ(left, 10);

  PrintRow(s, u"П-2", 1500, u"Действует", &text, &left);
  auto& memo = Object<TfrxMemoView>(u"Memo1");
  EXPECT_EQ(text, u"Крупный: [dsContracts.\"NUMBER\"]") << "the engine expands what the handler set";
  EXPECT_EQ(left, 30);
  // Text and place come back for the next row; what the handler set of the font and fill stays.
  EXPECT_EQ(memo.Text, u"[dsContracts.\"NUMBER\"]");
  EXPECT_EQ(memo.Left, 10);
  EXPECT_EQ(memo.Font.Color, 0x0000FF);
  EXPECT_EQ(memo.Font.Style, 1);
  EXPECT_EQ(memo.Font.Height, -16);
  EXPECT_EQ(memo.Color, 0x00FFFF);

  PrintRow(s, u"П-3", 700, u"Расторгнут");
  EXPECT_FALSE(Object<TfrxMasterData>(u"MasterData1").Visible) << "a hidden band stays hidden until shown again";
  engine.freeSpace = 20;
  PrintRow(s, u"П-4", 300, u"Действует");
  EXPECT_TRUE(Object<TfrxMasterData>(u"MasterData1").Visible);
  s.StopReport();

  EXPECT_EQ(engine.shown, (std::vector<String>{u"Child1", u"Child1", u"Child1"}));
  EXPECT_EQ(engine.newPages, 1);
  const std::vector<String> row = {u"band before", u"memo before", u"memo data", u"memo after", u"band after"};
  std::vector<String> expected = {u"start 0"};
  for (int i = 0; i < 2; ++i) expected.insert(expected.end(), row.begin(), row.end());
  expected.insert(expected.end(), {u"band before", u"band after"});
  expected.insert(expected.end(), row.begin(), row.end());
  expected.push_back(u"stop 3 2300");
  EXPECT_EQ(engine.messages, expected);
  EXPECT_EQ(VarToStr(s.Evaluate(u"<Total>")), u"2300");
  EXPECT_EQ(VarToStr(s.Evaluate(u"<Doubled>")), u"4600") << "a declared variable is its expression";

  // A new run of the report starts from the template's values again.
  engine.messages.clear();
  s.StartReport();
  EXPECT_EQ(engine.messages, std::vector<String>{u"start 0"});
  EXPECT_EQ(VarToStr(s.Evaluate(u"<Total>")), u"0");
}

TEST_F(TemplateScript, ExpressionsReachFieldsVariablesAndTheEngine) {
  TFr3Script s(*model, engine, u"Договоры.fr3");
  s.StartReport();
  engine.row = {{u"NUMBER", Variant(String(u"П-7"))}, {u"PREMIUM", Variant(100.0)}};
  engine.line = 4;
  engine.page = 2;
  struct Case {
    const char16_t* expression;
    const char16_t* result;
  } cases[] = {
      {u"<dsContracts.\"NUMBER\"> + '/' + IntToStr(<Line#>)", u"П-7/4"},
      {u"<Page#> + <TotalPages#>", u"11"},
      {u"Engine.CurLine * 10 + Report.Engine.PageNo", u"42"},
      {u"<Другой набор.\"ПОЛЕ\">", u""},
      {u"SUMMA_PROPIS(<dsContracts.\"PREMIUM\">)", u"сто рублей"},
      {u"Memo2.Left + Memo2.Width", u"320"},
      {u"MasterData1.Child.Name", u"Child1"},
      {u"Report.Variables['Total']", u"0"},
      {u"Report.FindObject('memototal').Text", u"Итого: [Total]"},
      {u"Memo1.Memo.Count", u"1"},
      {u"<Loop>", u""},
      {u"IIF(Engine.FinalPass, 'итог', 'черновик')", u"черновик"},
      {u"<Период> + '/' + VarToStr(<Doubled>)", u"январь/7"},
  };
  engine.finalPass = false;
  s.Host().SetParameter(u"Период", Variant(String(u"январь")));
  s.Host().SetParameter(u"Doubled", Variant(7));
  for (const Case& c : cases)
    EXPECT_EQ(VarToStr(s.Evaluate(c.expression)), c.result) << rtl::StringToUtf8(c.expression);
  EXPECT_EQ(engine.calls, std::vector<String>{u"SUMMA_PROPIS(100)"});

  // Variables set by the script are values; a text passed as a Pascal literal, as old scripts
  // pass texts to variables that hold expressions, is the text inside.
  auto bare = ReadReport(
      R"(<?xml version="1.0" encoding="utf-8"?><TfrxReport Version="6.0"><Variables><item Name="Total" Value="0"/></Variables><TfrxReportPage Name="Page1"/></TfrxReport>)");
  bare->ScriptText = u"begin Set('Name', '''Иванов'''); Report.Variables['Total'] := 5; Set('Code', 'A''B'); end.";
  TFr3Script t(*bare, engine, u"Договоры.fr3");
  t.StartReport();
  EXPECT_EQ(VarToStr(t.Evaluate(u"<Name> + '/' + VarToStr(<Total>) + '/' + Get('Code')")), u"Иванов/5/A'B");
}

String RefusalOf(TfrxReport& model, const String& script, FakeEngine& engine) {
  model.ScriptText = script;
  try {
    TFr3Script s(model, engine, u"Договоры.fr3");
    s.Limits().MaxSteps = 100000;
    s.StartReport();
    auto* band = model.Pages().at(0)->Bands().at(0);
    s.BeforePrint(*band);
    s.BeforePrint(*band->Objects().at(0));
  } catch (const EfrxError& e) {
    return e.Message();
  }
  return u"(напечатан)";
}

TEST_F(TemplateScript, AScriptThatDoesNotCompileOrRunsAwayStopsTheReport) {
  const String handlers =
      u"procedure ReportOnStart(Sender: TfrxComponent); begin end;\n"
      u"procedure ReportOnStop(Sender: TfrxComponent); begin end;\n"
      u"procedure MasterData1OnAfterPrint(Sender: TfrxComponent); begin end;\n"
      u"procedure Memo1OnAfterData(Sender: TfrxComponent); begin end;\n"
      u"procedure Memo1OnAfterPrint(Sender: TfrxComponent); begin end;\n"
      u"procedure MasterData1OnBeforePrint(Sender: TfrxComponent); begin end;\n";
  struct Case {
    const char* what;
    String script;
    String message;
  } cases[] = {
      {"an unknown object",
       handlers +
           u"procedure Memo1OnBeforePrint(Sender: TfrxComponent);\nbegin\n    Memo9.Text := '1';\nend;\nbegin end.",
       u"Ошибка в сценарии отчета «Договоры.fr3», строка 9, столбец 5: неизвестный идентификатор «Memo9»"},
      {"a property the object does not have",
       handlers + u"procedure Memo1OnBeforePrint(Sender: TfrxComponent);\nbegin\n  Memo1.Txt := '1';\nend;\nbegin end.",
       u"Ошибка в сценарии отчета «Договоры.fr3», строка 9, столбец 9: у объекта «Memo1» нет свойства «Txt»"},
      {"a font size out of range",
       handlers +
           u"procedure Memo1OnBeforePrint(Sender: TfrxComponent);\nbegin\n  Memo1.Font.Size := 5000;\nend;\nbegin end.",
       u"размер шрифта 5000 вне пределов от 1 до 400"},
      {"a height no page holds",
       handlers + u"procedure Memo1OnBeforePrint(Sender: TfrxComponent);\nbegin\n  MasterData1.Height := "
                  u"1E12;\nend;\nbegin end.",
       u"вне допустимых пределов"},
      {"a loop that never ends",
       handlers + u"procedure Memo1OnBeforePrint(Sender: TfrxComponent);\nbegin\n  while True do ;\nend;\nbegin end.",
       u"Сценарий отчета выполняется слишком долго"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const String message = RefusalOf(*model, c.script, engine);
    EXPECT_NE(message.find(c.message), String::npos) << rtl::StringToUtf8(message);
  }
  auto cpp = ReadReport(
      R"(<?xml version="1.0" encoding="utf-8"?><TfrxReport Version="6.0" ScriptLanguage="C++Script"><TfrxReportPage Name="Page1"><TfrxMasterData Name="M" Height="20"><TfrxMemoView Name="Memo1" Width="20" Height="10"/></TfrxMasterData></TfrxReportPage></TfrxReport>)");
  EXPECT_EQ(RefusalOf(*cpp, u"{\r\n\r\n}", engine), u"(напечатан)") << "the designer's empty main block is no script";
  EXPECT_TRUE(engine.messages.empty());
  // A handler the template names and its script lacks is skipped, as the Windows client skips it,
  // and named; so is a script in a language this client does not run.
  engine.messages.clear();
  EXPECT_EQ(RefusalOf(*model, handlers + u"begin end.", engine), u"(напечатан)");
  EXPECT_EQ(engine.messages, std::vector<String>{u"Обработчик «Memo1OnBeforePrint» события OnBeforePrint объекта «Memo1» "
                                                 u"не найден в сценарии шаблона и пропущен"});
  engine.messages.clear();
  EXPECT_EQ(RefusalOf(*cpp, u"{\r\n  Memo1.Text = \"x\";\r\n}", engine), u"(напечатан)");
  EXPECT_EQ(engine.messages, std::vector<String>{u"Сценарий шаблона написан на языке C++Script и не выполнен: выполняются "
                                                 u"только сценарии на PascalScript"});
  // Nothing a handler set before the refusal is half-printed: the engine prints nothing on an error.
  EXPECT_EQ(Object<TfrxMasterData>(u"MasterData1").Height, 20);
}

TEST_F(TemplateScript, ATemplateWithoutScriptRunsItsExpressionsAndNothingElse) {
  auto plain = ReadReport(
      R"(<?xml version="1.0" encoding="utf-8"?><TfrxReport Version="6.0"><TfrxReportPage Name="Page1"><TfrxMasterData Name="MasterData1" Height="20"><TfrxMemoView Name="Memo1" Width="20" Height="10" Text="x"/></TfrxMasterData></TfrxReportPage></TfrxReport>)");
  TFr3Script s(*plain, engine, u"Простой.fr3");
  s.StartReport();
  EXPECT_FALSE(s.HasScript());
  auto* band = plain->Pages()[0]->Bands()[0];
  s.BeforePrint(*band);
  s.AfterPrint(*band);
  EXPECT_EQ(VarToStr(s.Evaluate(u"1 + 2")), u"3");
  EXPECT_TRUE(engine.messages.empty());
}

// What an expression's call changes in the object printing comes back after it, unless the script
// is the designer's empty main block, which can change nothing and so keeps nothing.
TEST_F(TemplateScript, WhatAnExpressionsCallChangesComesBackUnlessTheScriptIsEmpty) {
  const char* const xml =
      R"(<?xml version="1.0" encoding="utf-8"?><TfrxReport Version="6.0"><TfrxReportPage Name="Page1"><TfrxMasterData Name="MasterData1" Height="20"><TfrxMemoView Name="Memo1" Left="10" Width="20" Height="10" Text="[Gone]"/></TfrxMasterData></TfrxReportPage></TfrxReport>)";
  const char16_t* const gone =
      u"function Gone: String;\r\nbegin\r\n  Memo1.Text := 'ушло';\r\n  Memo1.Left := 99;\r\n  Result := '';\r\nend;\r\n\r\nbegin\r\nend.";
  const struct {
    const char16_t* Script;
    bool Kept;
  } cases[] = {
      {u"begin\r\n\r\nend.", false}, {u" BEGIN end. ", false}, {gone, true}, {u"var Rows: Integer;\r\nbegin\r\nend.", true},
      {u"begin\r\n  Memo1.Left := 5;\r\nend.", true},
  };
  for (const auto& c : cases) {
    auto plain = ReadReport(xml);
    plain->ScriptText = c.Script;
    TFr3Script s(*plain, engine, u"Простой.fr3");
    s.StartReport();
    EXPECT_EQ(s.HasScript(), c.Kept) << rtl::StringToUtf8(c.Script);
  }
  auto plain = ReadReport(xml);
  plain->ScriptText = gone;
  TFr3Script s(*plain, engine, u"Простой.fr3");
  s.StartReport();
  auto& memo = dynamic_cast<TfrxMemoView&>(*plain->Pages()[0]->Bands()[0]->Children[0]);
  s.BeforePrint(memo);
  s.Evaluate(u"Gone");
  EXPECT_EQ(memo.Text, u"ушло") << "the call reached the memo";
  s.AfterPrint(memo);
  EXPECT_EQ(memo.Text, u"[Gone]");
  EXPECT_EQ(memo.Left, 10);
}

}  // namespace

}  // namespace frx::fr3::script_test_template
