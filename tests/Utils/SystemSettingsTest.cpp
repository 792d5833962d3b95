// The settings over the registry files: the cache and its name folding, uncached reads, types, the
// read-only machine root, and two processes writing at once.

#include "Utils/Metadata/SystemSettings.h"

#include "LogTestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <string>

namespace {

void PlantFile(HKEY root, const std::string& bytes) {
  std::ofstream(rtl::StringToUtf8(win::RegistryFileName(root)), std::ios::binary) << bytes;
}

// What another running copy of the program does.
void WriteFromOutside(const String& name, const String& value) {
  TRegistry other;
  other.OpenKey(kClientSettingsKey, true);
  other.WriteString(name, value);
}

// The registry files in a temporary folder while it lives.
struct RegistryScope {
  RegistryScope() { win::SetRegistryFolder(rtl::Utf8ToString(dir.Path().string())); }
  ~RegistryScope() { win::SetRegistryFolder(String()); }
  log_test::TempDir dir;
};

}  // namespace

TEST(Utils, SettingsCachedReadKeepsTheFirstValueUncachedReadSeesAnotherWriter) {
  RegistryScope scope;
  WriteFromOutside(u"LogLevel", u"0");
  TSystemSettings settings(HKEY_CURRENT_USER, kClientSettingsKey);
  EXPECT_EQ(settings.ReadCached(u"LogLevel"), u"0");
  WriteFromOutside(u"LOGLEVEL", u"7");
  EXPECT_EQ(settings.ReadCached(u"loglevel"), u"0");
  EXPECT_EQ(settings.Read(u"LogLevel", false), u"7");
  // The uncached read changed nothing in the cache.
  EXPECT_EQ(settings.ReadCached(u"LogLevel"), u"0");
  ASSERT_EQ(settings.CacheSnapshot().size(), 1u);
  EXPECT_EQ(settings.CacheSnapshot()[0].Name, u"LogLevel");  // as the first caller spelled it
}

TEST(Utils, SettingsWriteLandsOnTheStoredNameAndCachesItUpperCased) {
  RegistryScope scope;
  WriteFromOutside(u"ServerType", u"TUMAR3");
  TSystemSettings settings(HKEY_CURRENT_USER, kClientSettingsKey);
  settings.Write(u"serverType", u"TUMAR4");
  ASSERT_EQ(settings.CacheSnapshot().size(), 1u);
  EXPECT_EQ(settings.CacheSnapshot()[0].Name, u"SERVERTYPE");
  // Served from the cache: another writer's later value is not seen.
  WriteFromOutside(u"ServerType", u"OTHER");
  EXPECT_EQ(settings.ReadCached(u"ServerType"), u"TUMAR4");
  settings.Write(u"SERVERTYPE", u"TUMAR5");
  EXPECT_EQ(settings.ReadCached(u"servertype"), u"TUMAR5");

  TRegistry reg;
  reg.OpenKey(kClientSettingsKey, false);
  EXPECT_EQ(reg.ReadString(u"ServerType"), u"TUMAR5");
  std::ifstream file(rtl::StringToUtf8(win::RegistryFileName(HKEY_CURRENT_USER)));
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\tServerType\t"), std::string::npos) << text;
  EXPECT_EQ(text.find("serverType"), std::string::npos) << text;
}

TEST(Utils, SettingsCacheFoldsOnlyLatinAndCyrillicCapitals) {
  RegistryScope scope;
  struct Case {
    String first, second;
    bool sameEntry;
  };
  const Case cases[] = {{u"LogLevel", u"LOGLEVEL", true},
                        {u"Язык", u"ЯЗЫК", true},
                        {u"ёж", u"ЁЖ", false},
                        {u"Été", u"éTÉ", false},
                        {u"LogLevel", u"LogLevel ", false}};
  for (const Case& c : cases) {
    TSystemSettings settings(HKEY_CURRENT_USER, kClientSettingsKey);
    settings.ReadCached(c.first);
    settings.ReadCached(c.second);
    EXPECT_EQ(settings.CacheSnapshot().size(), c.sameEntry ? 1u : 2u) << rtl::StringToUtf8(c.second);
  }
}

TEST(Utils, SettingsMissingValueIsEmptyAnotherTypeRaises) {
  RegistryScope scope;
  PlantFile(HKEY_CURRENT_USER, "vesk-registry 1\nkey\tSoftWare\tvesk\tClient\ndword\tLogLevel\t4\n");
  TSystemSettings settings(HKEY_CURRENT_USER, kClientSettingsKey);
  EXPECT_EQ(settings.Read(u"SHOW_IDS", false), u"");
  EXPECT_TRUE(settings.CacheSnapshot().empty());
  EXPECT_EQ(settings.ReadCached(u"SHOW_IDS"), u"");
  EXPECT_EQ(settings.CacheSnapshot().size(), 1u);
  EXPECT_THROW(settings.Read(u"LogLevel", false), ERegistryException);
  EXPECT_THROW(settings.ReadCached(u"LogLevel"), ERegistryException);
  EXPECT_EQ(settings.CacheSnapshot().size(), 1u);
  // Written as text, it reads again.
  settings.Write(u"LogLevel", u"0");
  EXPECT_EQ(settings.Read(u"LogLevel", false), u"0");
}

