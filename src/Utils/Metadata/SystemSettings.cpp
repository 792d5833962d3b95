#include "Utils/Metadata/SystemSettings.h"

#include "Utils/Log/Log.h"
#include "Utils/Text/TextUtils.h"

TSystemSettings* SystemSettings = nullptr;

namespace {

void ReportToLog(const String& text) { WriteLog(u"Реестр", text, llError); }

bool SameName(const String& a, const String& b) { return StrMatchAt(a, b, 0, true, true); }

}  // namespace

TSystemSettings::TSystemSettings(HKEY root, const String& key) : Registry(KEY_ALL_ACCESS) {
  // A damaged registry file is news for the log, which lives above the platform layer.
  win::SetRegistryReport(&ReportToLog);
  Registry.SetRootKey(root);
  Registry.OpenKey(key, true);
}

TSystemSettings::~TSystemSettings() { Registry.CloseKey(); }

String TSystemSettings::Read(const String& name, bool useCache) {
  rtl::CriticalSectionGuard guard(Lock);
  if (!useCache) return Registry.ReadString(name);
  for (const TRegistryItem& item : Cache)
    if (SameName(item.Name, name)) return item.Value;
  String value = Registry.ReadString(name);
  Cache.push_back(TRegistryItem{name, value});
  return value;
}

void TSystemSettings::Write(const String& name, const String& value) {
  rtl::CriticalSectionGuard guard(Lock);
  // The registry first: a refused write must not leave the cache showing the value as saved.
  Registry.WriteString(name, value);
  bool matched = false;
  for (TRegistryItem& item : Cache) {
    if (SameName(item.Name, name)) {
      item.Value = value;
      matched = true;
    }
  }
  if (!matched) Cache.push_back(TRegistryItem{UpperCase(name), value});
}

std::deque<TRegistryItem> TSystemSettings::CacheSnapshot() {
  rtl::CriticalSectionGuard guard(Lock);
  return Cache;
}
