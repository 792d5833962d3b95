// Filling .xlsx templates from memory tables, read back by our reader and by openpyxl.
#include "Platform/Report/FlexCelReport.h"
#include "Platform/Report/XlsxFill.h"
#include "Platform/Report/XlsxWorkbook.h"
#include "XlsxReportData.h"
#include "XlsxTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace xlsx_test;

// One template that holds every case: a one-record table filled in place, a band of three records
// with totals below, a band of another table, an empty table, a second sheet, merges and heights.
std::vector<TTemplateSheet> ReportTemplate() {
  // The merge E3:F3 lies in the band row and has to be repeated for each record, while A8:C8 lies
  // below both bands and only has to move.
  TTemplateSheet one{"Лист1", {}, {"E3:F3", "A8:C8"}};
  // A cell is given as address, text, number, formula and style. Row 5 is left out on purpose of
  // the numbering and stays blank. Three DATA records add two rows and two PAYS records add one,
  // while the empty table takes its own row away, so template row 10 ends up as 10 + 2 + 1 - 1 =
  // 12. The tag in A1 is partly in lower case and must still find its table and field.
  one.Rows = {
      {1, {{"A1", "Договор № <#FORM.CONTRACT_NUMBER> от <#form.signed>"}, {"B1", "<#FORM.AMOUNT>", "", "", sMoney},
           {"C1", "<#FORM.SIGNED>", "", "", sDate}, {"D1", "<#FORM.SIGNED>"}}},
      {2, {{"A2", "Услуга", "", "", sBoldBorder}, {"B2", "Сумма", "", "", sBoldBorder}}, " ht=\"20\" customHeight=\"1\""},
      {3,
       {{"A3", "<#DATA.NAME>", "", "", sBoldBorder}, {"B3", "<#DATA.SUM>", "", "", sMoney}, {"C3", "<#DATA.PAID>"},
        {"D3", "", "", "B3*2"}, {"E3", "<#DATA.NOTE>", "", "", sFill}},
       " ht=\"30\" customHeight=\"1\""},
      {4, {{"A4", "Итого"}, {"B4", "", "", "SUM(B3:B3)", sMoney}, {"C4", "", "", "SUM(B2:B3)"}, {"D4", "", "", "B3"}}},
      {6, {{"A6", "<#PAYS.NUM>"}, {"B6", "Платеж <#PAYS.NUM> по <#FORM.CONTRACT_NUMBER>"}}},
      {7, {{"A7", "", "", "SUM(A6:A6)"}}},
      {8, {{"A8", "Подпись"}}},
      {9, {{"A9", "<#EMPTY.NAME>"}, {"B9", "", "7"}}},
      {10, {{"A10", "", "", "SUM(A9:A9)"}, {"B10", "", "", "SUM(A8:A9)"}, {"C10", "", "42"}}},
  };
  TTemplateSheet two{"Лист2", {}, {}};
  // These formulas point at the first sheet, with its name quoted and unquoted. The range has to
  // grow to B3:B5 and the single cell has to follow the total from B4 to B6, although no row of
  // this sheet moves.
  two.Rows = {{1, {{"A1", "Полис <#FORM.CONTRACT_NUMBER>, страхователь <#FORM.HOLDER>"}}},
              {2, {{"A2", "", "", "SUM('Лист1'!B3:B3)"}}},
              {3, {{"A3", "", "", "Лист1!B4"}}}};
  return {one, two};
}

struct Expected {
  const char* Cell;
  const char* Openpyxl;  // type|value|number format|bold, as the script prints it
  const char* Ours;      // what our reader holds: text, number, or "=formula"; nullptr: not checked
};

