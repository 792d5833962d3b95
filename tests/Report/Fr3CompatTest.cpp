// Templates written for the Windows client by other people print here as they print there: each
// small template is printed by the report component and by vesk-report, and read back from the PDF.
#include "App/ReportTool/CsvTable.h"
#include "Platform/Report/Fp3.h"
#include "Platform/Report/ReportBarcodes.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/frxExportPDF.h"
#include "ReportTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <climits>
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

// Gives the module a data set of this user name over a CSV file (a path, or a file beside the templates).
void CompatBind(TDataModule& module, const char16_t* name, const std::string& file) {
  auto* wrapper = new TfrxDBDataset(&module);
  wrapper->SetUserName(name);
  wrapper->SetDataSet(reporttool::CsvTable(CompatBytes(file.find('/') == std::string::npos ? CompatRoot() + file : file), &module));
}

struct TCompatCase {
  const char* what;
  const char* fixture;
  std::vector<std::pair<const char16_t*, const char*>> data;  // data set → CSV file beside the template
  std::vector<const char16_t*> printed;                        // in the PDF's text
  std::vector<const char16_t*> absent;
  std::vector<const char16_t*> noticed;                        // in the notices, and on vesk-report's standard error
  std::vector<const char*> patterns;                           // regular expressions over the PDF's text
  std::vector<const char16_t*> unnoticed = {};                 // in neither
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
        u"Итого 4500,00 по 3 из 3, подписано 31.01.2024 09:30:00"},
       {u"Полис П-1", u"Без заголовка"},
       {u"Рисунок «Logo» по ссылке на файл не загружается: его место оставлено пустым",
        u"Обработчик «PageHeader1OnBeforePrint» события OnBeforePrint объекта «PageHeader1» не найден"},
       {}},
      {"a query of the template without data is an empty data set",
       "query-script.fr3",
       {},
       {u"Реестр полисов", u"Полисов нет"},
       {u"Полис П-"},
       {},
       {}},
      {"data sets and variables of the property data of versions 3 and 4, written as strings of attributes",
       "propdata-strings.fr3",
       {{u"Склад", "stock.csv"}},
       {u"Склад: Гвозди", u"Период: январь 2024", u"Пусто:.", u"Поставщик: \"Ромашка\" & К"},
       {},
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
      {"an invoice whose head and lines are bands over one data set prints its head once and each line once",
       "invoice-one-set.fr3",
       {{u"Invoice", "invoice-lines.csv"}},
       {u"Счет № 1042 для Торговый дом Север", u"Позиция Бумага А4: 5 по 250", u"Позиция Картридж: 1 по 3100",
        u"Позиция Папка: 12 по 40", u"Позиция Степлер: 2 по 380", u"Строк в счете: 4", u"Подпись продавца"},
       {},
       {},
       {"^(?![\\s\\S]*Счет №[\\s\\S]*Счет №)", "^(?![\\s\\S]*Картридж[\\s\\S]*Картридж)",
        "^(?![\\s\\S]*Наименование[\\s\\S]*Наименование)", "^(?![\\s\\S]*Подпись[\\s\\S]*Подпись)",
        "Счет № 1042[^\\n]*\\n[\\s\\S]*Наименование[\\s\\S]*Бумага[\\s\\S]*Степлер[\\s\\S]*Строк в счете: 4[\\s\\S]*Подпись",
        "^(?![\\s\\S]*\\f[\\s\\S]*\\S)"}},
      {"rich text, check boxes, codes and pictures naming fields an empty data set lacks print them empty, as memos do",
       "empty-fields.fr3",
       {{u"Invoice", "invoice-empty.csv"}},
       {u"печать объектов", u"Note:", u"Конец счета"},
       {u"INV_TEXT"},
       {},
       {},
       {u"не найдено"}},
      {"the engine's page sizes in the script, and bracketed variables and expressions inside an expression",
       "script-model.fr3",
       {},
       {u"Поле страницы 718 на 1047, колонка 1, отступ 0, лист 1, бумага 297", u"Год документа 2024, отчета после 2000: да", u"Семь: 7, в наборе"},
       {},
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
      {"check boxes by their field, expression and state, and gradients, printed without a notice",
       "checks-gradients.fr3",
       {{u"Flags", "flags.csv"}},
       {u"Отметки и заливки", u"Ф-1", u"сумма 1500", u"Ф-3"},
       {},
       {},
       {},
       {u"не поддерживается"}},
      {"a cross-tab over its data set: sums and counts of each region and year, their totals and the grand total, once",
       "cross-sales.fr3",
       {{u"Sales", "sales.csv"}},
       {u"Продажи по регионам", u"Итог по региону", u"Конец сводки"},
       {},
       {u"Обработчик «DBCross1OnPrintCell» события OnPrintCell кросс-таблицы «DBCross1» не выполнен: ячейки напечатаны без него"},
       {"Год\\s+2023\\s+2024\\s+Итог по региону", "Сумма\\s+Штук\\s+Сумма\\s+Штук\\s+Сумма\\s+Штук",
        "Запад\\s+75,00\\s+1\\s+75,00\\s+1\\n", "Север\\s+100,00\\s+1\\s+250,00\\s+1\\s+350,00\\s+2\\n",
        "Юг\\s+350,00\\s+2\\s+400,00\\s+1\\s+750,00\\s+3\\n",
        "Всего за годы\\s+450,00\\s+3\\s+725,00\\s+3\\s+1[^0-9]{1,3}175,00\\s+6\\n", "^(?![\\s\\S]*Запад[\\s\\S]*Запад)"},
       {u"не поддерживается"}},
      {"a cross-tab over a data set with no records prints nothing",
       "cross-sales.fr3",
       {{u"Sales", "sales-empty.csv"}},
       {u"Продажи по регионам", u"Конец сводки"},
       {u"Всего за годы", u"Регион"},
       {},
       {}},
      {"cross-tabs the script fills: groups of columns with their totals, and a table that goes on over pages",
       "cross-script.fr3",
       {},
       {u"Оклады по годам", u"Таблица умножения", u"Строка 60"},
       {},
       {},
       {"2001\\s+2002", "Ann\\s+1500\\s+1600\\s+3100\\s+1700\\s+1700\\s+4800\\n", "Ben\\s+2000\\s+2000\\s+2000\\n",
        "Den\\s+4000\\s+4100\\s+8100\\s+8100\\n", "Общий итог\\s+4000\\s+5600\\s+1600\\s+11200\\s+3700\\s+3700\\s+14900\\n",
        "Общий итог\\s+850950\\n"},
       {u"не поддерживается", u"вне бэнда"}},
      {"captions of Arial Narrow columns print whole; the code-page names of the Windows faces are those faces",
       "arial-narrow.fr3",
       {},
       {u"Шрифт Arial Cyr", u"Шрифт Times New Roman Cyr", u"Шрифт Courier New Cyr"},
       {},
       {},
       {"NUMERO +НОМЕР +NUMERO\\n"}},
      {"DaysInMonth and FormatMaskText in expressions and in the script",
       "days-in-month.fr3",
       {},
       {u"В феврале 2024 года 29 дней", u"В феврале 2023 года 28 дней",
        u"СНИЛС 123-456-789 0_, телефон (495) 123-45-67, код AB-12"},
       {},
       {},
       {}},
      {"a till receipt whose report and item band share one data set prints once, with every item",
       "receipt.fr3",
       {{u"DETALLE", "receipt.csv"}},
       {u"Кассовый чек магазина «Ромашка»", u"Позиция Хлеб: 2 шт.", u"Позиция Молоко: 1 шт.", u"Позиция Сыр: 3 шт.",
        u"Итого позиций: 3", u"Спасибо за покупку"},
       {},
       {},
       {"^(?![\\s\\S]*Кассовый чек[\\s\\S]*Кассовый чек)", "^(?![\\s\\S]*Позиция Сыр[\\s\\S]*Позиция Сыр)",
        "^(?![\\s\\S]*Спасибо[\\s\\S]*Спасибо)", "^(?![\\s\\S]*\\f[\\s\\S]*\\S)"}},
      {"a list whose master band stands on the report's own data set prints once",
       "students.fr3",
       {{u"Students", "students.csv"}},
       {u"Список группы", u"1. Анна Белова", u"2. Борис Волков", u"3. Вера Громова"},
       {u"4."},
       {},
       {"^(?![\\s\\S]*Список группы[\\s\\S]*Список группы)", "^(?![\\s\\S]*\\f[\\s\\S]*\\S)"}},
      {"cross-tabs whose memos stand in the property data and in elements: their texts, hidden totals and formats",
       "cross-memos.fr3",
       {{u"Payroll", "payroll.csv"}},
       {u"Выплаты по отделам (свойства)", u"Выплаты по отделам (элементы)", u"Месяц выплаты"},
       {u"Итого", u"Общий итог", u"DEPT", u"EMPLOYEE", u"MONTH", u"AMOUNT", u"125430,5 "},
       {},
       {"(Отдел\\s+Сотрудник\\s+01\\s+02\\s+За квартал\\n[\\s\\S]*){2}",
        "(Иванов\\s+125430,50\\s+1000,00\\s+126430,50\\n[\\s\\S]*){2}",
        "(Петров\\s+2000,25\\s+2000,25\\n[\\s\\S]*){2}",
        "(Склад\\s+Сидоров\\s+300,00\\s+400,75\\s+700,75\\n\\s*Всего по отделам\\s+127730,75\\s+1400,75\\s+129131,50\\n[\\s\\S]*){2}"},
       {u"не прочитано", u"не поддерживается"}},
      {"a cross-tab on the page itself, below the title, goes on over the pages before the summary",
       "cross-on-page.fr3",
       {{u"Lines", "lines.csv"}},
       {u"Сводка по строкам", u"Конец сводки по строкам"},
       {},
       {},
       {"Сводка по строкам\\s+Квартал\\s+Строка\\s+1\\s+2\\s+Всего\\s+1\\s+1\\s+2\\s+3\\n",
        "\\f\\s*Квартал\\s+Строка\\s+1\\s+2\\s+Всего\\n", "70\\s+70\\s+140\\s+210\\n\\s*Итог таблицы\\s+2485\\s+4970\\s+7455\\n[\\s\\S]*Конец сводки по строкам"},
       {u"вне бэнда"}},
      {"a script's condition in square brackets is the value it holds",
       "price-list.fr3",
       {{u"frxDBDataset1", "prices.csv"}},
       {},
       {u"внимание: Гвозди"},
       {},
       {"Гвозди\\s+в наличии\\n", "Шурупы\\s+под заказ\\s+внимание: Шурупы\\n", "Дюбели\\s+в наличии\\s+внимание: Дюбели\\n"},
       {u"массив"}},
      {"a column named with a space at its end, in quotes, is found by that name",
       "retardos.fr3",
       {{u"FrxDbRetardos", "retardos.csv"}},
       {u"Empleado 1007: Rosa Ortega", u"Empleado 1012: Luis Mena"},
       {},
       {},
       {}},
      {"the page count inside expressions of a report of one pass is nought, as the component gives it",
       "total-pages.fr3",
       {},
       {u"Лист 1 из 2: не последний", u"Лист 2 из 2: не последний", u"Осталось листов: -1", u"Осталось листов: -2"},
       {u"\uE000"},
       {},
       {},
       {u"нельзя сравнить", u"\uE000"}},
      {"the page count inside expressions of a report of two passes is the count",
       "total-pages-double.fr3",
       {},
       {u"Лист 1 из 2: не последний", u"Лист 2 из 2: последний", u"Осталось листов: 1", u"Осталось листов: 0"},
       {},
       {},
       {}},
      {"a bar chart of salary per date in a band over its data set: once, with its title, axes and marks",
       "chart-bars.fr3",
       {{u"Salary", "salary.csv"}},
       {u"Выплаты за первый квартал", u"Зарплата по датам", u"Дата выплаты", u"Сумма", u"05.01.2024", u"05.04.2024", u"750,00",
        u"Конец отчета о выплатах"},
       {},
       {},
       {"1[^0-9]{1,3}500,00", "3[^0-9]{1,3}000,00", "2[^0-9]{1,3}250,00", "^(?![\\s\\S]*Зарплата по датам[\\s\\S]*Зарплата по датам)"},
       {u"не поддерживается", u"не учтены"}},
      {"charts of pie, horizontal bar, area, line and point series with their legends; what they do not draw is named",
       "chart-kinds.fr3",
       {},
       {u"Доли регионов", u"Север 50 %", u"Юг 30 %", u"Запад 20 %", u"Остатки на складах", u"Склад А", u"Склад Б", u"План и факт",
        u"Янв", u"Мар", u"Замеры"},
       {u"Сроки"},
       {u"Диаграмма «Plan»: ряд «Series4» (TGanttSeries) не поддерживается и не напечатан",
        u"Диаграмма «Plan»: не учтены свойства ColorPaletteIndex; остальное напечатано"},
       {"Север 50\\n", "Юг 30\\n", "Запад 20\\n", "План\\s+Факт\\s+Замеры"},
       {u"«Pie»", u"«Stock»"}},
  };
  return cases;
}

