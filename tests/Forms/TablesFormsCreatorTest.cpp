// Registered windows of tables, over Ice against the demo database with registrations of two test
// window classes: execute types, class names with blanks, the record's type value asked of the
// server, the choice popup and its release.

#include "Forms/TablesFormsCreator.h"

#include "App/TableForm.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Menus.h"

#include "FormsFixture.h"

namespace forms_test {
namespace {

struct EntryCall {
  String form;
  String operation;
  double recordId = 0;
};
std::vector<EntryCall> calls;

class TfrmTestCaseA : public TTableForm {
  VESK_CLASS(TfrmTestCaseA)

 public:
  using TTableForm::TTableForm;
  void OpenForm() override { calls.push_back({ClassName(), u"OpenForm", 0}); }
  void OpenForRecord(double id) override { calls.push_back({ClassName(), u"OpenForRecord", id}); }
  void OpenForRecordWithParams(const String&, double id) override {
    calls.push_back({ClassName(), u"OpenForRecordWithParams", id});
  }
  void OpenWithParams(const String&) override { calls.push_back({ClassName(), u"OpenWithParams", 0}); }
};

class TfrmTestCaseB : public TfrmTestCaseA {
  VESK_CLASS(TfrmTestCaseB)

 public:
  using TfrmTestCaseA::TfrmTestCaseA;
};

VESK_DEFINE_CLASS(TfrmTestCaseA, TTableForm, vcl::Construct<TfrmTestCaseA>, nullptr)
VESK_DEFINE_CLASS(TfrmTestCaseB, TfrmTestCaseA, vcl::Construct<TfrmTestCaseB>, nullptr)

class TableForms : public FormsFixture {
 protected:
  void SetUp() override {
    static const bool seeded = [] {
      // Registrations: the cases' record window by status (1 and 2; 3 invisible), their browse
      // window, and one browse window per execute type on five small tables.
      serverdb::Database& db = Demo().db;
      const std::string status = std::to_string(static_cast<long long>(FieldIdOf(db, "CASE_STATUS_ID")));
      db.Exec("INSERT INTO FORMS_TABLES (FORMS_TABLE_ID, TABLE_ID, VIEW_TYPE_ID, VISIBLE_BOOL, FIELD_ID, FIELD_VALUE, "
              "CLASS, EXECUTE_TYPE_ID) VALUES "
              "(100, 113, 2, 1, " + status + ", NULL, 'TfrmTestCaseA', 2),"
              "(101, 113, 2, 1, " + status + ", 1, 'TfrmTestCaseA', 3),"
              "(102, 113, 2, 1, " + status + ", 2, ' TfrmTestCaseB ', 2),"
              "(103, 113, 2, 0, " + status + ", 3, 'TfrmTestCaseA', 2),"
              "(104, 113, 1, 1, " + status + ", NULL, 'TfrmTestCaseB', 1),"
              "(105, 101, 1, 1, NULL, NULL, 'TfrmTestCaseA', 1),"
              "(106, 102, 1, 1, NULL, NULL, 'TfrmTestCaseA', 2),"
              "(107, 103, 1, 1, NULL, NULL, 'TfrmTestCaseA', 3),"
              "(108, 104, 1, 1, NULL, NULL, 'TfrmTestCaseA', 4),"
              "(109, 105, 1, 1, NULL, NULL, 'TfrmTestCaseA', 5),"
              "(110, 107, 1, 1, NULL, NULL, 'TfrmNotHeldHere', 1)");
      return true;
    }();
    (void)seeded;
    RegisterClasses({&TfrmTestCaseA::StaticClass(), &TfrmTestCaseB::StaticClass()});
    FormsFixture::SetUp();
    calls.clear();
  }

  void TearDown() override {
    Application->ProcessMessages();
    windows_.clear();
    UnRegisterClass(TfrmTestCaseA::StaticClass());
    UnRegisterClass(TfrmTestCaseB::StaticClass());
    FormsFixture::TearDown();
  }

  static std::int64_t FieldIdOf(serverdb::Database& db, const char* field) {
    serverdb::Statement st(db, "SELECT TABLE_FIELD_ID FROM TABLES_FIELDS WHERE TABLE_ID = 113 AND FIELD_NAME = ?");
    st.Bind(1, field);
    st.Step();
    return st.Int64(0);
  }

  // Opens through the registration and keeps the window made for the test.
  bool Open(const String& table, int viewType, double recordId, TLinkMinder* minder = nullptr,
            const AnsiString* packet = nullptr) {
    const int before = host_.ControlCount();
    const bool opened = CreateTableForm(table, viewType, nullptr, nullptr, recordId, packet, minder, &host_);
    for (int i = before; i < host_.ControlCount(); ++i) windows_.emplace_back(host_.Controls(i));
    return opened;
  }

