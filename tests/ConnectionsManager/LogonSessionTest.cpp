// The logon session against the server double over real Ice on loopback, the double answering from
// its database: password logons, certificate logons with and without the protected session, the
// security answers, the password change, log-off, broken answers, the version check and the new
// program file, and the log holding none of the secrets.

#include "DemoTemplate.h"
#include "UpdateTestSupport.h"

#include "../Crypto/CryptoTestSupport.h"
#include "../ServiceClients/StoreTestSupport.h"

#include "ConnectionsManager/LogonSession.h"
#include "Platform/Win/Directory.h"
#include "Transport/SecurityStatus.h"
#include "Utils/System/LoadingProgress.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Text/StringUtils.h"
#include "server/LogonService.h"
#include "server/db/Demo.h"
#include "server/db/Schema.h"
#include "server/db/Users.h"
#include "server/db/Version.h"

namespace logon_test {

// The demo database is loaded with this password, and the tests type it for ivanova, petrov,
// sidorov, blocked and admin alike. It mixes Cyrillic letters, a space and a digit, so it differs
// between UTF-8, ANSI and UTF-16, which the log test relies on.
const String kPassword = u"Верный-пароль 1";

// The double with its database and logon, the client side, the main data module, the store.
struct LogonScope {
  // The database is filled before the logon service is built on it, and the service is registered
  // with the double before a store can send anything. The global dmMain is swapped for this
  // scope's module and the old pointer kept, so scopes in one test body follow each other without
  // leaving a dangling global.
  explicit LogonScope(TSystemSettings& settings, server::LogonSettings logonSettings = {})
      : settings(settings), module(new TdmMain(nullptr)) {
    serverdb::DemoOptions demo;
    demo.password = kPassword;
    LoadDemo(db, demo);
    logon = std::make_unique<server::LogonService>(db, std::move(logonSettings));
    logon->Register(client.server);
    saved = dmMain;
    dmMain = module.get();
  }
  // The body runs before the members are destroyed, so the store instance is released while the
  // crypto operator and manager it was given from client still exist. dmMain is put back before
  // module deletes the object it points to.
  ~LogonScope() {
    TClientStoreConnectionManager::ReleaseInstance();
    dmMain = saved;
  }

  // Without arguments the store gets the client side's own crypto operator and no certificate
  // operator, which is enough for a password logon. An empty program leaves the store's own
  // ProgramPath as it is.
  std::shared_ptr<TClientStoreConnectionManager> Store(TCryptoOperator* crypto = nullptr,
                                                       TCertificateOperator* certificates = nullptr,
                                                       const String& program = String()) {
    auto store = TClientStoreConnectionManager::Create(crypto != nullptr ? crypto : &client.crypto, certificates,
                                                       client.ReLogon(), &settings);
    if (!program.empty()) store->Updates()->ProgramPath = program;
    store->Updates()->ClientVersion = u"1.0.0.1";
    store->attach(client.manager.get());
    store->activate(client.manager.get());
    return store;
  }

  // The user types the password (and a new one when given) and presses OK.
  void TypeAtNextDialog(const String& password, const String& newPassword = String()) {
    // This only queues a step; it runs later, when the logon opens its dialog, so it must be
    // called before Logon. The strings are captured by copy because the caller's may be gone by
    // then. A form other than TfrmLogon makes the reference cast throw std::bad_cast.
    client.ui.OnModal([password, newPassword](TCustomForm& form) {
      auto& f = dynamic_cast<TfrmLogon&>(form);
      f.edtPassword->SetText(password);
      if (!newPassword.empty()) {
        f.btnAdditional->Click();
        f.edtNewPassword->SetText(newPassword);
        f.edtNewPasswordConfirm->SetText(newPassword);
      }
      f.btnOk->Click();
    });
  }

  // Names come in the order the double received them and cover everything since the last
  // ClearRequests, so requests sent by the store's activation are included as well.
  std::vector<std::string> Operations() const {
    std::vector<std::string> ops;
    for (const server::Request& r : client.server.Requests()) ops.push_back(r.operation);
    return ops;
  }

  TSystemSettings& settings;
  // Each scope has a fresh in-memory database. The order of the members matters: they are
  // destroyed from the bottom up, so client with its server goes before logon, and logon goes
  // before the database it works on.
  serverdb::Database db{":memory:"};
  std::unique_ptr<server::LogonService> logon;
  store_test::ClientSide client;
  std::unique_ptr<TdmMain> module;
  TdmMain* saved = nullptr;
};

// A certificate holder's client side: the user's certificate in the store, the key container and
// the project's provider.
struct CertificateSide {
  CertificateSide() {
    env.PutCertificate("operator1.pem", "operator1.pem");
    env.PutContainer("profile%3A%2F%2Fadmin.pem", "user1.key.pem");
    certificates.KeyExchangeAlgId = transport::kTumarKeyAlgorithm;
  }
  crypto_test::Environment env;
  // Must stay above crypto and certificates: both are initialised from settings.Get(), and members
  // are built in the order of declaration.
  crypto_test::Settings settings;
  TCryptoOperator crypto{settings.Get()};
  TCertificateOperator certificates{settings.Get(), std::make_shared<win::TFakeDirectory>()};
};

// The double then answers with the given connect type and the same certificate whatever the user's
// name. In these tests 3 is a password logon, 2 a certificate logon without the protected session
// and 0 one with it.
server::LogonSettings CertificateLogon(int connectType) {
  server::LogonSettings s;
  // Captured by value, since the function object is called long after this function has returned.
  s.connectTypeOf = [connectType](const String&) { return connectType; };
  s.certificateOf = [](const String&) { return crypto_test::Fixture("operator1.der"); };
  s.certificateSubject = u"Operator1";
  return s;
}

}  // namespace logon_test