void CheckCompat(const TCompatCase& c, const std::string& text, const std::string& notices) {
  for (const char16_t* expected : c.printed) EXPECT_NE(text.find(CompatU8(expected)), std::string::npos) << CompatU8(expected) << "\n" << text;
  for (const char16_t* unwanted : c.absent) EXPECT_EQ(text.find(CompatU8(unwanted)), std::string::npos) << CompatU8(unwanted) << "\n" << text;
  for (const char16_t* notice : c.noticed)
    EXPECT_NE(notices.find(CompatU8(notice)), std::string::npos) << CompatU8(notice) << "\n" << notices;
  for (const char* pattern : c.patterns) EXPECT_TRUE(std::regex_search(text, std::regex(pattern))) << pattern << "\n" << text;
  for (const char16_t* notice : c.unnoticed)
    EXPECT_EQ(notices.find(CompatU8(notice)), std::string::npos) << CompatU8(notice) << "\n" << notices;
}

}  // namespace

TEST(Fr3Compat, TemplatesOfTheWindowsClientPrintThroughTheComponent) {
  for (const TCompatCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    TDataModule module(nullptr);
    for (const auto& [name, file] : c.data) CompatBind(module, name, file);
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

namespace {

// A page of a PDF as pixels, at this many dots to the inch.
struct TCompatPage {
  std::shared_ptr<const frx::TPicture> Picture;
  double Dpi = 150;

  std::uint32_t At(double xMm, double yMm) const {
    const int x = static_cast<int>(xMm / 25.4 * Dpi), y = static_cast<int>(yMm / 25.4 * Dpi);
    return Picture->Pixels()[static_cast<std::size_t>(y) * static_cast<std::size_t>(Picture->Width()) + static_cast<std::size_t>(x)];
  }
  // Dark pixels in the part of a box between these fractions of its width and height.
  int Ink(double x, double y, double w, double h, double fx0, double fy0, double fx1, double fy1, int below = 300) const {
    int dark = 0;
    const double step = 25.4 / Dpi;
    for (double py = y + h * fy0; py <= y + h * fy1; py += step)
      for (double px = x + w * fx0; px <= x + w * fx1; px += step)
        if (Dark(At(px, py), below)) ++dark;
    return dark;
  }
  static bool Dark(std::uint32_t c, int below = 300) {
    return static_cast<int>(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)) < below;
  }
  // The leftmost and rightmost millimetre of ink in a strip of the page; -1 for none.
  std::pair<double, double> InkSpan(double x0, double x1, double y0, double y1) const {
    const double step = 25.4 / Dpi;
    double left = -1, right = -1;
    for (double px = x0; px <= x1; px += step)
      for (double py = y0; py <= y1; py += step)
        if (Dark(At(px, py))) {
          if (left < 0) left = px;
          right = px;
          break;
        }
    return {left, right};
  }
};

// At a finer resolution, only the page's top left part (width and height in mm) is drawn.
TCompatPage CompatRender(const std::string& pdf, const TempDir& dir, const std::string& name, int dpi = 150,
                         std::pair<double, double> part = {0, 0}) {
  int status = -1;
  // VESK_REPORT_PICTURES keeps the page to look at.
  const char* keep = std::getenv("VESK_REPORT_PICTURES");
  const std::string stem = keep != nullptr ? std::string(keep) + "/" + name : dir.Path(name);
  std::string crop;
  if (part.first > 0)
    crop = " -x 0 -y 0 -W " + std::to_string(static_cast<int>(part.first / 25.4 * dpi)) + " -H " +
           std::to_string(static_cast<int>(part.second / 25.4 * dpi));
  Shell("pdftoppm -png -r " + std::to_string(dpi) + crop + " -f 1 -l 1 -singlefile " + CompatQuote(pdf) + " " + CompatQuote(stem), &status);
  EXPECT_EQ(status, 0);
  TCompatPage page;
  page.Picture = frx::TPicture::Decode(CompatBytes(stem + ".png"));
  page.Dpi = dpi;
  return page;
}

// The mark a check box shows, read from its pixels: what its corners and middle hold.
std::string CompatMark(const TCompatPage& page, double x, double y, double side) {
  const bool tl = page.Ink(x, y, side, side, 0.24, 0.24, 0.36, 0.36) > 1, tr = page.Ink(x, y, side, side, 0.64, 0.24, 0.76, 0.36) > 1;
  const bool bl = page.Ink(x, y, side, side, 0.24, 0.64, 0.36, 0.76) > 1, br = page.Ink(x, y, side, side, 0.64, 0.64, 0.76, 0.76) > 1;
  const bool middle = page.Ink(x, y, side, side, 0.3, 0.45, 0.7, 0.55) > 1;
  if (tl && tr && bl && br) return "cross";
  if (!tl && tr && bl && !br) return "tick";
  if (!tl && !tr && !bl && !br && middle) return "minus";
  if (page.Ink(x, y, side, side, 0.2, 0.2, 0.8, 0.8) == 0) return "empty";
  return std::string("other:") + (tl ? "1" : "0") + (tr ? "1" : "0") + (bl ? "1" : "0") + (br ? "1" : "0") + (middle ? "1" : "0");
}

}  // namespace

// Check boxes show the mark of their state and gradients run smoothly between their colours, on
// paper as printed by the component, by vesk-report and from the prepared report saved and read.
TEST(Fr3Compat, CheckBoxesAndGradientsArePrintedAsTheirPropertiesSay) {
  TempDir dir;
  const std::string fixture = CompatRoot() + "checks-gradients.fr3", data = CompatRoot() + "flags.csv";
  TDataModule module(nullptr);
  CompatBind(module, u"Flags", data);
  auto* report = new TfrxReport(&module);
  report->LoadFromFile(rtl::Utf8ToString(fixture));
  ASSERT_TRUE(report->PrepareReport());
  TfrxPDFExport pdf(nullptr);
  pdf.FileName = rtl::Utf8ToString(dir.Path("компонент.pdf"));
  pdf.ShowDialog = false;
  ASSERT_TRUE(report->Export(&pdf));
  report->PreviewPages()->SaveToFile(rtl::Utf8ToString(dir.Path("готовый.fp3")));
  ASSERT_TRUE(frx::PreparedFileToPdf(rtl::Utf8ToString(dir.Path("готовый.fp3")), rtl::Utf8ToString(dir.Path("готовый.pdf"))).empty());
  int status = -1;
  const std::string messages = Shell(CompatQuote(VESK_REPORT_PROGRAM) + " render " + CompatQuote(fixture) + " --data " +
                                         CompatQuote("Flags=" + data) + " --pdf " + CompatQuote(dir.Path("программа.pdf")),
                                     &status);
  ASSERT_EQ(status, 0) << messages;

  const double mm = 25.4 / 96;  // a unit of the template
  const double top = 10, left = 10, rowsTop = top + 150 * mm, row = 24 * mm;
  for (const char* name : {"компонент", "готовый", "программа"}) {
    SCOPED_TRACE(name);
    const TCompatPage page = CompatRender(dir.Path(std::string(name) + ".pdf"), dir, std::string("checks-") + name);
    ASSERT_TRUE(page.Picture && page.Picture->Valid());
    // Paid by its field (1, 0, "Да"); large by its expression, a cross, else a minus.
    const char* paid[] = {"tick", "empty", "tick"};
    const char* large[] = {"minus", "cross", "cross"};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const double y = rowsTop + i * row + 2 * mm;
      EXPECT_EQ(CompatMark(page, left + 120 * mm, y, 18 * mm), paid[i]);
      EXPECT_EQ(CompatMark(page, left + 160 * mm, y, 18 * mm), large[i]);
    }
    // A red plus in the fixed box; the box left unchecked stays empty inside its frame.
    const std::uint32_t plus = page.At(left + 10 * mm, top + 40 * mm);
    EXPECT_GT((plus >> 16) & 0xFF, 180u);
    EXPECT_LT((plus >> 8) & 0xFF, 90u);
    EXPECT_EQ(CompatMark(page, left + 40 * mm, top + 30 * mm, 20 * mm), "empty");
    EXPECT_GT(page.Ink(left + 40 * mm, top + 30 * mm, 20 * mm, 20 * mm, 0, 0.4, 0.06, 0.6), 0);  // its frame
    // Red to blue from left to right, through purple, with no band of one colour.
    const double gx = left + 100 * mm, gy = top + 50 * mm, gw = 200 * mm;
    const std::uint32_t red = page.At(gx + gw * 0.03, gy), mid = page.At(gx + gw * 0.5, gy), blue = page.At(gx + gw * 0.97, gy);
    EXPECT_GT((red >> 16) & 0xFF, 200u);
    EXPECT_LT(red & 0xFF, 40u);
    EXPECT_GT(blue & 0xFF, 200u);
    EXPECT_LT((blue >> 16) & 0xFF, 40u);
    EXPECT_GT((mid >> 16) & 0xFF, 90u);
    EXPECT_GT(mid & 0xFF, 90u);
    std::uint32_t previous = 0;
    for (double f = 0.05; f < 0.95; f += 0.05) {
      const std::uint32_t c = page.At(gx + gw * f, gy);
      if (f > 0.05) {
        EXPECT_LT(c >> 16 & 0xFF, previous >> 16 & 0xFF) << f;  // the red falls all the way
      }
      previous = c;
    }
    // The ellipse: white in its middle, green at its edge and in the box's corners.
    const double ex = left + 320 * mm, ey = top + 30 * mm, ew = 120 * mm, eh = 80 * mm;
    const std::uint32_t centre = page.At(ex + ew / 2, ey + eh / 2), corner = page.At(ex + ew * 0.03, ey + eh * 0.03);
    EXPECT_GT(centre & 0xFF, 220u);
    EXPECT_GT((centre >> 16) & 0xFF, 220u);
    EXPECT_GT((corner >> 8) & 0xFF, 200u);
    EXPECT_LT((corner >> 16) & 0xFF, 60u);
  }
}

