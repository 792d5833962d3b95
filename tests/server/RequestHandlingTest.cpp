// The double reads a request as a real server does and answers through the operation's handler:
// header marks, checksums, decryption with the session's key, the inflate cap, the packet, and a
// reply whose flags follow what the client undoes. Over real Ice on loopback, with raw messages.

#include "../Ice/IceTestSupport.h"
#include "Utils/Packet/Compression.h"
#include "Utils/Packet/Packer.h"
#include "server/RequestHandling.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

using server::Answer;
using server::Message;
using server::ParsedRequest;
using server::RemoteError;
using server::Reply;
using server::Service;

namespace {

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(VESK_TEST_CERTS) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PacketText(bool canCompress, const String& question = u"вопрос") {
  AnsiString text;
  TPacker packer(&text);
  packer.AddString(u"Question", question);
  if (canCompress) packer.AddInteger(u"CAN_COMPRESS", 1);
  return packer.GetPacket();
}

// A request as the client makes it: compressed and then encrypted (with the key, or plaintext on a
// session without one), each step marked in the header.
Message ClientRequest(const std::string& session, std::string data, bool compress, bool encrypt,
                      server::SessionCrypto* key = nullptr) {
  Message m;
  m.Header = session;
  if (compress) {
    m.Header += "|z" + std::to_string(StringAdler32(data));
    m.OriginalLength = static_cast<std::int64_t>(data.size());
    data = CompressRawString(data);
    m.Compressed = true;
  }
  if (encrypt) {
    m.Header += "|t" + std::to_string(StringAdler32(data));
    if (key) data = key->Encrypt(data);
    m.Encrypted = true;
  }
  m.Data.assign(data.begin(), data.end());
  return m;
}

// What the handler saw.
struct Seen {
  std::string session;
  std::string data;
  String question;
  bool packet = false;
  bool canCompress = false;
  int calls = 0;
};

server::Handler Recording(Seen& seen, std::string reply = std::string(3000, 'a')) {
  return [&seen, reply](ParsedRequest& r) {
    ++seen.calls;
    seen.session = r.sessionId;
    seen.data = r.data;
    seen.packet = r.Packet() != nullptr;
    seen.question = r.Packet() ? r.Packet()->GetString(u"Question") : String();
    seen.canCompress = r.CanCompress();
    return Reply{reply};
  };
}

template <class M>
RemoteError CallExpectingError(ice_test::Loopback& lb, const char* operation, const Message& request) {
  auto proxy = lb.Proxy<M>();
  for (const auto& op : M::Operations()) {
    if (std::string(op.name) != operation) continue;
    try {
      ((*proxy).*op.call)(server::ToIce<M>(request), Ice::noExplicitContext);
    } catch (const typename M::UnknownException& e) {
      return {RemoteError::Kind::Unknown, e.Code, e.Text};
    } catch (const typename M::SecurityException& e) {
      return {RemoteError::Kind::Security, e.Code, e.Text};
    }
  }
  ADD_FAILURE() << "no error from " << operation;
  return {};
}

template <class M>
Message Call(ice_test::Loopback& lb, const char* operation, const Message& request) {
  auto proxy = lb.Proxy<M>();
  for (const auto& op : M::Operations())
    if (std::string(op.name) == operation)
      return *server::FromIce<M>(((*proxy).*op.call)(server::ToIce<M>(request), Ice::noExplicitContext));
  ADD_FAILURE() << operation;
  return {};
}

}  // namespace

TEST(server, HandlerGetsTheOpenedRequest) {
  ice_test::Loopback lb;
  Seen seen;
  lb.server.Handle(Service::Dynoforms, "SetTableRecords", Recording(seen));
  const std::string packet = PacketText(true);
  struct Case {
    const char* name;
    bool compress;
    bool encrypt;
  } cases[] = {{"plain", false, false}, {"compressed", true, false}, {"encrypted", false, true}, {"both", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen = {};
    Call<server::DynoformsModule>(lb, "SetTableRecords", ClientRequest("PIN-7", packet, c.compress, c.encrypt));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.session, "PIN-7");
    EXPECT_EQ(seen.data, packet);
    EXPECT_TRUE(seen.packet);
    EXPECT_EQ(seen.question, u"вопрос");
    EXPECT_TRUE(seen.canCompress);
  }
  // Raw data that is no packet reaches the handler as it is; the session may be empty.
  seen = {};
  lb.server.Handle(Service::ConnectionManager, "GetSystemDelimiter", Recording(seen));
  Call<server::ConnectionManagerModule>(lb, "GetSystemDelimiter", ClientRequest("", "user1", false, false));
  EXPECT_EQ(seen.data, "user1");
  EXPECT_FALSE(seen.packet);
  EXPECT_EQ(seen.session, "");
}

