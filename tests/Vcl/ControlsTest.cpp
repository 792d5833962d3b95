#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/Metrics.h"
#include "Platform/Vcl/PopupPlace.h"
#include "Platform/Vcl/StdCtrls.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TRect Bounds(const TControl* c) { return c->BoundsRect(); }

TPanel* NewPanel(TWinControl* parent, TAlign align, int size) {
  auto* p = new TPanel(parent);
  p->SetParent(parent);
  if (align == alTop || align == alBottom) p->SetHeight(size);
  if (align == alLeft || align == alRight) p->SetWidth(size);
  p->SetAlign(align);
  return p;
}

}  // namespace

TEST(Vcl, AlignmentFillsTheClientAreaInOrder) {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBorderStyle(bsNone);
  form->SetBounds(0, 0, 400, 300);
  TPanel* top = NewPanel(form.get(), alTop, 40);
  TPanel* bottom = NewPanel(form.get(), alBottom, 30);
  TPanel* left = NewPanel(form.get(), alLeft, 100);
  TPanel* client = NewPanel(form.get(), alClient, 0);

  EXPECT_EQ(Bounds(top), Rect(0, 0, 400, 40));
  EXPECT_EQ(Bounds(bottom), Rect(0, 270, 400, 300));
  EXPECT_EQ(Bounds(left), Rect(0, 40, 100, 270));
  EXPECT_EQ(Bounds(client), Rect(100, 40, 400, 270));

  // A second top panel placed below the first by its Top; hiding one closes the gap.
  TPanel* second = new TPanel(form.get());
  second->SetParent(form.get());
  second->SetBounds(0, 1000, 10, 25);
  second->SetAlign(alTop);
  EXPECT_EQ(Bounds(second), Rect(0, 40, 400, 65));
  EXPECT_EQ(Bounds(client), Rect(100, 65, 400, 270));
  top->Hide();
  EXPECT_EQ(Bounds(second), Rect(0, 0, 400, 25));

  // Resizing the form realigns.
  form->SetBounds(0, 0, 500, 400);
  EXPECT_EQ(Bounds(client), Rect(100, 25, 500, 370));
  EXPECT_EQ(Bounds(bottom), Rect(0, 370, 500, 400));
}

TEST(Vcl, AnchorsFollowTheParentsSize) {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBorderStyle(bsNone);
  form->SetBounds(0, 0, 400, 300);
  auto add = [&](TAnchors anchors) {
    auto* c = new TPanel(form.get());
    c->SetParent(form.get());
    c->SetBounds(100, 100, 50, 20);
    c->SetAnchors(anchors);
    return c;
  };
  TPanel* fixed = add({akLeft, akTop});
  TPanel* stretch = add({akLeft, akTop, akRight, akBottom});
  TPanel* right = add({akRight, akBottom});
  TPanel* floating = add({});

  form->SetBounds(0, 0, 500, 340);
  EXPECT_EQ(Bounds(fixed), Rect(100, 100, 150, 120));
  EXPECT_EQ(Bounds(stretch), Rect(100, 100, 250, 160));
  EXPECT_EQ(Bounds(right), Rect(200, 140, 250, 160));
  // Neither side: the centre keeps its proportion (125 * 500 / 400 = 156, less half the width;
  // 110 * 340 / 300 = 124, less half the height).
  EXPECT_EQ(Bounds(floating), Rect(131, 114, 181, 134));

  // Back to the first size: everything returns.
  form->SetBounds(0, 0, 400, 300);
  EXPECT_EQ(Bounds(stretch), Rect(100, 100, 150, 120));
  EXPECT_EQ(Bounds(right), Rect(100, 100, 150, 120));
}

TEST(Vcl, ConstraintsLimitTheSize) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* label = new TLabel(form.get());
  label->SetParent(form.get());
  label->Constraints()->SetMaxWidth(120);
  label->SetWidth(300);
  EXPECT_EQ(label->Width(), 120);
  label->Constraints()->SetMinHeight(21);
  EXPECT_EQ(label->Height(), 21);
}

