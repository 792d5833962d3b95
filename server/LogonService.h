#pragma once
// The double's logon: the connection manager's operations (Connect, ConnectContinue,
// GetVersionInformation, GetConnectionInformation, SetUserPassword, GetSystemDelimiter,
// GetNewVersion, Disconnect) and the message table of GetMessages, answered from the server
// database. It checks each request as a server does: the keys of the packets with their types and
// order, the session in the header, the checksums, and the encryption the operation asks for.

#include "server/Message.h"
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
  String serverName = u"Демо-сервер";
  // Where the installer of a newer version is, for GetVersionInformation.
  String installerUrl;
  String installerFileName;
  // The server's clock; the system's when not given.
  std::function<TDateTime()> now;
};

class LogonService {
 public:
  explicit LogonService(serverdb::Database& db, LogonSettings settings = {});
  ~LogonService();
  LogonService(const LogonService&) = delete;
  LogonService& operator=(const LogonService&) = delete;

  // The answer to a call it serves; empty for every other call.
  std::optional<Answer> Respond(const Request& request);

  // Opens a request of an open session as its operation requires (a protected session's requests
  // decrypted with its key); raises serverdb::ESecurityRefusal 103 for an unknown or closed session.
  std::string OpenSessionRequest(const Message& request, std::int64_t* userId = nullptr);
  // Whether the session has its own key (a protected session).
  bool Protected(const std::string& sessionId);

 private:
  Answer Serve(const Request& request);
  std::string Connect(const Message& request);
  std::string ConnectContinue(const Message& request);
  std::string VersionInformation(const Message& request);
  std::string ConnectionInformation(const Message& request);
  std::string UserPassword(const Message& request);
  std::string SystemDelimiter(const Message& request);
  std::string NewVersion(const Message& request);
  std::string Disconnect(const Message& request);
  std::string Messages(const Message& request);
  SessionCrypto* KeyOf(const std::string& sessionId);
  TDateTime Now() const;

  serverdb::Database& db_;
  LogonSettings settings_;
  std::mutex mutex_;
  // The sessions' keys and kinds, by session id.
  std::map<std::string, std::unique_ptr<SessionCrypto>> keys_;
  std::map<std::string, int> kinds_;
};

// Adds the demo users (admin, ivanova, petrov, sidorov, blocked, norole) with their delimiters,
// branches, roles and the language and message rows, each with the password given, when the
// database has no users yet.
void SeedLogonDemo(serverdb::Database& db, const String& password);

}  // namespace server
