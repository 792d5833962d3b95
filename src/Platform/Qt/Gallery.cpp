#include "Platform/Qt/Gallery.h"

#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxGroupBox.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Cx/cxProgressBar.h"
#include "Platform/Cx/dxStatusBar.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"

namespace qtui {

namespace {

template <class T>
T* Make(TComponent* owner, TWinControl* parent, const char16_t* name, int left, int top, int width, int height) {
  auto* c = new T(owner);
  c->SetName(name);
  c->SetParent(parent);
  c->SetBounds(left, top, width, height);
  return c;
}

void Caption(TControl* c, const char16_t* text) { c->SetCaption(text); }

}  // namespace

TForm* BuildGalleryForm(TComponent* owner, TDataSource* rows) {
  auto* form = new TForm(owner);
  form->SetName(u"frmGallery");
  form->SetCaption(u"Галерея элементов управления");
  form->SetBorderStyle(bsDialog);
  form->SetBounds(0, 0, 646, 466);
  form->SetClientWidth(640);
  form->SetClientHeight(560);

  auto* top = Make<TPanel>(form, form, u"pnlTop", 0, 0, 640, 33);
  top->SetAlign(alTop);
  top->SetCaption(u"Страховая компания «Веста»: учёт договоров");
  top->Font()->SetStyle({fsBold});

  auto* status = Make<TdxStatusBar>(form, form, u"sbStatus", 0, 540, 640, 20);
  status->Panels()->Add()->SetText(u"Готово");
  status->Panels()->Items(0)->SetWidth(160);
  status->Panels()->Add()->SetText(u"Сервер: 127.0.0.1");

  // Editors with their labels.
  auto* box = Make<TcxGroupBox>(form, form, u"gbClient", 8, 40, 304, 250);
  Caption(box, u"Клиент");
  const char16_t* labels[] = {u"ФИО:", u"Дата рождения:", u"Время:", u"Число полисов:", u"Сумма:", u"Документ:", u"Регион:"};
  for (int i = 0; i < 7; ++i) {
    auto* l = Make<TLabel>(form, box, (u"lbl" + IntToStr(i)).c_str(), 8, 24 + i * 26, 100, 13);
    l->SetCaption(labels[i]);
  }
  auto* name = Make<TcxTextEdit>(form, box, u"edtName", 110, 20, 186, 21);
  name->SetText(u"Иванов Иван Иванович");
  auto* born = Make<TcxDateEdit>(form, box, u"edtBorn", 110, 46, 120, 21);
  born->SetDate(EncodeDate(1975, 3, 14));
  auto* time = Make<TcxTimeEdit>(form, box, u"edtTime", 110, 72, 90, 21);
  time->SetTime(0.5);
  auto* count = Make<TcxSpinEdit>(form, box, u"edtCount", 110, 98, 70, 21);
  count->SetValue(Variant(3));
  auto* sum = Make<TcxCurrencyEdit>(form, box, u"edtSum", 110, 124, 120, 21);
  sum->SetValue(125000.5);
  auto* doc = Make<TcxButtonEdit>(form, box, u"edtDoc", 110, 150, 186, 21);
  doc->SetText(u"Паспорт 45 06 123456");
  auto* region = Make<TcxComboBox>(form, box, u"cbRegion", 110, 176, 186, 21);
  for (const char16_t* r : {u"Москва", u"Санкт-Петербург", u"Новосибирск"}) region->Properties()->Items()->Add(r);
  region->SetItemIndex(0);
  auto* insured = Make<TcxCheckBox>(form, box, u"chkInsured", 8, 204, 200, 21);
  insured->SetCaption(u"Застрахован");
  insured->SetChecked(true);
  auto* plain = Make<TCheckBox>(form, box, u"chkVip", 8, 226, 200, 17);
  plain->SetCaption(u"Особый клиент");

  // Pages.
  auto* pages = Make<TcxPageControl>(form, form, u"pcMain", 320, 40, 312, 160);
  auto* contracts = new TcxTabSheet(form);
  contracts->SetName(u"tsContracts");
  contracts->SetCaption(u"Договоры");
  contracts->SetPageControl(pages);
  auto* cases = new TcxTabSheet(form);
  cases->SetName(u"tsCases");
  cases->SetCaption(u"Страховые случаи");
  cases->SetPageControl(pages);
  pages->SetActivePage(contracts);
  auto* list = Make<TListBox>(form, contracts, u"lbContracts", 8, 8, 200, 100);
  for (const char16_t* c : {u"КАСКО № 1001", u"ОСАГО № 2002", u"Имущество № 3003"}) list->Items()->Add(c);
  list->SetItemIndex(1);
  auto* memo = Make<TcxMemo>(form, cases, u"mmNote", 8, 8, 290, 100);
  memo->SetText(u"Заявление принято.\r\nОжидается осмотр.");

  auto* kind = Make<TRadioGroup>(form, form, u"rgKind", 320, 206, 312, 60);
  Caption(kind, u"Тип клиента");
  kind->SetColumns(2);
  kind->Items()->Add(u"Физическое лицо");
  kind->Items()->Add(u"Юридическое лицо");
  kind->SetItemIndex(0);

  auto* memoPlain = Make<TEdit>(form, form, u"edtSearch", 320, 274, 200, 21);
  memoPlain->SetText(u"Поиск по номеру");

  auto* shape = Make<TShape>(form, form, u"shpSignal", 530, 272, 24, 24);
  shape->SetShape(stCircle);
  shape->Brush()->SetColor(clLime);
  auto* rounded = Make<TShape>(form, form, u"shpFrame", 562, 272, 70, 24);
  rounded->SetShape(stRoundRect);
  rounded->Brush()->SetColor(RGB(255, 230, 170));

  auto* bevel = Make<TBevel>(form, form, u"bvLine", 8, 300, 624, 2);
  bevel->SetShape(bsTopLine);

  auto* hint = Make<TLabel>(form, form, u"lblHint", 8, 310, 624, 40);
  hint->SetAutoSize(false);
  hint->SetWordWrap(true);
  hint->SetCaption(u"Съешь же ещё этих мягких французских булок, да выпей чаю. "
                   u"ЁЖИК В ТУМАНЕ — проверка прописных букв и знаков: №, «», ₽.");

  auto* progress = Make<TcxProgressBar>(form, form, u"pbLoad", 8, 356, 624, 18);
  progress->SetPosition(65);

  auto* grid = Make<TcxGrid>(form, form, u"grdContracts", 8, 380, 624, 130);
  TcxGridLevel* level = grid->Levels()->Add();
  auto* view = static_cast<TcxGridDBTableView*>(grid->CreateView(TcxGridDBTableView::StaticClass()));
  view->SetName(u"tvContracts");
  level->SetGridView(view);
  if (rows != nullptr) {
    view->DataController()->SetDataSource(rows);
    view->DataController()->CreateAllItems();
  }

  auto* ok = Make<TcxButton>(form, form, u"btnOk", 432, 520, 96, 27);
  ok->SetCaption(u"ОК");
  ok->SetModalResult(mrOk);
  ok->SetDefault(true);
  auto* cancel = Make<TcxButton>(form, form, u"btnCancel", 536, 520, 96, 27);
  cancel->SetCaption(u"Отмена");
  cancel->SetModalResult(mrCancel);
  auto* print = Make<TButton>(form, form, u"btnPrint", 8, 520, 110, 27);
  print->SetCaption(u"Печать полиса");
  return form;
}

}  // namespace qtui
