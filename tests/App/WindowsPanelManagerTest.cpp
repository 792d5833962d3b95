// The strip of window buttons: registration and its order on the strip, activation order, locking,
// the close glyph and close hooks, finding open windows, closing all, and the arrows' arithmetic.

#include "App/WindowsPanelManager.h"

#include "AppTestSupport.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Vcl/UiScript.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using app_test::U8;

namespace {

// The main window's strip as the main window lays it out: 1000 pixels wide, arrows 23 wide.
struct Strip {
  Strip() {
    main.SetBounds(0, 0, 1000, 700);
    sbForms = new TScrollBox(&main);
    sbForms->SetName(u"sbForms");
    sbForms->SetParent(&main);
    sbForms->SetBorderStyle(bsNone);
    sbForms->SetBounds(0, 0, 1000 - 23 - 8, 25);
    sbForms->HorzScrollBar()->SetIncrement(50);
    pnlForms = new TPanel(&main);
    pnlForms->SetName(u"pnlForms");
    pnlForms->SetParent(sbForms);
    pnlForms->SetBounds(0, 0, 10, 23);
    pnlScrollForms = new TPanel(&main);
    pnlScrollForms->SetName(u"pnlScrollForms");
    pnlScrollForms->SetParent(&main);
    pnlScrollForms->SetBounds(1000 - 23, 0, 23, 25);
    iScrollBackward = new TImage(&main);
    iScrollBackward->SetParent(pnlScrollForms);
    iScrollForward = new TImage(&main);
    iScrollForward->SetParent(pnlScrollForms);
    lTitle = new TLabel(&main);
    lTitle->SetParent(&main);
    imgHeader = new TImage(&main);
    imgHeader->SetParent(&main);
    main.Show();
    man = std::make_unique<TWindowsPanelManager>(pnlForms, sbForms, iScrollBackward, iScrollForward, lTitle, imgHeader,
                                                 pnlScrollForms);
  }
  ~Strip() {
    man.reset();
    windows.clear();
  }

  TForm* Window(const char16_t* name, const char16_t* caption) {
    windows.push_back(std::make_unique<TForm>(nullptr));
    TForm* f = windows.back().get();
    f->SetName(name);
    f->SetCaption(caption);
    return f;
  }
  // Closes the window as the windows themselves do at exit.
  static TFormCloseCallback Closer(TCustomForm* f) {
    return TFormCloseCallback([f] {
      f->Close();
      return true;
    });
  }
  // The captions on the strip from left to right.
  std::string StripText() const {
    std::vector<std::pair<int, std::string>> shown;
    for (int i = 0; i < man->Count(); ++i)
      shown.emplace_back(man->Items(i)->Panel->Left(), U8(man->Items(i)->Edit->Text()));
    std::sort(shown.begin(), shown.end());
    std::string out;
    for (const auto& [left, text] : shown) out += (out.empty() ? "" : ",") + text;
    return out;
  }
  std::string Current() const { return man->CurrentButton() ? U8(man->CurrentButton()->Form->Caption()) : "-"; }

  app_test::UserWorld user;
  vcl::TUiScript ui;
  TForm main{nullptr};
  TScrollBox* sbForms;
  TPanel* pnlForms;
  TPanel* pnlScrollForms;
  TImage* iScrollBackward;
  TImage* iScrollForward;
  TLabel* lTitle;
  TImage* imgHeader;
  std::vector<std::unique_ptr<TForm>> windows;
  std::unique_ptr<TWindowsPanelManager> man;
};

}  // namespace

