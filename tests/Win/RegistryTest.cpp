// The registry files: names that ignore case, typed values, the read-only machine root, damaged
// files and atomic replacement.

#include "Platform/Win/Registry.h"

#include "Platform/Rtl/Files.h"

#include "../Rtl/TempDir.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string ReadFile(const String& name) {
  std::ifstream in(rtl::StringToUtf8(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PlantFile(HKEY root, const std::string& bytes) {
  std::ofstream(rtl::StringToUtf8(win::RegistryFileName(root)), std::ios::binary) << bytes;
}

std::vector<String> g_reports;
void Collect(const String& text) { g_reports.push_back(text); }

// Registry files in a temporary folder, the office's beneath them in another (empty unless a test
// plants one), damage reports collected.
class RegistryTest : public testing::Test {
 protected:
  RegistryTest() {
    win::SetRegistryFolder(rtl::Utf8ToString(dir.Path().string()));
    rtl::SetSystemConfigDir(rtl::Utf8ToString(office.Path().string()));
    g_reports.clear();
    win::SetRegistryReport(&Collect);
  }
  ~RegistryTest() override {
    win::SetRegistryReport(nullptr);
    win::SetRegistryFolder(String());
    rtl::SetSystemConfigDir(String());
  }

  TempDir dir;
  TempDir office;
};

using Win = RegistryTest;

}  // namespace

TEST_F(Win, RegistryNamesIgnoreCaseAndKeepTheirFirstSpelling) {
  TRegistry a;
  ASSERT_TRUE(a.OpenKey(u"SoftWare\\vesk\\Client", true));
  a.WriteString(u"ServerType", u"TUMAR3");
  TRegistry b;
  ASSERT_TRUE(b.OpenKey(u"\\software\\VESK\\client\\", true));
  b.WriteString(u"serverType", u"TUMAR4");
  b.WriteString(u"Язык", u"1");
  a.WriteString(u"ЯЗЫК", u"2");

  EXPECT_EQ(a.ReadString(u"SERVERTYPE"), u"TUMAR4");
  EXPECT_EQ(b.ReadString(u"язык"), u"2");
  EXPECT_TRUE(a.KeyExists(u"SOFTWARE\\Vesk"));
  EXPECT_FALSE(a.KeyExists(u"SoftWare\\vesk\\Server"));
  const std::string file = ReadFile(win::RegistryFileName(HKEY_CURRENT_USER));
  EXPECT_EQ(file,
            "vesk-registry 1\n"
            "key\tSoftWare\tvesk\tClient\n"
            "sz\tServerType\tTUMAR4\n"
            "sz\t" + rtl::StringToUtf8(u"Язык") + "\t2\n");
}

// A value written again as it stands leaves the file as it is (each write is a replacement, a new
// file); another value, type or name replaces it, and a damaged file is still kept beside.
TEST_F(Win, RegistryWritesTheFileOnlyWhenAValueChanges) {
  const std::string file = rtl::StringToUtf8(win::RegistryFileName(HKEY_CURRENT_USER));
  const auto inode = [&] {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  TRegistry r;
  ASSERT_TRUE(r.OpenKey(u"Software\\vesk\\Client", true));
  r.WriteString(u"ServerType", u"TUMAR4");
  r.WriteInteger(u"Language", 1);
  ino_t before = inode();
  ASSERT_NE(before, ino_t{0});

  r.WriteString(u"servertype", u"TUMAR4");
  r.WriteInteger(u"LANGUAGE", 1);
  EXPECT_FALSE(r.DeleteValue(u"Missing"));
  EXPECT_EQ(inode(), before);

  const struct {
    std::function<void()> write;
    const char* what;
  } changes[] = {
      {[&] { r.WriteString(u"ServerType", u"TUMAR3"); }, "another text"},
      {[&] { r.WriteString(u"Language", u"1"); }, "another type"},
      {[&] { r.WriteInteger(u"Language", 2); }, "another number"},
      {[&] { r.WriteString(u"Other", u""); }, "a new name"},
      {[&] { r.DeleteValue(u"Other"); }, "a value deleted"},
  };
  for (const auto& change : changes) {
    change.write();
    EXPECT_NE(inode(), before) << change.what;
    before = inode();
  }
  EXPECT_EQ(r.ReadString(u"ServerType"), u"TUMAR3");
  EXPECT_EQ(r.ReadInteger(u"Language"), 2);
  // The user's alone, whatever the umask, and nothing of the writes left beside it.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path())) {
    const std::string name = entry.path().string();
    EXPECT_TRUE(name == file || name == file + ".lock") << name;
  }

  // A file that does not read is kept beside even when the value written is the one it held.
  const std::string held = ReadFile(win::RegistryFileName(HKEY_CURRENT_USER));
  const std::string damaged = "REGEDIT4" + held.substr(held.find('\n'));
  PlantFile(HKEY_CURRENT_USER, damaged);
  r.WriteInteger(u"Language", 2);
  EXPECT_EQ(ReadFile(win::RegistryFileName(HKEY_CURRENT_USER) + u".damaged"), damaged);
}

TEST_F(Win, RegistryTextSurvivesTheFileWhateverItHolds) {
  const String values[] = {u"", u"C:\\Program Files\\Тумар", u"tab\there", u"two\nlines\r\n", String(u"nul\0in", 6),
                           u"\\t is not a tab", u"  blanks  "};
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(u"SoftWare\\vesk\\Client", true));
  for (std::size_t i = 0; i < std::size(values); ++i) reg.WriteString(u"name\t\\" + IntToStr(i), values[i]);
  for (std::size_t i = 0; i < std::size(values); ++i) {
    EXPECT_TRUE(reg.ValueExists(u"NAME\t\\" + IntToStr(i)));
    EXPECT_EQ(reg.ReadString(u"name\t\\" + IntToStr(i)), values[i]) << i;
  }
  EXPECT_TRUE(g_reports.empty());
  // The file is replaced, never left beside a temporary copy.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "HKEY_CURRENT_USER.reg" || name == "HKEY_CURRENT_USER.reg.lock") << name;
    ++files;
  }
  EXPECT_EQ(files, 2);
}