TEST(Utils, SettingsOfTheLocalMachineAreReadOnly) {
  RegistryScope scope;
  PlantFile(HKEY_LOCAL_MACHINE,
            "vesk-registry 1\nkey\tSOFTWARE\tMicrosoft\tCryptography\tDefaults\tProvider\tTumar CSP\n"
            "sz\tImage Path\t/opt/tumar/libcptumar.so\n");
  TSystemSettings tumar(HKEY_LOCAL_MACHINE, kTumarProviderKey);
  EXPECT_EQ(tumar.ReadCached(u"Image Path"), u"/opt/tumar/libcptumar.so");
  EXPECT_THROW(tumar.Write(u"Image Path", u"/tmp/x.so"), ERegistryException);
  // The refused write left the cache as it was.
  EXPECT_EQ(tumar.ReadCached(u"Image Path"), u"/opt/tumar/libcptumar.so");

  // A key that is not there cannot be made: empty reads, refused writes.
  TSystemSettings missing(HKEY_LOCAL_MACHINE, kClientSettingsKey);
  EXPECT_EQ(missing.Read(u"LogLevel", false), u"");
  EXPECT_THROW(missing.Write(u"LogLevel", u"1"), ERegistryException);
}

TEST(Utils, SettingsOfTwoProcessesWritingAtOnceAreAllKept) {
  RegistryScope scope;
  constexpr int kPerProcess = 40;
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      int status = 0;
      try {
        TSystemSettings settings(HKEY_CURRENT_USER, kClientSettingsKey);
        for (int i = 0; i < kPerProcess; ++i) settings.Write(u"P" + IntToStr(p) + u"_" + IntToStr(i), IntToStr(i));
      } catch (...) {
        status = 1;
      }
      _exit(status);
    }
  }
  for (pid_t child : children) {
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TSystemSettings settings(HKEY_CURRENT_USER, kClientSettingsKey);
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < kPerProcess; ++i)
      EXPECT_EQ(settings.Read(u"P" + IntToStr(p) + u"_" + IntToStr(i), false), IntToStr(i)) << p << " " << i;
}

TEST(Utils, SettingsReportADamagedRegistryFileOnceInTheLog) {
  RegistryScope scope;
  log_test::LogScope log;
  InitLog(llError, String(), String());
  PlantFile(HKEY_CURRENT_USER, "vesk-registry 1\nsz\tLogLevel\t4\n");
  TSystemSettings settings(HKEY_CURRENT_USER, kClientSettingsKey);
  EXPECT_EQ(settings.Read(u"LogLevel", false), u"");
  EXPECT_EQ(settings.Read(u"LogLevel", false), u"");
  EXPECT_EQ(settings.ReadCached(u"ServerType"), u"");
  const auto lines = log_test::ReadLines(log.Today());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("|Err|"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("HKEY_CURRENT_USER.reg"), std::string::npos) << lines[0];
  // Mended by the next write.
  settings.Write(u"LogLevel", u"0");
  EXPECT_EQ(settings.Read(u"LogLevel", false), u"0");
  EXPECT_EQ(log_test::ReadLines(log.Today()).size(), 1u);
}

TEST(Utils, SettingsOfOneObjectServeTwoThreadsAtOnce) {
  RegistryScope scope;
  TSystemSettings settings(HKEY_CURRENT_USER, kClientSettingsKey);
  constexpr int kWrites = 25;
  auto work = [&](const String& prefix) {
    for (int i = 0; i < kWrites; ++i) {
      settings.Write(prefix + IntToStr(i), IntToStr(i));
      // Reads of names the other thread is adding at the same time.
      for (int j = 0; j <= i; ++j) settings.ReadCached(u"R" + prefix + IntToStr(j));
    }
  };
  std::thread loading(work, String(u"Loading"));
  work(u"Main");
  loading.join();
  // One entry per name, none lost.
  EXPECT_EQ(settings.CacheSnapshot().size(), 4u * kWrites);
  for (const String prefix : {u"Loading", u"Main"})
    for (int i = 0; i < kWrites; ++i) EXPECT_EQ(settings.Read(prefix + IntToStr(i), false), IntToStr(i));
}
