#pragma once
// Copies of log records sent to a log collector over TCP, as syslog-like lines cut into numbered
// pieces of at most 1024 bytes. A connection serves one thread while it sends a record and waits
// in a shared pool between records.

#include "Platform/Rtl/Events.h"
#include "Platform/Rtl/Strings.h"

#include <cstdint>
#include <memory>
#include <string_view>

// One TCP connection to the collector. Connecting gives up after a short time-out, so that a
// collector that does not answer costs a record little.
class TLogConnection {
 public:
  TLogConnection(String host, int port);
  ~TLogConnection();
  TLogConnection(const TLogConnection&) = delete;
  TLogConnection& operator=(const TLogConnection&) = delete;

  const String& Host() const { return host_; }
  int Port() const { return port_; }
  // Open and not closed by the collector.
  bool Connected() const;
  // One attempt, tried on each address of the host within the time-out.
  bool Connect();
  bool Send(std::string_view bytes);
  void Close();

 private:
  String host_;
  int port_;
  int fd_ = -1;
};

// Sends one record; the sender object is not used. Nothing happens while the host is empty, the
// port is 0 or the calling thread is already sending. Never raises.
void LogToSyslog(TObject* sender, const String& host, int port, const String& applicationName, int severity,
                 const String& context, const String& title, const String& text);

// The calling thread's current connection (owned by the thread), or nullptr.
TLogConnection* GetThreadLocalSocket();
void SetThreadLocalSocket(std::unique_ptr<TLogConnection> connection);

// The host name, read once.
String GetLocalName();

namespace utils {

inline constexpr std::size_t kCollectorPieceBuffer = 1024;
inline constexpr std::size_t kCollectorLabelRoom = 5;
inline constexpr int kCollectorMaxPieces = 999;

// Takes the calling thread's connection out of its slot.
std::unique_ptr<TLogConnection> TakeThreadLocalSocket();
// True while the calling thread is inside the sender.
bool IsInsideLogSend();
// LogToSyslog with a pooled connection, as the log writer sends every record.
void SendToCollector(const String& host, int port, const String& applicationName, int severity, const String& context,
                     const String& title, const String& text);
// Connection attempts made so far by this process.
std::uint64_t CollectorConnectAttempts();

}  // namespace utils
