// The workbook reader on outside input: every broken body gives a clear Russian error, and what a
// sound workbook holds (shared formulas, rich and inline texts) reads as it is.
#include "Platform/Report/XlsxFill.h"
#include "Platform/Report/XlsxWorkbook.h"
#include "XlsxReportData.h"
#include "XlsxTestSupport.h"
#include "BoundedRun.h"
#include "TestText.h"

#include <gtest/gtest.h>

namespace {

using namespace xlsx_test;

// The main namespace of spreadsheet markup, bound in the hand-written parts below. One sheet binds
// it to the prefix x, the others take it as the default.
const std::string kNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Packs a one-sheet template whose sheet part is replaced by the given rows. The other parts stay
// as TemplateParts made them, so the shared string table still holds one entry, "Шапка" at index
// 0. That is why the cases with indexes 99 and -1 point outside it.
std::string WithSheetXml(const std::string& sheetData) {
  std::vector<xlsx::TPart> parts = TemplateParts({{"Лист1", {{1, {{"A1", "Шапка"}}}}, {}}});
  for (auto& p : parts)
    if (p.Name == "xl/worksheets/sheet1.xml")
      p.Bytes = "<worksheet xmlns=\"" + kNs + "\"><sheetData>" + sheetData + "</sheetData></worksheet>";
  return xlsx::PackageBytes(parts);
}

// Replaces a whole part, for cases that need another root element or another workbook part. The
// name must match exactly: with a name that no part has, the untouched sound template is packed.
std::string WithPart(const std::string& name, const std::string& bytes) {
  std::vector<xlsx::TPart> parts = TemplateParts({{"Лист1", {{1, {{"A1", "Шапка"}}}}, {}}});
  for (auto& p : parts)
    if (p.Name == name) p.Bytes = bytes;
  return xlsx::PackageBytes(parts);
}

// PackageLimits() hands out a reference to shared limits, so a case that lowers them would affect
// later reads. The guard copies them when constructed and puts them back at the end of the scope,
// also when an exception leaves it.
struct TLimitsGuard {
  xlsx::TPackageLimits saved = xlsx::PackageLimits();
  ~TLimitsGuard() { xlsx::PackageLimits() = saved; }
};

TEST(XlsxReader, BrokenBodiesGiveClearMessages) {
  // The sound one-sheet template. It is cut in half for the zip case, which loses the central
  // directory at the end of the archive, and is read whole under lowered limits for the two cap
  // cases.
  const std::string good = TemplateBytes({{"Лист1", {{1, {{"A1", "Шапка"}}}}, {}}});
  const struct {
    const char* what;
    std::string bytes;
    std::u16string message;  // the whole message, or its start when it ends in "…"
    // Empty braces mean the default limits. The first number bounds the count of parts: the
    // template has seven (content types, two relationship parts, workbook, styles, shared strings,
    // one sheet), so a cap of 3 reports 7. The second bounds the size of one part: with 1000 bytes
    // the styles part is the one refused.
    xlsx::TPackageLimits limits;
  } cases[] = {
      {"old binary body", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'),
       u"Шаблоны Excel 97-2003 не поддерживаются, сохраните шаблон в формате .xlsx", {}},
      {"plain text", "просто текст", u"Файл не является книгой Excel (.xlsx) или поврежден", {}},
      {"cut zip", good.substr(0, good.size() / 2), u"Файл не является книгой Excel (.xlsx) или поврежден", {}},
      {"empty", "", u"Файл не является книгой Excel (.xlsx) или поврежден", {}},
      {"part past the cap", good, u"Книга Excel слишком велика: часть «xl/styles.xml» больше допустимого размера", {10000, 1000, 1u << 30}},
      {"parts past the cap", good, u"Книга Excel содержит слишком много частей (7)", {3, 1u << 20, 1u << 30}},
      {"malformed XML", WithSheetXml("<row r=\"1\"><c r=\"A1\"></row>"),
       u"Книга Excel повреждена: ошибка XML в части «xl/worksheets/sheet1.xml» (позиция …", {}},
      {"shared string out of range", WithSheetXml("<row r=\"5\"><c r=\"B5\" t=\"s\"><v>99</v></c></row>"),
       u"Лист1!B5: номер общей строки «99» вне таблицы строк книги", {}},
      {"negative shared string", WithSheetXml("<row r=\"5\"><c r=\"B5\" t=\"s\"><v>-1</v></c></row>"),
       u"Лист1!B5: номер общей строки «-1» вне таблицы строк книги", {}},
      {"column past the sheet", WithSheetXml("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"),
       u"Книга Excel повреждена: на листе «Лист1» неверная ссылка на ячейку «XFE1»", {}},
      {"cell of another row", WithSheetXml("<row r=\"2\"><c r=\"A3\"><v>1</v></c></row>"),
       u"Книга Excel повреждена: на листе «Лист1» неверная ссылка на ячейку «A3»", {}},
      {"row past the sheet", WithSheetXml("<row r=\"1048577\"/>"),
       u"Книга Excel повреждена: на листе «Лист1» строка «1048577» вне листа (строк не больше 1 048 576)", {}},
      {"row twice", WithSheetXml("<row r=\"4\"/><row r=\"4\"/>"),
       u"Книга Excel повреждена: на листе «Лист1» строка 4 записана дважды", {}},
      {"cells out of order", WithSheetXml("<row r=\"1\"><c r=\"B1\"/><c r=\"A1\"/></row>"),
       u"Книга Excel повреждена: на листе «Лист1» ячейки строки 1 идут не по порядку", {}},
      {"no sheet data", WithPart("xl/worksheets/sheet1.xml", "<worksheet xmlns=\"" + kNs + "\"/>"),
       u"Книга Excel повреждена: на листе «Лист1» нет данных листа", {}},
      {"no sheets", WithPart("xl/workbook.xml", "<workbook xmlns=\"" + kNs + "\"><sheets/></workbook>"),
       u"В книге Excel нет листов", {}},
  };
  for (const auto& c : cases) {
    // The guard must be constructed before the next line changes the limits, or it would save the
    // case's own values. It ends with the iteration, so the next case starts from the original
    // limits.
    TLimitsGuard guard;
    xlsx::PackageLimits() = c.limits;
    try {
      xlsx::TWorkbook::Read(c.bytes);
      // Reached when Read accepted the body. It records the failure without stopping, so the
      // remaining cases still run.
      ADD_FAILURE() << c.what;
    } catch (const EXlsxError& e) {
      // The ellipsis is one UTF-16 unit, so dropping one unit leaves the prefix to compare. The
      // XML error case uses this: its text is checked up to "(позиция " and the position itself is
      // left open.
      if (c.message.ends_with(u"…"))
        EXPECT_TRUE(e.Message().starts_with(c.message.substr(0, c.message.size() - 1))) << c.what;
      else
        EXPECT_EQ(e.Message(), c.message) << c.what;
    }
  }
}

namespace {

// Rows from..to of 100 cells each, every cell `cell` (an element with its attributes and body).
std::string Rows(int from, int to, const std::string& cell) {
  std::string rows;
  // Both ends are included: Rows(1, 80, cell) gives 80 rows and 8000 cells. The same cell text is
  // repeated, so it carries no r attribute and its column follows from its place in the row.
  for (int r = from; r <= to; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\">" + testing_support::Repeated(cell, 100) + "</row>";
  return rows;
}

}  // namespace

// Small crafted files that expand to gigabytes: a long shared string named by thousands of cells
// reads, held once; a long shared formula copied into thousands of cells, a sheet that inflates
// past its bound and one of countless elements are refused, naming the file. All within 100 MB.
TEST(XlsxReader, CraftedWorkbooksStayWithinAMemoryBudget) {
  std::vector<xlsx::TPart> sharedString = TemplateParts({{"Лист1", {}, {}}});
  for (auto& p : sharedString) {
    // One string of 1 MiB. The sheet below names it from 8000 cells, so a copy for each cell would
    // take about 7.8 GiB against a budget of 100 MiB; the read passes only if the cells share the
    // text.
    if (p.Name == "xl/sharedStrings.xml")
      p.Bytes = "<sst xmlns=\"" + kNs + "\"><si><t>" + std::string(1 << 20, 'x') + "</t></si></sst>";
    if (p.Name == "xl/worksheets/sheet1.xml")
      p.Bytes = "<worksheet xmlns=\"" + kNs + "\"><sheetData>" + Rows(1, 80, "<c t=\"s\"><v>0</v></c>") +
                "</sheetData></worksheet>";
  }
  // A1 holds the master formula of 30001 characters, and the 8000 cells of rows 2 to 81 refer to
  // it by si="0". Written out for each cell that is about 240 MB of text, past the 64 MB named in
  // the expected message. CV is column 100, so the ref covers the whole block.
  const std::string formula = "<row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:CV81\" si=\"0\">" +
                              testing_support::Repeated("B1+", 10000) + "1</f></c></row>" + Rows(2, 81, "<c><f t=\"shared\" si=\"0\"/></c>");
  struct TCase {
    const char* what;
    std::string bytes;
    const char16_t* error;  // none: the workbook reads
  } cases[] = {
      {"shared string", xlsx::PackageBytes(sharedString, 1), nullptr},
      {"shared formula", WithSheetXml(formula), u"ячейки с их текстами и формулами занимают больше 64 МБ"},
      {"inflated sheet", WithSheetXml(testing_support::Repeated("<row/>", (std::size_t{48} << 20) / 6)),
       u"часть «xl/worksheets/sheet1.xml» больше допустимого размера"},
      {"countless elements", WithSheetXml("<row r=\"1\">" + testing_support::Repeated("<c/>", 2100000) + "</row>"),
       u"в части «xl/worksheets/sheet1.xml» слишком много элементов и атрибутов"},
  };
  // Declared outside the loop, so the folder outlives the reads. The cases write to the same path,
  // one after another.
  TTempDir dir;
  for (const TCase& c : cases) {
    const std::string file = dir.File("шаблон.xlsx");
    WriteFile(file, c.bytes);
    // Reading happens inside the bounded run with 100 MiB to spend. The result tells how the run
    // ended and carries the returned text or the error's message, so a case can be judged by its
    // ending.
    const bounded::TResult result = bounded::Run(
        [&file] {
          const xlsx::TWorkbook book = xlsx::TWorkbook::ReadFile(file);
          return std::to_string(book.Sheets()[0].Rows.size());
        },
        std::size_t{100} << 20);
    // No expected error means the workbook has to read within the budget; the message checks below
    // do not apply to it.
    if (c.error == nullptr) {
      EXPECT_EQ(result.End, bounded::TEnd::Returned) << c.what << ": " << bounded::Name(result.End) << " " << result.Message;
      continue;
    }
    // A refusal has to arrive as an exception. Another ending, such as a normal return, fails the
    // case.
    EXPECT_EQ(result.End, bounded::TEnd::Threw) << c.what << ": " << bounded::Name(result.End);
    // The message comes back as UTF-8 and is converted, so that it can be compared with the UTF-16
    // literals.
    const String message = rtl::Utf8ToString(result.Message);
    EXPECT_TRUE(message.starts_with(u"Книга Excel «" + rtl::Utf8ToString(file) + u"» слишком велика: "))
        << c.what << ": " << result.Message;
    EXPECT_NE(message.find(c.error), String::npos) << c.what << ": " << result.Message;
  }
}

TEST(XlsxReader, SharedFormulasRichAndInlineTextsReadAsTheyAre) {
  // Two runs, the first bold. The second begins with a space that xml:space="preserve" protects;
  // without it the joined text could read "Жирныйи обычный".
  const std::string rich = "<r><rPr><b/></rPr><t>Жирный</t></r><r><t xml:space=\"preserve\"> и обычный</t></r>";
  std::vector<xlsx::TPart> parts = TemplateParts({{"Лист1", {}, {}}});
  for (auto& p : parts) {
    if (p.Name == "xl/sharedStrings.xml") p.Bytes = "<sst xmlns=\"" + kNs + "\"><si>" + rich + "</si></sst>";
    // B1 holds the shared formula for B1:B3, while B2 and B3 give just its index. The inline text
    // has no cell reference and the third row has no number, so both take their place from what
    // precedes them. In the inline text _x0041_ is the escape for the character with code 41 hex,
    // the letter A.
    if (p.Name == "xl/worksheets/sheet1.xml")
      p.Bytes = "<worksheet xmlns=\"" + kNs +
                "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>2</v></c><c r=\"B1\"><f t=\"shared\" ref=\"B1:B3\" "
                "si=\"0\">A1*$C$1+SUM(A$1:A1)</f><v>4</v></c><c r=\"C1\" t=\"s\"><v>0</v></c></row><row "
                "r=\"2\"><c r=\"B2\"><f t=\"shared\" si=\"0\"/><v>4</v></c><c t=\"inlineStr\"><is><t>Строка "
                "_x0041_</t></is></c></row><row><c r=\"B3\"><f t=\"shared\" si=\"0\"/></c></row></sheetData></worksheet>";
  }
  TTempDir dir;
  xlsx::TWorkbook book = xlsx::TWorkbook::Read(xlsx::PackageBytes(parts));
  // A reference into the book, so the book has to stay alive while the sheet is used, down to the
  // last comparison.
  const xlsx::TSheet& sheet = book.Sheets()[0];
  // B2 lies one row below the master, so the relative A1 becomes A2, while $C$1 and the fixed row
  // in A$1 stay. B3 lies two rows below and gets A3.
  EXPECT_EQ(sheet.Cell("B2")->Formula, "A2*$C$1+SUM(A$1:A2)");
  EXPECT_EQ(sheet.Cell("B3")->Formula, "A3*$C$1+SUM(A$1:A3)");
  EXPECT_EQ(sheet.Cell("C1")->ShownText(), "Жирный и обычный");
  EXPECT_EQ(sheet.Cell("C2")->ShownText(), "Строка A");  // no r: the cell after the last one
  book.SaveToFile(dir.File("out.xlsx"));
  // The saved file is checked by a second implementation, so an error shared by this reader and
  // writer would still show. A formula comes back as text with a leading equals sign.
  auto theirs = ReadWithOpenpyxl(dir.File("out.xlsx"));
  EXPECT_EQ(theirs["Лист1!B3"], "str|=A3*$C$1+SUM(A$1:A3)|General|");
  EXPECT_EQ(theirs["Лист1!C1"], "str|Жирный и обычный|General|");
  EXPECT_EQ(theirs["Лист1!C2"], "str|Строка A|General|");
  // The rich text keeps its runs.
  const xlsx::TWorkbook again = xlsx::TWorkbook::ReadFile(dir.File("out.xlsx"));
  // Equal shown text would not prove that the bold run survived saving, so the markup of the runs
  // is compared as well.
  EXPECT_EQ(again.Sheets()[0].Cell("C1")->ShownRichXml(), sheet.Cell("C1")->ShownRichXml());
}

TEST(XlsxReader, PrefixedMarkupIsFilledAndWrittenInItsNamespace) {
  TReportData data;
  // The root declares the namespace under the prefix x and leaves no default one, so an element
  // written without the prefix would belong to no namespace and openpyxl would not find it. A1
  // holds the tag <#DATA.NAME> in escaped form.
  const std::string sheet =
      "<x:worksheet xmlns:x=\"" + kNs + "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is>"
      "<x:t>&lt;#DATA.NAME&gt;</x:t></x:is></x:c></x:row></x:sheetData><x:mergeCells count=\"1\"><x:mergeCell "
      "ref=\"A1:B1\"/></x:mergeCells></x:worksheet>";
  xlsx::TWorkbook book = xlsx::TWorkbook::Read(WithPart("xl/worksheets/sheet1.xml", sheet));
  xlsx::FillWorkbook(book, &data.Module, {});
  TTempDir dir;
  book.SaveToFile(dir.File("out.xlsx"));
  auto theirs = ReadWithOpenpyxl(dir.File("out.xlsx"));
  // DATA has three records, so the template row becomes rows 1 to 3 and A3 shows the third name.
  // The merge A1:B1 is repeated for the added rows.
  EXPECT_EQ(theirs["Лист1!A3"], "str|Эвакуация|General|");
  EXPECT_EQ(theirs["Лист1#merges"], "A1:B1 A2:B2 A3:B3");
}

TEST(XlsxReferences, FormulaReferencesMoveAndNothingElseDoes) {
  // Rows from 5 on move down by 10; row 3 is gone.
  const xlsx::TRefVisitor visitor = [](std::string_view sheet, xlsx::TRefEnd& first, xlsx::TRefEnd* last) {
    // References to this sheet are kept as they are: true means keep, and the ends were not
    // changed.
    if (sheet == "Чужой") return true;
    // A single cell comes with last equal to null, a range with both ends. Whole columns such as
    // A:C have no row and are passed over.
    for (xlsx::TRefEnd* end : {&first, last})
      if (end != nullptr && end->HasRow()) {
        // False marks the reference as gone: A3 alone becomes #REF!. The range A3:A4 has a last
        // end, so it is kept with its rows unchanged.
        if (end->Row == 3 && last == nullptr) return false;
        // The ends are changed in place, and the rewritten text is made from them: B5:B6 becomes
        // B15:B16.
        if (end->Row >= 5) end->Row += 10;
      }
    return true;
  };
  // Look-alikes must stay: quoted text, the function LOG10, the number 1.5E5, and ABCD5, whose
  // column lies past XFD, the last one. [1]Лист1!A5 also stays although the visitor would have
  // moved row 5, so the rewriter has to skip other workbooks by itself.
  const struct {
    const char* formula;
    const char* moved;
  } cases[] = {
      {"SUM(B5:B6)+B4", "SUM(B15:B16)+B4"},
      {"$A$5*A$5+$A5", "$A$15*A$15+$A15"},
      {"LOG10(A5)+ATAN2(1,2)", "LOG10(A15)+ATAN2(1,2)"},
      {"\"A5 и B6\"&A5", "\"A5 и B6\"&A15"},
      {"\"кавычка \"\" A5\"&C7", "\"кавычка \"\" A5\"&C17"},
      {"'Лист 1'!A5+'It''s'!B6:C7", "'Лист 1'!A15+'It''s'!B16:C17"},
      {"Лист1!A5+Чужой!A5", "Лист1!A15+Чужой!A5"},
      {"[1]Лист1!A5+A5", "[1]Лист1!A5+A15"},
      {"SUM(5:7)+SUM(A:C)", "SUM(15:17)+SUM(A:C)"},
      {"A3+SUM(A3:A4)", "#REF!+SUM(A3:A4)"},
      {"Таблица1[Сумма]+A5", "Таблица1[Сумма]+A15"},
      {"ABCD5+XFD5+my_name5+1.5E5", "ABCD5+XFD15+my_name5+1.5E5"},
      {"IF(A5>0,TRUE,FALSE)", "IF(A15>0,TRUE,FALSE)"},
  };
  for (const auto& c : cases) EXPECT_EQ(xlsx::RewriteReferences(c.formula, visitor), c.moved) << c.formula;
  // In a list of ranges a deleted reference is left out instead of turning into #REF!: A3
  // disappears and the other two move.
  EXPECT_EQ(xlsx::RewriteRangeList("A3 B5:C6 D7", visitor), "B15:C16 D17");
}

}  // namespace
