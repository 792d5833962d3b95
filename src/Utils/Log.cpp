#include "Utils/Log.h"

#include <atomic>

// Placeholder until the log writer lands: keeps the mask, writes nothing.
namespace {
std::atomic<int> g_mask{0};
}

void InitLog(int levelMask, const String&, const String&) { g_mask = levelMask; }
int LogLevelMask() { return g_mask; }
bool IsLogLevelEnabled(int level) { return level == 0 || (level & g_mask) != 0; }
void WriteLog(const String&, const String&, int, const String&, const String&) {}
String GetLogFileName(const String&) { return String(); }
