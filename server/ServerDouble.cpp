#include "server/ServerDouble.h"

#include "Transport/IceSettings.h"
#include "server/Servants.h"

#include <Ice/Ice.h>

#include <ctime>

namespace server {

namespace {
std::chrono::nanoseconds ProcessorTime(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}
std::chrono::nanoseconds ThreadProcessorTime() { return ProcessorTime(CLOCK_THREAD_CPUTIME_ID); }
}  // namespace

std::string_view IdentityOf(Service service) {
  switch (service) {
    case Service::ConnectionManager:
      return "IceConnectionManager";
    case Service::Directories:
      return "IceDirectories";
    case Service::Dynoforms:
      return "IceDynoforms";
    case Service::Reports:
      return "IceReports";
    case Service::Lumar:
      return "IceLumar";
    case Service::ASManage:
      return "IceASManage";
  }
  return {};
}

ServerDouble::ServerDouble(ServerOptions options) : options_(options) {
  Ice::InitializationData init = transport::IceInitData();
  // Room for calls that wait on a scripted delay while others go on.
  init.properties->setProperty("Ice.ThreadPool.Server.Size", "2");
  init.properties->setProperty("Ice.ThreadPool.Server.SizeMax", "16");
  init.threadStart = [this] { ThreadStarted(); };
  init.threadStop = [this] { ThreadStopped(); };
  communicator_ = Ice::initialize(init);
  try {
    auto adapter = communicator_->createObjectAdapterWithEndpoints(
        "ServerDouble", "tcp -h " + Host() + " -p " + std::to_string(options_.port));
    AddServants(adapter, *this);
    adapter->activate();
    for (const auto& endpoint : adapter->getEndpoints()) {
      if (auto tcp = std::dynamic_pointer_cast<Ice::TCPEndpointInfo>(endpoint->getInfo())) port_ = tcp->port;
    }
  } catch (...) {
    communicator_->destroy();
    throw;
  }
}

ServerDouble::~ServerDouble() { Stop(); }

std::string ServerDouble::ProxyText(Service service) const {
  return std::string(IdentityOf(service)) + ":tcp -h " + Host() + " -p " + std::to_string(port_);
}

void ServerDouble::Script(Service service, const std::string& operation, Answer answer) {
  std::lock_guard lock(mutex_);
  standing_[{service, operation}] = std::move(answer);
}

void ServerDouble::ScriptNext(Service service, const std::string& operation, Answer answer) {
  std::lock_guard lock(mutex_);
  once_[{service, operation}].push_back(std::move(answer));
}

void ServerDouble::ClearScripts() {
  std::lock_guard lock(mutex_);
  standing_.clear();
  once_.clear();
}

void ServerDouble::SetResponder(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

void ServerDouble::Handle(Service service, const std::string& operation, Handler handler) {
  std::lock_guard lock(mutex_);
  if (handler)
    handlers_[{service, operation}] = std::move(handler);
  else
    handlers_.erase({service, operation});
}

void ServerDouble::AttachSession(const std::string& sessionId, std::shared_ptr<SessionCrypto> key) {
  std::lock_guard lock(mutex_);
  if (key)
    sessions_[sessionId] = std::move(key);
  else
    sessions_.erase(sessionId);
}

std::shared_ptr<SessionCrypto> ServerDouble::SessionKey(const std::string& sessionId) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(sessionId);
  return it == sessions_.end() ? nullptr : it->second;
}

Answer ServerDouble::Handled(const Handler& handler, const Request& request) {
  if (!request.message) return Answer::Raise({RemoteError::Kind::Unknown, kChecksumAnswerCode, "CRC: no message"});
  try {
    const Message& message = *request.message;
    const auto marks = SplitHeader(message.Header, message.Compressed, message.Encrypted);
    ParsedRequest parsed = OpenRequest(request.service, request.operation, message,
                                       marks ? SessionKey(marks->session) : nullptr, options_.inflateLimit);
    Reply reply = handler(parsed);
    if (replyObserver_) replyObserver_(request.operation, reply.data);
    return Answer::Reply(SealReply(parsed, std::move(reply)));
  } catch (const RemoteError& error) {
    if (error.kind == RemoteError::Kind::Security) {
      std::lock_guard lock(mutex_);
      refusals_.push_back(request.operation + ": " + error.Text);
    }
    return Answer::Raise(error);
  }
}

std::vector<std::string> ServerDouble::Refusals() const {
  std::lock_guard lock(mutex_);
  return refusals_;
}

std::vector<Request> ServerDouble::Requests() const {
  std::lock_guard lock(mutex_);
  return {requests_.begin(), requests_.end()};
}

void ServerDouble::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  refusals_.clear();
}

