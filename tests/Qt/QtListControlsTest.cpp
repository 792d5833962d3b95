// Every list control of the platform layer as the user meets it: a click on its arrow opens its
// list, a click on an item there chooses it; in a window and in a modal dialog, for the settings
// the program's windows give them.
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Db/Fields.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Data/MemData.h"
#include "QtTestSupport.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// Three regions keyed 10, 20 and 30.
class TRegions {
 public:
  TRegions() {
    for (auto [name, text] : {std::pair{u"ID", false}, std::pair{u"Name", true}}) {
      TField* f = text ? static_cast<TField*>(new TStringField(&data)) : new TIntegerField(&data);
      f->SetFieldName(name);
      if (text) static_cast<TStringField*>(f)->SetSize(30);
      f->SetDataSet(&data);
    }
    data.Open();
    int id = 0;
    for (const char16_t* name : {u"Москва", u"Санкт-Петербург", u"Новосибирск"}) {
      data.Append();
      data.FieldByName(u"ID")->SetAsInteger(++id * 10);
      data.FieldByName(u"Name")->SetAsString(name);
      data.Post();
    }
    source.SetDataSet(&data);
  }
  TdxMemData data{nullptr};
  TDataSource source{nullptr};
};

QWidget* OpenList() {
  QWidget* popup = QApplication::activePopupWidget();
  return popup != nullptr && popup->isVisible() ? popup : nullptr;
}

// Where the arrow of the control's widget is: a drop-down button of an editor, or the right end of
// a combo box.
void ClickArrow(const TControl& control) {
  QWidget* w = qtui::WidgetOf(control);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->isVisible());
  for (QToolButton* b : w->findChildren<QToolButton*>())
    if (b->arrowType() == Qt::DownArrow && b->isVisible()) {
      QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
      Application->ProcessMessages();
      return;
    }
  ASSERT_NE(qobject_cast<QComboBox*>(w), nullptr) << "no arrow";
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() - 6, w->height() / 2));
  Application->ProcessMessages();
}

// Clicks the item that shows the text in the open list; false when there is no such item.
bool ClickItem(QWidget* list, const QString& text) {
  for (QAbstractItemView* view : list->findChildren<QAbstractItemView*>()) {
    if (!view->isVisible() || view->model() == nullptr) continue;
    const QModelIndexList found = view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, text, 1, Qt::MatchExactly);
    if (found.isEmpty()) continue;
    view->scrollTo(found.first());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(found.first()).center());
    Application->ProcessMessages();
    return true;
  }
  return false;
}

struct TListCase {
  const char* what;
  std::function<TControl*(TForm&, TRegions&)> make;
  std::function<String(TControl&)> chosen;  // what the control holds after the choice
};

template <class T>
T* Place(TForm& form) {
  auto* c = new T(&form);
  c->SetParent(&form);
  c->SetBounds(8, 8, 220, 21);
  return c;
}

TcxLookupComboBox* Lookup(TForm& form, TRegions& regions) {
  auto* c = Place<TcxLookupComboBox>(form);
  c->Properties()->SetListSource(&regions.source);
  c->Properties()->SetKeyFieldNames(u"ID");
  c->Properties()->SetListFieldNames(u"Name");
  return c;
}

String LookupKey(TControl& c) { return static_cast<TcxLookupComboBox&>(c).EditValue().AsString(); }

const std::vector<TListCase>& Cases() {
  static const std::vector<TListCase> cases = {
      {"TComboBox, a list",
       [](TForm& form, TRegions&) {
         auto* c = Place<TComboBox>(form);
         c->SetStyle(csDropDownList);
         for (const char16_t* s : {u"Москва", u"Санкт-Петербург", u"Новосибирск"}) c->Items()->Add(s);
         c->SetItemIndex(0);
         return c;
       },
       [](TControl& c) { return IntToStr(static_cast<TComboBox&>(c).ItemIndex()); }},
      {"TComboBox, typed or chosen",
       [](TForm& form, TRegions&) {
         auto* c = Place<TComboBox>(form);
         for (const char16_t* s : {u"Москва", u"Санкт-Петербург", u"Новосибирск"}) c->Items()->Add(s);
         return c;
       },
       [](TControl& c) { return IntToStr(static_cast<TComboBox&>(c).ItemIndex()); }},
      {"TcxComboBox",
       [](TForm& form, TRegions&) {
         auto* c = Place<TcxComboBox>(form);
         for (const char16_t* s : {u"Москва", u"Санкт-Петербург", u"Новосибирск"}) c->Properties()->Items()->Add(s);
         return c;
       },
       [](TControl& c) { return IntToStr(static_cast<TcxComboBox&>(c).ItemIndex()); }},
      {"TcxComboBox, a fixed list",
       [](TForm& form, TRegions&) {
         auto* c = Place<TcxComboBox>(form);
         c->Properties()->SetDropDownListStyle(lsFixedList);
         for (const char16_t* s : {u"Москва", u"Санкт-Петербург", u"Новосибирск"}) c->Properties()->Items()->Add(s);
         c->SetItemIndex(0);
         return c;
       },
       [](TControl& c) { return IntToStr(static_cast<TcxComboBox&>(c).ItemIndex()); }},
      {"TcxLookupComboBox", [](TForm& form, TRegions& regions) { return Lookup(form, regions); }, LookupKey},
      {"TcxLookupComboBox, a fixed list without header",
       [](TForm& form, TRegions& regions) {
         TcxLookupComboBox* c = Lookup(form, regions);
         c->Properties()->SetDropDownListStyle(lsFixedList);
         c->Properties()->ListOptions()->SetShowHeader(false);
         return c;
       },
       LookupKey},
      {"TcxLookupComboBox, posted at once, cleared by Del",
       [](TForm& form, TRegions& regions) {
         TcxLookupComboBox* c = Lookup(form, regions);
         c->Properties()->SetImmediatePost(true);
         c->Properties()->SetClearKey(ShortCut(VK_DELETE, {}));
         c->Properties()->ListOptions()->SetShowHeader(false);
         return c;
       },
       LookupKey},
  };
  return cases;
}

