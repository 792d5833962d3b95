// The double's data operations over real Ice: a request opened and checked as a server does, run on
// the database, and the reply or the service's exception the client receives.

#include "server/DataService.h"

#include "IceTestSupport.h"
#include "QueryTestDb.h"
#include "server/db/Users.h"

#include "Utils/Packet/Compression.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemData.h"
#include "Utils/Packet/Packer.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr TDateTime kNow = 45500.5;

struct Fixture {
  Fixture() : service(db.Db()) {
    querytest::FillSample(db);
    db.Sql("INSERT INTO ROLES VALUES (1, 'Оператор');"
           "INSERT INTO ROLES_ACTIONS (ROLE_ACTION_ID, ROLE_ID, TABLE_ID, ACTION_TYPE_ID) VALUES (1, 1, NULL, NULL)");
    serverdb::NewUser user;
    user.name = u"ivanova";
    user.roles = {1};
    const std::int64_t id = serverdb::AddUser(db.Db(), user);
    serverdb::StorePassword(db.Db(), id, u"пароль");
    serverdb::ConnectRequest request;
    request.connectName = u"ivanova";
    session = serverdb::OpenSession(db.Db(), request, kNow);
    serverdb::AuthenticateSession(db.Db(), session, u"пароль", u"", kNow);
    service.ServeOn(loop.server);
    proxy = loop.Proxy<server::DynoformsModule>();
  }

  // Sends the packet under the session, marked as the client marks a request of a password session.
  std::shared_ptr<DynoformsIce::TRemoteMessageIce> Send(const std::function<void(TPacker&)>& fill,
                                                       const std::string& sessionId, bool damage = false) {
    AnsiString text;
    {
      TPacker p(&text);
      fill(p);
    }
    const std::uint32_t crc = StringAdler32(text);
    if (damage) text += " ";
    auto m = std::make_shared<DynoformsIce::TRemoteMessageIce>(
        true, false, 0, sessionId + "|t" + std::to_string(crc), DynoformsIce::ByteSeq(text.begin(), text.end()));
    return proxy->GetTableData(m);
  }

  querytest::QueryTestDb db;
  server::DataService service;
  std::string session;
  ice_test::Loopback loop;
  std::shared_ptr<DynoformsIce::IDynoformsIcePrx> proxy;
};

int RowsOf(const std::shared_ptr<DynoformsIce::TRemoteMessageIce>& reply, TdxMemData& table) {
  AnsiString text(reply->Data.begin(), reply->Data.end());
  if (reply->Compressed) text = DecompressAnsiString(text);
  GetDataSetFromPacketText(&text, &table, 0, false);
  return table.RecordCount();
}

TEST(DataService, GetTableDataAnswersRowsOrTheServersError) {
  Fixture f;
  struct Case {
    const char* what;
    std::function<void(TPacker&)> fill;
    int rows;      // -1: an error
    long code;     // the DatabaseException's code
  } cases[] = {
      {"all clients", [](TPacker& p) { p.AddDouble(u"Search_In_Table_ID", 106); }, 4, 0},
      {"by key", [](TPacker& p) {
         p.AddDouble(u"Search_In_Table_ID", 106);
         p.AddInteger(u"CLIENT_ID_Search_Type", 0);
         p.AddDouble(u"CLIENT_ID_Search_Value", 1002); }, 1, 0},
      {"new record", [](TPacker& p) {
         p.AddDouble(u"Search_In_Table_ID", 106);
         p.AddInteger(u"CLIENT_ID_Search_Type", 0);
         p.AddDouble(u"CLIENT_ID_Search_Value", 0); }, 0, 0},
      {"SQL text in a value stays a value", [](TPacker& p) {
         p.AddDouble(u"Search_In_Table_ID", 106);
         p.AddInteger(u"LAST_NAME_Search_Type", 0);
         p.AddString(u"LAST_NAME_Search_Value", u"x' OR 1=1; DROP TABLE CLIENTS; --"); }, 0, 0},
      {"unknown table", [](TPacker& p) { p.AddDouble(u"Search_In_Table_ID", 999); }, -1, 20001},
      {"unknown field", [](TPacker& p) {
         p.AddDouble(u"Search_In_Table_ID", 106);
         p.AddInteger(u"NO_SUCH_Search_Type", 0);
         p.AddString(u"NO_SUCH_Search_Value", u"1"); }, -1, 20002},
      {"wrong type", [](TPacker& p) {
         p.AddDouble(u"Search_In_Table_ID", 106);
         p.AddInteger(u"CLIENT_ID_Search_Type", 0);
         p.AddString(u"CLIENT_ID_Search_Value", u"abc"); }, -1, 20003},
      {"fragment outside the grammar", [](TPacker& p) {
         p.AddDouble(u"Search_In_Table_ID", 106);
         p.AddString(u"Search_Where", u"1=1; DELETE FROM CLIENTS"); }, -1, 20004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rows >= 0) {
      TdxMemData table;
      EXPECT_EQ(RowsOf(f.Send(c.fill, f.session), table), c.rows);
    } else {
      try {
        f.Send(c.fill, f.session);
        ADD_FAILURE() << "no error";
      } catch (const DynoformsIce::DatabaseException& e) {
        EXPECT_EQ(e.Code, c.code);
      }
    }
  }
  EXPECT_EQ(f.db.Scalar("SELECT COUNT(*) FROM CLIENTS"), 4);
}

TEST(DataService, SessionTransformsAndCompression) {
  Fixture f;
  auto all = [](TPacker& p) { p.AddDouble(u"Search_In_Table_ID", 106); };
  // Without a logon, or with a closed session: the security answer that asks for a new logon.
  for (const std::string& session : {std::string(), std::string("0123456789abcdef0123456789abcdef")}) {
    try {
      f.Send(all, session);
      ADD_FAILURE() << "no security answer";
    } catch (const DynoformsIce::SecurityException& e) {
      EXPECT_EQ(e.Code, serverdb::kSessionUnknown);
    }
  }
  // Data changed on the way: the checksum answer.
  try {
    f.Send(all, f.session, true);
    ADD_FAILURE() << "no checksum answer";
  } catch (const DynoformsIce::UnknownException& e) {
    EXPECT_EQ(e.Code, 206);
  }
  // The reply travels compressed only when the request allows it.
  EXPECT_FALSE(f.Send(all, f.session)->Compressed);
  auto reply = f.Send([](TPacker& p) {
    p.AddDouble(u"Search_In_Table_ID", 106);
    p.AddInteger(u"CAN_COMPRESS", 1);
  }, f.session);
  EXPECT_TRUE(reply->Compressed);
  TdxMemData table;
  EXPECT_EQ(RowsOf(reply, table), 4);
}

}  // namespace
