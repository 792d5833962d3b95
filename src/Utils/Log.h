#pragma once
// The process log: a file a day and, when asked, a copy of each record sent to a log collector.
// Writing a record never raises and never blocks its caller for long.

#include "Platform/Rtl/Strings.h"

#include <cstdint>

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

// Stores the mask and the application name; a "host:port" target names the collector.
void InitLog(int levelMask, const String& applicationName, const String& collectorTarget);
int LogLevelMask();
bool IsLogLevelEnabled(int level);
void WriteLog(const String& title, const String& text, int level, const String& context = String(),
              const String& filePrefix = String());
// Today's file for the prefix; creates the folder.
String GetLogFileName(const String& filePrefix = String());
