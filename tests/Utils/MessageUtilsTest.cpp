/*
 * Checks how TMessageUtils turns message numbers into texts and what it puts in message boxes. A
 * vcl::TUiScript plays the user: answers are queued before the calls, and each box is recorded
 * with its text, caption and flags for the checks that follow. TMessageUtils works on the table
 * through a plain pointer, so the owning pointer is declared first and outlives it.
 */
#include "Platform/Vcl/UiScript.h"
#include "Utils/Metadata/MessageUtils.h"
#include "MessageTable.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

using testing_support::MakeMessages;

TEST(Utils, MessageTextsByIdFallBackToTheNumber) {
  auto table = MakeMessages({{-1, u"Внимание"}, {-109, u"Удалить запись?"}, {7, u"Семь"}});
  TMessageUtils mu(table.get());
  EXPECT_EQ(mu.GetMessageText(-1), u"Внимание");
  EXPECT_EQ(table->FieldByName(u"Message_ID")->AsInteger(), -1);  // the table's row moved
  EXPECT_EQ(mu.GetMessageText(-100), u"-100");
  EXPECT_EQ(mu.GetMessageText(25000), u"25000");
  EXPECT_EQ(mu.GetMessageText(7.5), FloatToStr(7.5));  // not the row of 7
  // Having no table at all counts as finding no row, so the number comes back as text.
  TMessageUtils empty(nullptr);
  EXPECT_EQ(empty.GetMessageText(-1), u"-1");

  vcl::TUiScript ui;
  ui.Answer(IDNO);
  EXPECT_EQ(mu.ShowMessageById(0x124, -109, -1), IDNO);
  // The one queued answer has been used up by the previous box; this one returns IDOK.
  EXPECT_EQ(mu.ShowTextWithCaptionId(u"Нет связи", 0x10, 999999), IDOK);
  ASSERT_EQ(ui.Shown().size(), 2u);
  EXPECT_EQ(ui.Shown()[0].Request.Text, u"Удалить запись?");
  EXPECT_EQ(ui.Shown()[0].Request.Caption, u"Внимание");
  EXPECT_EQ(ui.Shown()[0].Request.Flags, 0x124);
  EXPECT_EQ(ui.Shown()[1].Request.Caption, u"999999");

  table->Close();  // as before logon fills it
  EXPECT_EQ(mu.GetMessageText(-1), u"-1");
}

TEST(Utils, CodedMessagesAreComposedByTheRules) {
  auto table = MakeMessages(
      {{10000, u"Ошибка сервера"}, {501, u"Нарушена уникальность"}, {502, u"Деталь"}, {100, u"Статус"}});
  TMessageUtils mu(table.get());
  struct Case {
    const char16_t* extra;
    double mainId, detailId;
    const char16_t* text;
  };
  // The parts are main text, detail and caller's text, joined by four spaces and a line feed. An
  // unknown main number above 20000 becomes empty but keeps its separator when a detail follows.
  // With a detail, 777 stays even beside the caller's text. A negative detail adds nothing.
  const Case cases[] = {
      {u"", 25000, 0, u""},                       // unknown above 20000: nothing
      {u"", 20000, 0, u"20000"},                  // unknown up to 20000: its number
      {u"Текст сервера", 777, 0, u"Текст сервера"},  // the caller's text replaces a bare number
      {u"Текст сервера", 25000, 0, u"Текст сервера"},
      {u"Текст сервера", 501, 502, u"Нарушена уникальность    \nДеталь    \nТекст сервера"},
      {u"", 501, 502, u"Нарушена уникальность    \nДеталь"},
      {u"", 777, 502, u"777    \nДеталь"},
      // A database code the table lacks is told in words, never as a bare number.
      {u"Текст", 777, 999, u"777    \nОшибка базы данных (код 999).    \nТекст"},
      {u"", 25000, 2292, u"    \nЗапись нельзя удалить: на неё ссылаются другие записи."},
      {u"", 25000, 502, u"    \nДеталь"},
      {u"Текст", 501, -5, u"Нарушена уникальность    \nТекст"},
  };
  vcl::TUiScript ui;
  for (std::size_t i = 0; i < std::size(cases); ++i) ui.Answer(IDYES);
  for (const Case& c : cases) EXPECT_EQ(mu.ShowCodedMessage(c.extra, 0x24, c.mainId, c.detailId, 10000), IDYES);
  // Even the case with an empty text shows its box. The counts must agree before the boxes are
  // read by index.
  ASSERT_EQ(ui.Shown().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ui.Shown()[i].Request.Text, cases[i].text) << i;
    EXPECT_EQ(ui.Shown()[i].Request.Caption, u"Ошибка сервера") << i;
    EXPECT_EQ(ui.Shown()[i].Request.Flags, 0x24) << i;
  }
}
