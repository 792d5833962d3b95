// The keys of hooked forms beyond the shortcut table (the controls' own handlers, link edits, the
// keyboard layouts of formatted fields, Ctrl+S against an editor that keeps the focus) and the
// fields a user's roles let him edit, over real Ice against the demo database.

#include "MinderFixture.h"

#include "DynoForms/ClientStoreDynoforms.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Win/KeyboardLayouts.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Forms/Sowerreaper.h"
#include "server/db/Sqlite.h"

namespace {

using namespace minder_test;

class MinderKeys : public MinderFixture {
 protected:
  // A designed contract window holding its controller, with a handler of its own on each control.
  struct Designed {
    std::unique_ptr<TForm> form;
    TMinder* minder = nullptr;
    std::vector<std::pair<String, WORD>> own;  // (control, key) in the order the own handlers ran
  };
  std::unique_ptr<Designed> Design() {
    auto d = std::make_unique<Designed>();
    d->form = std::make_unique<TForm>(nullptr);
    d->form->SetBounds(0, 0, 600, 400);
    auto own = [raw = d.get()](const String& name) {
      return TKeyEvent([raw, name](TObject*, WORD& key, TShiftState) { raw->own.emplace_back(name, key); });
    };
    const auto place = [&](TWinControl* c, const char16_t* name) {
      c->SetName(name);
      c->SetParent(d->form.get());
      c->OnKeyDown = own(name);
    };
    place(new TcxTextEdit(d->form.get()), u"edtCONTRACT_NUMBER");
    place(new TcxButtonEdit(d->form.get()), u"bdtCLIENT_ID");
    place(new TButton(d->form.get()), u"btnSave");
    place(new TcxLookupComboBox(d->form.get()), u"dlePRODUCT_ID");
    d->minder = minder::CreateMinder(nullptr, nullptr);
    d->form->InsertComponent(d->minder);
    d->minder->State().TableID = demo::kContracts;
    d->minder->State().DataModule = dm_.get();
    d->minder->State().RecordPreviewFields = dm_->mdRECORD_PREVIEW_FIELDS;
    d->minder->State().ButtonImages = dm_->ButtonImages;
    d->minder->State().ChangesTracer =
        new TChangesTracer(d->minder, nullptr, nullptr, nullptr, nullptr, dm_.get(), demo::kContracts);
    d->form->Show();
    return d;
  }
  template <class T>
  static T* Control(TComponent* form, const String& name) {
    auto* c = dynamic_cast<T*>(form->FindComponent(name));
    EXPECT_NE(c, nullptr) << rtl::StringToUtf8(name);
    return c;
  }
};

TEST_F(MinderKeys, EveryControlKeepsItsOwnKeyHandlerBehindTheFormKeys) {
  auto d = Design();
  ASSERT_TRUE(minder::HookForm(*d->minder));
  for (const char16_t* name : {u"edtCONTRACT_NUMBER", u"bdtCLIENT_ID", u"btnSave", u"dlePRODUCT_ID"}) {
    SCOPED_TRACE(rtl::StringToUtf8(name));
    auto* c = Control<TWinControl>(d->form.get(), name);
    d->own.clear();
    WORD key = 'A';
    c->OnKeyDown(c, key, {});
    EXPECT_EQ(d->own, (std::vector<std::pair<String, WORD>>{{name, 'A'}})) << "a plain key reaches the control's own handler once";
    d->own.clear();
    key = VK_F1 + 3;
    c->OnKeyDown(c, key, TShiftState{ssCtrl});
    EXPECT_TRUE(d->own.empty()) << "a form key ends with the form";
  }
  // A second hook keeps the first hook's handlers out of the kept list.
  const std::size_t kept = d->minder->State().KeyDownComponents.size();
  ASSERT_TRUE(minder::HookForm(*d->minder));
  EXPECT_EQ(d->minder->State().KeyDownComponents.size(), kept);
}

// The hook asks each class once what it is: what a component then gets still follows its own exact
// class and its own name, whatever other components of its class got.
TEST_F(MinderKeys, EachComponentIsHookedByItsOwnClassAndName) {
  class TOwnTextEdit : public TcxTextEdit {
   public:
    using TcxTextEdit::TcxTextEdit;
  };
  auto d = Design();
  TForm* form = d->form.get();
  std::vector<String> clicks;
  const auto place = [&](TWinControl* c, const char16_t* name) {
    c->SetName(name);
    c->SetParent(form);
    c->OnKeyDown = TKeyEvent([raw = d.get(), name](TObject*, WORD& key, TShiftState) { raw->own.emplace_back(name, key); });
    return c;
  };
  const auto button = [&](const char16_t* name, bool ownClick) {
    auto* b = static_cast<TButton*>(place(new TButton(form), name));
    if (ownClick) b->OnClick = TNotifyEvent([&clicks, name](TObject*) { clicks.emplace_back(name); });
    return b;
  };
  place(new TcxTextEdit(form), u"edtSECOND");
  place(new TOwnTextEdit(form), u"edtOWN_CLASS");
  place(new TcxCheckBox(form), u"chkFLAG");
  auto* date = static_cast<TcxDateEdit*>(place(new TcxDateEdit(form), u"datSIGNED"));
  TButton* close = button(u"btnClose", true);
  TButton* other = button(u"btnOther", true);
  TButton* rows = button(u"btnDynamicGRD5EditButton", false);
  ASSERT_TRUE(minder::HookForm(*d->minder));

  struct Case {
    const char16_t* name;
    bool formKeys;  // Ctrl+F4 ends with the form; otherwise only the control's own handler hears it
  } cases[] = {
      {u"edtCONTRACT_NUMBER", true}, {u"edtSECOND", true}, {u"chkFLAG", true},   {u"datSIGNED", true},
      {u"btnClose", true},           {u"btnOther", true},  {u"edtOWN_CLASS", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.name));
    auto* control = Control<TWinControl>(form, c.name);
    d->own.clear();
    WORD key = VK_F1 + 3;
    control->OnKeyDown(control, key, TShiftState{ssCtrl});
    EXPECT_EQ(d->own.empty(), c.formKeys);
  }
  // Each Ctrl+F4 pressed the close button, whose own handler runs behind the controller's.
  EXPECT_EQ(clicks, std::vector<String>(6, u"btnClose"));
  clicks.clear();
  EXPECT_EQ(date->Properties()->DateOnError(), deNull) << "an invalid date empties the editor";
  // Buttons of one class: the close button's click is the controller's; another keeps its own, and
  // a child-grid button without one gets the grid's.
  EXPECT_TRUE(close->OnClick == d->minder->Events()->ToolButtonClick);
  const TTracingControl* traced = d->minder->ChangesTracer()->FindControl(other);
  ASSERT_NE(traced, nullptr);
  traced->SavedOnClick.As<TNotifyEvent>()(other);
  EXPECT_EQ(clicks, std::vector<String>{u"btnOther"});
  ASSERT_NE(d->minder->ChangesTracer()->FindControl(rows), nullptr);
  EXPECT_TRUE(d->minder->ChangesTracer()->FindControl(rows)->SavedOnClick.Assigned());
}

