#include "ConnectionsManager/ProgramUpdate.h"

#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/Forms.h"
#include "Utils/Log/Log.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include <elf.h>
#include <link.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace connections {
namespace {

namespace fs = std::filesystem;

using Digest = std::array<unsigned char, 32>;

struct PendingFile {
  String programPath;
  String newPath;
  Digest digest{};
};

std::mutex g_pendingMutex;
std::optional<PendingFile> g_pending;

constexpr const char16_t* kLogTitle = u"Update";

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#elif defined(__arm__)
constexpr int kMachine = EM_ARM;
#elif defined(__riscv)
constexpr int kMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr int kMachine = EM_PPC64;
#else
constexpr int kMachine = EM_NONE;  // unknown here: nothing is accepted
#endif

Digest Sha256(std::string_view bytes) {
  Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size())
    throw Exception(u"SHA-256 is not available");
  return digest;
}

// Closes a descriptor at scope end.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Reads what the descriptor holds, from its start.
bool ReadWhole(int fd, std::string& bytes) {
  bytes.clear();
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

fs::path PathOf(const String& name) { return fs::path(rtl::StringToUtf8(name)); }

void RemoveQuietly(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

}  // namespace

String NewProgramFileName(const String& programPath) { return programPath + u".new"; }

bool IsNativeExecutable(std::string_view bytes) {
  if (bytes.size() < sizeof(ElfW(Ehdr))) return false;
  ElfW(Ehdr) header;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return false;
  if (header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32)) return false;
  const int order = (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) ? ELFDATA2LSB : ELFDATA2MSB;
  if (header.e_ident[EI_DATA] != order) return false;
  if (header.e_type != ET_EXEC && header.e_type != ET_DYN) return false;
  return kMachine != EM_NONE && header.e_machine == kMachine;
}

// Tried for real: permission bits do not tell for read-only mounts or for root.
bool ProgramFolderWritable(const String& programPath) {
  const std::string folder = PathOf(programPath).parent_path().string();
  if (folder.empty()) return false;
  std::string probe = folder + "/.vesk-write-XXXXXX";
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

bool SaveNewProgramFile(const String& programPath, const std::string& bytes) {
  const String newName = NewProgramFileName(programPath);
  if (bytes.empty()) {
    WriteLog(kLogTitle, u"The new program file is empty", llWarning);
    return false;
  }
  if (!IsNativeExecutable(bytes)) {
    WriteLog(kLogTitle, u"The new program file is no executable for this machine", llWarning);
    return false;
  }
  DiscardNewProgramFile();
  // Everything by names inside the program's folder, opened once: a link or a file planted under
  // the temporary name is never written through.
  const fs::path target = PathOf(newName);
  const std::string partName = target.filename().string() + ".part";
  const std::string newFileName = target.filename().string();
  struct stat programStat {};
  const mode_t mode = ::stat(PathOf(programPath).c_str(), &programStat) == 0 ? (programStat.st_mode & 07777) : 0755;
  Fd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  bool written = false;
  if (folder.fd >= 0) {
    ::unlinkat(folder.fd, partName.c_str(), 0);
    Fd out(::openat(folder.fd, partName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd >= 0) {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(out.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      written = done == bytes.size() && ::fchmod(out.fd, mode) == 0 && ::fsync(out.fd) == 0;
      written = (::close(std::exchange(out.fd, -1)) == 0) && written;
    }
    if (written && ::renameat(folder.fd, partName.c_str(), folder.fd, newFileName.c_str()) != 0) written = false;
    if (!written) ::unlinkat(folder.fd, partName.c_str(), 0);
  }
  if (!written) {
    WriteLog(kLogTitle, u"Cannot write " + newName, llError);
    return false;
  }
  std::lock_guard lock(g_pendingMutex);
  g_pending = PendingFile{programPath, newName, Sha256(bytes)};
  return true;
}

bool NewProgramFilePending() {
  std::lock_guard lock(g_pendingMutex);
  return g_pending.has_value();
}

void DiscardNewProgramFile() {
  std::optional<PendingFile> pending;
  {
    std::lock_guard lock(g_pendingMutex);
    pending.swap(g_pending);
  }
  if (pending) RemoveQuietly(PathOf(pending->newPath));
}

bool InstallNewProgramFile(const std::vector<std::string>& argv) {
  std::optional<PendingFile> pending;
  {
    std::lock_guard lock(g_pendingMutex);
    pending = g_pending;
  }
  if (!pending || argv.empty()) return false;
  const int answer = Application->MessageBox(u"Загружена новая версия программы. \nУстановить её сейчас?",
                                             u"Внимание", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  if (answer != IDYES) {
    DiscardNewProgramFile();
    return false;
  }
  const fs::path newFile = PathOf(pending->newPath);
  const fs::path program = PathOf(pending->programPath);
  // The file hashed is the one opened here, and the name renamed is checked to still be that file.
  const std::string newName = newFile.filename().string();
  const std::string programName = program.filename().string();
  Fd folder(::open(newFile.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Fd in(folder.fd >= 0 ? ::openat(folder.fd, newName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
  struct stat opened {};
  std::string bytes;
  auto sameFile = [&](const std::string& name) {
    struct stat now {};
    return ::fstatat(folder.fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == opened.st_dev &&
           now.st_ino == opened.st_ino;
  };
  if (in.fd < 0 || ::fstat(in.fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid() ||
      !ReadWhole(in.fd, bytes) || Sha256(bytes) != pending->digest || !IsNativeExecutable(bytes) ||
      !sameFile(newName)) {
    WriteLog(kLogTitle, u"The new program file has changed since it was saved; it is not installed", llError);
    DiscardNewProgramFile();
    return false;
  }
  if (::renameat(folder.fd, newName.c_str(), folder.fd, programName.c_str()) != 0) {
    WriteLog(kLogTitle, u"Cannot replace the program file: " + rtl::Utf8ToString(std::strerror(errno)), llError);
    DiscardNewProgramFile();
    return false;
  }
  if (!sameFile(programName)) {
    WriteLog(kLogTitle, u"The program file was replaced by another one while installing; it is not started", llError);
    std::lock_guard lock(g_pendingMutex);
    g_pending.reset();
    return false;
  }
  {
    std::lock_guard lock(g_pendingMutex);
    g_pending.reset();
  }
  WriteLog(kLogTitle, u"The new program file is installed; starting it", llInformation);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(program.c_str(), args.data());
  WriteLog(kLogTitle, u"Cannot start the new program: " + rtl::Utf8ToString(std::strerror(errno)), llError);
  return false;
}

bool GetFileLastWriteTime(const String& fileName, TDateTime& time) {
  struct stat st {};
  if (::stat(PathOf(fileName).c_str(), &st) != 0) return false;
  std::tm local{};
  if (::localtime_r(&st.st_mtim.tv_sec, &local) == nullptr) return false;
  TDateTime date = 0;
  TDateTime clock = 0;
  if (!TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date) ||
      !TryEncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                     static_cast<int>(st.st_mtim.tv_nsec / 1000000), clock))
    return false;
  time = date + clock;
  return true;
}

bool SetFileLastWriteTime(const String& fileName, TDateTime time) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(time, year, month, day, hour, minute, second, msec);
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&local);
  if (seconds == static_cast<std::time_t>(-1)) return false;
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, static_cast<long>(msec) * 1000000}};
  return ::utimensat(AT_FDCWD, PathOf(fileName).c_str(), times, 0) == 0;
}

}  // namespace connections
