#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/Menus.h"
#include "Platform/Vcl/StdCtrls.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <functional>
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

// A watch says whether its component still lives, however it went: freed itself, with its owner,
// or not at all; a new component at the freed one's address is not the watched one.
TEST(Vcl, ComponentWatchSeesItsComponentGo) {
  auto owner = std::make_unique<TComponent>(nullptr);
  auto* group = new TComponent(owner.get());
  auto* inner = new TComponent(group);
  auto* sibling = new TComponent(owner.get());
  auto* single = new TComponent(owner.get());
  const TComponentWatch groupWatch(group), innerWatch(inner), siblingWatch(sibling), singleWatch(single);
  const TComponentWatch secondOfSingle(single);
  for (const TComponentWatch* w : {&groupWatch, &innerWatch, &siblingWatch, &singleWatch, &secondOfSingle})
    EXPECT_TRUE(w->IsAlive());

  delete single;
  EXPECT_FALSE(singleWatch.IsAlive());
  EXPECT_FALSE(secondOfSingle.IsAlive());
  auto* reborn = new TComponent(owner.get());  // the allocator hands out the freed block again
  EXPECT_FALSE(singleWatch.IsAlive());
  EXPECT_TRUE(TComponentWatch(reborn).IsAlive());

  delete group;
  EXPECT_FALSE(groupWatch.IsAlive());
  EXPECT_FALSE(innerWatch.IsAlive()) << "an owned component goes with its owner";
  EXPECT_TRUE(siblingWatch.IsAlive());

  owner.reset();
  EXPECT_FALSE(siblingWatch.IsAlive());
  EXPECT_FALSE(TComponentWatch().IsAlive());
  EXPECT_FALSE(TComponentWatch(nullptr).IsAlive());
}

// A reference to a component not owned gives it while it lives and null once it is gone, also when
// pointed at another one meanwhile.
TEST(Vcl, ComponentRefGivesNullOnceItsComponentIsGone) {
  auto owner = std::make_unique<TComponent>(nullptr);
  auto* first = new TComponent(owner.get());
  auto* second = new TComponent(owner.get());
  TComponentRef<TComponent> ref(first);
  EXPECT_EQ(ref.Get(), first);
  ref = second;
  delete first;
  EXPECT_EQ(ref.Get(), second);
  delete second;
  EXPECT_EQ(ref.Get(), nullptr);
  EXPECT_FALSE(ref);
  EXPECT_FALSE(TComponentRef<TComponent>());
}

// Two handlers, one inside the other, both close the window: the inner frees it, the outer asks its
// own watch afterwards and leaves the window alone instead of freeing it a second time.
TEST(Vcl, ComponentWatchOverNestedHandlers) {
  auto* form = new TForm(nullptr);
  auto* button = new TButton(form);
  auto* check = new TCheckBox(form);
  std::vector<String> log;
  // Each handler takes its watch on entry, while the window surely lives.
  auto close = [&](const TComponentWatch& watch, const String& who) {
    if (watch.IsAlive()) {
      delete form;
      log.push_back(who + u" freed");
    }
    log.push_back(who + (watch.IsAlive() ? u" sees it alive" : u" sees it gone"));
  };
  check->OnClick = TNotifyEvent([&](TObject*) { close(TComponentWatch(form), u"inner"); });
  button->OnClick = TNotifyEvent([&](TObject*) {
    const TComponentWatch watch(form), own(button);
    check->Click();
    if (own.IsAlive()) log.push_back(u"outer still has its button");
    close(watch, u"outer");
  });
  button->Click();
  EXPECT_EQ(log, (std::vector<String>{u"inner freed", u"inner sees it gone", u"outer sees it gone"}));
}