  TPanel host_{nullptr};
  std::vector<std::unique_ptr<TControl>> windows_;
};

TEST_F(TableForms, ExecuteTypesChooseTheEntryOperation) {
  const struct {
    const char16_t* table;
    const char16_t* operation;  // nullptr: embedded, nothing opened
  } cases[] = {{u"CLIENT_TYPES", u"OpenForm"},
               {u"INSURANCE_PRODUCTS", u"OpenForRecord"},
               {u"EVENT_TYPES", u"OpenForRecordWithParams"},
               {u"CASE_STATUSES", u"OpenWithParams"},
               {u"AGENTS", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.table));
    calls.clear();
    EXPECT_TRUE(Open(c.table, 1, 7));
    ASSERT_FALSE(windows_.empty());
    EXPECT_EQ(windows_.back()->Align(), alClient);
    EXPECT_EQ(windows_.back()->Parent(), &host_);
    if (c.operation == nullptr) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].operation, c.operation);
    }
  }
  // Nothing usable registered: the caller builds the generated window.
  EXPECT_FALSE(Open(u"BLANK_RANGES", 1, 0));   // a window this program does not hold
  EXPECT_FALSE(Open(u"CONTRACTS", 2, 2001));  // nothing registered
  EXPECT_FALSE(Open(u"NO_SUCH_TABLE", 2, 1));
}

TEST_F(TableForms, RecordWindowFollowsTheTypeValueAskedOfTheServer) {
  const struct {
    double caseId;  // status 1 + (id - 3001) % 5
    bool opened;
    const char16_t* form;
    const char16_t* operation;
  } cases[] = {{3001, true, u"TfrmTestCaseA", u"OpenForRecord"},  // the registration's execute type
               {3002, true, u"TfrmTestCaseB", u"OpenForRecord"},  // the class name trimmed
               {3003, false, nullptr, nullptr},                   // its row is not visible
               {3004, false, nullptr, nullptr}};                  // no row for the value
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caseId);
    calls.clear();
    TLinkMinder* minder = new TLinkMinder(nullptr, nullptr);
    const bool opened = Open(u"INSURANCE_CASES", 2, c.caseId, minder);
    EXPECT_EQ(opened, c.opened);
    if (!opened) {
      delete minder;
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].form, c.form);
    EXPECT_EQ(calls[0].operation, c.operation);
    EXPECT_EQ(calls[0].recordId, c.caseId);
    EXPECT_EQ(windows_.back()->FindComponent(u"Minder"), minder);
    EXPECT_EQ(minder->CreatedForm(), windows_.back().get());
  }
  // The browse view ignores the type field.
  calls.clear();
  EXPECT_TRUE(Open(u"INSURANCE_CASES", 1, 0));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].form, u"TfrmTestCaseB");
  EXPECT_EQ(calls[0].operation, u"OpenForm");
}

TEST_F(TableForms, ChoicePopupIsReleasedWhetherDismissedOrChosen) {
  // Dismissed: nothing opens and the popup goes once the loop runs.
  ui_.OnPopup([](TPopupMenu& menu) { EXPECT_EQ(menu.Items()->Count(), 5); });
  EXPECT_TRUE(Open(u"INSURANCE_CASES", 2, 0));
  EXPECT_TRUE(calls.empty());
  Application->ProcessMessages();
  EXPECT_EQ(Application->FindComponent(u"popINSURANCE_CASES"), nullptr);
  // Asked again before the loop ran: still one popup of that name.
  ui_.OnPopup([](TPopupMenu&) {});
  EXPECT_TRUE(Open(u"INSURANCE_CASES", 2, 0));
  ui_.OnPopup([](TPopupMenu&) {});
  EXPECT_TRUE(Open(u"INSURANCE_CASES", 2, 0));
  // Chosen: the window of that value opens and takes the controller; the popup goes.
  TLinkMinder* minder = new TLinkMinder(nullptr, nullptr);
  ui_.OnPopup([](TPopupMenu& menu) { menu.Items()->Find(u"Зарегистрирован")->Click(); });
  EXPECT_TRUE(Open(u"INSURANCE_CASES", 2, 0, minder));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].form, u"TfrmTestCaseA");
  EXPECT_EQ(windows_.back()->FindComponent(u"Minder"), minder);
  Application->ProcessMessages();
  EXPECT_EQ(Application->FindComponent(u"popINSURANCE_CASES"), nullptr);
  // A value whose class name keeps its blanks is not found by the popup: nothing opens.
  calls.clear();
  ui_.OnPopup([](TPopupMenu& menu) { menu.Items()->Find(u"На рассмотрении")->Click(); });
  EXPECT_TRUE(Open(u"INSURANCE_CASES", 2, 0));
  EXPECT_TRUE(calls.empty());
  Application->ProcessMessages();
  EXPECT_EQ(Application->FindComponent(u"popINSURANCE_CASES"), nullptr);
}

}  // namespace
}  // namespace forms_test
