#pragma once
// Call stacks of the threads of this process, and their text.
//
// The calling thread's stack is read directly. Another thread is interrupted by a signal whose
// handler records its own stack; the thread runs on as soon as the handler returns, and a thread
// that does not answer in time (signal blocked, gone) gives no stack instead of a hang.

#include "Platform/Rtl/Strings.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace win {

// Code addresses, innermost first: the interrupted instruction or a return address.
using StackTrace = std::vector<void*>;

inline constexpr int kMaxStackFrames = 128;

// The calling thread's stack, without this function's frame and the `skip` frames above it.
StackTrace CaptureCurrentStack(int skip = 0);

// The stack of another thread of this process, given its kernel thread id. nullopt when the thread
// could not be reached, did not answer within timeoutMs, or was stopped inside the unwinder (an
// exception on its way), whose stack cannot be read safely then. The calling thread's own id is
// allowed.
std::optional<StackTrace> CaptureThreadStack(std::uint32_t threadId, std::uint32_t timeoutMs);

// Kernel thread ids of this process, ascending; empty when the list cannot be read.
std::vector<std::uint32_t> ProcessThreadIds();

// What a stack line shows besides the procedure name. There is no line-number information here, so
// LineOffset adds nothing; it is kept so that callers state the same choice everywhere.
struct StackLineOptions {
  bool ModuleName = true;
  bool AddressOffset = true;
  bool LineOffset = true;
  bool VirtualAddress = true;
};

// One line for one code address: "[7F3A12C4D5E6] libc.so.6 clock_nanosleep + 0x9B", parts as the
// options ask. A procedure that cannot be named shows as the module and the offset into it
// ("VeskClient+0x1A2B3"), which the build's symbols resolve.
String StackFrameText(void* address, const StackLineOptions& options);
std::vector<String> StackTraceLines(const StackTrace& trace, const StackLineOptions& options);

}  // namespace win
