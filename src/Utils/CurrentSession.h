#pragma once
// What the metadata cache and the rights checks read of the logged-on session and of the
// registry. The session belongs to the dynamic-forms store and the registry to the settings, both
// in libraries above this one, so the composition root hands them down through these seams.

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

// Reads a setting of the current user past the settings cache; empty text when unset.
using TSettingReader = std::function<String(const String& name)>;
void SetUncachedSettingReader(TSettingReader reader);
String ReadSettingUncached(const String& name);