const char* const kExpected[] = {"1", "1", "1", "1", "20", "20", "20"};

}  // namespace

// In a window shown and active: the arrow opens the list, an item clicked is the control's choice
// and the list closes.
TEST(Qt, EveryListControlOpensAtItsArrowAndTakesTheItemClicked) {
  qt_test::TQtSession qt;
  for (std::size_t i = 0; i < Cases().size(); ++i) {
    const TListCase& c = Cases()[i];
    SCOPED_TRACE(c.what);
    TRegions regions;
    TForm form(nullptr);
    form.SetClientWidth(320);
    form.SetClientHeight(80);
    TControl* control = c.make(form, regions);
    qt_test::ShowActive(form);
    ClickArrow(*control);
    QWidget* list = OpenList();
    ASSERT_NE(list, nullptr) << "the arrow opens no list";
    EXPECT_TRUE(ClickItem(list, QStringLiteral("Санкт-Петербург")));
    EXPECT_EQ(OpenList(), nullptr);
    EXPECT_EQ(c.chosen(*control), rtl::Utf8ToString(kExpected[i]));
  }
}

// The same in a modal dialog, as the template's properties and the trigger parameters are shown.
TEST(Qt, EveryListControlOfAModalDialogOpensAtItsArrowAndTakesTheItemClicked) {
  qt_test::TQtSession qt;
  for (std::size_t i = 0; i < Cases().size(); ++i) {
    const TListCase& c = Cases()[i];
    SCOPED_TRACE(c.what);
    TRegions regions;
    TForm dialog(nullptr);
    dialog.SetBorderStyle(bsDialog);
    dialog.SetPosition(poScreenCenter);
    dialog.SetClientWidth(320);
    dialog.SetClientHeight(80);
    TControl* control = c.make(dialog, regions);
    bool opened = false, acted = false;
    String chosen;
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
      QWidget* w = qtui::WidgetOf(dialog);
      if (w == nullptr || !w->isVisible()) return;
      timer->stop();
      timer->deleteLater();
      acted = true;
      ClickArrow(*control);
      if (QWidget* list = OpenList()) {
        opened = true;
        EXPECT_TRUE(ClickItem(list, QStringLiteral("Санкт-Петербург")));
      }
      chosen = c.chosen(*control);
      dialog.SetModalResult(mrOk);
    });
    timer->start(5);
    dialog.ShowModal();
    ASSERT_TRUE(acted);
    EXPECT_TRUE(opened) << "the arrow opens no list";
    EXPECT_EQ(chosen, rtl::Utf8ToString(kExpected[i]));
  }
}

// A read-only combo box keeps its list closed and its item, whatever the mouse, the keys or the
// wheel do, as a read-only drop-down editor does; once editable again its arrow opens the list.
TEST(Qt, AReadOnlyComboKeepsItsListClosedAndItsItem) {
  qt_test::TQtSession qt;
  TForm form(nullptr);
  form.SetClientWidth(320);
  form.SetClientHeight(80);
  auto* kinds = Place<TcxComboBox>(form);
  kinds->Properties()->SetDropDownListStyle(lsFixedList);
  for (const char16_t* s : {u"совпадение", u"вхождение", u"в начале"}) kinds->Properties()->Items()->Add(s);
  kinds->SetItemIndex(0);
  kinds->Properties()->SetReadOnly(true);
  qt_test::ShowActive(form);
  ClickArrow(*kinds);
  EXPECT_EQ(OpenList(), nullptr);
  QWidget* box = qtui::WidgetOf(*kinds);
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Down);
  QTest::keyClick(box, Qt::Key_End);
  QWheelEvent wheel(QPointF(10, 10), box->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(box, &wheel);
  Application->ProcessMessages();
  EXPECT_EQ(kinds->ItemIndex(), 0);
  EXPECT_EQ(qobject_cast<QComboBox*>(box)->currentIndex(), 0) << "the box shows the item it holds";

  kinds->Properties()->SetReadOnly(false);
  ClickArrow(*kinds);
  QWidget* list = OpenList();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(ClickItem(list, QStringLiteral("в начале")));
  EXPECT_EQ(kinds->ItemIndex(), 2);
}