// A cross-tab whose every row meets every column is held to its count of cells: one past it is refused
// with the object's name rather than laid out over the machine's memory.
TEST(Fr3Compat, ACrossTabPastItsCellsIsRefusedWithItsName) {
  std::string csv = "R;C;V\n";
  for (int i = 0; i < 1001; ++i) csv += std::to_string(i) + ";" + std::to_string(i) + ";1\n";
  TDataModule module(nullptr);
  auto* wrapper = new TfrxDBDataset(&module);
  wrapper->SetUserName(u"Wide");
  wrapper->SetDataSet(reporttool::CsvTable(csv, &module));
  auto* report = new TfrxReport(&module);
  report->LoadFromString(
      "<TfrxReport Version=\"6.9.3\"><Datasets><item DataSetName=\"Wide\"/></Datasets><TfrxReportPage Name=\"Page1\">"
      "<TfrxReportTitle Name=\"Title\" Height=\"40\"><TfrxDBCrossView Name=\"Huge\" Width=\"100\" Height=\"40\" DataSetName=\"Wide\" "
      "RowFields.Text=\"R\" ColumnFields.Text=\"C\" CellFields.Text=\"V\"/></TfrxReportTitle></TfrxReportPage></TfrxReport>");
  try {
    report->PrepareReport();
    ADD_FAILURE() << "a cross-tab of a million cells and more was printed";
  } catch (const EfrxError& e) {
    EXPECT_NE(CompatU8(e.Message()).find(CompatU8(u"Объект \"Huge\" (бэнд \"Title\"): в кросс-таблице больше 1000000 ячеек")),
              std::string::npos)
        << CompatU8(e.Message());
  }
}

