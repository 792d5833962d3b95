// The hook's edge cases over the demo database, bad input, the keys of a hooked form and the
// controller tree's utilities.

#include "MinderFixture.h"

#include "Platform/Vcl/Clipbrd.h"
#include "Utils/Data/MemData.h"

namespace {

using namespace minder_test;

// Checks how a controller opens, hooks or refuses a form, which button a key presses, and what the
// controller tree and data set helpers return. The form tests open a window through the fixture or
// build a small form by hand around a controller, then read its state, the window count and the
// texts shown. Refusal is set up through a hook on the shared Application, so a test that uses it
// clears the hook before going on. The utility tests show no form and delete their controllers
// themselves.
class MinderHook : public MinderFixture {
 protected:
  // Makes the controller being hooked refuse its form-opening triggers.
  void RefuseOnOpen() {
    // Opening builds the controller and its tracer itself, so the runner is swapped from inside
    // message processing, while the opening is under way.
    Application->SetProcessMessagesHook([](int) {
      for (int i = 0; i < Application->ComponentCount(); ++i) {
        TMinder* m = MinderOf(Application->Components(i));
        // The Hooking check leaves windows that are already open with their own runner. The tracer
        // is tested too, since a controller may be met before it has one.
        if (m != nullptr && m->State().Hooking && m->ChangesTracer() != nullptr)
          m->ChangesTracer()->TriggerRunner = [](TObject*, int type) { return type != 4; };
      }
    });
  }
};

TEST_F(MinderHook, ARefusedFormIsReleasedUnshownWithItsController) {
  RefuseOnOpen();
  Open(Request(demo::kContracts, 2001));
  // The hook belongs to Application and would outlive this test, so it is emptied before messages
  // are pumped again.
  Application->SetProcessMessagesHook({});
  // A release left to the message loop takes effect only when messages run, so they are pumped
  // before the components are searched.
  Application->ProcessMessages();
  EXPECT_EQ(WindowsMan->Count(), 0);
  for (int i = 0; i < Application->ComponentCount(); ++i)
    EXPECT_EQ(MinderOf(Application->Components(i)), nullptr) << "the form and its controller are gone";
}

// The refusal that destroys a separate window does not stop an embedded one: the call still
// succeeds, the panel becomes the controller's owner and carries the hook data, and changes are
// traced.
TEST_F(MinderHook, AnEmbeddedFormGoesOnWhenRefused) {
  auto* panel = new TPanel(main_.get());
  panel->SetParent(pnlFrms);
  panel->SetBounds(0, 0, 800, 600);
  RefuseOnOpen();
  TMinder* minder = minder::CreateMinder(nullptr, nullptr);
  minder::TOpenParams p;
  p.TableID = demo::kContracts;
  p.RecordID = 2001;
  p.DataModule = dm_.get();
  p.Embedded = true;
  p.Parent = panel;
  EXPECT_TRUE(minder::OpenAndRelease(minder, p));
  Application->SetProcessMessagesHook({});
  EXPECT_EQ(minder->Owner(), panel);
  EXPECT_FALSE(minder->State().DontShow);
  EXPECT_TRUE(minder->ChangesTracer()->Tracing);
  EXPECT_EQ(WindowsMan->Count(), 0) << "an embedded form is not in the strip";
  EXPECT_NE(FindHookData(panel), nullptr);
}

TEST_F(MinderHook, EmbeddedWithoutAParentIsRefusedAndTheControllerFreed) {
  // This pointer is not touched after the call below, because a refused opening frees the
  // controller.
  TMinder* minder = minder::CreateMinder(nullptr, nullptr);
  minder::TOpenParams p;
  p.TableID = demo::kContracts;
  p.DataModule = dm_.get();
  p.Embedded = true;
  EXPECT_FALSE(minder::OpenAndRelease(minder, p));
  // Stops the test here when no text was shown, as back() on an empty list is undefined.
  ASSERT_FALSE(ui_.Texts().empty());
  EXPECT_EQ(ui_.Texts().back(), u"Невозможно создать форму как панель,\nесли не указан родительский объект");
}

TEST_F(MinderHook, ADamagedReplyOpensNothing) {
  // Only the next GetTableData answer is replaced, so this has to come right before the opening
  // that will ask for it.
  Demo().double_->ScriptNext(server::Service::Dynoforms, "GetTableData",
                             server::Answer::Reply({false, false, 0, "", {'s'}}));
  Open(Request(demo::kContracts, 2001));
  EXPECT_EQ(WindowsMan->Count(), 0);
  EXPECT_FALSE(ui_.Texts().empty()) << "the store or the controller says why";
}

TEST_F(MinderHook, TableZeroWithoutANameTakesTheOwnerForm) {
  TForm designed(nullptr);
  TMinder* minder = minder::CreateMinder(nullptr, nullptr);
  // Makes the form the controller's owner. That is the form OpenForm has to find, and it also
  // frees the controller, so the test does not delete it.
  designed.InsertComponent(minder);
  minder::TOpenParams p;
  p.DataModule = dm_.get();
  EXPECT_TRUE(minder::OpenForm(*minder, p));
  EXPECT_EQ(minder->CreatedForm(), &designed);
  // True means only that nothing failed: the missing hook data below shows that the form was left
  // unhooked.
  EXPECT_TRUE(minder::HookForm(*minder)) << "nothing to hook without a table";
  EXPECT_EQ(FindHookData(&designed), nullptr);
}

TEST_F(MinderHook, ASecondHookStartsWithNoLinksAndDesignTimeHandlersStay) {
  Open(Request(demo::kContracts, 2001));
  ASSERT_EQ(WindowsMan->Count(), 1);
  TCustomForm* form = Docked();
  TMinder* minder = MinderOf(form);
  int saved = 0;
  auto* save = dynamic_cast<TControl*>(form->FindComponent(u"btnSave"));
  // Set after the first hook, so the second one meets it as a handler already on the button and
  // has to keep it.
  save->OnClick = TNotifyEvent([&saved](TObject*) { ++saved; });
  const int links = minder->State().CreatedButtonEditLinks.Count();
  EXPECT_GT(links, 0);
  TCreatedButtonEditLink* first = minder->State().CreatedButtonEditLinks.Items(0);
  // A mark that hooking does not produce. If the second hook kept the old links, it would still be
  // found in item 0.
  first->Value = 12345;
  ASSERT_TRUE(minder::HookForm(*minder));
  EXPECT_EQ(minder->State().CreatedButtonEditLinks.Count(), links);
  // The item is read from the list again, because the link behind the earlier pointer does not
  // survive the second hook.
  EXPECT_NE(minder->State().CreatedButtonEditLinks.Items(0)->Value, 12345) << "the first hook's links are gone";
  save->Click();
  EXPECT_EQ(saved, 1) << "a design-time handler of the save button stays";
}

// ---- keys ----

struct KeyCase {
  const char* name;
  WORD key;
  TShiftState shift;
  const char16_t* pressed;  // the button expected to be clicked, or null
  // Whether the handler sets the key to 0, which tells the caller that the key has been used up.
  bool keyCleared;
  bool passedOn = false;  // the editor's own handler gets the key (as it is then)
};

TEST_F(MinderHook, ControlKeys) {
  // VK_F1 + 3 is F4. The rows with the same key and another shift state show that the modifier
  // decides: Insert alone adds, with Shift it goes on to the editor, and with Ctrl it is a copy.
  const KeyCase cases[] = {
      {"Ctrl+S saves", 'S', {ssCtrl}, u"btnSave", true},
      {"Ctrl+F4 closes", VK_F1 + 3, {ssCtrl}, u"btnClose", true},
      {"S alone types", 'S', {}, nullptr, false, true},
      {"Insert adds", VK_INSERT, {}, u"btnNew", true},
      {"Shift+Insert pastes", VK_INSERT, {ssShift}, nullptr, false, true},
      {"Ctrl+Insert copies nothing", VK_INSERT, {ssCtrl}, nullptr, true, true},
      {"Ctrl+C copies nothing", 'C', {ssCtrl}, nullptr, true, true},
      {"Enter outside a list", VK_RETURN, {}, nullptr, false, true},
      {"Ctrl+F searches", 'F', {ssCtrl}, u"btnSearch", true},
      {"Alt+Y searches", 'Y', {ssAlt}, u"btnSearch", true},
      {"Alt+D chooses", 'D', {ssAlt}, u"btnOk", true},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new form and controller, so a KeyboardSave flag or a click from one key
    // cannot pass for the result of the next.
    TForm form(nullptr);
    form.SetBounds(0, 0, 400, 300);
    TMinder* minder = minder::CreateMinder(nullptr, nullptr);
    form.InsertComponent(minder);
    String clicked;
    for (const char16_t* name : {u"btnSave", u"btnClose", u"btnNew", u"btnSearch", u"btnOk"}) {
      auto* b = new TButton(&form);
      b->SetName(name);
      // The ampersand makes В the accelerator, and on the Russian layout В shares its key with D,
      // which is the key of the Alt+D case.
      if (String(name) == u"btnOk") b->SetCaption(u"&Выбрать");
      b->SetParent(&form);
      b->OnClick = TNotifyEvent([&clicked, name](TObject*) { clicked = name; });
    }
    auto* edit = new TcxTextEdit(&form);
    edit->SetName(u"edtNAME");
    edit->SetParent(&form);
    std::vector<WORD> own;
    // Must be set before the handlers are added: adding them puts ControlKeyDown in its place and
    // keeps this one to be called from there.
    edit->OnKeyDown = TKeyEvent([&own](TObject*, WORD& key, TShiftState) { own.push_back(key); });
    minder::AddControlKeyHandlers(*minder, &form);
    minder::AddControlKeyHandlers(*minder, &form);  // a second time keeps nothing twice
    EXPECT_EQ(edit->OnKeyDown, minder->Events()->ControlKeyDown);
    form.Show();
    WORD key = c.key;
    // The clipboard is shared by all cases, so it gets a known text before each key.
    Clipboard()->SetAsText(u"было");
    edit->OnKeyDown(edit, key, c.shift);
    EXPECT_EQ(clicked, c.pressed != nullptr ? String(c.pressed) : String());
    EXPECT_EQ(key == 0, c.keyCleared);
    // The expected key is the one left after the call. For Ctrl+Insert it was cleared before being
    // passed on, so the editor's handler sees 0; for S alone it sees 'S'. A handler kept twice
    // would give two entries.
    EXPECT_EQ(own, c.passedOn ? std::vector<WORD>{key} : std::vector<WORD>{});
    EXPECT_EQ(minder->State().KeyboardSave, c.key == 'S' && c.shift.Contains(ssCtrl));
    // The editor is empty, and Ctrl+C or Ctrl+Insert then puts the word Empty on the clipboard.
    // Shift+Insert has the same key without Ctrl, so the old text stays.
    EXPECT_EQ(Clipboard()->AsText(), (c.key == VK_INSERT || c.key == 'C') && c.shift.Contains(ssCtrl) ? u"Empty" : u"было");
  }
}

TEST_F(MinderHook, KeysOfAnExtendedSearchFormGoToItsOwner) {
  TForm outer(nullptr);
  outer.Show();
  TMinder* minder = minder::CreateMinder(nullptr, nullptr);
  outer.InsertComponent(minder);
  int saves = 0;
  auto* save = new TButton(&outer);
  save->SetName(u"btnSave");
  save->SetParent(&outer);
  save->OnClick = TNotifyEvent([&saves](TObject*) { ++saves; });
  auto* inner = new TForm(&outer);
  inner->SetName(u"ExtendedSearchForm");
  // This button has the same name but no handler, so a save sent to the inner form would leave the
  // counter at 0.
  auto* innerSave = new TButton(inner);
  innerSave->SetName(u"btnSave");
  innerSave->SetParent(inner);
  auto* edit = new TcxTextEdit(inner);
  edit->SetParent(inner);
  WORD key = 'S';
  minder->Events()->ControlKeyDown(edit, key, TShiftState{ssCtrl});
  EXPECT_EQ(saves, 1);
}

// Enter on the list of a window docked into the main window opens the focused record, as a double
// click does: the focus is the main window's.
TEST_F(MinderHook, EnterOnADockedListEditsTheFocusedRecord) {
  TForm main(nullptr);
  main.SetBounds(0, 0, 800, 600);
  auto* dock = new TPanel(&main);
  dock->SetParent(&main);
  dock->SetAlign(alClient);
  main.Show();
  auto* list = new TForm(&main);
  list->SetParent(dock);
  list->SetAlign(alClient);
  TMinder* minder = minder::CreateMinder(nullptr, nullptr);
  list->InsertComponent(minder);
  int edits = 0;
  auto* edit = new TButton(list);
  edit->SetName(u"btnEdit");
  edit->SetParent(list);
  edit->OnClick = TNotifyEvent([&edits](TObject*) { ++edits; });
  // The control is a plain text edit: its name, not its class, makes it the list for the Enter
  // key.
  auto* grid = new TcxTextEdit(list);
  grid->SetName(u"grdMain");
  grid->SetParent(list);
  list->Show();
  grid->SetFocus();
  // The case depends on this: the focus is recorded by the outer form, not by the docked one that
  // owns the controller.
  ASSERT_EQ(main.ActiveControl(), grid);
  WORD key = VK_RETURN;
  minder->Events()->ControlKeyDown(grid, key, TShiftState{});
  EXPECT_EQ(edits, 1);
  // The handler takes the key by reference and may have cleared it, so it is set again.
  key = VK_RETURN;
  minder->Events()->ControlKeyDown(grid, key, TShiftState{ssCtrl});
  EXPECT_EQ(edits, 1) << "Ctrl+Enter is not an edit";
}

// ---- tree utilities ----

std::unique_ptr<TdxMemData> Rows(std::initializer_list<double> values) {
  auto data = std::make_unique<TdxMemData>(nullptr);
  // The data set owns the field, so the caller frees both by releasing the returned pointer.
  TField* f = db::CreateField(ftFloat, data.get());
  f->SetFieldName(u"CONTRACT_ID");
  // The field has to be attached before Open, so that the table opens with this column.
  f->SetDataSet(data.get());
  data->Open();
  for (double v : values) {
    data->Append();
    f->SetAsFloat(v);
    data->Post();
  }
  return data;
}

TEST(MinderUtilities, RowsByValueAndValueLists) {
  struct Case {
    std::initializer_list<double> rows;
    // The value whose rows stay; rows with other values are deleted. The first case cannot tell
    // this from the reverse, as 1,2,1,3 has two rows of 1 and two others, but the row 5 with keep
    // 6 leaves nothing.
    const char16_t* keep;
    int left;
    const char16_t* list;
  } cases[] = {
      {{1, 2, 1, 3}, u"1", 2, u"1,2,1,3"},
      {{}, u"1", 0, u""},
      {{5}, u"6", 0, u"5"},
  };
  for (const Case& c : cases) {
    auto data = Rows(c.rows);
    // Read before the deletion below. Values come in row order and repeats are kept, as in
    // 1,2,1,3.
    EXPECT_EQ(minder::GetFieldValueList(data.get(), u"CONTRACT_ID"), c.list);
    EXPECT_EQ(minder::GetFieldValueList(data.get(), u"NO_SUCH"), u"");
    minder::DeleteRowsByValue(data.get(), u"CONTRACT_ID", c.keep);
    EXPECT_EQ(data->RecordCount(), c.left);
  }
  EXPECT_EQ(minder::GetFieldValueList(nullptr, u"CONTRACT_ID"), u"");
}

TEST(MinderUtilities, RootAndPacketIndexes) {
  TMinder* top = minder::CreateMinder(nullptr, nullptr);
  TMinder* middle = minder::CreateMinder(top, top->Environment());
  TMinder* leaf = minder::CreateMinder(middle, middle->Environment());
  EXPECT_EQ(minder::GetRootMinder(*leaf, true), top);
  // With the second argument true, the climb from the leaf now stops at this controller; with
  // false the flag is ignored and the top is reached.
  middle->State().EditsDynamicRow = true;
  EXPECT_EQ(minder::GetRootMinder(*leaf, true), middle) << "a pending row's controller is the root below it";
  EXPECT_EQ(minder::GetRootMinder(*leaf, false), top);
  EXPECT_EQ(minder::GetRootMinder(*top, true), top);
  auto rows = Rows({1});
  TMinderDataSet entry;
  entry.DataSet = rows.get();
  entry.PacketIndex = 3;
  entry.TableID = 110;
  top->State().MinderDataSets.push_back(entry);
  EXPECT_EQ(minder::GetDataSetPacketIndex(*top, rows.get()), 3);
  // Packet index 0 could be a real place, so a data set that is not found gives -1.
  EXPECT_EQ(minder::GetDataSetPacketIndex(*top, nullptr), -1);
  EXPECT_EQ(minder::FindMinderDataSet(*top, 110)->PacketIndex, 3);
  EXPECT_EQ(minder::FindMinderDataSet(*top, 111), nullptr);
  // Children go before their parents, and a deleted child takes itself off its parent's list,
  // which is checked before the top is deleted.
  delete leaf;
  delete middle;
  EXPECT_TRUE(top->State().ChildMinders.empty());
  delete top;
}

TEST(MinderUtilities, ManualParametersByType) {
  TMinder* m = minder::CreateMinder(nullptr, nullptr);
  const struct {
    const char16_t* name;
    Variant value;
    // Selects how the value is written, whatever the Variant holds: 7.0 with type 5 becomes the
    // integer 7, and true with type 7 the integer 1.
    int type;
    const char16_t* typeName;
  } params[] = {
      {u"T1", Variant(u"текст"), 1, u"String"},   {u"T2", Variant(u"ещё"), 2, u"String"},
      {u"D3", Variant(45000.5), 3, u"DateTime"},  {u"D4", Variant(45001.0), 4, u"DateTime"},
      {u"I5", Variant(7.0), 5, u"Integer"},       {u"F6", Variant(2.5), 6, u"Double"},
      {u"B7", Variant(true), 7, u"Integer"},
  };
  for (const auto& p : params) m->State().ManualParameters.push_back({p.name, p.value, p.type});
  m->State().ContextValue = u"CTX";
  // The packer works on this string through a pointer, so the string must outlive it.
  AnsiString text;
  TPacker packet(&text);
  // The prefix goes before each name, the context value's included, so T1 is stored as P.T1.
  minder::AddManualParameters(*m, &packet, nullptr, u"P.");
  for (const auto& p : params) {
    SCOPED_TRACE(rtl::StringToUtf8(p.name));
    ASSERT_TRUE(packet.Exists(String(u"P.") + p.name));
    EXPECT_EQ(TPacker::TypeName(packet.GetType(String(u"P.") + p.name)), p.typeName);
  }
  EXPECT_EQ(packet.GetString(u"P.T1"), u"текст");
  EXPECT_EQ(packet.GetInteger(u"P.I5"), 7);
  EXPECT_EQ(packet.GetDouble(u"P.F6"), 2.5);
  EXPECT_EQ(packet.GetInteger(u"P.B7"), 1);
  EXPECT_EQ(packet.GetString(u"P.CONTEXT_VALUE"), u"CTX");
  // No packet and no data set: nothing to write into, nothing breaks.
  minder::AddManualParameters(*m, nullptr, nullptr, u"");
  delete m;
}

}  // namespace

