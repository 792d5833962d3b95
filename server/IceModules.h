#pragma once
// The six remote modules seen from one place: a traits type per module, the list of its operations,
// and conversions between its message class and the double's module-neutral Message.
// The servants, the tests and the benchmarks iterate over these instead of repeating each module.

#include "server/Message.h"

#include "ASManage/IceASManage.h"
#include "ConnectionsManager/IceConnectionManager.h"
#include "DynoForms/IceDirectories.h"
#include "DynoForms/IceDynoforms.h"
#include "Lumar/IceLumar.h"
#include "ReportUtils/IceReports.h"

#include <memory>
#include <vector>

// Operation lists in declaration order. Each entry X(Name) is also the name sent on the wire.
// clang-format off
#define VESK_CONNECTION_MANAGER_OPERATIONS(X)                                                        \
  X(Connect) X(ConnectContinue) X(Disconnect) X(GetConnectionInformation) X(SetUserPassword)       \
  X(GetSystemDelimiter) X(GetNewVersion) X(GetAlerts) X(GetVersionInformation)
#define VESK_DIRECTORIES_OPERATIONS(X)                                                               \
  X(GetMessages) X(GetDBDescription) X(GetDirectories) X(GetDirectory) X(SetDirectoryItems)        \
  X(DelDirectoryItem) X(GetDBObjectsList) X(GetDBObjectParameters)
#define VESK_DYNOFORMS_OPERATIONS(X)                                                                 \
  X(GetTableData) X(GetQuickSearchResult) X(SetTableRecords) X(DelTableRecord) X(CopyTableRecord)  \
  X(UnionTableRecords) X(ExecInputCheckingTriggers) X(SetBlob) X(GetBlob) X(GetTablesLinksBead)    \
  X(CheckTriggerRights) X(HandleCustomAuditEvent)
#define VESK_REPORTS_OPERATIONS(X) X(GetReportDataSet)
#define VESK_LUMAR_OPERATIONS(X)                                                                     \
  X(GetDirectories) X(GetDirectory) X(GetQueryResult) X(TestSQL) X(GetTemplatesList) X(SetTemplate) \
  X(DelTemplate) X(SetTemplateBody) X(SaveReportToArchive) X(GetTemplateBody) X(ExecuteWork)       \
  X(GetWorkStatus) X(DeleteWork) X(GetWorkResult) X(GenerateReport) X(GetReportParameters)         \
  X(CheckUserRoleRight) X(GetOwnerPassword)
#define VESK_ASMANAGE_OPERATIONS(X)                                                                  \
  X(SetServerStatus) X(ReloadDBDescription) X(SendMessageToUsers) X(ShutDown)                      \
  X(GetDBConnectionParameters) X(RecreateInformationObjectTriggers) X(GetConnectedUsers)           \
  X(DisconnectUser)
// clang-format on

namespace server {

// One operation as the client calls it: its wire name and the generated proxy method.
template <class M>
struct ProxyOperation {
  const char* name;
  std::shared_ptr<typename M::Message> (M::Proxy::*call)(const std::shared_ptr<typename M::Message>&,
                                                         const Ice::Context&);
};

#define VESK_PROXY_OPERATION(Op) ProxyOperation<Self>{#Op, &Proxy::Op},

#define VESK_ICE_MODULE(Traits, Ns, Iface, ServiceId, OPERATIONS)                                  \
  struct Traits {                                                                                  \
    using Self = Traits;                                                                           \
    using Message = Ns::TRemoteMessageIce;                                                         \
    using Interface = Ns::Iface;                                                                   \
    using Proxy = Ns::Iface##Prx;                                                                  \
    using BaseException = Ns::BaseException;                                                       \
    using SecurityException = Ns::SecurityException;                                               \
    using DatabaseException = Ns::DatabaseException;                                               \
    using UnknownException = Ns::UnknownException;                                                 \
    static constexpr Service service = ServiceId;                                                  \
    static constexpr const char* moduleName = #Ns;                                                 \
    static const std::vector<ProxyOperation<Self>>& Operations() {                                 \
      static const std::vector<ProxyOperation<Self>> operations{OPERATIONS(VESK_PROXY_OPERATION)}; \
      return operations;                                                                           \
    }                                                                                              \
  };

VESK_ICE_MODULE(ConnectionManagerModule, ConnectionManagerIce, IConnectionManagerIce, Service::ConnectionManager,
                VESK_CONNECTION_MANAGER_OPERATIONS)
VESK_ICE_MODULE(DirectoriesModule, DirectoriesIce, IDirectoriesIce, Service::Directories, VESK_DIRECTORIES_OPERATIONS)
VESK_ICE_MODULE(DynoformsModule, DynoformsIce, IDynoformsIce, Service::Dynoforms, VESK_DYNOFORMS_OPERATIONS)
VESK_ICE_MODULE(ReportsModule, ReportsIce, IReportsIce, Service::Reports, VESK_REPORTS_OPERATIONS)
VESK_ICE_MODULE(LumarModule, LumarIce, ILumarIce, Service::Lumar, VESK_LUMAR_OPERATIONS)
VESK_ICE_MODULE(ASManageModule, ASManageIce, IASManageIce, Service::ASManage, VESK_ASMANAGE_OPERATIONS)

#undef VESK_ICE_MODULE
#undef VESK_PROXY_OPERATION

template <class M>
std::shared_ptr<typename M::Message> ToIce(const Message& m) {
  return std::make_shared<typename M::Message>(m.Encrypted, m.Compressed, m.OriginalLength, m.Header, m.Data);
}

template <class M>
std::optional<Message> FromIce(const std::shared_ptr<typename M::Message>& m) {
  if (!m) return std::nullopt;
  return Message{m->Encrypted, m->Compressed, m->OriginalLength, m->Header, m->Data};
}

// Calls f(Traits{}) for each of the six modules, in the order of Service.
template <class F>
void ForEachModule(F&& f) {
  f(ConnectionManagerModule{});
  f(DirectoriesModule{});
  f(DynoformsModule{});
  f(ReportsModule{});
  f(LumarModule{});
  f(ASManageModule{});
}

}  // namespace server
