// The remote manager: the transport flag, the communicator's settings, the connection time-out as
// every call's bound, and the communicator's end with its manager.

#include "Transport/IceExceptionMapping.h"
#include "Transport/RemoteManager.h"

#include "server/IceModules.h"
#include "server/ServerDouble.h"
#include "TestText.h"

#include <Ice/Ice.h>
#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

TEST(Transport, RemoteManagerByTransportFlag) {
  TRemoteParamList params;
  // Flag 0 gives no manager at all, so a caller has to test the pointer before using it.
  EXPECT_EQ(CreateClientRemoteManager(0, &params), nullptr);
  auto manager = CreateClientRemoteManager(1, &params);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetUseIce(), 1);
  EXPECT_EQ(manager->GetParams(), &params);
  EXPECT_EQ(manager->Name, "");
  // The factory returns the base type, and the communicator can be reached only through the Ice
  // class.
  auto* ice = dynamic_cast<TIceClientRemoteManager*>(manager.get());
  ASSERT_NE(ice, nullptr);
  EXPECT_NE(ice->GetCommunicator(), nullptr);

  // A manager whose communicator never started still answers, and its shutdown does nothing.
  TIceClientRemoteManager idle(1, &params);
  // Constructing the class directly, unlike going through the factory, leaves the communicator
  // null.
  EXPECT_EQ(idle.GetUseIce(), 1);
  EXPECT_EQ(idle.GetParams(), &params);
  idle.Shutdown();
  EXPECT_EQ(idle.GetCommunicator(), nullptr);
}

TEST(Transport, CommunicatorSpeaksAsTheServersNeed) {
  struct Case {
    const char16_t* connectTimeout;  // nullptr: not in the list
    std::string invocationTimeout;
  };
  // Only a positive number that fits becomes the invocation time-out. An absent, empty,
  // non-numeric, zero or negative value, or one such as 99999999999 that is beyond 32 bits, leaves
  // the property unset.
  const Case cases[] = {{u"600000", "600000"}, {u"250", "250"},  {nullptr, ""},
                        {u"", ""},             {u"abc", ""},     {u"0", ""},
                        {u"-5", ""},           {u"99999999999", ""}};
  for (const Case& c : cases) {
    // A new list for each row, so that the absent case cannot see the value of the row before it.
    TRemoteParamList params;
    if (c.connectTimeout) params.SetValue(kParamConnectTimeout, c.connectTimeout);
    auto manager = CreateIceClientRemoteManager(1, &params);
    ASSERT_NE(manager->Communicator, nullptr);
    const auto properties = manager->Communicator->getProperties();
    EXPECT_EQ(properties->getProperty("Ice.Default.EncodingVersion"), "1.0");
    EXPECT_EQ(properties->getProperty("Ice.MessageSizeMax"), "102400");
    EXPECT_EQ(properties->getProperty("Ice.Default.InvocationTimeout"), c.invocationTimeout)
        << (c.connectTimeout ? rtl::StringToUtf8(c.connectTimeout) : "absent");
  }
}

TEST(Transport, ConnectTimeoutBoundsEveryCallOfTheCommunicator) {
  server::ServerDouble server;
  TRemoteParamList params;
  // Set before the manager is made, because Ice takes its properties when a communicator is
  // created.
  params.SetValue(kParamConnectTimeout, u"150");
  auto manager = CreateIceClientRemoteManager(1, &params);
  // The checked cast is itself a call to the server, so it also runs under the 150 ms bound. The
  // slow answer is scripted only afterwards, and for GetTableData alone.
  auto proxy = Ice::checkedCast<DynoformsIce::IDynoformsIcePrx>(
      manager->GetCommunicator()->stringToProxy(server.ProxyText(server::Service::Dynoforms)));
  ASSERT_NE(proxy, nullptr);
  // Far longer than the time-out; the double's stop at the end cuts it short.
  server.ScriptNext(server::Service::Dynoforms, "GetTableData", server::Answer::Echo().After(60s));
  const auto start = std::chrono::steady_clock::now();
  try {
    try {
      proxy->GetTableData(std::make_shared<DynoformsIce::TRemoteMessageIce>(false, false, 0, "PIN", DynoformsIce::ByteSeq{}));
      ADD_FAILURE() << "the call was not bounded";
    } catch (...) {
      transport::RaiseClientException<DynoformsIce::SecurityException, DynoformsIce::DatabaseException,
                                      DynoformsIce::UnknownException>(std::current_exception());
    }
  } catch (const InternalException& e) {
    // Only the internal class is caught here: a time-out converted to any other class would escape
    // and fail the test.
    EXPECT_EQ(e.IceName, "Ice::TimeoutException");
  }
  // Five seconds lies well above the 150 ms bound, which leaves room for a slow machine, and well
  // below the 60 s of the scripted answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Transport, CommunicatorEndsWithItsManager) {
  TRemoteParamList params;
  auto manager = CreateClientRemoteManager(1, &params);
  // A second handle keeps the communicator object alive, so that its state can still be asked
  // after the manager has gone.
  const Ice::CommunicatorPtr communicator = static_cast<TIceClientRemoteManager&>(*manager).GetCommunicator();
  manager.reset();
  EXPECT_TRUE(communicator->isShutdown());
  // A communicator that was merely shut down would still parse a proxy; this exception shows that
  // it was destroyed.
  EXPECT_THROW(communicator->stringToProxy("IceDynoforms:tcp -h 127.0.0.1 -p 1"), Ice::CommunicatorDestroyedException);

  // Shutdown destroys it too and keeps the handle.
  TIceClientRemoteManager kept(1, &params);
  // The constructor started none, so the test supplies a communicator of its own for Shutdown to
  // end.
  kept.Communicator = Ice::initialize();
  kept.Shutdown();
  ASSERT_NE(kept.Communicator, nullptr);
  EXPECT_THROW(kept.Communicator->stringToProxy("x:tcp -h 127.0.0.1 -p 1"), Ice::CommunicatorDestroyedException);
}
