#include "server/db/Users.h"

#include "server/db/Schema.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace serverdb {

namespace {

constexpr int kHashIterations = 20000;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
constexpr const char* kHashScheme = "pbkdf2-sha256";

enum SessionState { kWaiting = 0, kOpen = 1, kClosed = 2 };

std::string Hex(const unsigned char* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

bool FromHex(const std::string& text, std::string& bytes) {
  if (text.size() % 2 != 0) return false;
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    bytes += static_cast<char>(v);
  }
  return true;
}

std::string RandomBytes(int count) {
  std::string bytes(static_cast<std::size_t>(count), '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
    throw std::runtime_error("the random generator failed");
  return bytes;
}

std::string Derive(const std::string& password, const std::string& salt, int iterations) {
  unsigned char out[kHashBytes];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                        EVP_sha256(), kHashBytes, out) != 1)
    throw std::runtime_error("password hashing failed");
  return std::string(reinterpret_cast<char*>(out), kHashBytes);
}

// Compares the password with the stored hash in constant time; false for a malformed hash.
bool PasswordMatches(const std::string& password, const std::string& storedHash, const std::string& storedSalt) {
  // "scheme$iterations$hex"
  const std::size_t a = storedHash.find('$');
  const std::size_t b = a == std::string::npos ? a : storedHash.find('$', a + 1);
  if (b == std::string::npos || storedHash.substr(0, a) != kHashScheme) return false;
  int iterations = 0;
  try {
    iterations = std::stoi(storedHash.substr(a + 1, b - a - 1));
  } catch (...) {
    return false;
  }
  std::string expected, salt;
  if (iterations <= 0 || iterations > 10000000 || !FromHex(storedHash.substr(b + 1), expected) ||
      !FromHex(storedSalt, salt) || expected.size() != kHashBytes)
    return false;
  const std::string actual = Derive(password, salt, iterations);
  return CRYPTO_memcmp(actual.data(), expected.data(), kHashBytes) == 0;
}

std::string SessionHash(const std::string& sessionId) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(sessionId.data(), sessionId.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("session digest failed");
  return Hex(digest, size);
}

std::string ToUtf8(const String& s) { return rtl::StringToUtf8(s); }
String Text(const std::string& s) { return rtl::Utf8ToString(s); }

std::optional<std::int64_t> OptionalInt(const Statement& st, int column) {
  if (st.IsNull(column)) return std::nullopt;
  return st.Int64(column);
}

// A date-time column: before the serial 'now' (or after, for 'after').
bool Before(const Statement& st, int column, TDateTime now) {
  TDateTime value = 0;
  return !st.IsNull(column) && TrySqlToDateTime(st.Text(column), value) && value <= now;
}

bool After(const Statement& st, int column, TDateTime now) {
  TDateTime value = 0;
  return !st.IsNull(column) && TrySqlToDateTime(st.Text(column), value) && value > now;
}

}  // namespace

std::int64_t AddUser(Database& db, const NewUser& user) {
  if (user.name.empty()) throw Exception(u"Не задано имя пользователя");
  const std::int64_t id = user.id != 0 ? user.id : NextId(db, FindSystemTable("USERS")->id);
  Statement st(db,
               "INSERT INTO USERS (USER_ID, DISTINGUISHED_NAME, BRANCH_ID, SYSTEM_DELIMITER_ID, ACTIVE_BOOL, "
               "SYSTEM_ADMINISTRATOR_BOOL, SITE_ADMINISTRATOR_BOOL, SITE_ID, CONNECTING_TYPE_ID) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 4)");
  st.Bind(1, id).Bind(2, ToUtf8(user.name)).Bind(3, user.branchId).Bind(4, user.delimiterId);
  st.Bind(5, user.active ? 1 : 0).Bind(6, user.systemAdministrator ? 1 : 0).Bind(7, user.siteAdministrator ? 1 : 0);
  st.Bind(8, user.siteId).Run();
  const int rolesTable = FindSystemTable("USERS_ROLES")->id;
  Statement role(db, "INSERT INTO USERS_ROLES (USER_ROLE_ID, USER_ID, ROLE_ID) VALUES (?, ?, ?)");
  for (std::int64_t r : user.roles) {
    role.Reset();
    role.Bind(1, NextId(db, rolesTable)).Bind(2, id).Bind(3, r).Run();
  }
  const int delimitersTable = FindSystemTable("USERS_SYSTEM_DELIMITERS")->id;
  Statement delimiter(db,
                      "INSERT INTO USERS_SYSTEM_DELIMITERS (USER_SYSTEM_DELIMITER_ID, USER_ID, SYSTEM_DELIMITER_ID) "
                      "VALUES (?, ?, ?)");
  for (std::int64_t d : user.delimiters) {
    delimiter.Reset();
    delimiter.Bind(1, NextId(db, delimitersTable)).Bind(2, id).Bind(3, d).Run();
  }
  return id;
}

