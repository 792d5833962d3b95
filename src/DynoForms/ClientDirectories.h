#pragma once
// The client of the directories service (metadata, messages, directories): the abstract client the store uses, its Ice
// implementation, an inactive placeholder and the factory that chooses between them.

#include "ConnectionsManager/ClientRemoteObject.h"
#include "DynoForms/IceDirectories.h"

#include <memory>

// The operations in the client's own order.
#define VESK_CLIENT_DIRECTORIES_OPERATIONS(X)                                                        \
  X(GetMessages)                                                                                     \
  X(GetDBDescription) X(GetDirectories) X(SetDirectoryItems) X(DelDirectoryItem) X(GetDBObjectsList) \
      X(GetDBObjectParameters) X(GetDirectory)

class TClientDirectories : public TClientRemoteObject {
 public:
  VESK_CLIENT_DIRECTORIES_OPERATIONS(VESK_CLIENT_ABSTRACT_OPERATION)
};

class TIceClientDirectories : public TClientDirectories, public TCorbaClientRemoteObject {
  VESK_ICE_CLIENT_MEMBERS(DirectoriesIce, IDirectoriesIce, VESK_CLIENT_DIRECTORIES_OPERATIONS)
};

class TCorbaClientDirectories : public TClientDirectories, public TCorbaClientRemoteObject {
 public:
  VESK_CLIENT_PLACEHOLDER_LIFECYCLE
  VESK_CLIENT_DIRECTORIES_OPERATIONS(VESK_CLIENT_PLACEHOLDER_OPERATION)
};

// A new client for the transport flag (TClientRemoteManager::GetUseIce): nonzero the Ice client,
// zero the placeholder.
std::unique_ptr<TClientDirectories> CreateClientDirectories(int useIce);
std::unique_ptr<TClientDirectories> CreateIceClientDirectories();
std::unique_ptr<TClientDirectories> CreateCorbaClientDirectories();