TEST_F(MinderKeys, TheKeysOfALinkEdit) {
  auto d = Design();
  ASSERT_TRUE(minder::HookForm(*d->minder));
  auto* edit = Control<TcxButtonEdit>(d->form.get(), u"bdtCLIENT_ID");
  std::vector<int> clicked;
  edit->Properties()->OnButtonClick = TcxEditButtonClickEvent([&clicked](TObject*, int index) { clicked.push_back(index); });
  struct Case {
    const char* name;
    WORD key;
    TShiftState shift;
    bool linked;        // the edit holds record 1005 and is read-only
    bool lookupHidden;  // a view-only form hides the lookup button
    bool keyCleared, emptied, clicks, beeps;
  } cases[] = {
      {"Ctrl+Enter picks", VK_RETURN, {ssCtrl}, true, false, true, false, true, false},
      {"Alt+Enter picks", VK_RETURN, {ssAlt}, true, false, true, false, true, false},
      {"Delete unlinks", VK_DELETE, {}, true, false, false, true, false, false},
      {"Backspace unlinks", VK_BACK, {}, true, false, true, true, false, false},
      {"Backspace in a view-only form", VK_BACK, {}, true, true, false, false, false, false},
      {"Delete in a view-only form", VK_DELETE, {}, true, true, false, false, false, false},
      {"Ctrl+Space with nothing typed", VK_SPACE, {ssCtrl}, false, false, true, false, false, true},
      {"Ctrl+Space on a linked edit", VK_SPACE, {ssCtrl}, true, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clicked.clear();
    edit->Properties()->Buttons()->Items(0)->SetVisible(!c.lookupHidden);
    edit->SetText(c.linked ? u"Петров" : u"");
    edit->Properties()->SetReadOnly(c.linked);
    d->minder->SetLinkValue(edit, -1, c.linked ? 1005 : 0);
    d->minder->SetPendingValue(edit, 77);
    const int beeps = ui_.Beeps();
    WORD key = c.key;
    edit->OnKeyDown(edit, key, c.shift);
    EXPECT_EQ(key == 0, c.keyCleared);
    EXPECT_EQ(edit->Text().empty(), c.emptied || !c.linked);
    EXPECT_EQ(d->minder->GetLinkValue(edit), c.emptied || !c.linked ? 0 : 1005);
    EXPECT_EQ(d->minder->GetPendingValue(edit), c.emptied ? 0 : 77);
    EXPECT_EQ(edit->Properties()->ReadOnly(), c.linked && !c.emptied);
    EXPECT_EQ(clicked, c.clicks ? std::vector<int>{0} : std::vector<int>{});
    EXPECT_EQ(ui_.Beeps() - beeps, c.beeps ? 1 : 0);
  }
  // Typing over a filled link starts a new text; a view-only form keeps its record.
  for (const bool viewOnly : {false, true}) {
    SCOPED_TRACE(viewOnly ? "typed in a view-only form" : "typed over");
    edit->Properties()->Buttons()->Items(0)->SetVisible(!viewOnly);
    edit->SetText(u"Петров");
    edit->Properties()->SetReadOnly(true);
    d->minder->SetLinkValue(edit, -1, 1005);
    ASSERT_TRUE(edit->OnKeyPress);
    WideChar typed = u'С';
    edit->OnKeyPress(edit, typed);
    EXPECT_EQ(typed, u'С');  // the character goes on into the emptied line
    EXPECT_EQ(edit->Text().empty(), !viewOnly);
    EXPECT_EQ(d->minder->GetLinkValue(edit), viewOnly ? 1005 : 0);
    EXPECT_EQ(edit->Properties()->ReadOnly(), viewOnly);
  }
}

TEST_F(MinderKeys, FormattedFieldsTakeUpperCaseAndTheirKeyboardLayout) {
  win::RecordingKeyboardLayouts layouts;
  win::SetKeyboardLayouts(&layouts);
  GetFieldInfoByName(u"CONTRACT_NUMBER", demo::kContracts)->FieldFormat = u"UR";
  const String preview = GetPreviewFieldNames(demo::kClients, dm_->mdRECORD_PREVIEW_FIELDS);
  const String first = preview.substr(0, preview.find(u';'));
  TFldInfo* shown = GetFieldInfoByName(first, demo::kClients);
  if (shown == nullptr) shown = GetFieldInfoByName(first + u"_ID", demo::kClients);
  ASSERT_NE(shown, nullptr);
  shown->FieldFormat = u"E";
  auto d = Design();
  ASSERT_TRUE(minder::HookForm(*d->minder));
  auto* number = Control<TcxTextEdit>(d->form.get(), u"edtCONTRACT_NUMBER");
  auto* client = Control<TcxButtonEdit>(d->form.get(), u"bdtCLIENT_ID");
  EXPECT_EQ(number->Properties()->CharCase(), ecUpperCase);
  EXPECT_EQ(client->Properties()->CharCase(), ecNormal);
  ASSERT_NE(d->minder->ChangesTracer()->FindControl(number), nullptr);
  EXPECT_EQ(d->minder->ChangesTracer()->FindControl(number)->KeyboardLayout, u"00000419");
  EXPECT_EQ(d->minder->ChangesTracer()->FindControl(client)->KeyboardLayout, u"00000409");
  client->SetFocus();  // the window becomes the active one
  number->SetFocus();
  EXPECT_EQ(layouts.CurrentLayoutName(), u"00000419") << "in the number";
  client->SetFocus();
  EXPECT_EQ(layouts.CurrentLayoutName(), u"00000409") << "in the client";
  win::SetKeyboardLayouts(nullptr);
  // Leaving a link edit is still the controller's once the tracer holds the edit.
  EXPECT_EQ(d->minder->State().CreatedButtonEditLinks.Find(client) != nullptr, true);
  int exits = 0;
  d->minder->State().CreatedButtonEditLinks.Find(client)->SavedOnExit = TNotifyEvent([&exits](TObject*) { ++exits; });
  number->SetFocus();
  EXPECT_EQ(exits, 1);
}

TEST_F(MinderKeys, CtrlSWaitsForAnEditorThatKeepsTheFocus) {
  Open(Request(demo::kContracts, 2001));
  ASSERT_EQ(WindowsMan->Count(), 1);
  TCustomForm* form = Docked();
  TMinder* minder = MinderOf(form);
  auto* save = Control<TWinControl>(form, u"btnSave");
  int saves = 0;
  save->OnClick = TNotifyEvent([&saves](TObject*) { ++saves; });
  auto* number = Control<TcxTextEdit>(form, u"edtCONTRACT_NUMBER");
  number->SetFocus();
  ASSERT_EQ(GetParentForm(number)->ActiveControl(), number);
  bool refuse = true;
  // A value that does not pass: the editor takes the focus back.
  number->OnExit = TNotifyEvent([&](TObject*) {
    if (refuse) number->SetFocus();
  });
  WORD key = 'S';
  number->OnKeyDown(number, key, TShiftState{ssCtrl});
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(key, 'S');
  EXPECT_FALSE(minder->State().KeyboardSave);
  refuse = false;
  number->OnKeyDown(number, key, TShiftState{ssCtrl});
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(key, 0);
  EXPECT_TRUE(minder->State().KeyboardSave);
}

// ---- the fields a user may edit ----

TEST_F(MinderKeys, RolesAndMetadataDecideWhichFieldsAreEditable) {
  const std::vector<const char16_t*> roleFields = {u"curPREMIUM", u"spnPAYMENTS_COUNT", u"memNOTES", u"edtFILE_NAME"};
  // (A linked edit is read-only while it shows its record: its lookup button tells.)
  const std::vector<const char16_t*> others = {u"edtCONTRACT_NUMBER", u"dlePRODUCT_ID",     u"datSIGN_DATE",
                                               u"dtiSTART_AT",        u"datSTART_AT",       u"curINSURED_AMOUNT",
                                               u"chkACTIVE_BOOL"};
  const struct {
    const char16_t* user;
    double contract;
    bool othersEditable;
  } cases[] = {{u"admin", 2001, true}, {u"ivanova", 2001, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.user));
    LogOnAs(c.user);
    Open(Request(demo::kContracts, c.contract));
    ASSERT_EQ(WindowsMan->Count(), 1) << (ui_.Texts().empty() ? "" : rtl::StringToUtf8(ui_.Texts().back()));
    TCustomForm* form = Docked();
    EXPECT_EQ(MinderOf(form)->State().FormMode, 0);
    for (const char16_t* name : roleFields)
      EXPECT_FALSE(Control<TcxCustomEdit>(form, name)->Properties()->ReadOnly()) << rtl::StringToUtf8(name);
    for (const char16_t* name : others) {
      auto* edit = Control<TcxCustomEdit>(form, name);
      EXPECT_EQ(!edit->Properties()->ReadOnly(), c.othersEditable) << rtl::StringToUtf8(name);
      EXPECT_EQ(edit->TabStop(), c.othersEditable) << rtl::StringToUtf8(name);
      // A field that cannot be edited does not look like one that can.
      const TColor ground = edit->Style()->Color();
      EXPECT_EQ(ground == clWindow || ground == clWhite || ground == clDefault ||
                    ground == static_cast<TColor>(kEditableEditorColor),
                c.othersEditable)
          << rtl::StringToUtf8(name) << " " << ground;
    }
    // The number button fills a field: it acts only where the field can be edited.
    auto* number = Control<TControl>(form, u"btnUserButton13");
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->Enabled(), c.othersEditable);
    // Fields the metadata keeps from every user.
    auto* creator = Control<TcxButtonEdit>(form, u"bdtCREATED_BY_USER_ID");
    EXPECT_TRUE(creator->Properties()->ReadOnly());
    EXPECT_FALSE(creator->Properties()->Buttons()->Items(0)->Visible());
    for (const char16_t* name : {u"bdtCLIENT_ID", u"bdtBLANK_RANGE_ID"}) {
      auto* link = Control<TcxButtonEdit>(form, name);
      EXPECT_EQ(link->Properties()->Buttons()->Items(0)->Visible(), c.othersEditable) << rtl::StringToUtf8(name);
      EXPECT_EQ(link->TabStop(), c.othersEditable) << rtl::StringToUtf8(name);
    }
    CloseAll();
  }
}

