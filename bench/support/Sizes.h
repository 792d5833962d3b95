#pragma once
// Sizes and rounds of a benchmark. With BENCH_SHORT set (the sanitized run of scripts/sanitize-test)
// each benchmark does its work once at a small size: a check that the work runs clean, not a
// measurement.
#include <cstdint>
#include <cstdlib>

namespace bench {

inline bool Short() {
  static const bool on = std::getenv("BENCH_SHORT") != nullptr;
  return on;
}

// The size measured, or the small one in a short run.
inline int Size(int measured, int small) { return Short() ? small : measured; }

// Fixed rounds, or one in a short run.
inline int Rounds(int measured) { return Short() ? 1 : measured; }

// A least time for the loop, or next to none in a short run.
inline double Seconds(double measured) { return Short() ? 1e-3 : measured; }

// The bound of a call to the double, in milliseconds. The short run goes at the lowest priority
// beside the tests under the sanitizers, where a call may wait long for a core: one cut off at the
// client's usual bound would fail the benchmark for the machine's load, not for its work.
inline constexpr char16_t kCallTimeoutMs[] = u"240000";

// The bound of one LibreOffice conversion: far past what a loaded machine takes, only so that a
// stuck office still ends the run.
inline constexpr std::uint32_t kConversionTimeoutMs = 30 * 60 * 1000;

}  // namespace bench
