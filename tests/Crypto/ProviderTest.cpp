// The provider shared object on its own, and the server double's side of a protected session.

#include "CryptoTestSupport.h"
#include "Platform/Crypto/CryptoProvider.h"
#include "Platform/Crypto/SessionCipher.h"
#include "server/SessionCrypto.h"
#include "Utils/Packet/Compression.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <openssl/pem.h>

#include <thread>

using crypto_test::Fixture;
using namespace cryptospi;

TEST(Crypto, ProviderExportsItsInterface) {
  void* module = dlopen(VESK_PROVIDER, RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(module) << dlerror();
  for (const char* name : kEntryPointNames) EXPECT_TRUE(dlsym(module, name)) << name;
  auto lastError = reinterpret_cast<PCPGetLastError>(dlsym(module, kLastErrorGetter));
  ASSERT_TRUE(lastError);
  // The entry points it does not offer fail with their own code, per thread.
  auto genKey = reinterpret_cast<BOOL (*)(HCRYPTPROV, DWORD, DWORD, HCRYPTKEY*)>(dlsym(module, "CPGenKey"));
  HCRYPTKEY key = 0;
  EXPECT_FALSE(genKey(1, 1, 0, &key));
  EXPECT_EQ(lastError(), NTE_NOT_SUPPORTED);
  // Starts at 1 so that the 0 read below proves that the new thread ran and has an error of its
  // own, while this thread's last error is NTE_NOT_SUPPORTED.
  DWORD otherThread = 1;
  std::thread([&] { otherThread = lastError(); }).join();
  EXPECT_EQ(otherThread, 0u);
  // Handles that the provider never gave out are refused, not followed.
  auto encrypt = reinterpret_cast<PCPEncrypt>(dlsym(module, "CPEncrypt"));
  BYTE data[64] = {};
  DWORD length = 4;
  // The buffer of 64 bytes has room for 4 + 28 and the length is valid, so the made-up handles are
  // the reason for the refusal.
  EXPECT_FALSE(encrypt(0xDEAD, 0xBEEF, 0, 1, 0, data, &length, sizeof data));
  EXPECT_EQ(lastError(), NTE_BAD_UID);
  auto acquire = reinterpret_cast<PCPAcquireContext>(dlsym(module, "CPAcquireContext"));
  HCRYPTPROV prov = 0;
  // The folder does not exist, so there is no container to find, and a name with "../" in it must
  // end as NTE_BAD_KEYSET. The variable belongs to the whole process, hence the unset afterwards.
  setenv(kContainerFolderVariable, "/nonexistent", 1);
  EXPECT_FALSE(acquire(&prov, "profile://../../etc/passwd", 0, nullptr));
  EXPECT_EQ(lastError(), NTE_BAD_KEYSET);
  unsetenv(kContainerFolderVariable);
  dlclose(module);
}

TEST(Crypto, SessionCipherInPlace) {
  crypto::SessionCipher cipher(crypto::RandomSessionKey());
  std::vector<std::uint8_t> buffer(100 + 1024);
  for (int i = 0; i < 100; ++i) buffer[i] = static_cast<std::uint8_t>(i);
  std::size_t length = 100;
  // Not room enough for the nonce and the tag.
  EXPECT_EQ(cipher.EncryptInPlace(buffer.data(), length, 127), crypto::CipherError::NoRoom);
  // The 100 bytes need 128 with nonce and tag, so a capacity of 127 was one short. The refused
  // call must leave length and buffer alone, because the next call encrypts the same bytes.
  EXPECT_EQ(length, 100u);
  ASSERT_EQ(cipher.EncryptInPlace(buffer.data(), length, buffer.size()), crypto::CipherError::None);
  EXPECT_EQ(length, 128u);
  ASSERT_EQ(cipher.DecryptInPlace(buffer.data(), length), crypto::CipherError::None);
  EXPECT_EQ(length, 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(buffer[i], i);
  std::size_t shortLength = 27;
  EXPECT_EQ(cipher.DecryptInPlace(buffer.data(), shortLength), crypto::CipherError::BadData);

  // Many threads on one key at once.
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Lengths run from 0 in the first thread to 499 in the last, so empty text is covered too,
        // and the letter tells which thread a text belongs to.
        const std::string plain(static_cast<std::size_t>(t * 100 + i), static_cast<char>('a' + t));
        if (cipher.Decrypt(cipher.Encrypt(plain)) != plain) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
}

TEST(Crypto, BlobFormat) {
  // This certificate must belong to the private key in user1.key.pem, or the unwrap below could
  // not give the key back.
  crypto::PkeyPtr publicKey = crypto::RsaKeyFromCertificateDer(Fixture("operator1.der"));
  ASSERT_TRUE(publicKey);
  EXPECT_FALSE(crypto::RsaKeyFromCertificateDer("garbage"));
  const crypto::SessionKey key = crypto::RandomSessionKey();
  const std::string blob = crypto::WrapSessionKey(publicKey.get(), key);
  EXPECT_EQ(blob.substr(0, 6), std::string("VSKB\x01\x01", 6));
  // Eight bytes of header, then the wrapped key, which is as long as the RSA modulus: 256 bytes
  // for 2048 bits.
  EXPECT_EQ(blob.size(), 8u + 256u);

  const std::string pem = Fixture("user1.key.pem");
  // The BIO reads straight from pem's memory, so pem must live until the key is parsed. The key
  // does not depend on the BIO, which can be freed at once.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  crypto::PkeyPtr privateKey(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  ASSERT_TRUE(privateKey);
  EXPECT_EQ(crypto::UnwrapSessionKey(privateKey.get(), blob), key);

  auto with = [&](std::size_t at, char value) {
    std::string b = blob;
    b[at] = value;
    return b;
  };
  // The blobs are spoiled at different points, and the error code must tell which check refused
  // them: 7 bytes are one short of the header, a byte fewer or more contradicts the stored length,
  // and byte 100 lies in the wrapped key, so the header passes and the unwrap fails.
  struct Case {
    std::string blob;
    crypto::BlobError error;
  } cases[] = {
      {"", crypto::BlobError::TooShort},
      {blob.substr(0, 7), crypto::BlobError::TooShort},
      {with(0, 'X'), crypto::BlobError::Magic},
      {with(4, 2), crypto::BlobError::Version},
      {with(5, 0), crypto::BlobError::Cipher},
      {blob.substr(0, blob.size() - 1), crypto::BlobError::Length},
      {blob + std::string(1, '\0'), crypto::BlobError::Length},
      {with(100, static_cast<char>(blob[100] ^ 1)), crypto::BlobError::Unwrap},
  };
  for (const auto& c : cases) {
    crypto::BlobError error = crypto::BlobError::None;
    EXPECT_FALSE(crypto::UnwrapSessionKey(privateKey.get(), c.blob, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(Crypto, ServerReadsRequestHeaders) {
  // A session of nullopt means that the header must not read. The flags say which marks to expect:
  // with both clear, "S|z1" is just a session id; with both set, z must come before t. A number
  // has no sign and no leading zero and must fit 32 bits, so 4294967295 reads and 4294967296 does
  // not.
  struct Case {
    const char* header;
    bool compressed, encrypted;
    std::optional<std::string> session;
    std::optional<std::uint32_t> z, t;
  } cases[] = {
      {"S|z38404390|t368116400", true, true, "S", 38404390u, 368116400u},
      {"PIN|t0", false, true, "PIN", std::nullopt, 0u},
      {"|z0", true, false, "", 0u, std::nullopt},
      {"S|z1", false, false, "S|z1", std::nullopt, std::nullopt},
      {"S|t4294967295", false, true, "S", std::nullopt, 4294967295u},
      {"S|t4294967296", false, true, std::nullopt, std::nullopt, std::nullopt},
      {"S|t", false, true, std::nullopt, std::nullopt, std::nullopt},
      {"S|t12a", false, true, std::nullopt, std::nullopt, std::nullopt},
      {"S|t-1", false, true, std::nullopt, std::nullopt, std::nullopt},
      {"S|t012", false, true, std::nullopt, std::nullopt, std::nullopt},
      {"S|t1|z2", true, true, std::nullopt, std::nullopt, std::nullopt},
      {"S|z1", true, true, std::nullopt, std::nullopt, std::nullopt},
      {"", false, true, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto marks = server::SplitHeader(c.header, c.compressed, c.encrypted);
    ASSERT_EQ(marks.has_value(), c.session.has_value()) << c.header;
    if (!marks) continue;
    EXPECT_EQ(marks->session, *c.session) << c.header;
    EXPECT_EQ(marks->compressCrc, c.z) << c.header;
    EXPECT_EQ(marks->encryptCrc, c.t) << c.header;
  }

  // An unprotected session's "encrypted" request is plaintext; its checksums still hold.
  const std::string packet = "<Parameters/>";
  const std::string z = CompressAnsiString(packet);
  // The z mark covers the 13 bytes of packet, the t mark the compressed bytes. A null crypto
  // object stands for the unprotected session, so nothing is decrypted here.
  server::Message request{true, true, 13, "S|z" + std::to_string(StringAdler32(packet)) + "|t" +
                                              std::to_string(StringAdler32(z)),
                          std::vector<std::uint8_t>(z.begin(), z.end())};
  std::string payload, error;
  EXPECT_TRUE(server::OpenRequest(request, nullptr, payload, error)) << error;
  EXPECT_EQ(payload, packet);
  request.Data[4] ^= 1;
  EXPECT_FALSE(server::OpenRequest(request, nullptr, payload, error));
  // Data is still altered from the step before, yet the error names the header, so the marks are
  // read before the checksums are compared.
  request.Header = "S|z|t1";
  EXPECT_FALSE(server::OpenRequest(request, nullptr, payload, error));
  EXPECT_EQ(error, "header marks do not read");
  std::string blob;
  EXPECT_THROW(server::SessionCrypto::ForCertificate("not a certificate", blob), std::runtime_error);
}
