// The language of template scripts: fragments against their results.
#include "ScriptTestSupport.h"

namespace {

using namespace script_test;

struct Fragment {
  const char* declarations;
  const char* body;
  const char* expected;    // the result's text
  TVarType type = 0xFFFF;  // its type where it matters
};

String Text(const Variant& v) {
  if (v.VarType() == varBoolean) return v.AsBoolean() ? u"True" : u"False";
  return VarToStr(v);
}

void RunTable(const std::vector<Fragment>& table) {
  for (const Fragment& f : table) {
    SCOPED_TRACE(std::string(f.declarations) + " | " + f.body);
    MemoryHost host;
    Variant r;
    try {
      r = RunForR(host, U(f.declarations), U(f.body));
    } catch (const Exception& e) {
      ADD_FAILURE() << rtl::StringToUtf8(e.Message());
      continue;
    }
    EXPECT_EQ(Text(r), U(f.expected));
    if (f.type != 0xFFFF) {
      EXPECT_EQ(r.VarType(), f.type);
    }
  }
}

TEST(ReportScript, OperatorsFollowPascalPrecedenceAndTypes) {
  RunTable({
      {"", "R := 2 + 3 * 4", "14", varInteger},
      {"", "R := (2 + 3) * 4", "20"},
      {"", "R := 7 div 2 + 7 mod 2", "4", varInteger},
      {"", "R := 7 / 2", "3,5", varDouble},
      {"", "R := 6 / 3", "2", varDouble},
      {"", "R := -2 * -3", "6"},
      {"", "R := 1 shl 4 + 256 shr 4", "32"},
      {"", "R := not True or True", "True"},
      {"", "R := not (True or True)", "False"},
      {"", "R := (1 < 2) = True", "True"},
      {"", "R := (1 < 2) and (3 > 4)", "False"},
      {"", "R := 5 and 3", "1"},
      {"", "R := 5 or 3", "7"},
      {"", "R := 5 xor 3", "6"},
      {"", "R := True xor True", "False"},
      {"", "R := 'а' + 'б' + #1041", "абБ"},
      {"", "R := 'It''s'", "It's"},
      {"", "R := 'Итого: ' + 5", "Итого: 5"},
      {"", "R := 'Сумма: ' + 2.5", "Сумма: 2,5"},
      {"", "R := 'abc' < 'abd'", "True"},
      {"", "R := 'Б' > 'А'", "True"},
      {"", "R := '10' = 10", "True"},
      {"", "R := 3 in [1, 3, 5]", "True"},
      {"", "R := 4 in [1, 3, 5..7]", "False"},
      {"", "R := 6 in [1, 3, 5..7]", "True"},
      {"", "R := 'б' in ['а', 'б']", "True"},
      {"", "R := $FF + 1", "256"},
      {"", "R := 1.5e3", "1500"},
      {"", "R := 2147483647 + 1", "2147483648", varInt64},
      {"", "R := 9223372036854775807 + 1", "9,22337203685478E18", varDouble},
      {"", "R := Null + 1", "", varNull},
      {"", "R := Null = Null", "True"},
      {"", "R := Null < 1", "False"},
      {"var c: Currency;", "c := 0.1; R := c + c + c", "0,3", varCurrency},
      {"var d: TDateTime;", "d := EncodeDate(2024, 2, 28); R := DateToStr(d + 1)", "29.02.2024"},
      {"var d: TDateTime;", "d := EncodeDate(2024, 3, 1); R := d - EncodeDate(2024, 2, 1)", "29"},
  });
}

TEST(ReportScript, StatementsRunAsPascalRunsThem) {
  RunTable({
      {"var i: Integer;", "R := 0; for i := 1 to 10 do R := R + i", "55"},
      {"var i: Integer;", "R := ''; for i := 3 downto 1 do R := R + IntToStr(i)", "321"},
      {"var i: Integer;", "R := 0; for i := 5 to 1 do R := 1", "0"},
      {"var i: Integer;", "R := 0; for i := 1 to 10 do begin if i = 4 then Break; R := i end", "3"},
      {"var i: Integer;", "R := 0; for i := 1 to 5 do begin if i mod 2 = 0 then Continue; R := R + i end", "9"},
      {"var i: Integer;", "i := 0; while i < 5 do i := i + 2; R := i", "6"},
      {"var i: Integer;", "i := 10; repeat i := i - 3 until i < 0; R := i", "-2"},
      {"", "if 1 > 2 then R := 'a' else if 2 > 1 then R := 'b' else R := 'c'", "b"},
      {"", "case 7 of 1: R := 'one'; 5..9: R := 'many'; else R := 'other' end", "many"},
      {"", "case 'b' of 'a': R := 1; 'b', 'c': R := 2 end", "2"},
      {"", "case 42 of 1: R := 1 else R := 'нет'; R := R + '!' end", "нет!"},
      {"var i: Integer;", "i := 5; Inc(i); Inc(i, 10); Dec(i, 2); R := i", "14"},
      {"var a: array[1..3] of Integer; i: Integer;", "for i := 1 to 3 do a[i] := i * i; R := a[1] + a[2] + a[3]", "14"},
      {"var a: array[0..1, 0..1] of String;", "a[1, 0] := 'x'; a[0][1] := 'y'; R := a[0, 1] + a[1][0]", "yx"},
      {"var a: array of Integer;", "SetLength(a, 3); a[2] := 7; R := IntToStr(Length(a)) + '/' + IntToStr(High(a)) + '/' + IntToStr(a[2])",
       "3/2/7"},
      {"var s: String;", "s := 'кот'; s[1] := 'К'; R := s + s[3]", "Котт"},
      {"const Rate = 2; Title = 'Полис';", "R := Title + IntToStr(Rate * 3)", "Полис6"},
      {"const N = 2 + 3;", "R := N * N", "25"},
      {"var Count: Integer = 7;", "R := Count", "7"},
      {"var s: String;", "s := 'abcdef'; Delete(s, 2, 3); Insert('XY', s, 2); R := s", "aXYef"},
      {"var y, m, d: Integer;", "DecodeDate(EncodeDate(2023, 11, 5), y, m, d); R := y * 10000 + m * 100 + d", "20231105"},
      {"", "// comment\nR := 1 { block } + (* other *) 2", "3"},
      {"", "R := 1; begin R := R + 1; end; ;", "2"},
      {"var i: Integer;", "r := 0; I := 3; R := i + 1", "4"},
  });
}

TEST(ReportScript, RunTimeFunctionsUseTheRegionalRules) {
  rtl::ManualClock clock(EncodeDate(2024, 3, 15) + EncodeTime(14, 30, 5, 0));
  rtl::ScopedClock scoped(clock);
  RunTable({
      {"", "R := IntToStr(-42)", "-42"},
      {"", "R := StrToInt(' 12 ') + 1", "13"},
      {"", "R := StrToIntDef('x', 9)", "9"},
      {"", "R := FloatToStr(1234.5)", "1234,5"},
      {"", "R := FloatToStr(1E15)", "1E15"},
      {"", "R := StrToFloat('2,5') + StrToFloat('0.5')", "3"},
      {"", "R := FormatFloat('#,##0.00', 1234567.891)", "1\xC2\xA0" "234\xC2\xA0" "567,89"},
      {"", "R := FormatFloat('0.00', 2.5)", "2,50"},
      {"", "R := FormatDateTime('dd.mm.yyyy hh:nn', EncodeDate(2024, 1, 2) + EncodeTime(3, 4, 0, 0))", "02.01.2024 03:04"},
      {"", "R := FormatDateTime('d mmmm yyyy', EncodeDate(2024, 3, 8))", "8 марта 2024"},
      {"", "R := Copy('Страховой полис', 11, 5)", "полис"},
      {"", "R := Copy('abc', 0, 2) + Copy('abc', 3, 100) + Copy('abc', 9, 1)", "abc"},
      {"", "R := Pos('пол', 'Страховой полис')", "11"},
      {"", "R := Pos('x', 'abc')", "0"},
      {"", "R := Length('Полис')", "5"},
      {"", "R := '[' + Trim('  a b  ') + ']'", "[a b]"},
      {"", "R := UpperCase('Полис abc') + LowerCase('ДОГОВОР XY')", "ПОЛИС ABCдоговор xy"},
      {"", "R := DateToStr(EncodeDate(2024, 12, 31))", "31.12.2024"},
      {"", "R := TimeToStr(EncodeTime(9, 5, 7, 0))", "09:05:07"},
      {"", "R := DateToStr(Date)", "15.03.2024"},
      {"", "R := FormatDateTime('hh:nn:ss', Now)", "14:30:05"},
      {"", "R := Round(2.5) + Round(3.5) + Round(-1.4)", "5"},
      {"", "R := Trunc(-2.7)", "-2"},
      {"", "R := Abs(-3) + Abs(-1.5)", "4,5"},
      {"", "R := IIF(2 > 1, 'да', 'нет')", "да"},
      {"", "R := IIF(False, 1 div 0, 'ленивый')", "ленивый"},
      {"", "R := Chr(1071) + IntToStr(Ord('A'))", "Я65"},
      {"", "R := Format('%d шт. по %s', [3, 'рубль'])", "3 шт. по рубль"},
      {"", "R := StringReplace('a-b-c', '-', '+', [rfReplaceAll])", "a+b+c"},
      {"", "R := StringReplace('a-b-c', '-', '+', [])", "a+b-c"},
      {"", "R := Max(3, 7) - Min(3, 7)", "4"},
      {"", "R := VarIsNull(Null) and not VarIsNull(0)", "True"},
      {"", "R := MonthOf(EncodeDate(2024, 5, 17)) + DayOf(EncodeDate(2024, 5, 17))", "22"},
      {"", "R := ValidInt('12') and not ValidInt('1x') and ValidFloat('1,5')", "True"},
  });
}

// The rest of the component's documented library: time, months, mathematics, names and
// comparisons of texts, and the exception a function raises.
TEST(ReportScript, TheLibrarysTimeMathematicsAndTextFunctions) {
  RunTable({
      {"var h, n, s, ms: Integer;", "DecodeTime(EncodeTime(13, 45, 7, 250), h, n, s, ms); R := h * 1000000 + n * 10000 + s * 1000 + ms",
       "13457250"},
      {"", "R := TimeToStr(StrToTime('8:05:30'))", "08:05:30"},
      {"", "R := DateToStr(IncMonth(EncodeDate(2024, 1, 31)))", "29.02.2024"},
      {"", "R := DateToStr(IncMonth(EncodeDate(2024, 3, 31), -13))", "28.02.2023"},
      {"", "R := FormatDateTime('dd.mm.yyyy hh:nn', IncMonth(EncodeDate(2024, 5, 10) + EncodeTime(9, 30, 0, 0), 2))",
       "10.07.2024 09:30"},
      {"", "R := Round(Sin(Pi / 2) * 1000) + Round(Cos(0) * 100) + Round(Tan(Pi / 4) * 10)", "1110"},
      {"", "R := FormatFloat('0.0000', ArcTan(1) * 4)", "3,1416"},
      {"", "R := FormatFloat('0.000', Ln(Exp(2.5)))", "2,500"},
      {"", "R := NameCase('иванов иван ИВАНОВИЧ')", "Иванов Иван Иванович"},
      {"", "R := IntToStr(CompareText('abc', 'ABD')) + ' ' + IntToStr(CompareText('Ab', 'aB')) + ' ' + IntToStr(CompareText('ab', 'a'))",
       "-1 0 1"},
      {"", "R := IntToStr(AnsiCompareText('ёлка', 'ЁЛКА')) + ' ' + IntToStr(AnsiCompareText('Альфа', 'бета'))", "0 -1"},
      {"", "R := BoolToStr(True) + ' ' + BoolToStr(False) + ' ' + BoolToStr(1 > 0, True)", "-1 0 True"},
      {"", "try RaiseException('своя ошибка'); R := 'нет'; except R := ExceptionMessage; end", "своя ошибка"},
  });
  // What has no value is refused with its reason.
  MemoryHost host;
  for (const char16_t* body : {u"R := Ln(0)", u"R := Exp(1000)", u"R := StrToTime('25:99')", u"R := IncMonth(EncodeDate(9999, 12, 1), 1)"}) {
    const String error = ScriptErrorOf([&] { RunForR(host, u"", body); });
    EXPECT_FALSE(error.empty()) << rtl::StringToUtf8(body);
  }
}

TEST(ReportScript, ProceduresAndFunctionsTakeValueAndVarParameters) {
  RunTable({
      {"function Twice(x: Integer): Integer; begin Result := x * 2; end;", "R := Twice(21)", "42"},
      {"function Sq(x: Extended): Extended; begin Sq := x * x; end;", "R := Sq(1.5)", "2,25"},
      {"procedure Swap(var a, b: Integer); var t: Integer; begin t := a; a := b; b := t; end;\n"
       "var x, y: Integer;",
       "x := 1; y := 2; Swap(x, y); R := x * 10 + y", "21"},
      {"procedure Touch(a: Integer); begin a := 100; end; var x: Integer;", "x := 1; Touch(x); R := x", "1"},
      {"function Fact(n: Integer): Integer; begin if n <= 1 then Result := 1 else Result := n * Fact(n - 1); end;",
       "R := Fact(10)", "3628800"},
      {"function First(s: String): String; begin Result := 'пусто'; if s = '' then Exit; Result := Copy(s, 1, 1); end;",
       "R := First('') + First('Ёж')", "пустоЁ"},
      {"function F: Integer; begin Exit(5); Result := 6; end;", "R := F + F()", "10"},
      // A procedure may call one declared after it.
      {"procedure A; begin R := B(2); end; function B(x: Integer): Integer; begin Result := x + 1; end;", "A", "3"},
      {"var Total: Extended; procedure Add(x: Extended); begin Total := Total + x; end;",
       "Add(1.25); Add(2); R := Total", "3,25"},
      {"function Join(a, b: String): String; const Sep = '-'; begin Result := a + Sep + b; end;", "R := Join('x', 'y')",
       "x-y"},
      {"function G(x: Integer): Integer; var i: Integer; begin Result := 0; for i := 1 to x do Result := Result + i; end;",
       "R := G(4) + G(3)", "16"},
  });
}

// A routine declared inside another sees the locals and parameters of the routines around it, as
// Pascal scopes them: a recursive one reaches the frame of the call it was declared in.
TEST(ReportScript, RoutinesDeclaredInsideOthersSeeTheirLocalsAndParameters) {
  RunTable({
      {"function Sum(n: Integer): Integer; var total: Integer;\n"
       "  procedure Add(x: Integer); begin total := total + x; end;\n"
       "var i: Integer; begin total := 0; for i := 1 to n do Add(i); Result := total; end;",
       "R := Sum(4)", "10"},
      // The parameter of the outer one, read and written; the inner one's own local hides the outer's name.
      {"function Scale(k: Integer): Integer; var x: Integer;\n"
       "  function Times(v: Integer): Integer; var x: Integer; begin x := v * k; k := k + 1; Result := x; end;\n"
       "begin x := 5; Result := Times(2) + Times(2) + x; end;",
       "R := Scale(3)", "19"},
      // Two levels down, a sibling called from another, a var parameter of an outer variable, and
      // the outer function's result set by its name from inside.
      {"function Outer(s: String): String;\n"
       "  var acc: String;\n"
       "  procedure Put(c: String); begin acc := acc + c; end;\n"
       "  procedure Twice(c: String);\n"
       "    procedure Inner; begin Put(c); Put(c); Outer := acc + '!'; end;\n"
       "  begin Inner; end;\n"
       "  procedure Upper(var t: String); begin t := UpperCase(t); end;\n"
       "begin acc := ''; Twice(s); Upper(acc); Twice('b'); end;",
       "R := Outer('a')", "AAbb!"},
      // Recursion: each call's inner routine sees its own frame.
      {"function Depth(n: Integer): String;\n"
       "  function Mark: String; begin Result := IntToStr(n); end;\n"
       "begin if n = 0 then Result := Mark else Result := Mark + Depth(n - 1); end;",
       "R := Depth(3)", "3210"},
      {"function F(x: Integer): Integer;\n"
       "  function G(y: Integer): Integer; begin if y <= 1 then Result := 1 else Result := y * G(y - 1); end;\n"
       "begin Result := G(x); end;",
       "R := F(5)", "120"},
      // Constants of the outer routine are seen too.
      {"function Wrap(s: String): String; const L = '<'; function Close: String; begin Result := '>'; end;\n"
       "  function Open: String; begin Result := L; end;\n"
       "begin Result := Open + s + Close; end;",
       "R := Wrap('x')", "<x>"},
  });
  // The inner routine's name is known inside the outer one only.
  MemoryHost host;
  const String error = ScriptErrorOf([&] {
    RunForR(host, u"procedure A; procedure B; begin end; begin B; end;", u"B");
  });
  EXPECT_NE(error.find(u"неизвестный идентификатор «B»"), String::npos) << rtl::StringToUtf8(error);
}

TEST(ReportScript, ExceptionsAreCaughtRaisedAgainAndFinallyRuns) {
  RunTable({
      {"var i: Integer;", "try i := 0; R := 1 div i; except R := 'поймано: ' + ExceptionMessage; end",
       "поймано: деление на ноль"},
      {"", "try raise Exception.Create('своя ошибка'); except R := ExceptionMessage end", "своя ошибка"},
      {"", "R := ''; try try R := R + 'a'; raise 'x'; finally R := R + 'f' end; except R := R + 'e' end", "afe"},
      {"", "R := ''; try try raise 'first'; except raise; end; except R := ExceptionMessage end", "first"},
      {"var i: Integer;", "R := 0; for i := 1 to 3 do try if i = 2 then Continue; R := R + i finally R := R + 10 end",
       "34"},
      {"function F: Integer; begin try Result := 1; Exit; finally Result := 2 end; end;", "R := F", "2"},
      {"", "try R := StrToInt('abc') except R := ExceptionMessage end", "«abc» не является целым числом"},
      {"var i: Integer;", "try R := 1 div i; except on E: Exception do R := E.ClassName + ': ' + E.Message; end",
       "Exception: деление на ноль"},
      {"", "try raise 'x'; except on Exception do R := 'любая'; else R := 'нет' end", "любая"},
  });
}

}  // namespace
