// The change tracer over the hand-made POLICIES form: hooking per control kind, flags, trigger
// refusals, the dynamic-link step, the message pump and temporary ids.

#include "BindingFixture.h"

#include "Platform/Cx/cxButtons.h"
#include "Platform/Vcl/ComponentDump.h"
#include "Platform/Win/KeyboardLayouts.h"

namespace {

using namespace binding_test;

// The member order matters: the tracer is built last because it takes the form, the reaper, the
// metadata module and a closure that writes to the links list. Each test starts with no control
// registered and tracing off.
class ChangesTracer : public ::testing::Test {
 protected:
  BindingMetadata meta;
  PolicyForm f;
  vcl::TUiScript ui;
  QuietTime time;
  // One entry for each call of the dynamic-link closure, with its six arguments in their order.
  std::vector<std::tuple<bool, bool, double, double, double, double>> links;
  ::TChangesTracer* tracer = new ::TChangesTracer(
      f.form, nullptr,
      [this](bool tablePart, bool idReadOnly, double tableIdFieldId, double tableId, double recordIdFieldId,
             double recordId) { links.emplace_back(tablePart, idReadOnly, tableIdFieldId, tableId, recordIdFieldId, recordId); },
      &f.reaper, nullptr, meta.module.get(), kPolicies);
};

TEST_F(ChangesTracer, EachControlKindIsHookedWhereItPublishesAndGivenBack) {
  // A plain TEdit and a button are added because the fixture form has neither, and both are hooked
  // differently from the Cx editors.
  auto* edit = new TEdit(f.form);
  edit->SetName(u"edtPLAIN");
  edit->SetParent(f.form);
  auto* button = new TcxButton(f.form);
  button->SetName(u"btnGo");
  button->SetParent(f.form);
  struct Case {
    TControl* control;
    const char16_t* changePath;  // where the value change is hooked; empty: keys and clicks
  } cases[] = {
      {f.edtNAME, u"Properties.OnEditValueChanged"},   {f.memNOTE, u"Properties.OnEditValueChanged"},
      {f.datSIGNED_AT, u"Properties.OnEditValueChanged"}, {f.dtiSIGNED_AT, u"Properties.OnEditValueChanged"},
      {f.spnCOUNT_N, u"Properties.OnEditValueChanged"}, {f.curAMOUNT, u"Properties.OnEditValueChanged"},
      {f.dleCITY_ID, u"Properties.OnEditValueChanged"}, {f.bdtCLIENT_ID, u"Properties.OnEditValueChanged"},
      {f.chkIS_VIP, u"Properties.OnEditValueChanged"},  {edit, u"OnChange"},
      {button, u""},
  };
  int original = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.control->Name()));
    // The second argument gives the closure its identity. The closure made again after the stop
    // holds another lambda but the same pointer, and it must compare equal to this one.
    const TNotifyEvent own([&original](TObject*) { ++original; }, &original);
    // The window's handlers are set before AddControl, so the tracer finds something to keep, call
    // and give back.
    if (*c.changePath) SetEventProp(c.control, c.changePath, own);
    SetEventProp(c.control, u"OnEnter", own);
    tracer->AddControl(c.control);
  }
  tracer->StartTracing(nullptr, 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.control->Name()));
    if (*c.changePath) {
      // Asking an event for its object tells whose handler is installed now, the tracer's or the
      // window's.
      EXPECT_EQ(GetEventProp<TNotifyEvent>(c.control, c.changePath).Object(), tracer);
      EXPECT_FALSE(GetMethodProp(c.control, u"OnKeyPress").Assigned());
      EXPECT_FALSE(GetMethodProp(c.control, u"OnClick").Assigned());
    } else {
      EXPECT_EQ(GetEventProp<TNotifyEvent>(c.control, u"OnClick").Object(), tracer);
      EXPECT_EQ(GetEventProp<TKeyEvent>(c.control, u"OnKeyDown").Object(), tracer);
      EXPECT_EQ(GetEventProp<TKeyPressEvent>(c.control, u"OnKeyPress").Object(), tracer);
    }
    // The client's button edit is left out because this check holds only for the other controls:
    // none of them may have its editor button hooked.
    if (c.control != f.bdtCLIENT_ID) {
      EXPECT_FALSE(IsPublishedProp(c.control, u"Properties.OnButtonClick") &&
                   GetEventProp<TcxEditButtonClickEvent>(c.control, u"Properties.OnButtonClick").Object() == tracer);
    }
    // The window's own handler still runs, after the tracer's.
    original = 0;
    if (*c.changePath) {
      // The installed handler is called directly, without changing the value. The count of 1 means
      // the window's handler ran through the tracer, and ran once.
      GetEventProp<TNotifyEvent>(c.control, c.changePath)(c.control);
      EXPECT_EQ(original, 1);
    } else {
      button->Click();
    }
    GetEventProp<TNotifyEvent>(c.control, u"OnEnter")(c.control);
    // A button's click is an action and changes no value of its own.
    EXPECT_EQ(tracer->IsChanged(c.control), c.control != button);
  }
  EXPECT_TRUE(tracer->HasChanges());

  // Stopping with keep leaves the tracer's handlers; without, the identical closures come back.
  tracer->StopTracing(true);
  EXPECT_EQ(GetEventProp<TNotifyEvent>(f.edtNAME, u"Properties.OnEditValueChanged").Object(), tracer);
  // The tracer's handlers are still in place from the stop with keep. A new start must not take
  // them for the window's own, or the stop that follows would give back the wrong closures.
  tracer->StartTracing(nullptr, 12);
  tracer->StopTracing(false);
  const TNotifyEvent own([&original](TObject*) { ++original; }, &original);
  for (const Case& c : cases) {
    if (*c.changePath) {
      EXPECT_TRUE(GetEventProp<TNotifyEvent>(c.control, c.changePath) == own);
    }
    EXPECT_TRUE(GetEventProp<TNotifyEvent>(c.control, u"OnEnter") == own);
    // A click handler that was empty before tracing has to be empty again, not just different from
    // the tracer's.
    EXPECT_FALSE(GetMethodProp(c.control, u"OnClick").Assigned());
  }
  // The destructor gives the handlers back while tracing.
  tracer->StartTracing(nullptr, 12);
  delete tracer;
  EXPECT_TRUE(GetEventProp<TNotifyEvent>(f.edtNAME, u"Properties.OnEditValueChanged") == own);
  EXPECT_TRUE(GetEventProp<TNotifyEvent>(button, u"OnEnter") == own);
}

