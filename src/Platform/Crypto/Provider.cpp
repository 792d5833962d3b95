// The crypto provider: a shared object exporting the CryptoSPI entry points by name. Key
// containers are PEM private-key files, one per container, in a folder of their own; session keys
// and messages use the format of SessionCipher.h. Handles are pointers to objects the provider
// owns; releasing a context frees every key obtained through it, once no call on another thread
// still uses one.

#include "Platform/Crypto/CryptoProvider.h"
#include "Platform/Crypto/SessionCipher.h"

#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace cryptospi;

namespace {

thread_local DWORD lastError = 0;

// Test builds run a hook inside each encrypt and decrypt call.
#ifdef VESK_PROVIDER_PROBE
void (*probeHook)() = nullptr;
void Probe() {
  if (probeHook) probeHook();
}
#else
void Probe() {}
#endif

BOOL Fail(DWORD code) {
  lastError = code;
  return 0;
}

struct Key {
  enum class Kind { Exchange, Session } kind;
  std::unique_ptr<crypto::SessionCipher> cipher;  // session keys only
};

struct Context {
  crypto::PkeyPtr userKey;
  std::mutex mutex;
  std::vector<std::unique_ptr<Key>> keys;

  bool Owns(HCRYPTKEY handle, Key::Kind kind) {
    std::lock_guard lock(mutex);
    for (const auto& k : keys)
      if (reinterpret_cast<HCRYPTKEY>(k.get()) == handle) return k->kind == kind;
    return false;
  }
  HCRYPTKEY Add(std::unique_ptr<Key> key) {
    std::lock_guard lock(mutex);
    keys.push_back(std::move(key));
    return reinterpret_cast<HCRYPTKEY>(keys.back().get());
  }
};

// Live contexts, so that a stale or foreign handle is refused instead of followed. A call holds
// its context's share until it returns: a release on another thread frees nothing in use.
using ContextPtr = std::shared_ptr<Context>;
std::mutex contextsMutex;
std::vector<ContextPtr> contexts;

ContextPtr Find(HCRYPTPROV handle) {
  std::lock_guard lock(contextsMutex);
  for (const ContextPtr& c : contexts)
    if (reinterpret_cast<HCRYPTPROV>(c.get()) == handle) return c;
  return nullptr;
}

// Key containers hold private keys: larger than any PEM key, or open to other users, is not one.
constexpr off_t kMaxContainerSize = 64 * 1024;

crypto::PkeyPtr ReadContainer(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_size > kMaxContainerSize) {
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "rb");
  if (!file) {
    close(fd);
    return nullptr;
  }
  crypto::PkeyPtr key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  return key;
}

std::string ContainerFolder() {
  if (const char* folder = std::getenv(kContainerFolderVariable); folder && *folder) return folder;
  if (const char* dir = std::getenv("VESK_USER_DIR"); dir && *dir) return std::string(dir) + "/containers";
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
    return std::string(data) + "/vesk-client/containers";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.local/share/vesk-client/containers";
}

// "profile://user1" -> "profile%3A%2F%2Fuser1.pem": any container name is one plain file name.
std::string ContainerFile(const char* name) {
  static const char* hex = "0123456789ABCDEF";
  std::string file;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    const unsigned char c = *p;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        (c == '.' && !file.empty())) {
      file += static_cast<char>(c);
    } else {
      file += '%';
      file += hex[c >> 4];
      file += hex[c & 15];
    }
  }
  return ContainerFolder() + "/" + file + ".pem";
}

}  // namespace

#define VESK_EXPORT extern "C" __attribute__((visibility("default")))

VESK_EXPORT DWORD CPGetLastError() { return lastError; }

#ifdef VESK_PROVIDER_PROBE
VESK_EXPORT void CPProbeSetHook(void (*hook)()) { probeHook = hook; }
#endif

