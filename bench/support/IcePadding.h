#pragma once
// The plain Ice floors answer with messages of the sizes the product's calls carried on the wire.
#include <Ice/Ice.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace bench {

// Writes a byte sequence of filler that brings the message to about that many bytes.
inline void PadTo(Ice::OutputStream& out, std::size_t size) {
  static const std::string filler(std::size_t{1} << 20, 'x');
  const std::size_t at = out.b.size() + 5;
  const std::size_t n = size > at ? std::min(size - at, filler.size()) : 0;
  const auto* begin = reinterpret_cast<const Ice::Byte*>(filler.data());
  out.write(begin, begin + n);
}

}  // namespace bench
