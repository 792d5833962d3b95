// The audit settings window over real Ice against the double on the demo database: the settings
// shown per table, the markers a user's clicks leave, and the save's requests as the double got them.

#include "Admin/AuditSettings.h"

#include "ServerAdminSupport.h"
#include "server/db/Sqlite.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

using admin_test::AdminClient;

// The demo's settings: CONTRACTS (inserts and deletes), CONTRACTS.PREMIUM, CLIENTS.IIN, CLAIMS.
constexpr double kClients = 106, kContracts = 109;

// Takes ids from the double's own database, so the expectations hold whatever numbers the demo
// gives its fields. A missing field gives 0, which the save test uses to show that a field still
// exists.
double FieldId(AdminClient& client, double table, const char* name) {
  serverdb::Statement st(client.db, "SELECT TABLE_FIELD_ID FROM TABLES_FIELDS WHERE TABLE_ID = ? AND FIELD_NAME = ?");
  st.Bind(1, static_cast<std::int64_t>(table)).Bind(2, name);
  return st.Step() ? static_cast<double>(st.Int64(0)) : 0;
}

// Binary mode keeps the line ends as stored, since the block is compared byte for byte. A file
// that cannot be opened gives an empty string, so it shows up as a mismatch in the comparison. The
// default path is relative to the working directory.
std::string Fixture(const std::string& name) {
  const char* dir = std::getenv("VESK_TEST_FIXTURES");
  std::ifstream in(std::string(dir ? dir : "tests/fixtures") + "/Admin/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The window lives inside the lifetime of the client and the UI script: SetUp creates it once both
// exist, and TearDown deletes it before the members are destroyed.
class AuditSettings : public ::testing::Test {
 public:
  // FormShow is called directly and does the loading. If no tables arrive, the fatal assertion
  // keeps the test body from running, though TearDown still deletes the window.
  void SetUp() override {
    form = new TfrmAuditSettings(nullptr);
    form->FormShow(form);
    ASSERT_GT(form->mdTables->RecordCount(), 0);
  }
  // Deletes whatever window form points to at the end, so a test that replaces the window must
  // leave the pointer valid or null.
  void TearDown() override { delete form; }

  // Moving the cursor of the tables list is what changes the box and the field list. A failed
  // assertion leaves only this helper, and the calling test goes on.
  void Select(double tableId) {
    ASSERT_TRUE(form->mdTables->Locate(u"Table_ID", Variant(tableId), {}));
  }
  // A click in the "Аудит" column: the grid posts at once.
  void Switch(const char* field, bool on) {
    // The search covers the fields of the table shown, so Select has to come first. On a miss the
    // helper returns here and no other row gets edited.
    ASSERT_TRUE(form->mdTablesFields->Locate(u"Field_Name", Variant(rtl::Utf8ToString(field)), {})) << field;
    form->mdTablesFields->Edit();
    form->mdTablesFields->FieldByName(u"Logging_Bool")->SetAsInteger(on ? 1 : 0);
    form->mdTablesFields->Post();
  }
  // A click toggles the box, so the result depends on its state before the call.
  void Box() { form->chkLogInsertDelete->Click(); }
  // The settings rows as "key:table:field" in their order, the field empty when null.
  std::string Rows() {
    // A row without a field stands for the insert/delete box of its table. A -1 in the first place
    // is a row not stored yet, and a -1 in the last place marks it for deletion: "2:109:-1" is
    // stored row 2, to be deleted. The walk leaves the cursor at the end of the settings.
    std::string out;
    TdxMemData* md = form->mdAuditSettings;
    for (md->First(); !md->Eof(); md->Next()) {
      const TField* field = md->FieldByName(u"Table_Field_ID");
      out += (out.empty() ? "" : " ") + std::to_string(md->FieldByName(u"Audit_Setting_ID")->AsInteger()) + ":" +
             std::to_string(md->FieldByName(u"Table_ID")->AsInteger()) + ":" +
             (field->IsNull() ? std::string() : std::to_string(field->AsInteger()));
    }
    return out;
  }
  // Each entry ends with a space, so a search for "PREMIUM=1 " matches the whole value. The walk
  // moves the cursor off the current field, which is harmless to Switch because it locates its row
  // again.
  std::string FieldsShown() {
    std::string out;
    TdxMemData* md = form->mdTablesFields;
    for (md->First(); !md->Eof(); md->Next())
      out += rtl::StringToUtf8(md->FieldByName(u"Field_Name")->AsString()) + "=" +
             std::to_string(md->FieldByName(u"Logging_Bool")->AsInteger()) + " ";
    return out;
  }

  AdminClient client;
  vcl::TUiScript ui;
  TfrmAuditSettings* form = nullptr;
};

TEST_F(AuditSettings, EachTableShowsItsBoxAndItsStoredFieldsWithoutVirtualOnes) {
  // The first load asks for the settings with FORM_MODE 1.
  const auto requests = client.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().op, "GetTableData");
  EXPECT_EQ(requests.back().Get(u"FORM_MODE"), u"1");
  // The same 48 comes back as SET_IN_TABLE_ID and DEL_IN_TABLE_ID when the settings are saved.
  EXPECT_EQ(requests.back().Get(u"Search_In_Table_ID"), u"48");

  Select(kContracts);
  EXPECT_EQ(form->chkLogInsertDelete->Caption(), u"Вести аудит добавления/удаления записей");
  EXPECT_TRUE(form->chkLogInsertDelete->Checked());
  const std::string contracts = FieldsShown();
  EXPECT_NE(contracts.find("PREMIUM=1 "), std::string::npos) << contracts;
  EXPECT_NE(contracts.find("CONTRACT_NUMBER=0 "), std::string::npos) << contracts;
  EXPECT_EQ(contracts.find("CLIENT="), std::string::npos) << contracts;  // virtual
  EXPECT_EQ(contracts.find("PRODUCT="), std::string::npos) << contracts;

  Select(kClients);
  // CLIENTS has a row for IIN but none with an empty field, so its box stays clear.
  EXPECT_FALSE(form->chkLogInsertDelete->Checked());
  EXPECT_NE(FieldsShown().find("IIN=1 "), std::string::npos);
  // Showing a table changes no setting.
  EXPECT_EQ(Rows().find("-1"), std::string::npos) << Rows();
  EXPECT_TRUE(ui.Shown().empty());
  EXPECT_EQ(ui.Beeps(), 0);
}

// The expected rows are compared with everything Rows() returns, so each case lists the untouched
// rows of the other tables too.
struct MarkerCase {
  const char* name;
  double table;
  std::function<void(AuditSettings&)> act;
  // The rows of that table afterwards; %N% stands for CONTRACT_NUMBER's id, %P% for PREMIUM's, %I% for IIN's.
  std::string rows;
};

TEST_F(AuditSettings, ClicksLeaveTheMarkersTheSaveReads) {
  // The cast to int matters: to_string on a double would add decimals such as ".000000" and never
  // match the rows.
  const std::string number = std::to_string(static_cast<int>(FieldId(client, kContracts, "CONTRACT_NUMBER")));
  const std::string premium = std::to_string(static_cast<int>(FieldId(client, kContracts, "PREMIUM")));
  const std::string iin = std::to_string(static_cast<int>(FieldId(client, kClients, "IIN")));
  const std::string original = Rows();
  const MarkerCase cases[] = {
      {"a field switched on adds a new row", kContracts, [](AuditSettings& t) { t.Switch("CONTRACT_NUMBER", true); },
       "1:109: 2:109:%P% 3:106:%I% 4:114: -1:109:%N%"},
      {"a stored field switched off is marked for deletion", kContracts,
       [](AuditSettings& t) { t.Switch("PREMIUM", false); }, "1:109: 2:109:-1 3:106:%I% 4:114:"},
      {"on and off again leaves a row with both markers", kContracts,
       [](AuditSettings& t) {
         // The new row is not removed when the field is switched off again. Its field id is
         // overwritten by the marker, which gives "-1:109:-1".
         t.Switch("CONTRACT_NUMBER", true);
         t.Switch("CONTRACT_NUMBER", false);
       },
       "1:109: 2:109:%P% 3:106:%I% 4:114: -1:109:-1"},
      {"the table box off and on restores the same row", kContracts,
       [](AuditSettings& t) {
         t.Box();
         // The first eight characters are exactly "1:109:-1", the table's own row marked for
         // deletion. The second click empties its field again and adds no row.
         EXPECT_EQ(t.Rows().substr(0, 8), "1:109:-1");
         t.Box();
       },
       "1:109: 2:109:%P% 3:106:%I% 4:114:"},
      {"the box takes any row of the table marked for deletion", kClients,
       [](AuditSettings& t) {
         // Switching IIN off turns row 3 into "3:106:-1". The box then reuses that row and clears
         // its field, giving "3:106:" under the old key instead of a new -1 row.
         t.Switch("IIN", false);
         t.Box();
       },
       "1:109: 2:109:%P% 3:106: 4:114:"},
  };
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a newly loaded window. No case saves, so the stored settings must load
    // as the original rows again.
    delete form;
    form = new TfrmAuditSettings(nullptr);
    form->FormShow(form);
    ASSERT_EQ(Rows(), original);
    Select(c.table);
    c.act(*this);
    std::string expected = c.rows;
    // Each mark is three characters long, hence the 3 in replace. The values are plain digits and
    // hold no mark, so the inner loop ends.
    for (auto [mark, value] : {std::pair{"%N%", number}, {"%P%", premium}, {"%I%", iin}})
      for (auto at = expected.find(mark); at != std::string::npos; at = expected.find(mark)) expected.replace(at, 3, value);
    EXPECT_EQ(Rows(), expected);
  }
}

