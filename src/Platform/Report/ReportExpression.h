#pragma once
// The functions declared to the report for its templates' expressions: their declarations as the
// report functions give them, read into the parameter types their arguments are converted to.

#include "Platform/Rtl/Variant.h"

#include <memory>
#include <vector>

namespace frx {

enum class TParamType { Double, Integer, Text, DateTime, Boolean, Any };

struct TFunctionDecl {
  String Declaration;
  String Category;
  String Description;
  String Name;
  String UpperName;
  std::vector<TParamType> Params;
};

// Reads "function Name(aA: Extended;aB,aC: Integer)"; raises EfrxError for another shape.
TFunctionDecl ParseDeclaration(const String& declaration);

}  // namespace frx
