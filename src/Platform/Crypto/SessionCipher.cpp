#include "Platform/Crypto/SessionCipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <stdexcept>

namespace crypto {

namespace {

constexpr char kMagic[4] = {'V', 'S', 'K', 'B'};
// EVP counts in int; larger buffers go in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

struct CtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxDeleter>;

bool SetOaep(EVP_PKEY_CTX* ctx) {
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0 &&
         EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) > 0 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) > 0;
}

bool Crypt(EVP_CIPHER_CTX* ctx, bool encrypt, std::uint8_t* data, std::size_t length) {
  for (std::size_t done = 0; done < length;) {
    const int chunk = static_cast<int>(std::min(length - done, kSlice));
    int out = 0;
    const int ok = encrypt ? EVP_EncryptUpdate(ctx, data + done, &out, data + done, chunk)
                           : EVP_DecryptUpdate(ctx, data + done, &out, data + done, chunk);
    if (ok != 1 || out != chunk) return false;
    done += static_cast<std::size_t>(chunk);
  }
  return true;
}

}  // namespace

void PkeyDeleter::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

SessionKey RandomSessionKey() {
  SessionKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw std::runtime_error("no random bytes");
  return key;
}

std::string WrapSessionKey(EVP_PKEY* publicKey, const SessionKey& key) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(publicKey, nullptr));
  std::size_t wrappedLength = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 || !SetOaep(ctx.get()) ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &wrappedLength, key.data(), key.size()) <= 0 || wrappedLength > 0xFFFF)
    throw std::runtime_error("the key cannot wrap a session key");
  std::string blob(kBlobHeaderSize + wrappedLength, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  if (EVP_PKEY_encrypt(ctx.get(), out + kBlobHeaderSize, &wrappedLength, key.data(), key.size()) <= 0)
    throw std::runtime_error("the key cannot wrap a session key");
  blob.resize(kBlobHeaderSize + wrappedLength);
  std::memcpy(out, kMagic, 4);
  out[4] = kBlobVersion;
  out[5] = kBlobCipherAes256Gcm;
  out[6] = static_cast<unsigned char>(wrappedLength >> 8);
  out[7] = static_cast<unsigned char>(wrappedLength & 0xFF);
  return blob;
}

std::optional<SessionKey> UnwrapSessionKey(EVP_PKEY* privateKey, std::string_view blob, BlobError* error) {
  auto fail = [error](BlobError e) -> std::optional<SessionKey> {
    if (error) *error = e;
    return std::nullopt;
  };
  if (blob.size() < kBlobHeaderSize) return fail(BlobError::TooShort);
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  if (std::memcmp(in, kMagic, 4) != 0) return fail(BlobError::Magic);
  if (in[4] != kBlobVersion) return fail(BlobError::Version);
  if (in[5] != kBlobCipherAes256Gcm) return fail(BlobError::Cipher);
  const std::size_t wrappedLength = (std::size_t{in[6]} << 8) | in[7];
  if (wrappedLength != blob.size() - kBlobHeaderSize) return fail(BlobError::Length);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(privateKey, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 || !SetOaep(ctx.get())) return fail(BlobError::Unwrap);
  std::size_t keyLength = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &keyLength, in + kBlobHeaderSize, wrappedLength) <= 0)
    return fail(BlobError::Unwrap);
  std::vector<unsigned char> plain(keyLength);
  if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &keyLength, in + kBlobHeaderSize, wrappedLength) <= 0 ||
      keyLength != kSessionKeySize) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return fail(BlobError::Unwrap);
  }
  SessionKey key{};
  std::memcpy(key.data(), plain.data(), key.size());
  OPENSSL_cleanse(plain.data(), plain.size());
  if (error) *error = BlobError::None;
  return key;
}

PkeyPtr RsaKeyFromCertificateDer(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!cert) return nullptr;
  PkeyPtr result;
  const unsigned char* bits = nullptr;
  int length = 0;
  if (X509_PUBKEY_get0_param(nullptr, &bits, &length, nullptr, X509_get_X509_PUBKEY(cert)) == 1 && bits)
    result.reset(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &bits, length));
  X509_free(cert);
  return result;
}

SessionCipher::SessionCipher(const SessionKey& key) : key_(key) {}

SessionCipher::~SessionCipher() {
  for (auto* ctx : encryptors_) EVP_CIPHER_CTX_free(ctx);
  for (auto* ctx : decryptors_) EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(key_.data(), key_.size());
}

EVP_CIPHER_CTX* SessionCipher::Take(bool encrypt) {
  {
    std::lock_guard lock(mutex_);
    auto& pool = encrypt ? encryptors_ : decryptors_;
    if (!pool.empty()) {
      EVP_CIPHER_CTX* ctx = pool.back();
      pool.pop_back();
      return ctx;
    }
  }
  // The key schedule is made once per context; later calls change only the nonce.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return nullptr;
  const int ok = encrypt ? EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key_.data(), nullptr)
                         : EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key_.data(), nullptr);
  if (ok != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

void SessionCipher::Give(EVP_CIPHER_CTX* ctx, bool encrypt) {
  std::lock_guard lock(mutex_);
  (encrypt ? encryptors_ : decryptors_).push_back(ctx);
}

CipherError SessionCipher::EncryptInPlace(std::uint8_t* data, std::size_t& length, std::size_t capacity) {
  if (capacity < length || capacity - length < kMessageOverhead) return CipherError::NoRoom;
  std::uint8_t* nonce = data + length;
  std::uint8_t* tag = nonce + kNonceSize;
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return CipherError::Internal;
  EVP_CIPHER_CTX* ctx = Take(true);
  if (!ctx) return CipherError::Internal;
  int out = 0;
  const bool ok = EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) == 1 && Crypt(ctx, true, data, length) &&
                  EVP_EncryptFinal_ex(ctx, tag, &out) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
  Give(ctx, true);
  if (!ok) return CipherError::Internal;
  length += kMessageOverhead;
  return CipherError::None;
}

CipherError SessionCipher::DecryptInPlace(std::uint8_t* data, std::size_t& length) {
  if (length < kMessageOverhead) return CipherError::BadData;
  const std::size_t plainLength = length - kMessageOverhead;
  std::uint8_t* nonce = data + plainLength;
  std::uint8_t* tag = nonce + kNonceSize;
  EVP_CIPHER_CTX* ctx = Take(false);
  if (!ctx) return CipherError::Internal;
  int out = 0;
  const bool ok = EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) == 1 &&
                  Crypt(ctx, false, data, plainLength) &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1 &&
                  EVP_DecryptFinal_ex(ctx, tag, &out) == 1;
  Give(ctx, false);
  if (!ok) {
    // A refused message leaves no plaintext behind.
    OPENSSL_cleanse(data, plainLength);
    return CipherError::BadData;
  }
  length = plainLength;
  return CipherError::None;
}

std::string SessionCipher::Encrypt(std::string_view plain) {
  std::string out;
  out.reserve(plain.size() + kMessageOverhead);
  out.assign(plain);
  out.resize(plain.size() + kMessageOverhead);
  std::size_t length = plain.size();
  if (EncryptInPlace(reinterpret_cast<std::uint8_t*>(out.data()), length, out.size()) != CipherError::None)
    throw std::runtime_error("encryption failed");
  return out;
}

std::optional<std::string> SessionCipher::Decrypt(std::string_view message) {
  std::string out(message);
  std::size_t length = out.size();
  if (DecryptInPlace(reinterpret_cast<std::uint8_t*>(out.data()), length) != CipherError::None) return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace crypto