TEST_F(Win, RegistryMissingValueIsEmptyAndAnotherTypeRaises) {
  PlantFile(HKEY_CURRENT_USER, "vesk-registry 1\nkey\tSoftWare\tvesk\tClient\ndword\tLogLevel\t4\n");
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(u"SoftWare\\vesk\\Client", false));
  EXPECT_EQ(reg.ReadString(u"Language"), u"");
  EXPECT_FALSE(reg.ValueExists(u"Language"));
  EXPECT_EQ(reg.GetDataType(u"loglevel"), TRegDataType::rdInteger);
  EXPECT_EQ(reg.ReadInteger(u"LogLevel"), 4);
  EXPECT_THROW(reg.ReadString(u"LogLevel"), ERegistryException);
  reg.WriteString(u"LogLevel", u"0");
  EXPECT_EQ(reg.ReadString(u"LogLevel"), u"0");
  EXPECT_THROW(reg.ReadInteger(u"LogLevel"), ERegistryException);

  // No key open: nothing to read, nowhere to write.
  TRegistry closed;
  EXPECT_FALSE(closed.OpenKey(u"SoftWare\\other", false));
  EXPECT_EQ(closed.ReadString(u"LogLevel"), u"");
  EXPECT_THROW(closed.WriteString(u"LogLevel", u"1"), ERegistryException);
  TRegistry readOnly(KEY_READ);
  ASSERT_TRUE(readOnly.OpenKey(u"SoftWare\\vesk\\Client", false));
  EXPECT_THROW(readOnly.WriteString(u"LogLevel", u"1"), ERegistryException);
}

