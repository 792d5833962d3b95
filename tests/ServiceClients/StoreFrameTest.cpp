// The client store frame over real Ice against the double: the round trip through each client, the
// catch order with its messages and repetitions, the cursor, the reconnect through Instance with the
// old store kept alive, the bounds on repetition, and replies that do not read.

#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/Forms.h"
#include "StoreTestSupport.h"
#include "Utils/Compression.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>

using server::Answer;
using server::ParsedRequest;
using server::RemoteError;
using server::Reply;
using server::Service;
using store_test::ClientSide;
using store_test::TDynoformsProbe;
using namespace std::chrono_literals;

namespace {

// The double's answer to a probe: "Answer" = "re: " + "Question", for the expected session only.
server::Handler Answering(const std::string& session = "PIN-42") {
  return [session](ParsedRequest& r) {
    if (r.sessionId != session) throw RemoteError{RemoteError::Kind::Security, 103, "unknown session"};
    if (!r.packet) throw RemoteError{RemoteError::Kind::Unknown, 500, "no packet"};
    AnsiString text;
    TPacker reply(&text);
    reply.AddString(u"Answer", u"re: " + r.packet->GetString(u"Question"));
    // Large enough that compression is worth it.
    reply.AddString(u"Padding", String(2000, u'я'));
    return Reply{reply.GetPacket()};
  };
}

struct Probe {
  explicit Probe(const char16_t* question = u"вопрос") : packet(&text) {
    packet.AddString(u"Question", question);
    packet.AddInteger(u"CAN_COMPRESS", 1);
  }
  AnsiString text;
  TPacker packet;
  String answer;
};

// Resets the options of the probe store to the operation's plain choices.
clients::TStoreCall& Options() {
  auto& options = TDynoformsProbe::Options();
  options = clients::TStoreCall(u"GetTableData");
  TDynoformsProbe::During() = nullptr;
  return options;
}

RemoteError Error(RemoteError::Kind kind, std::int64_t code, const char* text = "текст сервера",
                  std::int64_t databaseCode = 0) {
  return RemoteError{kind, code, text, databaseCode};
}

}  // namespace

TEST(ServiceClients, StoreRoundTripThroughEachClient) {
  ClientSide side;
  auto check = [&](auto* tag, Service service, const char* operation) {
    using Store = std::remove_pointer_t<decltype(tag)>;
    SCOPED_TRACE(operation);
    auto& options = Store::Options();
    const server::ReplyTransforms honoured = server::ReplyTransformsOf(service, operation);
    options = clients::TStoreCall(u"Probe");
    options.Compress = true;
    options.DecryptReply = honoured.decrypt;
    options.DecompressReply = honoured.decompress;
    side.server.Handle(service, operation, Answering());
    side.server.ClearRequests();

    auto store = side.Make<Store>();
    Probe probe;
    ASSERT_TRUE(store->Probe(probe.packet, probe.answer)) << testing::PrintToString(side.Shown());
    EXPECT_EQ(probe.answer, u"re: вопрос");

    // On the wire: the session id with both marks, the data compressed; the reply's flags only where
    // the client undoes them.
    const auto requests = side.server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const server::Message& sent = *requests[0].message;
    EXPECT_TRUE(sent.Compressed && sent.Encrypted);
    const auto marks = server::SplitHeader(sent.Header, true, true);
    ASSERT_TRUE(marks);
    EXPECT_EQ(marks->session, "PIN-42");
    EXPECT_EQ(*marks->compressCrc, StringAdler32(probe.text));
    EXPECT_EQ(sent.OriginalLength, static_cast<std::int64_t>(probe.text.size()));
    EXPECT_TRUE(side.Shown().empty());
  };
  check(static_cast<store_test::TProbeStore<TClientConnectionManager, &CreateClientConnectionManager,
                                            &TClientConnectionManager::GetConnectionInformation>*>(nullptr),
        Service::ConnectionManager, "GetConnectionInformation");
  check(static_cast<
            store_test::TProbeStore<TClientDirectories, &CreateClientDirectories, &TClientDirectories::GetDirectory>*>(
            nullptr),
        Service::Directories, "GetDirectory");
  check(static_cast<TDynoformsProbe*>(nullptr), Service::Dynoforms, "GetTableData");
  check(static_cast<store_test::TProbeStore<TClientLumar, &CreateClientLumar, &TClientLumar::TestSQL>*>(nullptr),
        Service::Lumar, "TestSQL");
  check(static_cast<store_test::TProbeStore<TClientReports, &CreateClientReports, &TClientReports::GetReportDataSet>*>(
            nullptr),
        Service::Reports, "GetReportDataSet");
  check(
      static_cast<store_test::TProbeStore<TClientASManage, &CreateClientASManage, &TClientASManage::SetServerStatus>*>(
          nullptr),
      Service::ASManage, "SetServerStatus");

  // The reply of the dynamic-forms call came back compressed and marked encrypted.
  side.server.ClearRequests();
  side.server.SetResponder([&](const server::Request& request) -> std::optional<Answer> {
    server::ParsedRequest parsed =
        server::OpenRequest(request.service, request.operation, *request.message, nullptr, kMaxInflatedSize);
    const server::Message reply = server::SealReply(parsed, Answering()(parsed));
    EXPECT_TRUE(reply.Compressed && reply.Encrypted);
    return Answer::Reply(reply);
  });
  Probe probe;
  EXPECT_TRUE(TDynoformsProbe::Instance()->Probe(probe.packet, probe.answer));
}

