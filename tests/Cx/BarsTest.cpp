#include "Platform/Cx/dxBar.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/ImgList.h"
#include "Platform/Vcl/TypInfo.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The main window's menu as the shell builds it: one bar, submenus holding buttons.
struct MenuWindow {
  std::unique_ptr<TForm> form = std::make_unique<TForm>(nullptr);
  TdxBarManager* bm = new TdxBarManager(form.get());
  TImageList* images = new TImageList(form.get());
  std::vector<String> clicks;

  MenuWindow() {
    bm->SetName(u"bm");
    images->SetSize(24, 24);
    bm->SetImages(images);
    bm->SetStyle(bmsFlat);
    bm->SetCanCustomize(false);
    bm->SetAllowReset(false);
    bm->SetHideEmptyBars(true);
    TdxBar* bar = bm->Bars()->Add();
    bar->SetName(u"bmBar1");
    bar->SetCaption(u"Главное меню");
    bar->SetDockingStyle(dsTop);
    bar->SetOneOnRow(true);
    bar->SetUseRestSpace(true);
  }

  TdxBar* MainBar() const { return bm->Bars()->Items(0); }

  void Clear() {
    bm->CloseAll();
    MainBar()->SetVisible(false);
    MainBar()->ItemLinks()->Clear();
    while (bm->ItemCount() > 0) delete bm->Items(bm->ItemCount() - 1);
    bm->Categories()->Clear();
  }

  // Three submenus of three buttons each, the first button of each after a separator.
  void Build() {
    Clear();
    bm->Categories()->Add(u"Созданы системой");
    for (int s = 1; s <= 3; ++s) {
      auto* sub = new TdxBarSubItem(bm);
      sub->SetName(u"mimc" + IntToStr(s));
      sub->SetCaption(u"Раздел " + IntToStr(s));
      MainBar()->ItemLinks()->Add(sub)->SetVisible(true);
      for (int b = 1; b <= 3; ++b) {
        auto* button = new TdxBarButton(bm);
        button->SetName(u"mimc" + IntToStr(s * 10 + b));
        button->SetCaption(u"Пункт " + IntToStr(s * 10 + b));
        button->SetImageIndex(b);
        button->OnClick = TNotifyEvent([this](TObject* sender) {
          clicks.push_back(static_cast<TComponent*>(sender)->Name());
        });
        TdxBarItemLink* link = sub->ItemLinks()->Add(button);
        link->SetBeginGroup(b == 1);
      }
    }
    MainBar()->SetVisible(true);
  }
};

}  // namespace

TEST(Cx, BarManagerBuildsRebuildsAndClearsItsMenu) {
  MenuWindow w;
  w.Build();
  EXPECT_EQ(w.bm->ItemCount(), 12);
  EXPECT_EQ(w.MainBar()->ItemLinks()->Count(), 3);
  EXPECT_EQ(w.bm->Categories()->Count(), 1);
  EXPECT_EQ(w.form->FindComponent(u"bm")->FindComponent(u"mimc23")->ClassName(), u"TdxBarButton");
  ASSERT_NE(w.bm->DockControl(), nullptr);
  EXPECT_EQ(w.bm->DockControl()->Parent(), w.form.get());
  EXPECT_EQ(w.bm->DockControl()->Align(), alTop);
  EXPECT_GT(w.bm->DockControl()->Height(), 0);

  w.Build();  // again: the old items go, nothing is doubled
  EXPECT_EQ(w.bm->ItemCount(), 12);
  EXPECT_EQ(w.bm->ComponentCount(), 13);  // the items and the dock control
  w.Clear();
  EXPECT_EQ(w.bm->ItemCount(), 0);
  EXPECT_EQ(w.MainBar()->ItemLinks()->Count(), 0);
  // An empty bar is hidden by the manager, and so is the dock.
  w.MainBar()->SetVisible(true);
  EXPECT_FALSE(w.MainBar()->Showing());
  EXPECT_EQ(w.bm->DockControl()->Height(), 0);
}

