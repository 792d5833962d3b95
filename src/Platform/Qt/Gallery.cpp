#include "Platform/Qt/Gallery.h"

#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxGroupBox.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Cx/cxProgressBar.h"
#include "Platform/Cx/dxBar.h"
#include "Platform/Cx/dxStatusBar.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/ImgList.h"

#include <cmath>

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

TForm* BuildGalleryForm(TComponent* owner, TDataSource* rows, TDataSource* departments) {
  auto* form = new TForm(owner);
  form->SetName(u"frmGallery");
  form->SetCaption(u"Галерея элементов управления");
  form->SetBorderStyle(bsDialog);
  form->SetBounds(0, 0, 906, 466);
  form->SetClientWidth(900);
  form->SetClientHeight(640);

  // The bar manager's menu row, docked above everything.
  auto* bars = new TdxBarManager(form);
  bars->SetName(u"bmMain");
  auto item = [&](const char16_t* name, const char16_t* caption, auto* made) {
    made->SetName(name);
    made->SetCaption(caption);
    made->SetBarManager(bars);
    return made;
  };
  auto* file = item(u"siFile", u"Файл", new TdxBarSubItem(form));
  file->ItemLinks()->Add(item(u"btnOpen", u"Открыть…", new TdxBarButton(form)));
  file->ItemLinks()->Add(item(u"btnSaveAs", u"Сохранить как…", new TdxBarButton(form)));
  file->ItemLinks()->Add(item(u"btnExit", u"Выход", new TdxBarButton(form)))->SetBeginGroup(true);
  auto* books = item(u"siBooks", u"Справочники", new TdxBarSubItem(form));
  books->ItemLinks()->Add(item(u"btnRegions", u"Регионы", new TdxBarButton(form)));
  auto* refresh = item(u"btnRefresh", u"Обновить", new TdxBarButton(form));
  auto* closed = item(u"btnClosed", u"Закрытые договоры", new TdxBarButton(form));
  closed->SetEnabled(false);
  // The refresh button's picture: a green ring open at the top right, with the arrow's head there.
  auto* pictures = new TImageList(form);
  pictures->SetName(u"ilBars");
  TBitmap ring;
  ring.SetSize(16, 16);
  ring.Fill(clFuchsia);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      double d = std::hypot(x - 7.5, y - 7.5);
      bool head = y >= 4 && y <= 7 && std::abs(x - 13) <= y - 4;
      if ((d >= 4.2 && d <= 6.8 && !(x >= 8 && y <= 7)) || head) ring.SetPixel(x, y, RGB(0, 128, 0));
    }
  pictures->AddMasked(&ring, clFuchsia);
  bars->SetImages(pictures);
  refresh->SetImageIndex(0);
  refresh->SetPaintStyle(psCaptionGlyph);
  TdxBar* menu = bars->Bars()->Add();
  menu->SetName(u"barMenu");
  menu->SetCaption(u"Главное меню");
  for (TdxBarItem* i : std::initializer_list<TdxBarItem*>{file, books, refresh, closed}) menu->ItemLinks()->Add(i);
  menu->ItemLinks()->Items(2)->SetBeginGroup(true);

  auto* top = Make<TPanel>(form, form, u"pnlTop", 0, 22, 640, 33);
  top->SetAlign(alTop);
  top->SetCaption(u"Страховая компания «Веста»: учёт договоров");
  top->Font()->SetStyle({fsBold});

  auto* status = Make<TdxStatusBar>(form, form, u"sbStatus", 0, 620, 900, 20);
  status->Panels()->Add()->SetText(u"Готово");
  status->Panels()->Items(0)->SetWidth(160);
  status->Panels()->Add()->SetText(u"Сервер: 127.0.0.1");

  // Editors with their labels.
  auto* box = Make<TcxGroupBox>(form, form, u"gbClient", 8, 62, 304, 250);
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
  auto* pages = Make<TcxPageControl>(form, form, u"pcMain", 320, 62, 312, 160);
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

  auto* kind = Make<TRadioGroup>(form, form, u"rgKind", 320, 228, 312, 60);
  Caption(kind, u"Тип клиента");
  kind->SetColumns(2);
  kind->Items()->Add(u"Физическое лицо");
  kind->Items()->Add(u"Юридическое лицо");
  kind->SetItemIndex(0);

  auto* memoPlain = Make<TEdit>(form, form, u"edtSearch", 320, 296, 200, 21);
  memoPlain->SetText(u"Поиск по номеру");

  auto* shape = Make<TShape>(form, form, u"shpSignal", 530, 294, 24, 24);
  shape->SetShape(stCircle);
  shape->Brush()->SetColor(clLime);
  auto* rounded = Make<TShape>(form, form, u"shpFrame", 562, 294, 70, 24);
  rounded->SetShape(stRoundRect);
  rounded->Brush()->SetColor(RGB(255, 230, 170));

  auto* bevel = Make<TBevel>(form, form, u"bvLine", 8, 322, 624, 2);
  bevel->SetShape(bsTopLine);

  auto* hint = Make<TLabel>(form, form, u"lblHint", 8, 332, 624, 40);
  hint->SetAutoSize(false);
  hint->SetWordWrap(true);
  hint->SetCaption(u"Съешь же ещё этих мягких французских булок, да выпей чаю. "
                   u"ЁЖИК В ТУМАНЕ — проверка прописных букв и знаков: №, «», ₽.");

  auto* progress = Make<TcxProgressBar>(form, form, u"pbLoad", 8, 378, 624, 18);
  progress->SetPosition(65);

  auto* grid = Make<TcxGrid>(form, form, u"grdContracts", 8, 402, 624, 178);
  TcxGridLevel* level = grid->Levels()->Add();
  auto* view = static_cast<TcxGridDBTableView*>(grid->CreateView(TcxGridDBTableView::StaticClass()));
  view->SetName(u"tvContracts");
  level->SetGridView(view);
  // The empty group-by box invites in Russian, as the rest of the window speaks.
  cxSetResourceString(scxGridGroupByBoxCaption, u"Перетащите сюда заголовок колонки для группировки");
  view->OptionsView()->SetGroupByBox(true);
  view->OptionsView()->SetFooter(true);
  if (rows != nullptr) {
    view->DataController()->SetDataSource(rows);
    view->DataController()->CreateAllItems();
    const struct {
      const char16_t* field;
      int width;
    } widths[] = {{u"Number", 60}, {u"Holder", 220}, {u"Kind", 100}, {u"Premium", 110}};
    for (const auto& w : widths)
      if (TcxGridColumn* column = view->GetColumnByFieldName(w.field)) column->SetWidth(w.width);
    // Money as the currency editor shows it.
    if (TcxGridColumn* premium = view->GetColumnByFieldName(u"Premium")) {
      premium->SetPropertiesClass(&TcxCurrencyEditProperties::StaticClass());
      view->DataController()->Summary()->FooterSummaryItems()->Add(premium, spFooter, skSum, u",0.00");
    }
  }

  // The right column: a tree list, a scroll box with more than it shows, panels split by a splitter.
  auto* tree = Make<TcxDBTreeList>(form, form, u"tlDepartments", 640, 62, 252, 210);
  if (departments != nullptr) {
    tree->DataController()->SetKeyField(u"ID");
    tree->DataController()->SetParentField(u"ParentID");
    tree->DataController()->SetDataSource(departments);
    TcxTreeListColumn* column = tree->CreateColumn();
    column->SetName(u"tlcName");
    column->DataBinding()->SetFieldName(u"Name");
    column->SetCaption(u"Подразделение");
    column->SetWidth(230);
    tree->FullExpand();
  }
  auto* scroll = Make<TScrollBox>(form, form, u"sbxRisks", 640, 280, 252, 110);
  const char16_t* risks[] = {u"Пожар", u"Залив", u"Кража", u"Стихийное бедствие", u"Угон", u"Бой стёкол"};
  for (int i = 0; i < 6; ++i) {
    auto* risk = Make<TCheckBox>(form, scroll, (u"chkRisk" + IntToStr(i)).c_str(), 8, 6 + i * 22, 200, 17);
    risk->SetCaption(risks[i]);
    risk->SetChecked(i % 2 == 0);
  }
  auto* split = Make<TPanel>(form, form, u"pnlSplit", 640, 398, 252, 182);
  split->SetBevelOuter(bvLowered);
  auto* left = Make<TPanel>(form, split, u"pnlLeft", 0, 0, 100, 100);
  left->SetAlign(alLeft);
  left->SetCaption(u"Слева");
  auto* splitter = Make<TSplitter>(form, split, u"splMain", 100, 0, 5, 100);
  splitter->SetAlign(alLeft);
  auto* right = Make<TPanel>(form, split, u"pnlRight", 105, 0, 100, 100);
  right->SetAlign(alClient);
  right->SetCaption(u"Справа");

  auto* ok = Make<TcxButton>(form, form, u"btnOk", 432, 588, 96, 27);
  ok->SetCaption(u"ОК");
  ok->SetModalResult(mrOk);
  ok->SetDefault(true);
  auto* cancel = Make<TcxButton>(form, form, u"btnCancel", 536, 588, 96, 27);
  cancel->SetCaption(u"Отмена");
  cancel->SetModalResult(mrCancel);
  auto* print = Make<TButton>(form, form, u"btnPrint", 8, 588, 110, 27);
  print->SetCaption(u"Печать полиса");
  return form;
}

}  // namespace qtui
