// Every operation of the six modules through its generated proxy, against the double.

#include "IceTestSupport.h"

#include "Platform/Rtl/Strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>

using server::Answer;
using server::Message;
using server::Service;
using namespace ice_test;

namespace {

std::vector<std::uint8_t> Megabyte() {
  std::vector<std::uint8_t> data(1 << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return data;
}

std::vector<Message> SampleMessages() {
  return {
      {true, false, 0, rtl::StringToUtf8(u"Сессия 42: ПИН, ёжик"), {}},
      {true, true, 0x7FFFFFFF, rtl::StringToUtf8(u"Заголовок"), {0, 1, 0x80, 0xFF}},
      {false, false, 0, "", {}},
  };
}

// Past Ice's default size limit of a message, which the client and the double raise.
Message LargeMessage() { return {false, true, 1 << 20, "", Megabyte()}; }

}  // namespace

TEST(Ice, EveryOperationEchoesTheMessageUnchanged) {
  Loopback lb;
  const auto samples = SampleMessages();
  const Message large = LargeMessage();
  std::map<Service, std::size_t> counts;
  server::ForEachModule([&](auto module) {
    using M = decltype(module);
    auto proxy = lb.Proxy<M>();
    ASSERT_NE(proxy, nullptr) << M::moduleName;
    bool firstOperation = true;
    for (const auto& op : M::Operations()) {
      ++counts[M::service];
      // The large message through the first operation of each module: the size limit is the
      // communicators', and every operation of a module marshals alike.
      std::vector<Message> sent = samples;
      if (std::exchange(firstOperation, false)) sent.insert(sent.begin(), large);
      for (const auto& sample : sent) {
        auto reply = (proxy.get()->*op.call)(server::ToIce<M>(sample), Ice::noExplicitContext);
        EXPECT_EQ(server::FromIce<M>(reply), sample) << M::moduleName << "::" << op.name;
      }
      const auto requests = lb.server.Requests();
      ASSERT_FALSE(requests.empty());
      EXPECT_EQ(requests.back().service, M::service);
      EXPECT_EQ(requests.back().operation, op.name);
      EXPECT_EQ(requests.back().message, samples.back());
      for (const auto& request : requests) {
        EXPECT_EQ(request.encodingMajor, 1);
        EXPECT_EQ(request.encodingMinor, 0);
      }
      lb.server.ClearRequests();
    }
  });
  const std::map<Service, std::size_t> expected{
      {Service::ConnectionManager, 9}, {Service::Directories, 8}, {Service::Dynoforms, 12},
      {Service::Reports, 1},           {Service::Lumar, 18},      {Service::ASManage, 8}};
  EXPECT_EQ(counts, expected);
}

TEST(Ice, CyrillicHeaderTravelsAsUtf8) {
  Loopback lb;
  auto proxy = lb.Proxy<server::DynoformsModule>();
  auto request = std::make_shared<DynoformsIce::TRemoteMessageIce>();
  request->Header = rtl::StringToUtf8(u"Пользователь «Иванов»");
  auto reply = proxy->GetTableData(request);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(rtl::Utf8ToString(reply->Header), u"Пользователь «Иванов»");
  EXPECT_EQ(lb.server.Requests().back().message->Header, request->Header);
}

// Each identity confirms its own interface and no other, so a checked cast to a wrong type gives nothing.
TEST(Ice, CheckedCastConfirmsOnlyTheObjectsOwnInterface) {
  Loopback lb;
  server::ForEachModule([&](auto asked) {
    using A = decltype(asked);
    for (Service service : server::AllServices) {
      auto base = lb.client->stringToProxy(lb.server.ProxyText(service));
      auto typed = Ice::checkedCast<typename A::Proxy>(base);
      EXPECT_EQ(typed != nullptr, service == A::service) << A::moduleName << " at " << server::IdentityOf(service);
    }
  });
}

TEST(Ice, ClientSendsEncoding10AndTheDoubleRecordsIt) {
  struct Case {
    bool clientSettings;
    int minor;
  };
  for (const Case c : {Case{true, 0}, Case{false, 1}}) {
    server::ServerDouble server;
    Ice::InitializationData init = c.clientSettings ? transport::IceInitData() : Ice::InitializationData{};
    Ice::CommunicatorHolder client(init);
    auto proxy =
        Ice::checkedCast<DynoformsIce::IDynoformsIcePrx>(client->stringToProxy(server.ProxyText(Service::Dynoforms)));
    proxy->GetBlob(std::make_shared<DynoformsIce::TRemoteMessageIce>());
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().encodingMajor, 1);
    EXPECT_EQ(requests.back().encodingMinor, c.minor) << "client settings: " << c.clientSettings;
  }
}

