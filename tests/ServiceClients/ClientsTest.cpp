// The six service clients over real Ice against the double: factories and placeholders, the
// byte-exact message conversion, attach and activate, and every failure turned into a client
// exception.

#include "StoreTestSupport.h"
#include "server/IceModules.h"

#include <gtest/gtest.h>
#include <chrono>
#include <thread>

using server::Answer;
using server::RemoteError;
using server::Service;
using store_test::ClientSide;
using namespace std::chrono_literals;

namespace {

// Each client with the service it reaches and one operation, which the tests call.
template <class Client, std::unique_ptr<Client> (*Factory)(int), TRemoteMessage (Client::*Slot)(TRemoteMessage)>
struct ClientKind {
  using Type = Client;
  static std::unique_ptr<Client> Make(int useIce) { return Factory(useIce); }
  static TRemoteMessage Call(Client& c, TRemoteMessage m) { return (c.*Slot)(std::move(m)); }
  Service service;
  const char* operation;
  const char* module;
};

template <class F>
void ForEachClient(F&& f) {
  f(ClientKind<TClientConnectionManager, &CreateClientConnectionManager, &TClientConnectionManager::GetAlerts>{
      Service::ConnectionManager, "GetAlerts", "ConnectionManagerIce"});
  f(ClientKind<TClientDirectories, &CreateClientDirectories, &TClientDirectories::GetDirectory>{
      Service::Directories, "GetDirectory", "DirectoriesIce"});
  f(ClientKind<TClientDynoforms, &CreateClientDynoforms, &TClientDynoforms::SetBlob>{Service::Dynoforms, "SetBlob",
                                                                                     "DynoformsIce"});
  f(ClientKind<TClientLumar, &CreateClientLumar, &TClientLumar::GetOwnerPassword>{Service::Lumar, "GetOwnerPassword",
                                                                                  "LumarIce"});
  f(ClientKind<TClientReports, &CreateClientReports, &TClientReports::GetReportDataSet>{
      Service::Reports, "GetReportDataSet", "ReportsIce"});
  f(ClientKind<TClientASManage, &CreateClientASManage, &TClientASManage::DisconnectUser>{
      Service::ASManage, "DisconnectUser", "ASManageIce"});
}

template <class Kind>
std::unique_ptr<typename Kind::Type> Attached(ClientSide& side) {
  auto client = Kind::Make(1);
  client->attach(side.manager.get());
  client->activate(side.manager.get());
  return client;
}

TRemoteMessage Sample() {
  TRemoteMessage m;
  m.Encrypted = true;
  m.Compressed = true;
  // Windows-1251 "ПИН" and a byte that UTF-8 cannot carry as itself.
  m.Header = "PIN-\xcf\xc8\xcd\x98|z17";
  m.Data = AnsiString("\x00\x01\xff<Parameters/>", 16);
  m.OriginalLength = -2;  // 0xFFFFFFFE
  m.EncryptCrc = 5;
  m.CompressCrc = 6;
  return m;
}

}  // namespace

TEST(ServiceClients, FactoriesChooseTheTransport) {
  ClientSide side;
  ForEachClient([&](auto kind) {
    using Kind = decltype(kind);
    SCOPED_TRACE(kind.operation);
    auto ice = Kind::Make(1);
    ASSERT_NE(ice, nullptr);
    EXPECT_NE(dynamic_cast<TIceClientRemoteObject*>(ice.get()) != nullptr ||
                  dynamic_cast<TCorbaClientRemoteObject*>(ice.get()) != nullptr,
              false);
    auto other = Kind::Make(0);
    // The dynamic-forms and template services have no placeholder.
    const bool none = kind.service == Service::Dynoforms || kind.service == Service::Lumar;
    ASSERT_EQ(other == nullptr, none);
    if (!other) return;
    other->attach(side.manager.get());
    other->activate(side.manager.get());
    const TRemoteMessage reply = Kind::Call(*other, Sample());
    EXPECT_FALSE(reply.Encrypted || reply.Compressed);
    EXPECT_TRUE(reply.Header.empty() && reply.Data.empty());
    EXPECT_EQ(reply.OriginalLength, 0);
    EXPECT_TRUE(side.server.Requests().empty());
  });

  // The server's name arrives with the Ice attach only.
  auto manager = CreateClientConnectionManager(1);
  EXPECT_TRUE(manager->ServerName.empty());
  manager->attach(side.manager.get());
  EXPECT_EQ(manager->ServerName, ToAnsi(u"Основной"));
  EXPECT_TRUE(CreateClientConnectionManager(0)->ServerName.empty());
}

