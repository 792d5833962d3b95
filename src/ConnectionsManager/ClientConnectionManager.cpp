/*
 * Defines the Ice client's operations, each forwarded to the proxy method of the same name, and
 * picks the client for a transport flag.
 */
#include "ConnectionsManager/ClientConnectionManager.h"

#define VESK_ICE_CLIENT_CONNECTIONMANAGER_CALL(Op) VESK_ICE_CLIENT_CALL(TIceClientConnectionManager, Op)
VESK_CLIENT_CONNECTIONMANAGER_OPERATIONS(VESK_ICE_CLIENT_CONNECTIONMANAGER_CALL)
#undef VESK_ICE_CLIENT_CONNECTIONMANAGER_CALL

void TIceClientConnectionManager::attach(TClientRemoteManager* manager) {
  proxies_.Attach(manager, "IceConnectionManager:tcp -h %s -p %s");
  // Attach has already thrown for a null manager or missing parameters, so both dereferences hold;
  // ServerName then keeps its earlier value.
  ServerName = ToAnsi(manager->GetParams()->GetValue(kParamServerName));
}

std::unique_ptr<TClientConnectionManager> CreateClientConnectionManager(int useIce) {
  return useIce ? CreateIceClientConnectionManager() : CreateCorbaClientConnectionManager();
}

std::unique_ptr<TClientConnectionManager> CreateIceClientConnectionManager() {
  return std::make_unique<TIceClientConnectionManager>();
}

std::unique_ptr<TClientConnectionManager> CreateCorbaClientConnectionManager() {
  return std::make_unique<TCorbaClientConnectionManager>();
}