TEST(Ice, NullReplyAndNullRequestGiveEmptyHandles) {
  Loopback lb;
  server::ForEachModule([&](auto module) {
    using M = decltype(module);
    auto proxy = lb.Proxy<M>();
    const auto& op = M::Operations().front();
    lb.server.ScriptNext(M::service, op.name, Answer::NullReply());
    EXPECT_EQ((proxy.get()->*op.call)(server::ToIce<M>({true, true, 5, "h", {1}}), Ice::noExplicitContext), nullptr)
        << M::moduleName;
    // A null request is echoed as null, and recorded as such.
    EXPECT_EQ((proxy.get()->*op.call)(nullptr, Ice::noExplicitContext), nullptr) << M::moduleName;
    EXPECT_FALSE(lb.server.Requests().back().message.has_value());
  });
}

TEST(Ice, ScriptsAnswerInOrderOneShotStandingResponderEcho) {
  Loopback lb;
  auto proxy = lb.Proxy<server::LumarModule>();
  const Message canned{false, true, 10, rtl::StringToUtf8(u"ответ"), {9, 8, 7}};
  const Message standing{true, false, 0, "standing", {}};
  const Message responded{false, false, 0, "responder", {1}};
  const Message request{true, true, 3, "request", {5}};

  auto call = [&](auto op) {
    return server::FromIce<server::LumarModule>(
        (proxy.get()->*op)(server::ToIce<server::LumarModule>(request), Ice::noExplicitContext));
  };
  auto generate = &LumarIce::ILumarIcePrx::GenerateReport;
  auto testSql = &LumarIce::ILumarIcePrx::TestSQL;

  lb.server.SetResponder([&](const server::Request& r) -> std::optional<Answer> {
    if (r.operation == "TestSQL") return Answer::Reply(responded);
    return std::nullopt;
  });
  lb.server.Script(Service::Lumar, "GenerateReport", Answer::Reply(standing));
  lb.server.ScriptNext(Service::Lumar, "GenerateReport", Answer::Reply(canned));
  lb.server.ScriptNext(Service::Lumar, "GenerateReport", Answer::NullReply());
  // A script of the same operation name in another service does not apply here.
  lb.server.Script(Service::Directories, "GetDirectories", Answer::NullReply());

  EXPECT_EQ(call(generate), canned);
  EXPECT_EQ(call(generate), std::nullopt);
  EXPECT_EQ(call(generate), standing);
  EXPECT_EQ(call(generate), standing);
  EXPECT_EQ(call(testSql), responded);
  EXPECT_EQ(call(&LumarIce::ILumarIcePrx::GetDirectories), request);

  lb.server.ClearScripts();
  lb.server.SetResponder(nullptr);
  EXPECT_EQ(call(generate), request);
  EXPECT_EQ(call(testSql), request);
}

TEST(Ice, RequestLogKeepsTheNewestUpToItsLimit) {
  Ice::CommunicatorHolder client(transport::IceInitData());
  server::ServerDouble server({.port = 0, .requestLogLimit = 2});
  auto proxy = Ice::checkedCast<ReportsIce::IReportsIcePrx>(client->stringToProxy(server.ProxyText(Service::Reports)));
  for (int i = 0; i < 3; ++i) {
    proxy->GetReportDataSet(
        std::make_shared<ReportsIce::TRemoteMessageIce>(false, false, i, "", ReportsIce::ByteSeq{}));
  }
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].message->OriginalLength, 1);
  EXPECT_EQ(requests[1].message->OriginalLength, 2);
}

TEST(Ice, TypeIdsAreModuleAndTypeNames) {
  Loopback lb;
  server::ForEachModule([&](auto module) {
    using M = decltype(module);
    const std::string prefix = std::string("::") + M::moduleName + "::";
    EXPECT_EQ(M::Message::ice_staticId(), prefix + "TRemoteMessageIce");
    EXPECT_EQ(M::SecurityException::ice_staticId(), prefix + "SecurityException");
    auto proxy = lb.Proxy<M>();
    const std::string own = M::Proxy::ice_staticId();
    EXPECT_EQ(own.rfind(prefix + "I", 0), 0u) << own;
    EXPECT_EQ(proxy->ice_id(), own);
    // Sorted: "::Ice::Object" comes first for LumarIce and ReportsIce, second for the others.
    std::vector<std::string> ids{own, "::Ice::Object"};
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(proxy->ice_ids(), ids);
  });
}