// From the moment destruction begins the component counts as gone: the window's own destroy handler
// finds it and what it owns gone, and a watch made there watches nothing.
TEST(Vcl, ComponentWatchEndsWhenDestructionBegins) {
  auto* form = new TForm(nullptr);
  auto* button = new TButton(form);
  const TComponentWatch before(button);
  std::vector<bool> seen;
  form->OnDestroy = TNotifyEvent([&](TObject*) {
    seen = {before.IsAlive(), TComponentWatch(form).IsAlive(), TComponentWatch(button).IsAlive()};
  });
  delete form;
  EXPECT_EQ(seen, (std::vector<bool>{false, false, false}));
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

namespace {

// An owner that lets its components share a name, as no owner of the framework does: the lookup
// must still name the first of them.
class TLenientOwner : public TComponent {
 public:
  using TComponent::TComponent;

 protected:
  void ValidateRename(TComponent*, const String&, const String&) override {}
};

// The first owned component of the name, found by walking the owner's list.
TComponent* Walk(const TComponent& owner, std::u16string_view name) {
  for (int i = 0; i < owner.ComponentCount(); ++i)
    if (!name.empty() && SameText(owner.Components(i)->Name(), name)) return owner.Components(i);
  return nullptr;
}

}  // namespace

// Owners of many components find them by name without walking the list; through every kind of
// change the lookup names the component the walk names, and refuses the names it refused.
TEST(Vcl, LookupAmongManyComponentsFollowsEveryChange) {
  TLenientOwner lenient(nullptr);
  TComponent strict(nullptr);
  std::vector<String> probes;
  for (TComponent* owner : {static_cast<TComponent*>(&lenient), &strict}) {
    for (int i = 0; i < 60; ++i) (new TComponent(owner))->SetName(u"cmp" + IntToStr(i));
  }
  for (int i = 0; i < 70; ++i) {
    probes.push_back(u"cmp" + IntToStr(i));
    probes.push_back(u"CMP" + IntToStr(i));
  }
  probes.insert(probes.end(), {u"edtИмя", u"EDTИмя", u"edtиМЯ", u"Shared", u"SHARED", u""});
  auto agree = [&](const char* step) {
    SCOPED_TRACE(step);
    for (TComponent* owner : {static_cast<TComponent*>(&lenient), &strict})
      for (const String& p : probes) ASSERT_EQ(owner->FindComponent(p), Walk(*owner, p)) << rtl::StringToUtf8(p);
  };
  agree("made");
  for (TComponent* owner : {static_cast<TComponent*>(&lenient), &strict}) {
    delete owner->FindComponent(u"cmp7");
    owner->FindComponent(u"cmp8")->SetName(u"CMP8");     // only the case changes
    owner->FindComponent(u"cmp9")->SetName(u"edtИмя");
    owner->FindComponent(u"cmp10")->SetName(u"");
    (new TComponent(owner))->SetName(u"cmp65");
    auto* moved = new TComponent(nullptr);
    moved->SetName(u"cmp66");
    owner->InsertComponent(moved);
  }
  agree("renamed, freed, added");

  // A taken name is refused on rename and on insert, and the lookup is as it was.
  EXPECT_THROW(strict.FindComponent(u"cmp11")->SetName(u"CMP12"), EComponentError);
  auto stranger = std::make_unique<TComponent>(nullptr);
  stranger->SetName(u"cmp13");
  EXPECT_THROW(strict.InsertComponent(stranger.get()), EComponentError);
  agree("refused");

  // Shared names: the first holds it, and the next takes over when it goes or is renamed.
  for (int i : {20, 30, 40, 50}) lenient.FindComponent(u"cmp" + IntToStr(i))->SetName(u"Shared");
  agree("shared");
  delete lenient.FindComponent(u"shared");
  agree("first of a shared name freed");
  lenient.FindComponent(u"shared")->SetName(u"cmp30");
  agree("first of a shared name renamed");
  lenient.FindComponent(u"cmp21")->SetName(u"SHARED");  // before the others in the list
  agree("a name shared again");
  while (lenient.ComponentCount() > 0) delete lenient.Components(0);
  agree("emptied");
}

namespace {

// Says it does nothing when told of others while it owns and watches nothing, and notes what it is
// told all the same, so that the test sees when its owner leaves it out.
class TQuietListener : public TComponent {
 public:
  TQuietListener(TComponent* owner, std::vector<String>& heard) : TComponent(owner), heard_(heard) {
    SetQuietNotification(true);
  }
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    heard_.push_back(Name() + (operation == opInsert ? u"+" : u"-") + component->Name());
  }

 private:
  std::vector<String>& heard_;
};

}  // namespace

