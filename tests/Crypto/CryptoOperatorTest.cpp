// The crypto operator over the project's provider, and a protected session set up with a blob
// made by the server double's side.

#include "CryptoTestSupport.h"
#include "Transport/CertificateOperator.h"
#include "Transport/ConnectionInformation.h"
#include "Transport/CryptoOperator.h"
#include "Transport/RemoteMessage.h"
#include "Utils/Packet/Compression.h"
#include "Utils/Text/TextUtils.h"
#include "server/SessionCrypto.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using crypto_test::Environment;
using crypto_test::Fixture;
using crypto_test::Settings;

namespace {

const AnsiString kKeyOid = transport::kTumarKeyAlgorithm;
const AnsiString kOldOid = transport::kTumarKeyAlgorithmOld;
const char kSessionId[] = "PIN-7f3a9c1e55";

// A user1 logon on a protected session, with the certificate in the store and the key container.
struct Protected {
  Protected() {
    env.PutCertificate("operator1.pem", "operator1.pem");
    env.PutContainer("profile%3A%2F%2Fuser1.pem", "user1.key.pem");
    session.ConnectType = 0;
    session.ConnectName = u"user1";
    session.Certificate = u"Operator1";
    session.SessionId = rtl::Utf8ToString(kSessionId);
  }
  // Plays both sides of the logon: the server double makes a session key and wraps it into blob
  // for the certificate's public key, then the operator opens user1's container and imports it.
  // The server object is kept so that tests can check each direction against the other side.
  bool Start(const std::string& certificateFixture = "operator1.der") {
    std::string blob;
    server = server::SessionCrypto::ForCertificate(Fixture(certificateFixture), blob);
    return crypto.StartSession(&session, &certificates, blob);
  }

  // The order of these members matters. env sets up the folders first and is destroyed last.
  // settings must outlive crypto and certificates, because Get() returns lambdas that hold its
  // address; for the same reason a test may change settings after construction and the next lookup
  // sees it.
  Environment env;
  Settings settings;
  TCryptoOperator crypto{settings.Get()};
  TCertificateOperator certificates{settings.Get(), std::make_shared<win::TFakeDirectory>()};
  TConnectionInformation session;
  std::unique_ptr<server::SessionCrypto> server;
};

}  // namespace

// LoadCSP chooses the library by algorithm: for kKeyOid it takes the path from the settings, for
// kOldOid it goes by library name, so the useless path /nowhere/x.so does not matter, and for an
// unknown algorithm it loads nothing even when the path is good.
TEST(Transport, CryptoOperatorLoadsTheProviderByKeyAlgorithm) {
  struct Case {
    const char* name;
    AnsiString oid;
    String path;
    bool loads;
    const char* logged;
  } cases[] = {
      {"path from the machine's key", kKeyOid, rtl::Utf8ToString(VESK_PROVIDER), true,
       " Загружается CPTumar.dll 4 " VESK_PROVIDER},
      {"by name from the search path", kOldOid, u"/nowhere/x.so", true, " Загружается CPTumar.dll 3"},
      {"no path in the machine's key", kKeyOid, u"", false, " CPTumar.dll не загрузилась"},
      {"a path that is no library", kKeyOid, u"/nowhere/x.so", false, " CPTumar.dll не загрузилась"},
      {"another algorithm", "1.2.840.113549.1.1.1", rtl::Utf8ToString(VESK_PROVIDER), false,
       " CPTumar.dll не загрузилась"},
  };
  for (const auto& c : cases) {
    Environment env;
    Settings settings;
    settings.imagePath = c.path;
    {
      // The inner block ends the operator's life before the last check of the loop, which shows
      // that its destructor unloads the library. IsProviderLoaded is static: it answers for the
      // process, not for one operator.
      TCryptoOperator crypto(settings.Get());
      EXPECT_EQ(crypto.LoadCSP(c.oid), c.loads) << c.name;
      EXPECT_EQ(TCryptoOperator::IsProviderLoaded(), c.loads) << c.name;
      EXPECT_TRUE(env.Logged(c.logged)) << c.name << "\n" << env.LogText();
      // An unknown algorithm fails on a fresh operator, yet 1.2.3 succeeds here: with a library in
      // place the algorithm no longer decides.
      if (c.loads) {
        // Loaded once: another algorithm keeps the first library.
        EXPECT_TRUE(crypto.LoadCSP("1.2.3"));
        EXPECT_TRUE(crypto.LoadCSP(kOldOid));
      }
    }
    EXPECT_FALSE(TCryptoOperator::IsProviderLoaded()) << c.name;
  }
}