TEST_F(Win, RegistryLocalMachineRootIsReadOnly) {
  PlantFile(HKEY_LOCAL_MACHINE,
            "vesk-registry 1\nkey\tSOFTWARE\tMicrosoft\tCryptography\tDefaults\tProvider\tTumar CSP\n"
            "sz\tImage Path\t/opt/tumar/libcptumar.so\n");
  const std::string before = ReadFile(win::RegistryFileName(HKEY_LOCAL_MACHINE));
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Tumar CSP", true));
  EXPECT_EQ(reg.ReadString(u"image path"), u"/opt/tumar/libcptumar.so");
  EXPECT_THROW(reg.WriteString(u"Image Path", u"/tmp/evil.so"), ERegistryException);
  EXPECT_THROW(reg.DeleteValue(u"Image Path"), ERegistryException);
  EXPECT_FALSE(reg.OpenKey(u"SOFTWARE\\vesk\\Client", true));
  EXPECT_EQ(ReadFile(win::RegistryFileName(HKEY_LOCAL_MACHINE)), before);
}

TEST_F(Win, RegistryDamagedFileKeepsWhatReadsAndIsKeptBesideOnWrite) {
  const std::string head = "vesk-registry 1\nkey\tSoftWare\nsz\tBefore\tb\n";
  const std::string tail = "key\tSoftWare\tvesk\nsz\tAfter\ta\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool before, after;  // which of the good values still read
  } cases[] = {
      {"another header", "REGEDIT4\nkey\tSoftWare\nsz\tBefore\tb\n" + tail, true, true},
      {"no header", "key\tSoftWare\nsz\tBefore\tb\n" + tail, true, true},
      {"a value without a key", "vesk-registry 1\nsz\tLogLevel\t1\n" + tail, false, true},
      {"an unknown type", head + "qword\tLogLevel\t1\n" + tail, true, true},
      {"an unknown escape", head + "sz\tLogLevel\t\\x\n" + tail, true, true},
      {"a number beyond 32 bits", head + "dword\tLogLevel\t99999999999\n" + tail, true, true},
      {"a field missing", head + "sz\tLogLevel\n" + tail, true, true},
      {"not UTF-8", head + "sz\tLogLevel\t\xC3\x28\n" + tail, true, true},
      {"a key that does not read", head + "key\tSoft\\qWare\nsz\tLost\t1\n" + tail, true, true},
      {"a file cut short", head + tail + "sz\tLogLev", true, true},
      {"garbage", std::string("\x7f\x00\xff", 3), false, false},
  };
  const std::string file = rtl::StringToUtf8(win::RegistryFileName(HKEY_CURRENT_USER));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file + ".damaged");
    PlantFile(HKEY_CURRENT_USER, c.bytes);
    g_reports.clear();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(u"SoftWare", true));
    EXPECT_EQ(reg.ReadString(u"Before"), c.before ? u"b" : u"");
    EXPECT_EQ(reg.ReadString(u"LogLevel"), u"");
    EXPECT_EQ(g_reports.size(), 1u) << "once per damaged content";
    EXPECT_EQ(ReadFile(win::RegistryFileName(HKEY_CURRENT_USER)), c.bytes) << "left alone by reads";

    // A write keeps every value that read and the damaged file beside the new one.
    reg.WriteString(u"LogLevel", u"2");
    EXPECT_EQ(reg.ReadString(u"LogLevel"), u"2");
    EXPECT_EQ(reg.ReadString(u"Before"), c.before ? u"b" : u"");
    TRegistry other;
    ASSERT_TRUE(other.OpenKey(u"SoftWare\\vesk", true));
    EXPECT_EQ(other.ReadString(u"After"), c.after ? u"a" : u"");
    EXPECT_EQ(ReadFile(win::RegistryFileName(HKEY_CURRENT_USER) + u".damaged"), c.bytes);
    EXPECT_EQ(g_reports.size(), 1u);
    // Damaged again later: reported again.
    PlantFile(HKEY_CURRENT_USER, "garbage");
    EXPECT_EQ(reg.ReadString(u"LogLevel"), u"");
    EXPECT_EQ(g_reports.size(), 2u);
  }
  // A NUL in the raw text is fine as long as the grammar holds.
  PlantFile(HKEY_CURRENT_USER, std::string("vesk-registry 1\nkey\tSoft\0Ware\n", 30));
  g_reports.clear();
  TRegistry reg;
  EXPECT_TRUE(reg.KeyExists(String(u"Soft\0Ware", 9)));
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(Win, RegistryFileThatDoesNotReadRaisesNamingIt) {
  const std::string file = rtl::StringToUtf8(win::RegistryFileName(HKEY_CURRENT_USER));
  PlantFile(HKEY_CURRENT_USER, "vesk-registry 1\nkey\tSoftWare\nsz\tKept\tk\n");
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(u"SoftWare", true));
  auto expectNamed = [&](const std::function<void()>& call, const char* what) {
    try {
      call();
      ADD_FAILURE() << what << ": no error";
    } catch (const ERegistryException& e) {
      EXPECT_NE(e.Message().find(win::RegistryFileName(HKEY_CURRENT_USER)), String::npos) << what;
    } catch (const std::exception& e) {
      ADD_FAILURE() << what << ": " << e.what();
    }
  };
  if (::geteuid() != 0) {  // root reads whatever the mode says
    std::filesystem::permissions(file, std::filesystem::perms::none);
    expectNamed([&] { reg.ReadString(u"Kept"); }, "read, no permission");
    expectNamed([&] { reg.WriteString(u"New", u"n"); }, "write, no permission");
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(reg.ReadString(u"Kept"), u"k") << "nothing dropped by the refused write";
    EXPECT_EQ(reg.ReadString(u"New"), u"");
  }
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  expectNamed([&] { reg.ReadString(u"Kept"); }, "read, a folder");
  expectNamed([&] { reg.WriteString(u"New", u"n"); }, "write, a folder");
  expectNamed([&] { TRegistry().KeyExists(u"SoftWare"); }, "key, a folder");
  std::filesystem::remove(file);
}