TEST_F(ConnectionsManager, LogonWithPasswordFillsTheSession) {
  logon_test::LogonScope s(*settings_);
  // The dialog takes the user's name from this setting, so the queued step has to type only the
  // password. It must be written before Logon.
  settings_->Write(connections::kDistinguishedNameSetting, u"ivanova");
  auto store = s.Store(nullptr, nullptr, program_);
  EXPECT_TRUE(store->GetSessionId().empty());
  s.TypeAtNextDialog(logon_test::kPassword);
  ASSERT_TRUE(store->Logon(false)) << testing::PrintToString(s.client.Shown());

  // What the requests carried.
  const auto packetOf = [&](const char* operation) {
    // Returns the first request of that name, or an empty string if there was none. The re-logon
    // below needs the last Connect and therefore uses a loop of its own.
    for (const server::Request& r : s.client.server.Requests())
      if (r.operation == operation) return AnsiString(r.message->Data.begin(), r.message->Data.end());
    return AnsiString();
  };
  // TPacker is given a pointer to the text, so the text is held in a named variable that lives as
  // long as the packer.
  AnsiString connectText = packetOf("Connect");
  TPacker connect(&connectText);
  EXPECT_EQ(connect.GetString(u"ConnectName"), u"ivanova");
  // The client sends 0 here although the session ends up with type 3: the type that counts is the
  // one in the server's answer.
  EXPECT_EQ(connect.GetInteger(u"ConnectType"), 0);
  EXPECT_EQ(connect.GetInteger(u"Language"), 1);
  EXPECT_EQ(connect.GetInteger(u"SystemDelimiter"), 2);
  AnsiString continueText = packetOf("ConnectContinue");
  TPacker next(&continueText);
  EXPECT_EQ(next.GetString(u"Parameter"), logon_test::kPassword);
  EXPECT_EQ(next.GetString(u"Parameter2"), u"");
  EXPECT_EQ(next.GetInteger(u"Step"), 1);
  // A password logon has no certificate, so the serial number is sent empty both as bytes and as
  // hex text.
  EXPECT_TRUE(next.FindParameter(u"CertSerial")->Bytes.empty());
  EXPECT_EQ(next.GetString(u"CertSerialHex"), u"");
  EXPECT_EQ(next.GetString(u"Client_Version"), u"1.0.0.1");
  EXPECT_EQ(next.GetDateTime(u"Client_Version_Date"), kProgramDate);

  // A reference, not a copy: after the re-logon below it shows the new session. That is why the
  // first session id is copied into a string before logging on again.
  const TConnectionInformation& session = store->Session;
  EXPECT_EQ(session.SessionId.size(), 32u);
  EXPECT_EQ(session.ConnectType, 3);
  EXPECT_EQ(session.ConnectName, u"ivanova");
  // With a password logon this field repeats the connect name; a certificate logon puts the
  // certificate's subject here instead.
  EXPECT_EQ(session.Certificate, u"ivanova");
  EXPECT_EQ(session.UserID, static_cast<double>(*serverdb::FindUser(s.db, u"ivanova")));
  EXPECT_EQ(session.SystemDelimiterID, 2);  // the only one, chosen in the dialog
  EXPECT_EQ(session.BranchID, serverdb::QueryInt(s.db, "SELECT BRANCH_ID FROM USERS WHERE DISTINGUISHED_NAME = 'ivanova'"));
  EXPECT_EQ(session.Language, 1);
  EXPECT_FALSE(session.SystemAdministrator);
  EXPECT_TRUE(session.CertSerial.empty());
  EXPECT_FALSE(session.Address.empty());
  EXPECT_TRUE(store->LoggedOn);
  EXPECT_TRUE(store->IsConnected());
  EXPECT_EQ(store->GetSessionId(), rtl::StringToAnsi(session.SessionId));
  EXPECT_EQ(store->GetUserName(), u"ivanova");
  // The typed password must not stay in the store once the logon is over. The failing and
  // cancelled logons in the other tests check the same.
  EXPECT_TRUE(store->Password.empty());
  EXPECT_EQ(session.ServerName, u"Основной");
  EXPECT_NE(Application->Title().find(u"(Сервер - \"Основной\")"), String::npos) << rtl::StringToUtf8(Application->Title());
  const std::vector<std::string> expected = {"GetNewVersion",  "GetSystemDelimiter",       "Connect",
                                             "ConnectContinue", "GetVersionInformation", "GetConnectionInformation"};
  // The first activation only writes the update setting; the dialog asked for the delimiters.
  std::vector<std::string> ops = s.Operations();
  // GetNewVersion is left out on both sides: erased from the received list and skipped in the
  // expected one by begin() + 1. What remains must match exactly, in order and number.
  std::erase(ops, "GetNewVersion");
  EXPECT_EQ(ops, std::vector<std::string>(expected.begin() + 1, expected.end()));

  // A re-logon: the old session is closed first, the dialog keeps the name and sends language 1.
  const String first = session.SessionId;
  s.TypeAtNextDialog(logon_test::kPassword);
  ASSERT_TRUE(store->Logon(true));
  EXPECT_NE(session.SessionId, first);
  // The id from before the re-logon must be dead on the server as well, not merely replaced in the
  // client.
  EXPECT_THROW(serverdb::RequireSession(s.db, rtl::StringToUtf8(first)), serverdb::ESecurityRefusal);
  // Each Connect overwrites the text, so after the loop it holds the last one, which is the
  // re-logon's.
  AnsiString againText;
  for (const server::Request& r : s.client.server.Requests())
    if (r.operation == "Connect") againText.assign(r.message->Data.begin(), r.message->Data.end());
  TPacker again(&againText);
  EXPECT_EQ(again.GetString(u"ConnectName"), u"ivanova");
  EXPECT_EQ(again.GetInteger(u"Language"), 1);
  EXPECT_EQ(again.GetInteger(u"SystemDelimiter"), 2);

  // Alerts: the reply's data as it came, the request carrying the session.
  const std::string alerts = "PreviewText:Новый убыток\nTable_id:114\nPk_id:3001\n\n";
  server::Message alertReply;
  alertReply.Data.assign(alerts.begin(), alerts.end());
  // The scripted answer stands in for the double's own reply to the next GetAlerts, so the text
  // compared below is known byte for byte.
  s.client.server.ScriptNext(server::Service::ConnectionManager, "GetAlerts", server::Answer::Reply(alertReply));
  EXPECT_EQ(store->GetAlerts(), alerts);
  EXPECT_EQ(s.client.server.Requests().back().message->Header, rtl::StringToUtf8(session.SessionId));

  // Log-off: the server closes the session; a call in it is answered 103 from then on, which logs on
  // again through the dialog (cancelled here, which ends the program).
  EXPECT_TRUE(store->Disconnect());
  EXPECT_THROW(serverdb::RequireSession(s.db, rtl::StringToUtf8(session.SessionId)), serverdb::ESecurityRefusal);
  // The cancel step has to be queued before the call, because the refused request opens the logon
  // dialog from inside GetConnectionInformation.
  s.client.ui.OnModal([](TCustomForm& f) { f.SetModalResult(mrCancel); });
  EXPECT_FALSE(store->GetConnectionInformation());
  EXPECT_EQ(s.client.terminations, std::vector<int>{kExitSecurityAnswer});
  // A step still queued would mean that an expected dialog never opened.
  EXPECT_EQ(s.client.ui.PendingSteps(), 0);
}

