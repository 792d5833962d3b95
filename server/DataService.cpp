#include "server/DataService.h"

#include "server/RequestHandling.h"
#include "server/ServerDouble.h"
#include "server/db/Administration.h"
#include "server/db/DataSets.h"
#include "server/db/Directories.h"
#include "server/db/QueryError.h"
#include "server/db/QueryMetadata.h"
#include "server/db/Rights.h"
#include "server/db/SaveRecords.h"
#include "server/db/SearchRequest.h"
#include "server/db/Sqlite.h"
#include "server/db/Users.h"

#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/Strings.h"
#include "Utils/Packet/Packer.h"

#include <set>

namespace server {

namespace {

RemoteError Error(RemoteError::Kind kind, std::int64_t code, const std::string& text, std::int64_t dbCode = 0) {
  RemoteError e;
  e.kind = kind;
  e.Code = code;
  e.Text = text;
  e.DatabaseCode = dbCode;
  return e;
}

// The request's packet; a text that does not read is refused before anything runs.
struct RequestPacket {
  explicit RequestPacket(std::string& payload) : packet(&payload) {
    packet.AutoUpdate = false;
    if (!packet.ErrorText().empty())
      throw serverdb::DbError(serverdb::kErrBadRequest, rtl::StringToUtf8(packet.ErrorText()));
  }
  TPacker packet;
};

std::string TableReply(TdxMemData& table) {
  AnsiString text;
  TPacker reply(&text);
  reply.AutoUpdate = false;  // written once, not again after each parameter
  serverdb::PutDataSet(reply, table, 0);
  reply.UpdatePacket();
  return text;
}

// A write on behalf of the session's user, within that user's rights.
struct WriteContext {
  WriteContext(serverdb::Database& db, const serverdb::SessionInfo& session)
      : rights(db, session.userId), context{session.userId, Now(), &rights} {}
  serverdb::UserRights rights;
  serverdb::SaveContext context;
};

std::int64_t TableNamed(serverdb::Database& db, const char* name) {
  serverdb::MetadataReader meta(db);
  const serverdb::TableMeta* table = meta.FindTableByName(name);
  return table != nullptr ? table->id : -1;
}

double Number(TPacker& p, const char16_t* name) {
  return p.Exists(name) && !p.IsEmpty(name) ? p.GetDouble(name) : 0;
}

// The roles of a rights request's list (" 3,7,12", or "0" for none).
std::set<std::int64_t> RoleList(const String& text) {
  std::set<std::int64_t> roles;
  std::string item;
  for (char16_t c : text + u",") {
    if (c >= u'0' && c <= u'9') {
      item += static_cast<char>(c);
    } else if (c == u',') {
      if (!item.empty() && item != "0") roles.insert(std::stoll(item));
      item.clear();
    } else if (c != u' ') {
      return {-1};
    }
  }
  return roles;
}

// The five requests of the client's rights loading: recognised by the tables they name and by
// asking for the session's own user (the first three) or exactly that user's roles (the other two);
// any other search of these tables, such as an administrator's look at another user or role, is an
// ordinary search.
std::optional<serverdb::RightsSet> RightsRequest(serverdb::Database& db, TPacker& p, std::int64_t userId) {
  if (!p.Exists(u"Search_In_Table_ID")) return std::nullopt;
  const double search = Number(p, u"Search_In_Table_ID");
  const double sub = Number(p, u"Sub_Table_ID");
  const double subSub = Number(p, u"Sub_Sub_Table_ID");
  if (search == TableNamed(db, "USERS_ROLES") && p.Exists(u"User_ID_Search_Value") &&
      Number(p, u"User_ID_Search_Value") == static_cast<double>(userId)) {
    if (sub == 0 && subSub == 0) return serverdb::RightsSet::Roles;
    if (sub == TableNamed(db, "ROLES") && subSub == TableNamed(db, "ROLES_ACTIONS"))
      return serverdb::RightsSet::RolesActions;
    if (sub == TableNamed(db, "ROLES") && subSub == TableNamed(db, "ROLES_MENU_ACCESS"))
      return serverdb::RightsSet::RolesMenuAccess;
  }
  if (search == TableNamed(db, "ROLES_ACTIONS") && p.Exists(u"Role_ID_Search_Value") &&
      p.Exists(u"Role_ID_Search_Type") && p.GetInteger(u"Role_ID_Search_Type") == 4) {
    const auto own = serverdb::UserRoleIds(db, userId);
    if (RoleList(p.GetString(u"Role_ID_Search_Value")) != std::set<std::int64_t>(own.begin(), own.end()))
      return std::nullopt;
    if (sub == TableNamed(db, "ROLES_ACTIONS_FIELDS")) return serverdb::RightsSet::RolesActionsFields;
    if (sub == TableNamed(db, "ACCEPT_ACTION_CONDITIONS")) return serverdb::RightsSet::AcceptActionConditions;
  }
  return std::nullopt;
}

}  // namespace

DataService::DataService(serverdb::Database& db) : db_(db) {
  using serverdb::SessionInfo;
  // Dynamic forms.
  Register(Service::Dynoforms, "GetTableData", {[this](std::string& payload, const SessionInfo& session) {
             RequestPacket r(payload);
             if (const auto set = RightsRequest(db_, r.packet, session.userId)) {
               auto rows = serverdb::UserRightsRows(db_, session.userId, *set);
               return TableReply(*rows);
             }
             const serverdb::UserRights rights(db_, session.userId);
             return std::string(serverdb::GetTableData(db_, r.packet, &rights));
           }});
  Register(Service::Dynoforms, "GetQuickSearchResult", {[this](std::string& payload, const SessionInfo& session) {
             RequestPacket r(payload);
             const serverdb::UserRights rights(db_, session.userId);
             return std::string(serverdb::GetQuickSearchResult(db_, r.packet, &rights));
           }});
  Register(Service::Dynoforms, "SetTableRecords", {[this](std::string& payload, const SessionInfo& session) {
             RequestPacket r(payload);
             WriteContext write(db_, session);
             write.context.keepRequestKeys = keepSaveRequestKeys_;
             return std::string(serverdb::SetTableRecords(db_, r.packet, write.context));
           }});
  Register(Service::Dynoforms, "DelTableRecord", {[this](std::string& payload, const SessionInfo& session) {
             RequestPacket r(payload);
             serverdb::DelTableRecord(db_, r.packet, WriteContext(db_, session).context);
             return std::string();
           }});
  Register(Service::Dynoforms, "UnionTableRecords", {[this](std::string& payload, const SessionInfo& session) {
             RequestPacket r(payload);
             serverdb::UnionTableRecords(db_, r.packet, WriteContext(db_, session).context);
             return std::string();
           }});
  Register(Service::Dynoforms, "GetBlob", {[this](std::string& payload, const SessionInfo& session) {
             RequestPacket r(payload);
             const serverdb::UserRights rights(db_, session.userId);
             return std::string(serverdb::GetBlob(db_, r.packet, &rights));
           }});
  Register(Service::Dynoforms, "SetBlob", {[this](std::string& payload, const SessionInfo& session) {
             RequestPacket r(payload);
             serverdb::SetBlob(db_, r.packet, WriteContext(db_, session).context);
             return std::string();
           }});
  // Directories.
  Register(Service::Directories, "GetDBDescription", {[this](std::string&, const SessionInfo&) {
             AnsiString text;
             TPacker reply(&text);
             reply.AutoUpdate = false;  // thirty parameters of blobs: written once
             serverdb::WriteDBDescription(db_, reply);
             reply.UpdatePacket();
             return text;
           }});
  Register(Service::Directories, "GetDirectories", {[this](std::string&, const SessionInfo& session) {
             auto list = serverdb::DirectoryList(db_, session.userId);
             return TableReply(*list);
           }});
  Register(Service::Directories, "GetDirectory", {[this](std::string& payload, const SessionInfo& session) {
             RequestPacket r(payload);
             auto rows = serverdb::DirectoryRows(db_, session.userId, Number(r.packet, u"DirectoryID"));
             return TableReply(*rows);
           }});
  Register(Service::Directories, "SetDirectoryItems", {[this](std::string& payload, const SessionInfo& session) {
             RequestPacket r(payload);
             WriteContext write(db_, session);
             write.context.keepRequestKeys = keepSaveRequestKeys_;
             return std::string(serverdb::SetDirectoryItems(db_, r.packet, write.context));
           }});
  Register(Service::Directories, "DelDirectoryItem", {[this](std::string& payload, const SessionInfo& session) {
             RequestPacket r(payload);
             serverdb::DelDirectoryItem(db_, r.packet, WriteContext(db_, session).context);
             return std::string();
           }});
  // The user's undelivered alerts, each delivered once.
  Register(Service::ConnectionManager, "GetAlerts", {[this](std::string&, const SessionInfo& session) {
             return std::string(rtl::StringToAnsi(serverdb::TakeAlerts(db_, session.userId)));
           }});
  RegisterReportsAndAdministration();
}

void DataService::Register(Service service, const std::string& operation, Operation op) {
  operations_[{service, operation}] = std::move(op);
}

bool DataService::Serves(Service service, const std::string& operation) const {
  return operations_.count({service, operation}) != 0;
}

const DataService::Operation* DataService::Find(Service service, const std::string& operation) const {
  const auto found = operations_.find({service, operation});
  return found != operations_.end() ? &found->second : nullptr;
}

void DataService::ServeOn(ServerDouble& server) {
  for (const auto& [key, op] : operations_) {
    const Handler handler = op.handler;
    const Service service = key.first;
    server.Handle(service, key.second, [this, handler, service](ParsedRequest& request) {
      try {
        const serverdb::SessionInfo session = serverdb::RequireSession(db_, request.sessionId);
        if (paused_ && service != Service::ASManage && !serverdb::IsSystemAdministrator(db_, session.userId))
          throw serverdb::ESecurityRefusal(serverdb::kServerPaused, u"Сервер приостановлен администратором");
        std::string payload = request.data;
        const serverdb::ActingScope acting(session.userId, Now());
        return Reply{handler(payload, session)};
      } catch (const serverdb::ESecurityRefusal& e) {
        throw Error(RemoteError::Kind::Security, e.Code(), rtl::StringToUtf8(e.Message()));
      } catch (const serverdb::DbError& e) {
        // A check's refusal (a trigger's, a template's) is the server's word to the user, captioned by
        // its code, not an error of the database.
        if (e.ErrorKind() == serverdb::DbError::Kind::Unknown) throw Error(RemoteError::Kind::Unknown, e.Code(), e.what());
        throw Error(RemoteError::Kind::Database, e.Code(), e.what(), e.DatabaseCode());
      } catch (const serverdb::ESqliteError& e) {
        throw Error(RemoteError::Kind::Database, e.Interrupted() ? serverdb::kErrTooLong : serverdb::kErrSql,
                    rtl::StringToUtf8(e.Message()), e.Code());
      } catch (const RemoteError&) {
        throw;
      } catch (const Exception& e) {
        throw Error(RemoteError::Kind::Database, serverdb::kErrSql, rtl::StringToUtf8(e.Message()));
      } catch (const std::exception& e) {
        throw Error(RemoteError::Kind::Database, serverdb::kErrSql, e.what());
      }
    });
  }
}

}  // namespace server