// The operator opens her own active contract and saves a field her role lets her edit: the client
// asks the server only what her rights allow, so nothing is refused and nothing is said.
TEST_F(MinderKeys, TheOperatorIsAskedNothingHerRightsRefuse) {
  serverdb::Statement before(Demo().db, "SELECT PREMIUM FROM CONTRACTS WHERE CONTRACT_ID = 2001");
  ASSERT_TRUE(before.Step());
  const std::string premiumBefore = before.Text(0);
  LogOnAs(u"ivanova");
  ForgetCalls();
  const std::size_t shown = ui_.Texts().size();
  Open(Request(demo::kContracts, 2001));
  ASSERT_EQ(WindowsMan->Count(), 1);
  auto refusals = [] {
    std::string all;
    for (const std::string& r : Demo().double_->Refusals()) all += r + "\n";
    return all;
  };
  EXPECT_EQ(refusals(), "") << "opening";
  EXPECT_EQ(ui_.Texts().size(), shown) << rtl::StringToUtf8(ui_.Texts().back());
  TCustomForm* form = Docked();
  TMinder* m = MinderOf(form);
  auto* premium = Control<TcxCustomEdit>(form, u"curPREMIUM");
  if (premium->CanFocus()) premium->SetFocus();
  ASSERT_TRUE(premium->UserSetEditValue(12345.0));
  ForgetCalls();
  EXPECT_TRUE(minder::Save(*m));
  Application->ProcessMessages();
  EXPECT_EQ(refusals(), "") << "saving";
  EXPECT_EQ(ui_.Texts().size(), shown) << rtl::StringToUtf8(ui_.Texts().back());
  EXPECT_EQ(serverdb::QueryInt(Demo().db, "SELECT PREMIUM / 10000 FROM CONTRACTS WHERE CONTRACT_ID = 2001"),
            12345);
  CloseAll();
  // The contract as the other tests of this program know it.
  Demo().db.Exec("UPDATE CONTRACTS SET PREMIUM = " + premiumBefore + " WHERE CONTRACT_ID = 2001");
}

