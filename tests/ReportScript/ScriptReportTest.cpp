// What a script does to its report: objects and their properties, fields, variables, the report
// functions, event handlers and the expressions of texts.
#include "ScriptTestSupport.h"

namespace {

using namespace script_test;
using script::TScriptParamKind;
using script::Value;

// A report with a master band, two memos, a child band, the engine and the report object.
class ScriptReport : public ::testing::Test {
 protected:
  ScriptReport() {
    memo1 = &host.AddMemo(u"Memo1");
    memo2 = &host.AddMemo(u"Memo2");
    band = &host.Add(u"MasterData1", u"TfrxMasterData")
                .Property(u"Height", Value(Variant(18.9)))
                .Property(u"Visible", Value(Variant(true)));
    child = &host.Add(u"Child1", u"TfrxChild").Property(u"Visible", Value(Variant(true)));
    host.Add(u"Engine", u"TfrxEngine")
        .Property(u"CurLine", Value(Variant(3)))
        .Property(u"TotalPages", Value(Variant(7)))
        .Property(u"FreeSpace", Value(Variant(120.5)))
        .Method(u"ShowBand", [this](const std::vector<Value>& args) {
          shownBands.push_back(args.at(0).isObject && args[0].object ? args[0].object->Name() : u"?");
          return Value();
        });
    host.Add(u"Report", u"TfrxReport").Indexed(u"Variables");
    host.Field(u"dsContracts", u"NUMBER", Variant(String(u"П-001")));
    host.Field(u"dsContracts", u"PREMIUM", Variant(1500.5));
    host.Field(u"dsContracts", u"CLIENT_ID", Variant(5));
    host.Field(u"dsContracts", u"NOTE", Variant(Null));
    host.Field(u"Данные клиента", u"ФИО", Variant(String(u"Иванов И. И.")));
    host.Variable(u"Total", Variant(0));
    host.Variable(u"Page#", Variant(2));
    host.Variable(u"TotalPages#", Variant(9));
  }

  void Compile(const String& text) {
    script.Compile(text, host, u"Договор.fr3");
    script.BeginRun();
  }

