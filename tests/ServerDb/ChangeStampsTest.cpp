// Who changed a record and when, on the demo database: every path that stores a change stamps the
// rows it changed with the caller and the moment (a save's record, its child rows and pending forms,
// a file, a trigger run from a list, the references a merge moves), and a write that changes nothing
// leaves the stamps as they were, so that the next conflict names whoever really changed the record.

#include "server/db/Demo.h"
#include "server/db/SaveRecords.h"
#include "server/db/Schema.h"
#include "server/db/TriggerCalls.h"

#include "DemoTemplate.h"
#include "SavePackets.h"

#include "Utils/Data/DataSetPacket.h"
#include "Utils/Packet/Packer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace serverdb;
using save_test::AddDataSet;
using save_test::AddPending;

constexpr const char* kOld = "2020-01-01 10:00:00";

class ChangeStamps : public ::testing::Test {
 protected:
  void SetUp() override {
    Fresh();
    context_.userId = Id("SELECT USER_ID FROM USERS WHERE DISTINGUISHED_NAME = 'petrov'");
    context_.now = 45600.25;
    ASSERT_GT(context_.userId, 0);
  }

  Database& Db() { return *holder_; }
  // The demo as it was made.
  void Fresh() {
    holder_ = std::make_unique<Database>(":memory:");
    DemoOptions options;
    options.now = 45500;
    LoadDemo(*holder_, options);
  }
  std::int64_t Id(const std::string& sql) { return QueryInt(Db(), sql).value_or(-1); }
  std::string Text(const std::string& sql) {
    Statement s(Db(), sql);
    return s.Step() && !s.IsNull(0) ? s.Text(0) : std::string();
  }
  // Stamps every row of the table as changed long ago by nobody.
  void Age(const char* table) {
    Db().Exec(std::string("UPDATE ") + table + " SET RECORD_CHANGED_AT = '" + kOld + "', CHANGED_BY_USER_ID = NULL");
  }
  // The row's stamp: "changed" when it names the caller and the moment, "kept" when it is the old one.
  std::string Stamp(const char* table, const char* key, std::int64_t id) {
    Statement s(Db(), std::string("SELECT RECORD_CHANGED_AT, ifnull(CHANGED_BY_USER_ID, -1) FROM ") + table +
                         " WHERE " + key + " = ?1");
    s.Bind(1, id);
    if (!s.Step()) return "missing";
    if (s.Text(0) == kOld && s.Int64(1) == -1) return "kept";
    if (s.Text(0) == DateTimeToSql(context_.now) && s.Int64(1) == context_.userId) return "changed";
    return s.Text(0) + " by " + std::to_string(s.Int64(1));
  }
  void Save(TPacker& p) { SetTableRecords(Db(), p, context_); }

  std::unique_ptr<Database> holder_;
  SaveContext context_;
};