// Five rows are sent in their order: 1 is saved, 2 is deleted, 3 and 4 are saved, then the new one
// is saved. The trigger block and the reload make it seven requests.
TEST_F(AuditSettings, SaveSendsEachRowAloneThenTheBlockThenReloads) {
  const double number = FieldId(client, kContracts, "CONTRACT_NUMBER");
  Select(kContracts);
  Switch("CONTRACT_NUMBER", true);
  Switch("PREMIUM", false);
  client.ResetCalls();
  form->btnMySave->Click();

  const auto requests = client.Requests();
  std::vector<std::string> ops;
  for (const auto& r : requests) ops.push_back(r.op);
  EXPECT_EQ(ops, (std::vector<std::string>{"SetTableRecords", "DelTableRecord", "SetTableRecords", "SetTableRecords",
                                           "SetTableRecords", "GetQueryResult", "GetTableData"}));
  // Stops the test before the fixed indexes below could run past the end.
  ASSERT_EQ(requests.size(), 7u);
  // Each packet holds its own keys only (the store adds CAN_COMPRESS to searches).
  auto keys = [](const AdminClient::Request& r) {
    std::string out;
    for (const auto& [k, v] : r.keys) out += rtl::StringToUtf8(k) + "=" + rtl::StringToUtf8(v) + ";";
    return out;
  };
  // The row of the box sends its null field as an empty value, and the key is still present.
  EXPECT_EQ(keys(requests[0]), "AUDIT_SETTING_ID=1;SET_IN_TABLE_ID=48;TABLE_FIELD_ID=;TABLE_ID=109;");
  EXPECT_EQ(keys(requests[1]), "AUDIT_SETTING_ID=2;DEL_IN_TABLE_ID=48;");
  // A new row travels with the key -1; the queries below check what was stored for it.
  EXPECT_EQ(keys(requests[4]), "AUDIT_SETTING_ID=-1;SET_IN_TABLE_ID=48;TABLE_FIELD_ID=" +
                                   std::to_string(static_cast<int>(number)) + ";TABLE_ID=109;");
  EXPECT_EQ(requests[5].Get(u"IsScript"), u"1");
  EXPECT_EQ(requests[6].Get(u"Search_In_Table_ID"), u"48");
  EXPECT_EQ(requests[6].Get(u"Audit_Setting_ID"), u"<none>");
  EXPECT_EQ(requests[6].Get(u"Del_In_Table_Id"), u"<none>");

  // The block exactly as the double received it.
  const std::string block = client.service->LastScript();
  // The trailing spaces checked below are part of the text, so an editor that strips them from the
  // fixture breaks this comparison.
  EXPECT_EQ(block, Fixture("audit_triggers.sql"));
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 63);
  EXPECT_EQ(block.find('\r'), std::string::npos);
  EXPECT_NE(block.find("     -- грохаем триггера  \n"), std::string::npos);
  EXPECT_EQ(block.back(), ' ');

  EXPECT_EQ(ui.Texts(), std::vector<String>{u"Триггера аудита успешно сгенерированы!"});
  // Stored: the new field with a key of its own, PREMIUM gone, the markers dropped by the reload.
  EXPECT_EQ(Rows().find("-1"), std::string::npos) << Rows();
  serverdb::Statement st(client.db, "SELECT COUNT(*) FROM AUDIT_SETTINGS WHERE TABLE_ID = 109 AND TABLE_FIELD_ID = ?");
  st.Bind(1, static_cast<std::int64_t>(number));
  ASSERT_TRUE(st.Step());
  EXPECT_EQ(st.Int64(0), 1);
  // Only the audit setting is deleted; the field's own description must stay.
  EXPECT_EQ(FieldId(client, kContracts, "PREMIUM") > 0, true);
  serverdb::Statement premium(client.db, "SELECT COUNT(*) FROM AUDIT_SETTINGS WHERE AUDIT_SETTING_ID = 2");
  ASSERT_TRUE(premium.Step());
  EXPECT_EQ(premium.Int64(0), 0);

  // A save without changes sends every row again and regenerates the triggers.
  client.ResetCalls();
  form->btnMySave->Click();
  // Four rows were loaded at first, one was deleted and one added, so four are left to send.
  EXPECT_EQ(client.Calls("SetTableRecords"), 4);
  EXPECT_EQ(client.Calls("GetQueryResult"), 1);
  // The texts add up over the whole test, one for each successful save.
  EXPECT_EQ(ui.Texts().size(), 2u);
}