TEST(Vcl, TabOrderFollowsTheOriginalsListRules) {
  auto form = std::make_unique<TForm>(nullptr);
  std::vector<TEdit*> edits;
  for (int i = 0; i < 4; ++i) {
    auto* e = new TEdit(form.get());
    e->SetName(u"e" + IntToStr(i));
    e->SetParent(form.get());
    edits.push_back(e);
  }
  auto order = [&] {
    String s;
    for (TWinControl* c : form->TabList()) s += c->Name() + u" ";
    return s;
  };
  EXPECT_EQ(order(), u"e0 e1 e2 e3 ");
  EXPECT_EQ(edits[2]->TabOrder(), 2);
  // Raising one by one and lowering another by two, as the date and time editors do.
  edits[1]->SetTabOrder(edits[1]->TabOrder() + 1);
  EXPECT_EQ(order(), u"e0 e2 e1 e3 ");
  edits[3]->SetTabOrder(edits[3]->TabOrder() - 2);
  EXPECT_EQ(order(), u"e0 e3 e2 e1 ");
  // Out of range goes to the end.
  edits[0]->SetTabOrder(99);
  EXPECT_EQ(order(), u"e3 e2 e1 e0 ");
  edits[1]->SetTabOrder(-1);
  EXPECT_EQ(order(), u"e1 e3 e2 e0 ");
  // A tab order set before the parent is kept for when the parent comes.
  auto* late = new TEdit(form.get());
  late->SetName(u"late");
  late->SetTabOrder(0);
  late->SetParent(form.get());
  EXPECT_EQ(order(), u"late e1 e3 e2 e0 ");
}

TEST(Vcl, FocusMovesWithExitAndEnterEvents) {
  auto form = std::make_unique<TForm>(nullptr);
  std::vector<String> log;
  auto hook = [&](TWinControl* c) {
    c->OnEnter = TNotifyEvent([&log, c](TObject*) { log.push_back(u"enter " + c->Name()); }, c);
    c->OnExit = TNotifyEvent([&log, c](TObject*) { log.push_back(u"exit " + c->Name()); }, c);
  };
  auto* panelA = new TPanel(form.get());
  panelA->SetName(u"pnlA");
  panelA->SetParent(form.get());
  auto* panelB = new TPanel(form.get());
  panelB->SetName(u"pnlB");
  panelB->SetParent(form.get());
  auto* edtA = new TEdit(form.get());
  edtA->SetName(u"edtA");
  edtA->SetParent(panelA);
  auto* edtB = new TEdit(form.get());
  edtB->SetName(u"edtB");
  edtB->SetParent(panelB);
  for (TWinControl* c : {static_cast<TWinControl*>(panelA), static_cast<TWinControl*>(panelB), static_cast<TWinControl*>(edtA),
                         static_cast<TWinControl*>(edtB)})
    hook(c);

  // Shown: the first control that takes Tab gets the focus.
  form->Show();
  EXPECT_EQ(Screen->ActiveForm(), form.get());
  EXPECT_EQ(Screen->ActiveControl(), edtA);
  EXPECT_EQ(log, (std::vector<String>{u"enter pnlA", u"enter edtA"}));

  log.clear();
  edtB->SetFocus();
  EXPECT_TRUE(edtB->Focused());
  EXPECT_EQ(log, (std::vector<String>{u"exit edtA", u"exit pnlA", u"enter pnlB", u"enter edtB"}));

  // Hiding the focused control takes the focus away from it.
  log.clear();
  edtB->Hide();
  EXPECT_EQ(log, (std::vector<String>{u"exit edtB", u"exit pnlB"}));
  EXPECT_EQ(Screen->ActiveControl(), nullptr);
  EXPECT_THROW(edtB->SetFocus(), EInvalidOperation);

  // A disabled parent keeps the focus out.
  panelA->SetEnabled(false);
  EXPECT_FALSE(edtA->CanFocus());
  form->Hide();
}

