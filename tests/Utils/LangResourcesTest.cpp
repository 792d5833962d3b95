/*
 * Checks the language table through its public functions: plain lookup, lookup by language, the
 * built-in texts, and placeholder filling. The tests share the global LangResourceContainer, so
 * each one calls LoadDefaultLangResources to get a known state before relying on the table. The
 * built-in texts are compared with a fixture file read by ExpectedTable, row by row and in the
 * same order.
 */
#include "Utils/Metadata/LangResources.h"
#include "Utils/Text/StringLists.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The table as the fixture holds it: id, key and text by tabs, a line feed inside a text as "\n".
struct Row {
  int id;
  String key;
  String text;
};

std::vector<Row> ExpectedTable() {
  const char* dir = std::getenv("VESK_TEST_FIXTURES");
  // Binary mode keeps the bytes as stored. If the file can't be opened the result is empty, and
  // the caller's size check fails.
  std::ifstream in(std::string(dir ? dir : "tests/fixtures") + "/Utils/LangTexts.txt", std::ios::binary);
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    // For "7", tab, "abc", tab, "x": a is 1, b is 5, so the key is 3 characters from index 2. Any
    // further tab stays in the text.
    std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
    std::string text = line.substr(b + 1);
    for (std::size_t p; (p = text.find("\\n")) != std::string::npos;) text.replace(p, 2, "\n");
    rows.push_back({std::stoi(line.substr(0, a)), rtl::Utf8ToString(line.substr(a + 1, b - a - 1)), rtl::Utf8ToString(text)});
  }
  return rows;
}

}  // namespace

TEST(Utils, LangTextsBeforeAndAfterTheFirstLoad) {
  // Another test in the same process may already have loaded the table, so the behaviour before
  // loading is checked only while it is still empty.
  if (LangResourceContainer.SupportedLanguages.empty()) {
    EXPECT_EQ(GetLangText(u"save", 0), u"save");
    EXPECT_EQ(FindLangResource(u"save"), nullptr);
  }
  LoadDefaultLangResources(3);
  EXPECT_EQ(GetLangText(u"save", 0), u"Сохранить");
  EXPECT_EQ(GetLangText(u"SAVE", 3), u"Сохранить");   // a-z letter case ignored
  EXPECT_EQ(GetLangText(u"Save", 77), u"Сохранить");  // one language: any id
  EXPECT_EQ(GetLangText(u"no_such_key", 0), u"no_such_key");
  ASSERT_NE(FindLangResource(u"ATTENTION"), nullptr);
  EXPECT_EQ(FindLangResource(u"ATTENTION")->Id, 2);

  // Loading again resets everything to the same sizes.
  LoadDefaultLangResources(5);
  // Still 79, not 158: a second load replaces the rows instead of appending to them.
  EXPECT_EQ(LangResourceContainer.LangResources.size(), 79u);
  ASSERT_EQ(LangResourceContainer.SupportedLanguages.size(), 1u);
  EXPECT_EQ(LangResourceContainer.SupportedLanguages[0].Id, 5);
  EXPECT_EQ(LangResourceContainer.SupportedLanguages[0].Name, u"RUSSIAN");
  EXPECT_EQ(LangResourceContainer.SupportedLanguages[0].Code, u"ru");
  EXPECT_EQ(LangResourceIndex()->Count(), 79);

  // With several languages, the text follows the language's position.
  LangResourceContainer.SupportedLanguages.push_back({9, u"KAZAKH", u"kk"});
  // Id 9 sits at position 1 of SupportedLanguages, so its text must be at Texts[1].
  FindLangResource(u"save")->Texts.push_back(u"Сақтау");
  EXPECT_EQ(GetLangText(u"save", 9), u"Сақтау");
  EXPECT_EQ(GetLangText(u"save", 5), u"Сохранить");
  // Id 1 belongs to no language here. It would be a valid position, so this also shows that ids
  // aren't used as positions.
  EXPECT_EQ(GetLangText(u"save", 1), u"save");
  EXPECT_EQ(GetLangText(u"close", 9), u"close");  // no text in that language
  // Drops the added language and text, which would otherwise remain in the global container.
  LoadDefaultLangResources(0);
}

TEST(Utils, TheBuiltInTextsByteForByte) {
  LoadDefaultLangResources(0);
  std::vector<Row> expected = ExpectedTable();
  ASSERT_EQ(expected.size(), 79u);
  const auto& resources = LangResourceContainer.LangResources;
  // Both sizes must match before the loop indexes the two tables together.
  ASSERT_EQ(resources.size(), 79u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(resources[i].Id, expected[i].id);
    EXPECT_EQ(resources[i].Key, expected[i].key);
    ASSERT_EQ(resources[i].Texts.size(), 1u);
    EXPECT_EQ(rtl::StringToUtf8(resources[i].Texts[0]), rtl::StringToUtf8(expected[i].text)) << expected[i].id;
  }
  // The awkward ones, spelled out.
  EXPECT_EQ(GetLangText(u"s_type_period_from", 0), String(u"c "));
  EXPECT_EQ(GetLangText(u"s_type_period_from", 0)[0], u'c');  // Latin, not Cyrillic
  EXPECT_EQ(GetLangText(u"need_reboot", 0),
            u"Для того чтобы изменения вступили в силу \nнеобходимо перезапустить приложение");
  // GetLangText returns placeholders untouched; only GetLangTextFmt fills them.
  EXPECT_EQ(GetLangText(u"s_record_select", 0), u"%0$  -  Выбор");
  EXPECT_EQ(GetLangText(u"report_empty_date", 0), u"Поле \"%0$\" не может быть пустым");
  EXPECT_EQ(GetLangText(u"created_by", 0), u" Создан: %0$ %1$");
}

TEST(Utils, LangTextFmtFillsPlaceholders) {
  LoadDefaultLangResources(0);
  struct Case {
    const char16_t* key;
    std::vector<String> arguments;
    const char16_t* expected;
  };
  // Arguments are applied in order over the whole text. With "%1$" and "X", the first step gives "
  // Создан: %1$ %1$" and the second " Создан: X X". Surplus arguments are ignored, and an unknown
  // key itself serves as the template.
  const Case cases[] = {
      {u"s_search_range", {u"1", u"5"}, u"Диапазон \"1\"-\"5\""},
      {u"created_by", {u"Иванов"}, u" Создан: Иванов %1$"},  // an unfilled placeholder stays
      {u"created_by", {}, u" Создан: %0$ %1$"},
      {u"file_is_busy", {u"a.xls", u"unused"}, u"Файл a.xls занят другим приложением, закройте его и повторите попытку снова."},
      // A placeholder brought in by an earlier argument is filled by the later one.
      {u"created_by", {u"%1$", u"X"}, u" Создан: X X"},
      {u"no_such_key %0$", {u"A"}, u"no_such_key A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetLangTextFmt(c.key, 0, c.arguments), c.expected) << rtl::StringToUtf8(c.key);
  }
}
