#pragma once
// What the application server double receives and answers, independent of the six Ice modules.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

enum class Service { ConnectionManager, Directories, Dynoforms, Reports, Lumar, ASManage };

inline constexpr std::array<Service, 6> AllServices = {
    Service::ConnectionManager, Service::Directories, Service::Dynoforms,
    Service::Reports,           Service::Lumar,       Service::ASManage};

// The object identity under which a service is served ("IceDynoforms").
std::string_view IdentityOf(Service service);

// The members of TRemoteMessageIce, the same in every module.
struct Message {
  bool Encrypted = false;
  bool Compressed = false;
  std::int64_t OriginalLength = 0;
  std::string Header;  // UTF-8, as on the wire
  std::vector<std::uint8_t> Data;

  bool operator==(const Message&) const = default;
};

// One of the four user exceptions of a module, with its members.
struct RemoteError {
  enum class Kind { Base, Security, Database, Unknown };
  Kind kind = Kind::Base;
  std::int64_t Code = 0;
  std::string Text;               // UTF-8
  std::int64_t DatabaseCode = 0;  // DatabaseException only
};

// How the double answers one call.
struct Answer {
  enum class Kind {
    Echo,       // the request message, unchanged
    Reply,      // `reply`
    NullReply,  // a null message
    Raise,      // `error`
    Drop,       // the connection is closed without a reply
  };
  Kind kind = Kind::Echo;
  Message reply;
  RemoteError error;
  // Waited before answering; the double's stop cuts it short.
  std::chrono::milliseconds delay{0};

  static Answer Echo() { return {}; }
  static Answer Reply(Message m) { return {Kind::Reply, std::move(m), {}, {}}; }
  static Answer NullReply() { return {Kind::NullReply, {}, {}, {}}; }
  static Answer Raise(RemoteError e) { return {Kind::Raise, {}, std::move(e), {}}; }
  static Answer Drop() { return {Kind::Drop, {}, {}, {}}; }
  Answer After(std::chrono::milliseconds wait) const {
    Answer a = *this;
    a.delay = wait;
    return a;
  }
};

// A request as the double received it.
struct Request {
  Service service = Service::ConnectionManager;
  std::string operation;
  // Encoding version of the request's parameters.
  int encodingMajor = 0;
  int encodingMinor = 0;
  std::optional<Message> message;  // empty for a null message
};

}  // namespace server
