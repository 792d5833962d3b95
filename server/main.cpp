// vesk-server [port]: runs the application server double on 127.0.0.1 until SIGINT or SIGTERM.
// The first line of its output is the port it listens on (a free one when none is given).

#include "server/ServerDouble.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include <pthread.h>

namespace {

bool ParsePort(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::stoi(text);
  return port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
  server::ServerOptions options;
  if (argc > 2 || (argc == 2 && !ParsePort(argv[1], options.port))) {
    std::cerr << "usage: vesk-server [port]\n";
    return 2;
  }
  // Blocked before Ice starts its threads, so that they inherit the mask and only sigwait sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    server::ServerDouble server(options);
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