void StorePassword(Database& db, std::int64_t userId, const String& password, std::optional<TDateTime> expiresAt,
                   int rounds) {
  if (password.empty()) throw Exception(u"Пароль не может быть пустым");
  if (rounds <= 0) rounds = kHashIterations;
  const auto hold = db.Lock();  // the change and its count together
  const std::string salt = RandomBytes(kSaltBytes);
  const std::string hash = Derive(ToUtf8(password), salt, rounds);
  const auto* h = reinterpret_cast<const unsigned char*>(hash.data());
  const auto* s = reinterpret_cast<const unsigned char*>(salt.data());
  Statement st(db, "UPDATE USERS SET PASSWORD_HASH = ?, PASSWORD_SALT = ?, PASSWORD_EXPIRES_AT = ? WHERE USER_ID = ?");
  st.Bind(1, std::string(kHashScheme) + "$" + std::to_string(rounds) + "$" + Hex(h, hash.size()));
  st.Bind(2, Hex(s, salt.size()));
  if (expiresAt)
    st.Bind(3, DateTimeToSql(*expiresAt));
  else
    st.BindNull(3);
  st.Bind(4, userId).Run();
  if (db.Changes() != 1) throw Exception(u"Пользователь не найден");
}

std::optional<std::int64_t> FindUser(Database& db, const String& name) {
  Statement st(db, "SELECT USER_ID FROM USERS WHERE DISTINGUISHED_NAME = ?");
  st.Bind(1, ToUtf8(name));
  if (!st.Step()) return std::nullopt;
  return st.Int64(0);
}

std::int64_t CheckPassword(Database& db, const String& name, const String& password, const String& newPassword,
                           TDateTime now) {
  Statement st(db,
               "SELECT USER_ID, PASSWORD_HASH, PASSWORD_SALT, ACTIVE_BOOL, ACTIVATE_AT, DEACTIVATE_AT, "
               "PASSWORD_EXPIRES_AT FROM USERS WHERE DISTINGUISHED_NAME = ?");
  st.Bind(1, ToUtf8(name));
  const bool found = st.Step();
  if (!found || st.IsNull(1) || !PasswordMatches(ToUtf8(password), st.Text(1), st.Text(2))) {
    // The same work for an unknown name, so that the answer's timing does not tell names apart.
    if (!found) PasswordMatches(ToUtf8(password), std::string(kHashScheme) + "$" + std::to_string(kHashIterations) + "$" +
                                                    std::string(kHashBytes * 2, '0'),
                                std::string(kSaltBytes * 2, '0'));
    // The client shows the code's own sentence; a text here would only repeat it.
    throw ESecurityRefusal(kWrongPassword, String());
  }
  const std::int64_t id = st.Int64(0);
  if (st.Int64(3) == 0 || After(st, 4, now) || Before(st, 5, now))
    throw ESecurityRefusal(kUserInactive, String());
  const bool expired = Before(st, 6, now);
  st.Reset();
  if (!newPassword.empty()) {
    StorePassword(db, id, newPassword);
  } else if (expired) {
    throw ESecurityRefusal(kPasswordExpired, String());
  }
  return id;
}

