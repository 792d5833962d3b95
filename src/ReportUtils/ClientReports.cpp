#include "ReportUtils/ClientReports.h"

#define VESK_ICE_CLIENT_REPORTS_CALL(Op) VESK_ICE_CLIENT_CALL(TIceClientReports, Op)
VESK_CLIENT_REPORTS_OPERATIONS(VESK_ICE_CLIENT_REPORTS_CALL)
#undef VESK_ICE_CLIENT_REPORTS_CALL

void TIceClientReports::attach(TClientRemoteManager* manager) {
  proxies_.Attach(manager, "IceReports:tcp -h %s -p %s");
}

std::unique_ptr<TClientReports> CreateClientReports(int useIce) {
  return useIce ? CreateIceClientReports() : CreateCorbaClientReports();
}

std::unique_ptr<TClientReports> CreateIceClientReports() { return std::make_unique<TIceClientReports>(); }

std::unique_ptr<TClientReports> CreateCorbaClientReports() { return std::make_unique<TCorbaClientReports>(); }
