#pragma once
// The client of the connection-manager service (logon, versions, alerts): the abstract client the store uses, its Ice
// implementation, an inactive placeholder and the factory that chooses between them.

#include "ConnectionsManager/ClientRemoteObject.h"
#include "ConnectionsManager/IceConnectionManager.h"

#include <memory>

// The operations in the client's own order.
#define VESK_CLIENT_CONNECTIONMANAGER_OPERATIONS(X)                                                           \
  X(Connect)                                                                                                  \
  X(ConnectContinue)                                                                                          \
  X(Disconnect) X(GetVersionInformation) X(GetConnectionInformation) X(SetUserPassword) X(GetSystemDelimiter) \
      X(GetNewVersion) X(GetAlerts)

class TClientConnectionManager : public TClientRemoteObject {
 public:
  // The configured name of the server attached to; empty until an Ice attach sets it.
  AnsiString ServerName;

  VESK_CLIENT_CONNECTIONMANAGER_OPERATIONS(VESK_CLIENT_ABSTRACT_OPERATION)
};

class TIceClientConnectionManager : public TClientConnectionManager, public TIceClientRemoteObject {
  VESK_ICE_CLIENT_MEMBERS(ConnectionManagerIce, IConnectionManagerIce, VESK_CLIENT_CONNECTIONMANAGER_OPERATIONS)
};

class TCorbaClientConnectionManager : public TClientConnectionManager, public TCorbaClientRemoteObject {
 public:
  VESK_CLIENT_PLACEHOLDER_LIFECYCLE
  VESK_CLIENT_CONNECTIONMANAGER_OPERATIONS(VESK_CLIENT_PLACEHOLDER_OPERATION)
};

// A new client for the transport flag (TClientRemoteManager::GetUseIce): nonzero the Ice client,
// zero the placeholder.
std::unique_ptr<TClientConnectionManager> CreateClientConnectionManager(int useIce);
std::unique_ptr<TClientConnectionManager> CreateIceClientConnectionManager();
std::unique_ptr<TClientConnectionManager> CreateCorbaClientConnectionManager();