namespace {

using namespace minder_test;

class MinderData : public MinderFixture {};

// Who owns the result depends on where it was found. A copy or a server answer belongs to the
// caller and is held in a unique_ptr here; a parent's data set, a local directory or the given
// target is returned itself and must not be freed through the result.
TEST_F(MinderData, GetDataSetFromTheEnvironmentTheLocalCopyAndTheServer) {
  TMinder* parent = minder::CreateMinder(nullptr, nullptr);
  TMinder* child = minder::CreateMinder(parent, parent->Environment());
  // Shares the environment but is not an ancestor of the child, so its data counts as another
  // controller's.
  TMinder* other = minder::CreateMinder(nullptr, parent->Environment());
  child->State().DataModule = dm_.get();
  auto held = Rows({2001, 2002});
  held->SetName(u"mdHeld");
  // Registered for the unrelated controller first. Had the parent held it already, the next two
  // calls would have found it there.
  other->AddEnvironmentElement(0, u"mdHeld", demo::kContracts, 0, 0, held.get(), 0, 0, 0, 0, 0);
  // Another controller's data only with anyOwner, and then as a copy the caller owns.
  std::unique_ptr<TDataSet> fetched(child->GetDataSet(u"CONTRACTS", 0, nullptr, false, false, nullptr));
  EXPECT_NE(fetched.get(), held.get()) << "read from the server instead";
  std::unique_ptr<TDataSet> copy(child->GetDataSet(u"CONTRACTS", 0, nullptr, false, true, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), held.get());
  EXPECT_EQ(copy->RecordCount(), 2);
  // The parent's data is returned itself.
  parent->AddEnvironmentElement(0, u"mdHeld", demo::kContracts, 0, 0, held.get(), 0, 0, 0, 0, 0);
  EXPECT_EQ(child->GetDataSet(u"CONTRACTS", 0, nullptr, false, false, nullptr), held.get());

  // A directory's local copy, itself or copied into the target.
  TDataSet* local = dm_->FindComponent(u"mddirINSURANCE_PRODUCTS") != nullptr
                        ? dynamic_cast<TDataSet*>(dm_->FindComponent(u"mddirINSURANCE_PRODUCTS"))
                        : nullptr;
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(child->GetDataSet(u"INSURANCE_PRODUCTS", 0, nullptr, false, false, nullptr), local);
  TdxMemData target;
  int scrolled = 0;
  // Copying rows moves the target's cursor many times; the count shows that the handler is held
  // back meanwhile and runs once at the end.
  target.AfterScroll = TDataSetNotifyEvent([&scrolled](TDataSet*) { ++scrolled; });
  EXPECT_EQ(child->GetDataSet(u"INSURANCE_PRODUCTS", 0, nullptr, true, false, &target), &target);
  EXPECT_EQ(target.RecordCount(), local->RecordCount());
  EXPECT_EQ(scrolled, 1) << "the target's own handler is back and called once";

  // A business table from the server; a failed call gives null.
  ForgetCalls();
  std::unique_ptr<TDataSet> claims(child->GetDataSet(u"CLAIMS", 0, nullptr, false, false, nullptr));
  ASSERT_NE(claims, nullptr);
  EXPECT_GT(claims->RecordCount(), 0);
  EXPECT_EQ(Calls("GetTableData"), 1);
  Demo().double_->ScriptNext(server::Service::Dynoforms, "GetTableData",
                             server::Answer::Reply({false, false, 0, "", {'s'}}));
  EXPECT_EQ(child->GetDataSet(u"CLAIMS", 0, nullptr, false, false, nullptr), nullptr);
  // The parent goes last, because the other two use its environment.
  delete other;
  delete child;
  delete parent;
}

}  // namespace
