// Fail-over of the stores: two doubles on one database file; the one in use goes away while a call
// is in flight, and the stores' re-logon routine (here a small stand-in for the connect routine:
// new stores on the other server and a new logon there) lets the call complete through the new
// stores. The old stores are gone once the call has returned.

#include "ConnectionsManager/ClientRemoteObjectStore.h"
#include "DynoForms/ClientStoreDirectories.h"
#include "DynoForms/ClientStoreDynoforms.h"

#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/UiScript.h"
#include "Transport/RemoteManager.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Log/Termination.h"
#include "server/DataService.h"
#include "server/LogonService.h"
#include "server/ServerDouble.h"
#include "server/db/Demo.h"
#include "server/db/SaveRecords.h"
#include "Utils/Packet/Compression.h"
#include "server/db/Users.h"

#include "DemoTemplate.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// One server process: its own connection to the shared file and the double on a port.
struct ServerProcess {
  ServerProcess(const std::string& file, int port) : db(file), data(db), logon(db) {
    db.Exec("PRAGMA busy_timeout = 5000");
    server = std::make_unique<server::ServerDouble>(server::ServerOptions{port, 100});
    logon.Register(*server);
    data.ServeOn(*server);
  }
  serverdb::Database db;
  server::DataService data;
  server::LogonService logon;
  std::unique_ptr<server::ServerDouble> server;
};

class FailOver : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vesk-failover-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    rtl::SetUserDataDir(rtl::Utf8ToString(dir_.string()));
    utils::SetTerminateProc([this](int status) { terminations.push_back(status); });
    file_ = (dir_ / "server.db").string();
    {
      serverdb::DemoOptions options;
      options.password = u"демо";
      options.now = 45500;
      CopyDemoTo(file_, options);
      serverdb::Database db(file_);  // the servers share it in WAL mode
    }
    for (int i = 0; i < 2; ++i) {
      servers_[i] = std::make_unique<ServerProcess>(file_, 0);
      ports_[i] = servers_[i]->server->Port();
    }
    crypto_ = std::make_unique<TCryptoOperator>(
        transport::OperatorSettings{[](const String&, bool) { return String(); }, [] { return String(); }});
    ASSERT_TRUE(ConnectTo(0));
  }

  void TearDown() override {
    TClientStoreDirectories::ReleaseInstance();
    TClientStoreDynoforms::ReleaseInstance();
    managers_.clear();
    servers_[0].reset();
    servers_[1].reset();
    utils::SetTerminateProc({});
    rtl::SetUserDataDir(String());
    fs::remove_all(dir_);
  }

  // The stand-in of the connect routine: stores on the server, then a logon there.
  bool ConnectTo(int index) {
    if (!servers_[index]) return false;
    inUse_ = index;
    params_.SetValue(kParamConnectHost, u"127.0.0.1");
    params_.SetValue(kParamConnectPort, IntToStr(ports_[index]));
    params_.SetValue(kParamConnectTimeout, u"10000");
    managers_.push_back(CreateIceClientRemoteManager(1, &params_));
    serverdb::Database& db = servers_[index]->db;
    serverdb::ConnectRequest request;
    request.connectName = u"admin";
    session_ = serverdb::OpenSession(db, request, 45500);
    info_.UserID = static_cast<double>(serverdb::AuthenticateSession(db, session_, u"демо", u"", 45500).userId);
    const TReLogonEvent reLogon([this](bool) {
      ++reconnects;
      return ConnectTo(1 - inUse_);
    });
    const TSessionHeaderEvent header([this](AnsiString& id) { id = session_; });
    auto directories = TClientStoreDirectories::Create(&info_, crypto_.get(), reLogon, header);
    auto dynoforms = TClientStoreDynoforms::Create(&info_, crypto_.get(), reLogon, header);
    for (TClientRemoteObjectStore* store : {static_cast<TClientRemoteObjectStore*>(directories.get()),
                                            static_cast<TClientRemoteObjectStore*>(dynoforms.get())}) {
      store->attach(managers_.back().get());
      store->activate(managers_.back().get());
    }
    return true;
  }

  // Kills the server in use once it holds a call of the operation, and brings it back on its port
  // after the call has returned.
  void KillDuring(const std::string& operation, const std::function<void()>& call) {
    const int doomed = inUse_;
    server::ServerDouble& s = *servers_[doomed]->server;
    s.ScriptNext(server::Service::Dynoforms, operation, server::Answer::Echo().After(std::chrono::seconds(10)));
    std::thread killer([&] {
      auto holding = [&] {
        for (const server::Request& r : s.Requests())
          if (r.operation == operation) return true;
        return false;
      };
      while (!holding()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      servers_[doomed].reset();
    });
    call();
    killer.join();
    servers_[doomed] = std::make_unique<ServerProcess>(file_, ports_[doomed]);
  }

  fs::path dir_;
  std::string file_;
  vcl::TUiScript ui;
  std::vector<int> terminations;
  std::unique_ptr<ServerProcess> servers_[2];
  int ports_[2] = {0, 0};
  int inUse_ = 0;
  TRemoteParamList params_;
  std::vector<std::unique_ptr<TIceClientRemoteManager>> managers_;
  std::unique_ptr<TCryptoOperator> crypto_;
  TConnectionInformation info_;
  std::string session_;
  int reconnects = 0;
};

