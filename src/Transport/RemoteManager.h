#pragma once
// The owner of the process's one Ice communicator, and the transport flag that the client
// factories read. The composition root makes one at start-up and frees it at exit.

#include "Platform/Rtl/Strings.h"
#include "Transport/RemoteParamList.h"

#include <Ice/Communicator.h>

#include <memory>

class TClientRemoteManager {
 public:
  TClientRemoteManager(int useIce, TRemoteParamList* params) : UseIce(useIce), Params(params) {}
  virtual ~TClientRemoteManager() = default;
  TClientRemoteManager(const TClientRemoteManager&) = delete;
  TClientRemoteManager& operator=(const TClientRemoteManager&) = delete;

  virtual void Shutdown() {}
  virtual int GetUseIce() const { return UseIce; }
  virtual TRemoteParamList* GetParams() const { return Params; }

  AnsiString Name;
  // Nonzero: the Ice transport.
  int UseIce;
  // Not owned: the composition root owns the list.
  TRemoteParamList* Params;
};

class TIceClientRemoteManager : public TClientRemoteManager {
 public:
  using TClientRemoteManager::TClientRemoteManager;
  // Destroys the communicator: no thread or connection of it outlives its manager.
  ~TIceClientRemoteManager() override;

  // Destroys the communicator when there is one; the handle stays set.
  void Shutdown() override;
  // Another reference to the communicator, for a client's attach; empty when it failed to start.
  Ice::CommunicatorPtr GetCommunicator() const { return Communicator; }

  Ice::CommunicatorPtr Communicator;
};

// The Ice manager when the flag is nonzero; otherwise the other transport's, which is none.
std::unique_ptr<TClientRemoteManager> CreateClientRemoteManager(int useIce, TRemoteParamList* params);
// Starts the communicator with the servers' settings; "ConnectTimeout" of the list, when it is a
// positive number of milliseconds, becomes the default invocation time-out of every proxy. An Ice
// failure while starting is logged and leaves the communicator empty.
std::unique_ptr<TIceClientRemoteManager> CreateIceClientRemoteManager(int useIce, TRemoteParamList* params);
std::unique_ptr<TClientRemoteManager> CreateCorbaClientRemoteManager(int useIce, TRemoteParamList* params);
