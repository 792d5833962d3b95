#pragma once
// The application server double: serves the six Ice objects on 127.0.0.1 with encoding 1.0.
// A call is answered, in this order, by a one-shot script of its operation, a standing script of its
// operation, the responder, the operation's handler, or else by echoing the request.
//
//   server.Handle(Service::Dynoforms, "GetTableData", [](ParsedRequest& r) { return Reply{text}; });
// A handler gets the request opened as a server opens it (session id, marks, packet or raw data, the
// session's key) and returns the reply's payload, or raises a RemoteError; the double compresses
// and encrypts the reply where the client undoes that. AttachSession gives a session its key.

#include "Utils/Packet/Compression.h"
#include "server/Message.h"
#include "server/RequestHandling.h"

#include <Ice/Communicator.h>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <utility>
#include <vector>

namespace server {

struct ServerOptions {
  int port = 0;  // 0: a free port
  // Requests kept for inspection, the oldest dropped beyond this; 0 keeps none.
  std::size_t requestLogLimit = 1000;
  // A request whose data inflate past this answers the checksum error.
  std::size_t inflateLimit = kMaxInflatedSize;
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
  // The operation's handler, replacing an earlier one; an empty handler removes it.
  void Handle(Service service, const std::string& operation, Handler handler);

  // The key of a protected session, by session id; requests of a session without one carry
  // plaintext. An empty key detaches the session.
  void AttachSession(const std::string& sessionId, std::shared_ptr<SessionCrypto> key);
  std::shared_ptr<SessionCrypto> SessionKey(const std::string& sessionId) const;

  std::vector<Request> Requests() const;
  void ClearRequests();
  // The refusals of rights the double answered, each as "operation: text", oldest first; cleared
  // with the requests.
  std::vector<std::string> Refusals() const;

  // The time the responder and the handlers spent answering, summed over every call so far.
  std::chrono::nanoseconds HandlingTime() const;
  // The processor time of the same, which a loaded machine does not stretch.
  std::chrono::nanoseconds HandlingProcessorTime() const;
  // The processor time of every thread of the double's communicator (named "double-ice"), summed
  // over their lives: the handling and Ice's own work (reading requests, writing replies).
  std::chrono::nanoseconds ThreadsProcessorTime() const;
  // Sees each handler's reply payload before it is sealed; set before the calls begin.
  using ReplyObserver = std::function<void(const std::string& operation, const std::string& data)>;
  void ObserveReplies(ReplyObserver observer) { replyObserver_ = std::move(observer); }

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

  // The handler's answer to the request, opened and sealed.
  Answer Handled(const Handler& handler, const Request& request);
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
  std::map<Key, Handler> handlers_;
  std::map<std::string, std::shared_ptr<SessionCrypto>> sessions_;
  std::deque<Request> requests_;
  std::vector<std::string> refusals_;
  std::chrono::nanoseconds handling_{0};
  std::chrono::nanoseconds handlingProcessor_{0};
  ReplyObserver replyObserver_;
  // The communicator's threads, by their processor clocks, and the time of those that ended.
  void ThreadStarted();
  void ThreadStopped();
  mutable std::mutex threadsMutex_;
  std::map<pthread_t, clockid_t> threads_;
  std::chrono::nanoseconds endedThreads_{0};
};

}  // namespace server
