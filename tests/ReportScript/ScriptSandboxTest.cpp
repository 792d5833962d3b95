// Errors name their place, a script that does not compile never runs, and a run stays inside its
// report and its budget.
#include "ScriptTestSupport.h"

namespace {

using namespace script_test;
using script::Value;

TEST(ReportScript, CompileErrorsNameTheLineColumnAndWord) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"procedure Memo1OnBeforePrint(Sender: TfrxComponent);\nbegin\n  Memo1.Text := 'a';\n"
       "  if True then\n  begin\n    Memo9.Visible := False;\n  end;\nend;\n\nbegin\nend.",
       "Ошибка в сценарии отчета «Полис», строка 6, столбец 5: неизвестный идентификатор «Memo9»"},
      {"begin\n  x := 1;\nend.", "Ошибка в сценарии отчета «Полис», строка 2, столбец 3: неизвестный идентификатор «x»"},
      {"var i: Integer;\nbegin\n  i := 1\n  i := 2;\nend.",
       "Ошибка в сценарии отчета «Полис», строка 4, столбец 3: ожидается «;», а не «i»"},
      {"begin\n  Memo1.Text := 'незакрытая;\nend.", "Ошибка в сценарии отчета «Полис», строка 2, столбец 17: незакрытая строка"},
      {"begin { без конца\nend.", "Ошибка в сценарии отчета «Полис», строка 1, столбец 7: незакрытый комментарий «{»"},
      {"var i: Integr;\nbegin end.", "Ошибка в сценарии отчета «Полис», строка 1, столбец 8: неизвестный тип «Integr»"},
      {"var i: Integer; i: String;\nbegin end.",
       "Ошибка в сценарии отчета «Полис», строка 1, столбец 17: повторное объявление «i»"},
      {"begin\n  Break;\nend.", "Ошибка в сценарии отчета «Полис», строка 2, столбец 3: «Break» вне цикла"},
      {"const N = 1;\nbegin\n  N := 2;\nend.", "Ошибка в сценарии отчета «Полис», строка 3, столбец 3: нельзя присвоить значение «N»"},
      {"function F(a: Integer): Integer; begin end;\nbegin\n  F(1, 2);\nend.",
       "Ошибка в сценарии отчета «Полис», строка 3, столбец 3: неверное число параметров при вызове «F»"},
      {"begin\n  Memo1.Text := 1 +;\nend.", "Ошибка в сценарии отчета «Полис», строка 2, столбец 20: ожидается значение, а не «;»"},
      {"begin\n  if 1 = 1 the x;\nend.", "Ошибка в сценарии отчета «Полис», строка 2, столбец 12: ожидается «then», а не «the»"},
      {"begin\n  Memo1.Text := 'a' ? 'b';\nend.",
       "Ошибка в сценарии отчета «Полис», строка 2, столбец 21: недопустимый символ «?»"},
      {"begin\n  Memo1.Txt := 'a';\nend.", "Ошибка в сценарии отчета «Полис», строка 2, столбец 9: у объекта «Memo1» нет свойства «Txt»"},
      {"var a: array[1..1000, 1..1000, 1..1000] of Integer;\nbegin end.",
       "Ошибка в сценарии отчета «Полис», строка 1, столбец 8: массив слишком велик"},
      {"begin\nend. лишнее", "Ошибка в сценарии отчета «Полис», строка 2, столбец 6: лишний текст после конца сценария: «лишнее»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MemoryHost host;
    host.AddMemo(u"Memo1");
    TReportScript script;
    EXPECT_EQ(ScriptErrorOf([&] { script.Compile(U(c.text), host, u"Полис"); }), U(c.message));
    EXPECT_FALSE(script.Compiled());
  }
}

TEST(ReportScript, AScriptThatDoesNotCompileRunsNothing) {
  MemoryHost host;
  MemoryObject& memo = host.AddMemo(u"Memo1");
  TReportScript script;
  // The error is at the end: the main block before it must not have run.
  const String error = ScriptErrorOf(
      [&] { script.Compile(u"procedure P; begin Memo1.Text := 'ran'; end;\nbegin P; Unknown; end.", host); });
  EXPECT_EQ(error, U("Ошибка в сценарии отчета, строка 2, столбец 10: неизвестный идентификатор «Unknown»"));
  EXPECT_EQ(memo.writes, 0);
  EXPECT_NE(ScriptErrorOf([&] { script.RunMain(); }), u"");
  EXPECT_EQ(memo.writes, 0);
}