// Letters spaced, lines ruled under a text, a paragraph's first line indented, and a text turned by
// an angle that stays inside its box: on paper from the component, vesk-report and the prepared report.
TEST(Fr3Compat, CharacterSpacingRuledLinesIndentAndTurnedTextArePrinted) {
  TempDir dir;
  const std::string fixture = CompatRoot() + "text-properties.fr3";
  TDataModule module(nullptr);
  auto* report = new TfrxReport(&module);
  report->LoadFromFile(rtl::Utf8ToString(fixture));
  ASSERT_TRUE(report->PrepareReport());
  TfrxPDFExport pdf(nullptr);
  pdf.FileName = rtl::Utf8ToString(dir.Path("компонент.pdf"));
  pdf.ShowDialog = false;
  ASSERT_TRUE(report->Export(&pdf));
  report->PreviewPages()->SaveToFile(rtl::Utf8ToString(dir.Path("готовый.fp3")));
  ASSERT_TRUE(frx::PreparedFileToPdf(rtl::Utf8ToString(dir.Path("готовый.fp3")), rtl::Utf8ToString(dir.Path("готовый.pdf"))).empty());
  int status = -1;
  const std::string messages =
      Shell(CompatQuote(VESK_REPORT_PROGRAM) + " render " + CompatQuote(fixture) + " --pdf " + CompatQuote(dir.Path("программа.pdf")), &status);
  ASSERT_EQ(status, 0) << messages;

  const double mm = 25.4 / 96, left = 10, top = 10;
  for (const char* name : {"компонент", "готовый", "программа"}) {
    SCOPED_TRACE(name);
    const std::string text = CompatPdf(dir.Path(std::string(name) + ".pdf"));
    for (const char16_t* printed : {u"Первая строка", u"Вторая строка", u"Абзац с отступом первой строки", u"Сосед справа"})
      EXPECT_NE(text.find(CompatU8(printed)), std::string::npos) << CompatU8(printed) << "\n" << text;
    const TCompatPage page = CompatRender(dir.Path(std::string(name) + ".pdf"), dir, std::string("text-") + name);
    ASSERT_TRUE(page.Picture && page.Picture->Valid());
    // The same word, spaced by six units a letter, reaches some 40 units further.
    const auto spaced = page.InkSpan(left, left + 300 * mm, top + 3 * mm, top + 17 * mm);
    const auto plain = page.InkSpan(left, left + 300 * mm, top + 23 * mm, top + 37 * mm);
    ASSERT_GT(plain.first, 0);
    EXPECT_NEAR(spaced.first, plain.first, 0.5);
    EXPECT_NEAR(spaced.second - plain.second, 42 * mm, 6 * mm);
    // Two lines of text, and a rule under each line on down the box: five rules at its right, where no text is.
    int rules = 0;
    bool inRule = false;
    for (double y = top + 50 * mm; y < top + 150 * mm; y += 25.4 / page.Dpi) {
      const bool dark = TCompatPage::Dark(page.At(left + 250 * mm, y), 600);
      rules += dark && !inRule ? 1 : 0;
      inRule = dark;
    }
    EXPECT_EQ(rules, 5);
    // The first line of the paragraph stands in by sixty units; the next starts at the box's gap.
    const auto first = page.InkSpan(left, left + 300 * mm, top + 162 * mm, top + 172 * mm);
    const auto second = page.InkSpan(left, left + 300 * mm, top + 181 * mm, top + 191 * mm);
    ASSERT_GT(second.first, 0);
    EXPECT_NEAR(first.first - second.first, 60 * mm, 2 * mm);
    // The turned text is inside its frame, and nothing of it beside, above or below.
    const double tx = left + 340 * mm, ty = top + 50 * mm, tw = 160 * mm, th = 100 * mm;
    EXPECT_GT(page.Ink(tx, ty, tw, th, 0.1, 0.1, 0.9, 0.9), 100);
    EXPECT_EQ(page.Ink(tx + tw + 1, ty, 4, th, 0, 0, 1, 1), 0);
    EXPECT_EQ(page.Ink(tx, ty - 5, tw, 4, 0, 0, 1, 1), 0);
    EXPECT_EQ(page.Ink(tx, ty + th + 1, tw, 4, 0, 0, 1, 1), 0);
  }
}

