#pragma once
// What the crypto tests share: the test certificates, a temporary user folder with a certificate
// store and key containers, settings given as a table, and a log to read.

#include "../Utils/LogTestSupport.h"
#include "Platform/Rtl/Files.h"
#include "Transport/CryptoOperator.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace crypto_test {

namespace fs = std::filesystem;

inline std::string Fixture(const std::string& name) {
  std::ifstream in(fs::path(VESK_TEST_CERTS) / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A user folder (certificate stores) and a container folder for the provider, in a temporary
// folder, with a log at debug level that tests read back.
class Environment {
 public:
  Environment() {
    rtl::SetUserDataDir(log_test::S(log.dir.Path() / "user"));
    containers_ = log.dir.Path() / "containers";
    fs::create_directories(containers_);
    setenv(cryptospi::kContainerFolderVariable, containers_.c_str(), 1);
    InitLog(llError | llDebug | llWarning | kLogUtf8, u"test", String());
  }
  ~Environment() {
    unsetenv(cryptospi::kContainerFolderVariable);
    rtl::SetUserDataDir(String());
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  void PutCertificate(const std::string& file, const std::string& fixture, const std::string& store = "MY") const {
    const fs::path folder = log.dir.Path() / "user" / "certificates" / store;
    fs::create_directories(folder);
    std::ofstream(folder / file, std::ios::binary) << Fixture(fixture);
  }
  // A container named as the provider names its files: "profile://user1" -> "profile%3A%2F%2Fuser1.pem".
  void PutContainer(const std::string& fileName, const std::string& keyFixture) const {
    std::ofstream(containers_ / fileName, std::ios::binary) << Fixture(keyFixture);
    fs::permissions(containers_ / fileName, fs::perms::owner_read | fs::perms::owner_write);
  }

  // Every day's file: tests that move the clock move the log too.
  std::string LogText() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(log.dir.Path()))
      if (entry.path().extension() == ".log") text += log_test::ReadBytes(entry.path());
    return text;
  }
  bool Logged(const std::string& part) const { return LogText().find(part) != std::string::npos; }
  std::size_t CountLogged(const std::string& part) const {
    const std::string text = LogText();
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  log_test::LogScope log;

 private:
  fs::path containers_;
};

// Settings as a table; the provider's path as the local machine's key would give it.
struct Settings {
  std::map<String, String> values;
  String imagePath = rtl::Utf8ToString(VESK_PROVIDER);

  transport::OperatorSettings Get() const {
    return {[this](const String& name, bool) {
              auto it = values.find(name);
              return it == values.end() ? String() : it->second;
            },
            [this] { return imagePath; }};
  }
};

}  // namespace crypto_test
