#pragma once
// The client of the reports service: the abstract client the store uses, its Ice
// implementation, an inactive placeholder and the factory that chooses between them.

#include "ConnectionsManager/ClientRemoteObject.h"
#include "ReportUtils/IceReports.h"

#include <memory>

// The operations in the client's own order.
#define VESK_CLIENT_REPORTS_OPERATIONS(X) X(GetReportDataSet)

class TClientReports : public TClientRemoteObject {
 public:
  VESK_CLIENT_REPORTS_OPERATIONS(VESK_CLIENT_ABSTRACT_OPERATION)
};

class TIceClientReports : public TClientReports, public TIceClientRemoteObject {
  VESK_ICE_CLIENT_MEMBERS(ReportsIce, IReportsIce, VESK_CLIENT_REPORTS_OPERATIONS)
};

class TCorbaClientReports : public TClientReports, public TCorbaClientRemoteObject {
 public:
  VESK_CLIENT_PLACEHOLDER_LIFECYCLE
  VESK_CLIENT_REPORTS_OPERATIONS(VESK_CLIENT_PLACEHOLDER_OPERATION)
};

// A new client for the transport flag (TClientRemoteManager::GetUseIce): nonzero the Ice client,
// zero the placeholder.
std::unique_ptr<TClientReports> CreateClientReports(int useIce);
std::unique_ptr<TClientReports> CreateIceClientReports();
std::unique_ptr<TClientReports> CreateCorbaClientReports();