// Arial Narrow prints in Liberation Sans Narrow, so that a caption laid out for it fits its column
// whole; the Windows faces' code-page names, and those whose twins are URW faces, print in the
// faces they stand for, not a fallback.
TEST(Fr3Compat, ArialNarrowColumnsPrintInTheNarrowFaceAndWhole) {
  TempDir dir;
  const std::string fixture = CompatRoot() + "arial-narrow.fr3";
  TDataModule module(nullptr);
  auto* report = new TfrxReport(&module);
  report->LoadFromFile(rtl::Utf8ToString(fixture));
  ASSERT_TRUE(report->PrepareReport());
  TfrxPDFExport pdf(nullptr);
  pdf.FileName = rtl::Utf8ToString(dir.Path("компонент.pdf"));
  pdf.ShowDialog = false;
  ASSERT_TRUE(report->Export(&pdf));
  int status = -1;
  const std::string messages =
      Shell(CompatQuote(VESK_REPORT_PROGRAM) + " render " + CompatQuote(fixture) + " --pdf " + CompatQuote(dir.Path("программа.pdf")), &status);
  ASSERT_EQ(status, 0) << messages;
  const double mm = 25.4 / 96, left = 10, top = 10 + 90 * mm;
  for (const char* name : {"компонент", "программа"}) {
    SCOPED_TRACE(name);
    const std::string fonts = Shell("pdffonts " + CompatQuote(dir.Path(std::string(name) + ".pdf")), &status);
    for (const char* face : {"LiberationSansNarrow-Bold", "LiberationSans ", "LiberationSerif", "LiberationMono", "URWGothic",
                             "P052", "URWBookman", "C059"})
      EXPECT_NE(fonts.find(face), std::string::npos) << face << "\n" << fonts;
    EXPECT_EQ(fonts.find("DejaVu"), std::string::npos) << fonts;
    // Each caption on its line, inside its column's frame and filling most of it.
    const TCompatPage page = CompatRender(dir.Path(std::string(name) + ".pdf"), dir, std::string("narrow-") + name);
    ASSERT_TRUE(page.Picture && page.Picture->Valid());
    const std::pair<double, double> columns[] = {{0, 52}, {52, 43}, {95, 50}};
    for (const auto& [x, w] : columns) {
      SCOPED_TRACE(x);
      const double from = left + x * mm + 0.4, to = left + (x + w) * mm - 0.4;
      const auto ink = page.InkSpan(from, to, top + 1.2, top + 20 * mm - 1.2);
      ASSERT_GT(ink.first, 0);
      EXPECT_LT(ink.first - from, 1.0);
      EXPECT_LT(to - ink.second, 1.2);
      EXPECT_GT(ink.second - ink.first, (to - from) * 0.8);
    }
  }
}

namespace {

// Prints a template as the component does (компонент.pdf), from its prepared report saved and read
// (готовый.pdf) and by vesk-report (программа.pdf), over the data sets given (CSV files beside it);
// `messages` gets the component's notices, then vesk-report's messages.
void CompatPrintThreeWays(const std::string& fixture, const TempDir& dir, std::string& messages,
                          const std::vector<std::pair<const char16_t*, const char*>>& data = {}) {
  TDataModule module(nullptr);
  for (const auto& [name, file] : data) CompatBind(module, name, file);
  auto* report = new TfrxReport(&module);
  report->LoadFromFile(rtl::Utf8ToString(fixture));
  ASSERT_TRUE(report->PrepareReport());
  TfrxPDFExport pdf(nullptr);
  pdf.FileName = rtl::Utf8ToString(dir.Path("компонент.pdf"));
  pdf.ShowDialog = false;
  ASSERT_TRUE(report->Export(&pdf));
  report->PreviewPages()->SaveToFile(rtl::Utf8ToString(dir.Path("готовый.fp3")));
  ASSERT_TRUE(frx::PreparedFileToPdf(rtl::Utf8ToString(dir.Path("готовый.fp3")), rtl::Utf8ToString(dir.Path("готовый.pdf"))).empty());
  messages.clear();
  for (const String& notice : report->Notices()) messages += CompatU8(notice) + "\n";
  std::string command = CompatQuote(VESK_REPORT_PROGRAM) + " render " + CompatQuote(fixture);
  for (const auto& [name, file] : data) command += " --data " + CompatQuote(CompatU8(name) + "=" + CompatRoot() + file);
  int status = -1;
  const std::string printed = Shell(command + " --pdf " + CompatQuote(dir.Path("программа.pdf")) + " 2>&1", &status);
  messages += printed;
  ASSERT_EQ(status, 0) << printed;
}

}  // namespace

// A picture left empty in the template (filled by the Windows program, or by a handler) prints
// nothing, as the component prints it; so does one whose file a handler names or the template links,
// for a template does not reach the files of the machine it prints on: only the frame the template
// asks for stands in its place, and the picture is named. So on paper from the component, from its
// prepared report and from vesk-report.
TEST(Fr3Compat, EmptyAndUnloadedPicturesPrintNothingButTheirOwnFrame) {
  TempDir dir;
  const std::string fixture = CompatRoot() + "empty-pictures.fr3";
  std::string messages;
  ASSERT_NO_FATAL_FAILURE(CompatPrintThreeWays(fixture, dir, messages));
  for (const char16_t* named : {u"Рисунок «Stamp» по ссылке на файл не загружается: его место оставлено пустым",
                                u"Рисунок «Linked» по ссылке на файл не загружается: его место оставлено пустым"})
    EXPECT_NE(messages.find(CompatU8(named)), std::string::npos) << CompatU8(named) << "\n" << messages;
  EXPECT_EQ(messages.find("«Logo»"), std::string::npos) << messages;

  const double mm = 25.4 / 96, left = 10, top = 10;
  struct TBox {
    const char* name;
    double x, w;
    bool framed;
  };
  const TBox boxes[] = {{"Logo", 0, 120, false}, {"QrCode", 140, 80, false}, {"Stamp", 260, 120, false}, {"Linked", 400, 120, true}};
  for (const char* name : {"компонент", "готовый", "программа"}) {
    SCOPED_TRACE(name);
    const TCompatPage page = CompatRender(dir.Path(std::string(name) + ".pdf"), dir, std::string("pictures-") + name);
    ASSERT_TRUE(page.Picture && page.Picture->Valid());
    EXPECT_GT(page.Ink(left, top, 100 * mm, 20 * mm, 0, 0, 1, 1), 0) << "the caption";
    for (const TBox& box : boxes) {
      SCOPED_TRACE(box.name);
      const int ink = page.Ink(left + (box.x - 2) * mm, top + 38 * mm, (box.w + 4) * mm, 84 * mm, 0, 0, 1, 1, 740);
      if (box.framed) EXPECT_GT(ink, 0);
      else EXPECT_EQ(ink, 0);
    }
  }
}

