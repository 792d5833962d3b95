#include "Platform/Vcl/UiScript.h"
#include "Utils/MessageUtils.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The server's message table, as far as the boxes read it.
class TMessages : public IMessageTable {
 public:
  std::map<String, String> rows;  // Message_ID as text -> Message
  String current;
  int locates = 0;

  bool Locate(const String& field, const Variant& value) override {
    ++locates;
    EXPECT_EQ(field, u"Message_ID");
    auto it = rows.find(value.AsString());
    if (it == rows.end()) return false;
    current = it->second;
    return true;
  }
  String FieldText(const String& field) override {
    EXPECT_EQ(field, u"Message");
    return current;
  }
};

}  // namespace

TEST(Utils, MessageTextsByIdFallBackToTheNumber) {
  TMessages table;
  table.rows = {{u"-1", u"Внимание"}, {u"-109", u"Удалить запись?"}};
  TMessageUtils mu(&table);
  EXPECT_EQ(mu.GetMessageText(-1), u"Внимание");
  EXPECT_EQ(mu.GetMessageText(-100), u"-100");
  EXPECT_EQ(mu.GetMessageText(25000), u"25000");
  TMessageUtils empty(nullptr);
  EXPECT_EQ(empty.GetMessageText(-1), u"-1");

  vcl::TUiScript ui;
  ui.Answer(IDNO);
  EXPECT_EQ(mu.ShowMessageById(0x124, -109, -1), IDNO);
  EXPECT_EQ(mu.ShowTextWithCaptionId(u"Нет связи", 0x10, 999999), IDOK);
  ASSERT_EQ(ui.Shown().size(), 2u);
  EXPECT_EQ(ui.Shown()[0].Request.Text, u"Удалить запись?");
  EXPECT_EQ(ui.Shown()[0].Request.Caption, u"Внимание");
  EXPECT_EQ(ui.Shown()[0].Request.Flags, 0x124);
  EXPECT_EQ(ui.Shown()[1].Request.Caption, u"999999");
}

TEST(Utils, CodedMessagesAreComposedByTheRules) {
  TMessages table;
  table.rows = {{u"10000", u"Ошибка сервера"}, {u"501", u"Нарушена уникальность"}, {u"502", u"Деталь"},
                {u"100", u"Статус"}};
  TMessageUtils mu(&table);
  struct Case {
    const char16_t* extra;
    double mainId, detailId;
    const char16_t* text;
  };
  const Case cases[] = {
      {u"", 25000, 0, u""},                       // unknown above 20000: nothing
      {u"", 20000, 0, u"20000"},                  // unknown up to 20000: its number
      {u"Текст сервера", 777, 0, u"Текст сервера"},  // the caller's text replaces a bare number
      {u"Текст сервера", 25000, 0, u"Текст сервера"},
      {u"Текст сервера", 501, 502, u"Нарушена уникальность    \nДеталь    \nТекст сервера"},
      {u"", 501, 502, u"Нарушена уникальность    \nДеталь"},
      {u"", 777, 502, u"777    \nДеталь"},
      {u"Текст", 777, 999, u"777    \n999    \nТекст"},  // the detail keeps the number
      {u"", 25000, 502, u"    \nДеталь"},
      {u"Текст", 501, -5, u"Нарушена уникальность    \nТекст"},
  };
  vcl::TUiScript ui;
  for (std::size_t i = 0; i < std::size(cases); ++i) ui.Answer(IDYES);
  for (const Case& c : cases) EXPECT_EQ(mu.ShowCodedMessage(c.extra, 0x24, c.mainId, c.detailId, 10000), IDYES);
  ASSERT_EQ(ui.Shown().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ui.Shown()[i].Request.Text, cases[i].text) << i;
    EXPECT_EQ(ui.Shown()[i].Request.Caption, u"Ошибка сервера") << i;
    EXPECT_EQ(ui.Shown()[i].Request.Flags, 0x24) << i;
  }
}