TEST_F(ChangesTracer, AddControlsSkipsExactClassesOnceEach) {
  // A descendant with a class name of its own. It shows that plain panels are skipped by exact
  // class name and not by inheritance: pnlMine is traced although it is a TPanel.
  class TMyPanel : public TPanel {
   public:
    using TPanel::TPanel;
    String ClassName() const override { return u"TMyPanel"; }
  };
  auto* mine = new TMyPanel(f.form);
  mine->SetName(u"pnlMine");
  auto* box = new TScrollBox(f.form);
  box->SetName(u"sbBody");
  int pumps = 0;
  // The hook gets the running number of the message pump and keeps the last one. Two registrations
  // with one pump per component give twice the component count, even though the second adds no
  // control.
  Application->SetProcessMessagesHook([&](int n) { pumps = n; });
  tracer->AddControls(f.form, nullptr);
  tracer->AddControls(f.form, nullptr);
  // The hook sits in the global Application and refers to a local variable, so it has to be
  // removed before the test ends.
  Application->SetProcessMessagesHook(nullptr);
  EXPECT_EQ(pumps, 2 * f.form->ComponentCount());
  std::vector<String> traced;
  for (const auto& r : tracer->Controls) traced.push_back(r->Control->Name());
  EXPECT_EQ(std::count(traced.begin(), traced.end(), u"edtNAME"), 1);
  EXPECT_EQ(std::count(traced.begin(), traced.end(), u"pnlMine"), 1);
  for (const auto& r : tracer->Controls) {
    const String cls = r->Control->ClassName();
    EXPECT_TRUE(cls != u"TLabel" && cls != u"TPanel" && cls != u"TScrollBox") << rtl::StringToUtf8(cls);
  }
  // A parent filter takes only that parent's children.
  ::TChangesTracer only(f.form, nullptr, nullptr, nullptr, nullptr, nullptr, kPolicies);
  // The row panel of NAME holds a label and an edit. The label is skipped by class, so exactly one
  // control remains.
  only.AddControls(f.form, f.edtNAME->Parent());
  ASSERT_EQ(only.Controls.size(), 1u);
  EXPECT_EQ(only.Controls[0]->Control, f.edtNAME);
}

