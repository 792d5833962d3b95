// A protected session end to end: the client's crypto operator over the project's provider with the
// key the double made for the user's certificate, through a store of each client.

#include "StoreTestSupport.h"

#include "../Crypto/CryptoTestSupport.h"
#include "Platform/Win/Directory.h"
#include "Transport/CertificateOperator.h"
#include "server/SessionCrypto.h"

#include <gtest/gtest.h>

using server::ParsedRequest;
using server::Reply;
using server::Service;

namespace {

const char kSessionId[] = "PIN-5e1f0c";

// user1 logged on with the Operator1 certificate; the double holds the session's key.
struct ProtectedSide : store_test::ClientSide {
  // The test data must be in env before the key is made and the session started. Members are built
  // before this body runs, so the operator already exists here.
  ProtectedSide() {
    env.PutCertificate("operator1.pem", "operator1.pem");
    env.PutContainer("profile%3A%2F%2Fuser1.pem", "user1.key.pem");
    session = TConnectionInformation();
    session.ConnectType = 0;
    session.ConnectName = u"user1";
    session.Certificate = u"Operator1";
    session.SessionId = rtl::Utf8ToString(kSessionId);
    std::string blob;
    // ForCertificate fills blob while making the key, so it has to run before StartSession, which
    // takes the blob on the client's side.
    key = server::SessionCrypto::ForCertificate(crypto_test::Fixture("operator1.der"), blob);
    // The outcome is kept in a field because a fatal gtest assertion cannot be used in a
    // constructor. Each test therefore asserts started before anything else.
    started = operatorWithProvider.StartSession(&session, &certificates, blob);
    server.AttachSession(kSessionId, key);
  }
  // The destructor body runs before any member is destroyed, so the operator and the session it
  // closes are both still alive.
  ~ProtectedSide() { operatorWithProvider.CloseContainer(&session); }

  template <class Store>
  std::shared_ptr<Store> MakeProtected() {
    auto store = Store::Create(&session, &operatorWithProvider, ReLogon(), Header());
    // The release is queued as soon as the store exists. Store is a template parameter, so the
    // captureless lambda remembers which class to release.
    releases.push_back([] { Store::ReleaseInstance(); });
    store->attach(manager.get());
    store->activate(manager.get());
    return store;
  }

  crypto_test::Environment env;
  crypto_test::Settings settings;
  // Declared after settings, whose Get() its initialiser calls. Destruction runs in reverse, so
  // the operator goes before the settings.
  TCryptoOperator operatorWithProvider{settings.Get()};
  TCertificateOperator certificates{settings.Get(), std::make_shared<win::TFakeDirectory>()};
  std::shared_ptr<server::SessionCrypto> key;
  bool started = false;
};

}  // namespace

