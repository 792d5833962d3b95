#pragma once
// The session key and message cipher shared by the provider and the server double.
// Blob: "VSKB", version 1, cipher 1 (AES-256-GCM), the wrapped key's length as two bytes (most
// significant first), then the 32-byte key wrapped with RSA-OAEP (SHA-256) under the user's
// key-exchange key. Message: ciphertext, then a fresh 12-byte nonce, then the 16-byte tag; the
// ciphertext is as long as the plaintext, so a buffer is encrypted in place.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace crypto {

inline constexpr std::size_t kSessionKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kMessageOverhead = kNonceSize + kTagSize;
inline constexpr std::uint8_t kBlobVersion = 1;
inline constexpr std::uint8_t kBlobCipherAes256Gcm = 1;
inline constexpr std::size_t kBlobHeaderSize = 8;

using SessionKey = std::array<std::uint8_t, kSessionKeySize>;

enum class BlobError { None, TooShort, Magic, Version, Cipher, Length, Unwrap };

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const;
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

SessionKey RandomSessionKey();
// Raises std::runtime_error when the key cannot wrap (not an RSA key).
std::string WrapSessionKey(EVP_PKEY* publicKey, const SessionKey& key);
std::optional<SessionKey> UnwrapSessionKey(EVP_PKEY* privateKey, std::string_view blob, BlobError* error = nullptr);

// An RSA public key carried in a certificate under any algorithm identifier: the subject key's
// bits read as an RSAPublicKey. Null when they are not one.
PkeyPtr RsaKeyFromCertificateDer(std::string_view der);

enum class CipherError { None, NoRoom, BadData, Internal };

// One session key. Thread-safe: each call takes a context of its own from a small pool.
class SessionCipher {
 public:
  explicit SessionCipher(const SessionKey& key);
  ~SessionCipher();
  SessionCipher(const SessionCipher&) = delete;
  SessionCipher& operator=(const SessionCipher&) = delete;

  // data holds length plaintext bytes in a buffer of capacity bytes; on success length is the
  // ciphertext's (length + kMessageOverhead).
  CipherError EncryptInPlace(std::uint8_t* data, std::size_t& length, std::size_t capacity);
  // The reverse; a changed byte anywhere fails with BadData.
  CipherError DecryptInPlace(std::uint8_t* data, std::size_t& length);

  std::string Encrypt(std::string_view plain);
  std::optional<std::string> Decrypt(std::string_view message);

 private:
  EVP_CIPHER_CTX* Take(bool encrypt);
  void Give(EVP_CIPHER_CTX* ctx, bool encrypt);

  SessionKey key_;
  std::mutex mutex_;
  std::vector<EVP_CIPHER_CTX*> encryptors_;
  std::vector<EVP_CIPHER_CTX*> decryptors_;
};

}  // namespace crypto
