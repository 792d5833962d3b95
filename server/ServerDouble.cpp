#include "server/ServerDouble.h"

#include "ConnectionsManager/IceSettings.h"
#include "server/Servants.h"

#include <Ice/Ice.h>

namespace server {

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
  Ice::InitializationData init = connections::IceInitData();
  // Room for calls that wait on a scripted delay while others go on.
  init.properties->setProperty("Ice.ThreadPool.Server.Size", "2");
  init.properties->setProperty("Ice.ThreadPool.Server.SizeMax", "16");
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

std::vector<Request> ServerDouble::Requests() const {
  std::lock_guard lock(mutex_);
  return {requests_.begin(), requests_.end()};
}

void ServerDouble::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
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
    }
  }
  // The responder runs unlocked: it may inspect the double.
  if (!scripted && responder) {
    if (auto answer = responder(request)) dispatch.answer = std::move(*answer);
  }
  {
    std::lock_guard lock(mutex_);
    if (options_.requestLogLimit > 0) {
      if (requests_.size() >= options_.requestLogLimit) requests_.pop_front();
      requests_.push_back(std::move(request));
    }
  }
  dispatch.stopped = !Wait(dispatch.answer.delay);
  return dispatch;
}

bool ServerDouble::Wait(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  if (delay.count() <= 0) return !stopping_;
  return !stopCv_.wait_for(lock, delay, [this] { return stopping_; });
}

}  // namespace server
