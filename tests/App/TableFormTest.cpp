// Window classes found by name, the entry operation each execute type calls, and the hook data a
// controller hangs on a window.

#include "App/TableForm.h"

#include "App/ClientSettings.h"
#include "AppTestSupport.h"
#include "Platform/Vcl/UiScript.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

namespace {

// Records which entry operation ran, with what.
class TRecordingForm : public TTableForm {
 public:
  using TTableForm::TTableForm;
  // Each override appends its name and a closing semicolon instead of overwriting, so a second
  // call in the same dispatch would lengthen the string and fail the exact comparison.
  void OpenForm() override { calls += "OpenForm;"; }
  // The cast drops the fraction: std::to_string on the double itself would give 42.000000, not the
  // 42 that the table expects.
  void OpenForRecord(double id) override { calls += "OpenForRecord " + std::to_string(int(id)) + ";"; }
  void OpenForRecordWithParams(const String& p, double id) override {
    calls += "OpenForRecordWithParams [" + app_test::U8(p) + "] " + std::to_string(int(id)) + ";";
  }
  void OpenWithParams(const String& p) override { calls += "OpenWithParams [" + app_test::U8(p) + "];"; }
  std::string calls;
};

// Stands for a window of a library above this one, under one of the names the start-up registers.
class TfrmServerManage : public TTableForm {
  VESK_CLASS(TfrmServerManage)

 public:
  using TTableForm::TTableForm;
};

}  // namespace

// The parent named here is what a run-time test such as Is<TTableForm>() relies on, and the
// Construct pointer lets the class be created from its class reference alone.
VESK_DEFINE_CLASS(TfrmServerManage, TTableForm, &vcl::Construct<TfrmServerManage>, nullptr)