TEST(Transport, CryptoOperatorRefusesALibraryLackingAnEntryPoint) {
  Environment env;
  Settings settings;
  settings.imagePath = rtl::Utf8ToString(VESK_PROVIDER_NO_VERIFY);
  TCryptoOperator crypto(settings.Get());
  EXPECT_FALSE(crypto.LoadCSP(kKeyOid));
  EXPECT_FALSE(TCryptoOperator::IsProviderLoaded());
  EXPECT_TRUE(env.Logged("в CPTumar.dll не загрузилась функция CPVerifySignature")) << env.LogText();
  // A failed load is tried again.
  settings.imagePath = rtl::Utf8ToString(VESK_PROVIDER);
  // Works on the same operator because the path is fetched through the settings at load time, not
  // copied in the constructor.
  EXPECT_TRUE(crypto.LoadCSP(kKeyOid));
}

TEST(Transport, CryptoOperatorContainerNames) {
  Protected p;
  p.env.PutContainer("custom%2Fcontainer.pem", "user2.key.pem");
  ASSERT_TRUE(p.crypto.LoadCSP(kKeyOid));
  EXPECT_TRUE(p.crypto.Profile.empty());
  ASSERT_TRUE(p.crypto.OpenContainer(&p.session));
  EXPECT_EQ(p.crypto.Profile, "profile://user1");
  // A later logon by another user in the same process keeps the first name.
  TConnectionInformation other = p.session;
  // The copy carries the handle that p.session still uses. Clearing it makes other acquire its
  // own, so closing other leaves the first session alone.
  other.Provider = 0;
  other.ConnectName = u"user2";
  ASSERT_TRUE(p.crypto.OpenContainer(&other));
  EXPECT_EQ(p.crypto.Profile, "profile://user1");
  p.crypto.CloseContainer(&other);
  EXPECT_EQ(other.Provider, 0u);

  // The setting names the container.
  p.settings.values[u"TUMAR_PROFILE"] = u"custom/container";
  // TUMAR_PROFILE is read in the constructor, so a changed setting needs a new operator; p.crypto
  // goes on with the name it has.
  TCryptoOperator named(p.settings.Get());
  EXPECT_EQ(named.Profile, "custom/container");
  other.ConnectName = u"user1";
  EXPECT_TRUE(named.OpenContainer(&other));
  named.CloseContainer(&other);

  // A missing container is logged by the session's tag, never by its id.
  p.settings.values[u"TUMAR_PROFILE"] = u"nobody";
  TCryptoOperator missing(p.settings.Get());
  EXPECT_FALSE(missing.OpenContainer(&other));
  EXPECT_TRUE(p.env.Logged(" CPAcquireContext контейнера nobody"));
  EXPECT_TRUE(p.env.Logged(rtl::StringToUtf8(transport::SessionTag(p.session.SessionId))));
  EXPECT_FALSE(p.env.Logged(kSessionId));

  // Not a protected session: nothing opens.
  other.ConnectType = 2;
  EXPECT_FALSE(p.crypto.OpenContainer(&other));
  p.crypto.CloseContainer(&p.session);
}

