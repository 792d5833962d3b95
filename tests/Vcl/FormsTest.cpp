/*
 * Drives forms, dialogs, menus, timers and the message queue with no user at the screen. Where a
 * person would act, a test queues steps or answers on a TUiScript first, and the modal loop, popup
 * or message box started next takes them. Work put off by Post, Release or another thread runs
 * when ProcessMessages is called, so tests compare the state before and after that call.
 * Application, Screen and the dialog host are shared by the whole process, which is why several
 * tests put titles, handlers or the main form back before they end.
 */
#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/Clipbrd.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/Menus.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Platform/Vcl/UiScript.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

// A form that says when it is gone.
class TWatchedForm : public TForm {
 public:
  // Clearing the flag here lets one variable serve several forms in turn, as when the release test
  // reuses it after its first form has set it to true.
  TWatchedForm(TComponent* owner, bool& gone) : TForm(owner), gone_(gone) { gone_ = false; }
  ~TWatchedForm() override { gone_ = true; }

 private:
  // Refers to a local of the test, which must outlive the form because the destructor writes to
  // it.
  bool& gone_;
};

}  // namespace

TEST(Vcl, ReleaseWaitsForTheMessageQueue) {
  bool gone = false;
  auto* form = new TWatchedForm(Application, gone);
  // Counted after the form has joined its owner, so losing the form must bring the count to before
  // - 1.
  int before = Application->ComponentCount();
  form->Release();
  EXPECT_FALSE(gone);  // handlers on the stack may still use it
  Application->ProcessMessages();
  EXPECT_TRUE(gone);
  EXPECT_EQ(Application->ComponentCount(), before - 1);

  // A form destroyed before the queue runs takes its release with it.
  auto* early = new TWatchedForm(nullptr, gone);
  early->Release();
  // Releasing twice is allowed. Whatever the two calls queued must vanish with the form, so the
  // posted count is zero without any ProcessMessages call.
  early->Release();
  delete early;
  EXPECT_EQ(Application->PostedCount(), 0);
}

TEST(Vcl, CloseFollowsTheCloseAction) {
  struct Case {
    TCloseAction action;
    bool canClose;
    bool visibleAfter;
    bool goneAfterQueue;
  };
  // The fourth case refuses in OnCloseQuery, so its caHide never takes effect and the form stays
  // visible. The caFree case is the one where the queue destroys the form.
  for (const Case& c : {Case{caHide, true, false, false}, Case{caFree, true, false, true},
                        Case{caNone, true, true, false}, Case{caHide, false, true, false},
                        Case{caMinimize, true, true, false}}) {
    bool gone = false;
    // With no owner, the form is freed either by the queue after caFree or by the delete at the
    // end of the iteration.
    auto* form = new TWatchedForm(nullptr, gone);
    form->OnCloseQuery = TCloseQueryEvent([&](TObject*, bool& canClose) { canClose = c.canClose; });
    form->OnClose = TCloseEvent([&](TObject*, TCloseAction& action) {
      EXPECT_EQ(action, caHide);  // the default for an ordinary window
      action = c.action;
    });
    form->Show();
    form->Close();
    Application->ProcessMessages();
    EXPECT_EQ(gone, c.goneAfterQueue) << c.action;
    // After caFree the pointer is dangling, so the form may be read and deleted only when the flag
    // shows that it still exists.
    if (!gone) {
      EXPECT_EQ(form->Visible(), c.visibleAfter) << c.action;
      if (c.action == caMinimize && c.canClose) {
        EXPECT_EQ(form->WindowState(), wsMinimized);
      }
      delete form;
    }
  }

  // Closing the main form ends the application's loop.
  auto main = std::make_unique<TForm>(nullptr);
  Application->SetMainForm(main.get());
  main->Close();
  EXPECT_TRUE(Application->Terminated());
  // The main form is detached before its unique_ptr destroys it, and the terminated state is
  // cleared so that later tests find a running application.
  Application->SetMainForm(nullptr);
  Application->ResetTerminated();
}