// Places with "!" are cells; those with "#" are merges and row heights, which only the openpyxl
// side reports. A range that covers the band row grows, so B2:B3 becomes B2:B5, but a lone
// reference such as B3 stays on the first record. When the empty table's row goes, A8:A9 shrinks
// to its surviving row, now A11:A11, and A9:A9 has nothing left and becomes #REF!.
const Expected kCases[] = {
    // a one-record table filled in place; a date in text, with and without a date format
    {"Лист1!A1", "str|Договор № Д-2024/17 от 05.03.2024|General|", "Договор № Д-2024/17 от 05.03.2024"},
    {"Лист1!B1", "float|150000.5|#,##0.00|", "150000.5"},
    {"Лист1!C1", "datetime|2024-03-05 00:00|mm-dd-yy|", "45356"},
    {"Лист1!D1", "datetime|2024-03-05 00:00|dd.mm.yyyy|", "45356"},
    // a band of three records, each with the band row's styles
    {"Лист1!A3", "str|Осмотр|General|b", "Осмотр"},
    {"Лист1!A4", "str|Ремонт|General|b", "Ремонт"},
    {"Лист1!A5", "str|Эвакуация|General|b", "Эвакуация"},
    {"Лист1!B4", "int|2500|#,##0.00|", "2500"},
    {"Лист1!B5", "float|750.75|#,##0.00|", "750.75"},
    {"Лист1!C3", "datetime|2024-01-10 09:30|dd.mm.yyyy hh:mm|", nullptr},
    {"Лист1!C5", "datetime|2024-02-29 18:05|dd.mm.yyyy hh:mm|", nullptr},
    {"Лист1!D4", "str|=B4*2|General|", "=B4*2"},
    {"Лист1!E3", "str|Выезд «за город»|General|", "Выезд «за город»"},
    {"Лист1!E4", "NoneType||General|", ""},
    // the totals below the band moved, their ranges grown over the written rows
    {"Лист1!A6", "str|Итого|General|", "Итого"},
    {"Лист1!B6", "str|=SUM(B3:B5)|#,##0.00|", "=SUM(B3:B5)"},
    {"Лист1!C6", "str|=SUM(B2:B5)|General|", "=SUM(B2:B5)"},
    {"Лист1!D6", "str|=B3|General|", "=B3"},
    // a second band of another table, with a tag of the one-record table in the same row
    {"Лист1!A8", "int|1|General|", "1"},
    {"Лист1!A9", "int|2|General|", "2"},
    {"Лист1!B9", "str|Платеж 2 по Д-2024/17|General|", "Платеж 2 по Д-2024/17"},
    {"Лист1!A10", "str|=SUM(A8:A9)|General|", "=SUM(A8:A9)"},
    {"Лист1!A11", "str|Подпись|General|", "Подпись"},
    // a table without records: its row is gone, the rows below moved up
    {"Лист1!A12", "str|=SUM(#REF!)|General|", "=SUM(#REF!)"},
    {"Лист1!B12", "str|=SUM(A11:A11)|General|", "=SUM(A11:A11)"},
    {"Лист1!C12", "int|42|General|", "42"},
    // tags and references on another sheet
    {"Лист2!A1", "str|Полис Д-2024/17, страхователь Иванова Анна Сергеевна|General|",
     "Полис Д-2024/17, страхователь Иванова Анна Сергеевна"},
    {"Лист2!A2", "str|=SUM('Лист1'!B3:B5)|General|", "=SUM('Лист1'!B3:B5)"},
    {"Лист2!A3", "str|=Лист1!B6|General|", "=Лист1!B6"},
    {"Лист1#merges", "A11:C11 E3:F3 E4:F4 E5:F5", nullptr},
    {"Лист1#height:2", "20", nullptr},
    {"Лист1#height:3", "30", nullptr},
    {"Лист1#height:5", "30", nullptr},
};