void SetUserPassword(Database& db, std::int64_t callerId, std::int64_t userId, const String& name,
                     const String& password, const String& oldPassword) {
  std::int64_t target = userId;
  if (target == 0) {
    if (name.empty()) {
      target = callerId;
    } else {
      const auto found = FindUser(db, name);
      if (!found) throw Exception(u"Пользователь не найден");
      target = *found;
    }
  }
  if (target == callerId) {
    Statement st(db, "SELECT PASSWORD_HASH, PASSWORD_SALT FROM USERS WHERE USER_ID = ?");
    st.Bind(1, callerId);
    if (!st.Step() || st.IsNull(0) || !PasswordMatches(ToUtf8(oldPassword), st.Text(0), st.Text(1)))
      throw ESecurityRefusal(kWrongPassword, u"Неверный пароль");
  } else {
    Statement st(db, "SELECT SYSTEM_ADMINISTRATOR_BOOL FROM USERS WHERE USER_ID = ?");
    st.Bind(1, callerId);
    if (!st.Step() || st.Int64(0) != 1)
      throw ESecurityRefusal(kNotAllowed, u"Недостаточно прав для смены пароля другого пользователя");
  }
  const int least = PasswordMinLength(db);
  if (static_cast<int>(password.size()) < least)
    throw Exception(u"Пароль слишком короткий: нужно не менее " + IntToStr(least) + u" символов");
  StorePassword(db, target, password);
}

void RequireUniqueUserName(Database& db, std::int64_t userId) {
  Statement own(db, "SELECT DISTINGUISHED_NAME FROM USERS WHERE USER_ID = ?");
  own.Bind(1, userId);
  if (!own.Step() || own.IsNull(0)) return;
  const String name = AnsiUpperCase(Text(own.Text(0)));
  Statement others(db, "SELECT DISTINGUISHED_NAME FROM USERS WHERE USER_ID <> ? AND DISTINGUISHED_NAME IS NOT NULL");
  others.Bind(1, userId);
  while (others.Step())
    if (AnsiUpperCase(Text(others.Text(0))) == name)
      throw Exception(u"Пользователь с именем \"" + Text(own.Text(0)) + u"\" уже есть");
}

std::vector<Delimiter> UserDelimiters(Database& db, const String& userName) {
  std::vector<Delimiter> out;
  Statement st = userName.empty()
                     ? Statement(db, "SELECT SYSTEM_DELIMITER_ID, SYSTEM_DELIMITER FROM SYSTEM_DELIMITER "
                                     "ORDER BY SYSTEM_DELIMITER_ID")
                     : Statement(db,
                                 "SELECT d.SYSTEM_DELIMITER_ID, d.SYSTEM_DELIMITER FROM SYSTEM_DELIMITER d "
                                 "JOIN USERS_SYSTEM_DELIMITERS ud ON ud.SYSTEM_DELIMITER_ID = d.SYSTEM_DELIMITER_ID "
                                 "JOIN USERS u ON u.USER_ID = ud.USER_ID WHERE u.DISTINGUISHED_NAME = ? "
                                 "ORDER BY d.SYSTEM_DELIMITER_ID");
  if (!userName.empty()) st.Bind(1, ToUtf8(userName));
  while (st.Step()) out.push_back({st.Int64(0), Text(st.Text(1))});
  return out;
}

