#pragma once
// The main data module's two links to the stores: a posted row of the directory list reloads that
// directory through the directories store, and the metadata cache reads the logged-on session
// through the dynamic-forms store. The composition root connects them once.

namespace dynoforms {

void ConnectDataModule();
void DisconnectDataModule();

}  // namespace dynoforms