TEST(Transport, CryptoOperatorUnprotectedSessionsCopy) {
  Environment env;
  Settings settings;
  TCryptoOperator crypto(settings.Get());
  TCertificateOperator certificates(settings.Get(), std::make_shared<win::TFakeDirectory>());
  TConnectionInformation session;
  AnsiString out = "old";
  for (int type : {3, 2}) {
    session.ConnectType = type;
    EXPECT_TRUE(crypto.Encrypt("data", out, &session, false));
    EXPECT_EQ(out, "data");
    EXPECT_TRUE(crypto.Decrypt("back", out, &session, true));
    EXPECT_EQ(out, "back");
  }
  // A protected session without its key context has nothing to encrypt with: never a copy.
  session.ConnectType = 0;
  out = "old";
  EXPECT_FALSE(crypto.Encrypt("data", out, &session, false));
  EXPECT_FALSE(crypto.Decrypt("back", out, &session, true));
  EXPECT_EQ(out, "old");
  session.ConnectType = 3;
  EXPECT_FALSE(crypto.StartSession(&session, &certificates, "blob"));
  EXPECT_FALSE(TCryptoOperator::IsProviderLoaded());
}

TEST(Transport, CryptoOperatorSessionWithTheServersBlob) {
  Protected p;
  ASSERT_TRUE(p.Start()) << p.env.LogText();
  EXPECT_NE(p.session.Provider, 0u);
  EXPECT_NE(p.session.SessionKey, 0u);
  EXPECT_EQ(p.crypto.LastProvider, p.session.Provider);

  // Empty text is a legal message and seals to 28 bytes of nonce and tag; 70000 bytes become
  // 70028, past what 16 bits can count.
  for (std::size_t size : {0u, 1u, 1000u, 70000u}) {
    std::string plain(size, '\0');
    // The bytes run 3, 10, 17 and wrap at 256. Index 219 gives 1536, a zero byte, so the longer
    // texts would come back cut if a step treated them as C strings.
    for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<char>(i * 7 + 3);
    AnsiString sealed;
    ASSERT_TRUE(p.crypto.Encrypt(plain, sealed, &p.session, false));
    EXPECT_EQ(sealed.size(), size + 28);
    EXPECT_EQ(p.server->Decrypt(sealed), plain);

    AnsiString opened;
    ASSERT_TRUE(p.crypto.Decrypt(p.server->Encrypt(plain), opened, &p.session, false));
    EXPECT_EQ(opened, plain);
  }
  // A fresh nonce each time: the same text never looks the same twice.
  AnsiString a, b;
  p.crypto.Encrypt("same", a, &p.session, false);
  p.crypto.Encrypt("same", b, &p.session, true);
  EXPECT_NE(a, b);
  EXPECT_FALSE(p.session.Busy);
}

TEST(Transport, CryptoOperatorRefusesTamperedAndForeignData) {
  Protected p;
  ASSERT_TRUE(p.Start());
  const std::string sealed = p.server->Encrypt("secret payload");
  // The sealed text has 14 + 28 = 42 bytes, so the changed positions are 0, 21, 22 and 41. One
  // flipped bit must fail the call and leave out as it was, so that no unverified text reaches the
  // caller.
  for (std::size_t i : {std::size_t{0}, sealed.size() / 2, sealed.size() - 20, sealed.size() - 1}) {
    std::string changed = sealed;
    changed[i] = static_cast<char>(changed[i] ^ 0x40);
    AnsiString out = "untouched";
    EXPECT_FALSE(p.crypto.Decrypt(changed, out, &p.session, false)) << i;
    EXPECT_EQ(out, "untouched");
  }
  AnsiString out = "untouched";
  EXPECT_FALSE(p.crypto.Decrypt(sealed.substr(0, 27), out, &p.session, false));
  EXPECT_EQ(out, "untouched");
  // Four changed copies and one that is a byte too short for nonce and tag make five failures,
  // each logged once.
  EXPECT_EQ(p.env.CountLogged(" CPDecrypt для пользователя user1"), 5u);
  EXPECT_FALSE(p.env.Logged("secret payload"));
  EXPECT_FALSE(p.env.Logged(kSessionId));

  // A message of another session's key.
  std::string otherBlob;
  auto other = server::SessionCrypto::ForCertificate(Fixture("operator1.der"), otherBlob);
  EXPECT_FALSE(p.crypto.Decrypt(other->Encrypt("x"), out, &p.session, false));
}