TEST(ServiceClients, IceClientsCarryTheMessageByteExact) {
  ClientSide side;
  ForEachClient([&](auto kind) {
    using Kind = decltype(kind);
    SCOPED_TRACE(kind.operation);
    side.server.ClearRequests();
    server::Message reply{true, false, (std::int64_t{1} << 32) + 7, "PIN-\xd0\x9f|t9", {0, 0xff, 'x'}};
    side.server.ScriptNext(kind.service, kind.operation, Answer::Reply(reply));
    auto client = Attached<Kind>(side);
    const TRemoteMessage back = Kind::Call(*client, Sample());

    // The request as the double saw it: the header in UTF-8, the length widened without sign.
    const auto requests = side.server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].operation, kind.operation);
    ASSERT_TRUE(requests[0].message);
    const server::Message& sent = *requests[0].message;
    EXPECT_EQ(sent.Header, "PIN-\xd0\x9f\xd0\x98\xd0\x9d\xc2\x98|z17");
    EXPECT_EQ(sent.OriginalLength, 0xFFFFFFFEll);
    EXPECT_EQ(sent.Data,
              (std::vector<std::uint8_t>{0, 1, 0xff, '<', 'P', 'a', 'r', 'a', 'm', 'e', 't', 'e', 'r', 's', '/', '>'}));
    EXPECT_TRUE(sent.Encrypted && sent.Compressed);
    EXPECT_EQ(requests[0].encodingMajor * 10 + requests[0].encodingMinor, 10);

    // The reply: low 32 bits of the length, the header back in Windows-1251, checksums 0.
    EXPECT_TRUE(back.Encrypted);
    EXPECT_FALSE(back.Compressed);
    EXPECT_EQ(back.OriginalLength, 7);
    EXPECT_EQ(back.Header, "PIN-\xcf|t9");
    EXPECT_EQ(back.Data, AnsiString("\x00\xffx", 3));
    EXPECT_EQ(back.EncryptCrc, 0u);
    EXPECT_EQ(back.CompressCrc, 0u);

    // Empty data both ways; a null reply reads as an empty message.
    side.server.ScriptNext(kind.service, kind.operation, Answer::NullReply());
    const TRemoteMessage empty = Kind::Call(*client, TRemoteMessage());
    EXPECT_TRUE(empty.Data.empty() && empty.Header.empty());
    EXPECT_TRUE(side.server.Requests().back().message->Data.empty());
  });
}

TEST(ServiceClients, IceClientsRaiseClientExceptions) {
  ClientSide side;
  side.SetServer(side.server.Port(), u"150");
  struct Case {
    const char* name;
    Answer answer;
    const char16_t* kind;
    std::int32_t code;
    std::int32_t databaseCode;
    const char* iceName;  // InternalException only; "%s" stands for the module
  };
  const std::int64_t big = (std::int64_t{1} << 32) + 3000000000ll;
  const Case cases[] = {
      {"security", Answer::Raise({RemoteError::Kind::Security, (std::int64_t{1} << 32) + 102, "Сеанс устарел"}),
       u"SecurityException", 102, 0, ""},
      {"database above 2^31", Answer::Raise({RemoteError::Kind::Database, 20001, "ORA-00001", big}),
       u"DatabaseException", 20001, static_cast<std::int32_t>(3000000000u), ""},
      {"unknown", Answer::Raise({RemoteError::Kind::Unknown, 206, "CRC"}), u"UnknownException", 206, 0, ""},
      {"plain base", Answer::Raise({RemoteError::Kind::Base, 5, "base"}), u"InternalException", 0, 0,
       "%s::BaseException"},
      {"dropped", Answer::Drop(), u"InternalException", 0, 0, "Ice::ConnectionLostException"},
      {"time-out", Answer::Echo().After(2s), u"InternalException", 0, 0, "Ice::TimeoutException"},
  };
  ForEachClient([&](auto kind) {
    using Kind = decltype(kind);
    auto client = Attached<Kind>(side);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.operation) + ": " + c.name);
      side.server.ScriptNext(kind.service, kind.operation, c.answer);
      try {
        Kind::Call(*client, TRemoteMessage());
        ADD_FAILURE() << "no exception";
      } catch (const BaseException& e) {
        EXPECT_EQ(e.ClassName(), c.kind);
        EXPECT_EQ(e.Code, c.code);
        if (auto* db = dynamic_cast<const DatabaseException*>(&e)) {
          EXPECT_EQ(db->DatabaseCode, c.databaseCode);
        }
        if (auto* internal = dynamic_cast<const InternalException*>(&e)) {
          std::string expected = c.iceName;
          if (auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, kind.module);
          EXPECT_EQ(internal->IceName, expected);
        } else {
          EXPECT_EQ(e.Text, rtl::Utf8ToString(c.answer.error.Text));
        }
      }
    }
  });
}

