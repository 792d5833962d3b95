#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/Menus.h"
#include "Platform/Vcl/StdCtrls.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Notes its destruction in a shared log.
class TLogged : public TComponent {
 public:
  TLogged(TComponent* owner, std::vector<String>& log, const String& name) : TComponent(owner), log_(log) {
    SetName(name);
  }
  ~TLogged() override { log_.push_back(Name()); }

 private:
  std::vector<String>& log_;
};

}  // namespace

TEST(Vcl, OwnerTreeNamesAndLookup) {
  auto owner = std::make_unique<TComponent>(nullptr);
  auto* a = new TComponent(owner.get());
  auto* b = new TComponent(owner.get());
  auto* c = new TComponent(owner.get());
  a->SetName(u"edtName");
  b->SetName(u"lblИмя");
  c->SetName(u"_x1");

  ASSERT_EQ(owner->ComponentCount(), 3);
  EXPECT_EQ(owner->Components(0), a);
  EXPECT_EQ(owner->Components(2), c);
  EXPECT_EQ(c->ComponentIndex(), 2);
  EXPECT_EQ(a->Owner(), owner.get());

  // Letter case is ignored for Latin letters; Cyrillic is matched as written.
  EXPECT_EQ(owner->FindComponent(u"EDTNAME"), a);
  EXPECT_EQ(owner->FindComponent(u"lblИмя"), b);
  EXPECT_EQ(owner->FindComponent(u"LBLИмя"), b);
  EXPECT_EQ(owner->FindComponent(u"lblиМЯ"), nullptr);
  EXPECT_EQ(owner->FindComponent(u""), nullptr);

  // A duplicate name fails and leaves the name as it was; a new case of the same name is fine.
  EXPECT_THROW(c->SetName(u"EdtName"), EComponentError);
  EXPECT_EQ(c->Name(), u"_x1");
  a->SetName(u"EDTNAME");
  EXPECT_EQ(a->Name(), u"EDTNAME");
  // Two unnamed components are fine.
  b->SetName(u"");
  c->SetName(u"");

  for (const char16_t* bad : {u"1abc", u"a b", u"a.b", u"frm12,5", u"a-b"}) {
    EXPECT_THROW(a->SetName(bad), EComponentError) << rtl::StringToUtf8(bad);
  }
  for (const char16_t* good : {u"frmCLIENTS_5", u"frmКлиенты", u"A1_"}) {
    a->SetName(good);
    EXPECT_EQ(a->Name(), good);
  }
}

TEST(Vcl, InsertAndRemoveComponent) {
  auto first = std::make_unique<TComponent>(nullptr);
  auto second = std::make_unique<TComponent>(nullptr);
  auto* moved = new TComponent(first.get());
  moved->SetName(u"Minder");
  auto* other = new TComponent(second.get());
  other->SetName(u"minder");

  // The same name under the new owner fails; the component stays where it was.
  EXPECT_THROW(second->InsertComponent(moved), EComponentError);
  other->SetName(u"Other");
  second->InsertComponent(moved);
  EXPECT_EQ(moved->Owner(), second.get());
  EXPECT_EQ(first->ComponentCount(), 0);
  EXPECT_EQ(second->FindComponent(u"MINDER"), moved);

  second->RemoveComponent(moved);
  EXPECT_EQ(moved->Owner(), nullptr);
  EXPECT_EQ(second->ComponentCount(), 1);
  delete moved;
}

TEST(Vcl, OwnedComponentsAreDestroyedLastFirst) {
  std::vector<String> log;
  auto* owner = new TLogged(nullptr, log, u"owner");
  new TLogged(owner, log, u"a");
  auto* b = new TLogged(owner, log, u"b");
  new TLogged(b, log, u"b1");
  new TLogged(owner, log, u"c");
  delete owner;
  EXPECT_EQ(log, (std::vector<String>{u"owner", u"c", u"b", u"b1", u"a"}));

  // Deleting an owned component takes it out of its owner's list.
  log.clear();
  TLogged root(nullptr, log, u"root");
  auto* x = new TLogged(&root, log, u"x");
  new TLogged(&root, log, u"y");
  delete x;
  ASSERT_EQ(root.ComponentCount(), 1);
  EXPECT_EQ(root.Components(0)->Name(), u"y");
}

TEST(Vcl, ChildControlsDieWithTheirParent) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  auto* edit = new TEdit(form.get());  // owned by the form, parented by the panel
  edit->SetParent(panel);
  edit->SetName(u"edtX");
  ASSERT_EQ(form->ComponentCount(), 2);

  delete panel;
  EXPECT_EQ(form->ComponentCount(), 0);
  EXPECT_EQ(form->FindComponent(u"edtX"), nullptr);
  EXPECT_EQ(form->ControlCount(), 0);
}

TEST(Vcl, ReferencesAreClearedWhenTheTargetGoes) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* panel = new TPanel(form.get());
  auto menuOwner = std::make_unique<TComponent>(nullptr);
  auto* menu = new TPopupMenu(menuOwner.get());
  panel->SetPopupMenu(menu);
  EXPECT_EQ(panel->PopupMenu(), menu);
  delete menu;
  EXPECT_EQ(panel->PopupMenu(), nullptr);

  // Same owner: the owner tells its components.
  auto* sibling = new TPopupMenu(form.get());
  panel->SetPopupMenu(sibling);
  delete sibling;
  EXPECT_EQ(panel->PopupMenu(), nullptr);
}

TEST(Vcl, ClassNamesIsAAndRegistry) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* panel = new TPanel(form.get());
  auto* label = new TLabel(form.get());
  EXPECT_EQ(form->ClassName(), u"TForm");
  EXPECT_EQ(panel->ClassName(), u"TPanel");
  EXPECT_TRUE(panel->Is<TWinControl>());
  EXPECT_TRUE(panel->Is<TCustomPanel>());
  EXPECT_FALSE(label->Is<TWinControl>());
  EXPECT_TRUE(label->InheritsFrom(TGraphicControl::StaticClass()));
  EXPECT_TRUE(form->Is<TCustomForm>());
  EXPECT_FALSE(form->Is<TPanel>());

  EXPECT_EQ(GetClass(u"TVeskTestUnregistered"), nullptr);
  RegisterClass(TShape::StaticClass());
  RegisterClass(TShape::StaticClass());  // again: nothing happens
  EXPECT_EQ(GetClass(u"tshape"), &TShape::StaticClass());
  TComponent* created = FindClass(u"TShape").Create(form.get());
  EXPECT_EQ(created->ClassName(), u"TShape");
  EXPECT_EQ(created->Owner(), form.get());
  EXPECT_THROW(TControl::StaticClass().Create(nullptr), EComponentError);  // abstract
  EXPECT_THROW(FindClass(u"TNoSuchClass"), EClassNotFound);
  UnRegisterClass(TShape::StaticClass());
  EXPECT_EQ(GetClass(u"TShape"), nullptr);
}

TEST(Vcl, ANewNameBecomesTheCaptionOfCaptionedControls) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* panel = new TPanel(form.get());
  panel->SetName(u"pnlTop");
  EXPECT_EQ(panel->Caption(), u"pnlTop");  // the original platform's habit
  panel->SetName(u"pnlBody");
  EXPECT_EQ(panel->Caption(), u"pnlBody");
  panel->SetCaption(u"");
  panel->SetName(u"pnlOther");
  EXPECT_EQ(panel->Caption(), u"");

  auto* edit = new TEdit(form.get());
  edit->SetName(u"edtName");
  EXPECT_EQ(edit->Text(), u"");
}