TEST_F(ChangesTracer, FlagsLogAndTheControlReader) {
  tracer->AddControls(f.form, nullptr);
  // The control is registered but tracing has not started, so this edit leaves no mark.
  f.edtNAME->SetText(u"до начала");
  EXPECT_FALSE(tracer->IsChanged(f.edtNAME));
  TStringList log;
  tracer->StartTracing(&log, 12);
  EXPECT_FALSE(tracer->HasChanges());
  f.edtNAME->SetText(u"после");
  f.edtNAME->SetText(u"ещё");
  WORD zero = 0;
  GetEventProp<TKeyEvent>(f.edtNAME, u"OnKeyDown");  // editors are not hooked by keys
  EXPECT_TRUE(tracer->IsChanged(f.edtNAME));
  EXPECT_TRUE(tracer->HasChanges());
  // Two edits give one line, because a control is logged when it first becomes changed and not at
  // each change.
  EXPECT_EQ(log.Text(), u"edtNAME - edited\r\n");

  // Key 0 marks nothing; a real key does.
  auto* button = new TcxButton(f.form);
  button->SetName(u"btnX");
  button->SetParent(f.form);
  tracer->AddControl(button);
  // By VCL convention a key set to 0 has already been handled, so there is no input left to count.
  GetEventProp<TKeyEvent>(button, u"OnKeyDown")(button, zero, TShiftState());
  EXPECT_FALSE(tracer->IsChanged(button));
  WORD key = VK_RETURN;
  GetEventProp<TKeyEvent>(button, u"OnKeyDown")(button, key, TShiftState());
  EXPECT_TRUE(tracer->IsChanged(button));

  // Without a control reader controls are flagged but the window has no changes.
  ::TChangesTracer bare(f.form, nullptr, nullptr, nullptr, nullptr, nullptr, kPolicies);
  // The first tracer gives its handlers back before another one hooks the memo, so the two are not
  // chained on the same control. For the same reason the second is stopped before the first starts
  // again.
  tracer->StopTracing(false);
  bare.AddControl(f.memNOTE);
  bare.StartTracing(nullptr, 12);
  f.memNOTE->SetText(u"x");
  EXPECT_TRUE(bare.IsChanged(f.memNOTE));
  EXPECT_FALSE(bare.HasChanges());
  bare.StopTracing(false);

  // Suspended writes mark nothing; a new start forgets earlier changes except kept ones.
  tracer->StartTracing(nullptr, 12);
  tracer->SuspendTracing();
  f.spnCOUNT_N->SetValue(Variant(3));
  tracer->ResumeTracing();
  EXPECT_FALSE(tracer->IsChanged(f.spnCOUNT_N));
  f.spnCOUNT_N->SetValue(Variant(4));
  // Set by hand on the tracer's record of this control. The amount changed below has no such mark,
  // so of the two only the spin edit is still changed after the new start.
  tracer->FindControl(f.spnCOUNT_N)->KeepChanged = true;
  f.curAMOUNT->SetValue(5);
  tracer->StartTracing(nullptr, 12);
  EXPECT_TRUE(tracer->IsChanged(f.spnCOUNT_N));
  EXPECT_FALSE(tracer->IsChanged(f.curAMOUNT));
  EXPECT_TRUE(tracer->HasChanges());
}

