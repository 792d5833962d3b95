/*
 * Collects components with property names and, when StoreTo is called, reads the current value of
 * each through the published property functions and writes it as text to an ini file. Entries hold
 * plain pointers, so the store asks each component for a free notification and drops its entry
 * when that arrives.
 */
#include "Platform/Cx/cxPropStore.h"

#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/IniFiles.h"
#include "Platform/Vcl/TypInfo.h"

#include <algorithm>

TcxPropertiesStore::TcxPropertiesStore(TComponent* owner) : TComponent(owner) {}

TcxPropertiesStore::~TcxPropertiesStore() {
  // A component that outlives the store would otherwise notify a freed object.
  for (const TEntry& e : entries_) e.Component->RemoveFreeNotification(this);
}

void TcxPropertiesStore::AddComponent(TComponent* component, const std::vector<String>& properties) {
  if (component == nullptr) return;
  auto at = std::find_if(entries_.begin(), entries_.end(), [&](const TEntry& e) { return e.Component == component; });
  // Adding a component again replaces its property list and asks for no second notification.
  if (at != entries_.end()) {
    at->Properties = properties;
    return;
  }
  entries_.push_back({component, properties});
  component->FreeNotification(this);
}

String TcxPropertiesStore::StorageFile() const {
  // A name with folders in it stays inside the per-user folder.
  String name = storageName_;
  std::replace(name.begin(), name.end(), u'\\', u'/');
  return rtl::UserDataDir() + ExtractFileName(name);
}

void TcxPropertiesStore::StoreTo() {
  if (!active_ || storageName_.empty()) return;
  TMemIniFile ini(StorageFile());
  for (const TEntry& e : entries_) {
    // The owner's name keeps like-named components apart, as in Form1.Grid and Form2.Grid.
    const String section =
        e.Component->Owner() != nullptr ? e.Component->Owner()->Name() + u"." + e.Component->Name() : e.Component->Name();
    for (const String& property : e.Properties) {
      if (!IsPublishedProp(e.Component, property)) continue;
      ini.WriteString(section, property, GetPropValue(e.Component, property).AsString());
    }
  }
  // Values sit in memory until this call writes the file.
  ini.UpdateFile();
}

void TcxPropertiesStore::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove)
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const TEntry& e) { return e.Component == component; }),
                   entries_.end());
  TComponent::Notification(component, operation);
}

VESK_DEFINE_CLASS(TcxPropertiesStore, TComponent, &vcl::Construct<TcxPropertiesStore>, nullptr)
