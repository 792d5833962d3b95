#pragma once
// The timing trace: a pair of debug records around an operation, the start indented by the
// calling thread's nesting depth and the stop with the elapsed time. Free when debug is off.

#include "Platform/Rtl/Strings.h"

#include <cstdint>
#include <vector>

// The open traces of one thread: a stack of start ticks.
struct ThreadTimer {
  std::uint32_t ThreadId = 0;
  std::vector<std::uint32_t> Ticks;
};

void TraceStart(const String& name, const String& context = String());
// Closes the thread's innermost open trace, whatever its name.
void TraceStop(const String& name, const String& context = String());
// The thread's timer, created when missing.
ThreadTimer* FindThreadTimer(std::uint32_t threadId);
