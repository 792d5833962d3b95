#pragma once
// Growing a string that is about to be written whole, without clearing it first: the 12 MB that a
// reply inflates or decodes to would otherwise be written twice, the first time with zeros (and,
// on fresh memory, with every page fault taken by the clearing).

#include <cstddef>
#include <string>

namespace utils {

// Resizes the text to n units. The units kept keep their values; the ones added hold whatever the
// memory held, for the caller to write before anything reads them.
void ResizeUninitialized(std::string& text, std::size_t n);
void ResizeUninitialized(std::u16string& text, std::size_t n);

}  // namespace utils