TEST(ServiceClients, IceClientAttachAndActivateFailures) {
  ClientSide side;
  auto internalName = [](auto&& step) -> std::string {
    try {
      step();
    } catch (const InternalException& e) {
      return e.IceName;
    } catch (const OtherException& e) {
      return "other: " + ToAnsi(e.Message());
    }
    return "";
  };

  // No communicator: Ice's null-handle error, the base proxy stays null.
  {
    TRemoteParamList params;
    TClientRemoteManager bare(1, &params);
    TIceClientDynoforms client;
    EXPECT_EQ(internalName([&] { client.attach(&bare); }), "IceUtil::NullHandleException");
    EXPECT_EQ(client.BaseProxy(), nullptr);
  }
  // An empty host does not make a proxy.
  {
    side.params.SetValue(kParamConnectHost, u"");
    TIceClientDynoforms client;
    EXPECT_EQ(internalName([&] { client.attach(side.manager.get()); }), "Ice::EndpointParseException");
    side.params.SetValue(kParamConnectHost, u"127.0.0.1");
  }
  // A time-out that is not a number: the proxy is there, without a time-out.
  for (const char16_t* timeout : {u"", u"десять", u"10s"}) {
    side.params.SetValue(kParamConnectTimeout, timeout);
    TIceClientDynoforms client;
    EXPECT_EQ(internalName([&] { client.attach(side.manager.get()); }), "other: Other exception");
    EXPECT_NE(client.BaseProxy(), nullptr);
  }
  side.params.SetValue(kParamConnectTimeout, u"600000");
  {
    TIceClientDynoforms client;
    client.attach(side.manager.get());
    EXPECT_EQ(client.BaseProxy()->ice_getInvocationTimeout(), 600000);
    // Nothing has been sent yet.
    EXPECT_TRUE(side.server.Requests().empty());
    // Before activate every operation fails with the null handle.
    EXPECT_EQ(internalName([&] { client.GetTableData(TRemoteMessage()); }), "IceUtil::NullHandleException");
  }
  // Freed through the abstract client, the Ice client lets both proxies go.
  {
    std::unique_ptr<TClientDynoforms> client = CreateClientDynoforms(1);
    client->attach(side.manager.get());
    client->activate(side.manager.get());
    auto& ice = dynamic_cast<TIceClientDynoforms&>(*client);
    std::weak_ptr<Ice::ObjectPrx> base = ice.BaseProxy();
    std::weak_ptr<DynoformsIce::IDynoformsIcePrx> service = ice.ServiceProxy();
    ASSERT_FALSE(service.expired());
    client.reset();
    // Ice lets go of the proxy of a finished call on its own thread, a moment later.
    const auto until = std::chrono::steady_clock::now() + 500ms;
    while (!(base.expired() && service.expired()) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(base.expired() && service.expired());
  }
  // The server gone: attach passes, activate meets the refused connection.
  {
    int port = 0;
    {
      server::ServerDouble gone;
      port = gone.Port();
    }
    side.params.SetValue(kParamConnectPort, IntToStr(port));
    TIceClientDirectories client;
    client.attach(side.manager.get());
    EXPECT_EQ(internalName([&] { client.activate(side.manager.get()); }), "Ice::ConnectionRefusedException");
    side.params.SetValue(kParamConnectPort, IntToStr(side.server.Port()));
  }
}

TEST(ServiceClients, IceClientOfAnotherTypeHasNoServiceProxy) {
  ClientSide side;
  // An object named as the dynamic-forms service that implements nothing of it.
  struct Plain : Ice::Object {};
  auto adapter = side.manager->GetCommunicator()->createObjectAdapterWithEndpoints("Other", "tcp -h 127.0.0.1 -p 0");
  adapter->add(std::make_shared<Plain>(), Ice::stringToIdentity("IceDynoforms"));
  adapter->activate();
  const auto info = std::dynamic_pointer_cast<Ice::TCPEndpointInfo>(adapter->getEndpoints().front()->getInfo());
  side.params.SetValue(kParamConnectPort, IntToStr(info->port));

  TIceClientDynoforms client;
  client.attach(side.manager.get());
  client.activate(side.manager.get());
  EXPECT_NE(client.BaseProxy(), nullptr);
  EXPECT_EQ(client.ServiceProxy(), nullptr);
  try {
    client.GetTableData(TRemoteMessage());
    ADD_FAILURE() << "no exception";
  } catch (const InternalException& e) {
    EXPECT_EQ(e.IceName, "IceUtil::NullHandleException");
  }
  adapter->destroy();
}