TEST(Vcl, KeysGoThroughThePreviewingFormFirst) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* edit = new TEdit(form.get());
  edit->SetParent(form.get());
  std::vector<String> log;
  form->OnKeyDown = TKeyEvent([&](TObject*, WORD& key, TShiftState shift) {
    log.push_back(u"form " + IntToStr(key));
    if (key == VK_ESCAPE && shift.Contains(ssCtrl)) key = 0;
  });
  edit->OnKeyDown = TKeyEvent([&](TObject*, WORD& key, TShiftState) { log.push_back(u"edit " + IntToStr(key)); });

  edit->KeyDown(VK_RETURN, {});
  EXPECT_EQ(log, (std::vector<String>{u"edit 13"}));
  log.clear();
  form->SetKeyPreview(true);
  EXPECT_EQ(edit->KeyDown(VK_RETURN, {}), VK_RETURN);
  EXPECT_EQ(edit->KeyDown(VK_ESCAPE, {ssCtrl}), 0);
  EXPECT_EQ(log, (std::vector<String>{u"form 13", u"edit 13", u"form 27"}));
}

TEST(Vcl, ChangeEventsFireOnChangesMadeByCode) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* edit = new TEdit(form.get());
  auto* check = new TCheckBox(form.get());
  auto* radio = new TRadioGroup(form.get());
  int changes = 0, clicks = 0, radioClicks = 0;
  edit->OnChange = TNotifyEvent([&](TObject*) { ++changes; });
  check->OnClick = TNotifyEvent([&](TObject*) { ++clicks; });
  radio->OnClick = TNotifyEvent([&](TObject*) { ++radioClicks; });

  edit->SetText(u"abc");
  edit->SetText(u"abc");  // the same text: no change
  edit->SetText(u"");
  EXPECT_EQ(changes, 2);

  check->SetChecked(true);
  check->SetChecked(true);
  check->Click();  // the user's click toggles
  EXPECT_EQ(clicks, 2);
  EXPECT_FALSE(check->Checked());

  radio->Items()->Add(u"один");
  radio->Items()->Add(u"два");
  radio->SetItemIndex(1);
  radio->SetItemIndex(5);  // out of range: none
  EXPECT_EQ(radio->ItemIndex(), -1);
  EXPECT_EQ(radioClicks, 2);
}

TEST(Vcl, LabelsMeasureTheirTextWithTheFixedModel) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* label = new TLabel(form.get());
  label->SetParent(form.get());
  EXPECT_EQ(label->Width(), 65);  // not measured before its text changes
  label->SetCaption(u"&Иванов");
  EXPECT_EQ(label->Width(), 36);  // six characters of 6 pixels, the accelerator mark hidden
  EXPECT_EQ(label->Height(), 13);
  label->Font()->SetStyle({fsBold});
  EXPECT_EQ(label->Width(), 42);
  label->Font()->SetStyle({});

  // A long caption wrapped into 120 pixels: the natural width first, then the wrapped label.
  label->SetCaption(u"Дата заключения договора страхования");
  int natural = label->Width();
  EXPECT_EQ(natural, 36 * 6);
  label->SetWordWrap(true);
  EXPECT_EQ(label->Width(), natural);
  label->Constraints()->SetMaxWidth(120);
  label->SetWidth(120);
  label->SetCaption(label->Caption() + u" ");  // a new text is measured again
  EXPECT_EQ(label->Height(), 2 * 13);  // "Дата заключения" / "договора страхования"
  EXPECT_EQ(label->Width(), 120);

  // A right-justified label keeps its right edge.
  auto* right = new TLabel(form.get());
  right->SetParent(form.get());
  right->SetAlignment(taRightJustify);
  right->SetBounds(200, 0, 60, 13);
  right->SetCaption(u"abc");
  EXPECT_EQ(right->Left() + right->Width(), 260);
  EXPECT_EQ(vcl::TextWidth(*right->Font(), u"ab\r\nabcd"), 24);
}

