// The provider as its callers use it from several threads, and the key-container files it accepts.

#include "Platform/Crypto/CryptoProvider.h"
#include "Platform/Crypto/SessionCipher.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace cryptospi;

namespace {

namespace fs = std::filesystem;

struct Entries {
  void* module = dlopen(VESK_PROVIDER_PROBE, RTLD_NOW | RTLD_LOCAL);
  PCPAcquireContext acquire = Get<PCPAcquireContext>("CPAcquireContext");
  PCPReleaseContext release = Get<PCPReleaseContext>("CPReleaseContext");
  PCPGetUserKey userKey = Get<PCPGetUserKey>("CPGetUserKey");
  PCPImportKey import = Get<PCPImportKey>("CPImportKey");
  PCPEncrypt encrypt = Get<PCPEncrypt>("CPEncrypt");
  PCPGetLastError lastError = Get<PCPGetLastError>(kLastErrorGetter);
  void (*setHook)(void (*)()) = Get<void (*)(void (*)())>("CPProbeSetHook");

  template <class F>
  F Get(const char* name) {
    return module ? reinterpret_cast<F>(dlsym(module, name)) : nullptr;
  }
  ~Entries() {
    if (module) dlclose(module);
  }
};

// A container folder with one user's key, and that user's session key wrapped for it.
class Containers {
 public:
  Containers() {
    std::string pattern = (fs::temp_directory_path() / "vesk-provider-XXXXXX").string();
    if (mkdtemp(pattern.data())) folder_ = pattern;
    setenv(kContainerFolderVariable, folder_.c_str(), 1);
    key_ = EVP_RSA_gen(1024);
    Write("user.pem", 0600);
    blob_ = crypto::WrapSessionKey(key_, sessionKey_);
  }
  ~Containers() {
    unsetenv(kContainerFolderVariable);
    EVP_PKEY_free(key_);
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  Containers(const Containers&) = delete;
  Containers& operator=(const Containers&) = delete;

  void Write(const std::string& name, mode_t mode) const {
    const fs::path path = folder_ / name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    PEM_write_PrivateKey(f, key_, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    chmod(path.c_str(), mode);
  }
  const fs::path& Folder() const { return folder_; }
  const std::string& Blob() const { return blob_; }
  const crypto::SessionKey& SessionKey() const { return sessionKey_; }

 private:
  fs::path folder_;
  EVP_PKEY* key_ = nullptr;
  crypto::SessionKey sessionKey_ = crypto::RandomSessionKey();
  std::string blob_;
};

struct Opened {
  HCRYPTPROV prov = 0;
  HCRYPTKEY key = 0;
};

Opened Open(const Entries& e, const Containers& c) {
  Opened o;
  HCRYPTKEY user = 0;
  if (!e.acquire(&o.prov, "user", 0, nullptr) || !e.userKey(o.prov, AT_KEYEXCHANGE, &user) ||
      !e.import(o.prov, reinterpret_cast<const BYTE*>(c.Blob().data()), static_cast<DWORD>(c.Blob().size()), user, 0,
                &o.key))
    ADD_FAILURE() << "no session: " << e.lastError();
  return o;
}

// One encryption of text; empty when the provider refused it.
std::string Encrypt(const Entries& e, const Opened& o, const std::string& text) {
  std::vector<BYTE> buffer(text.begin(), text.end());
  buffer.resize(text.size() + crypto::kMessageOverhead);
  DWORD length = static_cast<DWORD>(text.size());
  if (!e.encrypt(o.prov, o.key, 0, 1, 0, buffer.data(), &length, static_cast<DWORD>(buffer.size()))) return {};
  return std::string(buffer.begin(), buffer.begin() + length);
}

std::function<void()> hookAction;
void Hook() {
  if (hookAction) hookAction();
}

}  // namespace

TEST(Provider, ReleaseWaitsForTheCallInFlight) {
  Entries e;
  ASSERT_TRUE(e.module && e.setHook) << dlerror();
  Containers c;
  const Opened o = Open(e, c);
  // The context is released on another thread while the encryption is inside it.
  hookAction = [&] {
    hookAction = nullptr;
    std::thread([&] { EXPECT_TRUE(e.release(o.prov, 0)); }).join();
  };
  e.setHook(&Hook);
  const std::string plain(5000, 'x');
  const std::string sealed = Encrypt(e, o, plain);
  e.setHook(nullptr);
  crypto::SessionCipher check(c.SessionKey());
  EXPECT_EQ(check.Decrypt(sealed), plain);
  // Released all the same: the next call is refused.
  EXPECT_TRUE(Encrypt(e, o, "y").empty());
  EXPECT_EQ(e.lastError(), NTE_BAD_UID);
  EXPECT_FALSE(e.release(o.prov, 0));
}

TEST(Provider, ReleaseWhileThreadsEncrypt) {
  Entries e;
  ASSERT_TRUE(e.module) << dlerror();
  Containers c;
  crypto::SessionCipher check(c.SessionKey());
  for (int round = 0; round < 3; ++round) {
    const Opened o = Open(e, c);
    std::atomic<int> wrong{0}, done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          const std::string plain(static_cast<std::size_t>(100 + t * 10 + i), static_cast<char>('a' + t));
          const std::string sealed = Encrypt(e, o, plain);
          if (sealed.empty()) break;  // released
          if (check.Decrypt(sealed) != plain) ++wrong;
          ++done;
        }
      });
    while (done < 20) std::this_thread::yield();
    EXPECT_TRUE(e.release(o.prov, 0));
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
  }
}

TEST(Provider, RefusesContainersOthersCanReachOrNotFiles) {
  Entries e;
  ASSERT_TRUE(e.module) << dlerror();
  Containers c;
  struct Case {
    const char* name;
    mode_t mode;
    bool opens;
  } cases[] = {
      {"owner only", 0600, true},     {"owner read", 0400, true},      {"group reads", 0640, false},
      {"others read", 0604, false},   {"group writes", 0620, false},   {"others write", 0602, false},
      {"all read", 0644, false},
  };
  for (const auto& k : cases) {
    c.Write("user.pem", k.mode);
    HCRYPTPROV prov = 0;
    EXPECT_EQ(e.acquire(&prov, "user", 0, nullptr) != 0, k.opens) << k.name;
    if (prov) e.release(prov, 0);
    if (!k.opens) {
      EXPECT_EQ(e.lastError(), NTE_BAD_KEYSET) << k.name;
    }
  }
  // A link to a key elsewhere, or a file too large to be a key, is not a container.
  c.Write("target.pem", 0600);
  fs::remove(c.Folder() / "user.pem");
  fs::create_symlink(c.Folder() / "target.pem", c.Folder() / "user.pem");
  HCRYPTPROV prov = 0;
  EXPECT_FALSE(e.acquire(&prov, "user", 0, nullptr));
  fs::remove(c.Folder() / "user.pem");
  c.Write("user.pem", 0600);
  fs::resize_file(c.Folder() / "user.pem", 1 << 20);
  EXPECT_FALSE(e.acquire(&prov, "user", 0, nullptr));
}
