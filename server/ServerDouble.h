#pragma once
// The application server double: serves the six Ice objects on 127.0.0.1 with encoding 1.0.
// A call is answered, in this order, by a one-shot script of its operation, a standing script of its
// operation, the responder (the services' own answers), or else by echoing the request.

#include "server/Message.h"

#include <Ice/Communicator.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace server {

struct ServerOptions {
  int port = 0;  // 0: a free port
  // Requests kept for inspection, the oldest dropped beyond this; 0 keeps none.
  std::size_t requestLogLimit = 1000;
};

class ServerDouble {
 public:
  // Answers a call that no script covers; an empty optional falls back to the echo.
  using Responder = std::function<std::optional<Answer>(const Request&)>;

  // Listens at once; raises Ice's exception when the port cannot be bound.
  explicit ServerDouble(ServerOptions options = {});
  ~ServerDouble();
  ServerDouble(const ServerDouble&) = delete;
  ServerDouble& operator=(const ServerDouble&) = delete;

  int Port() const { return port_; }
  std::string Host() const { return "127.0.0.1"; }
  // "IceDynoforms:tcp -h 127.0.0.1 -p <port>"
  std::string ProxyText(Service service) const;

  // The answer of every later call of the operation, until cleared.
  void Script(Service service, const std::string& operation, Answer answer);
  // The answer of the next call only; several queue up in order and go before the standing one.
  void ScriptNext(Service service, const std::string& operation, Answer answer);
  void ClearScripts();
  void SetResponder(Responder responder);

  std::vector<Request> Requests() const;
  void ClearRequests();

  // Cuts delayed answers short and closes every connection; safe to call twice.
  void Stop();

  // Used by the servants.
  struct Dispatch {
    Answer answer;
    bool stopped = false;  // the delay was cut short by Stop
  };
  Dispatch Receive(Request request);

 private:
  using Key = std::pair<Service, std::string>;

  Answer Decide(const Request& request);
  // Waits out a delay; false when Stop cut it short.
  bool Wait(std::chrono::milliseconds delay);

  ServerOptions options_;
  Ice::CommunicatorPtr communicator_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  std::map<Key, Answer> standing_;
  std::map<Key, std::deque<Answer>> once_;
  Responder responder_;
  std::deque<Request> requests_;
};

}  // namespace server