TEST_F(ChangesTracer, RefusedTriggersFrameFocusAndSkipTheWindowsHandler) {
  std::vector<std::pair<String, int>> asked;
  std::set<int> refuse;
  // Stands in for the trigger check: it notes who asked and for which type, and refuses the types
  // in the set. Type 8 is asked on a value change and type 2 on leaving a control.
  tracer->TriggerRunner = [&](TObject* sender, int type) {
    asked.emplace_back(static_cast<TComponent*>(sender)->Name(), type);
    return refuse.count(type) == 0;
  };
  int own = 0, exits = 0;
  f.edtNAME->Properties()->OnEditValueChanged = [&](TObject*) { ++own; };
  f.edtNAME->OnExit = [&](TObject*) { ++exits; };
  // The form has to be shown, since the test expects the refused control to become the active one.
  f.form->Show();
  tracer->AddControls(f.form, nullptr);
  tracer->StartTracing(nullptr, 12);

  refuse = {8};
  f.edtNAME->SetText(u"нельзя");
  // A refusal keeps the window's own handler from running, records one pause of 300 ms for the
  // frame and puts the focus on the control.
  EXPECT_EQ(own, 0);
  EXPECT_EQ(QuietTime::pauses(), std::vector<int>{300});
  EXPECT_EQ(f.form->ActiveControl(), f.edtNAME);
  // Suspension does not stop the value-change check.
  tracer->SuspendTracing();
  f.edtNAME->SetText(u"программно");
  tracer->ResumeTracing();
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked.back(), std::make_pair(String(u"edtNAME"), 8));

  // Leaving: only a control changed since it was entered asks type 2.
  refuse = {2};
  asked.clear();
  f.memNOTE->OnExit = [&](TObject*) { ++exits; };
  f.memNOTE->OnExit(f.memNOTE);  // not changed since entering: no check
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(exits, 1);
  f.edtNAME->OnExit(f.edtNAME);
  EXPECT_EQ(asked, (std::vector<std::pair<String, int>>{{u"edtNAME", 2}}));
  EXPECT_EQ(exits, 1);
  // After a refused exit the mark stays, so the next attempt to leave asks again. It is cleared
  // only once the exit is accepted, as the last lines show.
  EXPECT_TRUE(tracer->FindControl(f.edtNAME)->ChangedSinceEnter);
  // Three refusals so far, two of a value change and one of leaving, with one pause each.
  EXPECT_EQ(QuietTime::pauses().size(), 3u);
  refuse.clear();
  f.edtNAME->OnExit(f.edtNAME);
  EXPECT_EQ(exits, 2);
  EXPECT_FALSE(tracer->FindControl(f.edtNAME)->ChangedSinceEnter);
}

TEST_F(ChangesTracer, KeyboardLayoutsFollowTheControl) {
  win::RecordingKeyboardLayouts layouts;
  // The recorder replaces the layouts for the whole process and is a local variable, so it is
  // taken out again before the test ends.
  win::SetKeyboardLayouts(&layouts);
  ::TChangesTracer t(f.form, nullptr, nullptr, nullptr, nullptr, nullptr, kPolicies);
  t.AddControl(f.edtNAME);
  // The layout is given in the Windows form, eight digits with the language at the end: 0419 is
  // Russian and 0409 US English.
  t.SetControlText(f.edtNAME, u"00000419");
  t.StartTracing(nullptr, 1);
  f.edtNAME->OnEnter(f.edtNAME);
  f.edtNAME->OnExit(f.edtNAME);
  t.StopTracing(false);
  win::SetKeyboardLayouts(nullptr);
  // Entering switches to the control's layout and leaving goes back to the default one, so two
  // activations are expected in this order.
  EXPECT_EQ(layouts.Activations(), (std::vector<String>{u"00000419", u"00000409"}));
  EXPECT_EQ(t.DefaultKeyboardLayout, u"00000409");
}