// Fills in the system colours of Windows (clBtnFace, clInfoBk, cl3DLight, clHighlight) print in
// the colours of its default scheme, not as white; the colours of a template of the FireMonkey
// component are its own (alpha, red, green, blue; no alpha is no fill). On paper from the
// component, its prepared report and vesk-report.
TEST(Fr3Compat, SystemAndFireMonkeyColoursPrintAsTheirComponentsPaintThem) {
  struct TSwatch {
    const char* name;
    double x, y;
    std::uint32_t rgb;
  };
  const struct {
    const char* fixture;
    std::vector<TSwatch> swatches;
  } cases[] = {
      {"system-colors.fr3",
       {{"clBtnFace", 140, 5, 0xF0F0F0},
        {"clInfoBk", 140, 55, 0xFFFFE1},
        {"cl3DLight", 140, 105, 0xE3E3E3},
        {"clHighlight", 140, 155, 0x0078D7},
        {"shape clBtnFace", 275, 20, 0xF0F0F0}}},
      {"fmx-colors.fr3",
       {{"LightGray shape", 140, 5, 0xD3D3D3},
        {"red fill", 140, 55, 0xFF0000},
        {"no fill", 140, 105, 0xFFFFFF},
        {"black text", -1, -1, 0x000000}}},
  };
  const double mm = 25.4 / 96, left = 10, top = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    TempDir dir;
    std::string messages;
    ASSERT_NO_FATAL_FAILURE(CompatPrintThreeWays(CompatRoot() + c.fixture, dir, messages));
    for (const char* name : {"компонент", "готовый", "программа"}) {
      SCOPED_TRACE(name);
      const TCompatPage page = CompatRender(dir.Path(std::string(name) + ".pdf"), dir, std::string("colours-") + name);
      ASSERT_TRUE(page.Picture && page.Picture->Valid());
      for (const TSwatch& s : c.swatches) {
        SCOPED_TRACE(s.name);
        if (s.x < 0) {  // the darkest ink of the caption's text
          EXPECT_GT(page.Ink(left, top + 150 * mm, 150 * mm, 40 * mm, 0, 0, 1, 1, 60), 0);
          continue;
        }
        const std::uint32_t rgb = page.At(left + s.x * mm, top + s.y * mm) & 0xFFFFFF;
        for (int shift : {16, 8, 0})
          EXPECT_NEAR(static_cast<int>(rgb >> shift & 0xFF), static_cast<int>(s.rgb >> shift & 0xFF), 3) << std::hex << rgb;
      }
    }
  }
}

// A code whose data is longer than its design text keeps the bars the designer saw and grows along
// them; one held to its box (AutoSize off) that its data would squeeze past what a scanner reads is
// named and left out. On paper from the component, its prepared report and vesk-report.
TEST(Fr3Compat, LongBarCodesGrowWithTheirDataAndSqueezedOnesAreNamed) {
  TempDir dir;
  std::string messages;
  ASSERT_NO_FATAL_FAILURE(CompatPrintThreeWays(CompatRoot() + "barcode-long.fr3", dir, messages, {{u"Parcels", "parcels.csv"}}));
  const std::string squeezed = CompatU8(u"Штрихкод «Squeezed» не напечатан");
  std::size_t named = 0;
  for (std::size_t at = messages.find(squeezed); at != std::string::npos; at = messages.find(squeezed, at + 1)) ++named;
  EXPECT_EQ(named, 2u) << "by the component and by vesk-report\n" << messages;
  EXPECT_EQ(messages.find("«Long»"), std::string::npos) << messages;

  const String data = u"1234567890123456789012345678901234567890";
  const frx::TBarcodeSymbol design = frx::EncodeBarcode(u"bcCode_2_5_interleaved", u"12345678");
  const frx::TBarcodeSymbol symbol = frx::EncodeBarcode(u"bcCode_2_5_interleaved", data);
  ASSERT_TRUE(design.Error.empty() && symbol.Error.empty());
  const double mm = 25.4 / 96, left = 10, top = 10, module = 64 * mm / design.Width;
  for (const char* name : {"компонент", "готовый", "программа"}) {
    SCOPED_TRACE(name);
    const std::string text = CompatPdf(dir.Path(std::string(name) + ".pdf"));
    EXPECT_NE(text.find(CompatU8(data)), std::string::npos) << text;
    const TCompatPage page = CompatRender(dir.Path(std::string(name) + ".pdf"), dir, std::string("codes-") + name, 600, {200, 80});
    ASSERT_TRUE(page.Picture && page.Picture->Valid());
    // The bars span what the data needs at the designer's module, not the 64 units of the design.
    const double barsTop = top + 45 * mm, barsBottom = top + 75 * mm;
    const auto span = page.InkSpan(left - 1, 200, barsTop, barsBottom);
    ASSERT_GT(span.first, 0);
    EXPECT_NEAR(span.second - span.first, symbol.Width * module, 1.0);
    // Each bar and each gap between bars at least the narrowest a printer draws.
    const double step = 25.4 / page.Dpi;
    double run = 0, narrowest = 1e9;
    bool dark = TCompatPage::Dark(page.At(span.first, barsTop + 5));
    for (double x = span.first; x <= span.second + step; x += step) {
      const bool d = TCompatPage::Dark(page.At(x, barsTop + 5));
      if (d != dark) {
        narrowest = std::min(narrowest, run);
        run = 0;
        dark = d;
      }
      run += step;
    }
    EXPECT_GE(narrowest + step, frx::kMinBarcodeModule) << narrowest;
    // Nothing of the squeezed code.
    EXPECT_EQ(page.Ink(left, top + 140 * mm, 150, 60 * mm, 0, 0, 1, 1), 0);
  }
}

// A variable the template does not declare is named alike whether the script reads it bare or
// through Report.Variables: the author looks for one mistake, not two.
TEST(Fr3Compat, AnUndeclaredVariableIsNamedAlikeHoweverTheScriptReadsIt) {
  for (const char* read : {"Missing", "Report.Variables['Missing']"}) {
    SCOPED_TRACE(read);
    TDataModule module(nullptr);
    auto* report = new TfrxReport(&module);
    report->LoadFromString(std::string("<TfrxReport Version=\"6.9.3\" ScriptLanguage=\"PascalScript\" ScriptText.Text=\"") +
                           "procedure NoteOnBeforePrint(Sender: TfrxComponent);&#13;&#10;begin&#13;&#10;  Note.Text := " + read +
                           ";&#13;&#10;end;&#13;&#10;&#13;&#10;begin&#13;&#10;end.\"><TfrxReportPage Name=\"Page1\">"
                           "<TfrxReportTitle Name=\"Title\" Height=\"40\"><TfrxMemoView Name=\"Note\" Width=\"100\" Height=\"20\" "
                           "OnBeforePrint=\"NoteOnBeforePrint\"/></TfrxReportTitle></TfrxReportPage></TfrxReport>");
    try {
      report->PrepareReport();
      ADD_FAILURE() << "printed with a variable nobody declared";
    } catch (const EfrxError& e) {
      EXPECT_NE(CompatU8(e.Message()).find(CompatU8(u"неизвестный идентификатор «Missing»")), std::string::npos) << CompatU8(e.Message());
    }
  }
}

// A report bound to a data set runs once for each of its records: with none it prints no page, as
// the component prints none, and vesk-report says the report is empty rather than write a PDF.
TEST(Fr3Compat, AReportBoundToAnEmptyDataSetPrintsNoPage) {
  const std::string fixture = CompatRoot() + "per-record.fr3", data = CompatRoot() + "policies-empty.csv";
  TDataModule module(nullptr);
  CompatBind(module, u"Policies", data);
  auto* report = new TfrxReport(&module);
  report->LoadFromFile(rtl::Utf8ToString(fixture));
  report->PrepareReport();
  EXPECT_TRUE(report->PreparedEmpty());
  EXPECT_TRUE(report->PreviewPages()->Document().Pages.empty());
  TempDir dir;
  int status = -1;
  const std::string messages = Shell(CompatQuote(VESK_REPORT_PROGRAM) + " render " + CompatQuote(fixture) + " --data " +
                                         CompatQuote("Policies=" + data) + " --pdf " + CompatQuote(dir.Path("отчет.pdf")) + " 2>&1",
                                     &status);
  EXPECT_NE(status, 0) << messages;
  EXPECT_NE(messages.find(CompatU8(u"Отчет пуст")), std::string::npos) << messages;
  EXPECT_FALSE(std::ifstream(dir.Path("отчет.pdf")).good());
}