// Turns one cell into the text form used in the Ours column. The formula is looked at first, so a
// formula cell is shown by its formula whatever value it holds. Dates come out as their raw
// number, for example 45356. The place must contain "!"; the "#" entries have a null Ours and are
// not passed here.
std::string OurView(const xlsx::TWorkbook& book, const std::string& place) {
  const std::size_t bang = place.find('!');
  const xlsx::TSheet* sheet = book.FindSheet(place.substr(0, bang));
  if (sheet == nullptr) return "<no sheet>";
  const xlsx::TCell* cell = sheet->Cell(place.substr(bang + 1));
  if (cell == nullptr) return "<no cell>";
  if (!cell->Formula.empty()) return "=" + cell->Formula;
  return cell->Type == xlsx::TCellType::Text ? cell->ShownText() : cell->Value;
}

// Each test gets its own temporary folder and its own tables, so files and field settings do not
// carry over from one test to the next.
class XlsxFill : public ::testing::Test {
 protected:
  // Writes the template, fills it through the report component and leaves the result in the test's
  // folder. The adapter and the data module are handed over by address and are declared so that
  // they outlive the report.
  void Run() {
    WriteFile(dir.File("template.xls"), TemplateBytes(ReportTemplate()));
    TXLSAdapter adapter;
    TFlexCelReport report;
    report.SetAdapter(&adapter);
    report.SetDataModule(&data.Module);
    report.SetTemplate(rtl::Utf8ToString(dir.File("template.xls")));
    report.SetFileName(rtl::Utf8ToString(dir.File("Отчет.xls")));
    // In this pattern nn stands for minutes; the expected cells carry it as mm.
    report.SetDateTimeFormat(u"dd.mm.yyyy hh:nn");
    // The places in kCases count on blank rows being kept: template row 5 holds nothing and
    // remains as row 7.
    report.SetDeleteEmptyRows(false);
    report.Run();
  }
  TTempDir dir;
  TReportData data;
};

TEST_F(XlsxFill, FilledWorkbookReadsBackAlikeInBothReaders) {
  Run();
  const xlsx::TWorkbook ours = xlsx::TWorkbook::ReadFile(dir.File("Отчет.xls"));
  // openpyxl reads only the newer format, so this also shows that an .xls name on the output does
  // not turn a report made from such a template into an old workbook.
  const auto theirs = ReadWithOpenpyxl(dir.File("Отчет.xls"));
  for (const Expected& c : kCases) {
    // A missing cell is compared as "<missing>", so one absent place fails its own line and the
    // others are still checked.
    auto it = theirs.find(c.Cell);
    EXPECT_EQ(it == theirs.end() ? "<missing>" : it->second, c.Openpyxl) << c.Cell;
    if (c.Ours != nullptr) {
      EXPECT_EQ(OurView(ours, c.Cell), c.Ours) << c.Cell;
    }
  }
  // Nothing was written past the moved rows, and the sheets kept their order and widths.
  EXPECT_EQ(theirs.count("Лист1!A13"), 0u);
  ASSERT_EQ(ours.Sheets().size(), 2u);
  EXPECT_EQ(ours.Sheets()[1].Name, "Лист2");
  EXPECT_DOUBLE_EQ(ours.Sheets()[0].ColumnWidth(0), 30);
  // The used range ends at column E, although the merges reach into F, and at row 12, where the
  // last template row lands.
  EXPECT_EQ(ours.Sheets()[0].Dimension, "A1:E12");
}

