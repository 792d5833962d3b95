#pragma once
// The client stores on a server double over loopback: the double answers the data operations from
// a sample database and the rest from scripts; the client has a logged-on session, a message table,
// a scripted user and a re-logon that makes new stores as the reconnect does.

#include "ASManage/ClientStoreASManage.h"
#include "DynoForms/ClientStoreDirectories.h"
#include "DynoForms/ClientStoreDynoforms.h"
#include "Lumar/ClientStoreLumar.h"

#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/UiScript.h"
#include "QueryTestDb.h"
#include "Transport/RemoteManager.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Metadata/MessageUtils.h"
#include "Utils/Log/Termination.h"
#include "server/DataService.h"
#include "server/LogonService.h"
#include "server/ServerDouble.h"
#include "server/db/Users.h"

#include "MessageTable.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <unistd.h>

namespace stores_test {

inline constexpr TDateTime kNow = 45500.5;

// A reply of the double: the packet text as it travels, neither compressed nor encrypted.
inline server::Answer PacketReply(const AnsiString& text) {
  server::Message m;
  m.Data.assign(text.begin(), text.end());
  return server::Answer::Reply(std::move(m));
}

// A packet with the table as table N and further parameters.
inline AnsiString TablePacket(TdxMemData* table, const std::function<void(TPacker&)>& more = {}, int number = 0) {
  AnsiString text;
  TPacker p(&text);
  PutDataSetToPacket(table, nullptr, &p, u"", false, number);
  if (more) more(p);
  p.UpdatePacket();
  return text;
}

class StoresFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("vesk-stores-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    rtl::SetUserDataDir(rtl::Utf8ToString(folder_.string()));
    messages_ = testing_support::MakeMessages({{-100, u"Общая ошибка"}, {-1, u"Ошибка"}, {100, u"Безопасность"},
                                               {10000, u"Ошибка базы данных"}, {999999, u"Сообщение сервера"}});
    mu_ = std::make_unique<TMessageUtils>(messages_.get());
    MU = mu_.get();
    SecurityRetryCount = 0;
    utils::SetTerminateProc([this](int status) { terminations.push_back(status); });

    querytest::FillSample(db);
    serverdb::NewUser user;
    user.name = u"ivanova";
    user.roles = {1};
    user.systemAdministrator = true;
    db.Sql("INSERT INTO ROLES (ROLE_ID, ROLE) VALUES (1, 'Администратор');"
           "INSERT INTO ROLES_ACTIONS (ROLE_ACTION_ID, ROLE_ID) VALUES (1, 1);");
    info.UserID = static_cast<double>(serverdb::AddUser(db.Db(), user));
    serverdb::StorePassword(db.Db(), static_cast<std::int64_t>(info.UserID), u"пароль");
    LogOn();

    service = std::make_unique<server::DataService>(db.Db());
    logon = std::make_unique<server::LogonService>(db.Db());
    StartServer();
    crypto = std::make_unique<TCryptoOperator>(
        transport::OperatorSettings{[](const String&, bool) { return String(); }, [] { return String(); }});
    manager = CreateIceClientRemoteManager(1, &params);
    MakeStores();
  }

  void TearDown() override {
    TClientStoreDirectories::ReleaseInstance();
    TClientStoreDynoforms::ReleaseInstance();
    TClientStoreLumar::ReleaseInstance();
    TClientStoreASManage::ReleaseInstance();
    manager.reset();
    server_.reset();
    utils::SetTerminateProc({});
    MU = nullptr;
    SecurityRetryCount = 0;
    rtl::SetUserDataDir(String());
    std::filesystem::remove_all(folder_);
  }

  // A new session of the user, as a logon makes one.
  void LogOn() {
    serverdb::ConnectRequest request;
    request.connectName = u"ivanova";
    session = serverdb::OpenSession(db.Db(), request, kNow);
    serverdb::AuthenticateSession(db.Db(), session, u"пароль", u"", kNow);
    info.SessionId = rtl::Utf8ToString(session);
  }

  void StartServer(int port = 0) {
    server_ = std::make_unique<server::ServerDouble>(server::ServerOptions{port, 1000});
    logon->Register(*server_);
    service->ServeOn(*server_);
    params.SetValue(kParamConnectHost, u"127.0.0.1");
    params.SetValue(kParamConnectPort, IntToStr(server_->Port()));
    if (params.GetValue(kParamConnectTimeout).empty()) params.SetValue(kParamConnectTimeout, u"10000");
  }

  // The stores as the connect routine makes them: each becomes its class's instance.
  void MakeStores() {
    const TReLogonEvent reLogon([this](bool retrying) { return ReLogon(retrying); });
    const TSessionHeaderEvent header([this](AnsiString& id) { id = rtl::StringToAnsi(info.SessionId); });
    Make<TClientStoreDirectories>(reLogon, header);
    Make<TClientStoreDynoforms>(reLogon, header);
    Make<TClientStoreLumar>(reLogon, header);
    Make<TClientStoreASManage>(reLogon, header);
  }

  template <class Store>
  void Make(const TReLogonEvent& reLogon, const TSessionHeaderEvent& header) {
    auto store = Store::Create(&info, crypto.get(), reLogon, header);
    store->attach(manager.get());
    store->activate(manager.get());
  }

  // The reconnect: a fresh logon, then a new set of stores, which replace the old ones.
  bool ReLogon(bool retrying) {
    reLogons.push_back(retrying);
    if (beforeReLogon) beforeReLogon();
    if (!reLogonSucceeds) return false;
    LogOn();
    MakeStores();
    return true;
  }

  server::ServerDouble& Server() { return *server_; }
  void StopServer() { server_.reset(); }

  std::filesystem::path folder_;
  std::unique_ptr<TdxMemData> messages_;
  std::unique_ptr<TMessageUtils> mu_;
  vcl::TUiScript ui;
  std::vector<int> terminations;
  std::vector<bool> reLogons;
  bool reLogonSucceeds = true;
  std::function<void()> beforeReLogon;

  querytest::QueryTestDb db;
  std::string session;
  TConnectionInformation info;
  std::unique_ptr<server::DataService> service;
  std::unique_ptr<server::LogonService> logon;
  std::unique_ptr<server::ServerDouble> server_;
  TRemoteParamList params;
  std::unique_ptr<TCryptoOperator> crypto;
  std::unique_ptr<TIceClientRemoteManager> manager;
};

}  // namespace stores_test
