/*
 * Supplies what TIceProxies needs at attach: the proxy text, the communicator and the time-out,
 * the last two throwing when absent.
 */
#include "ConnectionsManager/ClientRemoteObject.h"

namespace clients {

std::string ProxyText(const char* format, const String& host, const String& port) {
  const std::string values[] = {UnicodeToUtf8StdString(host), UnicodeToUtf8StdString(port)};
  std::string text;
  std::size_t next = 0;
  for (const char* p = format; *p; ++p) {
    // Only the first two %s are filled, host first: "srv" and "4061" turn "-h %s -p %s" into "-h
    // srv -p 4061".
    if (p[0] == '%' && p[1] == 's' && next < 2) {
      text += values[next++];
      ++p;
    } else {
      text += *p;
    }
  }
  return text;
}

Ice::CommunicatorPtr CommunicatorOf(TClientRemoteManager* manager) {
  auto* ice = dynamic_cast<TIceClientRemoteManager*>(manager);
  // A null manager, or one of another transport, casts to null and so ends in the same throw.
  Ice::CommunicatorPtr communicator = ice ? ice->GetCommunicator() : nullptr;
  if (!communicator) throw IceUtil::NullHandleException(__FILE__, __LINE__);
  return communicator;
}

int ConnectTimeoutOf(TClientRemoteManager* manager) {
  const TRemoteParamList* params = manager ? manager->GetParams() : nullptr;
  int value = 0;
  if (!params || !TryStrToInt(params->GetValue(kParamConnectTimeout), value)) throw OtherException(kOtherExceptionText);
  return value;
}

}  // namespace clients
