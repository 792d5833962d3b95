#include "Platform/Report/ReportStream.h"

#include "Platform/Rtl/SysUtils.h"

#include <cmath>
#include <cstring>

namespace frx::fr3 {

TStreamValue::TStreamValue() = default;
TStreamValue::TStreamValue(const TStreamValue&) = default;
TStreamValue::TStreamValue(TStreamValue&&) noexcept = default;
TStreamValue& TStreamValue::operator=(const TStreamValue&) = default;
TStreamValue& TStreamValue::operator=(TStreamValue&&) noexcept = default;
TStreamValue::~TStreamValue() = default;

// Named rather than anonymous: a unity build puts other files of this folder beside these helpers.
namespace stream {

// Lists, collections and components inside one another: a stream nested deeper is no template's.
constexpr int kMaxStreamDepth = 64;
// Values of one stream: each takes far more memory read than its one byte written, and no chart
// or cross-tab has this many.
constexpr std::size_t kMaxStreamValues = 200'000;

class TStreamReader {
 public:
  explicit TStreamReader(std::string_view bytes) : b_(bytes) {}

  bool AtEnd() const { return at_ >= b_.size(); }
  bool Peek(unsigned char& c) const {
    if (AtEnd()) return false;
    c = static_cast<unsigned char>(b_[at_]);
    return true;
  }
  bool Skip(std::size_t n) {
    if (n > b_.size() - at_) return false;
    at_ += n;
    return true;
  }
  bool Byte(unsigned char& c) {
    if (!Peek(c)) return false;
    ++at_;
    return true;
  }
  bool Literal(std::string_view s) {
    if (b_.substr(at_, s.size()) != s) return false;
    at_ += s.size();
    return true;
  }
  bool Little(std::size_t n, std::uint64_t& v) {
    if (n > b_.size() - at_) return false;
    v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b_[at_ + i])) << (8 * i);
    at_ += n;
    return true;
  }
  bool Raw(std::size_t n, std::string_view& out) {
    if (n > b_.size() - at_) return false;
    out = b_.substr(at_, n);
    at_ += n;
    return true;
  }
  bool ShortString(String& out) {
    unsigned char n = 0;
    std::string_view raw;
    if (!Byte(n) || !Raw(n, raw)) return false;
    out = rtl::AnsiToString(raw);
    return true;
  }

  bool Value(TStreamValue& v, int depth) {
    if (depth > kMaxStreamDepth || ++values_ > kMaxStreamValues) return false;
    unsigned char type = 0;
    if (!Byte(type)) return false;
    std::uint64_t n = 0;
    std::string_view raw;
    using K = TStreamValue::TKind;
    switch (type) {
      case 0:   // vaNull
      case 13:  // vaNil
        v.Kind = K::Null;
        return true;
      case 1:  // vaList
        v.Kind = K::List;
        for (unsigned char c = 0; Peek(c) && c != 0;) {
          TStreamValue& item = v.Items.emplace_back();
          if (!Value(item, depth + 1)) return false;
        }
        return Skip(1);
      case 2:
      case 3:
      case 4:
      case 19: {
        const std::size_t size = type == 2 ? 1 : type == 3 ? 2 : type == 4 ? 4 : 8;
        if (!Little(size, n)) return false;
        v.Kind = K::Integer;
        // Sign-extended from its own width.
        const unsigned shift = static_cast<unsigned>(64 - 8 * size);
        v.Integer = static_cast<std::int64_t>(n << shift) >> shift;
        return true;
      }
      case 5: {  // vaExtended: 64 bits of mantissa, its leading one written, then sign and exponent
        std::uint64_t mantissa = 0, top = 0;
        if (!Little(8, mantissa) || !Little(2, top)) return false;
        const int exponent = static_cast<int>(top & 0x7FFF);
        double d = exponent == 0 && mantissa == 0 ? 0.0 : std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
        if (!std::isfinite(d)) return false;
        v.Kind = K::Float;
        v.Float = (top & 0x8000) != 0 ? -d : d;
        return true;
      }
      case 6:  // vaString
        v.Kind = K::Text;
        return ShortString(v.Text);
      case 7:  // vaIdent
        v.Kind = K::Ident;
        return ShortString(v.Text);
      case 8:
      case 9:
        v.Kind = K::Boolean;
        v.Boolean = type == 9;
        return true;
      case 10:  // vaBinary
        if (!Little(4, n) || !Raw(n, raw)) return false;
        v.Kind = K::Binary;
        v.Bytes.assign(raw);
        return true;
      case 11:  // vaSet
        v.Kind = K::Set;
        for (;;) {
          String name;
          if (!ShortString(name) || ++values_ > kMaxStreamValues) return false;
          if (name.empty()) return true;
          v.Names.push_back(std::move(name));
        }
      case 12:  // vaLString
      case 20:  // vaUTF8String
        if (!Little(4, n) || !Raw(n, raw)) return false;
        v.Kind = K::Text;
        v.Text = type == 20 ? rtl::Utf8ToString(raw) : rtl::AnsiToString(raw);
        return true;
      case 18:  // vaWString
        if (!Little(4, n) || n > (b_.size() - at_) / 2 || !Raw(n * 2, raw)) return false;
        v.Kind = K::Text;
        v.Text = rtl::Utf16LeBytesToString(raw);
        return true;
      case 14:  // vaCollection: items, each perhaps after its order, as lists of properties
        v.Kind = K::Collection;
        for (unsigned char c = 0; Peek(c) && c != 0;) {
          if (c == 2 || c == 3 || c == 4) {
            TStreamValue order;
            if (!Value(order, depth + 1)) return false;
          }
          if (!Byte(c) || c != 1 || ++values_ > kMaxStreamValues) return false;
          if (!Properties(v.Records.emplace_back(), depth + 1)) return false;
        }
        return Skip(1);
      case 15: {  // vaSingle
        if (!Little(4, n)) return false;
        const auto bits = static_cast<std::uint32_t>(n);
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        if (!std::isfinite(f)) return false;
        v.Kind = K::Float;
        v.Float = f;
        return true;
      }
      case 16:  // vaCurrency
      case 17:  // vaDate
      case 21: {  // vaDouble
        if (!Little(8, n)) return false;
        double d = 0;
        if (type == 16) {
          d = static_cast<double>(static_cast<std::int64_t>(n)) / 10000;
        } else {
          std::memcpy(&d, &n, sizeof d);
        }
        if (!std::isfinite(d)) return false;
        v.Kind = K::Float;
        v.Float = d;
        return true;
      }
      default:
        return false;
    }
  }

