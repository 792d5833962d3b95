#pragma once
// The per-user world of one test: registry, per-user folder and log in a temporary folder, the
// settings object, the logged-on user's administrator flag, and the built-in message texts.

#include "Platform/Rtl/Files.h"
#include "Platform/Win/Registry.h"
#include "Utils/Metadata/CurrentSession.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Log/Log.h"
#include "Utils/Metadata/SystemSettings.h"

#include "../Rtl/TempDir.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace app_test {

inline String S(const std::string& utf8) { return rtl::Utf8ToString(utf8); }
inline std::string U8(const String& s) { return rtl::StringToUtf8(s); }

class UserWorld {
 public:
  explicit UserWorld(bool administrator = true) {
    const String root = S(dir_.Path().string());
    win::SetRegistryFolder(root);
    rtl::SetUserDataDir(root);
    SetLogFolder(root + u"/log");
    InitLog(kLogUtf8 | llWarning | llError, u"tests", String());
    settings_ = std::make_unique<TSystemSettings>(HKEY_CURRENT_USER, kClientSettingsKey);
    SystemSettings = settings_.get();
    SetAdministrator(administrator);
    LoadDefaultLangResources(1);
  }
  ~UserWorld() {
    SystemSettings = nullptr;
    SetSessionSource(nullptr);
    SetLogFolder(String());
    rtl::SetUserDataDir(String());
    win::SetRegistryFolder(String());
  }
  UserWorld(const UserWorld&) = delete;
  UserWorld& operator=(const UserWorld&) = delete;

  void SetAdministrator(bool administrator) {
    SetSessionSource([administrator]() -> std::optional<TSessionFacts> {
      TSessionFacts facts;
      facts.SystemAdministrator = administrator;
      return facts;
    });
  }

  // A value straight from the registry; "<none>" when it is missing.
  static std::string Setting(const char16_t* name) {
    TRegistry reg;
    reg.OpenKey(kClientSettingsKey, false);
    return reg.ValueExists(name) ? U8(reg.ReadString(name)) : "<none>";
  }
  static void Plant(const char16_t* name, const String& value) {
    TRegistry reg;
    reg.OpenKey(kClientSettingsKey, true);
    reg.WriteString(name, value);
  }

  // Everything the log wrote so far.
  std::string LogText() const {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.Path() / "log")) {
      std::ifstream in(entry.path(), std::ios::binary);
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }
  const std::filesystem::path& Path() const { return dir_.Path(); }

 private:
  TempDir dir_;
  std::unique_ptr<TSystemSettings> settings_;
};

}  // namespace app_test
