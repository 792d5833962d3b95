#include "ServerDbTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <filesystem>
#include <set>
#include <unistd.h>

using namespace serverdb;
using namespace serverdb_test;

namespace {

void Exec1(Database& db, const char* sql, std::int64_t id) {
  Statement st(db, sql);
  st.Bind(1, id).Run();
}

}  // namespace

TEST(ServerDb, PasswordRules) {
  struct Case {
    const char* what;
    std::function<void(Database&, std::int64_t)> prepare;  // given petrov's id
    String name, password, newPassword;
    int code;
  } cases[] = {
      {"right password", nullptr, u"petrov", u"секрет", u"", 0},
      {"name in another letter case", nullptr, u"PETROV", u"секрет", u"", 0},
      {"wrong password", nullptr, u"petrov", u"Секрет", u"", kWrongPassword},
      {"empty password", nullptr, u"petrov", u"", u"", kWrongPassword},
      {"unknown user answers as a wrong password", nullptr, u"nobody", u"секрет", u"", kWrongPassword},
      {"user without a password",
       [](Database& db, std::int64_t id) { Exec1(db, "UPDATE USERS SET PASSWORD_HASH = NULL WHERE USER_ID = ?", id); }, u"petrov", u"", u"", kWrongPassword},
      {"inactive", [](Database& db, std::int64_t id) { Exec1(db, "UPDATE USERS SET ACTIVE_BOOL = 0 WHERE USER_ID = ?", id); }, u"petrov", u"секрет", u"", kUserInactive},
      {"inactive, wrong password tells nothing", [](Database& db, std::int64_t id) { Exec1(db, "UPDATE USERS SET ACTIVE_BOOL = 0 WHERE USER_ID = ?", id); }, u"petrov", u"x", u"", kWrongPassword},
      {"not yet active", [](Database& db, std::int64_t id) { Exec1(db, "UPDATE USERS SET ACTIVATE_AT = '2025-07-01 00:00:00' WHERE USER_ID = ?", id); }, u"petrov", u"секрет", u"", kUserInactive},
      {"deactivated", [](Database& db, std::int64_t id) { Exec1(db, "UPDATE USERS SET DEACTIVATE_AT = '2025-06-15 11:00:00' WHERE USER_ID = ?", id); }, u"petrov", u"секрет", u"", kUserInactive},
      {"within its dates", [](Database& db, std::int64_t id) { Exec1(db, "UPDATE USERS SET ACTIVATE_AT = '2025-01-01 00:00:00', "
                          "DEACTIVATE_AT = '2025-12-31 00:00:00' WHERE USER_ID = ?", id); }, u"petrov", u"секрет", u"", 0},
      {"expired password", [](Database& db, std::int64_t id) { StorePassword(db, id, u"секрет", kNow - 1); },
       u"petrov", u"секрет", u"", kPasswordExpired},
      {"expired password replaced at logon", [](Database& db, std::int64_t id) {
         StorePassword(db, id, u"секрет", kNow - 1);
       }, u"petrov", u"секрет", u"новый", 0},
      {"expiring later", [](Database& db, std::int64_t id) { StorePassword(db, id, u"секрет", kNow + 1); },
       u"petrov", u"секрет", u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seeded seeded;
    if (c.prepare) c.prepare(seeded.db, seeded.petrovId);
    std::int64_t id = 0;
    EXPECT_EQ(CodeOf([&] { id = CheckPassword(seeded.db, c.name, c.password, c.newPassword, kNow); }), c.code);
    if (c.code == 0) {
      EXPECT_EQ(id, seeded.petrovId);
    }
    if (c.code == 0 && !c.newPassword.empty()) {
      // The new password replaced the old one and no longer expires.
      EXPECT_EQ(CodeOf([&] { CheckPassword(seeded.db, c.name, c.newPassword, u"", kNow); }), 0);
      EXPECT_EQ(CodeOf([&] { CheckPassword(seeded.db, c.name, c.password, u"", kNow); }), kWrongPassword);
    }
  }
}

TEST(ServerDb, PasswordsKeptOnlyAsSaltedHashes) {
  Seeded s;
  NewUser twin;
  twin.name = u"twin";
  const std::int64_t twinId = AddUser(s.db, twin);
  StorePassword(s.db, twinId, u"секрет");
  Statement st(s.db, "SELECT PASSWORD_HASH, PASSWORD_SALT FROM USERS WHERE USER_ID IN (?, ?) ORDER BY USER_ID");
  st.Bind(1, s.petrovId).Bind(2, twinId);
  ASSERT_TRUE(st.Step());
  const std::string hash1 = st.Text(0), salt1 = st.Text(1);
  ASSERT_TRUE(st.Step());
  // The same password, different salts, different hashes; the text itself is nowhere.
  EXPECT_NE(salt1, st.Text(1));
  EXPECT_NE(hash1, st.Text(0));
  EXPECT_EQ(hash1.find(rtl::StringToUtf8(u"секрет")), std::string::npos);
  EXPECT_EQ(hash1.rfind("pbkdf2-sha256$", 0), 0u);
  // Setting an empty password is refused and keeps the old one.
  EXPECT_THROW(StorePassword(s.db, s.petrovId, u""), Exception);
  EXPECT_EQ(CodeOf([&] { CheckPassword(s.db, u"petrov", u"секрет", u"", kNow); }), 0);
  // A damaged stored hash never lets anyone in.
  for (const char* damaged : {"", "pbkdf2-sha256$0$00", "md5$1$00", "pbkdf2-sha256$20000$zz", "pbkdf2-sha256$x$00"}) {
    Statement put(s.db, "UPDATE USERS SET PASSWORD_HASH = ? WHERE USER_ID = ?");
    put.Bind(1, damaged).Bind(2, s.petrovId).Run();
    EXPECT_EQ(CodeOf([&] { CheckPassword(s.db, u"petrov", u"секрет", u"", kNow); }), kWrongPassword) << damaged;
  }
}

TEST(ServerDb, SessionIdsRandomAndUnique) {
  std::set<std::string> ids;
  int ones = 0;
  constexpr int kCount = 2000;
  for (int i = 0; i < kCount; ++i) {
    const std::string id = NewSessionId();
    ASSERT_EQ(id.size(), 32u);
    ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    ids.insert(id);
    for (char c : id) ones += __builtin_popcount(static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10));
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCount));
  // 128 random bits each: the share of one bits stays close to a half (off by over 1% is a broken generator).
  const double share = static_cast<double>(ones) / (kCount * 128.0);
  EXPECT_NEAR(share, 0.5, 0.01);

  // Stored only as a digest: the database alone does not give a usable id.
  Seeded s;
  ConnectRequest request;
  request.connectName = u"petrov";
  const std::string id = OpenSession(s.db, request, kNow);
  Statement st(s.db, "SELECT SESSION_HASH FROM SESSIONS");
  ASSERT_TRUE(st.Step());
  EXPECT_NE(st.Text(0), id);
  EXPECT_EQ(st.Text(0).find(id), std::string::npos);
}