TEST(App, ExecuteTypesCallTheirEntryOperation) {
  struct Case {
    int type;
    const char16_t* params;
    const char* calls;
  };
  // Types 1 to 4 each map to one operation, while 0 and 5 are the values just outside that range.
  // Type 1 must ignore both the text and the id, type 2 only the text, and type 3 keeps its route
  // even when the text is empty.
  const Case cases[] = {
      {1, u"x", "OpenForm;"},
      {2, u"x", "OpenForRecord 42;"},
      {3, u"", "OpenForRecordWithParams [] 42;"},
      {3, u"A=1", "OpenForRecordWithParams [A=1] 42;"},
      {4, u"A=1", "OpenWithParams [A=1];"},
      {0, u"A=1", ""},
      {5, u"A=1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // A new form for each case keeps the calls of one case out of the next.
    TRecordingForm form(nullptr);
    // The first character of the expected text gives the expected result: for type 5 the text is
    // empty, its first character is the terminating zero, and the call must return false.
    EXPECT_EQ(CallEntryOperation(&form, c.type, c.params, 42), *c.calls != 0);
    EXPECT_EQ(form.calls, c.calls);
  }
  // A window that overrides nothing opens empty.
  TTableForm plain(nullptr);
  // The result tells that the type is known, not that something was opened: the inherited
  // operations also give true.
  for (int type = 1; type <= 4; ++type) EXPECT_TRUE(CallEntryOperation(&plain, type, u"", 1));
  plain.OpenWithText("текст");
  EXPECT_EQ(plain.ComponentCount(), 0);
}

TEST(App, FormClassesAreFoundByNameAndMissingOnesAreReported) {
  app_test::UserWorld world;
  RegisterFormClasses();
  RegisterFormClasses();  // a second registration changes nothing
  const auto& names = RegisteredFormClassNames();
  // The count and the names at positions 0, 10 and 14 pin the order as well as the contents, so
  // inserting a name means changing these lines.
  ASSERT_EQ(names.size(), 15u);
  EXPECT_EQ(names.front(), u"TfrmUserSessions");
  EXPECT_EQ(names[10], u"TfrmClientSettings");
  EXPECT_EQ(names.back(), u"TfrmAuditSettings");

  // Comparing addresses proves that the lookup returns the class's own description and not another
  // one of the same name.
  ASSERT_EQ(FindFormClass(u"TfrmClientSettings"), &TfrmClientSettings::StaticClass());
  EXPECT_EQ(FindFormClass(u"tfrmclientsettings"), &TfrmClientSettings::StaticClass());
  EXPECT_EQ(FindFormClass(u"TfrmDirectories"), nullptr) << "not held by this program yet";
  EXPECT_EQ(FindFormClass(u"TfrmReportDesigner"), nullptr) << "never registered";
  // The timer is put into the general class register first, so the null that follows comes from
  // its not being a window and not from its being unknown.
  RegisterClass(TTimer::StaticClass());
  EXPECT_EQ(FindFormClass(u"TTimer"), nullptr) << "not a window";

  // A temporary instance is read for its caption.
  std::unique_ptr<TComponent> temporary(FindFormClass(u"TfrmClientSettings")->Create(nullptr));
  EXPECT_EQ(static_cast<TCustomForm*>(temporary.get())->Caption(), u"Настройки клиентского приложения");

  // The script has to exist before the failing creation, since the message box raised there is
  // read back from it.
  vcl::TUiScript ui;
  EXPECT_EQ(CreateFormByClassName(u"TfrmSettlements", nullptr), nullptr);
  ASSERT_EQ(ui.Texts().size(), 1u);
  EXPECT_EQ(ui.Texts()[0], u"Окно \"TfrmSettlements\" недоступно в этой версии программы.");
  std::unique_ptr<TCustomForm> made(CreateFormByClassName(u"TfrmClientSettings", nullptr));
  EXPECT_NE(made, nullptr);
}

TEST(App, WindowClassesHeldFromAboveJoinTheRegister) {
  app_test::UserWorld world;
  EXPECT_EQ(FindFormClass(u"TfrmServerManage"), nullptr);
  // Holding the class twice must be harmless. The lookup is checked only after RegisterFormClasses
  // has run again.
  HoldFormClass(TfrmServerManage::StaticClass());
  HoldFormClass(TfrmServerManage::StaticClass());
  RegisterFormClasses();
  ASSERT_EQ(FindFormClass(u"tfrmservermanage"), &TfrmServerManage::StaticClass());
  std::unique_ptr<TCustomForm> made(CreateFormByClassName(u"TfrmServerManage", nullptr));
  EXPECT_NE(made, nullptr);
  EXPECT_TRUE(made->Is<TTableForm>());
}

TEST(App, HookDataIsFoundThroughItsWindow) {
  // These checks run at compile time: changing the type of a listed field, or the length of one of
  // its arrays, stops the build of this test.
  static_assert(std::is_same_v<decltype(THookData::TableId), double>);
  static_assert(std::is_same_v<decltype(THookData::SubTableID), double>);
  static_assert(std::is_same_v<decltype(THookData::SavedSubTableID), double>);
  static_assert(std::is_same_v<decltype(THookData::Counters), std::int32_t[2]>);
  static_assert(std::is_same_v<decltype(THookData::Hooked), std::uint8_t>);
  static_assert(std::is_same_v<decltype(THookData::ControllerValues), std::int32_t[2]>);
  static_assert(std::is_same_v<decltype(THookData::AuditID), double>);
  static_assert(std::is_same_v<decltype(THookData::ControllerValue), std::int32_t>);
  static_assert(std::is_same_v<decltype(THookData::SubTables), std::vector<TSubTableInfo>>);
  static_assert(std::is_same_v<decltype(THookData::SavedAdditionalCondition), AnsiString>);

  TForm window(nullptr);
  EXPECT_EQ(FindHookData(&window), nullptr);
  // The window is the owner and frees the hook data with its other components, hence no delete
  // here.
  auto* hook = new THookData(&window);
  EXPECT_EQ(hook->Name(), u"hdtHookedFormData");
  EXPECT_EQ(hook->TableId, 0);
  EXPECT_EQ(hook->SavedSubTableID, 0);
  EXPECT_EQ(hook->Counters[1], 0);
  EXPECT_EQ(hook->Hooked, 0);
  EXPECT_EQ(hook->AuditID, 0);
  EXPECT_TRUE(hook->SubTables.empty());
  EXPECT_TRUE(hook->SavedAdditionalCondition.empty());
  hook->TableId = 3;
  ASSERT_EQ(FindHookData(&window), hook);
  EXPECT_EQ(FindHookData(&window)->TableId, 3);
  // The constructor throws, so the new expression releases the memory itself and the first hook
  // data stays the window's only one.
  EXPECT_THROW(new THookData(&window), EComponentError) << "one per window";
}