// Components that say they do nothing when told of others are left out while they own and watch
// nothing, and told again, in order, as soon as they own or watch something.
TEST(Vcl, QuietComponentsAreToldOnlyWhileTheyOwnOrWatch) {
  std::vector<String> heard, log;
  TComponent owner(nullptr);
  std::vector<TQuietListener*> quiet;
  for (int i = 0; i < 50; ++i) {
    quiet.push_back(new TQuietListener(&owner, heard));
    quiet.back()->SetName(u"q" + IntToStr(i));
  }
  auto* loud = new TLogged(&owner, log, u"loud");
  (void)loud;
  auto told = [&](const std::function<void()>& step) {
    heard.clear();
    step();
    return heard;
  };
  EXPECT_EQ(told([&] { (new TComponent(&owner))->SetName(u"a"); }), std::vector<String>{});

  auto watched = std::make_unique<TComponent>(nullptr);
  watched->SetName(u"w");
  quiet[3]->FreeNotification(watched.get());
  new TComponent(quiet[7]);  // owns something now
  EXPECT_EQ(told([&] { delete owner.FindComponent(u"a"); }), (std::vector<String>{u"q3-a", u"q7-a"}));

  // The watch ends with the watched component: told of that, then left out again.
  EXPECT_EQ(told([&] { watched.reset(); }), (std::vector<String>{u"q3-w"}));
  delete quiet[7]->Components(0);
  EXPECT_EQ(told([&] { (new TComponent(&owner))->SetName(u"b"); }), std::vector<String>{});

  // Moved to another owner and back, a watching component is still told.
  auto other = std::make_unique<TComponent>(nullptr);
  auto target = std::make_unique<TComponent>(nullptr);
  quiet[5]->FreeNotification(target.get());
  other->InsertComponent(quiet[5]);
  owner.InsertComponent(quiet[5]);
  EXPECT_EQ(told([&] { delete owner.FindComponent(u"b"); }), (std::vector<String>{u"q5-b"}));
  quiet[5]->RemoveFreeNotification(target.get());
  EXPECT_EQ(told([&] { (new TComponent(&owner))->SetName(u"c"); }), std::vector<String>{});

  // Told in the owner's order, whichever began to heed first; the one made last is told too.
  new TComponent(quiet[9]);
  quiet[2]->FreeNotification(target.get());
  auto* last = new TQuietListener(&owner, heard);
  last->SetName(u"last");
  new TComponent(last);
  EXPECT_EQ(told([&] { delete owner.FindComponent(u"c"); }), (std::vector<String>{u"q2-c", u"q9-c", u"last-c"}));
}

namespace {

// Hears everything it is told.
class TListener : public TComponent {
 public:
  TListener(TComponent* owner, std::vector<String>& heard) : TComponent(owner), heard_(heard) {}
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    heard_.push_back(Name() + (operation == opInsert ? u"+" : u"-") + component->Name());
  }

 private:
  std::vector<String>& heard_;
};

}  // namespace

// A component joining is told to its new owner alone, so that filling an owner with thousands of
// components stays linear; one leaving is still told to every owned component that heeds, down the tree.
TEST(Vcl, JoinsReachTheOwnerAloneLeavesReachEveryone) {
  std::vector<String> heard;
  TListener owner(nullptr, heard);
  owner.SetName(u"owner");
  auto* a = new TListener(&owner, heard);
  a->SetName(u"a");
  auto* b = new TListener(&owner, heard);
  b->SetName(u"b");
  (new TListener(b, heard))->SetName(u"b1");
  heard.clear();
  auto* x = new TComponent(nullptr);
  x->SetName(u"x");
  owner.InsertComponent(x);
  EXPECT_EQ(heard, std::vector<String>{u"owner+x"});
  heard.clear();
  owner.RemoveComponent(x);
  EXPECT_EQ(heard, (std::vector<String>{u"a-x", u"b1-x", u"b-x", u"owner-x"}));
  delete x;
}


// A watcher of many components (a style controller, a change tracer) is told of each one freed, in
// whatever order they go, and watches none of them afterwards.
TEST(Vcl, AWatcherOfManyIsToldOfEachInAnyOrder) {
  std::vector<String> heard;
  TListener watcher(nullptr, heard);
  watcher.SetName(u"w");
  TComponent owner(nullptr);
  std::vector<TComponent*> watched;
  for (int i = 0; i < 40; ++i) {
    watched.push_back(new TComponent(&owner));
    watched.back()->SetName(u"c" + IntToStr(i));
    watched.back()->FreeNotification(&watcher);
    watcher.FreeNotification(watched.back());  // asked again from the other side: still once
  }
  delete watched[0];
  delete watched[39];
  delete watched[20];
  EXPECT_EQ(heard, (std::vector<String>{u"w-c0", u"w-c39", u"w-c20"}));
  heard.clear();
  watcher.RemoveFreeNotification(watched[10]);
  delete watched[10];
  EXPECT_EQ(heard, std::vector<String>{});
  owner.DestroyComponents();
  EXPECT_EQ(heard.size(), 36u);
  EXPECT_EQ(heard.front(), u"w-c38");
}
