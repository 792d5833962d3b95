// Closing a record form: the unsaved-changes question and its three answers, the forms that close
// without asking, a child that refuses, and the close asked for while the hook still runs.

#include "MinderFixture.h"

#include <stdexcept>

namespace {

using namespace minder_test;

class MinderClosing : public MinderFixture {
 protected:
  TCustomForm* OpenContract(double id, int viewMode = 0) {
    Open(Request(demo::kContracts, id, viewMode));
    for (int i = 0; i < WindowsMan->Count(); ++i)
      if (MinderOf(Docked(i))->RecordID() == id) return Docked(i);
    return nullptr;
  }
  bool IsOpen(TCustomForm* form) const {
    for (int i = 0; i < WindowsMan->Count(); ++i)
      if (Docked(i) == form) return true;
    return false;
  }
  // A child record form of the root's form, docked in the strip as its own window.
  TMinder* OpenChild(TMinder* root, double id) {
    TMinder* child = minder::CreateMinder(root, nullptr);
    minder::TOpenParams p;
    p.TableID = demo::kContracts;
    p.RecordID = id;
    p.DataModule = dm_.get();
    p.Parent = pnlFrms;
    return minder::OpenAndRelease(child, p) ? child : nullptr;
  }
  TCustomForm* Current() const {
    return WindowsMan->CurrentButton() != nullptr ? WindowsMan->CurrentButton()->Form : nullptr;
  }
  // Closes as the user does and lets the posted release run.
  void CloseForm(TCustomForm* form) {
    form->Close();
    Application->ProcessMessages();
  }
};

struct CloseCase {
  const char* name;
  int viewMode;
  bool changed;
  bool hideSave;
  int answer;  // 0: no question expected
  bool staysOpen;
  bool saveRefused = false;  // the server refuses the save
};

TEST_F(MinderClosing, TheQuestionAndItsAnswers) {
  const CloseCase cases[] = {
      {"unchanged", 0, false, false, 0, false},
      {"changed, No", 0, true, false, IDNO, false},
      {"changed, Cancel", 0, true, false, IDCANCEL, true},
      // The save button's path saves and closes the form itself; a refused save keeps it.
      {"changed, Yes with a save button", 0, true, false, IDYES, false},
      {"changed, Yes, the save refused", 0, true, false, IDYES, true, true},
      {"changed, view only", 1, true, false, 0, false},
      {"changed, save button hidden", 0, true, true, 0, false},
  };
  double id = 2001;
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    TCustomForm* form = OpenContract(id++, c.viewMode);
    ASSERT_NE(form, nullptr);
    TMinder* minder = MinderOf(form);
    minder->ChangesTracer()->HasChangesFlag = c.changed;
    if (c.hideSave) dynamic_cast<TControl*>(form->FindComponent(u"btnSave"))->SetVisible(false);
    const std::size_t shown = ui_.Texts().size();
    if (c.answer != 0) ui_.Answer(c.answer);
    if (c.saveRefused)
      Demo().double_->ScriptNext(server::Service::Dynoforms, "SetTableRecords",
                                 server::Answer::Raise({server::RemoteError::Kind::Database, 0, "отказ", 20001}));
    CloseForm(form);
    const std::vector<String> texts = ui_.Texts();
    // A refusal is told by the store.
    ASSERT_EQ(texts.size(), shown + (c.answer != 0 ? 1 : 0) + (c.saveRefused ? 1 : 0));
    if (c.saveRefused) {
      EXPECT_NE(texts.back().find(u"отказ"), String::npos);
    }
    if (c.answer != 0) {
      EXPECT_EQ(texts[shown], u"Данные были изменены. Сохранить изменения?");
    }
    EXPECT_EQ(IsOpen(form), c.staysOpen);
    if (c.staysOpen) {
      EXPECT_TRUE(minder->ChangesTracer()->Tracing) << "an open form goes on tracing";
      minder->ChangesTracer()->HasChangesFlag = false;
      CloseForm(form);
      EXPECT_FALSE(IsOpen(form));
    }
  }
}

TEST_F(MinderClosing, ARefusingChildKeepsTheParentOpen) {
  TCustomForm* parent = OpenContract(2001);
  ASSERT_NE(parent, nullptr);
  TMinder* root = MinderOf(parent);
  TMinder* child = minder::CreateMinder(root, nullptr);
  minder::TOpenParams p;
  p.TableID = demo::kContracts;
  p.RecordID = 2002;
  p.DataModule = dm_.get();
  p.Parent = pnlFrms;
  ASSERT_TRUE(minder::OpenAndRelease(child, p));
  ASSERT_EQ(WindowsMan->Count(), 2);
  child->ChangesTracer()->HasChangesFlag = true;
  ui_.Answer(IDCANCEL);
  CloseForm(parent);
  EXPECT_TRUE(IsOpen(parent));
  EXPECT_EQ(WindowsMan->Count(), 2);
  // Answered No, both go; the child leaves its parent's list as its form is freed.
  ui_.Answer(IDNO);
  CloseForm(parent);
  EXPECT_FALSE(IsOpen(parent));
}

