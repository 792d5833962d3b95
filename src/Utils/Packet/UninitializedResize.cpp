// Compiled as C++23 (see the folder's CMakeLists.txt), which gives strings resize_and_overwrite;
// the string's layout is the same in every language mode of the library.
#include "Utils/Packet/UninitializedResize.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

// First writes to fresh memory on huge pages take a fault per 2 MB instead of one per 4 KB, which
// on a virtual machine costs more than the writing. Only advice, and only over whole huge pages.
void utils::AdviseHugePages(void* from, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (bytes < kHugePage) return;
  const auto start = reinterpret_cast<std::uintptr_t>(from);
  const std::uintptr_t first = (start + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t last = (start + bytes) / kHugePage * kHugePage;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)from;
  (void)bytes;
#endif
}

namespace {

template <class Text>
void Resize(Text& text, std::size_t n) {
  using Unit = typename Text::value_type;
#ifdef __cpp_lib_string_resize_and_overwrite
  const std::size_t kept = std::min(text.size(), n);
  // The size handed to the operation is the new capacity where libstdc++ 12 grows a short text,
  // not n: n is what the text must hold.
  text.resize_and_overwrite(n, [kept, n](Unit* units, std::size_t) {
    if (n > kept) utils::AdviseHugePages(units + kept, (n - kept) * sizeof(Unit));
    return n;
  });
#else
  text.resize(n);
#endif
}

}  // namespace

void utils::ResizeUninitialized(std::string& text, std::size_t n) { Resize(text, n); }
void utils::ResizeUninitialized(std::u16string& text, std::size_t n) { Resize(text, n); }
