#include "DynoForms/ClientDynoforms.h"

#define VESK_ICE_CLIENT_DYNOFORMS_CALL(Op) VESK_ICE_CLIENT_CALL(TIceClientDynoforms, Op)
VESK_CLIENT_DYNOFORMS_OPERATIONS(VESK_ICE_CLIENT_DYNOFORMS_CALL)
#undef VESK_ICE_CLIENT_DYNOFORMS_CALL

void TIceClientDynoforms::attach(TClientRemoteManager* manager) {
  proxies_.Attach(manager, "IceDynoforms:tcp -h %s -p %s");
}

std::unique_ptr<TClientDynoforms> CreateClientDynoforms(int useIce) {
  return useIce ? CreateIceClientDynoforms() : CreateCorbaClientDynoforms();
}

std::unique_ptr<TClientDynoforms> CreateIceClientDynoforms() { return std::make_unique<TIceClientDynoforms>(); }

std::unique_ptr<TClientDynoforms> CreateCorbaClientDynoforms() { return nullptr; }
