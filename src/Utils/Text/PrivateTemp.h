#pragma once
// Working copies of templates: files that must not be read by other users of the machine, kept
// apart from the shared temporary folder. Made by the temporary-file code of TextUtils.cpp.

#include "Platform/Rtl/Strings.h"

// The folder for working copies of templates: "temp" in the user's own data folder, made and kept
// closed to other users (0700). Raises EInOutError when it cannot be made, or when something other
// than this user's own folder stands under its name.
String PrivateTempFolder();
// Path of a new, empty file (0600) in that folder, named as CreateTempFileName names its files.
String CreatePrivateTempFileName(const String& prefix);