TEST(server, RequestsThatDoNotOpenAnswerTheChecksumError) {
  ice_test::Loopback lb;
  Seen seen;
  lb.server.Handle(Service::Dynoforms, "SetBlob", Recording(seen));
  const std::string packet = PacketText(false);
  auto tampered = [&](auto change) {
    Message m = ClientRequest("PIN-7", packet, true, true);
    change(m);
    return m;
  };
  struct Case {
    const char* name;
    Message request;
  } cases[] = {
      {"compressed without its mark", tampered([](Message& m) { m.Header = "PIN-7|t1"; })},
      {"encrypted without its mark", tampered([](Message& m) { m.Header = m.Header.substr(0, m.Header.find("|t")); })},
      {"marks in the wrong order", tampered([](Message& m) {
         const auto z = m.Header.find("|z"), t = m.Header.find("|t");
         m.Header = "PIN-7" + m.Header.substr(t) + m.Header.substr(z, t - z);
       })},
      {"compression sum differs", tampered([](Message& m) {
         m.Header = "PIN-7|z12345|t" + std::to_string(StringAdler32(std::string(m.Data.begin(), m.Data.end())));
       })},
      {"encryption sum differs",
       tampered([](Message& m) { m.Header = m.Header.substr(0, m.Header.find("|t")) + "|t1"; })},
      {"data do not inflate", ClientRequest("PIN-7", "not zlib", false, false)},
      {"mark with a sign", tampered([](Message& m) { m.Header = m.Header.substr(0, m.Header.find("|t")) + "|t-1"; })},
  };
  // The inflate-failure case: flagged compressed with a correct mark over bytes that are no stream.
  cases[5].request.Compressed = true;
  cases[5].request.Header = "PIN-7|z1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RemoteError e = CallExpectingError<server::DynoformsModule>(lb, "SetBlob", c.request);
    EXPECT_EQ(e.kind, RemoteError::Kind::Unknown);
    EXPECT_EQ(e.Code, 206);
  }
  EXPECT_EQ(seen.calls, 0);
}

TEST(server, InflateCapHolds) {
  ice_test::Loopback lb;
  server::ServerDouble capped(server::ServerOptions{0, 10, 4096});
  Seen seen;
  capped.Handle(Service::Dynoforms, "SetTableRecords", Recording(seen));
  auto proxy =
      Ice::checkedCast<DynoformsIce::IDynoformsIcePrx>(lb.client->stringToProxy(capped.ProxyText(Service::Dynoforms)));
  auto send = [&](std::size_t size) {
    const Message m = ClientRequest("PIN", std::string(size, 'x'), true, false);
    try {
      proxy->SetTableRecords(server::ToIce<server::DynoformsModule>(m));
      return 0ll;
    } catch (const DynoformsIce::UnknownException& e) {
      return static_cast<long long>(e.Code);
    }
  };
  EXPECT_EQ(send(4096), 0);
  EXPECT_EQ(send(4097), 206);
  EXPECT_EQ(seen.calls, 1);
}

