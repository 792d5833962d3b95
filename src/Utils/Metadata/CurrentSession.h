#pragma once
// What the metadata cache reads of the logged-on session. The session belongs to the dynamic-forms
// store, in a library above this one, so the store hands it down through this seam.

#include "Platform/Rtl/Strings.h"

#include <functional>
#include <optional>

struct TSessionFacts {
  bool SystemAdministrator = false;
  double UserID = 0;
  double BranchID = 0;
};

// Gives the session while a dynamic-forms store exists, nothing otherwise.
using TSessionSource = std::function<std::optional<TSessionFacts>()>;
void SetSessionSource(TSessionSource source);
std::optional<TSessionFacts> CurrentSession();