VESK_EXPORT BOOL CPAcquireContext(HCRYPTPROV* prov, const char* container, DWORD flags, void*) {
  if (!prov || !container || !*container) return Fail(NTE_BAD_KEYSET);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  crypto::PkeyPtr key = ReadContainer(ContainerFile(container));
  if (!key) return Fail(NTE_BAD_KEYSET);
  auto context = std::make_shared<Context>();
  context->userKey = std::move(key);
  std::lock_guard lock(contextsMutex);
  contexts.push_back(context);
  *prov = reinterpret_cast<HCRYPTPROV>(context.get());
  lastError = 0;
  return 1;
}

VESK_EXPORT BOOL CPReleaseContext(HCRYPTPROV prov, DWORD) {
  ContextPtr context;
  {
    std::lock_guard lock(contextsMutex);
    for (auto it = contexts.begin(); it != contexts.end(); ++it)
      if (reinterpret_cast<HCRYPTPROV>(it->get()) == prov) {
        context = std::move(*it);
        contexts.erase(it);
        break;
      }
  }
  if (!context) return Fail(NTE_BAD_UID);
  // Freed here, or by the last call still inside it.
  return 1;
}

VESK_EXPORT BOOL CPGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key) {
  ContextPtr context = Find(prov);
  if (!context) return Fail(NTE_BAD_UID);
  if (keySpec != AT_KEYEXCHANGE || !key) return Fail(NTE_NO_KEY);
  *key = context->Add(std::make_unique<Key>(Key{Key::Kind::Exchange, nullptr}));
  return 1;
}

VESK_EXPORT BOOL CPImportKey(HCRYPTPROV prov, const BYTE* blob, DWORD blobLen, HCRYPTKEY pubKey, DWORD flags,
                             HCRYPTKEY* key) {
  ContextPtr context = Find(prov);
  if (!context) return Fail(NTE_BAD_UID);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  if (!key || !context->Owns(pubKey, Key::Kind::Exchange)) return Fail(NTE_NO_KEY);
  if (!blob) return Fail(NTE_BAD_DATA);
  crypto::BlobError error = crypto::BlobError::None;
  auto sessionKey = crypto::UnwrapSessionKey(
      context->userKey.get(), std::string_view(reinterpret_cast<const char*>(blob), blobLen), &error);
  if (!sessionKey) {
    switch (error) {
      case crypto::BlobError::Version: return Fail(NTE_BAD_VER);
      case crypto::BlobError::Cipher: return Fail(NTE_BAD_TYPE);
      case crypto::BlobError::TooShort:
      case crypto::BlobError::Length: return Fail(NTE_BAD_LEN);
      default: return Fail(NTE_BAD_DATA);
    }
  }
  auto cipher = std::make_unique<crypto::SessionCipher>(*sessionKey);
  sessionKey->fill(0);
  *key = context->Add(std::make_unique<Key>(Key{Key::Kind::Session, std::move(cipher)}));
  return 1;
}

namespace {

// A session key's cipher with the share of its context that keeps it alive for the call.
struct HeldCipher {
  ContextPtr context;
  crypto::SessionCipher* cipher = nullptr;
  explicit operator bool() const { return cipher != nullptr; }
  crypto::SessionCipher* operator->() const { return cipher; }
};

HeldCipher SessionOf(HCRYPTPROV prov, HCRYPTKEY key) {
  ContextPtr context = Find(prov);
  if (!context || !context->Owns(key, Key::Kind::Session)) return {};
  crypto::SessionCipher* cipher = reinterpret_cast<Key*>(key)->cipher.get();
  return {std::move(context), cipher};
}

// The checks both cipher calls make; empty with the last error set when one fails.
HeldCipher CipherFor(HCRYPTPROV prov, HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, const BYTE* data,
                     const DWORD* dataLen) {
  HeldCipher cipher = SessionOf(prov, key);
  Probe();
  DWORD error = 0;
  if (!cipher) error = NTE_BAD_UID;
  // One whole message per call: no hash, no streaming.
  else if (hash != 0 || !final) error = NTE_NOT_SUPPORTED;
  else if (flags != 0) error = NTE_BAD_FLAGS;
  else if (!dataLen || (!data && *dataLen)) error = NTE_BAD_DATA;
  if (error) {
    lastError = error;
    return {};
  }
  return cipher;
}

BOOL Finish(crypto::CipherError error) {
  switch (error) {
    case crypto::CipherError::None: lastError = 0; return 1;
    case crypto::CipherError::NoRoom: return Fail(ERROR_MORE_DATA);
    case crypto::CipherError::BadData: return Fail(NTE_BAD_DATA);
    default: return Fail(NTE_FAIL);
  }
}

}  // namespace

