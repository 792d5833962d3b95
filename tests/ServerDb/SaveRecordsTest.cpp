#include "server/db/SaveRecords.h"

#include "QueryTestDb.h"
#include "SavePackets.h"
#include "Utils/Data/DataSetPacket.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace serverdb;
using querytest::Param;
using namespace querytest::kinds;

using save_test::AddDataSet;
using save_test::AddPending;

class SaveRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    querytest::FillSample(db_);
    db_.AddTable(104, "CASE_STATUSES", "CASE_STATUS_ID F|CASE_STATUS S100|SYSTEM_BOOL B");
    db_.Sql("INSERT INTO CASE_STATUSES VALUES (1,'Открыт',1),(2,'Закрыт',0);"
            "INSERT INTO DIRECTORIES (DIRECTORY_ID, TABLE_ID, DIRECTORY_TYPE_ID, CHANGED_AT) VALUES "
            "(101, 101, 1, '2020-01-01 00:00:00'), (104, 104, 1, '2020-01-01 00:00:00')");
    serverdb::RaiseSequences(db_.Db());
  }

  std::int64_t Save(TPacker& p) {
    AnsiString reply = SetTableRecords(db_.Db(), p, context_);
    TPacker r(&reply);
    return static_cast<std::int64_t>(r.GetDouble(u"ID"));
  }

  // The code of the refusal, 0 when the call went through.
  template <class F>
  int Refusal(F&& call) {
    try {
      call();
    } catch (const DbError& e) {
      return e.Code();
    }
    return 0;
  }

  // Everything a refused write could have touched.
  std::string State() {
    return db_.Text("SELECT group_concat(x, ';') FROM (SELECT CLIENT_ID || LAST_NAME || ifnull(PREMIUM_SUM,'') AS x FROM "
                    "(SELECT c.CLIENT_ID, c.LAST_NAME, (SELECT sum(PREMIUM) || count(*) FROM CONTRACTS k WHERE "
                    "k.CLIENT_ID = c.CLIENT_ID) AS PREMIUM_SUM FROM CLIENTS c))") +
           "|" + db_.Text("SELECT group_concat(SEQUENCE_ID || '=' || NEXT_VALUE) FROM SYS_SEQUENCES") + "|" +
           db_.Text("SELECT group_concat(CASE_STATUS_ID) FROM CASE_STATUSES") + "|" +
           db_.Text("SELECT group_concat(CHANGED_AT) FROM DIRECTORIES");
  }

  querytest::QueryTestDb db_;
  SaveContext context_{7, 45356.5};  // 05.03.2024 12:00
};

TEST_F(SaveRecords, NewAndChangedRowsTakeTypedValuesKeysFromTheSequenceAndStatusColumns) {
  TPacker p(nullptr);
  querytest::Fill(p, {{u"Set_In_Table_ID", D, u"106"}, {u"CLIENT_ID", D, u"0"}, {u"LAST_NAME", S, u"Орлов"},
                      {u"FIRST_NAME", S, u"'); DROP TABLE CLIENTS; --"}, {u"BIRTH_DATE", T, u"32906.4"},
                      {u"IS_VIP_BOOL", S, u"True"}, {u"CLIENT_TYPE_ID", S, u"2"}, {u"CLIENT_TYPE", S, u"display"},
                      {u"FULL_NAME", S, u"virtual"}, {u"INPUT_DATE", T, u"1"}, {u"CAN_COMPRESS", I, u"1"}});
  const std::int64_t id = Save(p);
  EXPECT_EQ(id, 1005);
  EXPECT_EQ(db_.Text("SELECT LAST_NAME || '|' || FIRST_NAME || '|' || BIRTH_DATE || '|' || IS_VIP_BOOL || '|' || "
                     "CLIENT_TYPE_ID || '|' || INPUT_DATE FROM CLIENTS WHERE CLIENT_ID = 1005"),
            "Орлов|'); DROP TABLE CLIENTS; --|1990-02-02 00:00:00|1|2|2024-03-05 12:00:00");

  TPacker u(nullptr);
  querytest::Fill(u, {{u"Set_In_Table_ID", D, u"106"}, {u"CLIENT_ID", D, u"1005"}, {u"NOTES", S, u"новый"},
                      {u"BIRTH_DATE", S, u""}});
  EXPECT_EQ(Save(u), 1005);
  EXPECT_EQ(db_.Text("SELECT NOTES || '|' || ifnull(BIRTH_DATE, 'null') FROM CLIENTS WHERE CLIENT_ID = 1005"),
            "новый|null");

  // A directory's cached copies are fetched again after a write to it.
  TPacker d(nullptr);
  querytest::Fill(d, {{u"Directory_ID", D, u"101"}, {u"CLIENT_TYPE_ID", D, u"-1"}, {u"CLIENT_TYPE", S, u"ИП"}});
  SetDirectoryItems(db_.Db(), d, context_);
  EXPECT_EQ(db_.Text("SELECT CHANGED_AT FROM DIRECTORIES WHERE TABLE_ID = 101"), "2024-03-05 12:00:00");
  EXPECT_EQ(db_.Text("SELECT CHANGED_AT FROM DIRECTORIES WHERE TABLE_ID = 104"), "2020-01-01 00:00:00");
}

