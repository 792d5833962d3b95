#include "Forms/MinderBase.h"

#include "Platform/Cx/cxEditors.h"
#include "Platform/Vcl/Forms.h"
#include "Utils/Metadata/MetadataCache.h"

#include <gtest/gtest.h>

namespace {

TEST(Forms, MinderJoinsItsParentAndLeavesIt) {
  auto* root = new TLinkMinder(nullptr, nullptr);
  EXPECT_EQ(root->Name(), u"Minder");
  EXPECT_TRUE(root->State().OwnsEnvironment);
  EXPECT_EQ(root->Events()->Owner, root);
  auto* child = new TLinkMinder(root, root->Environment());
  EXPECT_EQ(child->ParentMinder(), root);
  ASSERT_EQ(root->State().ChildMinders.size(), 1u);
  EXPECT_FALSE(child->State().OwnsEnvironment);
  delete child;
  EXPECT_TRUE(root->State().ChildMinders.empty());
  delete root;
}

TEST(Forms, MinderFormOwnerIsKeptAndOtherOwnersIgnored) {
  TForm form(nullptr);
  TComponent other(nullptr);
  TLinkMinder a(&form, nullptr);
  TLinkMinder b(&other, nullptr);
  EXPECT_EQ(a.State().OwnerForm, &form);
  EXPECT_EQ(b.State().OwnerForm, nullptr);
  EXPECT_EQ(b.ParentMinder(), nullptr);
}

TEST(Forms, MinderDestructionRemovesOnlyItsOwnEnvironmentElements) {
  auto* root = new TLinkMinder(nullptr, nullptr);
  TEnvironment* env = root->Environment();
  auto* child = new TLinkMinder(root, env);
  root->AddEnvironmentElement(0, u"DynamicMD1", 5, 0, 0, nullptr, 0, 0, 0, 0, 0);
  child->AddEnvironmentElement(0, u"DynamicMD2", 6, 0, 0, nullptr, 0, 0, 0, 0, 0);
  child->AddEnvironmentElement(0, u"DynamicMD3", 7, 0, 0, nullptr, 0, 0, 0, 0, 0);
  root->AddEnvironmentElement(0, u"DynamicMD4", 8, 0, 0, nullptr, 0, 0, 0, 0, 0);
  ASSERT_EQ(env->Count(), 4);
  EXPECT_EQ(env->Items(1).Name, "DynamicMD2");
  EXPECT_EQ(env->Items(1).Owner, child);
  EXPECT_EQ(env->Items(2).TableID, 7);
  delete child;
  ASSERT_EQ(env->Count(), 2);
  EXPECT_EQ(env->Items(0).Name, "DynamicMD1");
  EXPECT_EQ(env->Items(1).Name, "DynamicMD4");
  // The only element left to a controller that does not own the environment: emptied.
  auto* last = new TLinkMinder(root, env);
  root->Environment()->Clear();
  last->AddEnvironmentElement(0, u"x", 1, 0, 0, nullptr, 0, 0, 0, 0, 0);
  delete last;
  EXPECT_EQ(env->Count(), 0);
  delete root;
}

// The environment lives as long as a controller of the tree uses it, whichever goes first; one the
// controllers did not make is left to its maker.
TEST(Forms, MinderEnvironmentOutlivesItsMakerWhileAChildUsesIt) {
  auto* root = new TLinkMinder(nullptr, nullptr);
  auto* child = new TLinkMinder(root, root->Environment());
  auto* grandchild = new TLinkMinder(child, child->Environment());
  grandchild->AddEnvironmentElement(0, u"DynamicMD1", 5, 0, 0, nullptr, 0, 0, 0, 0, 0);
  delete root;
  delete child;
  ASSERT_EQ(grandchild->Environment()->Count(), 1);
  EXPECT_EQ(grandchild->Environment()->Items(0).Owner, grandchild);
  delete grandchild;

  TEnvironment outside;
  delete new TLinkMinder(nullptr, &outside);
  outside.Add().Name = "still here";
  EXPECT_EQ(outside.Count(), 1);
}

TEST(Forms, MinderNamesAndCaptionsCarryTheContextOfNewRecords) {
  TLinkMinder m(nullptr, nullptr);
  m.State().ContextValue = u"CTX";
  struct Case {
    double id;
    const char16_t* name;
  } cases[] = {{-5, u"frmCLIENTS_5CTX"}, {12, u"frmCLIENTS12"}, {0, u"frmCLIENTS0CTX"}};
  for (const auto& c : cases) EXPECT_EQ(m.MakeFormName(u"CLIENTS", c.id), c.name);
  EXPECT_EQ(m.MakeFormCaption(u"Клиент", 0), u"Клиент(CTX)");
  EXPECT_EQ(m.MakeFormCaption(u"Клиент ctx", 0), u"Клиент ctx");
  EXPECT_EQ(m.MakeFormCaption(u"Клиент", 3), u"Клиент");
  m.State().ContextValue.clear();
  EXPECT_EQ(m.MakeFormCaption(u"Клиент", 0), u"Клиент");
}

TEST(Forms, MinderUserButtonsTakeTheTriggersFields) {
  TSystemTrigger t;
  t.TriggerId = 31;
  t.PictureId = 4;
  t.TriggerText = u"РАСЧЕТ";
  t.TriggerName = u"calc_payout";
  TLinkMinder m(nullptr, nullptr);
  m.Events()->AddUserButton(&t);
  ASSERT_EQ(m.UserButtons().size(), 1u);
  const TUserButton& b = m.UserButtons()[0];
  EXPECT_EQ(b.Name, u"31");
  EXPECT_EQ(b.PictureID, 4);
  EXPECT_EQ(b.Caption, u"РАСЧЕТ");
  EXPECT_EQ(b.TriggerName, u"calc_payout");
  EXPECT_EQ(b.Trigger, &t);
  EXPECT_EQ(b.Visible, 1);
  EXPECT_EQ(m.FindUserButton(u"31"), &b);
}

TEST(Forms, ButtonEditLinksAreFoundByEditAndFreedOnDelete) {
  TCreatedButtonEditLinks links;
  TcxTextEdit a(nullptr), b(nullptr);
  TCreatedButtonEditLink* la = links.Add();
  la->Edit = &a;
  TCreatedButtonEditLink* lb = links.Add();
  lb->Edit = &b;
  EXPECT_EQ(links.Find(&b), lb);
  EXPECT_EQ(links.IndexOf(lb), 1);
  links.Delete(0);
  EXPECT_EQ(links.Find(&a), nullptr);
  EXPECT_EQ(links.Count(), 1);
}

}  // namespace
