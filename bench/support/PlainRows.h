#pragma once
// A reply's table read by the simplest route, none of the product's code: libdeflate inflates what
// the wire carried, a search of the text finds the table's bytes, OpenSSL decodes their Base64,
// and one pass over the stream's records (the system's own layout, which any reader must know:
// "Ver" and its version double, the field descriptors, then each value behind a has-value byte)
// notes where each row starts, so that any row's texts can be made when it is shown.
#include "Floors.h"
#include "PlainReply.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

class PlainRows {
 public:
  // Reads the reply's first table; false when it does not inflate or its stream does not read.
  bool Read(const WireReply& wire) {
    columns_.clear();
    starts_.clear();
    const std::string text = wire.inflatedSize > 0 ? InflatedFast(wire) : wire.bytes;
    const std::size_t at = text.find("Name='TABLE0.DATA'");
    const std::size_t open = at == std::string::npos ? at : text.find('>', at);
    const std::size_t close = open == std::string::npos ? open : text.find('<', open);
    if (close == std::string::npos) return false;
    if (!Decode(std::string_view(text).substr(open + 1, close - open - 1))) return false;
    return Index();
  }

  std::size_t RowCount() const { return starts_.size(); }
  std::size_t ColumnCount() const { return columns_.size(); }

  // The row's values as texts: numbers as the C library writes them, texts in the bytes they came
  // in, an empty text for no value.
  void Texts(std::size_t row, std::vector<std::string>& into) const {
    into.clear();
    const char* p = bytes_.data() + starts_[row];
    char number[32];
    for (const Column& c : columns_) {
      const bool has = *p++ != 0;
      if (c.string) {
        std::int32_t n = 0;
        if (has) {
          std::memcpy(&n, p, sizeof n);
          p += sizeof n;
        }
        into.emplace_back(p, static_cast<std::size_t>(n) * c.width);
        p += static_cast<std::size_t>(n) * c.width;
        continue;
      }
      if (!has) {
        into.emplace_back();
      } else if (c.code == 6 || c.code == 11) {  // float, date and time
        double v = 0;
        std::memcpy(&v, p, sizeof v);
        into.emplace_back(number, static_cast<std::size_t>(std::snprintf(number, sizeof number, "%.15g", v)));
      } else if (c.width == 4) {
        std::int32_t v = 0;
        std::memcpy(&v, p, sizeof v);
        into.emplace_back(number, static_cast<std::size_t>(std::snprintf(number, sizeof number, "%d", v)));
      } else {
        into.emplace_back(p, c.width);
      }
      p += c.width;
    }
  }

 private:
  struct Column {
    int code;
    std::size_t width;  // of a fixed value, or of a string's character
    bool string;
  };

  bool Decode(std::string_view base64) {
    bytes_.resize(base64.size() / 4 * 3 + 3);
    const long n = DecodeBase64To(base64, reinterpret_cast<unsigned char*>(bytes_.data()));
    if (n < 0) return false;
    bytes_.resize(static_cast<std::size_t>(n));
    return true;
  }

  // The descriptors, then one pass noting where each record starts.
  bool Index() {
    std::size_t at = 0;
    auto take = [&](void* into, std::size_t n) {
      if (bytes_.size() - at < n) return false;
      std::memcpy(into, bytes_.data() + at, n);
      at += n;
      return true;
    };
    double version = 0;
    std::int32_t count = 0;
    if (bytes_.compare(0, 3, "Ver") != 0) return false;
    at = 3;
    // Older streams (strings counted otherwise) are not what the double sends.
    if (!take(&version, sizeof version) || version < 1.905 || !take(&count, sizeof count) || count <= 0) return false;
    for (std::int32_t i = 0; i < count; ++i) {
      std::int32_t size = 0;
      std::int16_t code = 0, nameLength = 0;
      if (!take(&size, sizeof size) || !take(&code, sizeof code) || !take(&nameLength, sizeof nameLength) ||
          nameLength < 1 || bytes_.size() - at < static_cast<std::size_t>(nameLength))
        return false;
      at += static_cast<std::size_t>(nameLength);
      // The widths of the stream's type codes: texts, two-byte texts, fixed values; blobs are not read.
      static constexpr std::size_t kWidths[29] = {0, 1, 2, 4, 2, 2, 8, 8, 34, 4, 4, 8, 4, 0, 0,
                                                  0, 0, 0, 0, 0, 2, 8, 1, 16, 34, 0, 1, 1, 10};
      if (code < 1 || code > 28 || kWidths[code] == 0) return false;
      columns_.push_back({code, kWidths[code], code == 1 || code == 20 || code == 22});
    }
    while (at < bytes_.size()) {
      starts_.push_back(static_cast<std::uint32_t>(at));
      for (const Column& c : columns_) {
        if (at >= bytes_.size()) return false;
        const bool has = bytes_[at++] != 0;
        std::size_t n = c.width;
        if (c.string) {
          std::int32_t chars = 0;
          if (has && (!take(&chars, sizeof chars) || chars < 0)) return false;
          n = static_cast<std::size_t>(chars) * c.width;
        }
        if (bytes_.size() - at < n) return false;
        at += n;
      }
    }
    return true;
  }

  std::string bytes_;
  std::vector<Column> columns_;
  std::vector<std::uint32_t> starts_;
};

}  // namespace bench