// Each child is shown before it is asked; the first refusal ends the walk on that child, and a
// child whose close handling fails is passed over.
TEST_F(MinderClosing, ChildFormsAreShownAndAskedInTurnAndTheFirstRefusalStops) {
  TCustomForm* parent = OpenContract(2001);
  ASSERT_NE(parent, nullptr);
  TMinder* root = MinderOf(parent);
  TMinder* first = OpenChild(root, 2002);
  TMinder* second = OpenChild(root, 2003);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(WindowsMan->Count(), 3);
  first->ChangesTracer()->HasChangesFlag = true;
  second->ChangesTracer()->HasChangesFlag = true;
  WindowsMan->ActivateForm(parent);

  // Which window is in view as each child's close handling runs.
  std::vector<TCustomForm*> shownWhenAsked;
  for (TMinder* child : {first, second}) {
    TCloseEvent saved = child->State().SavedFormOnClose;
    child->State().SavedFormOnClose = TCloseEvent([&, saved](TObject* sender, TCloseAction& action) {
      shownWhenAsked.push_back(Current());
      if (saved) saved(sender, action);
    });
  }
  const std::size_t shown = ui_.Texts().size();
  ui_.Answer(IDCANCEL);
  EXPECT_FALSE(minder::CloseChildForms(*root, minder::arCancel));
  EXPECT_EQ(ui_.Texts().size(), shown + 1) << "the second child is not asked";
  EXPECT_EQ(shownWhenAsked, std::vector<TCustomForm*>{first->CreatedForm()});
  EXPECT_EQ(Current(), first->CreatedForm()) << "the refusing child stays in view";

  // The first child's close handling fails: it is passed over, the second is asked, and the parent
  // comes back into view.
  first->State().SavedFormOnClose = TCloseEvent([](TObject*, TCloseAction&) { throw std::runtime_error("сбой"); });
  ui_.Answer(IDNO);
  EXPECT_TRUE(minder::CloseChildForms(*root, minder::arCancel));
  EXPECT_EQ(ui_.Texts().size(), shown + 2);
  EXPECT_EQ(shownWhenAsked.back(), second->CreatedForm());
  EXPECT_EQ(Current(), parent);
  first->State().SavedFormOnClose = nullptr;
  second->State().SavedFormOnClose = nullptr;
}

// A child whose form lives in a panel of its parent finishes with it and is not asked.
TEST_F(MinderClosing, ChildFormsEmbeddedAsPanelsAreNotAsked) {
  TCustomForm* parent = OpenContract(2001);
  ASSERT_NE(parent, nullptr);
  TMinder* root = MinderOf(parent);
  // Closing asks the form's close handling; saving finishes a view-only child by closing its form.
  struct Case {
    const char* name;
    bool inPanel;
    int action;
  } cases[] = {{"closing, a form of its own", false, minder::arCancel},
               {"closing, a form embedded as a panel", true, minder::arCancel},
               {"saving, a form of its own", false, minder::arOK},
               {"saving, a form embedded as a panel", true, minder::arOK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TForm stand(nullptr);
    int asked = 0;
    stand.OnClose = TCloseEvent([&](TObject*, TCloseAction&) { ++asked; });
    auto* panel = new TPanel(parent);
    TMinder* child = minder::CreateMinder(root, nullptr);
    if (c.inPanel)
      panel->InsertComponent(child);
    else
      stand.InsertComponent(child);
    child->State().CreatedForm = &stand;
    child->State().FormMode = 1;
    child->State().CloseAfterSave = true;
    EXPECT_TRUE(minder::CloseChildForms(*root, c.action));
    EXPECT_EQ(asked, c.inPanel ? 0 : 1);
    child->State().CreatedForm = nullptr;
    delete child;
    delete panel;
  }
}

TEST_F(MinderClosing, ACloseAskedForWhileTheHookPumpsWaitsForTheHookToEnd) {
  TCustomForm* form = nullptr;
  Application->SetProcessMessagesHook([&](int) {
    if (form != nullptr || WindowsMan == nullptr) return;
    for (int i = 0; i < Application->ComponentCount(); ++i) {
      auto* f = dynamic_cast<TCustomForm*>(Application->Components(i));
      TMinder* m = f != nullptr ? MinderOf(f) : nullptr;
      if (m != nullptr && m->State().Hooking) {
        form = f;
        f->Close();
        return;
      }
    }
  });
  Open(Request(demo::kContracts, 2005));
  Application->SetProcessMessagesHook({});
  ASSERT_NE(form, nullptr);
  // The hook finished on a live form; the close it deferred runs at the next turn of the loop.
  Application->ProcessMessages();
  EXPECT_FALSE(IsOpen(form));
}

}  // namespace