TEST(App, WindowStripRegistersWindowsNewestLeftmost) {
  Strip s;
  TForm* a = s.Window(u"A", u"Клиенты");
  TForm* b = s.Window(u"B", u"Договоры");
  TForm* c = s.Window(u"C", u"Претензии");
  s.man->AddNewForm(a, true, true, false, nullptr, 1);
  s.man->AddNewForm(b, true, true, false, nullptr, 2);
  s.man->AddNewForm(c, false, true, false, nullptr, 3);
  EXPECT_EQ(s.StripText(), "Претензии,Договоры,Клиенты");
  EXPECT_EQ(s.man->Items(0)->Form, a) << "the list keeps registration order";
  EXPECT_EQ(s.Current(), "Договоры");
  EXPECT_EQ(s.lTitle->Caption(), u"Договоры");
  EXPECT_FALSE(a->Visible());
  EXPECT_TRUE(b->Visible());
  EXPECT_TRUE(s.man->Items(2)->Rotating) << "not yet painted";
  EXPECT_FALSE(s.man->Items(1)->Rotating);
  EXPECT_EQ(s.man->Items(0)->Shape->Name(), u"shp1");

  // The same window again: its id changes, no second button; with activate its closable flag too.
  s.man->AddNewForm(c, false, false, false, nullptr, 30);
  EXPECT_EQ(s.man->Count(), 3);
  EXPECT_EQ(s.man->Items(2)->Id, 30);
  EXPECT_TRUE(s.man->Items(2)->Closable);
  s.man->AddNewForm(c, true, false, false, nullptr, 31);
  EXPECT_FALSE(s.man->Items(2)->Closable);
  EXPECT_EQ(s.Current(), "Претензии");
  EXPECT_FALSE(s.man->Items(2)->Rotating);

  // Hovering lights a button and shows its glyph; leaving puts it back unless it is current.
  s.man->ButtonMouseEnter(s.man->Items(0)->Edit);
  EXPECT_EQ(s.man->Items(0)->Shape->Brush()->Color(), clWhite);
  s.man->ButtonMouseLeave(s.man->Items(0)->Edit);
  EXPECT_EQ(s.man->Items(0)->Shape->Brush()->Color(), kButtonIdleColor);
  s.man->ButtonMouseLeave(s.man->Items(2)->Edit);
  EXPECT_EQ(s.man->Items(2)->Shape->Brush()->Color(), clWhite);
}

TEST(App, WindowStripReturnsToTheMostRecentlyUsedWindow) {
  Strip s;
  TForm* a = s.Window(u"A", u"A");
  TForm* b = s.Window(u"B", u"B");
  TForm* c = s.Window(u"C", u"C");
  for (TForm* f : {a, b, c}) s.man->AddNewForm(f, true, true, false, Strip::Closer(f));
  s.man->ButtonClick(s.man->Items(0)->Image);  // A
  std::vector<int> orders;
  for (int i = 0; i < 3; ++i) orders.push_back(s.man->Items(i)->ActivationOrder);
  EXPECT_EQ(orders, (std::vector<int>{0, 2, 1}));
  a->Close();  // the previously used window comes back, not the neighbour
  EXPECT_EQ(s.Current(), "C");
  EXPECT_EQ(s.StripText(), "C,B");
  EXPECT_TRUE(c->Visible());
  EXPECT_EQ(a->OnClose, TCloseEvent()) << "the window has its own handlers back";
  delete s.windows[1].release();  // B destroyed while on the strip
  EXPECT_EQ(s.StripText(), "C");
  EXPECT_EQ(s.Current(), "C");
}

TEST(App, WindowStripLockedWindowKeepsTheStrip) {
  Strip s;
  TForm* a = s.Window(u"A", u"A");
  TForm* b = s.Window(u"B", u"B");
  s.man->AddNewForm(a, true, true, false, nullptr, 5);
  s.man->AddNewForm(b, true, true, true, nullptr, 6);
  s.man->ButtonClick(s.man->Items(0)->Edit);
  EXPECT_EQ(s.Current(), "B");
  EXPECT_EQ(s.ui.Beeps(), 1);
  EXPECT_TRUE(s.man->ShowExistingForm(u"TForm", u"", true, 5));
  EXPECT_EQ(s.Current(), "B");
  s.man->CloseButtonClick(s.man->Items(0)->Edit, 0);
  EXPECT_EQ(s.ui.Beeps(), 2);
  EXPECT_EQ(s.man->PendingClose(), nullptr);
}

