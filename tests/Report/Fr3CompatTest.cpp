// Templates written for the Windows client by other people print here as they print there: each
// small template is printed by the report component and by vesk-report, and read back from the PDF.
#include "App/ReportTool/CsvTable.h"
#include "Platform/Report/Fp3.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/frxExportPDF.h"
#include "ReportTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

using namespace report_test;

namespace {

std::string CompatRoot() {
  const char* root = std::getenv("VESK_TEST_FIXTURES");
  EXPECT_NE(root, nullptr);
  return std::string(root ? root : ".") + "/Report/compat/";
}

std::string CompatBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string CompatQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string CompatPdf(const std::string& file) {
  int status = 0;
  std::string text = Shell("pdftotext -layout " + CompatQuote(file) + " -", &status);
  EXPECT_EQ(status, 0) << text;
  return text;
}

std::string CompatU8(std::u16string_view s) { return rtl::StringToUtf8(s); }

struct TCompatCase {
  const char* what;
  const char* fixture;
  std::vector<std::pair<const char16_t*, const char*>> data;  // data set → CSV file beside the template
  std::vector<const char16_t*> printed;                        // in the PDF's text
  std::vector<const char16_t*> absent;
  std::vector<const char16_t*> noticed;                        // in the notices, and on vesk-report's standard error
  std::vector<const char*> patterns;                           // regular expressions over the PDF's text
};

const std::vector<TCompatCase>& Cases() {
  static const std::vector<TCompatCase> cases = {
      {"the time of printing alone, in a wide memo and in a short one",
       "time-footer.fr3",
       {},
       {u"Справка о времени печати"},
       {u"1899"},
       {},
       {"Напечатано [0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{1,2}:[0-9]{2}:[0-9]{2} +[0-9]{1,2}:[0-9]{2}:[0-9]{2}"}},
      {"the report's variables before objects of the same names",
       "names-first.fr3",
       {},
       {u"Страница 1 из 1", u"Период: 01.01.2024", u"Поле периода: Period"},
       {u"Страница Page", u"Период: Period"},
       {},
       {}},
      {"handlers the script does not declare are skipped and named",
       "missing-handlers.fr3",
       {},
       {u"Шапка реестра", u"Строка из сценария"},
       {},
       {u"Обработчик «frxReportOnStartReport» события OnStartReport объекта «TfrxReport» не найден в сценарии шаблона и "
        u"пропущен",
        u"Обработчик «PageHeader1OnBeforePrint» события OnBeforePrint объекта «PageHeader1» не найден в сценарии "
        u"шаблона и пропущен",
        u"Обработчик «frxReportOnReportPrint» события OnReportPrint объекта «TfrxReport» не найден"},
       {}},
      {"a query of the template bound to data, walked and filtered by the script",
       "query-script.fr3",
       {{u"qryPolicies", "policies.csv"}},
       {u"Реестр полисов: Полисы из запроса", u"Полис П-2", u"Полис П-3", u"2500",
        u"Итого 4500,00 по 3 из 3, подписано 31.01.2024 9:30:00"},
       {u"Полис П-1", u"Без заголовка"},
       {u"Рисунок «Logo» по ссылке на файл не загружается: напечатана пустая рамка",
        u"Обработчик «PageHeader1OnBeforePrint» события OnBeforePrint объекта «PageHeader1» не найден"},
       {}},
      {"a query of the template without data is an empty data set",
       "query-script.fr3",
       {},
       {u"Реестр полисов", u"Полисов нет"},
       {u"Полис П-"},
       {},
       {}},
      {"Persian and Cyrillic names of data sets (with spaces), fields and variables",
       "persian-names.fr3",
       {{u"قراردادها", "persian.csv"}, {u"Договоры страхования", "russian.csv"}},
       {u"شعبه مرکزی", u"A-1402", u"300", u"Дата договора 05.03.2024"},
       {},
       {},
       {}},
      {"expressions of a C++Script template, its script skipped and named",
       "cpp-script.fr3",
       {{u"Head", "head.csv"}},
       {u"Документ от 05.03.2024", u"Сумма крупная", u"Остаток: 3", u"Кавычки \"в тексте\""},
       {u"из сценария"},
       {u"Сценарий шаблона написан на языке C++Script и не выполнен",
        u"Обработчик «Memo1OnBeforePrint» события OnBeforePrint объекта «Memo1» не выполнен: сценарий шаблона на языке "
        u"C++Script"},
       {}},
      {"expressions of a BasicScript template",
       "basic-script.fr3",
       {{u"Head", "head.csv"}},
       {u"Документ от 05.03.2024", u"Сумма крупная", u"Остаток: 3", u"Кавычки \"в тексте\""},
       {u"из сценария"},
       {u"Обработчик «Memo1OnBeforePrint» события OnBeforePrint объекта «Memo1» не выполнен: сценарий шаблона на языке "
        u"BasicScript"},
       {}},
      {"a template the designer saved compressed, a gzip stream of its XML",
       "compressed.fr3",
       {},
       {u"Сжатый шаблон напечатан: 3"},
       {},
       {},
       {}},
      {"a report bound to a data set prints its pages once for each record; a hidden page not at all",
       "per-record.fr3",
       {{u"Policies", "policies.csv"}},
       {u"Полис П-1 на сумму 500, лист 1", u"Полис П-2 на сумму 1500, лист 2", u"Полис П-3 на сумму 2500, лист 3"},
       {u"Служебная страница", u"лист 4"},
       {},
       {}},
      {"a report bound to a data set with no records prints once, its fields empty",
       "per-record.fr3",
       {{u"Policies", "policies-empty.csv"}},
       {u"на сумму , лист 1"},
       {u"Служебная страница", u"лист 2"},
       {},
       {}},
      {"a bar code bound to a field of a data set with no rows prints its design text",
       "barcode-empty.fr3",
       {{u"Labels", "labels-empty.csv"}},
       {u"Этикетка:", u"12345678"},
       {u"987654321"},
       {},
       {}},
      {"a bar code bound to a field prints the field's value",
       "barcode-empty.fr3",
       {{u"Labels", "labels.csv"}},
       {u"Этикетка: Коробка", u"К-1", u"987654321"},
       {u"12345678"},
       {},
       {}},
      {"inline format tags of expressions: dates, numbers with their decimal separator, booleans",
       "inline-formats.fr3",
       {{u"Head", "head.csv"}},
       {u"Дата 05.03.2024 или 2024-03-05", u"Доля 18,75 и 18.75 и 18,75", u"Крупная: да, мелкая: нет", u"Итог! Знак # в тексте #n",
        u"Сумма 150,00 от 5.03.24"},
       {},
       {},
       {}},
      {"an inherited template takes the variables and data sets it names from its parent",
       "inherit-child.fr3",
       {{u"Head", "head.csv"}},
       {u"Cabeçalho da base", u"Curitiba, Santa Catarina, Brasil; 150"},
       {u"Paraná"},
       {},
       {}},
      {"variables an old template declares in its property data, with their values",
       "propdata-variables.fr3",
       {{u"Head", "head.csv"}},
       {u"Страховщик Ингосстрах с 01.01.2024, лимит 300"},
       {},
       {},
       {}},
      {"DaysInMonth and FormatMaskText in expressions and in the script",
       "days-in-month.fr3",
       {},
       {u"В феврале 2024 года 29 дней", u"В феврале 2023 года 28 дней",
        u"СНИЛС 123-456-789 0_, телефон (495) 123-45-67, код AB-12"},
       {},
       {},
       {}},
  };
  return cases;
}

void CheckCompat(const TCompatCase& c, const std::string& text, const std::string& notices) {
  for (const char16_t* expected : c.printed) EXPECT_NE(text.find(CompatU8(expected)), std::string::npos) << CompatU8(expected) << "\n" << text;
  for (const char16_t* unwanted : c.absent) EXPECT_EQ(text.find(CompatU8(unwanted)), std::string::npos) << CompatU8(unwanted) << "\n" << text;
  for (const char16_t* notice : c.noticed)
    EXPECT_NE(notices.find(CompatU8(notice)), std::string::npos) << CompatU8(notice) << "\n" << notices;
  for (const char* pattern : c.patterns) EXPECT_TRUE(std::regex_search(text, std::regex(pattern))) << pattern << "\n" << text;
}

}  // namespace

