#pragma once
// The client store of the report-data service. It only connects its client: external report
// libraries receive it with the dynamic-forms store and call the client themselves.

#include "ConnectionsManager/ClientRemoteObjectStore.h"
#include "ReportUtils/ClientReports.h"

class TClientStoreReports final : public TClientStore<TClientStoreReports, TClientReports, &CreateClientReports> {
 public:
  static constexpr const char16_t* kClassName = u"TClientStoreReports";
  using TClientStore::TClientStore;
  ~TClientStoreReports() = default;
};