TEST(ServerDb, SessionLifecycle) {
  Seeded s;
  ConnectRequest request;
  request.connectName = u"petrov";
  request.address = u"127.0.0.1";
  request.language = u"1";
  request.delimiterId = 3;
  const std::string id = OpenSession(s.db, request, kNow);
  // Waiting for its password: no other call is served yet.
  EXPECT_EQ(CodeOf([&] { RequireSession(s.db, id); }), kSessionUnknown);
  const SessionInfo info = AuthenticateSession(s.db, id, u"секрет", u"", kNow);
  EXPECT_EQ(info.userId, s.petrovId);
  EXPECT_EQ(info.address, u"127.0.0.1");
  EXPECT_EQ(RequireSession(s.db, id).userId, s.petrovId);
  // Authenticated once only.
  EXPECT_EQ(CodeOf([&] { AuthenticateSession(s.db, id, u"секрет", u"", kNow); }), kSessionUnknown);

  const ConnectionInformation ci = GetConnectionInformation(s.db, id);
  EXPECT_EQ(ci.userId, s.petrovId);
  EXPECT_EQ(ci.branchId, 4);
  EXPECT_EQ(ci.delimiterId, 3);  // the one chosen at logon, not the user's own 2
  EXPECT_FALSE(ci.systemAdministrator);

  // Ids that are not this one, or no longer open.
  for (const std::string& other : {std::string(), id.substr(1), id + "0", NewSessionId()})
    EXPECT_EQ(CodeOf([&] { RequireSession(s.db, other); }), kSessionUnknown) << other;
  CloseSession(s.db, id, kNow);
  EXPECT_EQ(CodeOf([&] { RequireSession(s.db, id); }), kSessionUnknown);
  EXPECT_NO_THROW(CloseSession(s.db, id, kNow));

  // A refused password closes the session: one id, one guess.
  const std::string guess = OpenSession(s.db, request, kNow);
  EXPECT_EQ(CodeOf([&] { AuthenticateSession(s.db, guess, u"x", u"", kNow); }), kWrongPassword);
  EXPECT_EQ(CodeOf([&] { AuthenticateSession(s.db, guess, u"секрет", u"", kNow); }), kSessionUnknown);

  // A delimiter that is not the user's is refused, and a new password sent with it is not kept.
  request.delimiterId = 1;
  const std::string foreign = OpenSession(s.db, request, kNow);
  EXPECT_EQ(CodeOf([&] { AuthenticateSession(s.db, foreign, u"секрет", u"другой", kNow); }), kNotAllowed);
  EXPECT_EQ(CodeOf([&] { CheckPassword(s.db, u"petrov", u"секрет", u"", kNow); }), 0);
}