TEST(ReportScript, RunTimeErrorsNameThePlaceAndStopTheRun) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"var i: Integer;\nbegin\n  i := 0;\n  Memo1.Text := IntToStr(10 div i);\nend.",
       "Ошибка в сценарии отчета «Акт», строка 4, столбец 29: деление на ноль"},
      {"var a: array[1..3] of Integer;\nbegin\n  a[4] := 1;\nend.",
       "Ошибка в сценарии отчета «Акт», строка 3, столбец 4: индекс 4 вне границ массива [1..3]"},
      {"var o: TfrxMemoView;\nbegin\n  o := Memo1;\n  o.Txt := 'a';\nend.",
       "Ошибка в сценарии отчета «Акт», строка 4, столбец 5: у объекта «Memo1» нет свойства «Txt»"},
      {"var i: Integer;\nbegin\n  i := 'двенадцать';\nend.",
       "Ошибка в сценарии отчета «Акт», строка 3, столбец 3: значение «двенадцать» нельзя преобразовать в тип Integer"},
      {"begin\n  Memo1.Text := 'abc' * 2;\nend.",
       "Ошибка в сценарии отчета «Акт», строка 2, столбец 23: операция «*» неприменима к значениям «abc» и «2»"},
      {"begin\n  if 'abc' > 2 then Memo1.Text := '';\nend.",
       "Ошибка в сценарии отчета «Акт», строка 2, столбец 12: значения «abc» и «2» нельзя сравнить"},
      {"begin\n  raise Exception.Create('Не заполнен номер полиса');\nend.",
       "Ошибка в сценарии отчета «Акт», строка 2, столбец 3: Не заполнен номер полиса"},
      {"begin\n  Memo1.Text := <ds.\"NOFIELD\">;\nend.",
       "Ошибка в сценарии отчета «Акт», строка 2, столбец 17: неизвестное поле «ds.\"NOFIELD\"»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MemoryHost host;
    host.AddMemo(u"Memo1");
    host.Field(u"ds", u"ID", Variant(1));
    TReportScript script;
    script.Compile(U(c.text), host, u"Акт");
    script.BeginRun();
    EXPECT_EQ(ScriptErrorOf([&] { script.RunMain(); }), U(c.message));
  }
}

TEST(ReportScript, ExpressionErrorsNameTheExpression) {
  MemoryHost host;
  TReportScript script;
  script.Compile(u"", host, u"Реестр");
  EXPECT_EQ(ScriptErrorOf([&] { script.Evaluate(u"1 + Memo9"); }),
            U("Ошибка в выражении «1 + Memo9» отчета «Реестр», столбец 5: неизвестный идентификатор «Memo9»"));
  EXPECT_EQ(ScriptErrorOf([&] { script.Evaluate(u"10 / (2 - 2)"); }),
            U("Ошибка в выражении «10 / (2 - 2)» отчета «Реестр», столбец 4: деление на ноль"));
  EXPECT_EQ(script.Evaluate(u"2 + 2").AsInteger(), 4);
}

TEST(ReportScript, ALoopThatNeverEndsStopsOnItsStepBudget) {
  MemoryHost host;
  MemoryObject& memo = host.AddMemo(u"Memo1");
  TReportScript script;
  script.Limits().MaxSteps = 100000;
  // Not even a try…except that swallows every error keeps it going, and no finally part runs on.
  script.Compile(u"var i: Integer;\nprocedure Loop;\nbegin\n  while True do\n    try\n      i := i + 1;\n"
                 u"    except\n    end;\nend;\nbegin\n  try Loop; finally Memo1.Text := 'после'; end;\nend.",
                 host, u"Полис");
  script.BeginRun();
  EReportScriptBudget* caught = nullptr;
  String message;
  try {
    script.RunMain();
  } catch (EReportScriptBudget& e) {
    caught = &e;
    message = e.Message();
  }
  ASSERT_NE(caught, nullptr);
  EXPECT_TRUE(message.starts_with(U("Сценарий отчета выполняется слишком долго: выполнено более 100000 шагов")))
      << rtl::StringToUtf8(message);
  EXPECT_NE(message.find(u"шаблон «Полис»"), String::npos);
  EXPECT_EQ(memo.writes, 0);

  // The budget covers the run, not each call: a new run has it whole again.
  script.Compile(u"var n: Integer; procedure P; var i: Integer; begin for i := 1 to 100 do n := n + 1; end;", host);
  script.BeginRun();
  EXPECT_NE(ScriptErrorOf([&] {
              for (int i = 0; i < 1000; ++i) script.CallHandler(u"P", nullptr);
            }),
            u"");
  script.BeginRun();
  script.CallHandler(u"P", nullptr);
  EXPECT_LT(script.StepsUsed(), 1000u);
}