VESK_EXPORT BOOL CPEncrypt(HCRYPTPROV prov, HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                           DWORD* dataLen, DWORD bufLen) {
  const HeldCipher cipher = CipherFor(prov, key, hash, final, flags, data, dataLen);
  if (!cipher) return 0;
  std::size_t length = *dataLen;
  const crypto::CipherError error = cipher->EncryptInPlace(data, length, bufLen);
  // Too small a buffer: the length tells how much the data need.
  if (error == crypto::CipherError::NoRoom) *dataLen = static_cast<DWORD>(*dataLen + crypto::kMessageOverhead);
  if (error == crypto::CipherError::None) *dataLen = static_cast<DWORD>(length);
  return Finish(error);
}

VESK_EXPORT BOOL CPDecrypt(HCRYPTPROV prov, HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                           DWORD* dataLen) {
  const HeldCipher cipher = CipherFor(prov, key, hash, final, flags, data, dataLen);
  if (!cipher) return 0;
  std::size_t length = *dataLen;
  const crypto::CipherError error = cipher->DecryptInPlace(data, length);
  if (error == crypto::CipherError::None) *dataLen = static_cast<DWORD>(length);
  return Finish(error);
}

// The rest of the interface: present, as the client requires, but not offered. Each has its own
// parameter list, since calling a variadic function through a fixed prototype is undefined.
#define VESK_UNSUPPORTED(name, ...) \
  VESK_EXPORT BOOL name(__VA_ARGS__) { return Fail(NTE_NOT_SUPPORTED); }

VESK_UNSUPPORTED(CPSetProvParam, HCRYPTPROV, DWORD, const BYTE*, DWORD)
VESK_UNSUPPORTED(CPGetProvParam, HCRYPTPROV, DWORD, BYTE*, DWORD*, DWORD)
VESK_UNSUPPORTED(CPSetKeyParam, HCRYPTPROV, HCRYPTKEY, DWORD, const BYTE*, DWORD)
VESK_UNSUPPORTED(CPGetKeyParam, HCRYPTPROV, HCRYPTKEY, DWORD, BYTE*, DWORD*, DWORD)
VESK_UNSUPPORTED(CPDestroyKey, HCRYPTPROV, HCRYPTKEY)
VESK_UNSUPPORTED(CPExportKey, HCRYPTPROV, HCRYPTKEY, HCRYPTKEY, DWORD, DWORD, BYTE*, DWORD*)
VESK_UNSUPPORTED(CPGenKey, HCRYPTPROV, DWORD, DWORD, HCRYPTKEY*)
VESK_UNSUPPORTED(CPDeriveKey, HCRYPTPROV, DWORD, HCRYPTHASH, DWORD, HCRYPTKEY*)
VESK_UNSUPPORTED(CPCreateHash, HCRYPTPROV, DWORD, HCRYPTKEY, DWORD, HCRYPTHASH*)
VESK_UNSUPPORTED(CPDestroyHash, HCRYPTPROV, HCRYPTHASH)
VESK_UNSUPPORTED(CPGetHashParam, HCRYPTPROV, HCRYPTHASH, DWORD, BYTE*, DWORD*, DWORD)
VESK_UNSUPPORTED(CPHashData, HCRYPTPROV, HCRYPTHASH, const BYTE*, DWORD, DWORD)
VESK_UNSUPPORTED(CPSignHash, HCRYPTPROV, HCRYPTHASH, DWORD, const char16_t*, DWORD, BYTE*, DWORD*)
#ifndef VESK_PROVIDER_WITHOUT_VERIFY
VESK_UNSUPPORTED(CPVerifySignature, HCRYPTPROV, HCRYPTHASH, const BYTE*, DWORD, HCRYPTKEY, const char16_t*, DWORD)
#endif

