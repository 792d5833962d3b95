// vesk-server [port [database]]: runs the application server double on 127.0.0.1 until SIGINT or
// SIGTERM, answering the logon from the database file (the demo, made when the file is new or
// empty; a demo in memory when no file is named). The first line of its output is the port it
// listens on (a free one when none is given).
// vesk-server --demo [--large] [--other-ids] [file]: writes the demo database into a new file
// (vesk-demo.db by default) and exits; the demo users' password is the VESK_DEMO_PASSWORD setting
// ("demo" when unset). With --large it also holds a generated catalogue of 2,000 tables and 50,000
// fields, one of them with 100,000 rows, for measuring. With --other-ids its business tables and
// fields have other ids and its directories Directory_IDs apart from their Table_IDs: a second
// database to carry things to. Logon limits are server settings in the database
// (SERVER_SETTINGS: LOGON_WAIT_SECONDS, LOGON_FAILURES_LIMIT, LOGON_LOCK_SECONDS, LOGON_WAITING_LIMIT).

#include "server/DataService.h"
#include "server/LogonService.h"
#include "server/ServerDouble.h"
#include "server/db/Demo.h"
#include "server/db/DemoOtherIds.h"

#include "Utils/Packet/Packer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <pthread.h>

namespace {

// A whole-number setting from the environment, when it is set and in range.
std::optional<long long> NumberSetting(const char* name, long long most) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (*end != '\0' || v <= 0 || v > most) {
    std::cerr << "vesk-server: " << name << " is not a number from 1 to " << most << "; ignored\n";
    return std::nullopt;
  }
  return v;
}

bool ParsePort(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::stoi(text);
  return port <= 65535;
}

int CreateDemo(const std::string& path, bool large, bool otherIds) {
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
    if (otherIds) serverdb::RenumberDemoCatalogue(db);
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
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::cout << "Использование: vesk-server [порт [база]]\n"
                   "               vesk-server --demo [--large] [--other-ids] [файл]\n"
                   "Сервер-дублер системы ВЕСК на базе SQLite, только на 127.0.0.1.\n"
                   "\n"
                   "  порт     порт для клиентов (0 или без него: любой свободный); первая строка вывода - порт\n"
                   "  база     файл базы SQLite; новый получает демонстрационные данные; без него - база в памяти\n"
                   "  --demo   записать демонстрационную базу в новый файл (vesk-demo.db без имени) и выйти\n"
                   "  --large  с большим описанием таблиц; --other-ids: под другими кодами\n"
                   "  --help   эта справка\n"
                   "\n"
                   "Пароль демонстрационных пользователей - переменная VESK_DEMO_PASSWORD. Подробнее: man vesk-server-demo\n";
      return 0;
    }
  if (argc >= 2 && std::string(argv[1]) == "--demo") {
    bool large = false, otherIds = false;
    std::string file;
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--large" && !large) {
        large = true;
      } else if (arg == "--other-ids" && !otherIds) {
        otherIds = true;
      } else if (file.empty() && !arg.empty() && arg[0] != '-') {
        file = arg;
      } else {
        std::cerr << "usage: vesk-server --demo [--large] [--other-ids] [file]\n";
        return 2;
      }
    }
    return CreateDemo(file.empty() ? "vesk-demo.db" : file, large, otherIds);
  }
  server::ServerOptions options;
  // The running server keeps no copy of what it was sent: requests carry passwords.
  options.requestLogLimit = 0;
  // VESK_INFLATE_LIMIT_MB: what one request may inflate to, its data and its packet's values each
  // (256 by default); VESK_STATEMENT_BUDGET_MS: how long the statements of one request may run.
  if (const auto mb = NumberSetting("VESK_INFLATE_LIMIT_MB", 4096)) {
    options.inflateLimit = static_cast<std::size_t>(*mb) << 20;
    utils::SetPacketInflateLimit(options.inflateLimit);
  }
  const auto budgetMs = NumberSetting("VESK_STATEMENT_BUDGET_MS", 3600000);
  if (argc > 3 || (argc >= 2 && !ParsePort(argv[1], options.port))) {
    std::cerr << "usage: vesk-server [port [database]] | vesk-server --demo [--large] [--other-ids] [file]\n";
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
    if (budgetMs) db.SetStatementBudget(std::chrono::milliseconds(*budgetMs));
    serverdb::DemoOptions demo;
    demo.password = serverdb::DemoPasswordSetting();
    serverdb::OpenOrCreateDemo(db, demo);
    server::LogonService logon(db);
    server::DataService data(db);
    server::ServerDouble server(options);
    logon.Register(server);
    data.ServeOn(server);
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
