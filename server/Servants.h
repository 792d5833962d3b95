#pragma once
// The servants of the six Ice objects, each answering through the double.

#include <Ice/ObjectAdapter.h>

namespace server {

class ServerDouble;

// Adds "IceConnectionManager", "IceDirectories", "IceDynoforms", "IceReports", "IceLumar" and
// "IceASManage" to the adapter. The double must outlive the adapter.
void AddServants(const Ice::ObjectAdapterPtr& adapter, ServerDouble& server);

}  // namespace server
