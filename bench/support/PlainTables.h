#pragma once
// Every table of a reply read by the simplest route, none of the product's code: libdeflate inflates
// what the wire carried, a search of the text finds each table's bytes, the fast Base64 decoder
// decodes them, and one pass over the stream's records (the system's own layout, as in PlainRows.h,
// blobs included: their length, then their bytes) notes where each row starts.
#include "Floors.h"
#include "PlainReply.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// The record starts of one table's stream; false when the stream does not read.
inline bool IndexTableStream(std::string_view bytes, std::vector<std::uint32_t>& starts) {
  struct Column {
    std::size_t width;  // of a fixed value, or of a string's character
    bool string, blob;
  };
  std::vector<Column> columns;
  std::size_t at = 0;
  auto take = [&](void* into, std::size_t n) {
    if (bytes.size() - at < n) return false;
    std::memcpy(into, bytes.data() + at, n);
    at += n;
    return true;
  };
  double version = 0;
  std::int32_t count = 0;
  if (bytes.substr(0, 3) != "Ver") return false;
  at = 3;
  if (!take(&version, sizeof version) || version < 1.905 || !take(&count, sizeof count) || count <= 0) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t size = 0;
    std::int16_t code = 0, nameLength = 0;
    if (!take(&size, sizeof size) || !take(&code, sizeof code) || !take(&nameLength, sizeof nameLength) || nameLength < 1 ||
        bytes.size() - at < static_cast<std::size_t>(nameLength))
      return false;
    at += static_cast<std::size_t>(nameLength);
    static constexpr std::size_t kWidths[29] = {0, 1, 2, 4, 2, 2, 8, 8, 34, 4, 4, 8, 4, 0, 0,
                                                0, 0, 0, 0, 0, 2, 8, 1, 16, 34, 0, 1, 1, 10};
    const bool blob = (code >= 13 && code <= 19) || code == 25;
    if (code < 1 || code > 28 || (kWidths[code] == 0 && !blob)) return false;
    columns.push_back({kWidths[code], code == 1 || code == 20 || code == 22, blob});
  }
  while (at < bytes.size()) {
    starts.push_back(static_cast<std::uint32_t>(at));
    for (const Column& c : columns) {
      std::int32_t n = 0;
      if (c.blob) {
        if (!take(&n, sizeof n) || n < 0 || bytes.size() - at < static_cast<std::size_t>(n)) return false;
        at += static_cast<std::size_t>(n);
        continue;
      }
      if (at >= bytes.size()) return false;
      const bool has = bytes[at++] != 0;
      std::size_t size = c.width;
      if (c.string) {
        if (has && (!take(&n, sizeof n) || n < 0)) return false;
        size = has ? static_cast<std::size_t>(n) * c.width : 0;
      }
      if (bytes.size() - at < size) return false;
      at += size;
    }
  }
  return true;
}

// The rows of every table of a reply, or -1 when the reply does not read.
inline long ReadReplyRowsPlain(const WireReply& reply) {
  std::string inflated;
  std::string_view text = reply.bytes;
  if (reply.inflatedSize > 0) {
    inflated = InflatedFast(reply);
    if (inflated.empty()) return -1;
    text = inflated;
  }
  long rows = 0;
  std::string bytes;
  std::vector<std::uint32_t> starts;
  for (int n = 0;; ++n) {
    const std::string name = "Name='TABLE" + std::to_string(n) + ".DATA'";
    const std::size_t at = text.find(name);
    if (at == std::string_view::npos) break;
    const std::size_t open = text.find('>', at);
    const std::size_t close = open == std::string_view::npos ? open : text.find('<', open);
    if (close == std::string_view::npos) return -1;
    // Compressed values are not read here: the replies measured carry none.
    if (text.substr(at, open - at).find("Compressed='1'") != std::string_view::npos) return -1;
    const std::string_view base64 = text.substr(open + 1, close - open - 1);
    bytes.resize(base64.size() / 4 * 3 + 3);
    const long decoded = DecodeBase64To(base64, reinterpret_cast<unsigned char*>(bytes.data()));
    if (decoded < 0) return -1;
    bytes.resize(static_cast<std::size_t>(decoded));
    starts.clear();
    if (!IndexTableStream(bytes, starts)) return -1;
    rows += static_cast<long>(starts.size());
  }
  return rows;
}

}  // namespace bench
