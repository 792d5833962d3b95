/*
 * Compares what the machine queries report with the same facts obtained another way: network
 * addresses from /sys/class/net, the version built into the running program, and memory growth
 * caused by the test itself. The remaining tests run FullRemoveDir on real folder trees inside a
 * TempDir, checking what is deleted and also what must survive. They depend on Linux, through
 * /proc, /sys, fork and POSIX file permissions.
 */
#include "Utils/System/MachineInfo.h"

#include "LogTestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace log_test;
namespace fs = std::filesystem;

// Each byte gives two upper-case digits with its leading zero kept, as 0x0F gives 0F.
TEST(Utils, MacAddressText) {
  EXPECT_EQ(utils::FormatMacAddress({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), u"00-1A-2B-3C-4D-5E");
  EXPECT_EQ(utils::FormatMacAddress({0xFF, 0x0F, 0xF0, 0xab, 0x01, 0x10}), u"FF-0F-F0-AB-01-10");
}

// The system's own list of interfaces, read another way: /sys/class/net.
String MacTextFromSys() {
  // Directory entries come in no set order; keying them by interface index sorts them for the
  // comparison.
  std::map<int, std::string> byIndex;
  for (const auto& entry : fs::directory_iterator("/sys/class/net")) {
    // A file that cannot be read gives an empty string, and an empty addr_len then skips the
    // entry.
    const auto read = [&](const char* name) {
      std::string value;
      std::ifstream(entry.path() / name) >> value;
      return value;
    };
    if (read("type") == "772" || read("addr_len") != "6") continue;  // loopback; no six-byte address
    std::string address = read("address");
    if (address == "00:00:00:00:00:00") continue;
    // For example, 00:1a:2b:3c:4d:5e becomes 00-1A-2B-3C-4D-5E with a comma after it. The last
    // address has its comma too, as in the text GetMACAdress returns.
    std::replace(address.begin(), address.end(), ':', '-');
    std::transform(address.begin(), address.end(), address.begin(), ::toupper);
    byIndex[std::stoi(read("ifindex"))] = address + ",";
  }
  std::string text;
  for (const auto& [index, address] : byIndex) text += address;
  return rtl::Utf8ToString(text);
}

TEST(Utils, MacAddressesOfThisMachine) {
  EXPECT_EQ(GetMACAdress(), MacTextFromSys());
  // The old entry must be cleared by the call, or it would turn up in the joined text.
  std::vector<String> list{u"stale"};
  const int count = GetMacAddresses(String(), list);
  // The count may exceed the number of addresses: the call with another name below returns the
  // same count and an empty list.
  EXPECT_GE(count, static_cast<int>(list.size()));
  String joined;
  for (const String& entry : list) joined += entry + u",";
  EXPECT_EQ(joined, GetMACAdress());
  // A call name other than the local one reaches no adapter here.
  EXPECT_EQ(GetMacAddresses(u"SERVER1", list), count);
  EXPECT_TRUE(list.empty());
}

TEST(Utils, FileVersion) {
  const String self = rtl::Utf8ToString(fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(GetFileVersion(self), rtl::Utf8ToString(VESK_VERSION_TEXT));
  EXPECT_NE(GetFileVersion(self), u"0.0.0.0");
  TempDir dir;
  std::ofstream(dir.Path() / "readme.txt") << "no version here";
  EXPECT_EQ(GetFileVersion(S(dir.Path() / "readme.txt")), u"0.0.0.0");
  EXPECT_EQ(GetFileVersion(S(dir.Path() / "missing.exe")), u"0.0.0.0");
  EXPECT_EQ(GetFileVersion(String()), u"0.0.0.0");
}

TEST(Utils, MemorySizeFollowsTheProcess) {
  const std::uint64_t before = GetCurrentMemorySize();
  EXPECT_GT(before, 0u);
  constexpr std::size_t kSize = 64u << 20;
  const std::unique_ptr<char[]> block(new char[kSize]);
  // Linux backs pages with physical memory only once they are touched, so the block is filled
  // before measuring. Asking for half of the 64 MiB leaves room for other memory being released
  // meanwhile.
  std::memset(block.get(), 1, kSize);
  EXPECT_GE(GetCurrentMemorySize(), before + kSize / 2);
  // Reading the block after the measurement keeps the compiler from dropping the writes.
  EXPECT_EQ(block[kSize - 1], 1);
}

TEST(Utils, MemorySizeOfAForkedChildIsItsOwn) {
  // The parent has read its size before the fork, so a size kept from the parent would miss the
  // child's growth. The child measures from its own start: what fork maps into it varies.
  const std::uint64_t before = GetCurrentMemorySize();
  ASSERT_GT(before, 0u);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // A failed EXPECT in the child would not reach the parent, so the result travels as the exit
  // status: 0 for growth, 1 for none, 2 for no memory. Leaving by _exit skips the exit handlers
  // and the rest of the test run copied from the parent.
  if (child == 0) {
    const std::uint64_t childBefore = GetCurrentMemorySize();
    constexpr std::size_t kSize = 64u << 20;
    char* block = static_cast<char*>(std::malloc(kSize));
    if (block == nullptr) ::_exit(2);
    std::memset(block, 1, kSize);
    const bool grew = childBefore > 0 && GetCurrentMemorySize() >= childBefore + kSize / 2;
    ::_exit(grew && block[kSize - 1] == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child's 64 MiB must not show up in the parent's size.
  EXPECT_LT(GetCurrentMemorySize(), before + (32u << 20));
}

// root/{a.txt, ro.txt (read-only), sub/{b.txt, deep/c.txt}}
fs::path Tree(const TempDir& dir) {
  const fs::path root = dir.Path() / "root";
  fs::create_directories(root / "sub" / "deep");
  for (const auto* name : {"a.txt", "ro.txt", "sub/b.txt", "sub/deep/c.txt"}) std::ofstream(root / name) << name;
  fs::permissions(root / "ro.txt", fs::perms::owner_read | fs::perms::group_read);
  return root;
}

TEST(Utils, FullRemoveDirReadOnlyFileStaysWithoutReset) {
  TempDir dir;
  const fs::path root = Tree(dir);
  // The flags are, in order, reset attributes, stop at the first failure, and remove the folder
  // itself. On Linux a file's own permissions do not prevent its deletion, so the refusal has to
  // come from FullRemoveDir.
  EXPECT_FALSE(FullRemoveDir(S(root), false, false, true));
  // The other entries go; the read-only file and so the folder stay.
  EXPECT_TRUE(fs::exists(root / "ro.txt"));
  EXPECT_FALSE(fs::exists(root / "a.txt"));
  EXPECT_FALSE(fs::exists(root / "sub"));
  // Stopping at the first failure leaves it false too.
  EXPECT_FALSE(FullRemoveDir(S(root), false, true, true));
  EXPECT_TRUE(fs::exists(root / "ro.txt"));
}

TEST(Utils, FullRemoveDirResetDeletesEverything) {
  TempDir dir;
  for (bool removeItself : {false, true}) {
    SCOPED_TRACE(removeItself);
    const fs::path root = Tree(dir);
    // A read-only, hidden sub-folder is still entered and emptied.
    fs::create_directory(root / ".hidden");
    std::ofstream(root / ".hidden" / "d.txt") << "d";
    // Write permission goes only after the file is in place. Without it no entry can be added to
    // or deleted from the folder, so the reset must happen before the folder is emptied.
    fs::permissions(root / ".hidden", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(FullRemoveDir(S(root), true, true, removeItself));
    EXPECT_EQ(fs::exists(root), !removeItself);
    if (!removeItself) {
      EXPECT_TRUE(fs::is_empty(root));
      // The emptied root is removed so that both rounds start without one.
      fs::remove(root);
    }
  }
}

TEST(Utils, FullRemoveDirLinksAreRemovedNotFollowed) {
  TempDir dir;
  const fs::path outside = dir.Path() / "outside";
  fs::create_directories(outside / "inner");
  std::ofstream(outside / "keep.txt") << "keep";
  std::ofstream(outside / "inner" / "keep2.txt") << "keep";
  // Made read-only beforehand, so that a permission reset that followed filelink or dirlink would
  // show as a write bit at the end.
  fs::permissions(outside / "keep.txt", fs::perms::owner_read);
  const fs::path root = Tree(dir);
  fs::create_directory_symlink(outside, root / "dirlink");
  fs::create_directory_symlink(outside, root / "sub" / "deep" / "dirlink");
  fs::create_symlink(outside / "keep.txt", root / "filelink");
  fs::create_symlink(dir.Path() / "nowhere", root / "dangling");

  EXPECT_TRUE(FullRemoveDir(S(root), true, false, true));
  // symlink_status examines the path itself and does not follow a link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(outside / "inner" / "keep2.txt"));
  // Resetting attributes went no further than the link either.
  EXPECT_EQ(fs::status(outside / "keep.txt").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST(Utils, FullRemoveDirLinkedOrMissingFolderIsRefused) {
  TempDir dir;
  const fs::path target = dir.Path() / "target";
  fs::create_directory(target);
  std::ofstream(target / "keep.txt") << "keep";
  fs::create_directory_symlink(target, dir.Path() / "link");
  // A link given as the starting folder is refused even with reset and removal requested, and its
  // target keeps its contents.
  EXPECT_FALSE(FullRemoveDir(S(dir.Path() / "link"), true, false, true));
  EXPECT_TRUE(fs::exists(target / "keep.txt"));
  EXPECT_FALSE(FullRemoveDir(S(dir.Path() / "missing"), true, false, true));
}

}  // namespace