TEST(server, ProtectedSessionDecryptsWithItsKeyAndEncryptsTheReply) {
  ice_test::Loopback lb;
  std::string blob;
  std::shared_ptr<server::SessionCrypto> key = server::SessionCrypto::ForCertificate(Fixture("operator1.der"), blob);
  EXPECT_FALSE(blob.empty());
  lb.server.AttachSession("PIN-S", key);
  EXPECT_EQ(lb.server.SessionKey("PIN-S"), key);
  Seen seen;
  lb.server.Handle(Service::Dynoforms, "GetTableData", Recording(seen, PacketText(false, u"ответ")));
  const std::string packet = PacketText(true);

  const Message reply =
      Call<server::DynoformsModule>(lb, "GetTableData", ClientRequest("PIN-S", packet, false, true, key.get()));
  EXPECT_EQ(seen.data, packet);
  EXPECT_TRUE(reply.Encrypted && reply.Compressed);
  const auto plain = key->Decrypt(std::string(reply.Data.begin(), reply.Data.end()));
  ASSERT_TRUE(plain);
  EXPECT_EQ(DecompressRawString(*plain), PacketText(false, u"ответ"));

  // Plaintext sent on a protected session does not decrypt, marked or not.
  const RemoteError e =
      CallExpectingError<server::DynoformsModule>(lb, "GetTableData", ClientRequest("PIN-S", packet, false, true));
  EXPECT_EQ(e.Code, 206);
  const int calls = seen.calls;
  for (bool compress : {false, true}) {
    const RemoteError plain = CallExpectingError<server::DynoformsModule>(
        lb, "GetTableData", ClientRequest("PIN-S", packet, compress, false));
    EXPECT_EQ(plain.Code, 206) << compress;
  }
  EXPECT_EQ(seen.calls, calls);
  // What the client sends plain on any session still passes.
  Seen directory;
  lb.server.Handle(Service::Directories, "GetDirectory", Recording(directory));
  Call<server::DirectoriesModule>(lb, "GetDirectory", ClientRequest("PIN-S", packet, false, false));
  EXPECT_EQ(directory.calls, 1);
  const struct {
    Service service;
    const char* operation;
    bool plain;
  } table[] = {
      {Service::ConnectionManager, "ConnectContinue", true}, {Service::ConnectionManager, "Disconnect", false},
      {Service::ConnectionManager, "SetUserPassword", false}, {Service::Directories, "GetMessages", true},
      {Service::Directories, "SetDirectoryItems", false},     {Service::Dynoforms, "SetBlob", false},
      {Service::Lumar, "GetOwnerPassword", true},              {Service::Lumar, "GetQueryResult", false},
      {Service::ASManage, "GetConnectedUsers", true},          {Service::ASManage, "DisconnectUser", false},
  };
  for (const auto& c : table) EXPECT_EQ(server::SentPlain(c.service, c.operation), c.plain) << c.operation;
  // Detached, the session is an unprotected one again.
  lb.server.AttachSession("PIN-S", nullptr);
  EXPECT_EQ(lb.server.SessionKey("PIN-S"), nullptr);
  const Message open = Call<server::DynoformsModule>(lb, "GetTableData", ClientRequest("PIN-S", packet, false, true));
  EXPECT_TRUE(open.Encrypted);
  EXPECT_EQ(DecompressRawString(std::string(open.Data.begin(), open.Data.end())), PacketText(false, u"ответ"));
}