TEST(ServiceClients, StoreCatchOrderAndMessages) {
  using K = RemoteError::Kind;
  using clients::TUnknownRule;
  struct Case {
    const char* name;
    std::vector<Answer> answers;  // then the double's own answer
    TUnknownRule rule;
    bool result;
    std::size_t requests;
    std::vector<String> captions;  // of the message boxes shown, in order
    std::size_t reLogons;
    bool silentDatabase = false;
  };
  const Case cases[] = {
      {"security without action: repeated once",
       {Answer::Raise(Error(K::Security, 107))},
       TUnknownRule::A,
       true,
       2,
       {u"Безопасность"},
       0},
      {"security 105 gives up",
       {Answer::Raise(Error(K::Security, 105))},
       TUnknownRule::A,
       false,
       1,
       {u"Безопасность"},
       0},
      {"security 103 logs on again and repeats",
       {Answer::Raise(Error(K::Security, 103))},
       TUnknownRule::A,
       true,
       2,
       {u"Безопасность"},
       1},
      {"202 silent under A", {Answer::Raise(Error(K::Unknown, 202))}, TUnknownRule::A, false, 1, {}, 0},
      {"202 shown under B",
       {Answer::Raise(Error(K::Unknown, 202))},
       TUnknownRule::B,
       false,
       1,
       {u"Сообщение сервера"},
       0},
      {"206 repeated under A", {Answer::Raise(Error(K::Unknown, 206))}, TUnknownRule::A, true, 2, {}, 0},
      {"206 repeated under B", {Answer::Raise(Error(K::Unknown, 206))}, TUnknownRule::B, true, 2, {}, 0},
      {"206 shown under C",
       {Answer::Raise(Error(K::Unknown, 206))},
       TUnknownRule::C,
       false,
       1,
       {u"Сообщение сервера"},
       0},
      {"other code: its own caption under A",
       {Answer::Raise(Error(K::Unknown, 20001))},
       TUnknownRule::A,
       false,
       1,
       {u"Нарушение ограничения"},
       0},
      {"database",
       {Answer::Raise(Error(K::Database, 20001, "ORA", 1))},
       TUnknownRule::A,
       false,
       1,
       {u"Ошибка базы данных"},
       0},
      {"database 20999 where silent",
       {Answer::Raise(Error(K::Database, 20999, "ORA", 1))},
       TUnknownRule::A,
       false,
       1,
       {},
       0,
       true},
      {"plain base exception silent", {Answer::Raise(Error(K::Base, 1))}, TUnknownRule::A, false, 1, {}, 0},
      {"lost connection: reconnect and repeat", {Answer::Drop()}, TUnknownRule::A, true, 2, {}, 1},
      {"reply not a packet",
       {Answer::Reply({false, false, 0, "", {'x', 'y'}})},
       TUnknownRule::A,
       false,
       1,
       {u"Сообщение сервера"},
       0},
      {"reply compressed data corrupt",
       {Answer::Reply({false, true, 10, "", {1, 2, 3}})},
       TUnknownRule::A,
       false,
       1,
       {u"Сообщение сервера"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientSide side;
    auto& options = Options();
    options.Rule = c.rule;
    options.SilentDatabaseCode = c.silentDatabase;
    side.server.Handle(Service::Dynoforms, "GetTableData", Answering());
    for (const Answer& a : c.answers) side.server.ScriptNext(Service::Dynoforms, "GetTableData", a);
    auto store = side.Make<TDynoformsProbe>();
    Probe probe;
    EXPECT_EQ(store->Probe(probe.packet, probe.answer), c.result);
    EXPECT_EQ(probe.answer, c.result ? u"re: вопрос" : u"");
    EXPECT_EQ(side.server.Requests().size(), c.requests);
    EXPECT_EQ(side.Captions(), c.captions) << testing::PrintToString(side.Shown());
    EXPECT_EQ(side.reLogons.size(), c.reLogons);
    EXPECT_TRUE(side.terminations.empty());
    EXPECT_EQ(Screen->Cursor(), crDefault);
    // The session stays usable.
    side.server.ClearRequests();
    EXPECT_TRUE(store->Probe(probe.packet, probe.answer));
  }
}