TEST(Vcl, ModalLoopsAreScripted) {
  vcl::TUiScript ui;
  auto form = std::make_unique<TForm>(nullptr);
  auto* edit = new TEdit(form.get());
  edit->SetName(u"edtName");
  edit->SetParent(form.get());
  auto* ok = new TButton(form.get());
  ok->SetParent(form.get());
  ok->SetModalResult(mrOk);

  // Act inside the loop: type a name, press OK.
  ui.OnModal([](TCustomForm& f) {
    EXPECT_TRUE(f.Modal());
    EXPECT_EQ(Application->ModalLevel(), 1);
    static_cast<TEdit*>(f.FindComponent(u"edtName"))->SetText(u"Иванов");
    // Controls are numbered in the order of SetParent: the edit is 0 and the OK button 1. The
    // click passes the button's mrOk to the form, which ends the loop.
    static_cast<TButton*>(f.Controls(1))->Click();
  });
  EXPECT_EQ(form->ShowModal(), mrOk);
  EXPECT_FALSE(form->Visible());
  EXPECT_FALSE(form->Modal());
  EXPECT_EQ(edit->Text(), u"Иванов");

  // Close in a modal loop cancels; OnClose with caNone keeps it open for the next step.
  int closeCalls = 0;
  // The first step calls Close and gets caNone, so the loop goes on to the second step, which sets
  // mrYes. That result passes through OnClose as well, this time with the action untouched, which
  // makes two calls in all.
  form->OnClose = TCloseEvent([&](TObject*, TCloseAction& action) {
    if (++closeCalls == 1) action = caNone;
  });
  ui.OnModal([](TCustomForm& f) { f.Close(); });
  ui.OnModal([](TCustomForm& f) { f.SetModalResult(mrYes); });
  EXPECT_EQ(form->ShowModal(), mrYes);
  EXPECT_EQ(closeCalls, 2);
  EXPECT_EQ(ui.PendingSteps(), 0);

  // A loop with nothing to do fails loudly instead of hanging, and leaves the form hidden.
  EXPECT_THROW(form->ShowModal(), EInvalidOperation);
  EXPECT_FALSE(form->Visible());
  EXPECT_FALSE(form->Modal());
  EXPECT_THROW({
    form->Show();
    form->ShowModal();
  }, EInvalidOperation);
  form->Hide();

  // Freeing from the modal loop: the form lives until the queue is processed.
  bool gone = false;
  // The test never deletes this form: caFree hands it to the queue. ShowModal can therefore still
  // return mrCancel from a living object, and ProcessMessages destroys it afterwards.
  auto* dialog = new TWatchedForm(nullptr, gone);
  dialog->OnClose = TCloseEvent([](TObject*, TCloseAction& action) { action = caFree; });
  ui.OnModal([](TCustomForm& f) { f.SetModalResult(mrCancel); });
  EXPECT_EQ(dialog->ShowModal(), mrCancel);
  EXPECT_FALSE(gone);
  Application->ProcessMessages();
  EXPECT_TRUE(gone);
}

