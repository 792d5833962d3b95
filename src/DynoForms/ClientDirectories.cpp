#include "DynoForms/ClientDirectories.h"

#define VESK_ICE_CLIENT_DIRECTORIES_CALL(Op) VESK_ICE_CLIENT_CALL(TIceClientDirectories, Op)
VESK_CLIENT_DIRECTORIES_OPERATIONS(VESK_ICE_CLIENT_DIRECTORIES_CALL)
#undef VESK_ICE_CLIENT_DIRECTORIES_CALL

void TIceClientDirectories::attach(TClientRemoteManager* manager) {
  proxies_.Attach(manager, "IceDirectories:tcp -h %s -p %s");
}

std::unique_ptr<TClientDirectories> CreateClientDirectories(int useIce) {
  return useIce ? CreateIceClientDirectories() : CreateCorbaClientDirectories();
}

std::unique_ptr<TClientDirectories> CreateIceClientDirectories() { return std::make_unique<TIceClientDirectories>(); }

std::unique_ptr<TClientDirectories> CreateCorbaClientDirectories() {
  return std::make_unique<TCorbaClientDirectories>();
}