// Covers four faults in a tag: an unknown table, an unknown field, a tag without a field and one
// that is not closed. The tag stands in B5, away from the sheet's start, so the address in the
// message has to come from the cell itself.
TEST_F(XlsxFill, UnknownTableOrFieldIsRefusedWithItsCell) {
  const struct {
    const char* text;
    const char16_t* message;
  } cases[] = {
      {"<#POLICY.NUMBER>", u"Лист1!B5: в данных отчета нет таблицы «POLICY»"},
      {"Итого <#FORM.TOTAL>", u"Лист1!B5: в таблице «FORM» нет поля «TOTAL»"},
      {"<#FORM>", u"Лист1!B5: тег «<#FORM>» должен называть таблицу и поле: <#ТАБЛИЦА.ПОЛЕ>"},
      {"<#FORM.HOLDER", u"Лист1!B5: тег «<#FORM.HOLDER» не закрыт знаком «>»"},
  };
  for (const auto& c : cases) {
    TTemplateSheet sheet{"Лист1", {{5, {{"B5", c.text}}}}, {}};
    // Filling changes the workbook in place, so each case reads a fresh one.
    xlsx::TWorkbook book = xlsx::TWorkbook::Read(TemplateBytes({sheet}));
    try {
      xlsx::FillWorkbook(book, &data.Module, {});
      ADD_FAILURE() << c.text;
    } catch (const EXlsxError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

// The same broken template is run once towards a new name and once over an existing report.
// Neither run may leave a trace in the folder.
TEST_F(XlsxFill, FailedRunLeavesNoFileAndKeepsTheOldOne) {
  TTemplateSheet sheet{"Лист1", {{1, {{"A1", "<#NOPE.X>"}}}}, {}};
  WriteFile(dir.File("bad.xls"), TemplateBytes({sheet}));
  WriteFile(dir.File("old.xls"), "old report");
  TXLSAdapter adapter;
  TFlexCelReport report;
  report.SetAdapter(&adapter);
  report.SetDataModule(&data.Module);
  report.SetTemplate(rtl::Utf8ToString(dir.File("bad.xls")));
  for (const char* output : {"new.xls", "old.xls"}) {
    report.SetFileName(rtl::Utf8ToString(dir.File(output)));
    EXPECT_THROW(report.Run(), EXlsxError);
  }
  // The complete list of names is compared, so a leftover temporary file would fail the test as
  // well as a half-written new.xls. Sorting makes the result independent of the order in which the
  // folder is listed.
  std::vector<std::string> names = dir.Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bad.xls", "old.xls"}));
  std::ifstream in(dir.File("old.xls"));
  // The old report must also keep its content, which the list of names cannot show.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old report");
}

// With overwriting switched off, Run has to raise an error when the output exists. The same report
// object is then run again with overwriting allowed, so the refusal must not spoil its state and
// the adapter's setting must take effect on the next run.
TEST_F(XlsxFill, AdapterWithoutOverwritingRefusesAnExistingFile) {
  TTemplateSheet sheet{"Лист1", {{1, {{"A1", "<#FORM.HOLDER>"}}}}, {}};
  WriteFile(dir.File("t.xls"), TemplateBytes({sheet}));
  WriteFile(dir.File("out.xls"), "busy");
  TXLSAdapter adapter;
  adapter.SetAllowOverwritingFiles(false);
  TFlexCelReport report;
  report.SetAdapter(&adapter);
  report.SetDataModule(&data.Module);
  report.SetTemplate(rtl::Utf8ToString(dir.File("t.xls")));
  report.SetFileName(rtl::Utf8ToString(dir.File("out.xls")));
  EXPECT_THROW(report.Run(), EXlsxError);
  adapter.SetAllowOverwritingFiles(true);
  report.Run();
  EXPECT_EQ(ReadWithOpenpyxl(dir.File("out.xls"))["Лист1!A1"], "str|Иванова Анна Сергеевна|General|");
}

TEST_F(XlsxFill, BandThatWouldPassTheLastRowIsRefused) {
  // The band starts one row above the end of the sheet. Three records would need rows 1048575 to
  // 1048577, one more than the 1048576 a sheet can have; two records would still fit.
  TTemplateSheet sheet{"Лист1", {{1048575, {{"A1048575", "<#DATA.NAME>"}}}}, {}};
  xlsx::TWorkbook book = xlsx::TWorkbook::Read(TemplateBytes({sheet}));
  try {
    xlsx::FillWorkbook(book, &data.Module, {});
    ADD_FAILURE();
  } catch (const EXlsxError& e) {
    EXPECT_EQ(e.Message(), u"Отчет не помещается на лист «Лист1»: на листе не больше 1 048 576 строк");
  }
}

TEST(XlsxDefaultWorkbook, HasThreeEmptyRussianSheetsAndItsTitle) {
  TTempDir dir;
  // What the code makes, and the copy shipped for embedding.
  const char* fixtures = std::getenv("VESK_TEST_FIXTURES");
  // The path climbs two levels from the fixtures folder to reach the source tree.
  std::ifstream shipped(std::string(fixtures ? fixtures : "tests/fixtures") +
                            "/../../src/Platform/Report/defaults/DefaultWorkbook.xlsx",
                        std::ios::binary);
  // A file that did not open would read as an empty body, so the test stops here with a clear
  // cause.
  ASSERT_TRUE(shipped);
  // Both bodies go through the same checks, so the workbook made in code and the shipped copy
  // cannot drift apart in their sheets or properties.
  const std::string bodies[] = {xlsx::DefaultWorkbook(), std::string(std::istreambuf_iterator<char>(shipped), {})};
  for (const std::string& body : bodies) {
    WriteFile(dir.File("default.xls"), body);
    const xlsx::TWorkbook book = xlsx::TWorkbook::ReadFile(dir.File("default.xls"));
    std::vector<std::string> names;
    for (const auto& s : book.Sheets()) names.push_back(s.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"Лист1", "Лист2", "Лист3"}));
    EXPECT_EQ(book.CoreProperty("dc:title"), "ReportTemplate");
    EXPECT_EQ(book.CoreProperty("dc:creator"), "Tessora");
    const std::string script = dir.File("check.py");
    // The script hands openpyxl an open file and not a path, because for a path the library judges
    // by the extension and refuses .xls.
    WriteFile(script,
              "import sys, openpyxl\nwb = openpyxl.load_workbook(open(sys.argv[1], 'rb'))\n"
              "print(','.join(wb.sheetnames), wb.properties.title, wb.properties.creator)\n");
    FILE* pipe = ::popen((Python() + " '" + script + "' '" + dir.File("default.xls") + "'").c_str(), "r");
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ::pclose(pipe);
    EXPECT_EQ(std::string(line), "Лист1,Лист2,Лист3 ReportTemplate Tessora\n");
  }
}

}  // namespace

