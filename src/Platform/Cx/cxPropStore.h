#pragma once
// The properties store of the DevExpress pack, as the windows use it: it only writes. A window
// lists components with the published properties to keep; StoreTo writes their values into an ini
// file of the per-user folder named by StorageName, one section per component.

#include "Platform/Vcl/Component.h"

#include <vector>

class TcxPropertiesStore : public TComponent {
  VESK_CLASS(TcxPropertiesStore)

 public:
  explicit TcxPropertiesStore(TComponent* owner);
  ~TcxPropertiesStore() override;

  const String& StorageName() const { return storageName_; }
  void SetStorageName(const String& value) { storageName_ = value; }
  bool Active() const { return active_; }
  void SetActive(bool value) { active_ = value; }

  // Keeps those published properties of the component; a component freed first drops out.
  void AddComponent(TComponent* component, const std::vector<String>& properties);
  int ComponentCount() const { return static_cast<int>(entries_.size()); }
  // The file StoreTo writes: the storage name's last part in the per-user folder.
  String StorageFile() const;
  // Writes every kept property (a property the component does not publish is left out); nothing
  // while inactive or without a storage name.
  void StoreTo();

  void Notification(TComponent* component, TOperation operation) override;

 private:
  struct TEntry {
    TComponent* Component;
    std::vector<String> Properties;
  };
  std::vector<TEntry> entries_;
  String storageName_;
  bool active_ = true;
};
