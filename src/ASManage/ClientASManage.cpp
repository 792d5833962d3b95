#include "ASManage/ClientASManage.h"

#define VESK_ICE_CLIENT_ASMANAGE_CALL(Op) VESK_ICE_CLIENT_CALL(TIceClientASManage, Op)
VESK_CLIENT_ASMANAGE_OPERATIONS(VESK_ICE_CLIENT_ASMANAGE_CALL)
#undef VESK_ICE_CLIENT_ASMANAGE_CALL

void TIceClientASManage::attach(TClientRemoteManager* manager) {
  proxies_.Attach(manager, "IceASManage:tcp -h %s -p %s");
}

std::unique_ptr<TClientASManage> CreateClientASManage(int useIce) {
  return useIce ? CreateIceClientASManage() : CreateCorbaClientASManage();
}

std::unique_ptr<TClientASManage> CreateIceClientASManage() { return std::make_unique<TIceClientASManage>(); }

std::unique_ptr<TClientASManage> CreateCorbaClientASManage() { return std::make_unique<TCorbaClientASManage>(); }
