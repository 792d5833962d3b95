#pragma once
// A protected session on the project's provider for benchmarks: a throw-away key container and a
// session key imported from a blob wrapped for it. Needs VESK_PROVIDER, the provider's path.

#include "Platform/Crypto/CryptoProvider.h"
#include "Platform/Crypto/SessionCipher.h"
#include "Transport/ConnectionInformation.h"
#include "Transport/CryptoOperator.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace bench {

struct Session {
  std::filesystem::path folder;
  TConnectionInformation info;
  std::unique_ptr<TCryptoOperator> crypto;

  Session() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    folder = pattern;
    setenv(cryptospi::kContainerFolderVariable, folder.c_str(), 1);
    EVP_PKEY* key = EVP_RSA_gen(2048);
    std::FILE* f = std::fopen((folder / "bench.pem").c_str(), "wb");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    std::filesystem::permissions(folder / "bench.pem", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write);

    transport::OperatorSettings settings{
        [](const String& name, bool) { return name == u"TUMAR_PROFILE" ? String(u"bench") : String(); },
        [] { return rtl::Utf8ToString(VESK_PROVIDER); }};
    crypto = std::make_unique<TCryptoOperator>(settings);
    info.ConnectType = 0;
    if (!crypto->LoadCSP(transport::kTumarKeyAlgorithm) || !crypto->OpenContainer(&info))
      throw std::runtime_error("no provider");
    void* module = dlopen(VESK_PROVIDER, RTLD_NOW | RTLD_NOLOAD);
    auto getUserKey = reinterpret_cast<cryptospi::PCPGetUserKey>(dlsym(module, "CPGetUserKey"));
    auto importKey = reinterpret_cast<cryptospi::PCPImportKey>(dlsym(module, "CPImportKey"));
    cryptospi::HCRYPTKEY userKey = 0;
    const std::string blob = crypto::WrapSessionKey(key, crypto::RandomSessionKey());
    if (!getUserKey(info.Provider, 1, &userKey) ||
        !importKey(info.Provider, reinterpret_cast<const cryptospi::BYTE*>(blob.data()),
                   static_cast<cryptospi::DWORD>(blob.size()), userKey, 0, &info.SessionKey))
      throw std::runtime_error("no session key");
    dlclose(module);
    EVP_PKEY_free(key);
  }
  ~Session() {
    crypto.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

inline Session& TheSession() {
  static Session session;
  return session;
}

}  // namespace bench
