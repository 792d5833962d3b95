#include "server/DataService.h"

#include "server/SessionCrypto.h"
#include "server/db/QueryError.h"
#include "server/db/SearchRequest.h"
#include "server/db/Sqlite.h"
#include "server/db/Users.h"

#include "Platform/Rtl/Strings.h"
#include "Utils/Packer.h"

namespace server {

namespace {

constexpr int kChecksumAnswer = 206;

RemoteError Error(RemoteError::Kind kind, std::int64_t code, const std::string& text, std::int64_t dbCode = 0) {
  RemoteError e;
  e.kind = kind;
  e.Code = code;
  e.Text = text;
  e.DatabaseCode = dbCode;
  return e;
}

// A packet handler over the database layer's own reply builders.
DataService::Handler PacketHandler(serverdb::Database& db, AnsiString (*build)(serverdb::Database&, TPacker&)) {
  return [&db, build](std::string& payload, const serverdb::SessionInfo&) {
    TPacker request(&payload);
    request.AutoUpdate = false;
    if (!request.ErrorText().empty()) throw serverdb::DbError(serverdb::kErrBadRequest, rtl::StringToUtf8(request.ErrorText()));
    return build(db, request);
  };
}

}  // namespace

bool AllowsCompressedReply(const std::string& payload) {
  std::string text = payload;
  TPacker packet(&text);
  packet.AutoUpdate = false;
  try {
    return packet.Exists(u"CAN_COMPRESS") && packet.GetDouble(u"CAN_COMPRESS") == 1;
  } catch (const std::exception&) {
    return false;
  }
}

DataService::DataService(serverdb::Database& db) : db_(db) {
  Register(Service::Dynoforms, "GetTableData", {PacketHandler(db_, &serverdb::GetTableData), true, false});
  Register(Service::Dynoforms, "GetQuickSearchResult",
           {PacketHandler(db_, &serverdb::GetQuickSearchResult), true, false});
}

void DataService::Register(Service service, const std::string& operation, Operation op) {
  operations_[{service, operation}] = std::move(op);
}

bool DataService::Serves(Service service, const std::string& operation) const {
  return operations_.count({service, operation}) != 0;
}

std::optional<Answer> DataService::Respond(const Request& request) {
  const auto found = operations_.find({request.service, request.operation});
  if (found == operations_.end()) return std::nullopt;
  const Operation& op = found->second;
  if (!request.message) return Answer::Raise(Error(RemoteError::Kind::Unknown, kChecksumAnswer, "no message"));
  const Message& message = *request.message;
  try {
    const auto marks = SplitHeader(message.Header, message.Compressed, message.Encrypted);
    if (!marks) return Answer::Raise(Error(RemoteError::Kind::Unknown, kChecksumAnswer, "header marks do not read"));
    serverdb::SessionInfo session;
    if (!op.withoutSession) session = serverdb::RequireSession(db_, marks->session);
    // Sessions of the double are password sessions: the "encrypted" data are plain.
    std::string payload;
    std::string error;
    if (!OpenRequest(message, nullptr, payload, error))
      return Answer::Raise(Error(RemoteError::Kind::Unknown, kChecksumAnswer, error));
    const bool compress = op.compressibleReply && AllowsCompressedReply(payload);
    std::string reply = op.handler(payload, session);
    return Answer::Reply(SealReply(std::move(reply), compress, nullptr));
  } catch (const serverdb::ESecurityRefusal& e) {
    return Answer::Raise(Error(RemoteError::Kind::Security, e.Code(), rtl::StringToUtf8(e.Message())));
  } catch (const serverdb::DbError& e) {
    return Answer::Raise(Error(RemoteError::Kind::Database, e.Code(), e.what()));
  } catch (const serverdb::ESqliteError& e) {
    return Answer::Raise(
        Error(RemoteError::Kind::Database, serverdb::kErrSql, rtl::StringToUtf8(e.Message()), e.Code()));
  } catch (const Exception& e) {
    return Answer::Raise(Error(RemoteError::Kind::Database, serverdb::kErrSql, rtl::StringToUtf8(e.Message())));
  } catch (const std::exception& e) {
    return Answer::Raise(Error(RemoteError::Kind::Database, serverdb::kErrSql, e.what()));
  }
}

}  // namespace server