// The operator's case form is the one its layout draws, with its labelled button, and the button's
// trigger gets the claims its body marks, as the administrator's does: what a form needs is loaded
// for every user of it, not only for those who may read the tables' descriptions.
TEST_F(MinderKeys, TheOperatorsCaseFormHasItsLayoutAndItsTriggersTheirTables) {
  LogOnAs(u"ivanova");
  ForgetCalls();
  const std::size_t shown = ui_.Texts().size();
  Open(Request(demo::kInsuranceCases, 3001));
  ASSERT_EQ(WindowsMan->Count(), 1);
  TCustomForm* form = Docked();
  EXPECT_NE(form->FindComponent(u"tsCase"), nullptr) << "the layout's sheet";
  EXPECT_NE(form->FindComponent(u"pnlEvent"), nullptr) << "the layout's panel";
  auto* recalc = dynamic_cast<TControl*>(form->FindComponent(u"btnUserButton1"));
  ASSERT_NE(recalc, nullptr);
  EXPECT_EQ(recalc->Caption(), u"Пересчитать ущерб");
  TMinder* m = MinderOf(form);
  AnsiString sent;
  m->TriggerSender = [&sent](const AnsiString& packet, AnsiString& answer) {
    sent = packet;
    AnsiString text = packet;
    return TClientStoreDynoforms::Instance()->ExecInputCheckingTriggers(text, &answer);
  };
  recalc->Click();
  Application->ProcessMessages();
  ASSERT_FALSE(sent.empty()) << "the trigger ran";
  TPacker request(&sent);
  bool claims = false;
  for (int n = 0; request.Exists(u"Environment.Table" + IntToStr(n) + u".TableID"); ++n)
    claims = claims || request.GetDouble(u"Environment.Table" + IntToStr(n) + u".TableID") == demo::kClaims;
  EXPECT_TRUE(claims) << "the claims the body marks travel with the call";
  EXPECT_EQ(Demo().double_->Refusals(), std::vector<std::string>{});
  EXPECT_EQ(ui_.Texts().size(), shown) << rtl::StringToUtf8(ui_.Texts().back());
  CloseAll();
}

}  // namespace