TEST(server, ReplyFlagsOnlyWhereTheClientUndoesThem) {
  ice_test::Loopback lb;
  Seen seen;
  struct Case {
    Service service;
    const char* operation;
    bool canCompress;
    bool encrypted;
    bool replyEncrypted;
    bool replyCompressed;
  } cases[] = {
      {Service::Dynoforms, "GetTableData", true, true, true, true},
      {Service::Dynoforms, "GetTableData", false, true, true, false},
      {Service::Dynoforms, "GetTableData", true, false, false, true},
      {Service::Dynoforms, "DelTableRecord", true, true, false, false},
      {Service::Dynoforms, "SetBlob", true, true, false, false},
      {Service::Directories, "GetMessages", true, true, false, true},
      {Service::Directories, "SetDirectoryItems", true, true, true, false},
      {Service::Lumar, "TestSQL", true, true, true, false},
      {Service::Lumar, "GenerateReport", true, true, true, true},
      {Service::Lumar, "SetTemplate", true, true, false, false},
      {Service::ASManage, "SetServerStatus", true, true, true, false},
      {Service::ASManage, "GetConnectedUsers", true, true, false, false},
      {Service::ConnectionManager, "GetConnectionInformation", true, true, false, false},
      {Service::Reports, "GetReportDataSet", true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + (c.canCompress ? " may compress" : "") + (c.encrypted ? " encrypted" : ""));
    lb.server.Handle(c.service, c.operation, Recording(seen));
    server::ParsedRequest parsed = server::OpenRequest(
        c.service, c.operation, ClientRequest("PIN", PacketText(c.canCompress), false, c.encrypted), nullptr, 1 << 20);
    const Message reply = server::SealReply(parsed, Reply{std::string(3000, 'a')});
    EXPECT_EQ(reply.Encrypted, c.replyEncrypted);
    EXPECT_EQ(reply.Compressed, c.replyCompressed);
    EXPECT_EQ(reply.Header, "PIN");
    if (reply.Compressed) {
      EXPECT_EQ(reply.OriginalLength, 3000);
    }
  }
  // A large reply is compressed unasked where the client undoes it: GetDBDescription has no packet
  // to ask with. Elsewhere it stays as it is.
  const std::string large(server::kCompressUnaskedAbove + 1, 'b');
  struct LargeCase {
    Service service;
    const char* operation;
    bool replyCompressed;
  } largeCases[] = {{Service::Directories, "GetDBDescription", true},
                    {Service::Dynoforms, "GetTableData", true},
                    {Service::Dynoforms, "DelTableRecord", false},
                    {Service::ConnectionManager, "GetConnectionInformation", false}};
  for (const LargeCase& c : largeCases) {
    SCOPED_TRACE(std::string(c.operation) + " large");
    const Message reply = server::SealReply(
        server::OpenRequest(c.service, c.operation, ClientRequest("PIN", "", false, false), nullptr, 1 << 20),
        Reply{large});
    EXPECT_EQ(reply.Compressed, c.replyCompressed);
    const std::string data(reply.Data.begin(), reply.Data.end());
    EXPECT_EQ(reply.Compressed ? DecompressRawString(data) : data, large);
    EXPECT_EQ(reply.OriginalLength, reply.Compressed ? static_cast<std::int64_t>(large.size()) : 0);
  }
  // A handler may keep its reply uncompressed.
  server::ParsedRequest parsed = server::OpenRequest(
      Service::Dynoforms, "GetBlob", ClientRequest("PIN", PacketText(true), false, false), nullptr, 1 << 20);
  EXPECT_FALSE(server::SealReply(parsed, Reply{"x", false}).Compressed);
}

TEST(server, ScriptsAndTheResponderComeBeforeTheHandler) {
  ice_test::Loopback lb;
  Seen seen;
  lb.server.Handle(Service::Lumar, "GetOwnerPassword", Recording(seen, "secret"));
  const Message request = ClientRequest("PIN", "", false, false);
  lb.server.ScriptNext(Service::Lumar, "GetOwnerPassword", Answer::Reply({false, false, 0, "", {'s'}}));
  EXPECT_EQ(Call<server::LumarModule>(lb, "GetOwnerPassword", request).Data, std::vector<std::uint8_t>{'s'});
  lb.server.SetResponder([](const server::Request&) -> std::optional<Answer> {
    return Answer::Raise({RemoteError::Kind::Security, 105, "нет прав"});
  });
  EXPECT_EQ(CallExpectingError<server::LumarModule>(lb, "GetOwnerPassword", request).Code, 105);
  // A responder that passes leaves the call to the handler; a handler's error reaches the client.
  lb.server.SetResponder([](const server::Request&) { return std::optional<Answer>(); });
  EXPECT_EQ(Call<server::LumarModule>(lb, "GetOwnerPassword", request).Data,
            (std::vector<std::uint8_t>{'s', 'e', 'c', 'r', 'e', 't'}));
  lb.server.Handle(Service::Lumar, "GetOwnerPassword", [](ParsedRequest&) -> Reply {
    throw RemoteError{RemoteError::Kind::Security, 103, "сеанс закрыт"};
  });
  EXPECT_EQ(CallExpectingError<server::LumarModule>(lb, "GetOwnerPassword", request).Code, 103);
  // Without a handler the double echoes.
  lb.server.Handle(Service::Lumar, "GetOwnerPassword", nullptr);
  EXPECT_EQ(Call<server::LumarModule>(lb, "GetOwnerPassword", request), request);
  EXPECT_EQ(seen.calls, 1);
}
