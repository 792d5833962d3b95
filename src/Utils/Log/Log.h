#pragma once
// The process log: a file a day and, when asked, a copy of each record sent to a log collector.
// Writing a record never raises and never blocks its caller for long.

#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/Strings.h"

#include <cstdint>

class TCriticalSection;

enum TLogLevel : int {
  llInformation = 0,
  llWarning = 1,
  llError = 2,
  llDebug = 4,
  llPacket = 8,
  llThreads = 16,
  llDatabase = 32,
};

// Option bits of the level mask.
inline constexpr int kLogNoFile = 0x40;
inline constexpr int kLogToCollector = 0x80;
inline constexpr int kLogUtf8 = 0x100;

// The mask of a user who has not chosen one: warnings and errors.
inline constexpr int kDefaultLogLevel = llWarning | llError;

// Stores the mask and the application name; a "host:port" target names the collector.
void InitLog(int levelMask, const String& applicationName, const String& collectorTarget);
int LogLevelMask();
bool IsLogLevelEnabled(int level);
void WriteLog(const String& title, const String& text, int level, const String& context = String(),
              const String& filePrefix = String());
// Today's file for the prefix; creates the folder.
String GetLogFileName(const String& filePrefix = String());

// The folder of the log files. Until one is set: "log" in the per-user folder. An empty folder goes
// back to that choice.
void SetLogFolder(const String& folder);
String GetLogFolder();

// The error-report hook: one error record titled "Error", with empty context and file prefix.
void LogUnhandledError(const String& text);

namespace utils {

// Guards the file writes, the collector's connection pool and the trace timers; never held while a
// record is formatted or sent.
TCriticalSection& LogLock();

// "inf|", "Wrn|", "Err|", "Dbg|", "Pck|", "Thr|", "DB |"; "inf|" for any other level.
const char* LogLevelTag(int level);
// The collector's severity of a level.
int LogCollectorSeverity(int level);

// A record is one line: each line break inside a text (CR LF, CR or LF) becomes the two characters
// "\n", and breaks at its end are dropped, so a stack report or a server's multi-line message
// cannot start what looks like a record of its own.
String OneLineText(const String& text);

// The bytes of one file line, CR LF included: context, title and text in UTF-8 when utf8 is set,
// else in Windows-1251, so that a line (and a file) keeps one encoding.
AnsiString FormatLogLine(TDateTime time, int level, std::uint32_t threadId, std::uint64_t memory, const String& context,
                         const String& title, const String& text, bool utf8);

// Where the log goes by default: the "log" folder of the per-user folder (the program's own folder
// belongs to the system and is shared by every user).
String DefaultLogFolder(const String& userDir);

}  // namespace utils
