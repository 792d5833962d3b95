#pragma once
// A text picture of a component tree, the standard way to check a built window against an expected
// file. One line per component, in component (creation) order, each indented under its owner:
//
//   Name: Class parent=ParentName bounds=Left,Top,Width,Height visible=1 tag=0 tab=2
//
// parent and bounds only for controls ("-" without parent), tab only for windowed controls that have
// a parent; an unnamed component shows as "(unnamed)". Lines end with "\n".

#include "Platform/Vcl/Component.h"

#include <functional>

namespace vcl {

String DumpComponentTree(const TComponent& root);
// The same lines, each followed by what detail gives for its component (when not empty, after a
// blank).
String DumpComponentTree(const TComponent& root, const std::function<String(const TComponent&)>& detail);

}  // namespace vcl