// Each case gets its own scope, and so its own database and store, but settings_ and
// SecurityRetryCount are shared between the cases and have to be set again every time round the
// loop.
TEST_F(ConnectionsManager, LogonDecisionsAgainstTheDouble) {
  struct Case {
    const char* what;
    const char16_t* user;
    // Runs before Logon and only queues what the dialogs will do; check runs after Logon and looks
    // at the outcome.
    std::function<void(logon_test::LogonScope&)> script;  // the user at the dialogs, the double's answers
    server::LogonSettings settings;
    bool result;
    std::vector<int> terminations;
    // Only the end of the request list is compared, so a case names just the operations that
    // matter to it. An empty list has a meaning of its own: no Connect may have been sent at all.
    std::vector<std::string> lastOperations;  // the double's last requests, in order
    std::function<void(logon_test::LogonScope&, TClientStoreConnectionManager&)> check;
  };
  server::LogonSettings typeOne;
  typeOne.connectTypeOf = [](const String&) { return 1; };
  server::LogonSettings serials;
  // Four of these ten characters are question marks; the session must keep the other six as
  // 0A1B2C.
  serials.allowedSerials = u"?0A1B?2C??";

  const std::vector<Case> cases = {
      {"cancel sends nothing", u"ivanova",
       [](logon_test::LogonScope& s) { s.client.ui.OnModal([](TCustomForm& f) { f.SetModalResult(mrCancel); }); },
       {}, false, {}, {}, nullptr},
      {"ConnectType 1 ends after Connect", u"ivanova",
       [](logon_test::LogonScope& s) { s.TypeAtNextDialog(logon_test::kPassword); }, typeOne, false, {}, {"Connect"},
       [](logon_test::LogonScope&, TClientStoreConnectionManager& store) {
         // The logon returns false and stops before ConnectContinue, yet the type from the answer
         // is already stored in the session and the program is not ended.
         EXPECT_EQ(store.Session.ConnectType, 1);
         EXPECT_TRUE(store.Password.empty());
       }},
      {"AllowedSerials without question marks", u"ivanova",
       [](logon_test::LogonScope& s) { s.TypeAtNextDialog(logon_test::kPassword); }, serials, true, {},
       {"GetConnectionInformation"},
       [](logon_test::LogonScope&, TClientStoreConnectionManager& store) {
         EXPECT_EQ(store.Session.AllowedSerials, "0A1B2C");
       }},
      {"credentials given: no dialog, the user's only delimiter chosen", u"ivanova",
       [](logon_test::LogonScope&) {}, {}, true, {},
       {"GetSystemDelimiter", "Connect", "ConnectContinue", "GetConnectionInformation"},
       [](logon_test::LogonScope&, TClientStoreConnectionManager& store) {
         EXPECT_EQ(store.SelectedDelimiterID, 2);
         EXPECT_EQ(store.Session.SystemDelimiterID, 2);
         // With a dialog the client sends language 1; without one the language stays 0.
         EXPECT_EQ(store.Session.Language, 0);
       }},
      {"a wrong password logs on again through the dialog", u"petrov",
       [](logon_test::LogonScope& s) {
         // The order is the order on screen: the dialog with the wrong password, the message box
         // closed with OK, then the dialog again. Swapping the steps would hand a form step to a
         // message box.
         s.TypeAtNextDialog(u"неверный");
         s.client.ui.Answer(IDOK);
         s.TypeAtNextDialog(logon_test::kPassword);
       },
       {}, true, {}, {"ConnectContinue", "GetConnectionInformation"},
       [](logon_test::LogonScope& s, TClientStoreConnectionManager& store) {
         // The one refusal was counted, and the successful second try has not set the counter back
         // to 0.
         EXPECT_EQ(SecurityRetryCount, 1);
         EXPECT_EQ(store.Session.UserID, static_cast<double>(*serverdb::FindUser(s.db, u"petrov")));
       }},
      {"an inactive user ends the program", u"blocked",
       [](logon_test::LogonScope& s) { s.TypeAtNextDialog(logon_test::kPassword); }, {}, false,
       {kExitSecurityAnswer}, {"ConnectContinue"}, nullptr},
      {"the new password is set and kept for the session", u"sidorov",
       [](logon_test::LogonScope& s) { s.TypeAtNextDialog(logon_test::kPassword, u"Новый-пароль 2"); }, {}, true, {},
       {"GetConnectionInformation", "SetUserPassword"},
       [](logon_test::LogonScope& s, TClientStoreConnectionManager&) {
         const auto id = serverdb::FindUser(s.db, u"sidorov");
         // The passwords are checked in the database itself, not through the store: the new one
         // must be accepted and the old one refused, so a change that merely added a password
         // would fail here.
         EXPECT_NO_THROW(serverdb::CheckPassword(s.db, u"sidorov", u"Новый-пароль 2", String(), Now()));
         EXPECT_THROW(serverdb::CheckPassword(s.db, u"sidorov", logon_test::kPassword, String(), Now()),
                      serverdb::ESecurityRefusal);
         (void)id;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A global counter that the wrong-password case leaves at 1. It is cleared before each case,
    // and once more after the loop for the tests that follow.
    SecurityRetryCount = 0;
    logon_test::LogonScope s(*settings_, c.settings);
    settings_->Write(connections::kDistinguishedNameSetting, c.user);
    auto store = s.Store(nullptr, nullptr, program_);
    // Drops what the activation sent, so the operations checked below belong to the logon alone.
    s.client.server.ClearRequests();
    // This case is recognised by the start of its name. If it is renamed, SetCredentials is no
    // longer called and the logon asks for a dialog that no step was queued for.
    if (std::string_view(c.what).starts_with("credentials")) store->SetCredentials(c.user, logon_test::kPassword);
    c.script(s);
    EXPECT_EQ(store->Logon(false), c.result) << testing::PrintToString(s.client.Shown());
    EXPECT_EQ(s.client.terminations, c.terminations);
    const std::vector<std::string> ops = s.Operations();
    // Guards the subtraction below: with fewer requests than expected, ops.end() minus the count
    // would point before the start of the vector.
    ASSERT_GE(ops.size(), c.lastOperations.size());
    EXPECT_EQ(std::vector<std::string>(ops.end() - static_cast<std::ptrdiff_t>(c.lastOperations.size()), ops.end()),
              c.lastOperations);
    // The dialog may have asked for the delimiters before it was cancelled, so the check is for
    // the absence of Connect and not for an empty list.
    if (c.lastOperations.empty()) {
      EXPECT_EQ(std::count(ops.begin(), ops.end(), "Connect"), 0);
    }
    EXPECT_TRUE(store->Password.empty());
    if (c.check) c.check(s, *store);
    EXPECT_EQ(s.client.ui.PendingSteps(), 0);
  }
  SecurityRetryCount = 0;
}

TEST_F(ConnectionsManager, CertificateLogonsAndTheProtectedSession) {
  // Type 2 uses the certificate without a protected session, type 0 with one. The comparisons with
  // connectType == 0 below therefore expect opposite results in the two rounds.
  for (int connectType : {2, 0}) {
    SCOPED_TRACE(connectType);
    logon_test::CertificateSide side;
    logon_test::LogonScope s(*settings_, logon_test::CertificateLogon(connectType));
    settings_->Write(connections::kDistinguishedNameSetting, u"admin");
    auto store = s.Store(&side.crypto, &side.certificates, program_);
    s.TypeAtNextDialog(logon_test::kPassword);
    ASSERT_TRUE(store->Logon(false)) << side.env.LogText();
    EXPECT_EQ(store->Session.ConnectType, connectType);
    EXPECT_EQ(store->Session.Certificate, u"Operator1");
    // The bytes stand in the reverse order of the hex text: 0A1B2C is kept as 2C 1B 0A.
    EXPECT_EQ(store->Session.CertSerial, std::string("\x2C\x1B\x0A", 3));
    EXPECT_EQ(store->Session.CertSerialHex, "0A1B2C");
    EXPECT_TRUE(store->Session.SystemAdministrator);
    // Both ends are checked: the double must hold the session as protected exactly when the client
    // has a session key.
    EXPECT_EQ(s.logon->Protected(rtl::StringToUtf8(store->Session.SessionId)), connectType == 0);
    EXPECT_EQ(store->Session.SessionKey != 0, connectType == 0);

    // An encrypted request that the double reads: the administrator changes another user's password,
    // with the session's key.
    const double ivanova = static_cast<double>(*serverdb::FindUser(s.db, u"ivanova"));
    EXPECT_TRUE(store->SetUserPassword(ivanova, u"ivanova", u"Другой-пароль 3"));
    const server::Request last = s.client.server.Requests().back();
    ASSERT_TRUE(last.message.has_value());
    // The flag is set with both types, so it does not tell them apart. The data does: the
    // parameter name PASSWORD can be found in it with type 2 and cannot with type 0.
    EXPECT_TRUE(last.message->Encrypted);
    EXPECT_EQ(std::string(last.message->Data.begin(), last.message->Data.end()).find("PASSWORD") == std::string::npos,
              connectType == 0);
    // The password reached the database, so the double could read the request in both rounds,
    // encrypted or not.
    EXPECT_NO_THROW(serverdb::CheckPassword(s.db, u"ivanova", u"Другой-пароль 3", String(), Now()));
  }
}

TEST_F(ConnectionsManager, LogonWithoutACertificateOrAProviderEndsTheProgram) {
  // No certificate in the store: the general message and the end.
  {
    logon_test::CertificateSide side;
    logon_test::LogonScope s(*settings_, logon_test::CertificateLogon(2));
    // Removes the certificate that CertificateSide has just stored but leaves the key container,
    // so the missing certificate is the only cause of the failure.
    std::filesystem::remove_all(side.env.log.dir.Path() / "user" / "certificates");
    settings_->Write(connections::kDistinguishedNameSetting, u"admin");
    auto store = s.Store(&side.crypto, &side.certificates, program_);
    s.TypeAtNextDialog(logon_test::kPassword);
    EXPECT_FALSE(store->Logon(false));
    // A different exit code from the refused session or inactive user, which end with
    // kExitSecurityAnswer.
    EXPECT_EQ(s.client.terminations, std::vector<int>{kExitLogonFailed});
    EXPECT_EQ(s.client.Shown(), std::vector<String>{u"Ошибка связи с сервером"});
  }
  // No provider: the protected session cannot start; the server is told and the status is not 0.
  {
    logon_test::CertificateSide side;
    // Changed after side's two operators were built from these settings, so the test relies on the
    // path being read when the provider is loaded and not before.
    side.settings.imagePath = u"/nowhere/libCPTumar.so";
    logon_test::LogonScope s(*settings_, logon_test::CertificateLogon(0));
    settings_->Write(connections::kDistinguishedNameSetting, u"admin");
    auto store = s.Store(&side.crypto, &side.certificates, program_);
    s.TypeAtNextDialog(logon_test::kPassword);
    EXPECT_FALSE(store->Logon(false));
    EXPECT_FALSE(store->LoggedOn);
    EXPECT_EQ(s.client.terminations, std::vector<int>{kExitLogonFailed});
    // Stops the test here if nothing was shown, since back() on an empty vector is undefined.
    ASSERT_FALSE(s.client.Shown().empty());
    EXPECT_EQ(s.client.Shown().back(),
              u"Сервер затребовал защищенное соединение,\nоднако у Вас либо не установлен Криптопровайдер "
              u"Тумар,\nлибо он неправильно настроен.");
    // Without a key nothing of the session travels, the closing Disconnect neither: never in the clear.
    EXPECT_EQ(s.Operations().back(), "GetConnectionInformation");
  }
}

TEST_F(ConnectionsManager, BrokenConnectAnswersFailTheLogonWithAMessage) {
  struct Case {
    const char* what;
    AnsiString data;
  };
  const auto packet = [](const std::function<void(TPacker&)>& fill) { return update_test::Packet(fill); };
  // The session id travels under the key PIN. The first packet lacks the key, the second has it
  // with an empty value, and the last two are not packets at all; each must end the logon in the
  // same way.
  const std::vector<Case> cases = {
      {"no session id", packet([](TPacker& p) { p.AddInteger(u"ConnectType", 3); })},
      {"an empty session id", packet([](TPacker& p) {
         p.AddString(u"PIN", u"");
         p.AddInteger(u"ConnectType", 3);
       })},
      {"not a packet", "<html>Сервер недоступен</html>"},
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logon_test::LogonScope s(*settings_);
    settings_->Write(connections::kDistinguishedNameSetting, u"ivanova");
    auto store = s.Store(nullptr, nullptr, program_);
    server::Message reply;
    reply.Data.assign(c.data.begin(), c.data.end());
    // Only the next Connect gets the broken answer; the other operations still reach the logon
    // service.
    s.client.server.ScriptNext(server::Service::ConnectionManager, "Connect", server::Answer::Reply(reply));
    s.TypeAtNextDialog(logon_test::kPassword);
    EXPECT_FALSE(store->Logon(false));
    EXPECT_FALSE(store->LoggedOn);
    const std::vector<std::string> ops = s.Operations();
    // Without a usable session id the client must stop at once and not go on to send the password
    // in ConnectContinue.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "ConnectContinue"), 0);
    EXPECT_FALSE(s.client.Shown().empty());
    EXPECT_TRUE(store->Password.empty());
  }
}

TEST_F(ConnectionsManager, TheDoubleRefusesMalformedLogonRequests) {
  serverdb::Database db(":memory:");
  // Only the tables are created and LoadDemo is not called: the cases differ in the form of the
  // request, not in the user or the password.
  serverdb::EnsureSchema(db);
  server::LogonService logon(db);
  server::ServerDouble double_;
  logon.Register(double_);
  // Never registered with a double, so its Respond is called directly. Each request goes both
  // ways, through double_ and through this service, and must get the same kind of answer.
  server::LogonService unregistered(db);
  const auto connect = [](const std::function<void(TPacker&)>& fill) {
    server::Request r;
    r.operation = "Connect";
    const AnsiString text = update_test::Packet(fill);
    // By default the message is unencrypted and has an empty header. The two cases about headers
    // and encryption change a copy of it afterwards.
    r.message = server::Message{false, false, 0, "", std::vector<std::uint8_t>(text.begin(), text.end())};
    return r;
  };
  // The six keys in the order, and with the types, that the double accepts. Leaving some out,
  // changing a type or swapping two turns the reply into a raised error.
  const auto full = [](TPacker& p) {
    p.AddString(u"ConnectName", u"ivanova");
    p.AddInteger(u"ConnectType", 0);
    p.AddInteger(u"Language", 1);
    p.AddString(u"Address", u"127.0.0.1");
    p.AddString(u"MacAddress", u"");
    p.AddInteger(u"SystemDelimiter", 0);
  };
  struct Case {
    const char* what;
    server::Request request;
    server::Answer::Kind kind;
  };
  server::Request withSession = connect(full);
  // Connect is what opens a session, so a request that already names one is refused even though
  // its packet is complete.
  withSession.message->Header = "abc";
  server::Request encrypted = connect(full);
  encrypted.message->Encrypted = true;
  encrypted.message->Header = "|t0";
  const std::vector<Case> cases = {
      {"the whole packet", connect(full), server::Answer::Kind::Reply},
      {"a key missing", connect([](TPacker& p) {
         p.AddString(u"ConnectName", u"ivanova");
         p.AddInteger(u"ConnectType", 0);
       }),
       server::Answer::Kind::Raise},
      {"a key of another type", connect([](TPacker& p) {
         p.AddString(u"ConnectName", u"ivanova");
         // The value is still 0 but is sent as a string instead of an integer, and that alone must
         // be refused.
         p.AddString(u"ConnectType", u"0");
         p.AddInteger(u"Language", 1);
         p.AddString(u"Address", u"");
         p.AddString(u"MacAddress", u"");
         p.AddInteger(u"SystemDelimiter", 0);
       }),
       server::Answer::Kind::Raise},
      {"keys out of order", connect([](TPacker& p) {
         p.AddInteger(u"ConnectType", 0);
         p.AddString(u"ConnectName", u"ivanova");
         p.AddInteger(u"Language", 1);
         p.AddString(u"Address", u"");
         p.AddString(u"MacAddress", u"");
         p.AddInteger(u"SystemDelimiter", 0);
       }),
       server::Answer::Kind::Raise},
      {"a session header", withSession, server::Answer::Kind::Raise},
      {"an encrypted Connect", encrypted, server::Answer::Kind::Raise},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const server::Answer answer = double_.Receive(c.request).answer;
    EXPECT_EQ(answer.kind, c.kind) << answer.error.Text;
    // The same through a double's responder.
    const auto responded = unregistered.Respond(c.request);
    // Respond returns an optional, so its presence is checked before it is dereferenced.
    ASSERT_TRUE(responded.has_value());
    EXPECT_EQ(responded->kind, c.kind) << responded->error.Text;
  }
  // For an operation of another service the responder returns no value, which is different from
  // answering with an error.
  server::Request other;
  other.service = server::Service::Dynoforms;
  other.operation = "GetTableData";
  EXPECT_FALSE(unregistered.Respond(other).has_value());
}

TEST_F(ConnectionsManager, NoSecretReachesTheLogAtItsHighestLevel) {
  logon_test::CertificateSide side;
  // The levels are switched on before the scope and the store exist, so the whole logon and both
  // password changes are logged, packets included.
  InitLog(llWarning | llError | llDebug | llPacket | llThreads | llDatabase | kLogUtf8, u"test", String());
  logon_test::LogonScope s(*settings_, logon_test::CertificateLogon(0));
  settings_->Write(connections::kDistinguishedNameSetting, u"admin");
  auto store = s.Store(&side.crypto, &side.certificates, program_);
  s.TypeAtNextDialog(logon_test::kPassword, u"Новый-пароль 4");
  ASSERT_TRUE(store->Logon(false)) << side.env.LogText();
  // Copied before Disconnect, because the id is one of the secrets searched for afterwards.
  const String pin = store->Session.SessionId;
  EXPECT_TRUE(store->SetUserPassword(static_cast<double>(*serverdb::FindUser(s.db, u"petrov")), u"petrov",
                                     u"Третий-пароль 5"));
  store->Disconnect();

  const std::string log = side.env.LogText();
  // An empty log would pass every search below without proving anything.
  ASSERT_FALSE(log.empty());
  // Gives the form a string has when its UTF-16 bytes are encoded on their own. The 15 characters
  // of kPassword make 30 bytes and so 40 base64 characters; the session id's 32 make 88. Line
  // breaks are removed, and the search uses the first 40 characters, which fit on one line of the
  // log.
  const auto utf16Base64 = [](const String& text) {
    std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    AnsiString b64 = Base64EncodeBytes(bytes);
    std::erase(b64, '\r');
    std::erase(b64, '\n');
    return b64;
  };
  for (const String& secret : {logon_test::kPassword, String(u"Новый-пароль 4"), String(u"Третий-пароль 5"), pin}) {
    SCOPED_TRACE(rtl::StringToUtf8(secret));
    EXPECT_EQ(log.find(rtl::StringToUtf8(secret)), std::string::npos);
    EXPECT_EQ(log.find(rtl::StringToAnsi(secret)), std::string::npos);
    // Long texts go into the packet's base64 in lines of 76 characters.
    EXPECT_EQ(log.find(utf16Base64(secret).substr(0, 40)), std::string::npos);
  }
  // The session key blob: every "Result" in the log is masked.
  for (std::size_t at = log.find("Name='RESULT'"); at != std::string::npos; at = log.find("Name='RESULT'", at + 1)) {
    // Looks at what follows the end of the opening tag: either the mask, or the closing tag
    // straight away when the value is empty. Anything else is a value written out.
    const std::size_t close = log.find('>', at);
    EXPECT_TRUE(log.compare(close + 1, 3, "***") == 0 || log.compare(close + 1, 2, "</") == 0) << log.substr(at, 80);
  }
}

TEST_F(ConnectionsManager, TheDoublesVersionAndProgramFileReachTheUpdate) {
  server::LogonSettings offer;
  offer.installerUrl = Url("/setup.bin");
  offer.installerFileName = u"setup.bin";
  logon_test::LogonScope s(*settings_, offer);
  // Written before the first Store call, because the activation inside it reads this setting to
  // decide whether to fetch a new version.
  settings_->Write(connections::kAutomaticGetNewVersion, u"1");

  // Nothing newer in the database: nothing is written.
  s.Store(nullptr, nullptr, program_);
  EXPECT_FALSE(std::filesystem::exists(NewFile()));
  EXPECT_FALSE(connections::NewProgramFilePending());

  // A newer version with its program file: the activation fetches it, dated a second later.
  serverdb::SetServerVersion(s.db, {u"1.0.0.2", kProgramDate + 1});
  const std::string probe = update_test::ReadFile(UPDATE_STAND_IN);
  serverdb::PutProgramFile(s.db, {u"vesk-client", probe});
  // The check runs on activation, so a second store has to be created and activated for the new
  // version to be noticed.
  auto store = s.Store(nullptr, nullptr, program_);
  EXPECT_TRUE(connections::NewProgramFilePending());
  EXPECT_EQ(update_test::ReadFile(NewFile()), probe);
  TDateTime date = 0;
  ASSERT_TRUE(connections::GetFileLastWriteTime(connections::NewProgramFileName(program_), date));
  // 1.0 / 86400 is one second as a fraction of a day. The tolerance of 1e-7 day is about 9
  // milliseconds, well below the second being checked.
  EXPECT_NEAR(date, kProgramDate + 1 + 1.0 / 86400, 1e-7);

  // The logon's version check asks once; No lets the logon go on.
  settings_->Write(connections::kDistinguishedNameSetting, u"ivanova");
  s.TypeAtNextDialog(logon_test::kPassword);
  // Queued after the dialog step, since the question about the update comes once the password has
  // been entered.
  s.client.ui.Answer(IDNO);
  EXPECT_TRUE(store->Logon(false));
  EXPECT_FALSE(store->UpdateStarted);
  EXPECT_EQ(s.client.Shown(), std::vector<String>{u"Доступно обновление версии 1.0.0.2 \nХотите установить обновление?"});
  // No second IDNO is queued: the same store must not ask again. One message and one
  // GetVersionInformation after two logons confirm it.
  s.TypeAtNextDialog(logon_test::kPassword);
  EXPECT_TRUE(store->Logon(false));
  EXPECT_EQ(s.client.Shown().size(), 1u);
  const std::vector<std::string> ops = s.Operations();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "GetVersionInformation"), 1);
}

