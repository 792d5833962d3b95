#pragma once
// The root of the service clients, and what the six Ice clients share: the conversion of the message
// to and from the modules' own message class, the proxy built at attach and narrowed at activate,
// and one call of a remote operation with its failures turned into the client exceptions.

#include "Transport/IceErrorNames.h"
#include "Platform/Rtl/SysUtils.h"
#include "Transport/IceExceptionMapping.h"
#include "Transport/RemoteManager.h"
#include "Transport/RemoteMessage.h"
#include "Utils/Text/TextUtils.h"

#include <Ice/Ice.h>
#include <cstdint>
#include <memory>
#include <string>

class TClientRemoteObject {
 public:
  virtual ~TClientRemoteObject() = default;
  virtual void attach(TClientRemoteManager* manager) = 0;
  virtual void detach(TClientRemoteManager* manager) = 0;
  virtual void activate(TClientRemoteManager* manager) = 0;
  virtual void deactivate(TClientRemoteManager* manager) = 0;
};

// Markers of the transport; they add nothing.
class TIceClientRemoteObject {
 public:
  virtual ~TIceClientRemoteObject() = default;
};
class TCorbaClientRemoteObject {
 public:
  virtual ~TCorbaClientRemoteObject() = default;
};

namespace clients {

// Member by member; the header goes from the ANSI code page to UTF-8, the length is widened.
template <class IceMessage>
std::shared_ptr<IceMessage> RemoteMessageToIce(const TRemoteMessage& m) {
  auto ice = std::make_shared<IceMessage>();
  ice->Encrypted = m.Encrypted;
  ice->Compressed = m.Compressed;
  ice->OriginalLength = static_cast<std::int64_t>(static_cast<std::uint32_t>(m.OriginalLength));
  ice->Header = UnicodeToUtf8StdString(rtl::AnsiToString(m.Header));
  ice->Data.assign(m.Data.begin(), m.Data.end());
  return ice;
}

// The checksums are not sent back: a reply's stay 0. A null reply reads as an empty message.
template <class IceMessage>
TRemoteMessage RemoteMessageFromIce(const std::shared_ptr<IceMessage>& ice) {
  TRemoteMessage m;
  if (!ice) return m;
  m.Encrypted = ice->Encrypted;
  m.Compressed = ice->Compressed;
  m.OriginalLength = transport::Low32(ice->OriginalLength);
  m.Header = Utf8StdStringToAnsi(ice->Header);
  // As one block: from a byte vector's iterators the string would be filled byte by byte.
  m.Data.assign(reinterpret_cast<const char*>(ice->Data.data()), ice->Data.size());
  return m;
}

// "IceDynoforms:tcp -h %s -p %s" with host and port, as UTF-8.
std::string ProxyText(const char* format, const String& host, const String& port);

// The communicator of an Ice remote manager; raises Ice's null-handle error when there is none.
Ice::CommunicatorPtr CommunicatorOf(TClientRemoteManager* manager);

// "ConnectTimeout" as milliseconds; raises OtherException when it is missing or not an integer.
int ConnectTimeoutOf(TClientRemoteManager* manager);

// The two proxies of an Ice client and the calls made through them. Module: the generated proxy
// class and the module's three specific exceptions.
template <class Prx, class Security, class Database, class Unknown>
class TIceProxies {
 public:
  // Builds the base proxy from the manager's host and port, without contacting the server, then
  // applies the time-out to the whole call.
  void Attach(TClientRemoteManager* manager, const char* format) {
    try {
      const TRemoteParamList* params = manager ? manager->GetParams() : nullptr;
      const String host = params ? params->GetValue(kParamConnectHost) : String();
      const String port = params ? params->GetValue(kParamConnectPort) : String();
      BaseProxy = CommunicatorOf(manager)->stringToProxy(ProxyText(format, host, port));
      // Ice refuses a time-out of 0 or below -1; such a setting means no time-out here.
      const int timeout = ConnectTimeoutOf(manager) > 0 ? ConnectTimeoutOf(manager) : -1;
      BaseProxy = BaseProxy->ice_timeout(timeout)->ice_invocationTimeout(timeout);
    } catch (const BaseException&) {
      throw;
    } catch (...) {
      RaiseAttachError();
    }
  }