  MemoryHost host;
  TReportScript script;
  MemoryObject* memo1 = nullptr;
  MemoryObject* memo2 = nullptr;
  MemoryObject* band = nullptr;
  MemoryObject* child = nullptr;
  std::vector<String> shownBands;
};

TEST_F(ScriptReport, HandlersChangeObjectsOfTheReport) {
  Compile(U(R"(
var Shown: Integer;

procedure Memo1OnBeforePrint(Sender: TfrxComponent);
begin
  Memo1.Text := 'Полис № ' + <dsContracts."NUMBER">;
  Memo1.Font.Color := clRed;
  Memo1.Font.Style := [fsBold, fsItalic];
  if <dsContracts."PREMIUM"> > 1000 then MasterData1.Height := MasterData1.Height * 2;
  TfrxMemoView(Sender).Visible := False;
  Inc(Shown);
end;

procedure MasterData1OnAfterData(Sender: TfrxComponent);
begin
  with Memo2 do
  begin
    Text := 'Клиент: ' + <Данные клиента."ФИО">;
    Left := Left + 10;
    Font.Size := 14;
  end;
  Child1.Visible := Engine.FreeSpace > 100;
  Engine.ShowBand(Child1);
end;

begin
  Shown := 100;
end.
)"));
  script.RunMain();
  script.CallHandler(u"Memo1OnBeforePrint", memo1);
  script.CallHandler(u"masterdata1onafterdata", band);

  EXPECT_EQ(memo1->Get(u"Text").AsString(), u"Полис № П-001");
  EXPECT_FALSE(memo1->Get(u"Visible").AsBoolean());
  Value font;
  ASSERT_TRUE(memo1->GetProperty(u"Font", font));
  auto* f = static_cast<MemoryObject*>(font.object);
  EXPECT_EQ(f->Get(u"Color").AsInteger(), 0x0000FF);
  EXPECT_EQ(script::SetToMask(Value(f->Get(u"Style"))), 0b11);
  EXPECT_DOUBLE_EQ(band->Get(u"Height").AsDouble(), 37.8);
  EXPECT_EQ(memo2->Get(u"Text").AsString(), u"Клиент: Иванов И. И.");
  EXPECT_DOUBLE_EQ(memo2->Get(u"Left").AsDouble(), 10);
  EXPECT_TRUE(child->Get(u"Visible").AsBoolean());
  EXPECT_EQ(shownBands, std::vector<String>{u"Child1"});
  Variant shown;
  ASSERT_TRUE(script.GetGlobal(u"Shown", shown));
  EXPECT_EQ(shown.AsInteger(), 101);
}

TEST_F(ScriptReport, RunningTotalsLiveInGlobalsAndReportVariables) {
  Compile(U(R"(
var Sum: Extended; Rows: Integer;
procedure MasterData1OnBeforePrint(Sender: TfrxComponent);
begin
  Sum := Sum + <dsContracts."PREMIUM">;
  Rows := Rows + 1;
  Set('Total', Get('Total') + 1);
  Report.Variables['Last'] := <dsContracts."NUMBER">;
end;
)"));
  for (int i = 0; i < 3; ++i) script.CallHandler(u"MasterData1OnBeforePrint", band);
  EXPECT_EQ(script.Evaluate(u"FormatFloat('0.00', Sum) + ' / ' + IntToStr(Rows)").AsString(), u"4501,50 / 3");
  EXPECT_EQ(host.VariableValue(u"Total").AsInteger(), 3);
  EXPECT_EQ(host.Object(u"Report")->IndexedValues(u"Variables")[u"Last"].AsString(), u"П-001");
  EXPECT_EQ(script.Evaluate(u"Report.Variables['Last']").AsString(), u"П-001");

  // A new run starts the totals again.
  script.BeginRun();
  Variant rows;
  ASSERT_TRUE(script.GetGlobal(u"Rows", rows));
  EXPECT_EQ(rows.AsInteger(), 0);
}

TEST_F(ScriptReport, ExpressionsOfTextsSeeFieldsVariablesAndTheScript) {
  Compile(U(R"(
function Premium2: Extended; begin Result := <dsContracts."PREMIUM"> * 2; end;
)"));
  struct Case {
    const char* expression;
    const char* expected;
  };
  const Case cases[] = {
      {"<dsContracts.\"NUMBER\">", "П-001"},
      {"dsContracts.\"NUMBER\"", "П-001"},
      {"<dsContracts.\"PREMIUM\"> * 2", "3001"},
      {"Premium2 + 1", "3002"},
      {"<Page#> + 1", "3"},
      {"Page#", "2"},
      {"'Стр. ' + IntToStr(<Page#>) + ' из ' + IntToStr(<TotalPages#>)", "Стр. 2 из 9"},
      {"IIF(<dsContracts.\"NOTE\"> = Null, 'без примечания', <dsContracts.\"NOTE\">)", "без примечания"},
      {"<dsUnknown.\"X\">", ""},
      {"Engine.CurLine * 10", "30"},
      {"Memo1.Width", "100"},
      {"<Total> + 1", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(VarToStr(script.Evaluate(U(c.expression))), U(c.expected));
  }
  // The same text is compiled once and gives the current value each time.
  host.Field(u"dsContracts", u"PREMIUM", Variant(10));
  EXPECT_EQ(script.Evaluate(u"<dsContracts.\"PREMIUM\"> * 2").AsInteger(), 20);
}

TEST_F(ScriptReport, ReportFunctionsGetTheirArgumentsAsDeclared) {
  std::vector<Variant> seen;
  host.Function(u"GetClientAddress", {TScriptParamKind::Float, TScriptParamKind::Integer, TScriptParamKind::Integer},
                [&](const std::vector<Variant>& args) {
                  seen = args;
                  return Variant(String(u"г. Москва, ул. Ленина, 1"));
                });
  host.Function(u"MonthToText", {TScriptParamKind::DateTime},
                [&](const std::vector<Variant>& args) { return Variant(FormatDateTime(u"mmmm", args.at(0).AsDateTime())); });
  Compile(u"var R: String;\nbegin R := GetClientAddress(<dsContracts.\"CLIENT_ID\">, '1', 10.4) + ' ' + "
          u"MonthToText('15.03.2024'); end.");
  script.RunMain();
  Variant r;
  script.GetGlobal(u"R", r);
  EXPECT_EQ(r.AsString(), U("г. Москва, ул. Ленина, 1 Март"));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].VarType(), varDouble);
  EXPECT_EQ(seen[0].AsDouble(), 5.0);
  EXPECT_EQ(seen[1].VarType(), varInteger);
  EXPECT_EQ(seen[1].AsInteger(), 1);
  EXPECT_EQ(seen[2].AsInteger(), 10);
  EXPECT_EQ(host.calls, (std::vector<String>{u"GetClientAddress", u"MonthToText"}));

  // A wrong count of arguments is found before anything runs.
  const String error = ScriptErrorOf([&] { script.Compile(u"begin GetClientAddress(1, 2) end.", host, u"Т"); });
  EXPECT_EQ(error, U("Ошибка в сценарии отчета «Т», строка 1, столбец 7: неверное число параметров при вызове "
                     "«GetClientAddress»"));
}

TEST_F(ScriptReport, TheEngineMayCallBackIntoTheScriptFromAHandler) {
  // ShowBand prints the band at once: its own handler and the expressions of its memos run inside
  // the handler that asked for it.
  MemoryObject& engine = *host.Object(u"Engine");
  engine.Method(u"ShowBand", [this](const std::vector<Value>& args) {
    script.CallHandler(args.at(0).object->Name() + u"OnBeforePrint", args[0].object);
    memo2->SetProperty(u"Text", Value(script.Evaluate(u"'Итого: ' + FormatFloat('0.00', Sum)")));
    return Value();
  });
  Compile(U(R"(
var Sum: Extended; Order: String;
procedure Child1OnBeforePrint(Sender: TfrxComponent);
begin
  Order := Order + 'c';
  Sum := Sum + 0.5;
end;
procedure MasterData1OnAfterData(Sender: TfrxComponent);
var Local: String;
begin
  Local := 'локальная';
  Order := Order + 'm';
  Sum := 2;
  Engine.ShowBand(Child1);
  Order := Order + Copy(Local, 1, 1);
end;
)"));
  script.CallHandler(u"MasterData1OnAfterData", band);
  Variant order;
  ASSERT_TRUE(script.GetGlobal(u"Order", order));
  EXPECT_EQ(order.AsString(), u"mcл");
  EXPECT_EQ(memo2->Get(u"Text").AsString(), u"Итого: 2,50");
}

TEST_F(ScriptReport, ShowMessageGoesThroughTheHost) {
  Compile(u"begin ShowMessage('Проверьте данные: ' + IntToStr(Engine.TotalPages)); end.");
  script.RunMain();
  EXPECT_EQ(host.messages, std::vector<String>{u"Проверьте данные: 7"});
}

TEST_F(ScriptReport, HandlersAreFoundByNameInAnyCase) {
  Compile(u"procedure A(Sender: TfrxComponent); begin end; procedure B; begin Memo1.Text := 'b'; end;");
  EXPECT_TRUE(script.HasProcedure(u"a"));
  EXPECT_FALSE(script.HasProcedure(u"C"));
  script.CallHandler(u"B", memo1);  // a handler without the Sender parameter
  EXPECT_EQ(memo1->Get(u"Text").AsString(), u"b");
  // A property spelled as a keyword is a property after its dot.
  memo1->Property(u"Type", Value(Variant(1)));
  Compile(u"procedure C; begin Memo1.Type := Memo1.Type + 1; end;");
  script.CallHandler(u"C", memo1);
  EXPECT_EQ(memo1->Get(u"Type").AsInteger(), 2);
  EXPECT_EQ(ScriptErrorOf([&] { script.CallHandler(u"D", memo1); }),
            U("Ошибка в сценарии отчета «Договор.fr3»: обработчик «D» не объявлен в сценарии"));
}

}  // namespace