TEST_F(ChangesTracer, DynamicLinkGetsATemporaryIdAndTheClosureItsSixValues) {
  tracer->AddControls(f.form, nullptr);
  tracer->StartTracing(nullptr, 12);
  time.clock.SetNow(46000.5432109877);
  // Choosing table 80, CLIENTS, without a record makes the tracer invent a record id, write it to
  // the OBJ_ID editor and call the closure once.
  f.dleOBJ_TABLE_ID->SetEditValue(Variant(80.0));
  ASSERT_EQ(links.size(), 1u);
  const auto [tablePart, idReadOnly, tableField, table, recordField, record] = links[0];
  EXPECT_TRUE(tablePart);
  EXPECT_FALSE(idReadOnly);
  EXPECT_EQ(tableField, kObjTable);
  EXPECT_EQ(table, 80);
  EXPECT_EQ(recordField, kObjId);
  EXPECT_LT(record, 0);
  EXPECT_EQ(f.curOBJ_ID->Value(), record);
  EXPECT_TRUE(tracer->IsChanged(f.curOBJ_ID));
  tracer->StartTracing(nullptr, 12);
  EXPECT_TRUE(tracer->IsChanged(f.curOBJ_ID));  // kept across a new start
  EXPECT_TRUE(tracer->HasChanges());
  // The record part: its own value, the table from its sibling.
  f.curOBJ_ID->Properties()->SetReadOnly(true);
  f.curOBJ_ID->SetValue(77);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[1], std::make_tuple(false, true, kObjTable, 80.0, kObjId, 77.0));
}

TEST_F(ChangesTracer, TemporaryIdsFollowTheClockAndAreNeverZero) {
  struct Case {
    TDateTime now;
    // The id is the part of the day gone by, times 1e9, cut to a whole number and made negative.
    // 0.5432109877 gives 543210987.7 and so -543210987. One millisecond is 0.001 / 86400, about
    // 1.157e-8 of a day, which gives 11.57 and so -11.
    double id;
  } cases[] = {
      {46000.5432109877 - 0.001 / kSecsPerDay, -543210987},  // the 1 ms sleep comes first
      {46000.0, -11},                                        // midnight reads again 1 ms later
  };
  for (const Case& c : cases) {
    time.clock.SetNow(c.now);
    EXPECT_EQ(tracer->NewTempID(), c.id) << c.now;
  }
  // Each call moves the held clock on by 1 ms, about 11.57 in the units of the id, so two ids made
  // one after the other differ.
  const double a = tracer->NewTempID();
  const double b = tracer->NewTempID();
  EXPECT_NE(a, b);
  EXPECT_LT(a, 0);
}

TEST_F(ChangesTracer, AnEditQueuedWhileControlsAreAddedIsHandledAsThePartsSay) {
  // Registration lets messages through before each component: an edit of a control registered
  // earlier in the loop is traced once tracing runs, one of a control not yet reached is not.
  tracer->StartTracing(nullptr, 12);
  const int nameIndex = f.edtNAME->ComponentIndex();
  const int noteIndex = f.memNOTE->ComponentIndex();
  ASSERT_LT(nameIndex, noteIndex);
  Application->SetProcessMessagesHook([&](int n) {
    // Pumps are numbered from 1 and one comes before each component, so pump noteIndex + 1 comes
    // when the components below noteIndex are done and the memo is next.
    if (n == noteIndex + 1) {  // the pump before the memo: the text edit is already hooked
      f.edtNAME->SetText(u"набрано при регистрации");
      // The memo is registered right after this pump, but an edit made before that is not
      // recovered later, and the control counts as unchanged.
      f.memNOTE->SetText(u"ещё не под наблюдением");
    }
  });
  tracer->AddControls(f.form, nullptr);
  Application->SetProcessMessagesHook(nullptr);
  EXPECT_TRUE(tracer->IsChanged(f.edtNAME));
  EXPECT_FALSE(tracer->IsChanged(f.memNOTE));
}

}  // namespace
