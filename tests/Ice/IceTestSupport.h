#pragma once
// A server double and a client communicator on loopback, set up as the client sets up its own.

#include "Transport/IceSettings.h"
#include "server/IceModules.h"
#include "server/ServerDouble.h"

#include <Ice/Ice.h>
#include <gtest/gtest.h>

#include <ostream>

namespace server {
// Short enough to read when a megabyte of data differs.
inline void PrintTo(const Message& m, std::ostream* os) {
  *os << "{Encrypted=" << m.Encrypted << ", Compressed=" << m.Compressed << ", OriginalLength=" << m.OriginalLength
      << ", Header=\"" << m.Header << "\", Data=" << m.Data.size() << " bytes}";
}
}  // namespace server

namespace ice_test {

// Members in this order: the double stops first, so that a call it still holds cannot keep the
// client's communicator waiting on destruction.
struct Loopback {
  Ice::CommunicatorHolder client{transport::IceInitData()};
  server::ServerDouble server;

  template <class M>
  std::shared_ptr<typename M::Proxy> Proxy() {
    return Ice::checkedCast<typename M::Proxy>(client->stringToProxy(server.ProxyText(M::service)));
  }
};

}  // namespace ice_test