// A save the client sends again after a reconnect carries the key of the first sending: the
// server answers it with the first reply and applies nothing twice. The key is the user's own.
TEST_F(SaveRecords, ARepeatedSaveIsAnsweredNotApplied) {
  auto send = [&](const char16_t* key, std::int64_t user) {
    TPacker p(nullptr);
    querytest::Fill(p, {{u"Set_In_Table_ID", D, u"106"}, {u"CLIENT_ID", D, u"0"}, {u"LAST_NAME", S, u"Повторов"},
                        {u"Save_Request_Key", S, key}});
    SaveContext context = context_;
    context.userId = user;
    AnsiString reply = SetTableRecords(db_.Db(), p, context);
    return TPacker(&reply).GetDouble(u"ID");
  };
  const auto rows = [&] { return db_.Text("SELECT count(*) FROM CLIENTS WHERE LAST_NAME = 'Повторов'"); };
  const double first = send(u"k-1", 7);
  EXPECT_EQ(send(u"k-1", 7), first);
  EXPECT_EQ(rows(), "1");
  EXPECT_NE(send(u"k-2", 7), first);
  EXPECT_NE(send(u"k-1", 8), first) << "another user's save is that user's own";
  EXPECT_EQ(rows(), "3");
  // A refused save keeps no key: sent again once it can go through, it is applied.
  TPacker bad(nullptr);
  querytest::Fill(bad, {{u"Set_In_Table_ID", D, u"106"}, {u"CLIENT_ID", D, u"999999"}, {u"LAST_NAME", S, u"Нет"},
                        {u"Save_Request_Key", S, u"k-3"}});
  EXPECT_THROW(SetTableRecords(db_.Db(), bad, context_), DbError);
  EXPECT_GT(send(u"k-3", 7), first);
}

TEST_F(SaveRecords, ChildDataSetsFollowTheMainRowAndTheirParentSets) {
  // A new client type with two new clients, a contract of the second, and one pending child form.
  TPacker p(nullptr);
  querytest::Fill(p, {{u"Set_In_Table_ID", D, u"101"}, {u"CLIENT_TYPE_ID", D, u"0"}, {u"CLIENT_TYPE", S, u"ИП"}});
  AddDataSet(p, 0, 106, {{u"CLIENT_ID", ftFloat}, {u"CLIENT_TYPE_ID", ftFloat}, {u"LAST_NAME", ftString},
                         {u"NewID", ftFloat}, {u"Sys_Is_Deleted_Row", ftBoolean}},
             {{u"-1", u"0", u"Первый", u"0", u"False"}, {u"-2", u"0", u"Второй", u"0", u"False"}});
  AddDataSet(p, 1, 109, {{u"CONTRACT_ID", ftFloat}, {u"CLIENT_ID", ftFloat}, {u"CONTRACT_NUMBER", ftString},
                         {u"Sys_Is_Deleted_Row", ftBoolean}},
             {{u"-1", u"-2", u"Д-100", u"False"}, {u"2003", u"", u"", u"True"}, {u"2004", u"1001", u"Д-004А", u"False"}});
  p.AddInteger(u"Table1.ParentTableAlias0", 0);
  const std::int64_t type = Save(p);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(db_.Text("SELECT group_concat(CLIENT_ID || ':' || LAST_NAME || ':' || CLIENT_TYPE_ID) FROM CLIENTS "
                     "WHERE CLIENT_ID > 1004"),
            "1005:Первый:3,1006:Второй:3");
  EXPECT_EQ(db_.Text("SELECT group_concat(CONTRACT_ID || ':' || CLIENT_ID || ':' || CONTRACT_NUMBER) FROM CONTRACTS"),
            "2001:1001:Д-001,2002:1001:Д-002,2004:1001:Д-004А,2005:1006:Д-100");

  // A child form saved with a new parent: its packet refers to the parent's temporary key.
  TPacker parent(nullptr);
  querytest::Fill(parent, {{u"Set_In_Table_ID", D, u"106"}, {u"CLIENT_ID", D, u"-5"}, {u"LAST_NAME", S, u"Третий"}});
  TPacker child(nullptr);
  querytest::Fill(child, {{u"Set_In_Table_ID", D, u"109"}, {u"CONTRACT_ID", D, u"-7"}, {u"CLIENT_ID", D, u"-5"},
                          {u"CONTRACT_NUMBER", S, u"Д-200"}});
  const std::u16string childText = rtl::AnsiToString(child.GetPacket());
  AddPending(parent, 109, -7, child);
  const std::int64_t client = Save(parent);
  EXPECT_EQ(db_.Text("SELECT CLIENT_ID || ':' || CONTRACT_NUMBER FROM CONTRACTS WHERE CONTRACT_ID = 2006"),
            std::to_string(client) + ":Д-200");
}