namespace {

// Minutes may be written nn or, after hours, mm; both become mm, while mm in a date stays the
// month. Milliseconds zzz become 000, text in single quotes moves into double quotes, and ampm
// becomes AM/PM.
TEST(XlsxDateFormat, PlatformPatternsBecomeSpreadsheetFormats) {
  const struct {
    const char16_t* pattern;
    const char* format;
  } cases[] = {
      {u"dd.mm.yyyy hh:nn", "dd.mm.yyyy hh:mm"},
      {u"mm/dd/yyyy hh:mm", "mm/dd/yyyy hh:mm"},
      {u"hh:nn:ss.zzz", "hh:mm:ss.000"},
      {u"'г.' yyyy", "\"г.\" yyyy"},
      {u"d mmmm yyyy ampm", "d mmmm yyyy AM/PM"},
  };
  for (const auto& c : cases) EXPECT_EQ(xlsx::SpreadsheetDateFormat(c.pattern), c.format);
}

}  // namespace

namespace {

// Row 2 has a fill and a height but no value, so it is the row the option decides about. The three
// records take rows 1 to 3 and the spacer becomes row 4. The COUNTA formula then stands in A5, or
// in A4 when the spacer is dropped, and its range is A1:A3 in both cases.
TEST(XlsxFillOptions, DeleteEmptyRowsLeavesOutRowsWithoutValues) {
  TReportData data;
  TTemplateSheet sheet{"Лист1",
                       {{1, {{"A1", "<#DATA.NAME>"}}},
                        {2, {{"A2", "", "", "", sFill}}, " ht=\"5\" customHeight=\"1\""},
                        {3, {{"A3", "", "", "COUNTA(A1:A1)"}}}},
                       {}};
  for (bool deleteEmpty : {false, true}) {
    xlsx::TWorkbook book = xlsx::TWorkbook::Read(TemplateBytes({sheet}));
    xlsx::TFillOptions options;
    options.DeleteEmptyRows = deleteEmpty;
    xlsx::FillWorkbook(book, &data.Module, options);
    // The workbook is saved and read again, so the checks see what reaches the file and not just
    // the state in memory.
    const xlsx::TWorkbook back = xlsx::TWorkbook::Read(book.SaveToBytes());
    const xlsx::TSheet& s = back.Sheets()[0];
    EXPECT_EQ(s.Cell("A3")->ShownText(), "Эвакуация");
    EXPECT_EQ(s.Cell(deleteEmpty ? "A4" : "A5")->Formula, "COUNTA(A1:A3)") << deleteEmpty;
    // The row is tested for null before its first cell is used. With the option on, row 4 is the
    // formula's row, which does not have the fill.
    EXPECT_EQ(s.Row(4) != nullptr && s.Row(4)->Cells[0].Style == sFill, !deleteEmpty);
  }
}

}  // namespace

