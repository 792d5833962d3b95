// Compiled as C++23 (see the folder's CMakeLists.txt), which gives strings resize_and_overwrite;
// the string's layout is the same in every language mode of the library.
#include "Utils/Packet/UninitializedResize.h"

namespace {

template <class Text>
void Resize(Text& text, std::size_t n) {
#ifdef __cpp_lib_string_resize_and_overwrite
  text.resize_and_overwrite(n, [](typename Text::value_type*, std::size_t size) { return size; });
#else
  text.resize(n);
#endif
}

}  // namespace

void utils::ResizeUninitialized(std::string& text, std::size_t n) { Resize(text, n); }
void utils::ResizeUninitialized(std::u16string& text, std::size_t n) { Resize(text, n); }