// A template a program saved under its own subclass of the component's report is named as such,
// not as a file of no report at all.
TEST(Fr3Compat, ATemplateOfAHostProgramsReportClassIsNamedAsSuch) {
  TDataModule module(nullptr);
  auto* report = new TfrxReport(&module);
  try {
    report->LoadFromString("<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxInvoiceReport Version=\"6.9.3\" ScriptLanguage=\"PascalScript\">"
                           "<TfrxReportPage Name=\"Page1\"><TfrxReportTitle Name=\"Title\" Height=\"40\"/></TfrxReportPage></TfrxInvoiceReport>");
    ADD_FAILURE() << "read as a template of the component";
  } catch (const EfrxError& e) {
    const std::string message = CompatU8(e.Message());
    EXPECT_NE(message.find(CompatU8(u"собственным классом отчета «TfrxInvoiceReport»")), std::string::npos) << message;
  }
}

namespace {

// The pixels of a page as a grid, to find what a colour covers.
struct TCompatPixels {
  const frx::TPicture& Picture;
  double Dpi;

  int Width() const { return static_cast<int>(Picture.Width()); }
  int Height() const { return static_cast<int>(Picture.Height()); }
  std::uint32_t At(int x, int y) const {
    return Picture.Pixels()[static_cast<std::size_t>(y) * static_cast<std::size_t>(Picture.Width()) + static_cast<std::size_t>(x)];
  }
  int Px(double mm) const { return static_cast<int>(mm / 25.4 * Dpi); }
};

// The colours a chart of the test paints with: TeeChart's red, green, yellow, blue and lime.
bool CompatRed(std::uint32_t c) { return (c >> 16 & 0xFF) > 200 && (c >> 8 & 0xFF) < 80 && (c & 0xFF) < 80; }
bool CompatGreen(std::uint32_t c) { return (c >> 16 & 0xFF) < 60 && (c >> 8 & 0xFF) > 100 && (c >> 8 & 0xFF) < 160 && (c & 0xFF) < 60; }
bool CompatYellow(std::uint32_t c) { return (c >> 16 & 0xFF) > 200 && (c >> 8 & 0xFF) > 200 && (c & 0xFF) < 80; }
bool CompatBlue(std::uint32_t c) { return (c >> 16 & 0xFF) < 60 && (c >> 8 & 0xFF) < 60 && (c & 0xFF) > 200; }
bool CompatLime(std::uint32_t c) { return (c >> 16 & 0xFF) < 80 && (c >> 8 & 0xFF) > 200 && (c & 0xFF) < 80; }

struct TCompatArea {
  int Count = 0;
  double X = 0, Y = 0;  // the centre of what it covers, in pixels
  int Left = INT_MAX, Top = INT_MAX, Right = -1, Bottom = -1;
};

// What a colour covers in a box of the page (millimetres).
template <class TIs>
TCompatArea CompatCover(const TCompatPixels& p, double x, double y, double w, double h, TIs is) {
  TCompatArea a;
  for (int py = p.Px(y); py < std::min(p.Px(y + h), p.Height()); ++py)
    for (int px = p.Px(x); px < std::min(p.Px(x + w), p.Width()); ++px)
      if (is(p.At(px, py))) {
        ++a.Count;
        a.X += px;
        a.Y += py;
        a.Left = std::min(a.Left, px);
        a.Right = std::max(a.Right, px);
        a.Top = std::min(a.Top, py);
        a.Bottom = std::max(a.Bottom, py);
      }
  if (a.Count > 0) a.X /= a.Count, a.Y /= a.Count;
  return a;
}

// The highest pixel of a colour in a column, between two rows; -1 for none.
template <class TIs>
int CompatTopOf(const TCompatPixels& p, int x, int from, int to, TIs is) {
  for (int y = from; y <= to; ++y)
    if (is(p.At(x, y))) return y;
  return -1;
}

}  // namespace

// A bar chart of salary per date in a band over its data set stands once, its bars one a record, in
// the records' order, each as high as its value: on paper from the component, its prepared report
// and vesk-report.
TEST(Fr3Compat, ABarChartStandsItsBarsWhereTheDataPutsThem) {
  TempDir dir;
  std::string messages;
  ASSERT_NO_FATAL_FAILURE(CompatPrintThreeWays(CompatRoot() + "chart-bars.fr3", dir, messages, {{u"Salary", "salary.csv"}}));
  const double values[] = {1500, 3000, 2250, 750};
  const double mm = 25.4 / 96, left = 10, top = 10 + 80 * mm, width = 600 * mm, height = 380 * mm;
  for (const char* name : {"компонент", "готовый", "программа"}) {
    SCOPED_TRACE(name);
    const TCompatPage page = CompatRender(dir.Path(std::string(name) + ".pdf"), dir, std::string("bars-") + name);
    ASSERT_TRUE(page.Picture && page.Picture->Valid());
    const TCompatPixels p{*page.Picture, page.Dpi};
    // Nothing red outside the chart's box, and its bars inside it.
    const TCompatArea all = CompatCover(p, 0, 0, 210, 297, CompatRed);
    const TCompatArea inside = CompatCover(p, left, top, width, height, CompatRed);
    ASSERT_GT(inside.Count, 1000);
    EXPECT_EQ(all.Count, inside.Count);
    // The bars' feet on one line: a run of red for each, left to right.
    const int foot = inside.Bottom - 2;
    std::vector<std::pair<int, int>> runs;
    for (int x = inside.Left; x <= inside.Right + 1; ++x) {
      const bool red = x <= inside.Right && CompatRed(p.At(x, foot));
      if (red && (runs.empty() || runs.back().second != x - 1)) runs.push_back({x, x});
      else if (red) runs.back().second = x;
    }
    ASSERT_EQ(runs.size(), std::size(values));
    std::vector<double> heights;
    for (const auto& [from, to] : runs) heights.push_back(inside.Bottom - CompatTopOf(p, (from + to) / 2, inside.Top, inside.Bottom, CompatRed));
    for (std::size_t i = 0; i < heights.size(); ++i)
      EXPECT_NEAR(heights[i] / heights[1], values[i] / values[1], 0.02) << i;
    // Bars of one width, apart by one step.
    for (std::size_t i = 1; i < runs.size(); ++i) {
      EXPECT_NEAR(runs[i].second - runs[i].first, runs[0].second - runs[0].first, 2) << i;
      EXPECT_NEAR(runs[i].first - runs[i - 1].first, runs[1].first - runs[0].first, 2) << i;
    }
  }
}

