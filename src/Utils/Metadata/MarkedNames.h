#pragma once
// The table names that a system trigger's body marks with "T#": their rows travel in the call.

#include "Platform/Rtl/Strings.h"

class TStrings;

// Adds each name marked in the body (upper case, once) to the list. A mark counts at the start of
// the body or right after a delimiter; the name runs to the next delimiter or to the end.
void CollectMarkedNames(const String& body, TStrings* list);
