#pragma once
// What the processor can run, asked once: code for wider instructions is chosen at run time, and
// the plain loops stay for other processors.

namespace utils {

inline bool ProcessorHasAvx2() {
#if defined(__x86_64__)
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

}  // namespace utils
