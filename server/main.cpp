// vesk-server [port [database]]: runs the application server double on 127.0.0.1 until SIGINT or
// SIGTERM, answering the logon from the database file (the demo, made when the file is new or
// empty; a demo in memory when no file is named). The first line of its output is the port it
// listens on (a free one when none is given).
// vesk-server --demo [--large] [file]: writes the demo database into a new file (vesk-demo.db by
// default) and exits; the demo users' password is the VESK_DEMO_PASSWORD setting ("demo" when
// unset). With --large it also holds a generated catalogue of 2,000 tables and 50,000 fields, one
// of them with 100,000 rows, for measuring.

#include "server/LogonService.h"
#include "server/ServerDouble.h"
#include "server/db/Demo.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include <pthread.h>

namespace {

bool ParsePort(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::stoi(text);
  return port <= 65535;
}

int CreateDemo(const std::string& path, bool large) {
  std::error_code error;
  if (std::filesystem::exists(path, error) && std::filesystem::file_size(path, error) > 0) {
    std::cerr << "vesk-server: " << path << " exists; the demo is written only into a new file\n";
    return 1;
  }
  try {
    serverdb::Database db(path);
    serverdb::DemoOptions options;
    options.password = serverdb::DemoPasswordSetting();
    serverdb::CreateDemoDatabase(db, options);
    if (large) serverdb::CreateLargeCatalog(db, {});
  } catch (const std::exception& e) {
    std::cerr << "vesk-server: " << e.what() << '\n';
    std::filesystem::remove(path, error);
    return 1;
  }
  std::cout << path << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--demo") {
    bool large = false;
    std::string file;
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--large" && !large) {
        large = true;
      } else if (file.empty() && !arg.empty() && arg[0] != '-') {
        file = arg;
      } else {
        std::cerr << "usage: vesk-server --demo [--large] [file]\n";
        return 2;
      }
    }
    return CreateDemo(file.empty() ? "vesk-demo.db" : file, large);
  }
  server::ServerOptions options;
  if (argc > 3 || (argc >= 2 && !ParsePort(argv[1], options.port))) {
    std::cerr << "usage: vesk-server [port [database]] | vesk-server --demo [--large] [file]\n";
    return 2;
  }
  const std::string databasePath = argc == 3 ? argv[2] : ":memory:";
  // Blocked before Ice starts its threads, so that they inherit the mask and only sigwait sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    serverdb::Database db(databasePath);
    serverdb::DemoOptions demo;
    demo.password = serverdb::DemoPasswordSetting();
    serverdb::OpenOrCreateDemo(db, demo);
    server::LogonService logon(db);
    server::ServerDouble server(options);
    logon.Register(server);
    std::cout << server.Port() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    server.Stop();
  } catch (const std::exception& e) {
    std::cerr << "vesk-server: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
