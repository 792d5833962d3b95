#pragma once
// The component-tree dump with the values that built windows set, for checking a generated form
// against an expected file: each line of vcl::DumpComponentTree followed, in a fixed order and only
// where they differ from a new instance of the class, by caption or text, hint, align, anchors,
// colour, constraints, read-only, max length, char case, echo mode, display format, decimal places,
// max value, editor buttons, glyph and the names of the assigned events.

#include "Platform/Vcl/ComponentDump.h"

namespace cx {

String ComponentDetail(const TComponent& component);
String DumpComponentTreeDetail(const TComponent& root);

}  // namespace cx
