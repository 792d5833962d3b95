#pragma once
// The double's answers to the data operations of the services, from its database: each request is
// opened as a server opens it (the session of its header checked, its transforms undone), run, and
// its reply sealed (compressed when the client allows it and reads the reply so). Failures reach
// the client as the service's exceptions: a refused session as SecurityException, a refused or
// failed statement as DatabaseException with the refusal's code, a damaged request as
// UnknownException 206.

#include "server/Message.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace serverdb {
class Database;
struct SessionInfo;
}  // namespace serverdb

namespace server {

class DataService {
 public:
  // The request's payload (its packet text) and the caller's session; the reply's payload.
  using Handler = std::function<std::string(std::string& payload, const serverdb::SessionInfo& session)>;

  struct Operation {
    Handler handler;
    // The client decompresses this reply: it may travel compressed when the request allows it.
    bool compressibleReply = false;
    // Answered before any logon (no session in the header).
    bool withoutSession = false;
  };

  // The operations that the database layer answers are registered at once.
  explicit DataService(serverdb::Database& db);

  void Register(Service service, const std::string& operation, Operation op);
  bool Serves(Service service, const std::string& operation) const;

  // An answer for an operation served here; empty for any other.
  std::optional<Answer> Respond(const Request& request);

 private:
  // The report-template and administration operations.
  void RegisterReportsAndAdministration();

  serverdb::Database& db_;
  // Paused by the administration: only system administrators are served.
  bool paused_ = false;
  std::map<std::pair<Service, std::string>, Operation> operations_;
};

// Whether a request's packet text asks for a compressed reply ("CAN_COMPRESS" 1).
bool AllowsCompressedReply(const std::string& payload);

}  // namespace server