TEST(Vcl, MessageBoxesReturnTheChosenButton) {
  vcl::TUiScript ui;
  Application->SetTitle(u"Клиент");
  // Answers are used up in the order given, one for each box: IDNO for the first, IDCANCEL for the
  // second. The two boxes after them find no answer left and fall back to their default button.
  ui.Answer(IDNO).Answer(IDCANCEL);
  EXPECT_EQ(Application->MessageBox(u"Сохранить?", u"Внимание", MB_YESNOCANCEL | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(Application->MessageBox(u"Сохранить?", u"Внимание", 0x23), IDCANCEL);
  // Unscripted: the default button (No for 0x124).
  EXPECT_EQ(Application->MessageBox(u"Удалить?", u"Внимание", 0x124), IDNO);
  EXPECT_EQ(Application->MessageBox(u"Ошибка", u"Внимание", 0x10), IDOK);
  // An answer the box does not offer is a fault of the script.
  ui.Answer(IDYES);
  EXPECT_THROW(Application->MessageBox(u"Ошибка", u"Внимание", MB_OK), EInvalidOperation);

  ShowMessage(u"Файл сохранен");
  // Six dialogs were requested but five are recorded: the box that threw over IDYES leaves no
  // entry, so ShowMessage has index 4.
  ASSERT_EQ(ui.Shown().size(), 5u);
  EXPECT_EQ(ui.Shown()[0].Request.Flags, 0x23);
  // The record holds the button that was returned, even when it was the default and not a scripted
  // answer.
  EXPECT_EQ(ui.Shown()[2].Answer, IDNO);
  EXPECT_EQ(ui.Shown()[4].Request.Kind, vcl::TDialogKind::ShowMessage);
  // ShowMessage takes no caption of its own and uses the application title set at the top of the
  // test.
  EXPECT_EQ(ui.Shown()[4].Request.Caption, u"Клиент");

  // In strict mode a box without a scripted answer throws, where the same situation earlier gave
  // the default button.
  ui.SetStrict(true);
  EXPECT_THROW(Application->MessageBox(u"?", u"", MB_YESNO), EInvalidOperation);

  // Without a host nothing is shown and the default button comes back.
  vcl::SetDialogHost(nullptr);
  EXPECT_EQ(Application->MessageBox(u"?", u"", MB_YESNO | MB_DEFBUTTON2), IDNO);
  // The host is one pointer for the process, so the script is put back after the part that runs
  // without it.
  vcl::SetDialogHost(&ui);
  Application->SetTitle(u"");
}

TEST(Vcl, EscapedExceptionsGoToTheApplication) {
  vcl::TUiScript ui;
  Application->SetTitle(u"Клиент");
  Application->Post([] { throw Exception(u"Нет связи с сервером"); });
  Application->Post([] { Abort(); });
  Application->Post([] { throw Exception(u"Готово."); });
  // One call runs all three closures, so an exception in one does not stop those behind it. Two
  // dialogs appear because Abort raises a silent exception. The shown text gains a full stop if it
  // lacks one: the first message gets it, the last already ends in one and stays as it is.
  Application->ProcessMessages();
  ASSERT_EQ(ui.Shown().size(), 2u);
  EXPECT_EQ(ui.Shown()[0].Request.Kind, vcl::TDialogKind::Exception);
  EXPECT_EQ(ui.Shown()[0].Request.Text, u"Нет связи с сервером.");
  EXPECT_EQ(ui.Shown()[0].Request.Caption, u"Клиент");
  EXPECT_EQ(ui.Shown()[0].Request.Flags, MB_OK | MB_ICONSTOP);
  EXPECT_EQ(ui.Shown()[1].Request.Text, u"Готово.");

  String seen;
  // A handler replaces the dialog and receives the message as it was thrown, with no full stop
  // added.
  Application->OnException = TExceptionEvent([&](TObject*, const Exception& e) { seen = e.Message(); });
  Application->Post([] { throw EConvertError(u"'x' is not a valid integer value"); });
  Application->ProcessMessages();
  EXPECT_EQ(seen, u"'x' is not a valid integer value");
  // The handler writes to the local variable seen, so it must be removed before the test returns.
  Application->OnException = nullptr;
  Application->SetTitle(u"");
}

TEST(Vcl, OtherThreadsReachTheMainThreadThroughTheQueue) {
  vcl::TUiScript ui;
  ui.Answer(IDYES);
  auto form = std::make_unique<TForm>(nullptr);
  std::atomic<int> answer{0};
  std::atomic<bool> done{false};
  // Synchronize blocks the worker until the main thread runs its closure, so the caption is set
  // before the message box is asked for. The flag done is set last, once the answer is stored.
  std::thread worker([&] {
    TThread::Synchronize([&] { form->SetCaption(u"Загрузка"); });
    answer = Application->MessageBox(u"Продолжить?", u"", MB_YESNO);
    done = true;
  });
  while (!done) Application->ProcessMessages();
  // Joining is possible only after the loop has pumped the queue until done. Joining earlier would
  // leave the worker waiting for the main thread and the main thread waiting for the worker.
  worker.join();
  EXPECT_EQ(form->Caption(), u"Загрузка");
  EXPECT_EQ(answer.load(), IDYES);
  ASSERT_EQ(ui.Shown().size(), 1u);
}

TEST(Vcl, TimersFireFromTheMessageLoopOnTheProcessClock) {
  // Declared before the scope and the timer's owner, so the clock is destroyed after both of them.
  rtl::ManualClock clock;
  rtl::ScopedClock scoped(clock);
  auto owner = std::make_unique<TComponent>(nullptr);
  auto* timer = new TTimer(owner.get());
  timer->SetInterval(700);
  int ticks = 0;
  timer->OnTimer = TNotifyEvent([&](TObject*) { ++ticks; });

  Application->ProcessMessages();
  EXPECT_EQ(ticks, 0);
  // One unit short of the interval of 700 gives no tick; the next Advance(1) reaches it exactly
  // and gives the first.
  clock.Advance(699);
  Application->ProcessMessages();
  EXPECT_EQ(ticks, 0);
  clock.Advance(1);
  Application->ProcessMessages();
  EXPECT_EQ(ticks, 1);
  // 5000 covers seven whole intervals of 700, yet the count rises by one, from 1 to 2.
  clock.Advance(5000);  // missed ticks come as one, as the original's timer messages did
  Application->ProcessMessages();
  EXPECT_EQ(ticks, 2);

  timer->SetEnabled(false);
  clock.Advance(1000);
  Application->ProcessMessages();
  EXPECT_EQ(ticks, 2);
  timer->SetEnabled(true);
  // The timer is enabled again and then deleted directly, though it has an owner. The 1000 that
  // follow would make a live timer due, so an unchanged count shows that it left the clock's
  // reach.
  delete timer;
  clock.Advance(1000);
  Application->ProcessMessages();
  EXPECT_EQ(ticks, 2);
}

TEST(Vcl, PopupMenusAreScripted) {
  vcl::TUiScript ui;
  auto form = std::make_unique<TForm>(nullptr);
  auto* menu = new TPopupMenu(form.get());
  menu->SetName(u"popCLIENTS");
  String clicked;
  for (const char16_t* caption : {u"&Открыть", u"Удалить"}) {
    auto* item = new TMenuItem(form.get());
    item->SetCaption(caption);
    item->OnClick = TNotifyEvent([&clicked, item](TObject*) { clicked = item->Caption(); }, item);
    menu->Items()->Add(item);
  }
  // Find ignores the accelerator mark, so the name without "&" finds the item, while Caption still
  // returns the text with it.
  ui.OnPopup([](TPopupMenu& m) { m.Items()->Find(u"Открыть")->Click(); });
  menu->Popup(100, 200);
  EXPECT_EQ(clicked, u"&Открыть");
  EXPECT_EQ(menu->PopupX(), 100);

  // An item may free the whole menu from its click.
  menu->Items()->Items(1)->OnClick = TNotifyEvent([menu](TObject*) { menu->Free(); });
  ui.OnPopup([](TPopupMenu& m) { m.Items()->Items(1)->Click(); });
  menu->Popup(0, 0);
  // The menu pointer is dangling by now, so the form is asked by name instead.
  EXPECT_EQ(form->FindComponent(u"popCLIENTS"), nullptr);
}

TEST(Vcl, BeepsAndClipboard) {
  vcl::TUiScript ui;
  // The application's counter runs on across tests, so the difference is checked; the new script
  // starts its own count at zero.
  int before = Application->BeepCount();
  Beep();
  Beep();
  EXPECT_EQ(ui.Beeps(), 2);
  EXPECT_EQ(Application->BeepCount(), before + 2);
  Clipboard()->SetAsText(u"Empty");
  EXPECT_EQ(Clipboard()->AsText(), u"Empty");
  Screen->SetCursor(crHourGlass);
  EXPECT_EQ(Screen->Cursor(), crHourGlass);
  Screen->SetCursor(crDefault);
}

TEST(Vcl, EnterAndEscapeReachTheDialogButtons) {
  enum Focus { kEdit, kMemo, kOther };
  struct Case {
    Focus focus;
    WORD key;
    TShiftState shift;
    bool cancelButton;
    bool defaultEnabled;
    // The step sets mrAbort itself when the key gave no modal result.
    TModalResult result;  // mrAbort: the key left the dialog open
    WORD keyAfter;
  };
  const Case cases[] = {
      {kEdit, VK_RETURN, {}, true, true, mrOk, 0},
      {kEdit, VK_ESCAPE, {}, true, true, mrCancel, 0},
      {kMemo, VK_RETURN, {}, true, true, mrAbort, VK_RETURN},  // a memo types a new line
      {kMemo, VK_ESCAPE, {}, true, true, mrCancel, 0},
      {kOther, VK_RETURN, {}, true, true, mrRetry, 0},          // the focused button is clicked
      {kEdit, VK_ESCAPE, {}, false, true, mrCancel, 0},          // no cancel button: the dialog cancels
      {kEdit, VK_RETURN, {}, true, false, mrAbort, VK_RETURN},   // a disabled default is no default
      {kEdit, VK_RETURN, {ssCtrl}, true, true, mrAbort, VK_RETURN},
      {kEdit, VK_ESCAPE, {ssShift}, true, true, mrAbort, VK_ESCAPE},
  };
  vcl::TUiScript ui;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "focus " << c.focus << " key " << c.key);
    auto form = std::make_unique<TForm>(nullptr);
    auto* edit = new TEdit(form.get());
    edit->SetParent(form.get());
    auto* memo = new TMemo(form.get());
    memo->SetParent(form.get());
    // The default and cancel buttons are therefore not direct children of the form, and the search
    // for them has to go down into the panel.
    auto* panel = new TPanel(form.get());  // buttons sit on a panel, as in most dialogs
    panel->SetParent(form.get());
    auto* ok = new TButton(form.get());
    ok->SetParent(panel);
    ok->SetDefault(true);
    ok->SetEnabled(c.defaultEnabled);
    ok->SetModalResult(mrOk);
    auto* other = new TButton(form.get());
    other->SetParent(panel);
    other->SetModalResult(mrRetry);
    int cancelClicks = 0;
    if (c.cancelButton) {
      auto* cancel = new TButton(form.get());
      cancel->SetParent(panel);
      cancel->SetCancel(true);
      cancel->SetModalResult(mrCancel);
      cancel->OnClick = TNotifyEvent([&](TObject*) { ++cancelClicks; });
    }
    // The casts give both branches the common base type that the conditional operator needs.
    TWinControl* focus = c.focus == kEdit ? static_cast<TWinControl*>(edit) : c.focus == kMemo ? static_cast<TWinControl*>(memo) : other;
    // Starts at 1, which is neither 0 nor one of the tested keys, so a step that never ran would
    // fail the check below.
    WORD after = 1;
    ui.OnModal([&](TCustomForm& f) {
      focus->SetFocus();
      // Returns what is left of the key: 0 when a control or the form used it, the same key when
      // nobody did.
      after = focus->KeyDown(c.key, c.shift);
      // A key that closes nothing would leave the loop with no further step, which is an
      // exception. Setting mrAbort ends it and marks the case.
      if (f.ModalResult() == mrNone) f.SetModalResult(mrAbort);
    });
    EXPECT_EQ(form->ShowModal(), c.result);
    EXPECT_EQ(after, c.keyAfter);
    // Escape must reach the cancel button as a real click, exactly once. Without such a button the
    // result is still mrCancel, but the count stays 0.
    EXPECT_EQ(cancelClicks, c.cancelButton && c.result == mrCancel ? 1 : 0);
  }
}

