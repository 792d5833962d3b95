#include "Utils/Log/Log.h"

#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Rtl/Threads.h"
#include "Utils/Log/LogSender.h"
#include "Utils/System/MachineInfo.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct LogConfig {
  std::mutex mutex;
  String applicationName;
  String host;
  int port = 0;
  String folder;  // empty until chosen or set
};

std::atomic<int> g_mask{0};

// Never destroyed: threads may still write records while the process exits.
LogConfig& Config() {
  static auto* config = new LogConfig;
  return *config;
}

fs::path ToPath(const String& s) { return fs::path(rtl::StringToUtf8(s)); }
String FromPath(const fs::path& p) { return rtl::Utf8ToString(p.string()); }

fs::path LogFilePath(const fs::path& folder, const String& prefix, TDateTime now) {
  return folder / ToPath(prefix + FormatDateTime(u"YYYYMMDD", now) + u".log");
}

String LogFileNameAt(const String& prefix, TDateTime now) {
  const fs::path folder = ToPath(GetLogFolder());
  std::error_code ec;
  fs::create_directories(folder, ec);
  return FromPath(LogFilePath(folder, prefix, now));
}

// One open, append and close, so the file can be read or moved while the program runs. A FIFO in
// the file's place must not hang the writer. False when the file could not be opened.
bool AppendToFile(const fs::path& path, const AnsiString& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}

}  // namespace

namespace utils {

TCriticalSection& LogLock() {
  static auto* lock = new TCriticalSection;  // outlives threads that log at exit
  return *lock;
}

const char* LogLevelTag(int level) {
  switch (level) {
    case llWarning: return "Wrn|";
    case llError: return "Err|";
    case llDebug: return "Dbg|";
    case llPacket: return "Pck|";
    case llThreads: return "Thr|";
    case llDatabase: return "DB |";
    default: return "inf|";
  }
}

int LogCollectorSeverity(int level) {
  switch (level) {
    case llWarning: return 4;
    case llError: return 3;
    case llDebug:
    case llDatabase: return 7;
    case llPacket:
    case llThreads: return 5;
    default: return 6;
  }
}

String OneLineText(const String& text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == u'\r' || text[end - 1] == u'\n')) --end;
  String line;
  line.reserve(end);
  for (std::size_t i = 0; i < end; ++i) {
    const char16_t c = text[i];
    if (c != u'\r' && c != u'\n') {
      line += c;
      continue;
    }
    if (c == u'\r' && i + 1 < end && text[i + 1] == u'\n') ++i;
    line += u"\\n";
  }
  return line;
}

AnsiString FormatLogLine(TDateTime time, int level, std::uint32_t threadId, std::uint64_t memory, const String& context,
                         const String& title, const String& text, bool utf8) {
  const auto encode = [utf8](const String& s) {
    const String one = OneLineText(s);
    return utf8 ? rtl::StringToUtf8(one) : rtl::StringToAnsi(one);
  };
  AnsiString line = rtl::StringToAnsi(FormatDateTime(u"hh:nn:ss:zzz", time));
  line += '|';
  line += LogLevelTag(level);
  line += rtl::StringToAnsi(Format(u"%5d", {static_cast<std::int64_t>(threadId)}));
  line += '|';
  line += std::to_string(memory);
  line += '|';
  line += encode(context);
  line += '|';
  line += encode(title);
  line += '\t';
  line += encode(text);
  line += "\r\n";
  return line;
}

String DefaultLogFolder(const String& userDir) { return FromPath(ToPath(userDir) / "log"); }

}  // namespace utils

void InitLog(int levelMask, const String& applicationName, const String& collectorTarget) {
  String host;
  int port = 0;
  const auto colon = collectorTarget.find(u':');
  if (colon != String::npos && colon > 0) {
    host = collectorTarget.substr(0, colon);
    port = StrToIntDef(collectorTarget.substr(colon + 1), 0);
    if (port < 0 || port > 65535) port = 0;
  }
  LogConfig& config = Config();
  {
    std::lock_guard lock(config.mutex);
    config.applicationName = applicationName;
    config.host = host;
    config.port = port;
  }
  g_mask = levelMask;
}

int LogLevelMask() { return g_mask; }

bool IsLogLevelEnabled(int level) { return level == 0 || (level & g_mask) != 0; }

void WriteLog(const String& title, const String& text, int level, const String& context, const String& filePrefix) {
  try {
    const int mask = g_mask;
    if (level != 0 && (level & mask) == 0) return;
    if ((mask & kLogToCollector) != 0) {
      String host;
      String application;
      int port = 0;
      {
        LogConfig& config = Config();
        std::lock_guard lock(config.mutex);
        host = config.host;
        port = config.port;
        application = config.applicationName;
      }
      utils::SendToCollector(host, port, application, utils::LogCollectorSeverity(level), context, title, text);
    }
    if ((mask & kLogNoFile) != 0) return;
    const TDateTime now = Now();  // one reading for the line's time and the file's date
    const AnsiString line = utils::FormatLogLine(now, level, GetCurrentThreadId(), GetCurrentMemorySize(), context,
                                                 title, text, (mask & kLogUtf8) != 0);
    const fs::path folder = ToPath(GetLogFolder());
    const fs::path path = LogFilePath(folder, filePrefix, now);
    rtl::CriticalSectionGuard lock(utils::LogLock());
    // The folder is made when the file cannot be opened for want of it, not looked up for every
    // line: a folder removed while the program runs comes back with the next line.
    if (!AppendToFile(path, line) && errno == ENOENT) {
      std::error_code ec;
      fs::create_directories(folder, ec);
      AppendToFile(path, line);
    }
  } catch (...) {
    // The log never disturbs the program: the record is lost.
  }
}

String GetLogFileName(const String& filePrefix) {
  try {
    return LogFileNameAt(filePrefix, Now());
  } catch (...) {
    return String();
  }
}

void SetLogFolder(const String& folder) {
  LogConfig& config = Config();
  std::lock_guard lock(config.mutex);
  config.folder = folder;
}

String GetLogFolder() {
  LogConfig& config = Config();
  {
    std::lock_guard lock(config.mutex);
    if (!config.folder.empty()) return config.folder;
  }
  const String chosen = utils::DefaultLogFolder(rtl::UserDataDir());
  std::lock_guard lock(config.mutex);
  if (config.folder.empty()) config.folder = chosen;
  return config.folder;
}

void LogUnhandledError(const String& text) { WriteLog(u"Error", text, llError, String(), String()); }
