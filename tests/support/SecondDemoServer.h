#pragma once
// The double answering from the second database (SecondDemo.h) on loopback, in memory:
//
//   SecondDemoServer second;
//   second.double_->Port(), second.ids.tables.at(serverdb::demo::kContracts)

#include "SecondDemo.h"

#include "server/DataService.h"
#include "server/LogonService.h"
#include "server/ServerDouble.h"

#include <memory>

// The double answering from the second database, in memory, until it is destroyed.
struct SecondDemoServer {
  explicit SecondDemoServer(const serverdb::DemoOptions& options = Options()) : db(":memory:") {
    ids = LoadSecondDemo(db, options);
    service = std::make_unique<server::DataService>(db);
    logon = std::make_unique<server::LogonService>(db);
    double_ = std::make_unique<server::ServerDouble>();
    logon->Register(*double_);
    service->ServeOn(*double_);
  }
  ~SecondDemoServer() { double_.reset(); }
  SecondDemoServer(const SecondDemoServer&) = delete;
  SecondDemoServer& operator=(const SecondDemoServer&) = delete;

  // The users' password "демо", the directories changed at day 45500.
  static serverdb::DemoOptions Options() {
    serverdb::DemoOptions options;
    options.password = u"демо";
    options.now = 45500;
    return options;
  }

  serverdb::Database db;
  serverdb::CatalogueRenumbering ids;
  std::unique_ptr<server::DataService> service;
  std::unique_ptr<server::LogonService> logon;
  std::unique_ptr<server::ServerDouble> double_;
};