// A pie's slices take the shares of their values, the first from the right going round against
// the clock; horizontal bars are as long as their values, the first at the bottom; an area rises
// and falls with its values under a line and points of theirs. The pie is written in the form of
// versions 3 and 4. On paper from the component and vesk-report.
TEST(Fr3Compat, PieBarAreaLineAndPointChartsFollowTheirValues) {
  TempDir dir;
  std::string messages;
  ASSERT_NO_FATAL_FAILURE(CompatPrintThreeWays(CompatRoot() + "chart-kinds.fr3", dir, messages));
  const double mm = 25.4 / 96, left = 10, top = 10;
  for (const char* name : {"компонент", "программа"}) {
    SCOPED_TRACE(name);
    const TCompatPage page = CompatRender(dir.Path(std::string(name) + ".pdf"), dir, std::string("kinds-") + name);
    ASSERT_TRUE(page.Picture && page.Picture->Valid());
    const TCompatPixels p{*page.Picture, page.Dpi};
    {
      SCOPED_TRACE("pie");
      // The pie stands left of its legend: the left part of the chart's box holds it alone.
      const double x = left, y = top + 30 * mm, w = 340 * mm * 0.6, h = 300 * mm;
      const TCompatArea north = CompatCover(p, x, y, w, h, CompatRed), south = CompatCover(p, x, y, w, h, CompatGreen),
                        west = CompatCover(p, x, y, w, h, CompatYellow);
      const double total = north.Count + south.Count + west.Count;
      ASSERT_GT(total, 2000);
      EXPECT_NEAR(north.Count / total, 0.5, 0.03);
      EXPECT_NEAR(south.Count / total, 0.3, 0.03);
      EXPECT_NEAR(west.Count / total, 0.2, 0.03);
      EXPECT_LT(north.Y, south.Y);
      EXPECT_LT(north.Y, west.Y);
      EXPECT_LT(south.X, west.X);
    }
    {
      SCOPED_TRACE("horizontal bars");
      // Rows of blue in blocks; the two tallest are the bars (the title above them is blue too).
      const TCompatArea box = CompatCover(p, left + 360 * mm, top + 30 * mm, 340 * mm, 300 * mm, [](std::uint32_t) { return true; });
      struct TBlock {
        int Top = 0, Rows = 0, Length = 0;
      };
      std::vector<TBlock> blocks;
      for (int y = box.Top; y <= box.Bottom; ++y) {
        int run = 0;
        for (int x = box.Left; x <= box.Right; ++x) run += CompatBlue(p.At(x, y));
        if (run == 0) continue;
        if (blocks.empty() || blocks.back().Top + blocks.back().Rows != y) blocks.push_back({y, 0, 0});
        ++blocks.back().Rows;
        blocks.back().Length = std::max(blocks.back().Length, run);
      }
      std::sort(blocks.begin(), blocks.end(), [](const TBlock& a, const TBlock& b) { return a.Rows > b.Rows; });
      ASSERT_GE(blocks.size(), 2u);
      const TBlock& upper = blocks[0].Top < blocks[1].Top ? blocks[0] : blocks[1];
      const TBlock& lower = blocks[0].Top < blocks[1].Top ? blocks[1] : blocks[0];
      EXPECT_NEAR(static_cast<double>(lower.Length) / upper.Length, 10.0 / 40.0, 0.02);
      EXPECT_NEAR(lower.Rows, upper.Rows, 2);
    }
    {
      SCOPED_TRACE("area, line and points");
      const double x = left, y = top + 360 * mm, w = 700 * mm, h = 360 * mm;
      // The area is the first block of rows of lime from the top; the legend's lime stands below it.
      const TCompatArea lime = CompatCover(p, x, y, w, h, CompatLime);
      ASSERT_GT(lime.Count, 1000);
      int base = lime.Top, areaLeft = INT_MAX, areaRight = -1;
      for (int row = lime.Top; row <= lime.Bottom; ++row) {
        int first = -1, last = -1;
        for (int column = lime.Left; column <= lime.Right; ++column)
          if (CompatLime(p.At(column, row))) {
            if (first < 0) first = column;
            last = column;
          }
        if (first < 0) break;
        base = row;
        areaLeft = std::min(areaLeft, first);
        areaRight = std::max(areaRight, last);
      }
      // January, February and March at the area's left edge, middle and right edge.
      const int inset = p.Px(0.6);
      const int columns[] = {areaLeft + inset, (areaLeft + areaRight) / 2, areaRight - inset};
      const double plan[] = {20, 60, 40}, fact[] = {30, 50, 70}, measured[] = {10, 80, 90};
      std::vector<double> rise;
      for (const int column : columns) rise.push_back(base - CompatTopOf(p, column, lime.Top, base, CompatLime));
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(rise[i] / rise[1], plan[i] / plan[1], 0.06) << i;
      // The line and the points at their values over the same places.
      const double unit = rise[1] / plan[1];
      const int first = CompatTopOf(p, columns[0] + inset, p.Px(y + 15), base, CompatBlue);
      const int last = CompatTopOf(p, columns[2] - inset, p.Px(y + 15), base, CompatBlue);
      ASSERT_GT(first, 0);
      ASSERT_GT(last, 0);
      EXPECT_NEAR((base - first) / unit, fact[0], 5);
      EXPECT_NEAR((base - last) / unit, fact[2], 5);
      const int point = CompatTopOf(p, areaRight, p.Px(y), base, CompatRed);
      ASSERT_GT(point, 0);
      const double radius = 4.0 / 96 * p.Dpi;  // the pointer's four units
      EXPECT_NEAR((base - point - radius) / unit, measured[2], 5);
    }
  }
}

// A cross-tab placed on the page itself prints where it stands: below the title band by the gap the
// designer left, at its own left, and on over the pages.
TEST(Fr3Compat, ACrossTabOnThePageStandsBelowTheBandsAboveIt) {
  TempDir dir;
  std::string messages;
  ASSERT_NO_FATAL_FAILURE(CompatPrintThreeWays(CompatRoot() + "cross-on-page.fr3", dir, messages, {{u"Lines", "lines.csv"}}));
  EXPECT_EQ(messages.find(CompatU8(u"вне бэнда")), std::string::npos) << messages;
  const double mm = 25.4 / 96, x = 10 + 40 * mm, y = 10 + 60 * mm;  // the title's 40 units and 20 of gap
  for (const char* name : {"компонент", "готовый", "программа"}) {
    SCOPED_TRACE(name);
    int status = -1;
    const std::string pages = Shell("pdfinfo " + CompatQuote(dir.Path(std::string(name) + ".pdf")), &status);
    EXPECT_NE(pages.find("Pages:           2"), std::string::npos) << pages;
    const TCompatPage page = CompatRender(dir.Path(std::string(name) + ".pdf"), dir, std::string("cross-page-") + name);
    ASSERT_TRUE(page.Picture && page.Picture->Valid());
    EXPECT_GT(page.Ink(10, 10, 60, 5, 0, 0, 1, 1), 0) << "the title";
    EXPECT_EQ(page.Ink(10, 10 + 45 * mm, 100, y - 0.6 - (10 + 45 * mm), 0, 0, 1, 1), 0) << "the gap under the title";
    EXPECT_EQ(page.Ink(10, y - 0.5, x - 10 - 0.6, 80, 0, 0, 1, 1), 0) << "left of the table";
    EXPECT_GT(page.Ink(x + 2, y - 0.4, 20, 0.8, 0, 0, 1, 1), 20) << "its top edge";
    EXPECT_GT(page.Ink(x - 0.4, y + 2, 0.8, 40, 0, 0, 1, 1), 40) << "its left edge";
  }
}