TEST_F(ConnectionsManager, YesToTheDoublesNewVersionStartsTheInstallerAndEndsTheLogon) {
  server::LogonSettings offer;
  offer.installerUrl = Url("/setup.bin");
  offer.installerFileName = u"setup.bin";
  logon_test::LogonScope s(*settings_, offer);
  serverdb::SetServerVersion(s.db, {u"1.0.0.2", kProgramDate + 1});
  auto store = s.Store(nullptr, nullptr, program_);
  settings_->Write(connections::kDistinguishedNameSetting, u"ivanova");
  // The logon runs on a thread of its own, as at start-up; its dialogs come to this thread.
  update_test::WaitingUi ui;
  // Steps go to this waiting UI and not through TypeAtNextDialog, which queues on s.client.ui. The
  // logon's thread hands its dialogs over to the test's thread, where this object serves them.
  ui.OnModal([](TCustomForm& form) {
    auto& f = dynamic_cast<TfrmLogon&>(form);
    f.edtPassword->SetText(logon_test::kPassword);
    f.btnOk->Click();
  });
  ui.Answer(IDYES);
  EXPECT_FALSE(update_test::OnLogonThread<bool>([&] { return store->Logon(false); }));
  EXPECT_TRUE(store->UpdateStarted);
  EXPECT_FALSE(store->LoggedOn);
  EXPECT_TRUE(store->Password.empty());
  // Starting the installer is seen as a request to opener_. There must be exactly one, for the
  // downloaded file, and its content must equal what the test server offered.
  const auto requests = opener_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(std::filesystem::path(rtl::StringToUtf8(requests[0].file)).filename(), "setup.bin");
  EXPECT_TRUE(update_test::ReadFile(update_test::PathOf(requests[0].file)) == Installer());
  const std::vector<std::string> ops = s.Operations();
  ASSERT_FALSE(ops.empty());
  // In a full logon GetConnectionInformation comes next; here the accepted update stops the logon
  // before it.
  EXPECT_EQ(ops.back(), "GetVersionInformation");
}