TEST_F(FailOver, ServerGoneDuringASearchHundredTimes) {
  const int clients =
      static_cast<int>(serverdb::QueryInt(servers_[0]->db, "SELECT COUNT(*) FROM CLIENTS").value_or(0));
  ASSERT_GT(clients, 0);
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    const int before = inUse_;
    std::weak_ptr<TClientStoreDynoforms> old = TClientStoreDynoforms::Current();
    TPacker packet(nullptr);
    packet.AddDouble(u"Search_In_Table_ID", serverdb::demo::kClients);
    TdxMemDataFast table;
    bool ok = false;
    KillDuring("GetTableData", [&] { ok = TClientStoreDynoforms::Instance()->GetTableData(packet, &table); });
    ASSERT_TRUE(ok);
    EXPECT_EQ(table.RecordCount(), clients);
    EXPECT_NE(inUse_, before);
    // The replaced store went with the call that used it.
    EXPECT_TRUE(old.expired());
  }
  EXPECT_EQ(reconnects, 100);
  EXPECT_TRUE(ui.Shown().empty());
  EXPECT_TRUE(terminations.empty());
}

// These servers do not keep a save's request key: a save whose reply was lost may have been
// stored, so it goes again only when the user says so; "Нет" leaves it for her to look first.
TEST_F(FailOver, SaveWhoseReplyWasLostGoesAgainOnlyWhenTheUserSaysSo) {
  const auto count = [&] {
    return static_cast<int>(serverdb::QueryInt(servers_[0]->db, "SELECT COUNT(*) FROM CLIENT_TYPES").value_or(0));
  };
  clients::NoteSaveKeysKept(false);
  const int before = count();
  constexpr int kSaves = 10;
  for (int i = 0; i < kSaves; ++i) {
    SCOPED_TRACE(i);
    const bool again = i % 2 == 0;
    // The server in use commits the save and goes away before it answers.
    ServerProcess& p = *servers_[inUse_];
    p.server->SetResponder([&p](const server::Request& r) -> std::optional<server::Answer> {
      if (r.operation != "SetTableRecords") return std::nullopt;
      std::string text(r.message->Data.begin(), r.message->Data.end());
      if (r.message->Compressed) text = DecompressAnsiString(text);
      TPacker packet(&text);
      serverdb::SetTableRecords(p.db, packet, {1, 45500});
      return server::Answer::Drop();
    });
    AnsiString save;
    {
      TPacker packet(&save);
      packet.AddDouble(u"Set_In_Table_ID", serverdb::demo::kClientTypes);
      packet.AddDouble(u"CLIENT_TYPE_ID", -1);
      packet.AddString(u"CLIENT_TYPE", u"Тип " + IntToStr(i));
    }
    const std::size_t shown = ui.Shown().size();
    ui.Answer(again ? IDYES : IDNO);
    EXPECT_EQ(TClientStoreDynoforms::Instance()->SetTableRecords(save, false), again);
    if (again) {
      EXPECT_GT(TPacker(&save).GetDouble(u"ID"), 0);
    }
    ASSERT_EQ(ui.Shown().size(), shown + 1);
    EXPECT_EQ(ui.Shown().back().Request.Text, clients::kSaveReplyLostText);
    p.server->SetResponder(nullptr);
  }
  // Each save the user sent again was stored twice, as she chose; each other one once.
  EXPECT_EQ(count() - before, kSaves / 2 * 2 + kSaves / 2);
}

}  // namespace
