// Failures of the transport reach the caller as Ice's own exceptions, quickly, under the names that
// the client stores compare.

#include "IceTestSupport.h"

#include "Transport/IceErrorNames.h"

#include <gtest/gtest.h>

#include <chrono>

using server::Answer;
using server::Service;
using namespace ice_test;
using namespace std::chrono_literals;

namespace {

// Runs the call and returns the name of the Ice exception it raised, or "" when it raised none.
// The bound is generous: it only tells a prompt failure from one that waited out the server's delay.
template <class F>
std::string FailureName(F&& call) {
  const auto start = std::chrono::steady_clock::now();
  std::string name;
  try {
    call();
  } catch (const Ice::Exception& e) {
    name = transport::IceExceptionName(e);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << name;
  return name;
}

std::shared_ptr<DynoformsIce::TRemoteMessageIce> SomeMessage() {
  return std::make_shared<DynoformsIce::TRemoteMessageIce>(false, false, 0, "PIN", DynoformsIce::ByteSeq{1, 2});
}

}  // namespace

TEST(Ice, RefusedConnectionRaisesConnectionRefused) {
  int port = 0;
  {
    server::ServerDouble gone;
    port = gone.Port();
  }
  Ice::CommunicatorHolder client(transport::IceInitData());
  auto base = client->stringToProxy("IceDynoforms:tcp -h 127.0.0.1 -p " + std::to_string(port));
  EXPECT_EQ(FailureName([&] { Ice::checkedCast<DynoformsIce::IDynoformsIcePrx>(base); }),
            "Ice::ConnectionRefusedException");
}

TEST(Ice, ConnectionDroppedMidCallRaisesConnectionLost) {
  Loopback lb;
  auto proxy = lb.Proxy<server::DynoformsModule>();
  lb.server.ScriptNext(Service::Dynoforms, "SetTableRecords", Answer::Drop());
  EXPECT_EQ(FailureName([&] { proxy->SetTableRecords(SomeMessage()); }), "Ice::ConnectionLostException");
  // Not repeated behind the caller's back: the double saw the request once.
  EXPECT_EQ(lb.server.Requests().size(), 1u);
  // The next call opens a new connection.
  EXPECT_NE(proxy->SetTableRecords(SomeMessage()), nullptr);
}

TEST(Ice, InvocationTimeOutRaisesTimeout) {
  Loopback lb;
  auto proxy = lb.Proxy<server::DynoformsModule>()->ice_invocationTimeout(100);
  // Far longer than the time-out; the double's stop at the end of the test cuts it short.
  lb.server.ScriptNext(Service::Dynoforms, "ExecInputCheckingTriggers", Answer::Echo().After(60s));
  EXPECT_EQ(FailureName([&] { proxy->ExecInputCheckingTriggers(SomeMessage()); }), "Ice::TimeoutException");
}

TEST(Ice, ClientWithoutTheSizeSettingRefusesAMegabyteReply) {
  server::ServerDouble server;
  Ice::CommunicatorHolder client(Ice::InitializationData{});  // Ice's defaults: 1 MB at most
  auto proxy =
      Ice::checkedCast<DynoformsIce::IDynoformsIcePrx>(client->stringToProxy(server.ProxyText(Service::Dynoforms)));
  server.ScriptNext(Service::Dynoforms, "GetBlob",
                    Answer::Reply({false, false, 0, "", std::vector<std::uint8_t>(1 << 20)}));
  EXPECT_EQ(FailureName([&] { proxy->GetBlob(SomeMessage()); }), "Ice::MemoryLimitException");
}

TEST(Ice, ExceptionNamesAsTheStoresCompareThem) {
  struct Case {
    const char* typeId;
    const char* name;
  };
  const Case cases[] = {
      {"::Ice::ConnectionRefusedException", "Ice::ConnectionRefusedException"},
      {"::Ice::ConnectionLostException", "Ice::ConnectionLostException"},
      {"::Ice::ConnectFailedException", "Ice::ConnectFailedException"},
      {"::Ice::InvocationTimeoutException", "Ice::TimeoutException"},
      {"::Ice::TimeoutException", "Ice::TimeoutException"},
      {"::Ice::ConnectTimeoutException", "Ice::ConnectTimeoutException"},
      {"::Ice::UnknownUserException", "Ice::UnknownUserException"},
      {"::DynoformsIce::BaseException", "DynoformsIce::BaseException"},
      {"Ice::ConnectionLostException", "Ice::ConnectionLostException"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(transport::IceExceptionName(c.typeId), c.name) << c.typeId;
  EXPECT_EQ(transport::IceExceptionName(Ice::InvocationTimeoutException(__FILE__, __LINE__)),
            "Ice::TimeoutException");
  EXPECT_EQ(transport::IceExceptionName(DynoformsIce::SecurityException(1, "x")), "DynoformsIce::SecurityException");
}