TEST(ServerDb, SetUserPasswordRights) {
  struct Case {
    const char* what;
    bool byAdmin;      // else petrov calls
    bool targetAdmin;  // else petrov is the target
    bool byName;       // the target named instead of given by id
    String oldPassword;
    int code;
  } cases[] = {
      {"own, right old password", false, false, false, u"секрет", 0},
      {"own by name", false, false, true, u"секрет", 0},
      {"own, wrong old password", false, false, false, u"нет", kWrongPassword},
      {"another user's, not an administrator", false, true, false, u"", kNotAllowed},
      {"another user's by name, not an administrator", false, true, true, u"Админ-пароль", kNotAllowed},
      {"administrator sets another user's", true, false, false, u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seeded s;
    const std::int64_t caller = c.byAdmin ? s.adminId : s.petrovId;
    const std::int64_t target = c.targetAdmin ? s.adminId : s.petrovId;
    const String targetName = c.targetAdmin ? u"admin" : u"petrov";
    EXPECT_EQ(CodeOf([&] {
                SetUserPassword(s.db, caller, c.byName ? 0 : target, c.byName ? targetName : u"", u"новый-пароль",
                                c.oldPassword);
              }),
              c.code);
    EXPECT_EQ(CodeOf([&] { CheckPassword(s.db, targetName, u"новый-пароль", u"", kNow); }),
              c.code == 0 ? 0 : kWrongPassword);
  }
  Seeded s;
  EXPECT_THROW(SetUserPassword(s.db, s.adminId, 0, u"nobody", u"x", u""), Exception);
}

TEST(ServerDb, DelimitersOfAUser) {
  Seeded s;
  auto names = [](const std::vector<Delimiter>& list) {
    std::vector<std::int64_t> ids;
    for (const Delimiter& d : list) ids.push_back(d.id);
    return ids;
  };
  EXPECT_EQ(names(UserDelimiters(s.db, u"petrov")), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(names(UserDelimiters(s.db, u"ADMIN")), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(names(UserDelimiters(s.db, u"")), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_TRUE(UserDelimiters(s.db, u"nobody").empty());
  EXPECT_EQ(UserDelimiters(s.db, u"petrov")[0].name, u"Алматинский филиал");
}

TEST(ServerDb, TwoServersOnOneFileShareUsersAndSessions) {
  const auto dir = std::filesystem::temp_directory_path() / ("serverdb-two-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "shared.db").string();
  {
    Database first(path);
    EnsureSchema(first);
    NewUser user;
    user.name = u"petrov";
    StorePassword(first, AddUser(first, user), u"секрет");
    Database second(path);
    EnsureSchema(second);
    // A session opened on one is known to the other, and a logoff on either ends it for both.
    ConnectRequest request;
    request.connectName = u"petrov";
    const std::string id = OpenSession(first, request, kNow);
    AuthenticateSession(second, id, u"секрет", u"", kNow);
    EXPECT_EQ(CodeOf([&] { RequireSession(first, id); }), 0);
    CloseSession(second, id, kNow);
    EXPECT_EQ(CodeOf([&] { RequireSession(first, id); }), kSessionUnknown);
    // A password changed through one holds on the other.
    SetUserPassword(second, *FindUser(second, u"petrov"), 0, u"", u"новый-пароль", u"секрет");
    EXPECT_EQ(CodeOf([&] { CheckPassword(first, u"petrov", u"новый-пароль", u"", kNow); }), 0);
  }
  std::filesystem::remove_all(dir);
}

TEST(ServerDb, LogonBookkeepingStaysBoundedAndGuessesLockTheName) {
  Seeded s;
  s.db.Exec("INSERT INTO SERVER_SETTINGS VALUES ('LOGON_FAILURES_LIMIT', '3'), ('LOGON_LOCK_SECONDS', '600'), "
            "('LOGON_WAIT_SECONDS', '60'), ('LOGON_WAITING_LIMIT', '50')");
  const TDateTime second = 1.0 / 86400;
  auto sessions = [&] { return QueryInt(s.db, "SELECT count(*) FROM SESSIONS").value_or(-1); };
  auto logon = [&](const char16_t* name, const char16_t* password, TDateTime at) {
    ConnectRequest request;
    request.connectName = name;
    const std::string id = OpenSession(s.db, request, at);
    return CodeOf([&] { AuthenticateSession(s.db, id, password, u"", at); });
  };

  // Connects that never send their password are forgotten after their time, and never pile up.
  ConnectRequest request;
  request.connectName = u"petrov";
  const std::string late = OpenSession(s.db, request, kNow);
  EXPECT_EQ(CodeOf([&] { AuthenticateSession(s.db, late, u"секрет", u"", kNow + 61 * second); }), kSessionUnknown);
  for (int i = 0; i < 120; ++i) OpenSession(s.db, request, kNow + 100 * second);
  EXPECT_EQ(sessions(), 50);
  OpenSession(s.db, request, kNow + 200 * second);
  EXPECT_EQ(sessions(), 1);
  // A refused logon leaves no session behind.
  EXPECT_EQ(logon(u"petrov", u"x", kNow + 200 * second), kWrongPassword);
  EXPECT_EQ(sessions(), 1);

  // Each new session is one more guess until the name is locked: then the right password gets
  // the same answer as a wrong one, until the lock runs out. Other names are not touched.
  struct Step {
    const char16_t* name;
    const char16_t* password;
    double atSecond;
    int code;
  } steps[] = {
      {u"petrov", u"x", 300, kWrongPassword},     // two failures with the one above
      {u"petrov", u"y", 301, kWrongPassword},     // three: locked
      {u"petrov", u"секрет", 302, kWrongPassword},
      {u"admin", u"Админ-пароль", 303, 0},
      {u"nobody", u"x", 304, kWrongPassword},
      {u"petrov", u"секрет", 301 + 601, 0},       // the lock ran out; success forgets the failures
      {u"petrov", u"x", 910, kWrongPassword},
      {u"petrov", u"секрет", 911, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.atSecond);
    EXPECT_EQ(logon(step.name, step.password, kNow + step.atSecond * second), step.code);
  }
  EXPECT_EQ(QueryInt(s.db, "SELECT count(*) FROM LOGON_FAILURES").value_or(-1), 0);
}