void ServerDouble::Stop() {
  Ice::CommunicatorPtr communicator;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    communicator = std::move(communicator_);
  }
  stopCv_.notify_all();
  // Waits for the calls in progress, which the flag above lets go at once.
  if (communicator) communicator->destroy();
}

ServerDouble::Dispatch ServerDouble::Receive(Request request) {
  Dispatch dispatch;
  Responder responder;
  Handler handler;
  bool scripted = false;
  {
    std::lock_guard lock(mutex_);
    const Key key{request.service, request.operation};
    if (auto it = once_.find(key); it != once_.end() && !it->second.empty()) {
      dispatch.answer = std::move(it->second.front());
      it->second.pop_front();
      scripted = true;
    } else if (auto standing = standing_.find(key); standing != standing_.end()) {
      dispatch.answer = standing->second;
      scripted = true;
    } else {
      responder = responder_;
      if (auto it = handlers_.find(key); it != handlers_.end()) handler = it->second;
    }
  }
  // The responder and the handler run unlocked: they may use the double.
  std::optional<Answer> answered;
  const auto started = std::chrono::steady_clock::now();
  const auto startedProcessor = ThreadProcessorTime();
  if (!scripted && responder) answered = responder(request);
  if (!scripted && !answered && handler) answered = Handled(handler, request);
  if (answered) dispatch.answer = std::move(*answered);
  const auto spent = std::chrono::steady_clock::now() - started;
  const auto spentProcessor = ThreadProcessorTime() - startedProcessor;
  {
    std::lock_guard lock(mutex_);
    handling_ += std::chrono::duration_cast<std::chrono::nanoseconds>(spent);
    handlingProcessor_ += spentProcessor;
    if (options_.requestLogLimit > 0) {
      if (requests_.size() >= options_.requestLogLimit) requests_.pop_front();
      requests_.push_back(std::move(request));
    }
  }
  dispatch.stopped = !Wait(dispatch.answer.delay);
  return dispatch;
}

std::chrono::nanoseconds ServerDouble::HandlingTime() const {
  std::lock_guard lock(mutex_);
  return handling_;
}

std::chrono::nanoseconds ServerDouble::HandlingProcessorTime() const {
  std::lock_guard lock(mutex_);
  return handlingProcessor_;
}

std::chrono::nanoseconds ServerDouble::ThreadsProcessorTime() const {
  std::lock_guard lock(threadsMutex_);
  auto total = endedThreads_;
  for (const auto& [thread, clock] : threads_) total += ProcessorTime(clock);
  return total;
}

void ServerDouble::ThreadStarted() {
  // The name tells the double's threads from the client's in a profile of a shared process.
  pthread_setname_np(pthread_self(), "double-ice");
  clockid_t clock{};
  if (pthread_getcpuclockid(pthread_self(), &clock) != 0) return;
  std::lock_guard lock(threadsMutex_);
  threads_[pthread_self()] = clock;
}

void ServerDouble::ThreadStopped() {
  const auto spent = ThreadProcessorTime();
  std::lock_guard lock(threadsMutex_);
  if (threads_.erase(pthread_self()) > 0) endedThreads_ += spent;
}

bool ServerDouble::Wait(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  if (delay.count() <= 0) return !stopping_;
  return !stopCv_.wait_for(lock, delay, [this] { return stopping_; });
}

}  // namespace server