namespace {

// Dates show the day, and the time only where one is held; an amount whose field has a display
// format shows its thousands apart, as the program's grids show it.
TEST(XlsxFillOptions, DatesShowTheDayAndTimeTheyHoldAndAmountsTheirThousands) {
  TReportData data;
  // The cast is unchecked, so SUM has to be a numeric field. The display format must be set before
  // filling. FORM.AMOUNT is left without one and is expected with the General format, which shows
  // the difference.
  static_cast<TNumericField*>(data.Data->FieldByName(u"SUM"))->SetDisplayFormat(u",0.00##");
  TTemplateSheet sheet{"Лист1",
                       {{1,
                         {{"A1", "<#DATA.PAID>"},
                          {"B1", "<#DATA.SUM>"},
                          {"C1", "Оплачено <#DATA.PAID>"},
                          {"D1", "<#FORM.SIGNED>"},
                          {"E1", "<#FORM.AMOUNT>"}}}},
                       {}};
  TTempDir dir;
  xlsx::TWorkbook book = xlsx::TWorkbook::Read(TemplateBytes({sheet}));
  xlsx::TFillOptions options;
  options.DateTimeFormat = u"dd.mm.yyyy hh:mm";
  xlsx::FillWorkbook(book, &data.Module, options);
  WriteFile(dir.File("даты.xlsx"), book.SaveToBytes());
  const auto cells = ReadWithOpenpyxl(dir.File("даты.xlsx"));
  // The first payment was made at 09:30 and keeps its time. The second holds midnight, so the time
  // part drops out of the number format in A2 and out of the text in C2. The display format
  // ,0.00## arrives as #,##0.00##.
  const std::pair<const char*, const char*> expected[] = {
      {"Лист1!A1", "datetime|2024-01-10 09:30|dd.mm.yyyy hh:mm|"},
      {"Лист1!A2", "datetime|2024-02-01 00:00|dd.mm.yyyy|"},
      {"Лист1!B1", "float|1000.25|#,##0.00##|"},
      {"Лист1!B2", "int|2500|#,##0.00##|"},
      {"Лист1!C1", "str|Оплачено 10.01.2024 09:30|General|"},
      {"Лист1!C2", "str|Оплачено 01.02.2024|General|"},
      {"Лист1!D1", "datetime|2024-03-05 00:00|dd.mm.yyyy|"},
      {"Лист1!E1", "float|150000.5|General|"},
  };
  for (const auto& [cell, value] : expected) {
    const auto it = cells.find(cell);
    // The two-part lookup reports an absent cell as "<missing>" instead of dereferencing the end
    // of the map.
    EXPECT_EQ(it == cells.end() ? "<missing>" : it->second, value) << cell;
  }
}

}  // namespace