TEST(Transport, CryptoOperatorRefusesBadBlobs) {
  Protected p;
  std::string good;
  server::SessionCrypto::ForCertificate(Fixture("operator1.der"), good);
  std::string foreign;  // wrapped for another user's key
  server::SessionCrypto::ForCertificate(Fixture("operator2.der"), foreign);
  std::string badVersion = good, badCipher = good, badLength = good;
  // Version is at offset 4, cipher at 5, length in 6 and 7, and the wrapped key starts at 8, so
  // byte 40 below lies inside the key. Each copy spoils one field and leaves the others correct,
  // so the check of that field has to refuse it.
  badVersion[4] = 2;
  badCipher[5] = 9;
  badLength[7] = static_cast<char>(badLength[7] + 1);
  std::string flipped = good;
  flipped[40] = static_cast<char>(flipped[40] ^ 1);
  struct Case {
    const char* name;
    std::string blob;
  } cases[] = {
      {"empty", ""},         {"short", good.substr(0, 7)},  {"cut", good.substr(0, good.size() - 1)},
      {"longer", good + "x"}, {"version", badVersion},       {"cipher", badCipher},
      {"length", badLength},  {"changed key bytes", flipped}, {"another user's key", foreign},
  };
  for (const auto& c : cases) {
    p.crypto.CloseContainer(&p.session);
    EXPECT_FALSE(p.crypto.StartSession(&p.session, &p.certificates, c.blob)) << c.name;
  }
  // One line for each of the nine blobs proves that they were refused at the key import, not
  // earlier at the certificate or the container.
  EXPECT_EQ(p.env.CountLogged(" CPImportKey открытого ключа пользователя user1"), std::size(cases));
  p.crypto.CloseContainer(&p.session);
  EXPECT_TRUE(p.crypto.StartSession(&p.session, &p.certificates, good));
}

TEST(Transport, CryptoOperatorStartSessionNeedsTheCertificateAndTheProvider) {
  {
    Protected p;
    p.session.Certificate = u"Operator9";  // not in the store, no directory
    EXPECT_FALSE(p.Start());
    EXPECT_EQ(p.session.Provider, 0u);
  }
  {
    Protected p;
    p.settings.imagePath = u"";
    EXPECT_FALSE(p.Start());
  }
  {
    Protected p;
    // Found at logon by the allowed serials, with any subject; found again by its serial.
    p.session.Certificate = u"Someone Else";
    p.session.AllowedSerials = "0B0B0B,0A1B2C";
    // The bytes of the serial stand lowest first: 2C 1B 0A is the certificate listed as 0A1B2C,
    // the second allowed entry.
    p.session.CertSerial = std::string("\x2C\x1B\x0A", 3);
    EXPECT_TRUE(p.Start());
  }
}

TEST(Transport, RemoteMessageProtectedRoundTripThroughTheServerSide) {
  Protected p;
  ASSERT_TRUE(p.Start());
  TRemoteMessage request;
  request.Header = kSessionId;
  request.Data = "<Parameters><NAME>Иванов</NAME></Parameters>";
  const std::string packet = request.Data;
  request.CompressRemoteMessage();
  const std::string compressed = request.Data;
  request.CryptRemoteMessage(&p.crypto, &p.session);
  // Each mark holds the checksum of the data before its transform: z of the plain packet, t of the
  // compressed bytes, not of the sealed ones. So t can be checked only after decryption, and z
  // only after decompression.
  EXPECT_EQ(request.Header, std::string(kSessionId) + "|z" + std::to_string(StringAdler32(packet)) + "|t" +
                                std::to_string(StringAdler32(compressed)));
  EXPECT_EQ(request.Data.size(), compressed.size() + 28);

  server::Message wire{request.Encrypted, request.Compressed, request.OriginalLength, request.Header,
                       std::vector<std::uint8_t>(request.Data.begin(), request.Data.end())};
  std::string payload, error;
  ASSERT_TRUE(server::OpenRequest(wire, p.server.get(), payload, error)) << error;
  EXPECT_EQ(payload, packet);

  const server::Message sealed = server::SealReply("<Parameters><OK>1</OK></Parameters>", true, p.server.get());
  TRemoteMessage reply;
  reply.Encrypted = sealed.Encrypted;
  reply.Compressed = sealed.Compressed;
  reply.Data.assign(sealed.Data.begin(), sealed.Data.end());
  reply.DecryptRemoteMessage(&p.crypto, &p.session);
  reply.DecompressRemoteMessage();
  EXPECT_EQ(reply.Data, "<Parameters><OK>1</OK></Parameters>");
}