// A null operation name means that none is refused by name; the case then relies on acting as
// another user.
struct RefusalCase {
  const char* name;
  const char* refused;
  bool asIvanova;
  // The operations the double got, in order.
  std::vector<std::string> ops;
  std::vector<String> texts;
};

// Only PREMIUM is switched off here, so an unhindered save would send a save, a delete, two saves,
// the block and the reload. The refused request is still recorded, as the last one.
TEST(AuditSettingsSave, ARefusedStepEndsTheSave) {
  const RefusalCase cases[] = {
      {"a refused delete", "DelTableRecord", false, {"SetTableRecords", "DelTableRecord"},
       {u"Ошибка при удалении поля из настроек аудита"}},
      {"a refused save", "SetTableRecords", false, {"SetTableRecords"}, {}},
      {"a refused block", "GetQueryResult", false,
       {"SetTableRecords", "DelTableRecord", "SetTableRecords", "SetTableRecords", "GetQueryResult"}, {}},
      {"ivanova", nullptr, true, {"SetTableRecords"}, {}},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A client for each case keeps a refusal or a change of user from reaching the next one.
    AdminClient own;
    vcl::TUiScript script;
    auto* window = new TfrmAuditSettings(nullptr);
    window->FormShow(window);
    ASSERT_TRUE(window->mdTables->Locate(u"Table_ID", Variant(kContracts), {}));
    ASSERT_TRUE(window->mdTablesFields->Locate(u"Field_Name", Variant(String(u"PREMIUM")), {}));
    window->mdTablesFields->Edit();
    window->mdTablesFields->FieldByName(u"Logging_Bool")->SetAsInteger(0);
    window->mdTablesFields->Post();
    own.ResetCalls();
    // Set only after the window has loaded and the calls were reset, so it affects nothing but the
    // save.
    if (c.refused != nullptr) own.Refuse(c.refused);
    if (c.asIvanova) own.ActAs(own.ivanova);
    window->btnMySave->Click();
    std::vector<std::string> ops;
    for (const auto& r : own.Requests()) ops.push_back(r.op);
    EXPECT_EQ(ops, c.ops);
    // The store reports the server's refusal; the window adds only its own text.
    std::vector<String> own_texts;
    // The success text passes the filter as well, so an empty expectation also proves that no
    // success was announced.
    for (const String& t : script.Texts())
      if (t.find(u"успешно") != String::npos || t.find(u"Ошибка при удалении") != String::npos) own_texts.push_back(t);
    EXPECT_EQ(own_texts, c.texts);
    if (c.texts.size() == 1) {
      EXPECT_GE(script.Beeps(), 1);
    }
    // The markers stay for a second save.
    EXPECT_NE(window->mdAuditSettings->Locate(u"Table_Field_ID", Variant(-1.0), {}), false);
    delete window;
  }
}

}  // namespace