TEST(App, WindowStripCloseGlyphAndCloseQuery) {
  Strip s;
  TForm* keep = s.Window(u"Keep", u"Несносимое");
  TForm* go = s.Window(u"Go", u"Закрываемое");
  s.man->AddNewForm(keep, true, false, false);
  s.man->AddNewForm(go, true, true, false, nullptr, 0, false);
  EXPECT_FALSE(s.man->Items(1)->Edit->Properties()->Buttons()->Items(0)->Visible()) << "asked without a glyph";

  s.man->CloseButtonClick(s.man->Items(0)->Edit, 0);
  EXPECT_EQ(s.man->PendingClose(), nullptr) << "not closable";
  keep->Close();
  EXPECT_EQ(s.man->Count(), 2) << "its close query refuses";
  keep->OnCloseQuery = TCloseQueryEvent();
  s.man->Items(0)->OldOnCloseQuery = TCloseQueryEvent([](TObject*, bool& canClose) { canClose = true; });
  keep->OnCloseQuery = TCloseQueryEvent(s.man.get(), &TWindowsPanelManager::OnFormCloseQuery);
  bool canClose = false;
  keep->OnCloseQuery(keep, canClose);
  EXPECT_TRUE(canClose) << "the window's own handler has the last word";

  // The glyph closes on the next tick of the timer, after the click has returned.
  rtl::ManualClock clock;
  rtl::ScopedClock scopedClock(clock);
  s.man->CloseButtonClick(s.man->Items(1)->Edit, 0);
  EXPECT_EQ(s.man->PendingClose(), go);
  EXPECT_EQ(s.man->Count(), 2);
  clock.Advance(100);
  Application->ProcessMessages();
  EXPECT_EQ(s.man->PendingClose(), nullptr);
  EXPECT_EQ(s.man->Count(), 1);
  EXPECT_FALSE(s.man->CloseTimer()->Enabled());

  // A window whose own close handler keeps it open keeps its button.
  keep->OnClose = TCloseEvent();
  s.man->Items(0)->OldOnClose = TCloseEvent([](TObject*, TCloseAction& action) { action = caNone; });
  keep->OnClose = TCloseEvent(s.man.get(), &TWindowsPanelManager::OnFormClose);
  TCloseAction action = caHide;
  keep->OnClose(keep, action);
  EXPECT_EQ(s.man->Count(), 1);
}