TEST(Transport, RemoteMessageFiftyMegabytesProtected) {
  Protected p;
  ASSERT_TRUE(p.Start());
  // Records repeated within the compression window, so that level 9 stays quick.
  std::string block;
  // A record takes at most 43 bytes in UTF-8, so 300 of them stay under 13 KB, within deflate's 32
  // KB window. The product wraps at 32 bits, which scatters the ids.
  for (unsigned i = 0; i < 300; ++i) block += "<R><ID>" + std::to_string(i * 2654435761u) + "</ID><N>Полис</N></R>";
  std::string big;
  // The loop overshoots the target by less than one block, so this room spares the string any
  // reallocation while it grows.
  big.reserve((50u << 20) + block.size());
  while (big.size() < (50u << 20)) big += block;
  big.resize(50u << 20);
  TRemoteMessage m;
  m.Data = big;
  m.CompressRemoteMessage();
  m.CryptRemoteMessage(&p.crypto, &p.session);
  EXPECT_EQ(m.OriginalLength, static_cast<std::int32_t>(big.size()));
  m.DecryptRemoteMessage(&p.crypto, &p.session);
  m.DecompressRemoteMessage();
  EXPECT_TRUE(m.Data == big);
}

TEST(Transport, RemoteMessageCryptoFailureIsNeverSilent) {
  Protected p;
  ASSERT_TRUE(p.Start());
  TRemoteMessage request;
  request.Header = "S";
  request.Data = "payload";
  // The copy keeps the real provider context and spoils just the key handle, so the session looks
  // started and the encryption itself fails. p.session stays usable for the reply below.
  TConnectionInformation broken = p.session;
  broken.SessionKey = 12345;  // no such key
  try {
    request.CryptRemoteMessage(&p.crypto, &broken);
    ADD_FAILURE() << "sent although encryption failed";
  } catch (const Errors::UnknownException& e) {
    // 202 means nested encryption and 206 a checksum mismatch; a provider failure must not pass
    // for either.
    EXPECT_NE(e.Code, 202);
    EXPECT_NE(e.Code, 206);
  }
  EXPECT_FALSE(request.Encrypted);
  EXPECT_EQ(request.Data, "payload");
  EXPECT_EQ(request.Header, "S");

  TRemoteMessage reply;
  reply.Encrypted = true;
  reply.Data = p.server->Encrypt("reply");
  reply.Data[3] = static_cast<char>(reply.Data[3] ^ 1);
  try {
    reply.DecryptRemoteMessage(&p.crypto, &p.session);
    ADD_FAILURE() << "a reply that does not decrypt was taken";
  } catch (const Errors::UnknownException& e) {
    EXPECT_NE(e.Code, 202);
    EXPECT_NE(e.Code, 206);
  }
  EXPECT_TRUE(reply.Encrypted);
}