TEST(Cx, FreedItemsLeaveNoLinksBehind) {
  MenuWindow w;
  w.Build();
  auto* sub = static_cast<TdxBarSubItem*>(w.bm->FindComponent(u"mimc2"));
  auto* button = static_cast<TdxBarButton*>(w.bm->FindComponent(u"mimc21"));
  TdxBarPopupMenu popup(w.form.get());
  popup.SetBarManager(w.bm);
  popup.ItemLinks()->Add(button);
  EXPECT_EQ(button->LinkCount(), 2);
  delete button;
  EXPECT_EQ(sub->ItemLinks()->Count(), 2);
  EXPECT_EQ(popup.ItemLinks()->Count(), 0);
  delete sub;  // its own links go with it, the buttons stay
  EXPECT_EQ(w.MainBar()->ItemLinks()->Count(), 2);
  EXPECT_NE(w.bm->FindComponent(u"mimc22"), nullptr);
}

TEST(Cx, ItemLinksInsertAtTopMoveAndGroup) {
  MenuWindow w;
  w.Build();
  auto* alerts = new TdxBarSubItem(w.bm);
  alerts->SetName(u"mimcAlerts");
  alerts->SetCaption(u" ");
  alerts->SetImageIndex(0);
  w.MainBar()->ItemLinks()->Add(alerts);
  std::vector<TdxBarButton*> buttons;
  for (int i = 0; i < 3; ++i) {
    auto* b = new TdxBarButton(w.form.get());
    b->SetName(u"mimc5_" + IntToStr(i));
    b->SetBarManager(w.bm);
    TdxBarItemLink* link = alerts->ItemLinks()->Insert(0);
    link->SetItem(b);
    buttons.push_back(b);
  }
  // Newest first.
  EXPECT_EQ(alerts->ItemLinks()->Items(0)->Item(), buttons[2]);
  EXPECT_EQ(alerts->ItemLinks()->Items(2)->Item(), buttons[0]);
  alerts->ItemLinks()->Items(2)->SetIndex(0);
  EXPECT_EQ(alerts->ItemLinks()->Items(0)->Item(), buttons[0]);
  EXPECT_EQ(alerts->ItemLinks()->Items(0)->Index(), 0);
  alerts->ItemLinks()->Items(1)->SetVisible(false);
  EXPECT_EQ(alerts->ItemLinks()->VisibleItemCount(), 2);
  buttons[0]->SetVisible(ivNever);
  EXPECT_EQ(alerts->ItemLinks()->VisibleItemCount(), 1);
  EXPECT_EQ(GetPropValue(alerts->ItemLinks()->Items(0), u"BeginGroup").AsBoolean(), false);
  EXPECT_THROW(alerts->ItemLinks()->Insert(9), EListError);
}

TEST(Cx, ClickingAnItemClosesTheOpenMenuAndReachesItsHandler) {
  MenuWindow w;
  w.Build();
  auto* sub = static_cast<TdxBarSubItem*>(w.bm->FindComponent(u"mimc3"));
  auto* button = static_cast<TdxBarButton*>(w.bm->FindComponent(u"mimc32"));
  sub->Click();
  EXPECT_TRUE(sub->DroppedDown());
  EXPECT_EQ(w.bm->OpenMenu(), sub);
  button->Click();
  EXPECT_EQ(w.clicks, std::vector<String>{u"mimc32"});
  EXPECT_EQ(w.bm->OpenMenu(), nullptr);

  button->SetEnabled(false);
  button->Click();
  EXPECT_EQ(w.clicks.size(), 1u);

  // The handler can be read and replaced by name, as the menu builder does.
  auto handler = GetEventProp<TNotifyEvent>(button, u"OnClick");
  EXPECT_TRUE(static_cast<bool>(handler));
  button->SetEnabled(true);
  auto* other = static_cast<TdxBarButton*>(w.bm->FindComponent(u"mimc11"));
  SetEventProp(other, u"OnClick", handler);
  other->Click();
  EXPECT_EQ(w.clicks.back(), u"mimc11");

  // A menu freed while open is no longer the open one.
  sub->Click();
  delete sub;
  EXPECT_EQ(w.bm->OpenMenu(), nullptr);
}

TEST(Cx, BarManagerFreedBeforeItsItemsLetsThemGo) {
  TForm form(nullptr);
  auto* bm = new TdxBarManager(&form);
  bm->Bars()->Add()->ItemLinks();
  auto* button = new TdxBarButton(&form);
  button->SetBarManager(bm);
  bm->Bars()->Items(0)->ItemLinks()->Add(button);
  auto* images = new TImageList(&form);
  bm->SetImages(images);
  delete images;
  EXPECT_EQ(bm->Images(), nullptr);
  delete bm;
  EXPECT_EQ(button->BarManager(), nullptr);
  button->Click();  // no manager: still fine
}
