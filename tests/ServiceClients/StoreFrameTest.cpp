// The client store frame over real Ice against the double: the round trip through each client, the
// catch order with its messages and repetitions, the cursor, the reconnect through Instance with the
// old store kept alive, the bounds on repetition, and replies that do not read.

#include "StoreTestSupport.h"

#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/Forms.h"
#include "Transport/RetryBounds.h"
#include "Utils/Packet/Compression.h"
#include "Utils/Log/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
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
  // The session id is captured by value because the handler outlives the argument it was made
  // from. A wrong id raises Security 103, which makes the client log on again, so a mix-up in a
  // test shows as an unexpected re-logon.
  return [session](ParsedRequest& r) {
    if (r.sessionId != session) throw RemoteError{RemoteError::Kind::Security, 103, "unknown session"};
    // Tested before the reply is built, since the lines below dereference the packet.
    if (!r.Packet()) throw RemoteError{RemoteError::Kind::Unknown, 500, "no packet"};
    AnsiString text;
    TPacker reply(&text);
    reply.AddString(u"Answer", u"re: " + r.Packet()->GetString(u"Question"));
    // Large enough that compression is worth it.
    reply.AddString(u"Padding", String(2000, u'я'));
    return Reply{reply.GetPacket()};
  };
}

// The packer is built over the address of text, so text must stay declared before packet. After
// the Add calls text holds the packed bytes, which the tests compare with what was sent.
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
  // The options belong to the probe class, not to one store, so they carry over from test to test
  // and each test resets them first. Changes made through the returned reference reach a store
  // that already exists.
  auto& options = TDynoformsProbe::Options();
  options = clients::TStoreCall(u"GetTableData");
  // A hook usually captures locals of its test by reference, so one left behind would run on dead
  // variables in the next test.
  TDynoformsProbe::During() = nullptr;
  return options;
}

// Kind selects the exception the client sees, and the code selects the branch within its clause.
// databaseCode matters for the Database kind, where the log prints it after the slash, 0 by
// default.
RemoteError Error(RemoteError::Kind kind, std::int64_t code, const char* text = "текст сервера",
                  std::int64_t databaseCode = 0) {
  return RemoteError{kind, code, text, databaseCode};
}

}  // namespace

TEST(ServiceClients, StoreRoundTripThroughEachClient) {
  ClientSide side;
  store_test::ForEachProbeStore([&](auto* tag, Service service, const char* operation) {
    using Store = std::remove_pointer_t<decltype(tag)>;
    SCOPED_TRACE(operation);
    store_test::ResetOptions<Store>(service, operation).Compress = true;
    side.server.Handle(service, operation, Answering());
    // The double is shared by all rounds, so its record is emptied for the count of one request
    // below to hold for each store.
    side.server.ClearRequests();

    auto store = side.Make<Store>();
    Probe probe;
    ASSERT_TRUE(store->Probe(probe.packet, probe.answer)) << testing::PrintToString(side.Shown());
    EXPECT_EQ(probe.answer, u"re: вопрос");

    // On the wire: the session id with both marks, the data compressed.
    const auto requests = side.server.Requests();
    // Fatal, because the next line indexes the first request.
    ASSERT_EQ(requests.size(), 1u);
    const server::Message& sent = *requests[0].message;
    // No key is attached in this test, yet the Encrypted flag is expected. The flag alone
    // therefore does not tell that the bytes are ciphertext.
    EXPECT_TRUE(sent.Compressed && sent.Encrypted);
    // The two true arguments say that both marks are present in the header, as the flags just
    // checked require. The result is empty when the header does not split, hence the fatal check
    // before it is used.
    const auto marks = server::SplitHeader(sent.Header, true, true);
    ASSERT_TRUE(marks);
    EXPECT_EQ(marks->session, "PIN-42");
    // Checksum and length are both taken over the packet before compression, so they describe what
    // the server must get back, not what travelled.
    EXPECT_EQ(*marks->compressCrc, StringAdler32(probe.text));
    EXPECT_EQ(sent.OriginalLength, static_cast<std::int64_t>(probe.text.size()));
    EXPECT_TRUE(side.Shown().empty());
  });
}

