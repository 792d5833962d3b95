#pragma once
// The double's logon: the connection manager's operations (Connect, ConnectContinue,
// GetVersionInformation, GetConnectionInformation, SetUserPassword, GetSystemDelimiter,
// GetNewVersion, Disconnect) and the message table of GetMessages, answered from the server
// database as handlers of the double, which opens each request. On top of that it checks what the
// logon requires: the keys of the packets with their types and order, an empty header where no
// session belongs, an open session where one does, and the encryption the operation asks for.

#include "server/Message.h"
#include "server/RequestHandling.h"
#include "server/SessionCrypto.h"
#include "server/db/Sqlite.h"

#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/Strings.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace server {

struct LogonSettings {
  // The logon kind answered to Connect for a user: 3 password only, 2 certificate, 0 certificate and
  // protected session. Password only when not given.
  std::function<int(const String& user)> connectTypeOf;
  // For kinds 0 and 2: the user's certificate (DER or PEM); its serial must come back in
  // "CertSerialHex", and kind 0 wraps the session key for its key.
  std::function<std::string(const String& user)> certificateOf;
  // "Certificate" and "AllowedSerials" of the Connect answer.
  String certificateSubject;
  String allowedSerials;
  // "SERVER_NAME" of GetMessages.
  String serverName = u"учебная база";
  // Where the installer of a newer version is, for GetVersionInformation.
  String installerUrl;
  String installerFileName;
  // The server's clock; the system's when not given.
  std::function<TDateTime()> now;
};

class ServerDouble;

class LogonService {
 public:
  explicit LogonService(serverdb::Database& db, LogonSettings settings = {});
  ~LogonService();
  LogonService(const LogonService&) = delete;
  LogonService& operator=(const LogonService&) = delete;

  // Answers the logon's operations on the double from now on; the keys of protected sessions go to
  // the double, which opens their later requests with them. Both must outlive the calls.
  void Register(ServerDouble& server);

  // The same answers for a double that hands every call to its responder: the answer to a call of
  // the logon, opened and sealed as the double's handlers are; empty for every other call.
  std::optional<Answer> Respond(const Request& request);

  // Whether the session has its own key (a protected session).
  bool Protected(const std::string& sessionId);

 private:
  using Operation = std::string (LogonService::*)(ParsedRequest&);
  Handler Wrap(Operation operation);
  std::string Connect(ParsedRequest& request);
  std::string ConnectContinue(ParsedRequest& request);
  std::string VersionInformation(ParsedRequest& request);
  std::string ConnectionInformation(ParsedRequest& request);
  std::string UserPassword(ParsedRequest& request);
  std::string SystemDelimiter(ParsedRequest& request);
  std::string NewVersion(ParsedRequest& request);
  std::string Disconnect(ParsedRequest& request);
  std::string Messages(ParsedRequest& request);
  TDateTime Now() const;
  // The keys of protected sessions: the double's registry once registered, else the service's own.
  void AttachKey(const std::string& sessionId, std::shared_ptr<SessionCrypto> key);
  std::shared_ptr<SessionCrypto> KeyFor(const std::string& sessionId);
  struct Entry {
    Service service;
    const char* name;
    Operation operation;
  };
  static const std::vector<Entry>& Entries();
  const Operation* Find(const Request& request) const;

  serverdb::Database& db_;
  LogonSettings settings_;
  ServerDouble* server_ = nullptr;
  std::mutex mutex_;
  // The logon kind of each session, by session id.
  std::map<std::string, int> kinds_;
  std::mutex keysMutex_;
  std::map<std::string, std::shared_ptr<SessionCrypto>> keys_;
};

}  // namespace server