namespace {

void PlantOffice(HKEY root, const std::string& bytes) {
  std::ofstream(rtl::StringToUtf8(win::SystemRegistryFileName(root)), std::ios::binary) << bytes;
}

}  // namespace

// An installation's defaults lie beneath the user's file: the user's own value wins, a value only
// the office has shows through, writes go to the user's file alone, and deleting the user's value
// brings the office's back.
TEST_F(Win, RegistryOfficeDefaultsLieBeneathTheUsersOwnValues) {
  EXPECT_EQ(win::SystemRegistryFileName(HKEY_CURRENT_USER),
            rtl::Utf8ToString((office.Path() / "settings.reg").string()));
  const std::string defaults = "vesk-registry 1\nkey\tSoftWare\tvesk\tClient\n"
                               "sz\tServerType\tTUMAR4\nsz\tLogLevel\t7\ndword\tCount\t3\n";
  PlantOffice(HKEY_CURRENT_USER, defaults);
  TRegistry user;
  ASSERT_TRUE(user.OpenKey(u"software\\VESK\\client", true));
  user.WriteString(u"loglevel", u"1");

  struct Case {
    const char16_t* name;
    TRegDataType type;
    const char16_t* text;
  } cases[] = {
      {u"LogLevel", TRegDataType::rdString, u"1"},        // the user's own
      {u"SERVERTYPE", TRegDataType::rdString, u"TUMAR4"},  // the office's, any case
      {u"Count", TRegDataType::rdInteger, nullptr},        // the office's number
      {u"Missing", TRegDataType::rdUnknown, u""},         // neither
  };
  TRegistry reader(KEY_READ);
  ASSERT_TRUE(reader.OpenKey(u"SoftWare\\vesk\\Client", false));
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.name));
    EXPECT_EQ(reader.GetDataType(c.name), c.type);
    EXPECT_EQ(reader.ValueExists(c.name), c.type != TRegDataType::rdUnknown);
    if (c.text != nullptr) { EXPECT_EQ(reader.ReadString(c.name), c.text); }
  }
  EXPECT_EQ(reader.ReadInteger(u"Count"), 3);

  // The user's file holds only what the user wrote; the office's file is never written.
  user.WriteString(u"ServerType", u"TUMAR3");
  EXPECT_EQ(reader.ReadString(u"ServerType"), u"TUMAR3");
  const std::string own = ReadFile(win::RegistryFileName(HKEY_CURRENT_USER));
  EXPECT_NE(own.find("TUMAR3"), std::string::npos);
  EXPECT_EQ(own.find("Count"), std::string::npos);
  EXPECT_TRUE(user.DeleteValue(u"ServerType"));
  EXPECT_EQ(reader.ReadString(u"ServerType"), u"TUMAR4");
  EXPECT_FALSE(user.DeleteValue(u"Count")) << "the office's value is not the user's to delete";
  EXPECT_EQ(ReadFile(win::SystemRegistryFileName(HKEY_CURRENT_USER)), defaults);

  // A key only the office has opens for reading, on either root.
  PlantOffice(HKEY_LOCAL_MACHINE, "vesk-registry 1\nkey\tSOFTWARE\tProvider\nsz\tImage Path\t/usr/lib/p.so\n");
  TRegistry machine(KEY_READ);
  machine.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(machine.KeyExists(u"software"));
  ASSERT_TRUE(machine.OpenKey(u"Software\\Provider", false));
  EXPECT_EQ(machine.ReadString(u"Image Path"), u"/usr/lib/p.so");
  // The user's machine file still comes first.
  PlantFile(HKEY_LOCAL_MACHINE, "vesk-registry 1\nkey\tSOFTWARE\tProvider\nsz\tImage Path\t/home/p.so\n");
  EXPECT_EQ(machine.ReadString(u"Image Path"), u"/home/p.so");
}

