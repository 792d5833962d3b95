#pragma once
// The demo database served over real Ice on loopback, with a session open for each demo user, and
// calls made as one of them: what the client would send, and what came back.

#include "server/DataService.h"

#include "DemoTemplate.h"
#include "IceTestSupport.h"
#include "server/IceModules.h"
#include "server/db/Demo.h"
#include "server/db/QuerySqlite.h"
#include "server/db/Users.h"

#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemData.h"
#include "Utils/Packet/Compression.h"
#include "Utils/Packet/Packer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace demo_server {

constexpr TDateTime kRightsNow = 45500.5;

// What a call came back with: 0 for a reply, else the exception's code (negative for a database error).
struct Outcome {
  int code = 0;
  std::string reply;
};

class DemoServer {
 public:
  DemoServer() : db_(":memory:") {
    serverdb::DemoOptions options;
    options.now = kRightsNow;
    LoadDemo(db_, options);
    service_.emplace(db_);
    service_->ServeOn(loop_.server);
    for (const char16_t* name : {u"admin", u"ivanova", u"petrov", u"sidorov", u"norole"}) {
      serverdb::ConnectRequest request;
      request.connectName = name;
      sessions_[name] = serverdb::OpenSession(db_, request, kRightsNow);
      serverdb::AuthenticateSession(db_, sessions_[name], u"demo", u"", kRightsNow);
    }
  }

  serverdb::Database& Db() { return db_; }
  void UseSession(const char16_t* user, std::string id) { sessions_[user] = std::move(id); }
  std::int64_t Scalar(const std::string& sql) { return serverdb::QueryInt(db_, sql).value_or(-1); }

  // connection: calls on a connection of that name, beside the others.
  template <class M>
  Outcome Call(const char16_t* user, const char* operation, const std::function<void(TPacker&)>& fill,
               const std::string& connection = {}) {
    AnsiString text;
    {
      TPacker p(&text);
      fill(p);
    }
    return Send<M>(user, operation, text, connection);
  }

  template <class M>
  Outcome Send(const char16_t* user, const char* operation, const AnsiString& text, const std::string& connection = {}) {
    const std::string header = sessions_.at(user) + "|t" + std::to_string(StringAdler32(text));
    auto message = std::make_shared<typename M::Message>(true, false, 0, header,
                                                         std::vector<std::uint8_t>(text.begin(), text.end()));
    auto proxy = loop_.Proxy<M>();
    if (!connection.empty()) proxy = Ice::uncheckedCast<typename M::Proxy>(proxy->ice_connectionId(connection));
    for (const auto& op : M::Operations()) {
      if (std::string(op.name) != operation) continue;
      try {
        auto reply = ((*proxy).*op.call)(message, Ice::noExplicitContext);
        std::string data(reply->Data.begin(), reply->Data.end());
        return {0, reply->Compressed ? DecompressRawString(data) : data};
      } catch (const typename M::SecurityException& e) {
        return {static_cast<int>(e.Code), {}};
      } catch (const typename M::DatabaseException& e) {
        return {-static_cast<int>(e.Code), e.Text};
      } catch (const typename M::UnknownException& e) {
        // A check's refusal (a trigger's, a template's): negative as a database error's code.
        return {-static_cast<int>(e.Code), e.Text};
      }
    }
    ADD_FAILURE() << "no operation " << operation;
    return {};
  }

 private:
  serverdb::Database db_;
  std::optional<server::DataService> service_;
  ice_test::Loopback loop_;
  std::map<std::u16string, std::string> sessions_;
};

inline void AddDataSet(TPacker& p, int n, const std::vector<std::pair<std::u16string, std::u16string>>& rows) {
  TdxMemData ds;
  TField* id = ::db::CreateField(ftFloat, &ds);
  id->SetFieldName(u"ID");
  id->SetDataSet(&ds);
  TField* focused = ::db::CreateField(ftInteger, &ds);
  focused->SetFieldName(u"Focused_Bool");
  focused->SetDataSet(&ds);
  ds.Open();
  for (const auto& [key, flag] : rows) {
    ds.Append();
    ds.FieldByName(u"ID")->SetAsString(key);
    ds.FieldByName(u"Focused_Bool")->SetAsString(flag);
    ds.Post();
  }
  PutDataSetToPacketBinary(&ds, &p, false, n);
}

// The rows of a reply's data set `table`.
inline std::unique_ptr<TdxMemData> Rows(const Outcome& o, int table = 0) {
  auto rows = std::make_unique<TdxMemData>();
  AnsiString text = o.reply;
  GetDataSetFromPacketText(&text, rows.get(), table, false);
  return rows;
}

using Dyno = server::DynoformsModule;
using Dirs = server::DirectoriesModule;
using Lumar = server::LumarModule;
using Manage = server::ASManageModule;
constexpr int kRefused = serverdb::kNotAllowed;
// The demo users, in the order of the expectation tables.
inline const char16_t* const kUsers[] = {u"admin", u"ivanova", u"petrov", u"sidorov", u"norole"};

}  // namespace demo_server
