#pragma once
// The client store of the directories service: the server's message texts and languages, the
// database description, the directories with their file cache, and the saving and deleting of
// directory rows.

#include "ConnectionsManager/ClientRemoteObjectStore.h"
#include "DynoForms/ClientDirectories.h"

#include <functional>

class TComponent;
class TdxMemData;

// Exit status of a program ended because the user has no roles.
inline constexpr int kExitNoRoles = 4;

class TClientStoreDirectories final
    : public TClientStore<TClientStoreDirectories, TClientDirectories, &CreateClientDirectories> {
 public:
  static constexpr const char16_t* kClassName = u"TClientStoreDirectories";

  // Creates the cache folder.
  TClientStoreDirectories(TConnectionInformation* session, TCryptoOperator* crypto, TReLogonEvent reLogon,
                          TSessionHeaderEvent sessionHeader);
  ~TClientStoreDirectories() = default;

  virtual TConnectionInformation* GetConnectionInfo() { return Links().Session; }

  bool GetMessages(TdxMemData* messages, TdxMemData* languages);
  bool GetDBDescription(TComponent* owner);
  // 0: the list and every directory through the cache; above 0: that one directory, fetched; below
  // 0: every directory of the list in memory, fetched.
  bool GetDirectories(TComponent* owner, double directoryId);
  // The directories that changed on the server since they were loaded, fetched again into the
  // tables the owner holds (what a form about to open shows is then as fresh as the lists); the
  // metadata cache is left as it is.
  bool RefreshChangedDirectories(TComponent* owner);
  bool GetDirectory(TdxMemData* target, bool extended, double directoryId);
  bool SetDirectoryItems(AnsiString& packetText);
  bool DelDirectoryItem(const AnsiString& packetText);
  String GetCacheFolder() const { return CacheFolder + u"/"; }

  String CacheFolder;

 private:
  // The list from the server and the directories it names, as the load asks.
  bool LoadDirectories(TComponent* owner, double directoryId, bool changedOnly);
};

namespace dynoforms {
// Where the server's name from GetMessages goes (the logon session shows it in the title).
void SetServerNameHandler(std::function<void(const String& serverName)> handler);
}  // namespace dynoforms
