#pragma once
// The double's answers to the data operations of the services, from its database. The double opens
// each request and seals its reply; here the session of the request is checked and the operation
// run. Failures reach the client as the service's exceptions: a refused session as
// SecurityException, a refused or failed statement as DatabaseException with the refusal's code.

#include "server/Message.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace serverdb {
class Database;
struct SessionInfo;
}  // namespace serverdb

namespace server {

class ServerDouble;

class DataService {
 public:
  // The request's payload (its packet text) and the caller's session; the reply's payload.
  using Handler = std::function<std::string(std::string& payload, const serverdb::SessionInfo& session)>;

  struct Operation {
    Handler handler;
  };

  // The operations that the database layer answers are registered at once.
  explicit DataService(serverdb::Database& db);

  void Register(Service service, const std::string& operation, Operation op);
  bool Serves(Service service, const std::string& operation) const;
  // The operation registered for the call, or null: a caller may wrap it before ServeOn.
  const Operation* Find(Service service, const std::string& operation) const;

  // Makes the double answer every operation served here.
  void ServeOn(ServerDouble& server);

  // Whether saves keep their "Save_Request_Key" (the default), or ignore it as a server without
  // the keys does: each repeat of a save is then applied again.
  void SetKeepSaveRequestKeys(bool keep) { keepSaveRequestKeys_ = keep; }

  // The text of the last script a GetQueryResult carried ("IsScript" 1), as it arrived.
  std::string LastScript() const {
    std::lock_guard lock(scriptMutex_);
    return lastScript_;
  }

 private:
  // The report-template and administration operations.
  void RegisterReportsAndAdministration();

  serverdb::Database& db_;
  // Paused by the administration: only system administrators are served. Calls run on Ice's
  // thread pool, so one thread's pause is read by the others.
  std::atomic<bool> paused_{false};
  std::atomic<bool> keepSaveRequestKeys_{true};
  std::map<std::pair<Service, std::string>, Operation> operations_;
  mutable std::mutex scriptMutex_;
  std::string lastScript_;
};

}  // namespace server