std::string NewSessionId() {
  const std::string bytes = RandomBytes(16);
  return Hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

namespace {

double Setting(Database& db, const char* name, double fallback) {
  Statement st(db, "SELECT SETTING_VALUE FROM SERVER_SETTINGS WHERE SETTING_NAME = ?");
  st.Bind(1, name);
  if (!st.Step() || st.IsNull(0)) return fallback;
  const std::string text = st.Text(0);
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0' && std::isfinite(v) && v >= 0 && v <= 1e9 ? v : fallback;
}

constexpr double kSecondsPerDay = 86400;

std::string Before(TDateTime now, double seconds) { return DateTimeToSql(now - seconds / kSecondsPerDay); }

// Whether a user's name is refused for its recent failures.
bool LockedOut(Database& db, std::int64_t userId, const LogonLimits& limits, TDateTime now) {
  Statement st(db, "SELECT 1 FROM LOGON_FAILURES WHERE USER_ID = ? AND FAILURES >= ? AND LAST_FAILURE_AT > ?");
  st.Bind(1, userId).Bind(2, limits.failures).Bind(3, Before(now, limits.lockSeconds));
  return limits.failures > 0 && st.Step();
}

// A refused password of a known user; an old run of failures starts again at one.
void CountFailure(Database& db, std::int64_t userId, const LogonLimits& limits, TDateTime now) {
  Statement st(db,
               "INSERT INTO LOGON_FAILURES (USER_ID, FAILURES, LAST_FAILURE_AT) VALUES (?1, 1, ?2) "
               "ON CONFLICT (USER_ID) DO UPDATE SET FAILURES = CASE WHEN LAST_FAILURE_AT > ?3 THEN FAILURES + 1 "
               "ELSE 1 END, LAST_FAILURE_AT = ?2");
  st.Bind(1, userId).Bind(2, DateTimeToSql(now)).Bind(3, Before(now, limits.lockSeconds)).Run();
}

}  // namespace

int PasswordMinLength(Database& db) { return static_cast<int>(Setting(db, "PASSWORD_MIN_LENGTH", 8)); }

LogonLimits ReadLogonLimits(Database& db) {
  LogonLimits limits;
  limits.waitSeconds = Setting(db, "LOGON_WAIT_SECONDS", limits.waitSeconds);
  limits.failures = static_cast<int>(Setting(db, "LOGON_FAILURES_LIMIT", limits.failures));
  limits.lockSeconds = Setting(db, "LOGON_LOCK_SECONDS", limits.lockSeconds);
  limits.waitingLogons = static_cast<int>(Setting(db, "LOGON_WAITING_LIMIT", limits.waitingLogons));
  return limits;
}

std::string OpenSession(Database& db, const ConnectRequest& request, TDateTime now) {
  const LogonLimits limits = ReadLogonLimits(db);
  {
    Statement expired(db, "DELETE FROM SESSIONS WHERE STATE = ? AND CONNECTED_AT < ?");
    expired.Bind(1, static_cast<int>(kWaiting)).Bind(2, Before(now, limits.waitSeconds)).Run();
    Statement oldest(db,
                     "DELETE FROM SESSIONS WHERE SESSION_HASH IN (SELECT SESSION_HASH FROM SESSIONS WHERE STATE = ?1 "
                     "ORDER BY CONNECTED_AT DESC LIMIT -1 OFFSET ?2)");
    oldest.Bind(1, static_cast<int>(kWaiting)).Bind(2, std::max(limits.waitingLogons - 1, 0)).Run();
  }
  const std::string id = NewSessionId();
  Statement st(db,
               "INSERT INTO SESSIONS (SESSION_HASH, CONNECT_NAME, STATE, ADDRESS, MAC_ADDRESS, LANGUAGE, "
               "SYSTEM_DELIMITER_ID, CONNECT_TYPE, CONNECTED_AT) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  st.Bind(1, SessionHash(id)).Bind(2, ToUtf8(request.connectName)).Bind(3, static_cast<int>(kWaiting));
  st.Bind(4, ToUtf8(request.address)).Bind(5, ToUtf8(request.macAddress)).Bind(6, ToUtf8(request.language));
  st.Bind(7, request.delimiterId).Bind(8, request.connectType).Bind(9, DateTimeToSql(now)).Run();
  return id;
}

SessionInfo AuthenticateSession(Database& db, const std::string& sessionId, const String& password,
                                const String& newPassword, TDateTime now) {
  const std::string hash = SessionHash(sessionId);
  const LogonLimits limits = ReadLogonLimits(db);
  Statement st(db,
               "SELECT CONNECT_NAME, SYSTEM_DELIMITER_ID FROM SESSIONS WHERE SESSION_HASH = ? AND STATE = ? "
               "AND CONNECTED_AT >= ?");
  st.Bind(1, hash).Bind(2, static_cast<int>(kWaiting)).Bind(3, Before(now, limits.waitSeconds));
  if (!st.Step()) {
    st.Reset();
    Statement forget(db, "DELETE FROM SESSIONS WHERE SESSION_HASH = ? AND STATE = ?");
    forget.Bind(1, hash).Bind(2, static_cast<int>(kWaiting)).Run();
    throw ESecurityRefusal(kSessionUnknown, u"Сеанс не найден");
  }
  const String name = Text(st.Text(0));
  const auto delimiter = OptionalInt(st, 1);
  st.Reset();
  const auto known = FindUser(db, name);
  // A refusal leaves nothing of the attempt (a new password given with it included, and the
  // session itself) but the count of failures.
  Transaction tx(db);
  bool wrongPassword = false;
  try {
    if (known && LockedOut(db, *known, limits, now))
      throw ESecurityRefusal(kWrongPassword, u"Неверное имя пользователя или пароль");
    std::int64_t userId = 0;
    try {
      userId = CheckPassword(db, name, password, newPassword, now);
    } catch (const ESecurityRefusal& e) {
      wrongPassword = e.Code() == kWrongPassword;
      throw;
    }
    if (delimiter) {
      // A user with listed delimiters logs on only under one of them.
      Statement allowed(db,
                        "SELECT count(*), coalesce(sum(SYSTEM_DELIMITER_ID = ?), 0) FROM USERS_SYSTEM_DELIMITERS "
                        "WHERE USER_ID = ?");
      allowed.Bind(1, *delimiter).Bind(2, userId);
      allowed.Step();
      if (allowed.Int64(0) > 0 && allowed.Int64(1) == 0)
        throw ESecurityRefusal(kNotAllowed, u"Учетный разделитель недоступен пользователю");
    }
    Statement open(db, "UPDATE SESSIONS SET STATE = ?, USER_ID = ? WHERE SESSION_HASH = ?");
    open.Bind(1, static_cast<int>(kOpen)).Bind(2, userId).Bind(3, hash).Run();
    Statement forgiven(db, "DELETE FROM LOGON_FAILURES WHERE USER_ID = ?");
    forgiven.Bind(1, userId).Run();
    tx.Commit();
  } catch (const ESecurityRefusal&) {
    tx.Rollback();
    if (wrongPassword && known) CountFailure(db, *known, limits, now);
    Statement forget(db, "DELETE FROM SESSIONS WHERE SESSION_HASH = ?");
    forget.Bind(1, hash).Run();
    throw;
  }
  return RequireSession(db, sessionId);
}

SessionInfo RequireSession(Database& db, const std::string& sessionId) {
  Statement st(db,
               "SELECT USER_ID, CONNECT_NAME, ADDRESS, MAC_ADDRESS, LANGUAGE, SYSTEM_DELIMITER_ID, CONNECT_TYPE, "
               "CONNECTED_AT FROM SESSIONS WHERE SESSION_HASH = ? AND STATE = ?");
  st.Bind(1, SessionHash(sessionId)).Bind(2, static_cast<int>(kOpen));
  if (sessionId.empty() || !st.Step()) throw ESecurityRefusal(kSessionUnknown, u"Сеанс не найден");
  SessionInfo s;
  s.sessionHash = SessionHash(sessionId);
  s.userId = st.Int64(0);
  s.connectName = Text(st.Text(1));
  s.address = Text(st.Text(2));
  s.macAddress = Text(st.Text(3));
  s.language = Text(st.Text(4));
  s.delimiterId = OptionalInt(st, 5);
  s.connectType = static_cast<int>(st.Int64(6));
  TrySqlToDateTime(st.Text(7), s.connectedAt);
  return s;
}

void CloseSession(Database& db, const std::string& sessionId, TDateTime now) {
  Statement st(db, "UPDATE SESSIONS SET STATE = ?, CLOSED_AT = ? WHERE SESSION_HASH = ? AND STATE <> ?");
  st.Bind(1, static_cast<int>(kClosed)).Bind(2, DateTimeToSql(now)).Bind(3, SessionHash(sessionId));
  st.Bind(4, static_cast<int>(kClosed)).Run();
}

ConnectionInformation GetConnectionInformation(Database& db, const std::string& sessionId) {
  const SessionInfo session = RequireSession(db, sessionId);
  Statement st(db,
               "SELECT SITE_ADMINISTRATOR_BOOL, SYSTEM_ADMINISTRATOR_BOOL, SITE_ID, BRANCH_ID, SYSTEM_DELIMITER_ID "
               "FROM USERS WHERE USER_ID = ?");
  st.Bind(1, session.userId);
  if (!st.Step()) throw ESecurityRefusal(kSessionUnknown, u"Сеанс не найден");
  ConnectionInformation info;
  info.siteAdministrator = st.Int64(0) == 1;
  info.systemAdministrator = st.Int64(1) == 1;
  info.siteId = OptionalInt(st, 2);
  info.branchId = OptionalInt(st, 3);
  info.userId = session.userId;
  // The delimiter chosen at logon wins over the user's own.
  info.delimiterId = session.delimiterId ? session.delimiterId : OptionalInt(st, 4);
  return info;
}

}  // namespace serverdb
