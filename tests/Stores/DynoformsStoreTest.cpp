// The dynamic-forms store over real Ice against the double on its sample database: searches of
// each type, the cache of empty replies, saves refused, a damaged reply, and a lost connection.

#include "StoresTestSupport.h"

#include "Transport/RetryBounds.h"

#include "Utils/Data/MemDataFast.h"

using namespace stores_test;

namespace {

// Tests the dynamic-forms store by sending search packets through GetTableData to the server
// double and comparing the rows, message boxes and request counts that result. A search names a
// table and, for a field, a search type and value; the reply fills a table that the caller owns.
// The tests also follow what happens when no good reply comes: an empty result is kept for reuse,
// a refused or damaged one leaves the caller's rows alone, and a dropped connection replaces the
// store and repeats the call. Request counts add up over a whole test, so later expectations
// include the earlier calls.
class Stores : public StoresFixture {};

// Leaves the request log as it is, so the number covers the test from its start and not from the
// previous count.
int Count(const server::ServerDouble& s, const std::string& operation) {
  int n = 0;
  for (const server::Request& r : s.Requests())
    if (r.operation == operation) ++n;
  return n;
}

// The meaning of a search type depends on the kind of field: 1 is "contains" for text but a range
// for dates, and 2 is "begins with" for text but "from" for dates.
TEST_F(Stores, GetTableDataBySearchType) {
  struct Case {
    const char* what;
    std::function<void(TPacker&)> fill;
    std::vector<String> keys;
  } cases[] = {
      {"text equal", [](TPacker& p) { p.AddInteger(u"LAST_NAME_Search_Type", 0); p.AddString(u"LAST_NAME_Search_Value", u"Петрова"); }, {u"1002"}},
      {"text contains", [](TPacker& p) { p.AddInteger(u"LAST_NAME_Search_Type", 1); p.AddString(u"LAST_NAME_Search_Value", u"ван"); }, {u"1001", u"1004"}},
      {"text begins", [](TPacker& p) { p.AddInteger(u"LAST_NAME_Search_Type", 2); p.AddString(u"LAST_NAME_Search_Value", u"Си"); }, {u"1003"}},
      {"text ends", [](TPacker& p) { p.AddInteger(u"LAST_NAME_Search_Type", 3); p.AddString(u"LAST_NAME_Search_Value", u"ова"); }, {u"1002", u"1004"}},
      {"number equal", [](TPacker& p) { p.AddInteger(u"CLIENT_ID_Search_Type", 0); p.AddDouble(u"CLIENT_ID_Search_Value", 1003); }, {u"1003"}},
      {"list", [](TPacker& p) { p.AddInteger(u"CLIENT_ID_Search_Type", 4); p.AddString(u"CLIENT_ID_Search_Value", u" 1001,1004"); }, {u"1001", u"1004"}},
      {"reference any", [](TPacker& p) { p.AddInteger(u"CLIENT_TYPE_ID_Search_Type", 5); p.AddString(u"CLIENT_TYPE_ID_Search_Value", u""); }, {u"1001", u"1002", u"1003"}},
      {"reference none", [](TPacker& p) { p.AddInteger(u"CLIENT_TYPE_ID_Search_Type", 0); p.AddString(u"CLIENT_TYPE_ID_Search_Value", u""); }, {u"1004"}},
      {"boolean", [](TPacker& p) { p.AddInteger(u"IS_VIP_BOOL_Search_Type", 0); p.AddString(u"IS_VIP_BOOL_Search_Value", u"1"); }, {u"1001"}},
      {"date range", [](TPacker& p) {
         // A range takes two values, under the _Beg and _End names, where the other date searches
         // take one.
         p.AddInteger(u"BIRTH_DATE_Search_Type", 1);
         p.AddDateTime(u"BIRTH_DATE_Search_Value_Beg", EncodeDate(1980, 1, 1));
         p.AddDateTime(u"BIRTH_DATE_Search_Value_End", EncodeDate(1995, 1, 1)); }, {u"1001", u"1002"}},
      {"date from", [](TPacker& p) {
         p.AddInteger(u"BIRTH_DATE_Search_Type", 2);
         p.AddDateTime(u"BIRTH_DATE_Search_Value", EncodeDate(1985, 1, 1)); }, {u"1001", u"1002"}},
      {"date up to", [](TPacker& p) {
         p.AddInteger(u"BIRTH_DATE_Search_Type", 3);
         // The same day as in the "date from" row. Client 1001 is found by both, so each bound
         // includes the day itself.
         p.AddDateTime(u"BIRTH_DATE_Search_Value", EncodeDate(1985, 1, 1)); }, {u"1001", u"1003"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPacker packet(nullptr);
    packet.AddDouble(u"Search_In_Table_ID", 106);
    c.fill(packet);
    TdxMemDataFast table;
    ASSERT_TRUE(TClientStoreDynoforms::Instance()->GetTableData(packet, &table));
    std::vector<String> keys;
    for (table.First(); !table.Eof(); table.Next()) keys.push_back(table.FieldByName(u"CLIENT_ID")->AsString());
    // The order of the rows is not under test, so the keys are sorted before the comparison.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, c.keys);
    // The store's additions stay in the caller's packet.
    EXPECT_EQ(packet.GetInteger(u"CAN_COMPRESS"), 1);
    EXPECT_TRUE(packet.Exists(u"AuditID"));
  }
  EXPECT_TRUE(ui.Shown().empty());
}

TEST_F(Stores, EmptyRepliesOfNewRecordsComeFromTheCache) {
  // Builds a search for key 0, which matches no row: with u"CLIENT_ID" the entries are
  // CLIENT_ID_Search_Type = 0 and CLIENT_ID_Search_Value = 0.
  auto newRecord = [](TPacker& p, double table, const char16_t* key) {
    p.AddDouble(u"Search_In_Table_ID", table);
    p.AddInteger(String(key) + u"_Search_Type", 0);
    p.AddDouble(String(key) + u"_Search_Value", 0);
  };
  for (int i = 0; i < 3; ++i) {
    TPacker packet(nullptr);
    newRecord(packet, 106, u"CLIENT_ID");
    TdxMemDataFast table;
    ASSERT_TRUE(TClientStoreDynoforms::Instance()->GetTableData(packet, &table));
    EXPECT_EQ(table.RecordCount(), 0);
    // The columns arrive with the empty reply, and again from the cache.
    EXPECT_NE(table.FindField(u"LAST_NAME"), nullptr);
    // AuditID is added on the way to the server. It is present after the first round and absent
    // from the two packets answered by the cache.
    EXPECT_EQ(packet.Exists(u"AuditID"), i == 0);
  }
  EXPECT_EQ(Count(Server(), "GetTableData"), 1);
  // Another table is another item; an existing record always asks the server.
  TPacker other(nullptr);
  newRecord(other, 109, u"CONTRACT_ID");
  TdxMemDataFast contracts;
  ASSERT_TRUE(TClientStoreDynoforms::Instance()->GetTableData(other, &contracts));
  TPacker existing(nullptr);
  existing.AddDouble(u"Search_In_Table_ID", 106);
  existing.AddInteger(u"CLIENT_ID_Search_Type", 0);
  existing.AddDouble(u"CLIENT_ID_Search_Value", 1001);
  TdxMemDataFast one;
  ASSERT_TRUE(TClientStoreDynoforms::Instance()->GetTableData(existing, &one));
  // Sent twice on purpose: a reply with rows is not kept, so the second call costs another
  // request.
  ASSERT_TRUE(TClientStoreDynoforms::Instance()->GetTableData(existing, &one));
  EXPECT_EQ(one.RecordCount(), 1);
  // One request for the three empty searches of table 106, one for table 109 and two for the
  // existing record: 1 + 1 + 2 = 4.
  EXPECT_EQ(Count(Server(), "GetTableData"), 4);
  // The empty results of tables 106 and 109; the search for client 1001 left nothing here.
  EXPECT_EQ(TClientStoreDynoforms::Instance()->EmptyDataSetCache.Count(), 2u);
}

// The table is filled with two rows once and then handed to each failing call, so a call that
// cleared it before checking its reply would show up as a changed row count.
TEST_F(Stores, BadRequestsGetTheServersErrorAndDamagedRepliesLeaveTheTable) {
  TdxMemDataFast table;
  {
    TPacker all(nullptr);
    all.AddDouble(u"Search_In_Table_ID", 101);
    ASSERT_TRUE(TClientStoreDynoforms::Instance()->GetTableData(all, &table));
    ASSERT_EQ(table.RecordCount(), 2);
  }
  struct Case {
    const char* what;
    std::function<void(TPacker&)> fill;
  } refused[] = {
      {"unknown table", [](TPacker& p) { p.AddDouble(u"Search_In_Table_ID", 555); }},
      {"unknown field", [](TPacker& p) {
         p.AddDouble(u"Search_In_Table_ID", 101);
         p.AddInteger(u"NOPE_Search_Type", 0);
         p.AddString(u"NOPE_Search_Value", u"1"); }},
      {"wrong type", [](TPacker& p) {
         p.AddDouble(u"Search_In_Table_ID", 101);
         p.AddInteger(u"CLIENT_TYPE_ID_Search_Type", 0);
         // The key is a number, so this text is rejected as a value of the wrong type and does not
         // become part of the condition.
         p.AddString(u"CLIENT_TYPE_ID_Search_Value", u"1 OR 1=1"); }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    // The boxes pile up over the test, so each round compares with the number shown before it.
    const std::size_t shown = ui.Shown().size();
    TPacker packet(nullptr);
    c.fill(packet);
    EXPECT_FALSE(TClientStoreDynoforms::Instance()->GetTableData(packet, &table));
    ASSERT_EQ(ui.Shown().size(), shown + 1);
    EXPECT_EQ(ui.Shown().back().Request.Caption, u"Ошибка базы данных");
    EXPECT_EQ(table.RecordCount(), 2);
  }
  // Replies whose table does not read: a message, and the table keeps its rows.
  for (const AnsiString& bad : {AnsiString("<Parameters><Table0.Struct>x$y$</Table0.Struct></Parameters>"),
                                AnsiString("not a packet at all")}) {
    // Scripted for one request, so each damaged text needs its own call.
    Server().ScriptNext(server::Service::Dynoforms, "GetTableData", PacketReply(bad));
    const std::size_t shown = ui.Shown().size();
    TPacker packet(nullptr);
    // The same request that filled the table above, so the failure can come from the reply alone.
    packet.AddDouble(u"Search_In_Table_ID", 101);
    EXPECT_FALSE(TClientStoreDynoforms::Instance()->GetTableData(packet, &table));
    EXPECT_EQ(ui.Shown().size(), shown + 1);
    EXPECT_EQ(table.RecordCount(), 2);
  }
}

TEST_F(Stores, LostConnectionReconnectsAndTheCallGoesOnWithTheNewStore) {
  TClientStoreDynoforms* first = TClientStoreDynoforms::Instance();
  Server().ScriptNext(server::Service::Dynoforms, "GetTableData", server::Answer::Drop());
  TPacker packet(nullptr);
  packet.AddDouble(u"Search_In_Table_ID", 106);
  TdxMemDataFast table;
  // The call starts on the old store and its repeat runs on the new one, yet the rows arrive in
  // the caller's table and the result is true.
  EXPECT_TRUE(first->GetTableData(packet, &table));
  EXPECT_EQ(table.RecordCount(), 4);
  EXPECT_EQ(reLogons, std::vector<bool>{false});
  EXPECT_NE(TClientStoreDynoforms::Instance(), first);
  EXPECT_TRUE(ui.Shown().empty());
  // A server that keeps dropping the call: the call is made again only so often, then fails, and
  // the last drop asks for no reconnect (nor logon) that nothing would follow.
  Server().Script(server::Service::Dynoforms, "GetTableData", server::Answer::Drop());
  // Forgets the reconnect of the first part, so the next count belongs to the repeated drops.
  reLogons.clear();
  EXPECT_FALSE(TClientStoreDynoforms::Instance()->GetTableData(packet, &table));
  // With a limit of n the call is made 1 + n times but reconnects n times, because the last drop
  // is followed by no further attempt.
  EXPECT_EQ(reLogons.size(), static_cast<std::size_t>(transport::kReLogonRepeatLimit));
  // Two requests from the first part, the dropped one and its repeat, then one first attempt and
  // the repeats up to the limit.
  EXPECT_EQ(Count(Server(), "GetTableData"), 2 + 1 + transport::kReLogonRepeatLimit);
}

TEST_F(Stores, TimeOutsReachTheCallerOnlyWhereAskedAndASaveSaysIt) {
  params.SetValue(kParamConnectTimeout, u"150");
  // The manager is built from the parameters, so the shorter time-out needs a new one, and the
  // stores are made again to use it.
  manager = CreateIceClientRemoteManager(1, &params);
  MakeStores();
  // The two-second delay is well beyond the time-out of 150, so both operations run out of time on
  // each call from here on.
  Server().Script(server::Service::Dynoforms, "GetTableData", server::Answer::Echo().After(std::chrono::seconds(2)));
  Server().Script(server::Service::Dynoforms, "SetTableRecords", server::Answer::Echo().After(std::chrono::seconds(2)));
  TPacker packet(nullptr);
  packet.AddDouble(u"Search_In_Table_ID", 106);
  TdxMemDataFast table;
  // Without the flag a time-out is just a false result. The single box counted further down
  // belongs to the save, so this call shows nothing.
  EXPECT_FALSE(TClientStoreDynoforms::Instance()->GetTableData(packet, &table));
  // With this entry in the packet the same time-out leaves GetTableData as an exception.
  packet.AddInteger(u"EnableTimeOutError", 1);
  try {
    TClientStoreDynoforms::Instance()->GetTableData(packet, &table);
    ADD_FAILURE() << "no time-out";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"TimeoutException");
  }
  AnsiString save = "<Parameters/>";
  // Not raised, the save's time-out is still told: the record may or may not be saved.
  EXPECT_FALSE(TClientStoreDynoforms::Instance()->SetTableRecords(save, false));
  ASSERT_EQ(ui.Shown().size(), 1u);
  EXPECT_EQ(ui.Shown()[0].Request.Text, dynoforms::kSaveTimeoutText);
  try {
    // The second argument decides who tells the user: false shows a box and returns false, true
    // raises and shows none.
    TClientStoreDynoforms::Instance()->SetTableRecords(save, true);
    ADD_FAILURE() << "no time-out";
  } catch (const Exception& e) {
    // The save raises a longer text than the search, so a caller comparing messages has to expect
    // both forms.
    EXPECT_EQ(e.Message(), u"TimeoutException: Превышено время ожидания");
  }
  EXPECT_EQ(ui.Shown().size(), 1u) << "raised, the time-out is the caller's to tell";
  Server().ClearScripts();
}

}  // namespace
