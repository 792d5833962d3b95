// Writing record packets into a hand-made POLICIES form and reading them back.

#include "BindingFixture.h"

#include "DynoForms/ClientStoreDynoforms.h"
#include "Transport/ConnectionInformation.h"

#include <functional>

namespace {

using namespace binding_test;

// Each test gets its own metadata, form, scripted UI and clock. The metadata is declared before
// the form, so it exists when the form is built and is still there when the form is destroyed.
// Tests change field rules through GetFieldInfoByName and then watch how the reaper treats the
// editors.
class Sowerreaper : public ::testing::Test {
 protected:
  BindingMetadata meta;
  PolicyForm f;
  vcl::TUiScript ui;
  QuietTime time;

  // Passes null for the two result flags and fixes the table to POLICIES. Tests that need the
  // read-only and changed flags call the reaper directly.
  bool Sow(Packet& p, bool directives = false, const String& prefix = String()) {
    return f.reaper.Sow(f.form, p.get(), nullptr, nullptr, prefix, directives, kPolicies);
  }
};

TEST_F(Sowerreaper, ExistingRecordValuesReachTheirEditorsAndComeBack) {
  Packet p;
  p->AddDouble(u"POLICY_ID", 12);
  p->AddString(u"NAME", u"abc  ");
  p->AddString(u"NOTE", u"строка  ");
  // One field feeds two editors: 45000 goes to the date editor and 0.75, which is 18:00, to the
  // time editor.
  p->AddDouble(u"SIGNED_AT", 45000.75);
  p->AddDouble(u"START_DATE", 45001);
  p->AddInteger(u"COUNT_N", 7);
  // The amount arrives as text with a comma and must still become the number 12.5.
  p->AddString(u"AMOUNT", u"12,5");
  p->AddDouble(u"CITY_ID", 8);
  p->AddDouble(u"CLIENT_ID", 44);
  // The button edit holds the id 44 as its link and shows this text, which comes under a key of
  // its own.
  p->AddString(u"CLIENT_ID_text", u"Иванов И.И.");
  p->AddInteger(u"IS_VIP", 1);
  // The file name has its own key and lands in the SCAN editor, although the packet holds no SCAN
  // value.
  p->AddString(u"File_Name", u"scan.pdf");
  p->AddString(u"CREATED_BY_USER", u"ivanov");
  p->AddDateTime(u"INPUT_DATE", EncodeDate(2023, 2, 1) + EncodeTime(10, 0, 0, 0));
  ASSERT_TRUE(Sow(p));

  EXPECT_EQ(f.edtNAME->Text(), u"abc  ");
  EXPECT_EQ(f.datSIGNED_AT->Date(), 45000);
  EXPECT_NEAR(f.dtiSIGNED_AT->Time(), 0.75, 1e-9);
  EXPECT_EQ(f.spnCOUNT_N->Value().AsInteger(), 7);
  EXPECT_EQ(f.curAMOUNT->Value(), 12.5);
  EXPECT_EQ(f.dleCITY_ID->EditValue().AsDouble(), 8);
  EXPECT_EQ(f.reaper.GetLinkValue(f.bdtCLIENT_ID, nullptr), 44);
  EXPECT_EQ(f.bdtCLIENT_ID->Text(), u"Иванов И.И.");
  // A button edit with a linked record becomes read-only, so its text cannot be typed apart from
  // the link.
  EXPECT_TRUE(f.bdtCLIENT_ID->Properties()->ReadOnly());
  EXPECT_TRUE(f.chkIS_VIP->Checked());
  EXPECT_EQ(f.bedSCAN->Text(), u"scan.pdf");
  auto* bar = static_cast<TdxStatusBar*>(f.form->FindComponent(u"statusBar"));
  EXPECT_EQ(bar->Panels()->Items(0)->Text(), u" Создан: ivanov 01.02.2023 10:00:00");
  // Written once: a later packet leaves it.
  Packet again;
  again->AddDouble(u"POLICY_ID", 12);
  again->AddString(u"CREATED_BY_USER", u"petrov");
  again->AddString(u"CHANGED_BY_USER", u"petrov");
  ASSERT_TRUE(Sow(again));
  EXPECT_EQ(bar->Panels()->Items(0)->Text(), u" Создан: ivanov 01.02.2023 10:00:00");

  Packet back;
  ASSERT_TRUE(f.reaper.Reap(f.form, back.get(), String(), false, nullptr, kPolicies));
  // Reaping the whole form trims the trailing blanks of an edit but keeps those of a memo.
  EXPECT_EQ(back->GetString(u"NAME"), u"abc");
  EXPECT_EQ(back->GetString(u"NOTE"), u"строка  ");
  EXPECT_DOUBLE_EQ(back->GetDateTime(u"SIGNED_AT"), 45000.75);
  EXPECT_EQ(back->GetInteger(u"COUNT_N"), 7);
  EXPECT_EQ(back->GetDouble(u"AMOUNT"), 12.5);
  EXPECT_EQ(back->GetDouble(u"CITY_ID"), 8);
  // The combo shows "Омск " (its columns each end in a blank); the record keeps the words.
  EXPECT_EQ(f.dleCITY_ID->Text(), u"Омск ");
  EXPECT_EQ(back->GetString(u"CITY"), u"Омск");
  EXPECT_EQ(back->GetDouble(u"CLIENT_ID"), 44);
  // The shown text of a link goes back under the field name without its _ID ending, next to the id
  // itself.
  EXPECT_EQ(back->GetString(u"CLIENT"), u"Иванов И.И.");
  EXPECT_EQ(back->GetInteger(u"IS_VIP"), 1);
  // The file name was only displayed; a reap of the whole form does not put it back.
  EXPECT_FALSE(back->Exists(u"SCAN"));
  // The record's own read-only state is written even though the fourth argument asks for no
  // states.
  EXPECT_EQ(back->GetInteger(u"POLICY_ID.ReadOnly"), 0);

  // One editor at a time: the untrimmed text, the trimmed value.
  Packet one;
  EXPECT_TRUE(f.reaper.ReapControl(f.edtNAME, one.get(), String(), kPolicies, true));
  EXPECT_EQ(one->GetString(u"NAME"), u"abc  ");
  Variant v;
  f.reaper.GetControlValue(f.edtNAME, v);
  EXPECT_EQ(v.AsString(), u"abc");
  // Either editor of the pair reads and writes the whole value: setting 45002.25 through one of
  // them gives date 45002 and time 06:00. The last call restores the start value, so the second
  // pass begins like the first.
  for (TComponent* c : std::initializer_list<TComponent*>{f.datSIGNED_AT, f.dtiSIGNED_AT}) {
    f.reaper.GetControlValue(c, v);
    EXPECT_DOUBLE_EQ(v.AsDouble(), 45000.75);
    f.reaper.SetControlValue(c, Variant(45002.25));
    EXPECT_EQ(f.datSIGNED_AT->Date(), 45002);
    EXPECT_NEAR(f.dtiSIGNED_AT->Time(), 0.25, 1e-9);
    f.reaper.SetControlValue(c, Variant(45000.75));
  }
}

TEST_F(Sowerreaper, NewRecordsTakeDefaultsAndTriggerAnswersDoNot) {
  TFldInfo* name = GetFieldInfoByName(u"NAME", kPolicies);
  TFldInfo* start = GetFieldInfoByName(u"START_DATE", kPolicies);
  TFldInfo* signedAt = GetFieldInfoByName(u"SIGNED_AT", kPolicies);
  TFldInfo* amount = GetFieldInfoByName(u"AMOUNT", kPolicies);
  // Sow reads these field infos when it runs, so setting the defaults here is enough. The two
  // spellings of sysdate check that its case does not matter.
  name->DefaultValue = u"Новый";
  start->DefaultValue = u"sysdate";
  signedAt->DefaultValue = u"SysDate";
  amount->DefaultValue = u"12,5";
  // The fraction 0.625 is 15:00. It lets the checks below tell a default that keeps the time of
  // day from one that drops it.
  time.clock.SetNow(45100.625);

  struct Case {
    const char* what;
    std::function<void(Packet&)> fill;
    bool defaults;
  } cases[] = {
      {"key 0.5", [](Packet& p) { p->AddDouble(u"POLICY_ID", 0.5); }, true},
      {"no key", [](Packet&) {}, true},
      {"temporary key", [](Packet& p) { p->AddDouble(u"POLICY_ID", -543210987); }, true},
      {"trigger answer 0, stored key", [](Packet& p) {
         // Here the answer's value is 0, so it is the key's presence that counts and not whether
         // it says true.
         p->AddDouble(u"POLICY_ID", 12);
         p->AddInteger(u"System_Trigger_Execution_Result_Bool", 0);
       }, false},
      {"trigger answer", [](Packet& p) {
         // The first case shows that key 0.5 alone brings the defaults, so here only the trigger's
         // answer can hold them back.
         p->AddDouble(u"POLICY_ID", 0.5);
         p->AddString(u"System_Trigger_Execution_Result_Bool", u"True");
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Packet p;
    c.fill(p);
    ASSERT_TRUE(Sow(p));
    // Sow adds the defaults to the packet itself, so the packet shows whether they were taken. The
    // editors cannot: they still hold the values of earlier cases.
    EXPECT_EQ(p->Exists(u"NAME"), c.defaults);
    if (!c.defaults) continue;
    EXPECT_EQ(f.edtNAME->Text(), u"Новый");
    // The comma default is put into the packet with a point.
    EXPECT_EQ(p->GetString(u"AMOUNT"), u"12.5");
    EXPECT_EQ(f.curAMOUNT->Value(), 12.5);
    // START_DATE has only a date editor and takes the day, 45100; SIGNED_AT also has a time editor
    // and keeps 45100.625.
    EXPECT_EQ(p->GetDateTime(u"START_DATE"), 45100);
    EXPECT_EQ(p->GetDateTime(u"SIGNED_AT"), 45100.625);
    EXPECT_EQ(f.datSTART_DATE->Date(), 45100);
    EXPECT_NEAR(f.dtiSIGNED_AT->Time(), 0.625, 1e-9);
    auto* bar = static_cast<TdxStatusBar*>(f.form->FindComponent(u"statusBar"));
    EXPECT_EQ(bar->Panels()->Items(0)->Text(), u"");
  }
}

TEST_F(Sowerreaper, SystemDelimiterComesFromTheLogonWhateverTheDefault) {
  TConnectionInformation info;
  // The store is given the address of info, which is why both must be dealt with in order at the
  // end of the test.
  auto store = TClientStoreDynoforms::Create(&info, nullptr, TReLogonEvent(), TSessionHeaderEvent());
  GetFieldInfoByName(u"SYSTEM_DELIMITER_ID", kPolicies)->DefaultValue = u"5";
  struct Case {
    double logon;
    // A logon value of 3 wins over the default 5; a logon value of 0 counts as none, and the
    // default shows.
    double shown;
  } cases[] = {{3, 3}, {0, 5}};
  for (const Case& c : cases) {
    // Changed after the store was created: the next Sow must already see the new value.
    info.SystemDelimiterID = c.logon;
    Packet p;
    ASSERT_TRUE(Sow(p));
    EXPECT_EQ(f.curSYSTEM_DELIMITER_ID->Value(), c.shown);
  }
  // The store is let go while info still exists, so that no later test meets an instance that
  // points to this local.
  store.reset();
  TClientStoreDynoforms::ReleaseInstance();
}

TEST_F(Sowerreaper, CheckBoxLookupAndButtonEditKeepOrEmptyByTheRules) {
  struct Case {
    const char* what;
    bool startChecked;
    std::function<void(Packet&)> fill;
    bool checked;
  } boxes[] = {
      {"2 keeps checked", true, [](Packet& p) { p->AddInteger(u"IS_VIP", 2); }, true},
      {"2 keeps unchecked", false, [](Packet& p) { p->AddInteger(u"IS_VIP", 2); }, false},
      {"False unchecks", true, [](Packet& p) { p->AddString(u"IS_VIP", u"False"); }, false},
      {"0 unchecks", true, [](Packet& p) { p->AddInteger(u"IS_VIP", 0); }, false},
      {"True checks", false, [](Packet& p) { p->AddString(u"IS_VIP", u"True"); }, true},
      {"missing keeps", true, [](Packet&) {}, true},
  };
  for (const Case& c : boxes) {
    SCOPED_TRACE(c.what);
    // The start state is set for each case, because a kept value can only be told from a written
    // one when both starts are tried: 2 must leave true as true and false as false.
    f.chkIS_VIP->SetChecked(c.startChecked);
    Packet p;
    // A stored key, so that the rules for new records do not take part.
    p->AddDouble(u"POLICY_ID", 3);
    c.fill(p);
    ASSERT_TRUE(Sow(p));
    EXPECT_EQ(f.chkIS_VIP->Checked(), c.checked);
  }

  // "dle": kept without a key, Null for an empty value, an equal value not written again.
  int changes = 0;
  f.dleCITY_ID->Properties()->OnEditValueChanged = [&](TObject*) { ++changes; };
  f.dleCITY_ID->SetEditValue(Variant(7.0));
  // Setting the value above may itself raise the event, so counting starts here.
  changes = 0;
  Packet keep;
  keep->AddDouble(u"POLICY_ID", 3);
  ASSERT_TRUE(Sow(keep));
  EXPECT_EQ(f.dleCITY_ID->EditValue().AsDouble(), 7);
  Packet same;
  same->AddDouble(u"POLICY_ID", 3);
  // The packet holds the text 7 and the editor the number 7.0. They compare as equal, so nothing
  // is written and no change event is raised.
  same->AddString(u"CITY_ID", u"7");
  ASSERT_TRUE(Sow(same));
  EXPECT_EQ(changes, 0);
  Packet empty;
  empty->AddDouble(u"POLICY_ID", 3);
  empty->AddString(u"CITY_ID", u"");
  ASSERT_TRUE(Sow(empty));
  EXPECT_TRUE(f.dleCITY_ID->EditValue().IsNull());

  // "bdt": the display text chain, then emptied and editable again.
  struct Text {
    const char* what;
    std::function<void(Packet&)> fill;
    const char16_t* shown;
  } texts[] = {
      {"_text", [](Packet& p) {
         p->AddString(u"CLIENT_ID_text", u"из _text");
         p->AddString(u"CLIENT", u"из CLIENT");
       }, u"из _text"},
      {"short name", [](Packet& p) {
         p->AddString(u"CLIENT", u"из CLIENT");
         p->AddString(u"CLIENT_Name", u"из _Name");
       }, u"из CLIENT"},
      {"_Name", [](Packet& p) { p->AddString(u"CLIENT_Name", u"из _Name"); }, u"из _Name"},
      {"the number", [](Packet&) {}, u"45"},
  };
  // The id is 45 in each case, so only the source of the text differs. It is sought under
  // CLIENT_ID_text, then CLIENT, then CLIENT_Name, and the number itself is shown when none of
  // them is there.
  for (const Text& t : texts) {
    SCOPED_TRACE(t.what);
    Packet p;
    p->AddDouble(u"POLICY_ID", 3);
    p->AddDouble(u"CLIENT_ID", 45);
    t.fill(p);
    ASSERT_TRUE(Sow(p));
    EXPECT_EQ(f.bdtCLIENT_ID->Text(), t.shown);
    EXPECT_TRUE(f.bdtCLIENT_ID->Properties()->HideCursor());
  }
  // The loop above left record 45 linked.
  Packet none;
  none->AddDouble(u"POLICY_ID", 3);
  ASSERT_TRUE(Sow(none));
  EXPECT_EQ(f.reaper.GetLinkValue(f.bdtCLIENT_ID, nullptr), 45);  // no key keeps a positive record
  Packet cleared;
  cleared->AddDouble(u"POLICY_ID", 3);
  // An empty value differs from a missing key: it removes the link, clears the text and lets the
  // user type again.
  cleared->AddString(u"CLIENT_ID", u"");
  ASSERT_TRUE(Sow(cleared));
  EXPECT_EQ(f.reaper.GetLinkValue(f.bdtCLIENT_ID, nullptr), 0);
  EXPECT_EQ(f.bdtCLIENT_ID->Text(), u"");
  EXPECT_FALSE(f.bdtCLIENT_ID->Properties()->ReadOnly());
  EXPECT_FALSE(f.bdtCLIENT_ID->Properties()->HideCursor());
  // Starts as 1, so a call that left the variable untouched would be noticed.
  Variant v = 1;
  f.reaper.GetControlValue(f.bdtCLIENT_ID, v);
  EXPECT_TRUE(v.IsNull());
}

TEST_F(Sowerreaper, DirectivesAndTheRecordReadOnlyState) {
  Packet p;
  p->AddDouble(u"POLICY_ID", 3);
  // The text 2 hides the editor just as 0 does elsewhere in these tests.
  p->AddString(u"NAME.Visible", u"2");
  p->AddInteger(u"AMOUNT.ReadOnly", 1);
  p->AddInteger(u"NAME.Color", 0x00FF00);
  p->AddString(u"NOTE.Caption", u"Комментарий");
  // An empty caption falls back to the field name, as checked on the label below.
  p->AddString(u"COUNT_N.Caption", u"");
  p->AddInteger(u"CLIENT_ID.ReadOnly", 1);
  ASSERT_TRUE(Sow(p, true));
  EXPECT_FALSE(f.edtNAME->Visible());
  EXPECT_TRUE(f.curAMOUNT->Properties()->ReadOnly());
  EXPECT_EQ(f.curAMOUNT->Style()->Color(), kReadOnlyEditorColor);
  EXPECT_EQ(f.memNOTE->Style()->Color(), kEditableEditorColor);
  // The colour directive paints the editor's parent, not the editor.
  EXPECT_EQ(static_cast<int>(f.edtNAME->Parent()->Color()), 0x00FF00);
  EXPECT_EQ(static_cast<TLabel*>(f.form->FindComponent(u"lNOTE"))->Caption(), u"Комментарий");
  EXPECT_EQ(static_cast<TLabel*>(f.form->FindComponent(u"lCOUNT_N"))->Caption(), u"COUNT_N");
  // A read-only link also loses its button, since the button could still change the record.
  EXPECT_FALSE(f.bdtCLIENT_ID->Properties()->Buttons()->Items(0)->Visible());
  EXPECT_EQ(f.bdtCLIENT_ID->Style()->Color(), kReadOnlyEditorColor);

  // The whole record read-only: without directives only the controller's mode follows.
  Packet ro;
  ro->AddDouble(u"POLICY_ID", 3);
  ro->AddInteger(u"POLICY_ID.ReadOnly", 1);
  // Both flags start as false, so finding them true shows that Sow wrote them.
  bool readOnly = false, changed = false;
  ASSERT_TRUE(f.reaper.Sow(f.form, ro.get(), &readOnly, &changed, String(), false, kPolicies));
  EXPECT_TRUE(readOnly);
  EXPECT_TRUE(changed);
  EXPECT_EQ(f.minder.State().FormMode, 1);
  EXPECT_FALSE(f.memNOTE->Properties()->ReadOnly());
  // Back to editable with directives: every editor editable unless its own directive says 1.
  f.minder.State().FormMode = 1;
  f.spnCOUNT_N->Properties()->SetReadOnly(true);
  Packet rw;
  rw->AddDouble(u"POLICY_ID", 3);
  rw->AddInteger(u"POLICY_ID.ReadOnly", 0);
  rw->AddInteger(u"NOTE.ReadOnly", 1);
  ASSERT_TRUE(f.reaper.Sow(f.form, rw.get(), &readOnly, &changed, String(), true, kPolicies));
  EXPECT_FALSE(readOnly);
  EXPECT_TRUE(changed);
  EXPECT_EQ(f.minder.State().FormMode, 0);
  EXPECT_FALSE(f.spnCOUNT_N->Properties()->ReadOnly());
  EXPECT_TRUE(f.memNOTE->Properties()->ReadOnly());
  // With states the same keys come back.
  Packet states;
  ASSERT_TRUE(f.reaper.Reap(f.form, states.get(), String(), true, nullptr, kPolicies));
  EXPECT_EQ(states->GetInteger(u"NOTE.ReadOnly"), 1);
  // Sown as 2, it comes back as 0. The later packet said nothing about NAME's visibility, so the
  // editor stayed hidden.
  EXPECT_EQ(states->GetInteger(u"NAME.Visible"), 0);
  EXPECT_EQ(states->GetInteger(u"NAME.Color"), 0x00FF00);
  EXPECT_EQ(states->GetString(u"NOTE.Caption"), u"Комментарий");
  // The record's switch to editable showed the lookup button again.
  EXPECT_TRUE(f.bdtCLIENT_ID->Properties()->Buttons()->Items(0)->Visible());
  EXPECT_EQ(states->GetInteger(u"CLIENT_ID.ReadOnly"), 0);
  EXPECT_EQ(states->GetInteger(u"POLICY_ID.ReadOnly"), 0);
  EXPECT_TRUE(states->Exists(u"POLICY_ID.Color"));  // every field, editor or not
}

TEST_F(Sowerreaper, DynamicLinkVisibilityMovesTheRowsBelowOnce) {
  TPanel* row = f.rows[2];  // SIGNED_AT
  const int top3 = f.rows[3]->Top();
  const int pages = f.pages->Height();
  Packet p;
  p->AddInteger(u"DynamicLink.OBJ.SIGNED_AT.Visible", 0);
  // The second pass finds the row already hidden and must not move anything again: the rows below
  // rise by 23 in total, not by 46.
  for (int pass = 0; pass < 2; ++pass) {
    // The prefix selects the keys: what follows it, SIGNED_AT.Visible, is then read as a
    // directive, and hiding the field hides its whole row and label.
    ASSERT_TRUE(Sow(p, true, u"DynamicLink.OBJ."));
    EXPECT_FALSE(row->Visible());
    EXPECT_FALSE(f.form->FindComponent(u"lSIGNED_AT")->Is<TControl>() &&
                 static_cast<TControl*>(f.form->FindComponent(u"lSIGNED_AT"))->Visible());
    EXPECT_EQ(f.rows[3]->Top(), top3 - 23);
    // Rows above the hidden one keep their place; only the rows below and the page height give up
    // its 23 pixels.
    EXPECT_EQ(f.rows[1]->Top(), 23);
    EXPECT_EQ(f.pages->Height(), pages - 23);
  }
  // The same packet without the prefix hides the editor but leaves the rows.
  Packet plain;
  plain->AddInteger(u"NAME.Visible", 0);
  ASSERT_TRUE(Sow(plain, true));
  EXPECT_FALSE(f.edtNAME->Visible());
  EXPECT_TRUE(f.rows[0]->Visible());
}

TEST_F(Sowerreaper, EmptyValuesAndTheReadersDisagreeOnNone) {
  Packet p;
  p->AddDouble(u"POLICY_ID", 3);
  p->AddString(u"SIGNED_AT", u"");
  ASSERT_TRUE(Sow(p));
  EXPECT_TRUE(f.datSIGNED_AT->Text().empty());
  EXPECT_EQ(f.dtiSIGNED_AT->Time(), 0);

  // A time without a date and a lookup at 0 are the two values on which the whole-form Reap and
  // the single-editor ReapControl give different answers.
  f.dtiSIGNED_AT->SetTime(0.25);
  f.dleCITY_ID->SetEditValue(Variant(0.0));
  TdxMemDataFast row(nullptr);
  for (const char16_t* n : {u"SIGNED_AT", u"CITY_ID", u"CITY", u"NAME", u"NOTE"}) {
    // The key becomes a float, the date a date-time and the rest strings, which need a size before
    // the dataset is opened.
    TField* fl = db::CreateField(n == String(u"CITY_ID") ? ftFloat : n == String(u"SIGNED_AT") ? ftDateTime : ftString,
                                 &row);
    fl->SetFieldName(n);
    if (fl->DataType() == ftString) fl->SetSize(50);
    fl->SetDataSet(&row);
  }
  row.Open();
  // Reap writes into the current row, so a row must be in edit state first.
  row.Append();
  f.memNOTE->SetText(u"x  ");
  Packet all;
  ASSERT_TRUE(f.reaper.Reap(f.form, all.get(), String(), false, &row, kPolicies));
  // Without a date, the whole-form Reap gives an empty value and a null field, whatever the time
  // editor shows.
  EXPECT_EQ(all->GetString(u"SIGNED_AT"), u"");
  EXPECT_TRUE(row.FieldByName(u"SIGNED_AT")->IsNull());
  EXPECT_EQ(all->GetString(u"CITY_ID"), u"");
  // The dataset row gets the memo trimmed, while the packet keeps its blanks.
  EXPECT_EQ(row.FieldByName(u"NOTE")->AsString(), u"x");
  EXPECT_EQ(all->GetString(u"NOTE"), u"x  ");
  Packet one;
  ASSERT_TRUE(f.reaper.ReapControl(f.datSIGNED_AT, one.get(), String(), kPolicies, false));
  // Read alone, the missing date counts as 0 and the time is added: 0 + 0.25 = 0.25.
  EXPECT_DOUBLE_EQ(one->GetDateTime(u"SIGNED_AT"), 0.25);
  ASSERT_TRUE(f.reaper.ReapControl(f.dleCITY_ID, one.get(), String(), kPolicies, false));
  EXPECT_EQ(one->GetType(u"CITY_ID"), 2);
  // Here the 0 stays a number, where Reap turned it into empty text.
  EXPECT_EQ(one->GetDouble(u"CITY_ID"), 0);
  ASSERT_TRUE(f.reaper.ReapControl(f.bedSCAN, one.get(), String(), kPolicies, false));
  // Asked for by itself, the file editor does put its key, with an empty value.
  EXPECT_TRUE(one->Exists(u"SCAN"));
  EXPECT_EQ(one->GetString(u"SCAN"), u"");
  Variant v;
  f.reaper.GetControlValue(f.datSIGNED_AT, v);
  EXPECT_DOUBLE_EQ(v.AsDouble(), 0.25);
}

TEST_F(Sowerreaper, MandatoryEmptyEditorIsFramedAndFocused) {
  TFldInfo* name = GetFieldInfoByName(u"NAME", kPolicies);
  // These two settings together make the field mandatory for the check.
  name->NullableTypeId = 1;
  name->UserCanEdit = true;
  // The form must be shown for the focus to move to the refused editor.
  f.form->Show();
  f.edtNAME->SetText(String());
  Packet p;
  EXPECT_FALSE(f.reaper.ReapControl(f.edtNAME, p.get(), String(), kPolicies, true));
  // The refusal marks the editor for 300 ms; the fixture's QuietTime records the pause.
  EXPECT_EQ(QuietTime::pauses(), std::vector<int>{300});
  EXPECT_EQ(ui.Beeps(), 1);
  EXPECT_EQ(f.form->ActiveControl(), f.edtNAME);
  // Each of the next three calls lifts one condition of the check: no table to find the field's
  // rules in, the check not asked for, and an editor the user cannot see.
  EXPECT_TRUE(f.reaper.ReapControl(f.edtNAME, p.get(), String(), 0, true));
  EXPECT_TRUE(f.reaper.ReapControl(f.edtNAME, p.get(), String(), kPolicies, false));
  f.edtNAME->SetVisible(false);
  EXPECT_TRUE(f.reaper.ReapControl(f.edtNAME, p.get(), String(), kPolicies, true));
  // Still the one pause from the first call, so the three accepted calls gave no signal.
  EXPECT_EQ(QuietTime::pauses().size(), 1u);
}

TEST_F(Sowerreaper, MandatoryCheckSeesWhatEachKindOfEditorPuts) {
  // A value counts as missing when what the editor put under its name is empty text.
  f.form->Show();
  auto* panel = new TPanel(f.form);
  // Named after a field, the panel passes as its editor, yet it puts nothing into the packet. The
  // outcome then depends on what the packet already held under NAME.
  panel->SetName(u"pnlNAME");
  panel->SetParent(f.pages);
  struct Case {
    const char* what;
    TControl* control;
    std::function<void()> set;
    bool refused;
    const char16_t* before = nullptr;  // put into the packet first, under the field's name
  };
  const Case cases[] = {
      {"empty text", f.edtNAME, [&] { f.edtNAME->SetText(String()); }, true},
      {"text", f.edtNAME, [&] { f.edtNAME->SetText(u"a"); }, false},
      {"empty memo", f.memNOTE, [&] { f.memNOTE->SetText(String()); }, true},
      {"memo of spaces", f.memNOTE, [&] { f.memNOTE->SetText(u"  "); }, false},
      {"spin at 0", f.spnCOUNT_N, [&] { f.spnCOUNT_N->SetValue(Variant(0)); }, false},
      {"amount 0", f.curAMOUNT, [&] { f.curAMOUNT->SetValue(0); }, false},
      {"check box off", f.chkIS_VIP, [&] { f.chkIS_VIP->SetChecked(false); }, false},
      {"lookup without a value", f.dleCITY_ID, [&] { f.dleCITY_ID->SetEditValue(Variant()); }, true},
      {"lookup at 0", f.dleCITY_ID, [&] { f.dleCITY_ID->SetEditValue(Variant(0.0)); }, false},
      {"link without a record", f.bdtCLIENT_ID, [&] { f.reaper.SetLinkValue(f.bdtCLIENT_ID, 2, 0); }, true},
      {"link", f.bdtCLIENT_ID, [&] { f.reaper.SetLinkValue(f.bdtCLIENT_ID, 2, 9); }, false},
      {"no date, no time", f.datSIGNED_AT,
       [&] {
         f.datSIGNED_AT->SetText(String());
         f.dtiSIGNED_AT->SetTime(0);
       },
       true},
      {"no date, 06:00", f.datSIGNED_AT,
       [&] {
         // The date counts as 0, so the pair gives 0.25, which is a value and not empty.
         f.datSIGNED_AT->SetText(String());
         f.dtiSIGNED_AT->SetTime(0.25);
       },
       false},
      {"time 00:00 without a date", f.dtiSIGNED_AT,
       [&] {
         // With no date and a time of 0 the pair gives nothing, so midnight alone counts as
         // missing.
         f.datSIGNED_AT->SetText(String());
         f.dtiSIGNED_AT->SetTime(0);
       },
       true},
      {"time with a date", f.dtiSIGNED_AT,
       [&] {
         // The same time of 0 is accepted once there is a date: the value is 45000, midnight of
         // that day.
         f.datSIGNED_AT->SetDate(45000);
         f.dtiSIGNED_AT->SetTime(0);
       },
       false},
      {"a control that puts nothing, after an empty value", panel, [] {}, true, u""},
      {"a control that puts nothing, after a value", panel, [] {}, false, u"a"},
      {"a control that puts nothing, alone", panel, [] {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the three-letter prefix: edtNAME gives NAME.
    const String name = c.control->Name().substr(3);
    TFldInfo* info = GetFieldInfoByName(name, kPolicies);
    ASSERT_NE(info, nullptr);
    info->NullableTypeId = 1;
    info->UserCanEdit = true;
    c.set();
    Packet p;
    if (c.before != nullptr) p->AddString(name, c.before);
    // The list of pauses is shared between cases, so it is cleared for each one to count only its
    // own.
    QuietTime::pauses().clear();
    EXPECT_EQ(f.reaper.ReapControl(c.control, p.get(), String(), kPolicies, true), !c.refused);
    EXPECT_EQ(QuietTime::pauses().size(), c.refused ? 1u : 0u);
  }
}

TEST_F(Sowerreaper, ValuesThatDoNotConvertBeepAndTheNextFieldIsWritten) {
  Packet p;
  p->AddDouble(u"POLICY_ID", 3);
  // This reads as a number but lies far outside the range of dates, so the failure comes from the
  // conversion to a date and not from parsing.
  p->AddString(u"SIGNED_AT", u"1e300");
  p->AddString(u"AMOUNT", u"NaN");
  p->AddString(u"COUNT_N", u"сорок");
  p->AddString(u"NOTE", u"дальше");
  p->AddString(u"START_DATE", u"-1e20");
  // A value that fails does not fail the whole call.
  ASSERT_TRUE(Sow(p));
  EXPECT_EQ(f.memNOTE->Text(), u"дальше");
  EXPECT_EQ(f.spnCOUNT_N->Value().AsInteger(), 0);
  EXPECT_GE(ui.Beeps(), 2);
  // Called directly, SetControlValue lets the exception out; during Sow the same kind of failure
  // ends in a beep.
  EXPECT_THROW(f.reaper.SetControlValue(f.datSIGNED_AT, Variant(std::nan(""))), Exception);
}

TEST_F(Sowerreaper, ClearFieldsOnNewEmptiesMarkedFieldsOnly) {
  // NOTE is left unmarked, so its text must survive the clearing.
  for (const char16_t* n : {u"NAME", u"SIGNED_AT", u"COUNT_N", u"CLIENT_ID", u"IS_VIP"})
    GetFieldInfoByName(n, kPolicies)->ClearOnNew = true;
  f.edtNAME->SetText(u"a");
  f.memNOTE->SetText(u"b");
  f.datSIGNED_AT->SetDate(45000);
  f.dtiSIGNED_AT->SetTime(0.5);
  // A read-only editor is cleared as well, and its lock must still be there afterwards.
  f.spnCOUNT_N->Properties()->SetReadOnly(true);
  f.spnCOUNT_N->SetValue(Variant(4));
  f.reaper.SetLinkValue(f.bdtCLIENT_ID, 2, 9);
  f.bdtCLIENT_ID->SetText(u"Кто-то");
  // On a button edit the lock goes with the linked record, so clearing the link must also remove
  // it, unlike on the spin editor.
  f.bdtCLIENT_ID->Properties()->SetReadOnly(true);
  f.chkIS_VIP->SetChecked(true);
  f.reaper.ClearFieldsOnNew(f.form, kPolicies);
  EXPECT_EQ(f.edtNAME->Text(), u"");
  EXPECT_EQ(f.memNOTE->Text(), u"b");
  EXPECT_TRUE(f.datSIGNED_AT->Text().empty());
  EXPECT_EQ(f.dtiSIGNED_AT->Time(), 0);
  EXPECT_EQ(f.spnCOUNT_N->Value().AsInteger(), 0);
  EXPECT_TRUE(f.spnCOUNT_N->Properties()->ReadOnly());
  EXPECT_EQ(f.reaper.GetLinkValue(f.bdtCLIENT_ID, nullptr), 0);
  EXPECT_EQ(f.bdtCLIENT_ID->Text(), u"");
  EXPECT_FALSE(f.bdtCLIENT_ID->Properties()->ReadOnly());
  EXPECT_FALSE(f.chkIS_VIP->Checked());
}

TEST_F(Sowerreaper, EmptyingAButtonEditLetsMessagesThrough) {
  f.reaper.SetLinkValue(f.bdtCLIENT_ID, 2, 9);
  // The dash would remain if the hook never ran.
  String seen = u"-";
  Application->SetProcessMessagesHook([&](int) {
    // Another handler runs here: it sees the edit emptied and its record gone.
    seen = f.bdtCLIENT_ID->Text() + u"|" + FloatToStr(f.reaper.GetLinkValue(f.bdtCLIENT_ID, nullptr));
    // Text written while messages are handled would otherwise stay in an edit that no longer has a
    // record.
    f.bdtCLIENT_ID->SetText(u"набрано");
  });
  Packet p;
  p->AddDouble(u"POLICY_ID", 3);
  p->AddString(u"CLIENT_ID", u"");
  ASSERT_TRUE(Sow(p));
  // The hook refers to locals of this test, so it is removed before they go out of scope.
  Application->SetProcessMessagesHook(nullptr);
  EXPECT_EQ(seen, u"|0");
  EXPECT_EQ(f.bdtCLIENT_ID->Text(), u"");  // emptied again after the pump
}

}  // namespace