TEST_F(SaveRecords, ADynamicLinkToARecordANestedFormCreatesTakesItsSavedKey) {
  // A claim whose applicant's table is chosen per record: the applicant is a new client that the
  // embedded form sends as a pending packet of the same save.
  db_.AddTable(114, "CLAIMS", "CLAIM_ID F|APPLICANT_TABLE_ID F|APPLICANT_ID F");
  db_.Sql("UPDATE TABLES_FIELDS SET TABLE_ID_FIELD_ID = 11402 WHERE TABLE_FIELD_ID = 11403");
  serverdb::RaiseSequences(db_.Db());
  struct Case {
    const char* what;
    const char16_t* table;      // the applicant's table
    const char16_t* applicant;  // the key the claim holds
    std::string stored;         // the claim's applicant afterwards ("new" for the new client's key)
  } cases[] = {{"a new client", u"106", u"-9", "new"},
               {"an existing client", u"106", u"1002", "1002"},
               {"a temporary key of another table", u"101", u"-9", "-9"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPacker claim(nullptr);
    querytest::Fill(claim, {{u"Set_In_Table_ID", D, u"114"}, {u"CLAIM_ID", D, u"0"}, {u"APPLICANT_TABLE_ID", D, c.table},
                            {u"APPLICANT_ID", D, c.applicant}});
    TPacker client(nullptr);
    querytest::Fill(client, {{u"Set_In_Table_ID", D, u"106"}, {u"CLIENT_ID", D, u"-9"}, {u"LAST_NAME", S, u"Новиков"}});
    AddPending(claim, 106, -9, client);
    const std::int64_t saved = Save(claim);
    const std::string created = db_.Text("SELECT max(CLIENT_ID) FROM CLIENTS WHERE LAST_NAME = 'Новиков'");
    EXPECT_EQ(db_.Text("SELECT APPLICANT_ID FROM CLAIMS WHERE CLAIM_ID = " + std::to_string(saved)),
              c.stored == "new" ? created : c.stored);
  }
}

TEST_F(SaveRecords, BadWritesAreRefusedAndChangeNothing) {
  struct Case {
    const char* what;
    std::function<void(TPacker&)> build;
    std::function<void(TPacker&)> call;
    int code;
  };
  auto save = [&](TPacker& p) { SetTableRecords(db_.Db(), p, context_); };
  auto del = [&](TPacker& p) { DelTableRecord(db_.Db(), p, context_); };
  auto merge = [&](TPacker& p) { UnionTableRecords(db_.Db(), p, context_); };
  auto setBlob = [&](TPacker& p) { SetBlob(db_.Db(), p, context_); };
  auto getBlob = [&](TPacker& p) { GetBlob(db_.Db(), p); };
  auto fill = [](std::vector<Param> params) { return [params](TPacker& p) { querytest::Fill(p, params); }; };
  const Case cases[] = {
      {"no table", fill({{u"CLIENT_ID", D, u"0"}}), save, kErrBadRequest},
      {"unknown table", fill({{u"Set_In_Table_ID", D, u"999"}}), save, kErrUnknownTable},
      {"update of an unknown key", fill({{u"Set_In_Table_ID", D, u"106"}, {u"CLIENT_ID", D, u"5555"},
                                         {u"LAST_NAME", S, u"x"}}), save, kErrUnknownKey},
      {"key with a fraction", fill({{u"Set_In_Table_ID", D, u"106"}, {u"CLIENT_ID", D, u"1001.5"}}), save,
       kErrWrongType},
      {"text in a number", fill({{u"Set_In_Table_ID", D, u"109"}, {u"CONTRACT_ID", D, u"2001"},
                                 {u"PREMIUM", S, u"0; DELETE FROM CONTRACTS"}}), save, kErrWrongType},
      {"text in a date", fill({{u"Set_In_Table_ID", D, u"106"}, {u"CLIENT_ID", D, u"1001"},
                               {u"BIRTH_DATE", S, u"01.01.1980"}}), save, kErrWrongType},
      {"fraction in an integer", fill({{u"Set_In_Table_ID", D, u"109"}, {u"CONTRACT_ID", D, u"2001"},
                                       {u"PAYMENTS_COUNT", D, u"1.5"}}), save, kErrWrongType},
      {"an integer beyond any count", fill({{u"Set_In_Table_ID", D, u"109"}, {u"CONTRACT_ID", D, u"2001"},
                                            {u"PAYMENTS_COUNT", D, u"1e300"}}), save, kErrWrongType},
      {"two in a yes/no", fill({{u"Set_In_Table_ID", D, u"106"}, {u"CLIENT_ID", D, u"1001"},
                                {u"IS_VIP_BOOL", I, u"2"}}), save, kErrWrongType},
      {"bytes in a text", [](TPacker& p) {
         querytest::Fill(p, {{u"Set_In_Table_ID", D, u"106"}, {u"CLIENT_ID", D, u"1001"}});
         p.AddBlob(u"LAST_NAME", RawByteString("x"));
       }, save, kErrWrongType},
      {"main row fine, child row bad", [](TPacker& p) {
         querytest::Fill(p, {{u"Set_In_Table_ID", D, u"106"}, {u"CLIENT_ID", D, u"0"}, {u"LAST_NAME", S, u"Новый"}});
         AddDataSet(p, 0, 109, {{u"CONTRACT_ID", ftFloat}, {u"CLIENT_ID", ftFloat}, {u"PREMIUM", ftString}},
                    {{u"-1", u"0", u"100"}, {u"-2", u"0", u"много"}});
       }, save, kErrWrongType},
      {"child data set without the new-row column", [](TPacker& p) {
         querytest::Fill(p, {{u"Set_In_Table_ID", D, u"106"}, {u"CLIENT_ID", D, u"1001"}});
         AddDataSet(p, 0, 109, {{u"CONTRACT_ID", ftFloat}, {u"PREMIUM", ftFloat}, {u"Sys_Is_Deleted_Row", ftBoolean}},
                    {{u"2001", u"5", u"False"}}, true);
       }, save, kErrMissingColumn},
      {"child data set without the deleted-row column", [](TPacker& p) {
         querytest::Fill(p, {{u"Set_In_Table_ID", D, u"106"}, {u"CLIENT_ID", D, u"0"}, {u"LAST_NAME", S, u"Новый"}});
         AddDataSet(p, 0, 109, {{u"CONTRACT_ID", ftFloat}, {u"NewID", ftFloat}, {u"PREMIUM", ftFloat}},
                    {{u"-1", u"0", u"5"}}, true);
       }, save, kErrMissingColumn},
      {"child row of an unknown key", [](TPacker& p) {
         querytest::Fill(p, {{u"Set_In_Table_ID", D, u"106"}, {u"CLIENT_ID", D, u"1001"}});
         AddDataSet(p, 0, 109, {{u"CONTRACT_ID", ftFloat}, {u"PREMIUM", ftFloat}}, {{u"2001", u"5"}, {u"7777", u"5"}});
       }, save, kErrUnknownKey},
      {"child data set of an unknown table", [](TPacker& p) {
         querytest::Fill(p, {{u"Set_In_Table_ID", D, u"106"}, {u"CLIENT_ID", D, u"1001"}});
         AddDataSet(p, 0, 998, {{u"X", ftFloat}}, {{u"1"}});
       }, save, kErrUnknownTable},
      {"delete of an unknown key", fill({{u"Del_In_Table_ID", D, u"106"}, {u"CLIENT_ID", D, u"5555"}}), del,
       kErrUnknownKey},
      {"delete without a key", fill({{u"Del_In_Table_ID", D, u"106"}}), del, kErrBadRequest},
      {"delete of a system row", fill({{u"Del_In_Table_ID", D, u"104"}, {u"CASE_STATUS_ID", D, u"1"}}), del,
       kErrNotAllowed},
      {"merge of one row", [](TPacker& p) {
         p.AddDouble(u"Table_ID", 106);
         AddDataSet(p, 1000, 106, {{u"ID", ftFloat}, {u"Focused_Bool", ftInteger}}, {{u"1001", u"1"}});
       }, merge, kErrBadRequest},
      {"merge without a focused row", [](TPacker& p) {
         p.AddDouble(u"Table_ID", 106);
         AddDataSet(p, 1000, 106, {{u"ID", ftFloat}, {u"Focused_Bool", ftInteger}}, {{u"1001", u"0"}, {u"1002", u"0"}});
       }, merge, kErrBadRequest},
      {"merge with an unknown row", [](TPacker& p) {
         p.AddDouble(u"Table_ID", 106);
         AddDataSet(p, 1000, 106, {{u"ID", ftFloat}, {u"Focused_Bool", ftInteger}}, {{u"1001", u"1"}, {u"5555", u"0"}});
       }, merge, kErrUnknownKey},
      {"merge in a table that forbids it", [](TPacker& p) {
         p.AddDouble(u"Table_ID", 109);
         AddDataSet(p, 1000, 109, {{u"ID", ftFloat}, {u"Focused_Bool", ftInteger}}, {{u"2001", u"1"}, {u"2002", u"0"}});
       }, merge, kErrNotAllowed},
      {"blob of a text field", fill({{u"Table_ID", D, u"106"}, {u"Key_Value", D, u"1001"},
                                     {u"Blob_Field_Name", S, u"LAST_NAME"}, {u"BLOB", S, u"x"}}), setBlob, kErrUnknownField},
      {"blob of an unknown key", fill({{u"Table_ID", D, u"106"}, {u"Key_Value", D, u"5555"},
                                       {u"Blob_Field_Name", S, u"PHOTO"}, {u"BLOB", S, u"x"}}), setBlob, kErrUnknownKey},
      {"blob read of an unknown key", fill({{u"Table_ID", D, u"106"}, {u"Key_Value", D, u"5555"},
                                            {u"Blob_Field_Name", S, u"PHOTO"}}), getBlob, kErrUnknownKey},
      {"blob read of a password", fill({{u"Table_ID", D, u"31"}, {u"Key_Value", D, u"1"},
                                        {u"Blob_Field_Name", S, u"PASSWORD_HASH"}}), getBlob, kErrUnknownField},
  };
  const std::string before = State();
  for (const auto& c : cases) {
    TPacker p(nullptr);
    c.build(p);
    EXPECT_EQ(Refusal([&] { c.call(p); }), c.code) << c.what;
    EXPECT_EQ(State(), before) << c.what;
  }
  EXPECT_EQ(db_.Scalar("SELECT count(*) FROM CLIENTS"), 4);
}

TEST_F(SaveRecords, ATableWhoseRowsMayNotBeDeletedRefusesBothDeletes) {
  db_.Sql("UPDATE TABLES SET USER_CAN_DELETE_BOOL = 0 WHERE TABLE_ID IN (104, 106)");
  const std::string before = State();
  TPacker row(nullptr);
  querytest::Fill(row, {{u"Del_In_Table_ID", D, u"106"}, {u"CLIENT_ID", D, u"1004"}});
  EXPECT_EQ(Refusal([&] { DelTableRecord(db_.Db(), row, context_); }), kErrNotAllowed);
  TPacker item(nullptr);
  querytest::Fill(item, {{u"Directory_ID", D, u"104"}, {u"CASE_STATUS_ID", D, u"2"}});
  EXPECT_EQ(Refusal([&] { DelDirectoryItem(db_.Db(), item, context_); }), kErrNotAllowed);
  EXPECT_EQ(State(), before);
  // The right is the table's: another table deletes as before.
  TPacker other(nullptr);
  querytest::Fill(other, {{u"Del_In_Table_ID", D, u"109"}, {u"CONTRACT_ID", D, u"2004"}});
  EXPECT_EQ(Refusal([&] { DelTableRecord(db_.Db(), other, context_); }), 0);
}

TEST_F(SaveRecords, MergeMovesEveryReferenceToTheFocusedRowAndDeletesTheOther) {
  TPacker p(nullptr);
  p.AddDouble(u"Table_ID", 106);
  AddDataSet(p, 1000, 106, {{u"ID", ftFloat}, {u"Focused_Bool", ftInteger}}, {{u"1002", u"0"}, {u"1001", u"1"}});
  UnionTableRecords(db_.Db(), p, context_);
  EXPECT_EQ(db_.Text("SELECT group_concat(CLIENT_ID) FROM CLIENTS"), "1001,1003,1004");
  EXPECT_EQ(db_.Text("SELECT group_concat(CLIENT_ID) FROM (SELECT CLIENT_ID FROM CONTRACTS ORDER BY CONTRACT_ID)"),
            "1001,1001,1001,1003");

  TPacker d(nullptr);
  querytest::Fill(d, {{u"Directory_ID", D, u"104"}, {u"CASE_STATUS_ID", D, u"2"}});
  DelDirectoryItem(db_.Db(), d, context_);
  EXPECT_EQ(db_.Text("SELECT group_concat(CASE_STATUS_ID) FROM CASE_STATUSES"), "1");
  EXPECT_EQ(db_.Text("SELECT CHANGED_AT FROM DIRECTORIES WHERE TABLE_ID = 104"), "2024-03-05 12:00:00");
}

TEST_F(SaveRecords, BlobsRoundTripAsBytesOrTextAndClearWithoutAValue) {
  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  TPacker set(nullptr);
  querytest::Fill(set, {{u"Table_ID", D, u"106"}, {u"Key_Value", D, u"1002"}, {u"Blob_Field_Name", S, u"Photo"}});
  set.AddBlob(u"BLOB", big);
  SetBlob(db_.Db(), set, context_);

  TPacker get(nullptr);
  querytest::Fill(get, {{u"Table_ID", D, u"106"}, {u"Key_Value", D, u"1002"}, {u"Blob_Field_Name", S, u"PHOTO"},
                        {u"CAN_COMPRESS", I, u"1"}});
  AnsiString reply = GetBlob(db_.Db(), get);
  TPacker r(&reply);
  TMemoryStream bytes;
  r.SaveValueToStream(u"BLOB", bytes);
  ASSERT_EQ(bytes.Size(), static_cast<std::int64_t>(big.size()));
  EXPECT_EQ(std::string(static_cast<const char*>(bytes.Memory()), big.size()), big);

  get.AddInteger(u"Allow_String", 1);
  get.AddDouble(u"Key_Value", 1001);
  reply = GetBlob(db_.Db(), get);
  TPacker text(&reply);
  EXPECT_EQ(text.GetString(u"BLOB"), u"скан паспорта");

  TPacker clear(nullptr);
  querytest::Fill(clear, {{u"Table_ID", D, u"106"}, {u"Key_Value", D, u"1002"}, {u"Blob_Field_Name", S, u"PHOTO"}});
  SetBlob(db_.Db(), clear, context_);
  EXPECT_EQ(db_.Scalar("SELECT PHOTO IS NULL FROM CLIENTS WHERE CLIENT_ID = 1002"), 1);
}

}  // namespace

