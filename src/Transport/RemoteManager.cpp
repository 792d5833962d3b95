/*
 * Starts and destroys the Ice communicator and picks the transport by the useIce flag. A start
 * that fails in Ice still yields a manager, so a non-null manager does not prove that the
 * transport runs; its communicator does. A zero flag yields a null manager.
 */
#include "Transport/RemoteManager.h"

#include "Transport/IceSettings.h"
#include "Utils/Log/Log.h"

#include <Ice/Initialize.h>
#include <Ice/Properties.h>

#include <cstdint>
#include <string>

TIceClientRemoteManager::~TIceClientRemoteManager() {
  // An exception leaving a destructor would end the process, so a failed destroy is logged here.
  try {
    Shutdown();
  } catch (const std::exception& e) {
    WriteLog(u"TIceClientRemoteManager", ExceptionMessage(e), llError);
  }
}

void TIceClientRemoteManager::Shutdown() {
  // Runs again from the destructor after an explicit shutdown; Ice lets destroy be repeated.
  if (Communicator) Communicator->destroy();
}

std::unique_ptr<TClientRemoteManager> CreateClientRemoteManager(int useIce, TRemoteParamList* params) {
  if (useIce != 0) return CreateIceClientRemoteManager(useIce, params);
  return CreateCorbaClientRemoteManager(useIce, params);
}

std::unique_ptr<TIceClientRemoteManager> CreateIceClientRemoteManager(int useIce, TRemoteParamList* params) {
  auto manager = std::make_unique<TIceClientRemoteManager>(useIce, params);
  try {
    Ice::InitializationData data = transport::IceInitData();
    // Ice 3.7's per-proxy time-out bounds the connection, not the call; the whole call is the
    // invocation time-out.
    std::int64_t timeout = 0;
    // A null list, or a value that is unparsable, not positive or above INT32_MAX, leaves Ice's
    // default; "600000" sets ten minutes.
    if (params && TryStrToInt64(params->GetValue(kParamConnectTimeout), timeout) && timeout > 0 &&
        timeout <= INT32_MAX)
      data.properties->setProperty("Ice.Default.InvocationTimeout", std::to_string(timeout));
    manager->Communicator = Ice::initialize(data);
  } catch (const Ice::Exception& e) {
    WriteLog(u"CreateIceClientRemoteManager", rtl::Utf8ToString(e.what()), llError);
  }
  return manager;
}

std::unique_ptr<TClientRemoteManager> CreateCorbaClientRemoteManager(int, TRemoteParamList*) { return nullptr; }