TEST(ServiceClients, StoreCatchOrderAndMessages) {
  using K = RemoteError::Kind;
  using clients::TUnknownRule;
  // One row is one Probe call on a fresh ClientSide. Answers in once are used up first, then
  // always, if set, stands in for the handler on every further request.
  struct Case {
    const char* name;
    std::vector<Answer> once;      // answered in turn before the double's own answer
    std::optional<Answer> always;  // instead of the double's own answer
    std::function<void(clients::TStoreCall&)> choose;
    bool result;
    // Every message that reached the double, the first included: 1 means no repeat, 2 means one
    // repeat.
    std::size_t requests;
    std::vector<String> captions;  // of the message boxes shown, in order
    // Attempts are counted, not successes: the row whose re-logon fails still expects 1 here, and
    // a termination with it.
    std::size_t reLogons;
    std::size_t terminations = 0;
    bool reLogonFails = false;
  };
  auto rule = [](TUnknownRule r) { return [r](clients::TStoreCall& c) { c.Rule = r; }; };
  const auto none = [](clients::TStoreCall&) {};
  const String security = u"Безопасность", server = u"Сообщение сервера";
  // A reply that does not read is the client's failure, told under the program's caption.
  const String client = clients::ClientFailureCaption();
  // Two rows traced. Security 102 always: the first request fails, shows a box and logs on again,
  // and so do the second and third. The fourth shows its box, finds no re-logon left and ends the
  // application: 4 requests, 4 boxes, 3 re-logons, 1 termination. Code 206 always under B: the
  // first answer is repeated without a word, the second is shown, giving 2 requests and 1 box.
  const Case cases[] = {
      {"security without action: repeated once",
       {Answer::Raise(Error(K::Security, 108))},
       {},
       none,
       true,
       2,
       {security},
       0},
      {"security without action, always: one repeat",
       {},
       Answer::Raise(Error(K::Security, 108)),
       none,
       false,
       2,
       {security, security},
       0},
      {"security 105 gives up", {Answer::Raise(Error(K::Security, 105))}, {}, none, false, 1, {security}, 0},
      {"security 107, a paused server, gives up",
       {Answer::Raise(Error(K::Security, 107))},
       {},
       none,
       false,
       1,
       {security},
       0},
      {"security 106 ends the application",
       {Answer::Raise(Error(K::Security, 106))},
       {},
       none,
       false,
       1,
       {security},
       0,
       1},
      {"security 103 logs on again and repeats",
       {Answer::Raise(Error(K::Security, 103))},
       {},
       none,
       true,
       2,
       {security},
       1},
      {"security 102 always: re-logons counted, then the end",
       {},
       Answer::Raise(Error(K::Security, 102)),
       none,
       false,
       4,
       {security, security, security, security},
       3,
       1},
      {"202 silent under A", {Answer::Raise(Error(K::Unknown, 202))}, {}, rule(TUnknownRule::A), false, 1, {}, 0},
      {"202 shown under B", {Answer::Raise(Error(K::Unknown, 202))}, {}, rule(TUnknownRule::B), false, 1, {u"202"}, 0},
      {"206 repeated under A", {Answer::Raise(Error(K::Unknown, 206))}, {}, rule(TUnknownRule::A), true, 2, {}, 0},
      {"206 repeated under B", {Answer::Raise(Error(K::Unknown, 206))}, {}, rule(TUnknownRule::B), true, 2, {}, 0},
      {"206 always: repeated once, then shown",
       {},
       Answer::Raise(Error(K::Unknown, 206)),
       rule(TUnknownRule::B),
       false,
       2,
       {u"206"},
       0},
      {"206 shown under C", {Answer::Raise(Error(K::Unknown, 206))}, {}, rule(TUnknownRule::C), false, 1, {server}, 0},
      {"other code: its own caption under A",
       {Answer::Raise(Error(K::Unknown, 20001))},
       {},
       rule(TUnknownRule::A),
       false,
       1,
       {u"Нарушение ограничения"},
       0},
      {"other code under B: its own caption too",
       {Answer::Raise(Error(K::Unknown, 20001))},
       {},
       rule(TUnknownRule::B),
       false,
       1,
       {u"Нарушение ограничения"},
       0},
      {"database",
       {Answer::Raise(Error(K::Database, 20001, "ORA", 1))},
       {},
       none,
       false,
       1,
       {u"Ошибка базы данных"},
       0},
      {"database 20999 where silent",
       {Answer::Raise(Error(K::Database, 20999, "ORA", 1))},
       {},
       [](clients::TStoreCall& c) { c.SilentDatabaseCode = true; },
       false,
       1,
       {},
       0},
      {"database 20999 elsewhere",
       {Answer::Raise(Error(K::Database, 20999, "ORA", 1))},
       {},
       none,
       false,
       1,
       {u"Ошибка базы данных"},
       0},
      {"plain base exception silent", {Answer::Raise(Error(K::Base, 1))}, {}, none, false, 1, {}, 0},
      {"lost connection: reconnect and repeat", {Answer::Drop()}, {}, none, true, 2, {}, 1},
      {"lost connection where the operation never repeats",
       {Answer::Drop()},
       {},
       [](clients::TStoreCall& c) { c.Repeats = false; },
       false,
       1,
       {},
       1},
      {"lost connection, re-logon fails", {Answer::Drop()}, {}, none, false, 1, {}, 1, 1, true},
      {"reply not a packet", {Answer::Reply({false, false, 0, "", {'x', 'y'}})}, {}, none, false, 1, {client}, 0},
      {"reply compressed data corrupt",
       {Answer::Reply({false, true, 10, "", {1, 2, 3}})},
       {},
       none,
       false,
       1,
       {client},
       0},
      {"reply compressed where the operation takes it plain",
       {Answer::Reply({false, true, 0, "", {}})},
       {},
       [](clients::TStoreCall& c) { c.DecompressReply = false; },
       false,
       1,
       {client},
       0},
      {"reply encrypted where the operation takes it plain",
       {Answer::Reply({true, false, 0, "", {}})},
       {},
       [](clients::TStoreCall& c) { c.DecryptReply = false; },
       false,
       1,
       {client},
       0},
      {"reply not read at all",
       {Answer::Reply({true, true, 0, "", {'x'}})},
       {},
       [](clients::TStoreCall& c) { c.ReadReply = false; },
       true,
       1,
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new side for each row lets requests, boxes, re-logons and terminations count from zero.
    ClientSide side;
    auto& options = Options();
    c.choose(options);
    // Set before the call, since the lost connection asks for the re-logon from inside Probe.
    if (c.reLogonFails) side.onReLogon = [] { return false; };
    side.server.Handle(Service::Dynoforms, "GetTableData", Answering());
    for (const Answer& a : c.once) side.server.ScriptNext(Service::Dynoforms, "GetTableData", a);
    if (c.always) side.server.Script(Service::Dynoforms, "GetTableData", *c.always);
    auto store = side.Make<TDynoformsProbe>();
    Probe probe;
    EXPECT_EQ(store->Probe(probe.packet, probe.answer), c.result);
    // A failed call must leave the answer empty. So must a successful one with ReadReply off, as
    // nothing is unpacked then. This reads options before the reset below changes the same object.
    EXPECT_EQ(probe.answer, c.result && options.ReadReply ? u"re: вопрос" : u"");
    EXPECT_EQ(side.server.Requests().size(), c.requests);
    EXPECT_EQ(side.Captions(), c.captions) << testing::PrintToString(side.Shown());
    EXPECT_EQ(side.reLogons.size(), c.reLogons);
    EXPECT_EQ(side.terminations.size(), c.terminations);
    EXPECT_EQ(Screen->Cursor(), crDefault);
    // The session stays usable.
    side.server.ClearScripts();
    side.onReLogon = nullptr;
    // Called for its reset alone: the row's choices, such as ReadReply off, would otherwise steer
    // the closing call.
    Options();
    EXPECT_TRUE(store->Probe(probe.packet, probe.answer));
  }
}

TEST(ServiceClients, StoreErrorsOfEveryModule) {
  using K = RemoteError::Kind;
  // The same answers through each client reach the same clauses.
  store_test::ForEachProbeStore([&](auto* tag, Service service, const char* operation) {
    using Store = std::remove_pointer_t<decltype(tag)>;
    SCOPED_TRACE(operation);
    ClientSide side;
    store_test::ResetOptions<Store>(service, operation);
    auto store = side.Make<Store>();
    side.server.Handle(service, operation, Answering());
    // None of these five answers is repeated under the plain options, so five calls use up exactly
    // five. A repeat would take the next answer in the queue and shift everything after it.
    const Answer answers[] = {Answer::Raise(Error(K::Security, 105)), Answer::Raise(Error(K::Unknown, 20001)),
                              Answer::Raise(Error(K::Database, 20001, "ORA", 7)), Answer::Raise(Error(K::Base, 3)),
                              Answer::Raise(Error(K::Unknown, 202))};
    for (const Answer& a : answers) side.server.ScriptNext(service, operation, a);
    Probe probe;
    for (std::size_t i = 0; i < std::size(answers); ++i) EXPECT_FALSE(store->Probe(probe.packet, probe.answer));
    // Three boxes for five failures: the plain base exception and code 202 are silent.
    EXPECT_EQ(side.Captions(), (std::vector<String>{u"Безопасность", u"Нарушение ограничения", u"Ошибка базы данных"}));
    // The sixth call finds the queue empty and gets the handler's own answer.
    EXPECT_TRUE(store->Probe(probe.packet, probe.answer));
  });
}

TEST(ServiceClients, StoreFailuresOfItsOwn) {
  // The transforms' own errors and any other exception end in the last clause: -100 with caption -1.
  ClientSide side;
  Options();
  side.server.Handle(Service::Dynoforms, "GetTableData", Answering());
  auto store = side.Make<TDynoformsProbe>();
  Probe probe;
  // A protected session whose provider refuses to encrypt: nothing is sent.
  side.session.ConnectType = 0;
  side.session.Provider = 1;
  EXPECT_FALSE(store->Probe(probe.packet, probe.answer));
  EXPECT_TRUE(side.server.Requests().empty());
  // Back to a plain session. The fresh object has no id, and the handler would refuse it with 103,
  // so the id is set again.
  side.session = TConnectionInformation();
  side.session.SessionId = u"PIN-42";
  // The reader of the reply fails with something that is not the reply's fault.
  TDynoformsProbe::During() = [] { throw std::runtime_error("bug"); };
  EXPECT_FALSE(store->Probe(probe.packet, probe.answer));
  EXPECT_EQ(side.Shown(), (std::vector<String>{u"Ошибка связи с сервером", u"Ошибка связи с сервером"}));
  EXPECT_EQ(side.Captions(), (std::vector<String>{u"Ошибка", u"Ошибка"}));
  // The hook is static and would throw again in the next call.
  TDynoformsProbe::During() = nullptr;
  EXPECT_TRUE(store->Probe(probe.packet, probe.answer));
}

TEST(ServiceClients, StoreTimeOutReachesTheCallerWhereAsked) {
  ClientSide side;
  side.SetServer(side.server.Port(), u"150");
  auto& options = Options();
  side.server.Handle(Service::Dynoforms, "GetTableData", Answering());
  // Script, unlike ScriptNext, holds for every call, so both Probe calls below run into the delay.
  side.server.Script(Service::Dynoforms, "GetTableData", Answer::Echo().After(2s));
  auto store = side.Make<TDynoformsProbe>();
  Probe probe;
  // Without the operation's rule a time-out is silent.
  EXPECT_FALSE(store->Probe(probe.packet, probe.answer));
  // The rule gets the name of the Ice exception and may throw. What it throws has to pass out of
  // Probe instead of ending in the frame's last clause.
  options.TimeoutRule = [](const AnsiString& iceName) {
    if (iceName == "Ice::TimeoutException") throw Exception(u"TimeoutException");
  };
  try {
    // The result is ignored on purpose: returning at all is the failure.
    store->Probe(probe.packet, probe.answer);
    ADD_FAILURE() << "no time-out";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"TimeoutException");
  }
  EXPECT_TRUE(side.Shown().empty());
  // A time-out is not taken for a lost connection, so no re-logon is asked for.
  EXPECT_TRUE(side.reLogons.empty());
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

TEST(ServiceClients, StoreCursorAroundEveryCall) {
  ClientSide side;
  auto& options = Options();
  side.server.Handle(Service::Dynoforms, "GetTableData", Answering());
  auto store = side.Make<TDynoformsProbe>();
  Probe probe;
  std::vector<TCursor> during;
  // The hook runs inside the call, which makes it the one place where the cursor of a running
  // operation can be seen.
  TDynoformsProbe::During() = [&] { during.push_back(Screen->Cursor()); };
  EXPECT_TRUE(store->Probe(probe.packet, probe.answer));
  options.Hourglass = false;
  // With Hourglass off the call leaves this cursor alone on entry, so the hook sees crHandPoint.
  // On the way out it is set to the default, not put back to what it was.
  Screen->SetCursor(crHandPoint);
  EXPECT_TRUE(store->Probe(probe.packet, probe.answer));
  EXPECT_EQ(during, (std::vector<TCursor>{crHourGlass, crHandPoint}));
  // Back to the default on every way out, also where the operation shows no hourglass.
  EXPECT_EQ(Screen->Cursor(), crDefault);

  // From another thread the cursor changes on the main thread, in order.
  options.Hourglass = true;
  during.clear();
  // The hook now runs on the worker, so both the read of the cursor and the push_back are handed
  // to the main thread. They run after the cursor change asked for earlier, which is how the order
  // is tested.
  TDynoformsProbe::During() = [&] { TThread::Synchronize([&] { during.push_back(Screen->Cursor()); }); };
  Screen->SetCursor(crHandPoint);
  // Written after result and read by the main thread, so the flag has to be atomic. result itself
  // is read only after the join.
  std::atomic<bool> done{false};
  bool result = false;
  std::thread worker([&] {
    result = store->Probe(probe.packet, probe.answer);
    done = true;
  });
  while (!done) CheckSynchronize(10);
  // Joined only once the loop has seen done. Synchronize waits for the main thread to serve it, so
  // joining first would leave the two threads waiting for each other.
  worker.join();
  // The loop may stop before serving what the worker queued last, such as the cursor's return to
  // the default. This pass picks that up.
  CheckSynchronize();
  EXPECT_TRUE(result);
  EXPECT_EQ(during, std::vector<TCursor>{crHourGlass});
  EXPECT_EQ(Screen->Cursor(), crDefault);

  // Calls from two threads at once, each a store of its own: what they ask for ends in the default.
  TDynoformsProbe::During() = nullptr;
  // store keeps the first object alive although Make puts a second one in place of the instance.
  auto other = side.Make<TDynoformsProbe>();
  std::atomic<int> running{2};
  bool results[2] = {};
  std::vector<std::thread> workers;
  for (int t = 0; t < 2; ++t)
    workers.emplace_back([&, t] {
      // Each thread has its own packet and answer, as neither is guarded by a lock.
      Probe mine;
      bool ok = true;
      // The call stands left of &&, so all ten are made even after one has failed.
      for (int i = 0; i < 10; ++i) ok = (t == 0 ? store : other)->Probe(mine.packet, mine.answer) && ok;
      results[t] = ok;
      // Counted down last: the main thread must go on serving both workers until neither has a
      // call left.
      --running;
    });
  while (running > 0) CheckSynchronize(10);
  for (auto& w : workers) w.join();
  CheckSynchronize();
  EXPECT_TRUE(results[0] && results[1]);
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

TEST(ServiceClients, StoreReconnectRepeatsThroughInstanceOnTheNewStore) {
  ClientSide side;
  Options();
  side.server.Handle(Service::Dynoforms, "GetTableData", Answering());
  // Only a weak pointer is kept, so the test itself does not prolong the life of the old store and
  // can see when it goes.
  std::weak_ptr<TDynoformsProbe> old = side.Make<TDynoformsProbe>();
  // The instance still owns the store, so the raw pointer is good until the call below returns. It
  // must not be used after that.
  TDynoformsProbe* first = old.lock().get();
  std::shared_ptr<TDynoformsProbe> second;
  // The reconnect makes a new store, as the connect routine does; nothing else holds the old one.
  side.onReLogon = [&] {
    // Making the new store replaces the instance, which drops the old store's owner while its
    // Probe is still running.
    second = side.Make<TDynoformsProbe>();
    return true;
  };
  bool oldAliveDuringRepeat = false;
  TDynoformsProbe::During() = [&] {
    // Reached in the repeat, when the new store is already the instance. The old one must still
    // live then, because its own Probe is further up the stack and has yet to return.
    if (TDynoformsProbe::Instance() == second.get()) oldAliveDuringRepeat = !old.expired();
  };
  side.server.ScriptNext(Service::Dynoforms, "GetTableData", Answer::Drop());
  Probe probe;
  // The count runs on across tests, so only the difference is compared.
  const int destroyedBefore = TDynoformsProbe::Destroyed();
  EXPECT_TRUE(first->Probe(probe.packet, probe.answer));
  EXPECT_EQ(probe.answer, u"re: вопрос");
  EXPECT_EQ(side.reLogons, std::vector<bool>{false});
  // The repeat went through the new store and ran there once.
  EXPECT_EQ(second->Calls, 1);
  EXPECT_TRUE(oldAliveDuringRepeat);
  // Gone once its call returned.
  EXPECT_TRUE(old.expired());
  EXPECT_EQ(TDynoformsProbe::Destroyed(), destroyedBefore + 1);
  EXPECT_EQ(TDynoformsProbe::Instance(), second.get());
}

TEST(ServiceClients, StoreRepetitionIsBounded) {
  // The expected counts are built from the transport limits and follow them when they change. For
  // 206 that is the first request plus the plain repeats, which must come to the 2 written out in
  // StoreCatchOrderAndMessages.
  struct Case {
    const char* name;
    Answer always;
    std::size_t requests;
    std::size_t reLogons;
    std::size_t shown;
    const char16_t* text;  // of the client's own, under the program's caption; nullptr: the server's
  } cases[] = {
      // The budget is looked at before reconnecting: no logon is asked for once it is spent.
      {"a server that always drops the connection", Answer::Drop(), 1 + transport::kReLogonRepeatLimit,
       transport::kReLogonRepeatLimit, 1, clients::kConnectionLostText},
      {"a server that always answers 206", Answer::Raise(Error(RemoteError::Kind::Unknown, 206)),
       1 + transport::kPlainRepeatLimit, 0, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientSide side;
    Options();
    side.server.Script(Service::Dynoforms, "GetTableData", c.always);
    // The result can be dropped because the class keeps its instance. The calls below fetch it
    // again through Instance, since a reconnect may have replaced it.
    side.Make<TDynoformsProbe>();
    // Each reconnect makes a new store: the bound holds across stores. A run-away repetition ends
    // here rather than hanging the test.
    side.onReLogon = [&] {
      side.Make<TDynoformsProbe>();
      // Turns false once 20 re-logons are recorded, which makes the reconnect fail and ends the
      // chain.
      return side.reLogons.size() < 20;
    };
    Probe probe;
    EXPECT_FALSE(TDynoformsProbe::Instance()->Probe(probe.packet, probe.answer));
    EXPECT_EQ(side.server.Requests().size(), c.requests);
    EXPECT_EQ(side.reLogons.size(), c.reLogons);
    EXPECT_EQ(side.ui.Shown().size(), c.shown);
    // The box is indexed only if there is one, so a missing message fails the count above without
    // reading past the end.
    if (c.text != nullptr && !side.ui.Shown().empty()) {
      EXPECT_EQ(side.ui.Shown()[0].Request.Text, c.text);
      EXPECT_EQ(side.ui.Shown()[0].Request.Caption, clients::ClientFailureCaption());
    }
    // A later call has a budget of its own.
    side.server.ClearScripts();
    side.server.Handle(Service::Dynoforms, "GetTableData", Answering());
    EXPECT_TRUE(TDynoformsProbe::Instance()->Probe(probe.packet, probe.answer));
  }
}

TEST(ServiceClients, StoreStartsNoReLogonInsideAReLogon) {
  ClientSide side;
  Options();
  side.server.Handle(Service::Dynoforms, "GetTableData", Answering());
  auto store = side.Make<TDynoformsProbe>();
  std::vector<bool> nested;
  // The reconnect itself calls a store: that connection drops too, then the server no longer knows
  // the session.
  side.onReLogon = [&] {
    // Queued here, after the outer call has used up its own Drop. The two inner calls take one
    // answer each. Had either been repeated, it would have eaten the answer meant for the next
    // call and the nested results would differ.
    side.server.ScriptNext(Service::Dynoforms, "GetTableData", Answer::Drop());
    side.server.ScriptNext(Service::Dynoforms, "GetTableData", Answer::Raise(Error(RemoteError::Kind::Security, 103)));
    Probe inner;
    nested.push_back(store->Probe(inner.packet, inner.answer));
    nested.push_back(store->Probe(inner.packet, inner.answer));
    return true;
  };
  side.server.ScriptNext(Service::Dynoforms, "GetTableData", Answer::Drop());
  Probe probe;
  // The outer call is still allowed its repeat. By then the queue is empty and the handler
  // answers.
  EXPECT_TRUE(store->Probe(probe.packet, probe.answer));
  EXPECT_EQ(nested, (std::vector<bool>{false, false}));
  // Security 103 normally logs on again, and so does a dropped connection. Inside the running
  // re-logon neither starts another, so only the outer one is counted.
  EXPECT_EQ(side.reLogons.size(), 1u);
  // The security answer is shown, the lost connection is not.
  EXPECT_EQ(side.Captions(), std::vector<String>{u"Безопасность"});
  EXPECT_TRUE(side.terminations.empty());
}

TEST(ServiceClients, StoreOverAnObjectOfAnotherType) {
  ClientSide side;
  Options();
  // Attached to the directories object under the dynamic-forms name: the checked cast gives null.
  struct Plain : Ice::Object {};
  // Port 0 lets the system choose a free port, so the test cannot clash with another listener.
  auto adapter = side.manager->GetCommunicator()->createObjectAdapterWithEndpoints("Other", "tcp -h 127.0.0.1 -p 0");
  adapter->add(std::make_shared<Plain>(), Ice::stringToIdentity("IceDynoforms"));
  adapter->activate();
  // The port chosen is known only from the adapter's endpoint. It has to be in the parameters
  // before Make connects.
  const auto info = std::dynamic_pointer_cast<Ice::TCPEndpointInfo>(adapter->getEndpoints().front()->getInfo());
  side.params.SetValue(kParamConnectPort, IntToStr(info->port));
  auto store = side.Make<TDynoformsProbe>();
  // The connection itself works. Only the typed proxy is null, and the call must cope with that.
  EXPECT_EQ(dynamic_cast<TIceClientDynoforms*>(store->GetClient())->ServiceProxy(), nullptr);
  Probe probe;
  // Fails quietly: no box is shown and no re-logon is asked for, as a new logon would reach the
  // same object.
  EXPECT_FALSE(store->Probe(probe.packet, probe.answer));
  EXPECT_TRUE(side.Shown().empty());
  EXPECT_TRUE(side.reLogons.empty());
  adapter->destroy();
}

TEST(ServiceClients, StoreOperationHandlesSomeFailuresItself) {
  ClientSide side;
  auto& options = Options();
  std::vector<String> handled;
  // As an operation that writes its failures to the log instead of showing them, except the
  // security answers, which stay the frame's.
  options.Catch = [&](const std::exception_ptr& error) -> std::optional<bool> {
    try {
      std::rethrow_exception(error);
    } catch (const SecurityException&) {
      return std::nullopt;
    } catch (const BaseException& e) {
      // The class name tells what the hook was given: a dropped connection reaches it as
      // InternalException.
      handled.push_back(e.ClassName());
    }
    return false;
  };
  side.server.Handle(Service::Dynoforms, "GetTableData", Answering());
  side.server.ScriptNext(Service::Dynoforms, "GetTableData", Answer::Raise(Error(RemoteError::Kind::Unknown, 206)));
  side.server.ScriptNext(Service::Dynoforms, "GetTableData", Answer::Drop());
  side.server.ScriptNext(Service::Dynoforms, "GetTableData", Answer::Raise(Error(RemoteError::Kind::Security, 105)));
  auto store = side.Make<TDynoformsProbe>();
  Probe probe;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(store->Probe(probe.packet, probe.answer));
  EXPECT_EQ(handled, (std::vector<String>{u"UnknownException", u"InternalException"}));
  EXPECT_EQ(side.Captions(), std::vector<String>{u"Безопасность"});
  // The hook took the dropped connection, so the frame did not reconnect. In the same way 206 was
  // not repeated, which leaves three requests for three calls.
  EXPECT_TRUE(side.reLogons.empty());
  EXPECT_EQ(side.server.Requests().size(), 3u);
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

TEST(ServiceClients, StoreFailuresAreLoggedAtTheirLevelWithTheOperation) {
  using K = RemoteError::Kind;
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("vesk-store-log-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  // The folder is set before logging starts, so that nothing is written to the usual place.
  SetLogFolder(rtl::Utf8ToString(folder.string()));
  InitLog(kDefaultLogLevel, String(), String());
  struct Case {
    Answer answer;
    const char* tag;
    const char* text;
  };
  // The level follows the code as well as the kind: database 20001 is an error, 20999 only a
  // warning. The text with a line feed in it checks that a server message cannot split a log entry
  // in two.
  const Case cases[] = {
      {Answer::Raise(Error(K::Unknown, 20001, "Недостаточно прав")), "|Wrn|", "UnknownException 20001: "},
      {Answer::Raise(Error(K::Security, 105)), "|Wrn|", "SecurityException 105: "},
      {Answer::Raise(Error(K::Database, 20001, "ORA-02292\nstrok 2", 2292)), "|Err|", "DatabaseException 20001/2292: "},
      {Answer::Raise(Error(K::Database, 20999, "молча")), "|Wrn|", "DatabaseException 20999/0: "},
  };
  ClientSide side;
  Options();
  side.server.Handle(Service::Dynoforms, "GetTableData", Answering());
  auto store = side.Make<TDynoformsProbe>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The log of the previous row is removed so that the file read below holds this row's entry
    // alone.
    fs::remove_all(folder);
    side.server.ScriptNext(Service::Dynoforms, "GetTableData", c.answer);
    Probe probe;
    EXPECT_FALSE(store->Probe(probe.packet, probe.answer));
    // Read in binary so that the line ends arrive as the two characters written.
    std::ifstream in(rtl::StringToUtf8(GetLogFileName()), std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One line, at the level of what failed, naming the store and its operation.
    EXPECT_EQ(log.find("\r\n"), log.size() - 2) << log;
    EXPECT_NE(log.find(c.tag), std::string::npos) << log;
    EXPECT_NE(log.find("TProbeStore::GetTableData\t" + rtl::StringToAnsi(rtl::Utf8ToString(c.text))), std::string::npos)
        << log;
  }
  // Level and folder are process-wide, so both are put back before the folder goes. Later tests
  // would otherwise log into it.
  InitLog(0, String(), String());
  SetLogFolder(String());
  fs::remove_all(folder);
}
