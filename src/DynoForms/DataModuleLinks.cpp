/*
 * Gives the metadata side two callbacks that look up the current store at each call instead of
 * keeping a pointer, so a store replaced by a reconnect is picked up.
 */
#include "DynoForms/DataModuleLinks.h"

#include "DynoForms/ClientStoreDirectories.h"
#include "DynoForms/ClientStoreDynoforms.h"
#include "Utils/Metadata/CurrentSession.h"
#include "Utils/Metadata/MainDataModule.h"

namespace dynoforms {

void ConnectDataModule() {
  SetDirectoryReloader([](TdmMain* dataModule, double directoryId) {
    if (TClientStoreDirectories* store = TClientStoreDirectories::Instance())
      store->GetDirectories(dataModule, directoryId);
  });
  SetSessionSource([]() -> std::optional<TSessionFacts> {
    TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
    // With no store or no session the answer is nullopt, so the caller never gets made-up zero
    // ids.
    if (store == nullptr || store->GetConnectionInfo() == nullptr) return std::nullopt;
    const TConnectionInformation* session = store->GetConnectionInfo();
    return TSessionFacts{session->SystemAdministrator, session->UserID, session->BranchID};
  });
}

void DisconnectDataModule() {
  SetDirectoryReloader(nullptr);
  SetSessionSource(nullptr);
}

}  // namespace dynoforms