TEST(Transport, RemoteMessageClosedContextIsTheEncryptionError) {
  Protected p;
  ASSERT_TRUE(p.Start());
  // The session still counts as protected after closing, so it gets an error and not the plain
  // copy that an unprotected session would get.
  p.crypto.CloseContainer(&p.session);
  TRemoteMessage request;
  request.Header = "S";
  request.Data = "<Parameters><Parameter Name='Parameter'>secret</Parameter></Parameters>";
  const AnsiString sent = request.Data;
  try {
    request.CryptRemoteMessage(&p.crypto, &p.session);
    ADD_FAILURE() << "sent without a key";
  } catch (const Errors::UnknownException& e) {
    EXPECT_EQ(e.Code, kEncryptionFailedCode);
  }
  EXPECT_FALSE(request.Encrypted);
  EXPECT_EQ(request.Data, sent);
  EXPECT_EQ(request.Header, "S");
}

TEST(Transport, CryptoOperatorCloseWhileThreadsEncrypt) {
  Protected p;
  ASSERT_TRUE(p.Start());
  std::atomic<int> wrong{0}, done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const std::string plain(static_cast<std::size_t>(50 + t + i), static_cast<char>('a' + t));
        AnsiString sealed = "untouched";
        // A refusal is legal once the context is closed, but it must leave sealed alone; a
        // half-made result counts as wrong.
        if (!p.crypto.Encrypt(plain, sealed, &p.session, t == 0)) {
          if (sealed != "untouched") ++wrong;
          break;  // closed
        }
        if (p.server->Decrypt(sealed) != plain) ++wrong;
        ++done;
      }
    });
  while (done < 20) std::this_thread::yield();
  // Twenty finished encryptions show that the threads are at work, so the close can fall among
  // running calls. Those must either finish with a correct result or fail without output.
  p.crypto.CloseContainer(&p.session);
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(p.session.Provider, 0u);
}

namespace {

// The provider's hook is a plain function pointer and cannot carry a capturing lambda, so
// ProbeHook reaches the test's lambda through this global.
std::function<void()> probeAction;
void ProbeHook() {
  if (probeAction) probeAction();
}

}  // namespace

TEST(Transport, CryptoOperatorMarksTheThreadInsideEachProviderCall) {
  Protected p;
  p.settings.imagePath = rtl::Utf8ToString(VESK_PROVIDER_PROBE);
  ASSERT_TRUE(p.Start());
  // The same object the operator loaded: dlopen hands out the loaded one.
  void* module = dlopen(VESK_PROVIDER_PROBE, RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD yields null instead of loading the library anew, so this also proves that Start
  // used the probe. The handle is a reference, given back by dlclose below.
  ASSERT_TRUE(module);
  auto setHook = reinterpret_cast<void (*)(void (*)())>(dlsym(module, "CPProbeSetHook"));
  ASSERT_TRUE(setHook);
  setHook(&ProbeHook);

  std::vector<bool> inside;
  int nested = 0;
  // Runs in the middle of a provider call. The nested CryptRemoteMessage must be refused with 202
  // before it reaches the provider, or the hook would call itself again.
  probeAction = [&] {
    inside.push_back(IsInsideEncryption());
    TRemoteMessage other;
    other.Data = "x";
    try {
      other.CryptRemoteMessage(&p.crypto, &p.session);
    } catch (const Errors::UnknownException& e) {
      if (e.Code == 202) ++nested;
    }
  };
  TRemoteMessage m;
  m.Data = "abc";
  m.CryptRemoteMessage(&p.crypto, &p.session);
  EXPECT_FALSE(IsInsideEncryption());
  m.DecryptRemoteMessage(&p.crypto, &p.session);
  EXPECT_FALSE(IsInsideEncryption());
  EXPECT_EQ(m.Data, "abc");
  // A failing call clears the mark too.
  AnsiString out;
  // Nine bytes are fewer than nonce and tag take, yet the provider is still called, which adds the
  // third entry to inside.
  EXPECT_FALSE(p.crypto.Decrypt("too short", out, &p.session, false));
  EXPECT_FALSE(IsInsideEncryption());
  // The hook must be gone before the test returns: p is destroyed after inside and nested, and a
  // provider call made then could run the lambda on dead locals.
  setHook(nullptr);
  probeAction = nullptr;
  dlclose(module);
  EXPECT_EQ(inside, std::vector<bool>({true, true, true}));
  EXPECT_EQ(nested, 3);
}
