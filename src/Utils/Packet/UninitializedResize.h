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

// Asks for huge pages under the whole 2 MB pages of a large block that nothing has written yet, where
// the system has them; does nothing for smaller blocks.
void AdviseHugePages(void* from, std::size_t bytes);

}  // namespace utils