// The office's file is only read: one that is damaged gives what reads, one that cannot be read at
// all reads as empty; both are reported, neither stops the user's own values nor is written.
TEST_F(Win, RegistryOfficeFileThatDoesNotReadNeverStopsTheUsersValues) {
  const std::string office = rtl::StringToUtf8(win::SystemRegistryFileName(HKEY_CURRENT_USER));
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char16_t* shared;  // what the office's good value reads as
  } cases[] = {
      {"damaged", [&] { PlantOffice(HKEY_CURRENT_USER, "vesk-registry 1\nkey\tSoftWare\nsz\tShared\ts\nqword\tX\t1\n"); },
       u"s"},
      {"a folder in its place", [&] { std::filesystem::create_directory(office); }, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlantFile(HKEY_CURRENT_USER, "vesk-registry 1\nkey\tSoftWare\nsz\tOwn\to\n");
    std::filesystem::remove_all(office);
    c.plant();
    g_reports.clear();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(u"SoftWare", true));
    EXPECT_EQ(reg.ReadString(u"Own"), u"o");
    EXPECT_EQ(reg.ReadString(u"Shared"), c.shared);
    reg.WriteString(u"Own", u"o2");
    EXPECT_EQ(reg.ReadString(u"Own"), u"o2");
    ASSERT_EQ(g_reports.size(), 1u) << "once per damaged content";
    EXPECT_NE(g_reports[0].find(rtl::Utf8ToString(office)), String::npos);
    EXPECT_EQ(g_reports[0].find(u".damaged"), String::npos) << "nothing is kept beside a file never written";
    EXPECT_FALSE(std::filesystem::exists(office + ".damaged"));
  }
}
