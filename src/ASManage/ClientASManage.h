#pragma once
// The client of the server-administration service: the abstract client the store uses, its Ice
// implementation, an inactive placeholder and the factory that chooses between them.

#include "ASManage/IceASManage.h"
#include "ConnectionsManager/ClientRemoteObject.h"

#include <memory>

// The operations in the client's own order.
#define VESK_CLIENT_ASMANAGE_OPERATIONS(X)                                              \
  X(SetServerStatus)                                                                    \
  X(ReloadDBDescription) X(SendMessageToUsers) X(ShutDown) X(GetDBConnectionParameters) \
      X(RecreateInformationObjectTriggers) X(GetConnectedUsers) X(DisconnectUser)

class TClientASManage : public TClientRemoteObject {
 public:
  VESK_CLIENT_ASMANAGE_OPERATIONS(VESK_CLIENT_ABSTRACT_OPERATION)
};

class TIceClientASManage : public TClientASManage, public TIceClientRemoteObject {
  VESK_ICE_CLIENT_MEMBERS(ASManageIce, IASManageIce, VESK_CLIENT_ASMANAGE_OPERATIONS)
};

class TCorbaClientASManage : public TClientASManage, public TCorbaClientRemoteObject {
 public:
  VESK_CLIENT_PLACEHOLDER_LIFECYCLE
  VESK_CLIENT_ASMANAGE_OPERATIONS(VESK_CLIENT_PLACEHOLDER_OPERATION)
};

// A new client for the transport flag (TClientRemoteManager::GetUseIce): nonzero the Ice client,
// zero the placeholder.
std::unique_ptr<TClientASManage> CreateClientASManage(int useIce);
std::unique_ptr<TClientASManage> CreateIceClientASManage();
std::unique_ptr<TClientASManage> CreateCorbaClientASManage();
