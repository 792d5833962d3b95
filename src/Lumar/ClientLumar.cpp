#include "Lumar/ClientLumar.h"

#define VESK_ICE_CLIENT_LUMAR_CALL(Op) VESK_ICE_CLIENT_CALL(TIceClientLumar, Op)
VESK_CLIENT_LUMAR_OPERATIONS(VESK_ICE_CLIENT_LUMAR_CALL)
#undef VESK_ICE_CLIENT_LUMAR_CALL

void TIceClientLumar::attach(TClientRemoteManager* manager) { proxies_.Attach(manager, "IceLumar:tcp -h %s -p %s"); }

std::unique_ptr<TClientLumar> CreateClientLumar(int useIce) {
  return useIce ? CreateIceClientLumar() : CreateCorbaClientLumar();
}

std::unique_ptr<TClientLumar> CreateIceClientLumar() { return std::make_unique<TIceClientLumar>(); }

std::unique_ptr<TClientLumar> CreateCorbaClientLumar() { return nullptr; }
