#pragma once
// Delphi's binary property stream, as the Windows component keeps the properties it defines
// itself (a template's PropData, a chart's TChart): each property a short-string name and a
// typed value, a component "TPF0", its class, its name, its properties and its children.

#include "Platform/Rtl/Strings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace frx::fr3 {

struct TStreamValue {
  enum class TKind : std::uint8_t { Null, Integer, Float, Text, Ident, Boolean, Binary, Set, List, Collection };
  TKind Kind = TKind::Null;
  std::int64_t Integer = 0;
  double Float = 0;
  String Text;                      // a text, an identifier
  bool Boolean = false;
  std::string Bytes;                // binary data
  std::vector<String> Names;        // the members of a set
  std::vector<TStreamValue> Items;  // the values of a list
  // The items of a collection, each its properties.
  std::vector<std::vector<std::pair<String, TStreamValue>>> Records;

  // Defined where the type is whole: a pair of a name and this value asks whether it can be
  // made by default while this class is still being read, which some compilers cannot answer.
  TStreamValue();
  TStreamValue(const TStreamValue&);
  TStreamValue(TStreamValue&&) noexcept;
  TStreamValue& operator=(const TStreamValue&);
  TStreamValue& operator=(TStreamValue&&) noexcept;
  ~TStreamValue();

  bool IsNumber() const { return Kind == TKind::Integer || Kind == TKind::Float; }
  double Number() const { return Kind == TKind::Integer ? static_cast<double>(Integer) : Float; }
};

using TStreamProperties = std::vector<std::pair<String, TStreamValue>>;

struct TStreamComponent {
  String ClassName, Name;
  TStreamProperties Properties;
  std::vector<TStreamComponent> Children;

  // The property of this name (in any letter case); nullptr when the stream does not hold it.
  const TStreamValue* Find(std::u16string_view name) const;
};

// The properties of a stream of defined properties (PropData), to its end or a closing nought;
// none when it is malformed.
std::optional<TStreamProperties> ReadStreamProperties(std::string_view bytes);

// A component as the stream holds it, "TPF0" first or not; none when it is malformed.
std::optional<TStreamComponent> ReadStreamComponent(std::string_view bytes);

// Hexadecimal digits as bytes (white space between them skipped); none when they are not.
std::optional<std::string> HexBytes(std::string_view hex);

}  // namespace frx::fr3