TEST(Fr3Compat, TemplatesOfTheWindowsClientPrintThroughTheComponent) {
  for (const TCompatCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    TDataModule module(nullptr);
    for (const auto& [name, file] : c.data) {
      auto* wrapper = new TfrxDBDataset(&module);
      wrapper->SetUserName(name);
      wrapper->SetDataSet(reporttool::CsvTable(CompatBytes(CompatRoot() + file), &module));
    }
    auto* report = new TfrxReport(&module);
    report->LoadFromFile(rtl::Utf8ToString(CompatRoot() + c.fixture));  // an inherited one over its parent beside it
    try {
      ASSERT_TRUE(report->PrepareReport());
    } catch (const EfrxError& e) {
      ADD_FAILURE() << CompatU8(e.Message());
      continue;
    }
    TempDir dir;
    TfrxPDFExport pdf(nullptr);
    pdf.FileName = rtl::Utf8ToString(dir.Path("отчет.pdf"));
    pdf.ShowDialog = false;
    ASSERT_TRUE(report->Export(&pdf));
    std::string notices;
    for (const String& notice : report->Notices()) notices += CompatU8(notice) + "\n";
    CheckCompat(c, CompatPdf(dir.Path("отчет.pdf")), notices);
  }
}

TEST(Fr3Compat, TemplatesOfTheWindowsClientPrintThroughVeskReport) {
  for (const TCompatCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string command = CompatQuote(VESK_REPORT_PROGRAM) + " render " + CompatQuote(CompatRoot() + c.fixture);
    for (const auto& [name, file] : c.data) command += " --data " + CompatQuote(CompatU8(name) + "=" + CompatRoot() + file);
    command += " --pdf " + CompatQuote(dir.Path("отчет.pdf"));
    int status = -1;
    const std::string messages = Shell(command, &status);  // standard error with standard output
    ASSERT_EQ(status, 0) << messages;
    CheckCompat(c, CompatPdf(dir.Path("отчет.pdf")), messages);
  }
}