TEST(Vcl, EscapeLeavesAModelessFormAndPreviewedKeysAlone) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* edit = new TEdit(form.get());
  edit->SetParent(form.get());
  auto* ok = new TButton(form.get());
  ok->SetParent(form.get());
  ok->SetDefault(true);
  int clicks = 0;
  ok->OnClick = TNotifyEvent([&](TObject*) { ++clicks; });
  form->Show();
  edit->SetFocus();
  EXPECT_EQ(edit->KeyDown(VK_ESCAPE, {}), VK_ESCAPE);
  EXPECT_EQ(form->ModalResult(), mrNone);
  EXPECT_EQ(edit->KeyDown(VK_RETURN, {}), 0);
  EXPECT_EQ(clicks, 1);
  // A form that takes Enter itself first keeps it from the default button.
  form->SetKeyPreview(true);
  form->OnKeyDown = TKeyEvent([](TObject*, WORD& key, TShiftState) {
    if (key == VK_RETURN) key = 0;
  });
  EXPECT_EQ(edit->KeyDown(VK_RETURN, {}), 0);
  // KeyDown returned 0 both times, so the click count tells the two cases apart: the default
  // button used the first Enter, the form's preview handler the second.
  EXPECT_EQ(clicks, 1);
  form->Hide();
}

TEST(Vcl, MaximisedFormsCoverTheScreenAndComeBack) {
  Screen->SetSize(1280, 1024);
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(10, 20, 300, 200);
  form->SetWindowState(wsMaximized);
  EXPECT_EQ(form->Width(), 300);  // a hidden form keeps its bounds until it is shown
  form->Show();
  EXPECT_EQ(form->BoundsRect(), Rect(0, 0, 1280, 1024));
  form->SetWindowState(wsNormal);
  EXPECT_EQ(form->BoundsRect(), Rect(10, 20, 310, 220));
  form->SetWindowState(wsMaximized);
  // Going from maximised to minimised must not store the full-screen rectangle as the normal one.
  // Returning to normal still gives 10, 20 and 300 by 200, that is Rect(10, 20, 310, 220).
  form->SetWindowState(wsMinimized);
  form->SetWindowState(wsNormal);
  EXPECT_EQ(form->BoundsRect(), Rect(10, 20, 310, 220));
  form->Hide();
}