namespace {

TEST_F(SaveRecords, TheTableDesignersSaveMakesTheStorageAndChecksComputedFields) {
  // A new table with its fields, as one packet: the table row, then its fields as data set 0.
  TPacker p(nullptr);
  querytest::Fill(p, {{u"Set_In_Table_ID", D, u"1"}, {u"TABLE_ID", D, u"0"}, {u"TABLE_NAME", S, u"VEHICLES"},
                      {u"TABLE_CAPTION", S, u"Транспорт"}, {u"PRIMARY_KEY_FIELD", S, u"VEHICLE_ID"}});
  AddDataSet(p, 0, 2, {{u"TABLE_FIELD_ID", ftFloat}, {u"TABLE_ID", ftFloat}, {u"FIELD_NAME", ftString},
                       {u"DATA_TYPE_ID", ftFloat}, {u"FIELD_ORDER_NUMBER", ftInteger}, {u"VIRTUAL_BOOL", ftInteger},
                       {u"EXPRESSION", ftString}},
             {{u"-1", u"0", u"VEHICLE_ID", u"6", u"1", u"0", u""},
              {u"-2", u"0", u"PLATE", u"1", u"2", u"0", u""},
              {u"-3", u"0", u"MADE_AT", u"3", u"3", u"0", u""},
              {u"-4", u"0", u"TITLE", u"9", u"4", u"1", u"'№ ' || PLATE"}});
  const std::int64_t table = Save(p);
  EXPECT_EQ(db_.Text("SELECT group_concat(name || ' ' || type) FROM pragma_table_info('VEHICLES')"),
            "VEHICLE_ID INTEGER,PLATE TEXT,MADE_AT TEXT");

  TPacker row(nullptr);
  querytest::Fill(row, {{u"Set_In_Table_ID", D, rtl::Utf8ToString(std::to_string(table))}, {u"VEHICLE_ID", D, u"0"},
                        {u"PLATE", S, u"A123BC"}});
  const std::int64_t vehicle = Save(row);
  EXPECT_EQ(db_.Text("SELECT PLATE FROM VEHICLES WHERE VEHICLE_ID = " + std::to_string(vehicle)), "A123BC");

  // A field added later becomes a column.
  TPacker field(nullptr);
  querytest::Fill(field, {{u"Set_In_Table_ID", D, u"2"}, {u"TABLE_FIELD_ID", D, u"-1"},
                          {u"TABLE_ID", D, rtl::Utf8ToString(std::to_string(table))}, {u"FIELD_NAME", S, u"SEATS"},
                          {u"DATA_TYPE_ID", D, u"5"}, {u"FIELD_ORDER_NUMBER", I, u"5"}});
  Save(field);
  EXPECT_EQ(db_.Text("SELECT type FROM pragma_table_info('VEHICLES') WHERE name = 'SEATS'"), "INTEGER");

  // Computed fields over other tables or outside the grammar, and names that are not names, change nothing.
  const std::string before = db_.Text("SELECT count(*) || ':' || max(TABLE_FIELD_ID) FROM TABLES_FIELDS") +
                             db_.Text("SELECT group_concat(name) FROM pragma_table_info('VEHICLES')");
  for (const char16_t* expression : {u"(SELECT PASSWORD_HASH FROM USERS)", u"PLATE; DROP TABLE VEHICLES", u"LAST_NAME"}) {
    TPacker bad(nullptr);
    querytest::Fill(bad, {{u"Set_In_Table_ID", D, u"2"}, {u"TABLE_FIELD_ID", D, u"-1"},
                          {u"TABLE_ID", D, rtl::Utf8ToString(std::to_string(table))}, {u"FIELD_NAME", S, u"BAD"},
                          {u"DATA_TYPE_ID", D, u"9"}, {u"VIRTUAL_BOOL", I, u"1"}, {u"FIELD_ORDER_NUMBER", I, u"6"},
                          {u"EXPRESSION", S, expression}});
    EXPECT_NE(Refusal([&] { Save(bad); }), 0) << rtl::StringToUtf8(expression);
  }
  TPacker badName(nullptr);
  querytest::Fill(badName, {{u"Set_In_Table_ID", D, u"2"}, {u"TABLE_FIELD_ID", D, u"-1"},
                            {u"TABLE_ID", D, rtl::Utf8ToString(std::to_string(table))},
                            {u"FIELD_NAME", S, u"X\" TEXT); DROP TABLE CLIENTS; --"}, {u"DATA_TYPE_ID", D, u"1"},
                            {u"FIELD_ORDER_NUMBER", I, u"7"}});
  EXPECT_EQ(Refusal([&] { Save(badName); }), kErrWrongType);
  EXPECT_EQ(db_.Text("SELECT count(*) || ':' || max(TABLE_FIELD_ID) FROM TABLES_FIELDS") +
                db_.Text("SELECT group_concat(name) FROM pragma_table_info('VEHICLES')"),
            before);
  EXPECT_EQ(db_.Scalar("SELECT count(*) FROM CLIENTS"), 4);
}

// The designer's packet: the table row, its fields (data set 0), its new links (1, on the fields),
// its child tables (2) and its preview fields (3, on the fields), all under temporary ids.
void DesignerPacket(TPacker& p, const std::u16string& name, const std::u16string& linkClass,
                    const std::u16string& dataTypeField, const std::u16string& previewField) {
  querytest::Fill(p, {{u"Set_In_Table_ID", D, u"1"}, {u"TABLE_ID", D, u"0"}, {u"TABLE_NAME", S, name},
                      {u"TABLE_CAPTION", S, u"Новая таблица"}, {u"PRIMARY_KEY_FIELD", S, name + u"_ID"},
                      {u"LINK_OBJECT_CLASS_ID", D, linkClass}, {u"Tree_Bool", I, u"0"}});
  AddDataSet(p, 0, 2, {{u"TABLE_FIELD_ID", ftFloat}, {u"TABLE_ID", ftFloat}, {u"FIELD_NAME", ftString},
                       {u"DATA_TYPE_ID", ftFloat}, {u"FIELD_ORDER_NUMBER", ftInteger}, {u"VIRTUAL_BOOL", ftInteger},
                       {u"PRIMARY_KEY_BOOL", ftInteger}, {u"DATA_TYPE_ID_FIELD_ID", ftFloat},
                       {u"LINK_OBJECT_CLASS_ID", ftFloat}},
             {{u"-1", u"0", name + u"_ID", u"6", u"1", u"0", u"1", u"", u""},
              // A field whose data type another field gives, one that the packet writes later.
              {u"-2", u"0", u"NOTE", u"1", u"2", u"0", u"0", dataTypeField, u""},
              // A 0 in another column is no key of the new table.
              {u"-3", u"0", u"CONTRACT_ID", u"6", u"3", u"0", u"0", u"", u"0"},
              {u"-4", u"0", u"NOTE_TYPE_ID", u"6", u"4", u"0", u"0", u"", u""}});
  AddDataSet(p, 1, 3, {{u"TABLE_REFERENCE_ID", ftFloat}, {u"REFERENCE_TYPE_ID", ftFloat}, {u"MASTER_TABLE_ID", ftFloat},
                       {u"MASTER_FIELD_ID", ftFloat}, {u"FOREIGN_TABLE_ID", ftFloat}, {u"FOREIGN_FIELD_ID", ftFloat}},
             {{u"-1", u"2", u"0", u"-3", u"109", u"10901"}});
  AddDataSet(p, 2, 3, {{u"TABLE_REFERENCE_ID", ftFloat}, {u"REFERENCE_TYPE_ID", ftFloat}, {u"MASTER_TABLE_ID", ftFloat},
                       {u"MASTER_FIELD_ID", ftFloat}, {u"FOREIGN_TABLE_ID", ftFloat}, {u"FOREIGN_FIELD_ID", ftFloat},
                       {u"SHOW_BEFORE_FIELD_ID", ftFloat}},
             {{u"-2", u"1", u"0", u"-1", u"109", u"10901", u"-2"}});
  AddDataSet(p, 3, 4, {{u"RECORD_PREVIEW_FIELD_ID", ftFloat}, {u"TABLE_ID", ftFloat}, {u"TABLE_FIELD_ID", ftFloat},
                       {u"PREFIX", ftString}, {u"SEE_BY_ORDER_NUMBER", ftInteger}},
             {{u"-1", u"0", previewField, u"№ ", u"1"}});
  p.AddInteger(u"Table1.ParentTableAlias0", 0);
  p.AddInteger(u"Table3.ParentTableAlias0", 0);
}

TEST_F(SaveRecords, TheDesignersPacketGetsItsNewTableAndFieldKeysInEveryColumnAndNothingOnRefusal) {
  TPacker p(nullptr);
  DesignerPacket(p, u"NOTES_BOOK", u"1", u"-4", u"-2");
  const std::int64_t table = Save(p);
  auto field = [&](const char* name) {
    return std::to_string(db_.Scalar("SELECT TABLE_FIELD_ID FROM TABLES_FIELDS WHERE TABLE_ID = " +
                                     std::to_string(table) + " AND FIELD_NAME = '" + name + "'"));
  };
  const std::string t = std::to_string(table);
  EXPECT_EQ(db_.Text("SELECT DATA_TYPE_ID_FIELD_ID FROM TABLES_FIELDS WHERE TABLE_FIELD_ID = " + field("NOTE")),
            field("NOTE_TYPE_ID"));
  EXPECT_EQ(db_.Text("SELECT LINK_OBJECT_CLASS_ID FROM TABLES_FIELDS WHERE TABLE_FIELD_ID = " + field("CONTRACT_ID")), "0");
  EXPECT_EQ(db_.Text("SELECT group_concat(REFERENCE_TYPE_ID || ':' || MASTER_TABLE_ID || ':' || MASTER_FIELD_ID || ':' || "
                     "ifnull(SHOW_BEFORE_FIELD_ID, '-'), ' ') FROM TABLES_REFERENCES WHERE MASTER_TABLE_ID = " + t +
                     " ORDER BY REFERENCE_TYPE_ID"),
            "2:" + t + ":" + field("CONTRACT_ID") + ":- 1:" + t + ":" + field(("NOTES_BOOK_ID")) + ":" + field("NOTE"));
  EXPECT_EQ(db_.Text("SELECT TABLE_ID || ':' || TABLE_FIELD_ID FROM RECORD_PREVIEW_FIELDS WHERE TABLE_ID = " + t),
            t + ":" + field("NOTE"));
  // No temporary id is left anywhere in the description.
  EXPECT_EQ(db_.Scalar("SELECT (SELECT count(*) FROM TABLES_FIELDS WHERE TABLE_ID <= 0 OR DATA_TYPE_ID_FIELD_ID < 0) + "
                       "(SELECT count(*) FROM TABLES_REFERENCES WHERE MASTER_TABLE_ID <= 0 OR MASTER_FIELD_ID < 0 OR "
                       "SHOW_BEFORE_FIELD_ID < 0) + (SELECT count(*) FROM RECORD_PREVIEW_FIELDS WHERE TABLE_ID <= 0 OR "
                       "TABLE_FIELD_ID < 0)"),
            0);
  EXPECT_EQ(db_.Text("SELECT group_concat(name) FROM pragma_table_info('NOTES_BOOK')"),
            "NOTES_BOOK_ID,NOTE,CONTRACT_ID,NOTE_TYPE_ID");
  // Viewed as a directory, the table gets its directory row.
  EXPECT_EQ(db_.Text("SELECT DIRECTORY_ID || ':' || DIRECTORY_TYPE_ID FROM DIRECTORIES WHERE TABLE_ID = " + t),
            t + ":3");

  // Refused saves leave neither rows nor storage: a temporary id no new field has, a name taken in
  // another letter case, a name that is no identifier, a name too long.
  auto description = [&] {
    return db_.Text("SELECT count(*) || ':' || (SELECT count(*) FROM TABLES_FIELDS) || ':' || "
                    "(SELECT count(*) FROM TABLES_REFERENCES) || ':' || (SELECT count(*) FROM RECORD_PREVIEW_FIELDS) || "
                    "':' || (SELECT count(*) FROM DIRECTORIES) || ':' || (SELECT count(*) FROM sqlite_master) FROM TABLES");
  };
  const std::string before = description();
  const struct {
    std::u16string name, dataTypeField, previewField;
    int code;
  } refused[] = {
      {u"OTHER_BOOK", u"-9", u"-2", kErrUnknownKey},
      {u"OTHER_BOOK", u"-4", u"-8", kErrUnknownKey},
      {u"Notes_Book", u"-4", u"-2", kErrNotAllowed},
      {u"BAD NAME", u"-4", u"-2", kErrWrongType},
      {u"A_NAME_LONGER_THAN_THIRTY_CHARS", u"-4", u"-2", kErrWrongType},
  };
  for (const auto& c : refused) {
    TPacker bad(nullptr);
    DesignerPacket(bad, c.name, u"3", c.dataTypeField, c.previewField);
    EXPECT_EQ(Refusal([&] { Save(bad); }), c.code) << rtl::StringToUtf8(c.name);
    EXPECT_EQ(description(), before) << rtl::StringToUtf8(c.name);
  }
  // Viewed through the search window, a table gets no directory.
  TPacker searched(nullptr);
  DesignerPacket(searched, u"OTHER_BOOK", u"3", u"-4", u"-2");
  const std::int64_t other = Save(searched);
  EXPECT_EQ(db_.Scalar("SELECT count(*) FROM DIRECTORIES WHERE TABLE_ID = " + std::to_string(other)), 0);
}

TEST_F(SaveRecords, RowsAttachedToTheMainRowTakeItsKeyWhateverTheyWereCopiedWith) {
  // "New from current": a new role with the rights of role 1, still naming role 1, and a field
  // right under one of them.
  db_.Sql("INSERT INTO ROLES VALUES (1, 'Администратор'); INSERT INTO ROLES_ACTIONS (ROLE_ACTION_ID, ROLE_ID, TABLE_ID, "
          "ACTION_TYPE_ID) VALUES (1, 1, 106, 1), (2, 1, 106, 2)");
  serverdb::RaiseSequences(db_.Db());
  TPacker p(nullptr);
  querytest::Fill(p, {{u"Set_In_Table_ID", D, u"20"}, {u"ROLE_ID", D, u"0"}, {u"ROLE", S, u"Копия"}});
  AddDataSet(p, 0, 38, {{u"ROLE_ACTION_ID", ftFloat}, {u"ROLE_ID", ftFloat}, {u"TABLE_ID", ftFloat},
                        {u"ACTION_TYPE_ID", ftFloat}},
             {{u"-1", u"1", u"106", u"1"}, {u"-2", u"1", u"106", u"2"}});
  AddDataSet(p, 1, 40, {{u"ROLE_ACTION_FIELD_ID", ftFloat}, {u"ROLE_ACTION_ID", ftFloat}, {u"TABLE_FIELD_ID", ftFloat}},
             {{u"-1", u"-2", u"10604"}});
  p.AddInteger(u"Table1.ParentTableAlias0", 0);
  const std::int64_t role = Save(p);
  EXPECT_EQ(db_.Text("SELECT group_concat(ROLE_ID || ':' || ACTION_TYPE_ID, ' ') FROM ROLES_ACTIONS"),
            "1:1 1:2 " + std::to_string(role) + ":1 " + std::to_string(role) + ":2");
  EXPECT_EQ(db_.Text("SELECT a.ROLE_ID || ':' || a.ACTION_TYPE_ID FROM ROLES_ACTIONS_FIELDS f JOIN ROLES_ACTIONS a "
                     "ON a.ROLE_ACTION_ID = f.ROLE_ACTION_ID"),
            std::to_string(role) + ":2");
  // A changed row of a stored role stays with it too.
  TPacker again(nullptr);
  querytest::Fill(again, {{u"Set_In_Table_ID", D, u"20"}, {u"ROLE_ID", D, std::u16string(rtl::Utf8ToString(std::to_string(role)))}});
  AddDataSet(again, 0, 38, {{u"ROLE_ACTION_ID", ftFloat}, {u"ROLE_ID", ftFloat}, {u"ACTION_TYPE_ID", ftFloat}},
             {{u"-3", u"1", u"3"}});
  Save(again);
  EXPECT_EQ(db_.Scalar("SELECT ROLE_ID FROM ROLES_ACTIONS WHERE ACTION_TYPE_ID = 3"), role);
}

// Rows go out without their files' content; a record that comes back without it (the form's own
// packet with an empty value, a row of a parent's data set, a form saved with its parent) keeps the
// file it has, while its changed fields are stored.
TEST_F(SaveRecords, AStoredFileStaysWhenItsRecordComesBackWithoutIt) {
  struct Case {
    const char* what;
    std::function<void(TPacker&, const std::u16string& name)> build;
  };
  const Case cases[] = {
      {"the record's own packet with an empty file",
       [](TPacker& p, const std::u16string& name) {
         querytest::Fill(p, {{u"Set_In_Table_ID", D, u"106"}, {u"CLIENT_ID", D, u"1001"}, {u"LAST_NAME", S, name},
                             {u"PHOTO", S, u""}});
       }},
      {"a row of a parent's data set",
       [](TPacker& p, const std::u16string& name) {
         querytest::Fill(p, {{u"Set_In_Table_ID", D, u"101"}, {u"CLIENT_TYPE_ID", D, u"1"}});
         AddDataSet(p, 0, 106, {{u"CLIENT_ID", ftFloat}, {u"LAST_NAME", ftString}, {u"PHOTO", ftBlob}},
                    {{u"1001", name, u""}});
       }},
      {"a form saved with its parent",
       [](TPacker& p, const std::u16string& name) {
         querytest::Fill(p, {{u"Set_In_Table_ID", D, u"109"}, {u"CONTRACT_ID", D, u"2001"}});
         TPacker child(nullptr);
         querytest::Fill(child, {{u"CLIENT_ID", D, u"1001"}, {u"LAST_NAME", S, name}, {u"PHOTO", S, u""}});
         AddPending(p, 106, 1001, child);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string name = u"Иванов-" + std::u16string(1, static_cast<char16_t>(u'1' + n++));
    TPacker p(nullptr);
    c.build(p, name);
    Save(p);
    EXPECT_EQ(db_.Text("SELECT LAST_NAME FROM CLIENTS WHERE CLIENT_ID = 1001"), rtl::StringToUtf8(name));
    EXPECT_EQ(db_.Text("SELECT CAST(PHOTO AS TEXT) FROM CLIENTS WHERE CLIENT_ID = 1001"), "скан паспорта");
  }
}

// A number under the least value the description gives its field is refused wherever it comes in
// the save, naming the field, and nothing of the save is stored; the least value itself is taken.
TEST_F(SaveRecords, ANumberUnderItsFieldsLeastValueIsRefusedAndNothingIsStored) {
  db_.Sql("UPDATE TABLES_FIELDS SET MIN_VALUE = 0, FIELD_CAPTION = 'Премия' WHERE TABLE_ID = 109 AND FIELD_NAME = 'PREMIUM'");
  struct Case {
    const char* what;
    std::function<void(TPacker&, const std::u16string& premium)> build;
  };
  const Case cases[] = {
      {"the record's own packet",
       [](TPacker& p, const std::u16string& premium) {
         querytest::Fill(p, {{u"Set_In_Table_ID", D, u"109"}, {u"CONTRACT_ID", D, u"2001"}, {u"PREMIUM", D, premium}});
       }},
      {"a row of a data set",
       [](TPacker& p, const std::u16string& premium) {
         querytest::Fill(p, {{u"Set_In_Table_ID", D, u"106"}, {u"CLIENT_ID", D, u"1001"}, {u"LAST_NAME", S, u"Иванов-9"}});
         AddDataSet(p, 0, 109, {{u"CONTRACT_ID", ftFloat}, {u"PREMIUM", ftFloat}}, {{u"2001", premium}});
       }},
      {"a form saved with its parent",
       [](TPacker& p, const std::u16string& premium) {
         querytest::Fill(p, {{u"Set_In_Table_ID", D, u"106"}, {u"CLIENT_ID", D, u"1001"}, {u"LAST_NAME", S, u"Иванов-9"}});
         TPacker child(nullptr);
         querytest::Fill(child, {{u"CONTRACT_ID", D, u"-5"}, {u"CLIENT_ID", D, u"1001"}, {u"PREMIUM", D, premium}});
         AddPending(p, 109, -5, child);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = State();
    TPacker refused(nullptr);
    c.build(refused, u"-225");
    std::string said;
    try {
      Save(refused);
    } catch (const DbError& e) {
      EXPECT_EQ(e.Code(), kErrWrongType);
      said = e.what();
    }
    EXPECT_EQ(said, "Значение поля «Премия» не может быть меньше 0");
    EXPECT_EQ(State(), before);
    TPacker taken(nullptr);
    c.build(taken, u"0");
    EXPECT_EQ(Refusal([&] { Save(taken); }), 0);
  }
  EXPECT_EQ(db_.Scalar("SELECT count(*) FROM CONTRACTS WHERE PREMIUM < 0"), 0);
}

}  // namespace
