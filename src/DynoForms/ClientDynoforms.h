#pragma once
// The client of the dynamic-forms service (table data, records, blobs, triggers): the abstract client the store uses,
// its Ice implementation and the factory that chooses between them.

#include "ConnectionsManager/ClientRemoteObject.h"
#include "DynoForms/IceDynoforms.h"

#include <memory>

// The operations in the client's own order.
#define VESK_CLIENT_DYNOFORMS_OPERATIONS(X)                                                            \
  X(GetTableData)                                                                                      \
  X(GetQuickSearchResult) X(SetTableRecords) X(DelTableRecord) X(CopyTableRecord) X(UnionTableRecords) \
      X(ExecInputCheckingTriggers) X(SetBlob) X(GetBlob) X(GetTablesLinksBead) X(CheckTriggerRights)   \
          X(HandleCustomAuditEvent)

class TClientDynoforms : public TClientRemoteObject {
 public:
  VESK_CLIENT_DYNOFORMS_OPERATIONS(VESK_CLIENT_ABSTRACT_OPERATION)
};

class TIceClientDynoforms : public TClientDynoforms, public TIceClientRemoteObject {
  VESK_ICE_CLIENT_MEMBERS(DynoformsIce, IDynoformsIce, VESK_CLIENT_DYNOFORMS_OPERATIONS)
};

// A new client for the transport flag (TClientRemoteManager::GetUseIce): nonzero the Ice client,
// zero none.
std::unique_ptr<TClientDynoforms> CreateClientDynoforms(int useIce);
std::unique_ptr<TClientDynoforms> CreateIceClientDynoforms();
std::unique_ptr<TClientDynoforms> CreateCorbaClientDynoforms();
