#pragma once
// What the update tests share: a temporary folder, a session double that answers from fields,
// a scripted user who waits for other threads inside message loops, and a logon thread.

#include "ConnectionsManager/ProgramUpdate.h"
#include "ConnectionsManager/VersionUpdate.h"
#include "HttpsTestServer.h"
#include "Platform/Win/Shell.h"
#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/UiScript.h"
#include "Utils/Download/HttpFtpGrabber.h"
#include "Utils/Log/Log.h"
#include "Platform/Win/Registry.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Metadata/SystemSettings.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace update_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vesk-update-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& Path() const { return path_; }
  String operator/(const std::string& name) const { return rtl::Utf8ToString((path_ / name).string()); }

 private:
  fs::path path_;
};

inline std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline fs::path PathOf(const String& name) { return fs::path(rtl::StringToUtf8(name)); }

// A packet text filled by the caller.
inline AnsiString Packet(const std::function<void(TPacker&)>& fill) {
  AnsiString text;
  {
    TPacker packet(&text);
    fill(packet);
    packet.GetPacket();
  }
  return text;
}

class FakeSession : public connections::IVersionUpdateSession {
 public:
  AnsiString versionAnswer;
  AnsiString newVersionAnswer;
  std::vector<AnsiString> versionRequests;
  std::vector<AnsiString> newVersionRequests;

  AnsiString GetVersionInformation(const AnsiString& requestData) override {
    versionRequests.push_back(requestData);
    return versionAnswer;
  }
  AnsiString GetNewVersion(const AnsiString& requestData) override {
    newVersionRequests.push_back(requestData);
    if (!newVersionFailures.empty()) {
      const std::exception_ptr failure = newVersionFailures.front();
      if (newVersionFailures.size() > 1 || !keepLastFailure) newVersionFailures.pop_front();
      std::rethrow_exception(failure);
    }
    return newVersionAnswer;
  }
  bool ReLogon(bool) override {
    ++reLogons;
    return true;
  }
  // Raised by GetNewVersion in turn; the last one again and again when keepLastFailure.
  std::deque<std::exception_ptr> newVersionFailures;
  bool keepLastFailure = false;
  int reLogons = 0;
};

// A scripted user whose message loops, once the script has nothing left to do, wait a little for
// work of other threads instead of giving up; after a few seconds they give up all the same.
class WaitingUi : public vcl::TUiScript {
 public:
  bool Idle(TCustomForm* modal) override {
    if (TUiScript::Idle(modal)) return true;
    if (std::chrono::steady_clock::now() > deadline_) return false;
    CheckSynchronize(10);
    return true;
  }

 private:
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + 8s;
};

// Runs the call on a thread of its own, as the logon runs, while this (main) thread serves the
// synchronised calls.
template <class R>
R OnLogonThread(const std::function<R()>& call) {
  std::atomic<bool> done{false};
  R result{};
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      result = call();
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  });
  // A hung call ends by the test's time-out.
  while (!done) CheckSynchronize(10);
  worker.join();
  if (error) std::rethrow_exception(error);
  return result;
}

// Loopback needs no proxy; the log goes to a folder of the test's own.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    SetLogFolder(rtl::Utf8ToString(logs_.Path().string()));
  }
  void TearDown() override { SetLogFolder(String()); }

 private:
  TempDir logs_;
};

}  // namespace update_test

// Every update test: a temporary folder as the system's (the installer goes there), a program file
// with a known date in a folder of its own, the session double, an HTTPS server that the grabber
// trusts, a recording opener, and a fresh version-compared flag.
class ConnectionsManager : public ::testing::Test {
 protected:
  using TempDir = update_test::TempDir;
  using FakeSession = update_test::FakeSession;
  using HttpsTestServer = testsupport::HttpsTestServer;

  void SetUp() override {
    oldTmp_ = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", tmp_.Path().c_str(), 1);
    win::SetRegistryFolder(rtl::Utf8ToString(registry_.Path().string()));
    settings_ = std::make_unique<TSystemSettings>(HKEY_CURRENT_USER, kClientSettingsKey);
    server_.WriteCaFile(ca_.Path() / "ca.pem");
    utils::SetGrabberCAFile(ca_ / "ca.pem");
    win::SetShellOpener(&opener_);
    connections::SetVersionCompared(false);
    program_ = dir_ / "vesk-client";
    update_test::WriteFile(update_test::PathOf(program_), "the running program");
    std::filesystem::permissions(update_test::PathOf(program_), std::filesystem::perms(0750));
    ASSERT_TRUE(connections::SetFileLastWriteTime(program_, kProgramDate));
  }
  void TearDown() override {
    connections::DiscardNewProgramFile();
    win::SetShellOpener(nullptr);
    utils::SetGrabberCAFile(String());
    settings_.reset();
    win::SetRegistryFolder(String());
    if (oldTmp_.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", oldTmp_.c_str(), 1);
  }

  connections::TVersionUpdate Updater() {
    connections::TVersionUpdate updater(session_, *settings_);
    updater.ProgramPath = program_;
    updater.ClientVersion = u"1.0.0.1";
    return updater;
  }
  bool TempFolderEmpty() const { return std::filesystem::is_empty(tmp_.Path()); }
  String Url(const std::string& path) const { return rtl::Utf8ToString(server_.Url(path)); }
  std::filesystem::path NewFile() const { return update_test::PathOf(connections::NewProgramFileName(program_)); }

  static std::string Installer() {
    std::string bytes(70000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 7);
    return bytes;
  }

  // Noon of 1 March 2024: a whole number of 0.00001 days.
  static constexpr TDateTime kProgramDate = 45352.5;
  TempDir tmp_;
  TempDir ca_;
  TempDir dir_;
  TempDir registry_;
  std::unique_ptr<TSystemSettings> settings_;
  String program_;
  std::string oldTmp_;
  HttpsTestServer server_{{
      {"/setup.bin", HttpsTestServer::Ok(Installer())},
      {"/empty.bin", HttpsTestServer::Ok("")},
      {"/truncated.bin", "HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(100, 'x')},
  }};
  win::RecordingShellOpener opener_;
  FakeSession session_;
};

