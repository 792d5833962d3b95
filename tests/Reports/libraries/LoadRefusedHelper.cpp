// A dependency whose code runs while the loader relocates it, before the library that needs it is
// refused: a resolver of an indirect function. It writes its own text to the output, the error and
// the host's channel, as a whole message of the kind a refused load once was. Only system calls:
// nothing else of the process is ready while the loader relocates.

#include <cstdint>

#if !defined(__x86_64__)
#include <unistd.h>
#endif

namespace {

#if defined(__x86_64__)
long RawWrite(long fd, const void* data, unsigned long size) {
  long result;
  asm volatile("syscall" : "=a"(result) : "a"(1L), "D"(fd), "S"(data), "d"(size) : "rcx", "r11", "memory");
  return result;
}
#else
long RawWrite(long fd, const void* data, unsigned long size) { return ::write(static_cast<int>(fd), data, size); }
#endif

int Value() { return 1; }

using TValue = int (*)();

}  // namespace

extern "C" {

__attribute__((visibility("default"))) TValue ResolveRefusedHelperValue() {
  static const char kText[] = "Текст самой библиотеки";
  constexpr std::uint32_t kLength = sizeof kText - 1;
  RawWrite(1, kText, kLength);
  RawWrite(2, kText, kLength);
  struct __attribute__((packed)) {
    std::uint32_t body = 1 + 4 + kLength;
    std::uint8_t kind = 10;
    std::uint32_t length = kLength;
  } head;
  RawWrite(3, &head, sizeof head);
  RawWrite(3, kText, kLength);
  return &Value;
}

__attribute__((visibility("default"))) int RefusedHelperValue() __attribute__((ifunc("ResolveRefusedHelperValue")));

// Refers to the function through a relocation of this library's own, so that its resolver runs as
// the loader relocates this library.
__attribute__((visibility("default"))) int (*RefusedHelperPointer)() = &RefusedHelperValue;

}