TEST(ServiceClients, ProtectedRoundTripThroughEachClient) {
  ProtectedSide side;
  ASSERT_TRUE(side.started) << side.env.LogText();
  const String question = String(300, u'ж') + u"?";
  std::string seenData;
  // tag carries only the type of the store. A failing ASSERT inside the lambda leaves the lambda,
  // not the whole test.
  store_test::ForEachProbeStore([&](auto* tag, Service service, const char* operation) {
    using Store = std::remove_pointer_t<decltype(tag)>;
    SCOPED_TRACE(operation);
    store_test::ResetOptions<Store>(service, operation).Compress = true;
    side.server.Handle(service, operation, [&](ParsedRequest& r) {
      seenData = r.data;
      EXPECT_EQ(r.sessionId, kSessionId);
      EXPECT_NE(r.crypto, nullptr);
      AnsiString text;
      TPacker reply(&text);
      // With no readable packet the reply is just "re: ", so the failure shows up as a wrong
      // answer below rather than as a null dereference here.
      reply.AddString(u"Answer", u"re: " + (r.Packet() ? r.Packet()->GetString(u"Question") : String()));
      return Reply{reply.GetPacket()};
    });
    // Requests of the previous round are dropped so that Requests().at(0) below belongs to this
    // store.
    side.server.ClearRequests();
    auto store = side.MakeProtected<Store>();
    AnsiString text;
    TPacker packet(&text);
    packet.AddString(u"Question", question);
    packet.AddInteger(u"CAN_COMPRESS", 1);
    String answer;
    ASSERT_TRUE(store->Probe(packet, answer)) << testing::PrintToString(side.Shown()) << side.env.LogText();
    EXPECT_EQ(answer, u"re: " + question);
    // The handler saw the very bytes the client packed, so decryption and decompression on the
    // server undid both transforms.
    EXPECT_EQ(seenData, text);

    // The data travelled as ciphertext of the compressed packet: neither form is on the wire.
    const server::Message sent = *side.server.Requests().at(0).message;
    const std::string wire(sent.Data.begin(), sent.Data.end());
    EXPECT_EQ(wire.find(text), std::string::npos);
    EXPECT_EQ(wire.find(CompressRawString(text)), std::string::npos);
    EXPECT_TRUE(sent.Compressed && sent.Encrypted);
  });

  // A reply sealed with another key does not decrypt: the last clause's message, and the session
  // goes on.
  std::string otherBlob;
  // otherBlob is never given to a session, so the client has no way to the key that seals this
  // reply.
  auto other = server::SessionCrypto::ForCertificate(crypto_test::Fixture("operator1.der"), otherBlob);
  store_test::ResetOptions<store_test::TDynoformsProbe>(Service::Dynoforms, "GetTableData");
  const std::string sealed = other->Encrypt("<Parameters/>");
  // ScriptNext answers one call only. The second Probe below falls through to the handler left by
  // the loop and succeeds.
  side.server.ScriptNext(Service::Dynoforms, "GetTableData",
                         server::Answer::Reply({true, false, 0, "", {sealed.begin(), sealed.end()}}));
  AnsiString text;
  TPacker packet(&text);
  packet.AddString(u"Question", u"q");
  String answer;
  EXPECT_FALSE(store_test::TDynoformsProbe::Instance()->Probe(packet, answer));
  // The same side served the loop, so a single message also shows that none of the rounds above
  // put one up.
  EXPECT_EQ(side.Shown(), std::vector<String>{u"Ошибка связи с сервером"});
  EXPECT_TRUE(store_test::TDynoformsProbe::Instance()->Probe(packet, answer));
}

TEST(ServiceClients, ProtectedSessionRefusesAPlainReply) {
  ProtectedSide side;
  ASSERT_TRUE(side.started) << side.env.LogText();
  side.server.Handle(Service::Dynoforms, "GetTableData", [](ParsedRequest&) {
    AnsiString text;
    TPacker reply(&text);
    reply.AddString(u"Answer", u"sealed");
    return Reply{reply.GetPacket()};
  });
  store_test::ResetOptions<store_test::TDynoformsProbe>(Service::Dynoforms, "GetTableData");
  auto store = side.MakeProtected<store_test::TDynoformsProbe>();
  // Whoever sits between client and server answers the encrypted request in the clear.
  AnsiString forged;
  TPacker forgedPacket(&forged);
  forgedPacket.AddString(u"Answer", u"forged");
  forged = forgedPacket.GetPacket();
  // Both flags are false and the data is a well-formed packet, so the missing encryption is the
  // only ground for refusing it.
  side.server.ScriptNext(Service::Dynoforms, "GetTableData",
                         server::Answer::Reply({false, false, 0, "", {forged.begin(), forged.end()}}));
  AnsiString text;
  TPacker packet(&text);
  packet.AddString(u"Question", u"q");
  String answer;
  EXPECT_FALSE(store->Probe(packet, answer));
  // A false result alone would not show that the forged text was kept from the caller, so the
  // answer is checked too.
  EXPECT_NE(answer, u"forged");
  EXPECT_EQ(side.Shown().size(), 1u);
  // The script is used up, so the handler answers under the attached key. The refusal has not
  // harmed the session.
  ASSERT_TRUE(store->Probe(packet, answer));
  EXPECT_EQ(answer, u"sealed");
}