  // Properties up to the nought that ends them (or the stream's end, when allowed).
  bool Properties(TStreamProperties& out, int depth, bool toEnd = false) {
    for (;;) {
      unsigned char c = 0;
      if (!Peek(c)) return toEnd;
      if (c == 0) return Skip(1);
      String name;
      if (!ShortString(name)) return false;
      TStreamValue value;
      if (!Value(value, depth)) return false;
      out.emplace_back(std::move(name), std::move(value));
    }
  }

  bool Component(TStreamComponent& out, int depth) {
    if (depth > kMaxStreamDepth || ++values_ > kMaxStreamValues) return false;
    unsigned char c = 0;
    if (!Peek(c)) return false;
    if ((c & 0xF0) == 0xF0) {  // the filer's flags; a child's position after them
      Skip(1);
      if ((c & 2) != 0) {
        TStreamValue position;
        if (!Value(position, depth)) return false;
      }
    }
    if (!ShortString(out.ClassName) || !ShortString(out.Name) || !Properties(out.Properties, depth + 1)) return false;
    for (;;) {
      if (!Peek(c)) return true;  // a stream cut after its last child still says what it holds
      if (c == 0) return Skip(1);
      if (!Component(out.Children.emplace_back(), depth + 1)) return false;
    }
  }

 private:
  std::string_view b_;
  std::size_t at_ = 0;
  std::size_t values_ = 0;
};

}  // namespace stream

const TStreamValue* TStreamComponent::Find(std::u16string_view name) const {
  for (const auto& [key, value] : Properties)
    if (SameText(key, String(name))) return &value;
  return nullptr;
}

std::optional<TStreamProperties> ReadStreamProperties(std::string_view bytes) {
  stream::TStreamReader reader(bytes);
  TStreamProperties out;
  if (!reader.Properties(out, 1, true)) return std::nullopt;
  return out;
}

std::optional<TStreamComponent> ReadStreamComponent(std::string_view bytes) {
  stream::TStreamReader reader(bytes);
  reader.Literal("TPF0");
  TStreamComponent out;
  if (!reader.Component(out, 1)) return std::nullopt;
  return out;
}

std::optional<std::string> HexBytes(std::string_view hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  int high = -1;
  for (char ch : hex) {
    int d = -1;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else if (ch == ' ' || ch == '\r' || ch == '\n' || ch == '\t') continue;
    else return std::nullopt;
    if (high < 0) {
      high = d;
    } else {
      out += static_cast<char>(high << 4 | d);
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

}  // namespace frx::fr3
