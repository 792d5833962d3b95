#include "Utils/Metadata/MessageUtils.h"

#include "Platform/Rtl/SysUtils.h"
#include "Platform/Vcl/Forms.h"

TMessageUtils* MU = nullptr;

namespace {
constexpr char16_t kLineBreak[] = u"    \n";

struct TDatabaseError {
  int code;
  const char16_t* text;
};
constexpr TDatabaseError kDatabaseErrors[] = {
    {1, u"Такая запись уже есть: значение должно быть единственным."},
    {1400, u"Не заполнено обязательное поле."},
    {1407, u"Не заполнено обязательное поле."},
    {1438, u"Число слишком велико для поля."},
    {2291, u"Запись, на которую указывает ссылка, не найдена."},
    {2292, u"Запись нельзя удалить: на неё ссылаются другие записи."},
    {12899, u"Значение длиннее, чем допускает поле."},
};
}  // namespace

String DatabaseErrorText(double code) {
  for (const TDatabaseError& e : kDatabaseErrors)
    if (code == e.code) return e.text;
  return u"Ошибка базы данных (код " + FloatToStr(code) + u").";
}

TMessageUtils::TMessageUtils(TdxMemData* messages) : messages_(messages) {}

String TMessageUtils::GetMessageText(double id) {
  String idText = FloatToStr(id);
  if (messages_ != nullptr && messages_->Active() && messages_->Locate(u"Message_ID", Variant(idText), {}))
    return messages_->FieldByName(u"Message")->AsString();
  return idText;
}

int TMessageUtils::ShowMessageById(int flags, double textId, double captionId) {
  String text = GetMessageText(textId);
  return Application->MessageBox(text, GetMessageText(captionId), flags);
}

int TMessageUtils::ShowTextWithCaptionId(const String& text, int flags, double captionId) {
  return Application->MessageBox(text, GetMessageText(captionId), flags);
}

int TMessageUtils::ShowCodedMessage(const String& extraText, int flags, double mainId, double detailId,
                                    double captionId) {
  return Application->MessageBox(CodedMessageText(extraText, mainId, detailId), GetMessageText(captionId), flags);
}

String TMessageUtils::CodedMessageText(const String& extraText, double mainId, double detailId) {
  const String mainIdText = FloatToStr(mainId);
  String text = GetMessageText(mainId);
  if (text == mainIdText && mainId > 20000) text.clear();
  if (detailId > 0) {
    String detail = GetMessageText(detailId);
    if (detail == FloatToStr(detailId)) detail = DatabaseErrorText(detailId);
    text += kLineBreak + detail;
  }
  // An extra text that only says again what the message says is not shown twice.
  const auto bare = [](const String& s) {
    String t = Trim(s);
    while (!t.empty() && t.back() == u'.') t.pop_back();
    return t;
  };
  if (!extraText.empty() && bare(extraText) != bare(text)) {
    if (text == mainIdText) text.clear();
    text += text.empty() ? extraText : kLineBreak + extraText;
  }
  return text;
}
