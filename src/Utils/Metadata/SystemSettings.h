#pragma once
// The program's settings: string values of one registry key, read through a per-object cache or
// straight from the registry, written to both. Every layer reads them, so they sit this low.

#include "Platform/Rtl/Threads.h"
#include "Platform/Win/Registry.h"

#include <deque>

// The key of every setting of the program, under the current user.
inline constexpr const char16_t* kClientSettingsKey = u"SoftWare\\vesk\\Client";
// The crypto provider's key under the local machine, with its library's path in "Image Path".
inline constexpr const char16_t* kTumarProviderKey = u"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Tumar CSP";

struct TRegistryItem {
  String Name;
  String Value;
};

class TSystemSettings {
 public:
  // Opens the key, creating it where the root allows. A key that cannot be opened is not reported:
  // reads then give empty text and writes raise ERegistryException.
  TSystemSettings(HKEY root, const String& key);
  ~TSystemSettings();
  TSystemSettings(const TSystemSettings&) = delete;
  TSystemSettings& operator=(const TSystemSettings&) = delete;

  // A missing value reads as empty text; a value that is not a string raises ERegistryException.
  // With the cache, the first value this object saw of a name is returned from then on (names
  // matched ignoring the case of A-Z and А-Я); without it the registry is read every time and the
  // cache is left alone.
  String Read(const String& name, bool useCache);
  String ReadCached(const String& name) { return Read(name, true); }
  // Writes the registry, then updates every cache entry of the name (or adds one under the
  // upper-cased name); a refused write raises ERegistryException and leaves the cache alone.
  void Write(const String& name, const String& value);

  // What the cache holds, oldest first.
  std::deque<TRegistryItem> CacheSnapshot();

 private:
  TRegistry Registry;
  TCriticalSection Lock;
  std::deque<TRegistryItem> Cache;
};

// The current user's settings, made by the composition root before anything else.
extern TSystemSettings* SystemSettings;