// A claim saved with a payout row and its applicant's pending form: what changed is stamped, what
// the save sent as it was keeps its stamp.
TEST_F(ChangeStamps, ASaveStampsOnlyTheRowsItChanged) {
  const std::int64_t payout = Id("SELECT PAYMENT_ORDER_ID FROM PAYMENT_ORDERS WHERE CLAIM_ID = 9001 LIMIT 1");
  const std::int64_t applicant = Id("SELECT APPLICANT_ID FROM CLAIMS WHERE CLAIM_ID = 9001");
  const std::int64_t amount = Id("SELECT CLAIM_AMOUNT FROM CLAIMS WHERE CLAIM_ID = 9001");
  const std::int64_t paid = Id("SELECT PAID_AMOUNT FROM PAYMENT_ORDERS WHERE PAYMENT_ORDER_ID = " + std::to_string(payout));
  ASSERT_GT(payout, 0);
  ASSERT_GT(applicant, 0);
  const std::string lastName = Text("SELECT LAST_NAME FROM CLIENTS WHERE CLIENT_ID = " + std::to_string(applicant));
  const auto money = [](std::int64_t scaled) { return IntToStr(scaled / 10000) + u"," + IntToStr(scaled % 10000 / 100); };
  const struct {
    const char* what;
    String claimAmount;  // empty: not sent
    String paidAmount;
    String applicantName;
    const char* claim;
    const char* payoutStamp;
    const char* applicantStamp;
  } cases[] = {
      {"everything sent as stored", money(amount), money(paid), rtl::Utf8ToString(lastName), "kept", "kept", "kept"},
      {"the record without a value", String(), money(paid), rtl::Utf8ToString(lastName), "kept", "kept", "kept"},
      {"the record's amount", u"1,5", money(paid), rtl::Utf8ToString(lastName), "changed", "kept", "kept"},
      {"the payout's amount", money(amount), u"2,5", rtl::Utf8ToString(lastName), "kept", "changed", "kept"},
      {"the applicant's name", money(amount), money(paid), u"Другова", "kept", "kept", "changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Age("CLAIMS");
    Age("PAYMENT_ORDERS");
    Age("CLIENTS");
    TPacker p(nullptr);
    p.AddDouble(u"CLAIM_ID", 9001);
    p.AddDouble(u"Set_In_Table_ID", demo::kClaims);
    if (!c.claimAmount.empty()) p.AddString(u"CLAIM_AMOUNT", c.claimAmount);
    AddDataSet(p, 0, demo::kPaymentOrders, {{u"PAYMENT_ORDER_ID", ftFloat}, {u"CLAIM_ID", ftFloat}, {u"PAID_AMOUNT", ftString}},
               {{IntToStr(payout), u"9001", c.paidAmount}});
    TPacker client(nullptr);
    client.AddDouble(u"CLIENT_ID", static_cast<double>(applicant));
    client.AddDouble(u"Set_In_Table_ID", demo::kClients);
    client.AddString(u"LAST_NAME", c.applicantName);
    AddPending(p, demo::kClients, static_cast<double>(applicant), client);
    Save(p);
    EXPECT_EQ(Stamp("CLAIMS", "CLAIM_ID", 9001), c.claim);
    EXPECT_EQ(Stamp("PAYMENT_ORDERS", "PAYMENT_ORDER_ID", payout), c.payoutStamp);
    EXPECT_EQ(Stamp("CLIENTS", "CLIENT_ID", applicant), c.applicantStamp);
  }
}

// The paths that change stored records without a save of them: a trigger run from a list, a file
// sent alone, the references a merge moves to the record kept.
TEST_F(ChangeStamps, EveryOtherPathThatChangesARecordStampsIt) {
  const std::int64_t payoutTrigger = Id("SELECT SYSTEM_TRIGGER_ID FROM SYSTEM_TRIGGERS WHERE SYSTEM_TRIGGER_NAME = 'calc_payout'");
  ASSERT_GT(payoutTrigger, 0);
  const auto fromList = [&](std::int64_t caseId) {
    TdxMemData rows;
    TField* id = ::db::CreateField(ftFloat, &rows);
    id->SetFieldName(u"ID");
    id->SetDataSet(&rows);
    rows.Open();
    rows.Append();
    id->SetAsFloat(static_cast<double>(caseId));
    rows.Post();
    TPacker request(nullptr);
    PutDataSetToPacket(&rows, nullptr, &request, String(), false, 1000);
    request.AddDouble(u"CallButtonTriggerID", static_cast<double>(payoutTrigger));
    request.AddInteger(u"CallInBrowserBool", 1);
    request.AddDouble(u"Call_On_Table_ID", demo::kInsuranceCases);
    request.AddDouble(u"Call_System_Trigger_Type_ID10", 10);
    request.AddDouble(u"CASE_ID", static_cast<double>(caseId));
    ExecInputCheckingTriggers(Db(), request, context_);
  };
  const auto sendFile = [&](const std::string& bytes) {
    TPacker request(nullptr);
    request.AddDouble(u"Table_ID", demo::kClaims);
    request.AddDouble(u"Key_Value", 9001);
    request.AddString(u"Blob_Field_Name", u"CLAIM_DOCUMENT");
    request.AddBlob(u"BLOB", RawByteString(bytes));
    SetBlob(Db(), request, context_);
  };
  std::string document;
  {
    Statement s(Db(), "SELECT CLAIM_DOCUMENT FROM CLAIMS WHERE CLAIM_ID = 9001");
    if (s.Step() && !s.IsNull(0)) document = s.Blob(0);
  }
  // A case whose approved claims sum to something else than its payout.
  const std::int64_t caseId = Id(
      "SELECT c.CASE_ID FROM INSURANCE_CASES c WHERE ifnull(c.PAYOUT_AMOUNT, -1) <> (SELECT ifnull(sum(CLAIM_AMOUNT), 0) "
      "FROM CLAIMS WHERE CASE_ID = c.CASE_ID AND APPROVED_BOOL = 1) ORDER BY c.CASE_ID LIMIT 1");
  ASSERT_GT(caseId, 0);
  const std::int64_t kept = 1001;
  const std::int64_t dropped = Id("SELECT CLIENT_ID FROM CONTRACTS WHERE CLIENT_ID <> 1001 ORDER BY CONTRACT_ID LIMIT 1");
  const std::int64_t contract = Id("SELECT CONTRACT_ID FROM CONTRACTS WHERE CLIENT_ID = " + std::to_string(dropped) + " LIMIT 1");
  ASSERT_GT(contract, 0);
  const struct {
    const char* what;
    std::function<void()> change;
    const char* table;
    const char* key;
    std::int64_t id;
    const char* stamp;
  } cases[] = {
      {"the payout worked out from the list", [&] { fromList(caseId); }, "INSURANCE_CASES", "CASE_ID", caseId, "changed"},
      {"the same payout worked out again", [&] { fromList(caseId); }, "INSURANCE_CASES", "CASE_ID", caseId, "kept"},
      {"a file sent as stored", [&] { sendFile(document); }, "CLAIMS", "CLAIM_ID", 9001, "kept"},
      {"another file", [&] { sendFile("другой документ"); }, "CLAIMS", "CLAIM_ID", 9001, "changed"},
      {"a contract whose client is merged into another",
       [&] {
         Db().Exec("UPDATE TABLES SET USER_CAN_UNION_BOOL = 1 WHERE TABLE_ID = " + std::to_string(demo::kClients));
         TdxMemData rows;
         for (auto [name, type] : {std::pair{u"ID", ftFloat}, {u"Focused_Bool", ftBoolean}}) {
           TField* f = ::db::CreateField(type, &rows);
           f->SetFieldName(name);
           f->SetDataSet(&rows);
         }
         rows.Open();
         for (auto [id, focused] : {std::pair{kept, true}, {dropped, false}}) {
           rows.Append();
           rows.FieldByName(u"ID")->SetAsFloat(static_cast<double>(id));
           rows.FieldByName(u"Focused_Bool")->SetAsBoolean(focused);
           rows.Post();
         }
         TPacker request(nullptr);
         request.AddDouble(u"Table_ID", demo::kClients);
         PutDataSetToPacket(&rows, nullptr, &request, String(), false, 1000);
         UnionTableRecords(Db(), request, context_);
       },
       "CONTRACTS", "CONTRACT_ID", contract, "changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Age(c.table);
    c.change();
    EXPECT_EQ(Stamp(c.table, c.key, c.id), c.stamp);
  }
}

}  // namespace