TEST(ReportScript, MemoryAndRecursionHaveTheirBudgetsToo) {
  struct Case {
    const char* text;
    const char* start;
  };
  const Case cases[] = {
      {"var s: String;\nbegin\n  s := 'x';\n  while True do s := s + s;\nend.",
       "Сценарий отчета занимает слишком много памяти: более 1 МБ"},
      {"var a: array of String; i: Integer;\nbegin\n  SetLength(a, 1000);\n  for i := 0 to 999 do a[i] := "
       "StringOfChar('x', 1000);\nend.",
       "Сценарий отчета занимает слишком много памяти: более 1 МБ"},
      {"var a: array of Integer;\nbegin\n  SetLength(a, 100000000);\nend.",
       "Сценарий отчета занимает слишком много памяти: более 1 МБ"},
      {"var s: String;\nbegin\n  s := StringOfChar('x', 900000);\nend.",
       "Сценарий отчета занимает слишком много памяти: более 1 МБ"},
      {"function F(n: Integer): Integer;\nbegin\n  Result := F(n + 1);\nend;\nbegin\n  F(0);\nend.",
       "Сценарий отчета вызывает процедуры слишком глубоко: более 50 вложенных вызовов"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MemoryHost host;
    TReportScript script;
    script.Limits().MaxMemoryBytes = 1 << 20;
    script.Limits().MaxCallDepth = 50;
    script.Compile(U(c.text), host);
    script.BeginRun();
    String message;
    try {
      script.RunMain();
    } catch (const EReportScriptBudget& e) {
      message = e.Message();
    }
    EXPECT_TRUE(message.starts_with(U(c.start))) << rtl::StringToUtf8(message);
  }
  // However many calls the budget allows, the machine's stack stops the recursion first.
  {
    MemoryHost host;
    TReportScript script;
    script.Limits().MaxCallDepth = 1000000;
    script.Compile(u"function F(n: Integer): Integer; begin Result := F(n + 1) + 1; end; begin F(0); end.", host);
    script.BeginRun();
    String message;
    try {
      script.RunMain();
    } catch (const EReportScriptBudget& e) {
      message = e.Message();
    }
    EXPECT_TRUE(message.starts_with(U("Сценарий отчета вызывает процедуры слишком глубоко"))) << rtl::StringToUtf8(message);
  }
  // Memory that a procedure's locals held is given back when it returns.
  MemoryHost host;
  TReportScript script;
  script.Limits().MaxMemoryBytes = 1 << 20;
  script.Compile(u"procedure P; var s: String; begin s := StringOfChar('x', 300000); end;", host);
  script.BeginRun();
  for (int i = 0; i < 10; ++i) script.CallHandler(u"P", nullptr);
}

TEST(ReportScript, NothingOutsideTheReportIsInReach) {
  // Files, processes, the registry, the network and the program's objects have no names here.
  const char* attempts[] = {
      "begin DeleteFile('/etc/passwd'); end.",
      "var f: TFileStream; begin f := TFileStream.Create('x', 0); end.",
      "var r: TRegistry; begin r := TRegistry.Create; end.",
      "begin WinExec('rm -rf /', 0); end.",
      "begin ShellExecute(0, 'open', 'sh', '', '', 0); end.",
      "var o: Variant; begin o := CreateOleObject('WScript.Shell'); end.",
      "begin Application.Terminate; end.",
      "begin LoadFromFile('a.txt'); end.",
      "begin Memo1.LoadFromFile('/etc/passwd'); end.",
      "begin TIdHTTP.Create(nil).Get('http://example.org'); end.",
  };
  for (const char* text : attempts) {
    SCOPED_TRACE(text);
    MemoryHost host;
    host.AddMemo(u"Memo1");
    TReportScript script;
    String error;
    try {
      script.Compile(U(text), host);
      script.BeginRun();
      script.RunMain();
    } catch (const EReportScriptError& e) {
      error = e.Message();
    }
    EXPECT_NE(error, u"");
  }
  MemoryHost host;
  TReportScript script;
  EXPECT_EQ(ScriptErrorOf([&] { script.Compile(u"uses 'other.pas';\nbegin end.", host); }),
            U("Ошибка в сценарии отчета, строка 1, столбец 1: подключение других файлов («uses») в сценарии отчета не "
              "разрешено"));
}

TEST(ReportScript, DeepNestingIsRefusedWhileCompiling) {
  MemoryHost host;
  TReportScript script;
  script.Limits().MaxNesting = 100;
  const String deep = u"var x: Integer; begin x := " + String(500, u'(') + u"1" + String(500, u')') + u"; end.";
  EXPECT_NE(ScriptErrorOf([&] { script.Compile(deep, host); }).find(u"слишком глубокая вложенность"), String::npos);
  String blocks = u"begin ";
  for (int i = 0; i < 300; ++i) blocks += u"begin ";
  for (int i = 0; i < 300; ++i) blocks += u"end; ";
  blocks += u"end.";
  EXPECT_NE(ScriptErrorOf([&] { script.Compile(blocks, host); }).find(u"слишком глубокая вложенность"), String::npos);
}

}  // namespace