TEST(App, WindowStripClosesAllWindowsThatLetItAndStopsAtARefusal) {
  struct Case {
    const char* what;
    std::vector<const char*> answers;  // per window: "yes", "no", "throws", "none" (no callback)
    bool result;
    const char* left;
  };
  const Case cases[] = {
      {"all close", {"yes", "yes", "yes"}, true, ""},
      {"the second refuses: the walk stops there", {"yes", "no", "yes"}, false, "3,2"},
      {"windows without a callback stay", {"none", "yes", "none"}, true, "3,1"},
      {"an error goes on with the next window and is reported", {"throws", "yes", "yes"}, false, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Strip s;
    const char16_t* names[] = {u"1", u"2", u"3"};
    std::vector<int> asked;
    for (int i = 0; i < 3; ++i) {
      TForm* f = s.Window((String(u"W") + names[i]).c_str(), names[i]);
      const std::string answer = c.answers[static_cast<std::size_t>(i)];
      TFormCloseCallback callback;
      if (answer != "none")
        callback = TFormCloseCallback([f, answer, i, &asked] {
          asked.push_back(i + 1);
          if (answer == "throws") throw Exception(u"сбой сохранения");
          if (answer == "no") return false;
          f->Close();
          return true;
        });
      s.man->AddNewForm(f, true, true, false, callback);
    }
    EXPECT_EQ(s.man->CloseAllForms(), c.result);
    EXPECT_EQ(s.StripText(), c.left);
    EXPECT_EQ(asked.empty() ? 0 : asked.front(), c.answers[0] == std::string("none") ? 2 : 1) << "the oldest first";
  }
}

TEST(App, WindowStripFindsOpenWindowsByClassIdAndName) {
  Strip s;
  TForm* contract = s.Window(u"frmContract", u"Договор 7");
  TForm* browser = s.Window(u"frmBrowser", u"Клиенты");
  s.man->AddNewForm(contract, true, true, false, nullptr, 7);
  s.man->AddNewForm(browser, true, true, false, nullptr, 0, true, nullptr,
                    TFormIdentityEvent([](String& cls, double& id, String&) {
                      cls = u"TfrmRecordBrowser";
                      id = 1;
                    }));
  struct Case {
    const char16_t* cls;
    const char16_t* name;
    double id;
    TForm* found;
  };
  const Case cases[] = {
      {u"TForm", u"", 7, contract},        {u"TForm", u"frmContract", 7, contract},
      {u"TForm", u"frmOther", 7, nullptr}, {u"TForm", u"", 8, nullptr},
      {u"tform", u"", 7, nullptr},         {u"TfrmRecordBrowser", u"", 1, browser},
      {u"TForm", u"", 0, nullptr},  // the browser reports itself, not its class
  };
  for (const Case& c : cases) {
    TWindowsPanelManagerButton* button = s.man->FindForm(c.cls, c.name, c.id);
    EXPECT_EQ(button ? button->Form : nullptr, c.found) << U8(c.cls) << ' ' << U8(c.name) << ' ' << c.id;
  }
  s.man->Items(0)->Closable = false;
  EXPECT_TRUE(s.man->ShowExistingForm(u"TForm", u"", true, 7));
  EXPECT_EQ(s.Current(), "Договор 7");
  EXPECT_TRUE(s.man->Items(0)->Closable);
  EXPECT_FALSE(s.man->ShowExistingForm(u"TForm", u"", true, 70));
}

TEST(App, WindowStripArrowsAppearWhenTheButtonsOverflow) {
  Strip s;
  std::vector<TForm*> forms;
  const auto add = [&] {
    TForm* f = s.Window((u"W" + IntToStr(int(forms.size()))).c_str(), u"окно");
    forms.push_back(f);
    s.man->AddNewForm(f, true, true, false);
    s.pnlForms->SetWidth(s.man->Count() * kStripButtonWidth);
  };
  for (int i = 0; i < 6; ++i) add();
  EXPECT_FALSE(s.pnlScrollForms->Visible()) << "900 pixels fit";
  add();
  ASSERT_TRUE(s.pnlScrollForms->Visible()) << "1050 pixels do not";
  EXPECT_EQ(s.man->ScrollEnd(), 7 * 150 + 23 - 1000 + 8);
  EXPECT_TRUE(s.iScrollForward->Visible());
  EXPECT_FALSE(s.iScrollBackward->Visible());
  s.iScrollForward->Click();
  EXPECT_EQ(s.sbForms->HorzScrollBar()->Position(), 50);
  EXPECT_TRUE(s.iScrollForward->Visible());
  EXPECT_TRUE(s.iScrollBackward->Visible());
  s.iScrollForward->Click();
  EXPECT_EQ(s.sbForms->HorzScrollBar()->Position(), 81);
  EXPECT_FALSE(s.iScrollForward->Visible());
  s.iScrollBackward->Click();
  s.iScrollBackward->Click();
  EXPECT_EQ(s.sbForms->HorzScrollBar()->Position(), 0);
  EXPECT_FALSE(s.iScrollBackward->Visible());
  forms.back()->Close();
  EXPECT_FALSE(s.pnlScrollForms->Visible());
}

TEST(App, WindowStripGivesTheWindowsTheirHandlersBack) {
  Strip s;
  TForm* f = s.Window(u"F", u"F");
  int ownCloses = 0;
  int ownDestroys = 0;
  f->OnClose = TCloseEvent([&](TObject*, TCloseAction&) { ++ownCloses; });
  f->OnDestroy = TNotifyEvent([&](TObject*) { ++ownDestroys; });
  const TCloseEvent ownClose = f->OnClose;
  const TNotifyEvent ownDestroy = f->OnDestroy;
  s.man->AddNewForm(f, true, true, false);
  f->Close();  // the window's own handler runs through the hook, and the button goes
  EXPECT_EQ(ownCloses, 1);
  EXPECT_EQ(s.man->Count(), 0);
  EXPECT_EQ(f->OnClose, ownClose);
  EXPECT_EQ(f->OnDestroy, ownDestroy);
  s.man->AddNewForm(f, true, true, false);
  s.man.reset();  // the strip goes first: the window keeps working on its own
  EXPECT_EQ(f->OnClose, ownClose);
  EXPECT_EQ(f->OnDestroy, ownDestroy);
  s.windows.clear();
  EXPECT_EQ(ownDestroys, 1);
}
