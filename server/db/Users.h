#pragma once
// Users and their sessions. Passwords are kept only as salted PBKDF2 hashes, in columns that no
// reply carries; session ids are random and kept only as their SHA-256, so that neither a copy of
// the database nor a reply to another user gives a way in.

#include "server/db/Sqlite.h"

#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/SysUtils.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace serverdb {

// Security answers of the logon and of every call made in a session.
inline constexpr int kWrongPassword = 102;
inline constexpr int kSessionUnknown = 103;
inline constexpr int kNotAllowed = 105;
inline constexpr int kUserInactive = 106;
// The server paused by its administrator: the call is refused, the session stays.
inline constexpr int kServerPaused = 107;
inline constexpr int kPasswordExpired = 117;

// A refusal for a security reason, with its code; the server sends it as a security exception.
class ESecurityRefusal : public Exception {
 public:
  ESecurityRefusal(int code, String message) : Exception(std::move(message)), code_(code) {}
  String ClassName() const override { return u"ESecurityRefusal"; }
  int Code() const { return code_; }

 private:
  int code_;
};

struct NewUser {
  String name;                    // Distinguished_Name, the logon name
  std::int64_t id = 0;            // 0: from the sequence
  std::optional<std::int64_t> branchId;
  std::optional<std::int64_t> delimiterId;  // the user's own; also listed in delimiters
  bool active = true;
  bool systemAdministrator = false;
  bool siteAdministrator = false;
  std::optional<std::int64_t> siteId;
  std::vector<std::int64_t> roles;
  std::vector<std::int64_t> delimiters;  // the accounting delimiters offered at logon
};

// Adds a user without a password (who cannot log on until one is set); returns the id.
std::int64_t AddUser(Database& db, const NewUser& user);
// Stores a new salted hash of the password; the expiry, when given, makes the logon answer 117 from then on.
// rounds: the hash's work factor, 0 for the standard one; each hash keeps its own, so any verifies.
void StorePassword(Database& db, std::int64_t userId, const String& password,
                   std::optional<TDateTime> expiresAt = std::nullopt, int rounds = 0);
// The id of a user by logon name (any letter case).
std::optional<std::int64_t> FindUser(Database& db, const String& name);

// Checks a logon; returns the user's id or raises ESecurityRefusal: 102 for an unknown name or a
// wrong password (the same answer, so that names cannot be probed), 106 for an account that is
// inactive or outside its validity dates, 117 for an expired password unless a new one is given,
// which is then stored.
std::int64_t CheckPassword(Database& db, const String& name, const String& password, const String& newPassword,
                           TDateTime now);

// The password change of the user form and the logon dialog. A user changes the own password
// with the old one; another user's password only a system administrator changes. userId 0 means
// the user named, or the caller when no name is given. Raises ESecurityRefusal (102 wrong old
// password, 105 not allowed) or Exception (no such user, empty or too short a password).
void SetUserPassword(Database& db, std::int64_t callerId, std::int64_t userId, const String& name,
                     const String& password, const String& oldPassword);

// The least length of a password that SetUserPassword stores: the server setting
// PASSWORD_MIN_LENGTH, 8 when it is not set.
int PasswordMinLength(Database& db);
// Refuses (Exception) a user whose logon name another user has, in any letter case.
void RequireUniqueUserName(Database& db, std::int64_t userId);

struct Delimiter {
  std::int64_t id = 0;
  String name;
};
// The accounting delimiters a user may log on under; every delimiter when the name is empty.
std::vector<Delimiter> UserDelimiters(Database& db, const String& userName);

// What a logon asks for before the password is checked.
struct ConnectRequest {
  String connectName;
  int connectType = 3;
  String language;
  String address;
  String macAddress;
  std::optional<std::int64_t> delimiterId;
};

struct SessionInfo {
  std::int64_t userId = 0;
  String connectName;
  // The key the session is stored under, so that a call can tell the caller's own session apart.
  std::string sessionHash;
  String address;
  String macAddress;
  String language;
  std::optional<std::int64_t> delimiterId;
  int connectType = 3;
  TDateTime connectedAt = 0;
};

// The answer to GetConnectionInformation.
struct ConnectionInformation {
  bool siteAdministrator = false;
  bool systemAdministrator = false;
  std::optional<std::int64_t> siteId;
  std::optional<std::int64_t> branchId;
  std::int64_t userId = 0;
  std::optional<std::int64_t> delimiterId;
};

// The logon bookkeeping's settings, read from the server's settings (SERVER_SETTINGS) by these
// names, with these defaults. A logon that waits longer for its password is forgotten; a user
// name whose passwords were refused `failures` times in a row is refused, with the same answer
// as a wrong password, until `lockSeconds` after the last refusal.
struct LogonLimits {
  double waitSeconds = 300;    // LOGON_WAIT_SECONDS
  int failures = 5;            // LOGON_FAILURES_LIMIT
  double lockSeconds = 900;    // LOGON_LOCK_SECONDS
  int waitingLogons = 10000;   // LOGON_WAITING_LIMIT: the oldest waiting logons go beyond it
};
LogonLimits ReadLogonLimits(Database& db);

// A new session id: 32 hex digits from 16 random bytes of OpenSSL's generator.
std::string NewSessionId();

// Connect: a session that waits for its password. Its id is the only way to it. Logons left
// waiting past their time are forgotten here.
std::string OpenSession(Database& db, const ConnectRequest& request, TDateTime now);
// ConnectContinue: the password of the waiting session. A refusal ends the session (the client
// starts a new logon), so one session id never serves more than one guess; a wrong password counts
// against the user's name, and a name over its limit is refused (102) without its password being tried.
SessionInfo AuthenticateSession(Database& db, const std::string& sessionId, const String& password,
                                const String& newPassword, TDateTime now);
// Every call after the logon: the open session of that id, or ESecurityRefusal 103.
SessionInfo RequireSession(Database& db, const std::string& sessionId);
// Disconnect; an unknown or closed id is left as it is.
void CloseSession(Database& db, const std::string& sessionId, TDateTime now);
ConnectionInformation GetConnectionInformation(Database& db, const std::string& sessionId);

}  // namespace serverdb