TEST(Fr3Compat, ACompressedTemplateIsSavedCompressedAndADamagedOneSaysSo) {
  const std::string compressed = CompatBytes(CompatRoot() + "compressed.fr3");
  ASSERT_TRUE(frx::fr3::IsCompressedReport(compressed));
  TempDir dir;
  // Saved by the component and converted by vesk-report: a gzip stream again, of the same template.
  TDataModule module(nullptr);
  auto* report = new TfrxReport(&module);
  report->LoadFromString(compressed);
  report->SaveToFile(rtl::Utf8ToString(dir.Path("сохранен.fr3")));
  int status = -1;
  const std::string messages = Shell(CompatQuote(VESK_REPORT_PROGRAM) + " convert " + CompatQuote(CompatRoot() + "compressed.fr3") +
                                         " " + CompatQuote(dir.Path("переведен.fr3")),
                                     &status);
  ASSERT_EQ(status, 0) << messages;
  for (const char* saved : {"сохранен.fr3", "переведен.fr3"}) {
    SCOPED_TRACE(saved);
    const std::string bytes = CompatBytes(dir.Path(saved));
    ASSERT_TRUE(frx::fr3::IsCompressedReport(bytes));
    EXPECT_NE(frx::fr3::InflateReport(bytes).find(CompatU8(u"Сжатый шаблон напечатан")), std::string::npos);
  }
  // Cut short, or with its deflate data spoilt: the message says what the file is.
  std::string spoilt = compressed;
  spoilt[20] = static_cast<char>(spoilt[20] ^ 0x5A);
  spoilt[21] = static_cast<char>(spoilt[21] ^ 0xA5);
  for (const std::string& damaged : {compressed.substr(0, compressed.size() / 2), spoilt}) {
    try {
      TfrxReport damagedReport(nullptr);
      damagedReport.LoadFromString(damaged);
      ADD_FAILURE() << "a damaged compressed template was read";
    } catch (const EfrxError& e) {
      EXPECT_NE(CompatU8(e.Message()).find(CompatU8(u"поврежденный сжатый шаблон")), std::string::npos) << CompatU8(e.Message());
    }
  }
  std::ofstream(dir.Path("поврежден.fr3"), std::ios::binary) << compressed.substr(0, compressed.size() / 2);
  const std::string refused = Shell(CompatQuote(VESK_REPORT_PROGRAM) + " render " + CompatQuote(dir.Path("поврежден.fr3")) + " --pdf " +
                                        CompatQuote(dir.Path("отчет.pdf")),
                                    &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(refused.find(CompatU8(u"поврежденный сжатый шаблон")), std::string::npos) << refused;
}

TEST(Fr3Compat, VariablesOfThePropertyDataAreHeldToTheLimitsOfTheElement) {
  auto propData = [](const std::string& value) {
    std::string data = "\x09Variables\x0E\x01\x04Name\x06\x01X\x05Value\x14";
    for (int shift = 0; shift < 32; shift += 8) data += static_cast<char>((value.size() >> shift) & 0xFF);
    data += value + std::string("\0\0", 2);
    std::string hex;
    for (unsigned char c : data) hex += "0123456789ABCDEF"[c >> 4], hex += "0123456789ABCDEF"[c & 15];
    return "<TfrxReport Version=\"3.20\" PropData=\"" + hex +
           "\"><TfrxReportPage Name=\"Page1\"><TfrxReportTitle Name=\"T\" Height=\"20\"><TfrxMemoView Name=\"M\" "
           "Width=\"200\" Height=\"20\" Text=\"[X]\"/></TfrxReportTitle></TfrxReportPage></TfrxReport>";
  };
  EXPECT_EQ(frx::fr3::ReadReport(propData("1 + 2"))->Variables().at(0).Value, u"1 + 2");
  const std::string deep = std::string(frx::fr3::kMaxExpressionDepth + 1, '(') + "1" + std::string(frx::fr3::kMaxExpressionDepth + 1, ')');
  try {
    (void)frx::fr3::ReadReport(propData(deep));
    ADD_FAILURE() << "a variable nested too deep was read";
  } catch (const EfrxError& e) {
    EXPECT_NE(CompatU8(e.Message()).find(CompatU8(u"переменная «X»: выражение вложено глубже 64 уровней")), std::string::npos)
        << CompatU8(e.Message());
  }
}

TEST(Fr3Compat, OldPreparedReportsPrintTheirTextsAndNameWhatCannotBeRead) {
  // Texts of the 3.x form stand in x="…" in the Windows code page.
  const std::string file = CompatRoot() + "old-prepared.fp3";
  const std::vector<const char16_t*> printed = {u"Полис № 17 от 05.03.2024", u"Страхователь: Иванов И. И.", u"Итого: 1 500,00"};
  const String notice = u"Объект «m3» (TfrxMemoView) готового отчета прочитан не полностью: атрибут «q» не распознан";
  TempDir dir;
  std::vector<String> notices;
  ASSERT_TRUE(frx::PreparedFileToPdf(rtl::Utf8ToString(file), rtl::Utf8ToString(dir.Path("компонент.pdf")), &notices).empty());
  std::string named;
  for (const String& n : notices) named += CompatU8(n) + "\n";
  int status = -1;
  const std::string messages =
      Shell(CompatQuote(VESK_REPORT_PROGRAM) + " show " + CompatQuote(file) + " --pdf " + CompatQuote(dir.Path("программа.pdf")), &status);
  ASSERT_EQ(status, 0) << messages;
  for (const auto& [pdf, said] : {std::pair{std::string("компонент.pdf"), named}, std::pair{std::string("программа.pdf"), messages}}) {
    SCOPED_TRACE(pdf);
    const std::string text = CompatPdf(dir.Path(pdf));
    for (const char16_t* expected : printed) EXPECT_NE(text.find(CompatU8(expected)), std::string::npos) << CompatU8(expected) << "\n" << text;
    EXPECT_NE(said.find(CompatU8(notice)), std::string::npos) << said;
  }
}
