#include "Utils/Metadata/MessageUtils.h"

#include "Platform/Vcl/Forms.h"

TMessageUtils* MU = nullptr;

namespace {
constexpr char16_t kLineBreak[] = u"    \n";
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
  const String mainIdText = FloatToStr(mainId);
  String text = GetMessageText(mainId);
  if (text == mainIdText && mainId > 20000) text.clear();
  if (detailId > 0) text += kLineBreak + GetMessageText(detailId);
  if (!extraText.empty()) {
    if (text == mainIdText) text.clear();
    text += text.empty() ? extraText : kLineBreak + extraText;
  }
  return Application->MessageBox(text, GetMessageText(captionId), flags);
}
