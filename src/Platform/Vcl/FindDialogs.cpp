#include "Platform/Vcl/FindDialogs.h"

VESK_DEFINE_CLASS(TReplaceDialog, TForm, nullptr, nullptr)

namespace {

template <class T>
T* Make(TReplaceDialog* dialog, const char16_t* name, int left, int top, int width, int height) {
  T* control = new T(dialog);
  control->SetName(name);
  control->SetParent(dialog);
  control->SetBounds(left, top, width, height);
  return control;
}

}  // namespace

TReplaceDialog::TReplaceDialog(TComponent* owner) : TForm(owner) {
  SetCaption(u"Замена");
  SetBorderStyle(bsDialog);
  SetPosition(poOwnerFormCenter);
  SetClientWidth(430);
  SetClientHeight(96);
  lblFind = Make<TLabel>(this, u"lblFind", 8, 12, 80, 13);
  lblFind->SetCaption(u"Найти:");
  edtFind = Make<TEdit>(this, u"edtFind", 92, 8, 200, 21);
  lblReplace = Make<TLabel>(this, u"lblReplace", 8, 40, 80, 13);
  lblReplace->SetCaption(u"Заменить на:");
  edtReplace = Make<TEdit>(this, u"edtReplace", 92, 36, 200, 21);
  btnFindNext = Make<TButton>(this, u"btnFindNext", 304, 6, 118, 25);
  btnFindNext->SetCaption(u"Найти далее");
  btnFindNext->SetDefault(true);
  btnReplace = Make<TButton>(this, u"btnReplace", 304, 34, 118, 25);
  btnReplace->SetCaption(u"Заменить");
  btnReplaceAll = Make<TButton>(this, u"btnReplaceAll", 304, 62, 118, 25);
  btnReplaceAll->SetCaption(u"Заменить все");
  btnCancel = Make<TButton>(this, u"btnCancel", 180, 62, 112, 25);
  btnCancel->SetCaption(u"Отмена");
  btnCancel->SetCancel(true);
  for (TButton* b : {btnFindNext, btnReplace, btnReplaceAll, btnCancel})
    b->OnClick = TNotifyEvent(this, &TReplaceDialog::ButtonClick);
}

bool TReplaceDialog::Execute() {
  Show();
  edtFind->SetFocus();
  return true;
}

void TReplaceDialog::ButtonClick(TObject* sender) {
  options_.Exclude(frFindNext).Exclude(frReplace).Exclude(frReplaceAll);
  if (sender == btnCancel) {
    CloseDialog();
    return;
  }
  if (sender == btnFindNext) {
    options_.Include(frFindNext);
    if (OnFind) OnFind(this);
    return;
  }
  options_.Include(sender == btnReplace ? frReplace : frReplaceAll);
  if (OnReplace) OnReplace(this);
}
