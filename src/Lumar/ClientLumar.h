#pragma once
// The client of the report-template service: the abstract client the store uses, its Ice
// implementation and the factory that chooses between them.

#include "ConnectionsManager/ClientRemoteObject.h"
#include "Lumar/IceLumar.h"

#include <memory>

// The operations in the client's own order.
#define VESK_CLIENT_LUMAR_OPERATIONS(X)                                                                             \
  X(GetDirectories)                                                                                                 \
  X(GetDirectory) X(GetQueryResult) X(TestSQL) X(GetTemplatesList) X(SetTemplate) X(DelTemplate) X(SetTemplateBody) \
      X(SaveReportToArchive) X(GetTemplateBody) X(ExecuteWork) X(GetWorkStatus) X(DeleteWork) X(GetWorkResult)      \
          X(GenerateReport) X(CheckUserRoleRight) X(GetOwnerPassword)

class TClientLumar : public TClientRemoteObject {
 public:
  VESK_CLIENT_LUMAR_OPERATIONS(VESK_CLIENT_ABSTRACT_OPERATION)
};

class TIceClientLumar : public TClientLumar, public TIceClientRemoteObject {
  VESK_ICE_CLIENT_MEMBERS(LumarIce, ILumarIce, VESK_CLIENT_LUMAR_OPERATIONS)
};

// A new client for the transport flag (TClientRemoteManager::GetUseIce): nonzero the Ice client,
// zero none.
std::unique_ptr<TClientLumar> CreateClientLumar(int useIce);
std::unique_ptr<TClientLumar> CreateIceClientLumar();
std::unique_ptr<TClientLumar> CreateCorbaClientLumar();