  // The checked cast, the first contact with the server; null when the object is of another type.
  void Activate() {
    try {
      if (!BaseProxy) throw IceUtil::NullHandleException(__FILE__, __LINE__);
      ServiceProxy = Ice::checkedCast<Prx>(BaseProxy);
    } catch (...) {
      RaiseAttachError();
    }
  }

  // One two-way call of the operation; every failure leaves as a client exception.
  template <class IceMessage>
  TRemoteMessage Call(std::shared_ptr<IceMessage> (Prx::*operation)(const std::shared_ptr<IceMessage>&,
                                                                    const Ice::Context&),
                      TRemoteMessage request) {
    try {
      auto ice = RemoteMessageToIce<IceMessage>(request);
      request = TRemoteMessage();
      if (!ServiceProxy) throw IceUtil::NullHandleException(__FILE__, __LINE__);
      return RemoteMessageFromIce<IceMessage>(((*ServiceProxy).*operation)(ice, Ice::noExplicitContext));
    } catch (...) {
      transport::RaiseClientException<Security, Database, Unknown>(std::current_exception());
    }
  }

  std::shared_ptr<Ice::ObjectPrx> BaseProxy;
  std::shared_ptr<Prx> ServiceProxy;

 private:
  // attach and activate know only Ice's failures and the rest.
  [[noreturn]] static void RaiseAttachError() {
    try {
      throw;
    } catch (const BaseException&) {
      throw;
    } catch (const Ice::Exception& e) {
      throw InternalException(transport::IceExceptionName(e), transport::IceDescription(e));
    } catch (...) {
      throw OtherException(kOtherExceptionText);
    }
  }
};

}  // namespace clients

// Declarations of a client's operations from its list X(Name): abstract in the service's client,
// overridden in the Ice client, and the placeholder's, which ignores the request and answers an
// empty message.
#define VESK_CLIENT_ABSTRACT_OPERATION(Op) virtual TRemoteMessage Op(TRemoteMessage request) = 0;
#define VESK_CLIENT_OVERRIDE_OPERATION(Op) TRemoteMessage Op(TRemoteMessage request) override;
#define VESK_CLIENT_PLACEHOLDER_OPERATION(Op) \
  TRemoteMessage Op(TRemoteMessage) override { return TRemoteMessage(); }
// The Ice client's definition of one operation: the remote operation of the same name.
#define VESK_ICE_CLIENT_CALL(Client, Op) \
  TRemoteMessage Client::Op(TRemoteMessage request) { return proxies_.Call(&Proxy::Op, std::move(request)); }
// The body of an Ice client over module Ns with interface Iface and the client's operation list.
#define VESK_ICE_CLIENT_MEMBERS(Ns, Iface, OPERATIONS)                                                             \
 public:                                                                                                           \
  using Proxy = Ns::Iface##Prx;                                                                                    \
  using Proxies = clients::TIceProxies<Proxy, Ns::SecurityException, Ns::DatabaseException, Ns::UnknownException>; \
  void attach(TClientRemoteManager* manager) override;                                                             \
  void detach(TClientRemoteManager*) override {}                                                                   \
  void activate(TClientRemoteManager*) override { proxies_.Activate(); }                                           \
  void deactivate(TClientRemoteManager*) override {}                                                               \
  OPERATIONS(VESK_CLIENT_OVERRIDE_OPERATION)                                                                       \
  const std::shared_ptr<Ice::ObjectPrx>& BaseProxy() const { return proxies_.BaseProxy; }                          \
  const std::shared_ptr<Proxy>& ServiceProxy() const { return proxies_.ServiceProxy; }                             \
                                                                                                                   \
 private:                                                                                                          \
  Proxies proxies_;
// The lifecycle slots that every placeholder leaves empty.
#define VESK_CLIENT_PLACEHOLDER_LIFECYCLE          \
  void attach(TClientRemoteManager*) override {}   \
  void detach(TClientRemoteManager*) override {}   \
  void activate(TClientRemoteManager*) override {} \
  void deactivate(TClientRemoteManager*) override {}