TEST_F(ConnectionsManager, TheLogonDrivesTheLoadingWindow) {
  // What the loading window was asked, in order.
  struct Recorder : utils::ILoadingProgress {
    int Progress() const override { return value; }
    void SetProgress(int v) override {
      value = v;
      calls.push_back("progress " + std::to_string(v));
    }
    void ShowForm() override { calls.push_back("show"); }
    void Renew() override { calls.push_back("renew"); }
    void CloseForm() override { calls.push_back("close"); }
    // Not 0, so a logon that counted on from the current value without resetting it first would
    // record progress 8 and fail the comparison.
    int value = 7;
    std::vector<std::string> calls;
  } loading;
  // Clears the global pointer on every way out, including a failed ASSERT, which returns early.
  // slot is declared after loading and so is destroyed first, never leaving the pointer on a dead
  // recorder.
  struct Slot {
    explicit Slot(utils::ILoadingProgress* p) { utils::SetLoadingProgress(p); }
    ~Slot() { utils::SetLoadingProgress(nullptr); }
  } slot(&loading);

  for (int connectType : {3, 2}) {
    SCOPED_TRACE(connectType);
    logon_test::CertificateSide side;
    logon_test::LogonScope s(*settings_, logon_test::CertificateLogon(connectType));
    settings_->Write(connections::kDistinguishedNameSetting, u"admin");
    auto store = s.Store(&side.crypto, &side.certificates, program_);
    // Forgets the calls made before the logon, among them those of the previous round, so the list
    // is compared from the logon's first call.
    loading.calls.clear();
    s.TypeAtNextDialog(logon_test::kPassword);
    ASSERT_TRUE(store->Logon(false));
    // Closed while the dialog is up, shown from 0 again, one step per stage (two after Connect for
    // a certificate logon).
    std::vector<std::string> expected = {"close", "progress 0", "show", "renew", "progress 1", "renew"};
    if (connectType != 3) expected.insert(expected.end(), {"progress 2", "renew"});
    // Two more stages follow the Connect part. Type 3 thus counts 1, 2, 3 and type 2 counts 1, 2,
    // 3, 4, with a renew after each step.
    const int afterConnect = connectType != 3 ? 2 : 1;
    for (int step = 1; step <= 2; ++step) {
      expected.push_back("progress " + std::to_string(afterConnect + step));
      expected.push_back("renew");
    }
    EXPECT_EQ(loading.calls, expected);
  }
}
