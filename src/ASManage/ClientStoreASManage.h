#pragma once
// The client store of the server-administration service: pausing and resuming the server, the
// connected users with the server's thread dump, and disconnecting a user. It never makes a failed
// call again.

#include "ASManage/ClientASManage.h"
#include "ConnectionsManager/ClientRemoteObjectStore.h"

class TdxCustomMemData;

class TClientStoreASManage final : public TClientStore<TClientStoreASManage, TClientASManage, &CreateClientASManage> {
 public:
  static constexpr const char16_t* kClassName = u"TClientStoreASManage";
  using TClientStore::TClientStore;
  ~TClientStoreASManage() = default;

  // The slots are traced in this store.
  void attach(TClientRemoteManager* manager) override;
  void detach(TClientRemoteManager* manager) override;
  void activate(TClientRemoteManager* manager) override;
  void deactivate(TClientRemoteManager* manager) override;

  // 0 pauses the server, 1 lets it run again; true when the server reports a change.
  bool SetServerStatus(int status);
  bool GetConnectedUsers(TdxCustomMemData* table);
  void DisconnectUser(const String& distinguishedName, const String& address);

  // The server's thread dump of the last GetConnectedUsers.
  String ThreadDump;
};