// Any of the three line ends ends a line, a pair "\r\n" only one; an empty last line is no line.
// A text too wide keeps as much of its start as fits with the ellipsis (6 pixels a character in the
// fixed model), without the blanks before the cut and without half of a surrogate pair.
TEST(Vcl, ElidedTextKeepsItsStartWithinTheWidth) {
  TFont font;
  const struct {
    const char16_t* text;
    int width;
    const char16_t* shown;
  } cases[] = {
      {u"Договоры", 48, u"Договоры"},
      {u"Договоры", 47, u"Догово…"},
      {u"Договоры страхования", 60, u"Договоры…"},
      {u"Договор № 17", 54, u"Договор…"},  // the blank before the cut goes
      {u"ab\U0001F600cd", 24, u"ab…"},  // the pair is not split
      {u"Договоры", 5, u"…"},
      {u"", 0, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.text));
    EXPECT_EQ(vcl::ElideText(font, c.text, c.width), String(c.shown));
  }
}

TEST(Vcl, MemoLinesEndAtEveryKindOfLineEnd) {
  struct Case {
    const char16_t* text;
    std::vector<String> lines;
  };
  const Case cases[] = {
      {u"a\r\nb", {u"a", u"b"}},        {u"a\nb", {u"a", u"b"}},    {u"a\rb", {u"a", u"b"}},
      {u"a\n\rb", {u"a", u"", u"b"}},    {u"a\r\n", {u"a"}},         {u"a\r\n\r\n", {u"a", u""}},
      {u"\r\n", {u""}},                 {u"", {}},
  };
  auto form = std::make_unique<TForm>(nullptr);
  auto* memo = new TMemo(form.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.text));
    memo->SetText(c.text);
    std::vector<String> lines;
    for (int i = 0; i < memo->Lines()->Count(); ++i) lines.push_back(memo->Lines()->Strings(i));
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(Vcl, MemoLinesAreTheText) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* memo = new TMemo(form.get());
  int changes = 0;
  memo->OnChange = TNotifyEvent([&](TObject*) { ++changes; });
  memo->Lines()->Add(u"первая");
  memo->Lines()->Add(u"вторая");
  EXPECT_EQ(memo->Text(), u"первая\r\nвторая");
  EXPECT_EQ(memo->Lines()->Count(), 2);
  memo->SetText(u"a\r\nb\r\n");
  EXPECT_EQ(memo->Lines()->Count(), 2);
  EXPECT_EQ(memo->Lines()->Strings(1), u"b");
  memo->Lines()->Clear();
  EXPECT_EQ(memo->Text(), u"");
  EXPECT_EQ(changes, 4);
}

// A pop-up opens under its control while the screen has room for it there, else where there is
// more room, no higher than that room, and never past the screen's right edge.
TEST(Vcl, APopupStaysOnTheScreen) {
  const TRect screen{0, 0, 1000, 800};
  const struct {
    const char* what;
    TRect anchor;
    int width, height;
    TRect expected;
  } kCases[] = {
      {"room below", {100, 100, 300, 121}, 200, 300, {100, 121, 300, 421}},
      {"near the bottom: above", {100, 700, 300, 721}, 200, 300, {100, 400, 300, 700}},
      {"little room either way: the larger, cut", {100, 300, 300, 321}, 200, 600, {100, 321, 300, 800}},
      {"more room above, cut to it", {100, 500, 300, 521}, 200, 700, {100, 0, 300, 500}},
      {"past the right edge: moved left", {900, 100, 980, 121}, 300, 100, {700, 121, 1000, 221}},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(vcl::PopupBounds(c.anchor, c.width, c.height, screen), c.expected) << c.what;
}
