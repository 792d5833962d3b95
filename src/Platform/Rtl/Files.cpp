#include "Platform/Rtl/Files.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <vector>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Native(const String& name) { return rtl::StringToUtf8(name); }

bool StatIs(const String& name, mode_t type) {
  struct stat st {};
  return !name.empty() && ::stat(Native(name).c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

// Position of the last path delimiter, or npos.
std::size_t LastDelimiter(const String& fileName) { return fileName.rfind(PathDelim); }

String WithTrailingDelimiter(String path) {
  if (path.empty() || path.back() != PathDelim) path += PathDelim;
  return path;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : std::string();
}

std::string HomeFolder() {
  std::string home = Environment("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/tmp";
}

// The number in a temporary file's name: a count from a random start drawn once, mixed with the
// process id of each call (a forked copy counts on from the same start). A name another writer
// holds is refused by the exclusive create and the next number tried.
std::uint32_t PartNumber() {
  static const std::uint32_t start = std::random_device()();
  static std::atomic<std::uint32_t> count{0};
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  return (start + count.fetch_add(1, std::memory_order_relaxed)) ^ (pid * 0x9E3779B1u);
}

// The temporary name beside a file: its own name with a number and ".part", shortened where that
// would pass the longest name a folder holds, so that a name that fits is written too.
std::string TemporaryBeside(const std::string& target, std::uint32_t number) {
  char suffix[20];
  std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(number));
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  long longest = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (longest <= 0) longest = 255;
  const std::size_t room = static_cast<std::size_t>(longest) - std::strlen(suffix);
  if (name.size() > room) {
    name.resize(room);
    // Not in the middle of a UTF-8 character.
    while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
    if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) name.pop_back();
  }
  return folder + name + suffix;
}

std::mutex g_userDirMutex;
String g_userDirOverride;
String g_systemDirOverride;
std::optional<String> g_userDirCreated;  // the folder already made sure of

}  // namespace

bool FileExists(const String& fileName) { return StatIs(fileName, S_IFREG); }

bool DirectoryExists(const String& directory) { return StatIs(directory, S_IFDIR); }

bool ForceDirectories(const String& directory) {
  if (directory.empty()) throw EInOutError(u"Cannot create directory");
  std::error_code ec;
  fs::create_directories(fs::path(Native(directory)), ec);
  return DirectoryExists(directory);
}

bool DeleteFile(const String& fileName) {
  struct stat st {};
  const std::string name = Native(fileName);
  if (::lstat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(name.c_str()) == 0;
}

void WriteFileAtomically(const String& fileName, std::string_view bytes, const String& message, TFileFlush flush,
                         TFileLinks links) {
  const std::string target = rtl::OutputFileTarget(fileName, message, links == TFileLinks::Follow);
  // A temporary name of its own: two copies of the program saving the same file never write into
  // one temporary file, and the last rename wins whole.
  // Made with the umask's mode, as a file written in place would be.
  std::string part;
  rtl::TPartOnSignal named;
  const int fd = rtl::OpenTemporaryBeside(target, part, named);
  int error = errno;
  if (fd < 0) throw EInOutError(message + u" " + rtl::FileErrorReason(error));
  bool written = true;
  for (std::size_t done = 0; written && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) written = false, error = errno;
    else done += static_cast<std::size_t>(n);
  }
  if (flush == TFileFlush::Flushed && written && ::fsync(fd) != 0) written = false, error = errno;
  ::close(fd);
  if (written && ::rename(part.c_str(), target.c_str()) != 0) written = false, error = errno;
  if (!written) {
    ::unlink(part.c_str());
    throw EInOutError(message + u" " + rtl::FileErrorReason(error));
  }
}

bool RenameFile(const String& oldName, const String& newName) {
  const std::string from = Native(oldName);
  const std::string to = Native(newName);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace flag: check first.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return false;
  return std::rename(from.c_str(), to.c_str()) == 0;
}

String ExtractFileName(const String& fileName) {
  const std::size_t p = LastDelimiter(fileName);
  return p == String::npos ? fileName : fileName.substr(p + 1);
}

String ExtractFilePath(const String& fileName) {
  const std::size_t p = LastDelimiter(fileName);
  return p == String::npos ? String() : fileName.substr(0, p + 1);
}

String ExtractFileExt(const String& fileName) {
  const std::size_t dot = fileName.rfind(u'.');
  const std::size_t delimiter = LastDelimiter(fileName);
  if (dot == String::npos || (delimiter != String::npos && dot < delimiter)) return String();
  return fileName.substr(dot);
}

String ChangeFileExt(const String& fileName, const String& extension) {
  const String ext = ExtractFileExt(fileName);
  return fileName.substr(0, fileName.size() - ext.size()) + extension;
}

String IncludeTrailingPathDelimiter(const String& path) { return WithTrailingDelimiter(path); }

namespace rtl {

String FileErrorReason(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return u"Нет прав на запись или чтение.";
    case ENAMETOOLONG: return u"Имя файла слишком длинное.";
    case EISDIR: return u"Это папка, а не файл.";
    case ENOENT:
    case ENOTDIR: return u"Папки, в которой он должен лежать, нет.";
    case ENOSPC:
    case EDQUOT: return u"На диске нет места.";
    case EFBIG: return u"Файл больше, чем позволено записать.";
    case EROFS: return u"Диск доступен только для чтения.";
    case ELOOP: return u"Символические ссылки замыкаются в цикл.";
    case EMFILE:
    case ENFILE: return u"Открыто слишком много файлов.";
    default: return u"Ошибка ввода-вывода (код " + IntToStr(error) + u").";
  }
}

String InputFileProblem(const String& fileName) {
  struct stat st {};
  if (fileName.empty() || ::stat(Native(fileName).c_str(), &st) != 0)
    return errno == EACCES ? String(u"недоступен: нет прав на чтение") : String(u"не найден");
  if (S_ISREG(st.st_mode)) return String();
  if (S_ISDIR(st.st_mode)) return u"— это папка, а не файл";
  return u"— не обычный файл (устройство или канал): такие файлы не читаются";
}

namespace {

// A part file left by a run that a signal ended: ours (the user's, a regular file), of this target
// (its name and eight hex digits), not written into for a while and locked by no writer.
void RemoveStaleParts(const std::string& target) {
  const std::string sample = TemporaryBeside(target, 0);
  const std::size_t slash = sample.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : sample.substr(0, slash + 1);
  const std::string prefix = sample.substr(slash == std::string::npos ? 0 : slash + 1, sample.size() - (slash + 1) - std::strlen("00000000.part"));
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  constexpr std::size_t kMaxEntries = 100000;  // a folder of millions is not searched through
  constexpr time_t kQuietSeconds = 10;         // between a writer's create and its lock
  const time_t now = ::time(nullptr);
  std::size_t seen = 0;
  for (const dirent* entry = ::readdir(dir); entry != nullptr && seen < kMaxEntries; entry = ::readdir(dir), ++seen) {
    const std::string_view name = entry->d_name;
    if (name.size() != prefix.size() + 13 || name.substr(0, prefix.size()) != prefix || name.substr(name.size() - 5) != ".part") continue;
    if (name.substr(prefix.size(), 8).find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
    const int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_mtime + kQuietSeconds < now &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace

namespace {

// The part files being written, for a signal's handler: fixed slots of names, each taken, filled
// and given back through its state alone, so that the handler reads only what is whole and never
// takes a lock or memory.
enum TPartState : int { kPartFree, kPartFilling, kPartOpening, kPartNamed, kPartRemoving };
struct TPartSlot {
  std::atomic<int> State{kPartFree};
  char Name[4096];
};
constexpr int kPartSlots = 64;
TPartSlot g_parts[kPartSlots];

constexpr int kPartSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction g_partPrevious[std::size(kPartSignals)];

void RemovePartsAndEnd(int signal) {
  for (TPartSlot& slot : g_parts) {
    // Being made on another thread, which holds the signals off meanwhile: a moment's wait tells
    // whether there is a file to take.
    const struct timespec pause {0, 1000000};
    for (int waited = 0; slot.State.load() == kPartOpening && waited < 2000; ++waited) ::nanosleep(&pause, nullptr);
    int named = kPartNamed;
    if (slot.State.compare_exchange_strong(named, kPartRemoving)) (void)::unlink(slot.Name);
  }
  for (std::size_t i = 0; i < std::size(kPartSignals); ++i) {
    if (kPartSignals[i] != signal) continue;
    const struct sigaction& previous = g_partPrevious[i];
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr &&
        (previous.sa_flags & SA_SIGINFO) == 0) {
      previous.sa_handler(signal);
      return;
    }
  }
  // Ended by the same signal, as it would have been: the parent sees why.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

}  // namespace

int TPartOnSignal::Create(const std::string& part, int flags, mode_t mode) {
  if (slot_ >= 0 || part.size() >= sizeof(TPartSlot::Name)) return ::open(part.c_str(), flags, mode);
  // Held off on this thread from before the name is given until the file is made or refused: no
  // moment where the file is there and its name unknown to the handler.
  sigset_t held, before;
  sigemptyset(&held);
  for (int signal : kPartSignals) sigaddset(&held, signal);
  ::pthread_sigmask(SIG_BLOCK, &held, &before);
  for (int i = 0; i < kPartSlots && slot_ < 0; ++i) {
    int free = kPartFree;
    if (!g_parts[i].State.compare_exchange_strong(free, kPartFilling)) continue;
    std::memcpy(g_parts[i].Name, part.c_str(), part.size() + 1);
    g_parts[i].State.store(kPartOpening);
    slot_ = i;
  }
  const int fd = ::open(part.c_str(), flags, mode);
  const int error = errno;
  if (slot_ >= 0) {
    g_parts[slot_].State.store(fd >= 0 ? kPartNamed : kPartFree);
    if (fd < 0) slot_ = -1;
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return fd;
}

TPartOnSignal::~TPartOnSignal() {
  if (slot_ < 0) return;
  int named = kPartNamed;
  g_parts[slot_].State.compare_exchange_strong(named, kPartFree);
}

void RemovePartsOnSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (std::size_t i = 0; i < std::size(kPartSignals); ++i) {
      struct sigaction now {};
      if (::sigaction(kPartSignals[i], nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;  // nohup's
      struct sigaction action {};
      action.sa_handler = RemovePartsAndEnd;
      sigemptyset(&action.sa_mask);
      for (int other : kPartSignals) sigaddset(&action.sa_mask, other);
      ::sigaction(kPartSignals[i], &action, &g_partPrevious[i]);
    }
  });
}

int OpenTemporaryBeside(const std::string& target, std::string& part, TPartOnSignal& named) {
  RemoveStaleParts(target);
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    part = TemporaryBeside(target, PartNumber());
    fd = named.Create(part, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  // Held while the part is written: a later run removes only a part no writer holds.
  if (fd >= 0) (void)::flock(fd, LOCK_EX | LOCK_NB);
  // A file written over keeps its permissions: a copy made for its owner alone, or kept read-only,
  // stays so. Not a set-user or set-group bit: what is written is no longer the program it was
  // given to.
  struct stat was {};
  if (fd >= 0 && ::lstat(target.c_str(), &was) == 0 && S_ISREG(was.st_mode))
    (void)::fchmod(fd, was.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID));
  return fd;
}

namespace {

// Anyone but the owner may put a name into the folder (a shared one such as /tmp): a link there
// may be another user's trap.
bool FolderOpenToOthers(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  struct stat st {};
  if (::stat(parent.empty() ? "." : parent.c_str(), &st) != 0) return true;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != ::geteuid() && st.st_uid != 0);
}

}  // namespace

namespace {

// The names of a path in order, without empty ones and ".", put in front of those still to be read.
void PushNames(std::deque<std::string>& pending, std::string_view path) {
  std::vector<std::string> names;
  for (std::size_t from = 0; from <= path.size();) {
    const std::size_t to = std::min(path.find('/', from), path.size());
    if (const std::string_view name = path.substr(from, to - from); !name.empty() && name != ".") names.emplace_back(name);
    from = to + 1;
  }
  pending.insert(pending.begin(), names.begin(), names.end());
}

std::string JoinName(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

std::string OutputFileTarget(const String& fileName, const String& message, bool followLinks) {
  const std::string given = Native(fileName);
  if (given.empty()) throw EInOutError(message + u" Не указано имя файла.");
  // The path is read name by name, each link on the way (a folder's as well as the file's) held to
  // one rule: it is the user's own, or stands in a folder no one else writes to. Another user's
  // link in a shared folder would have the user's file replaced where that user chose. What is
  // returned has no link left in it but, without followLinks, the last name's own.
  std::deque<std::string> pending;
  PushNames(pending, given);
  std::string done = given.front() == '/' ? "/" : "";
  struct stat st {};
  bool lastIsLink = false;  // the name read last came from a link that stood last
  for (int hops = 0; !pending.empty();) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    const bool last = pending.empty();
    if (name == "..") {
      // What is done has no link in it, so its parent is where ".." leads.
      const std::size_t slash = done.rfind('/');
      if (done.empty() || done == ".." || done.ends_with("/..")) done = JoinName(done, "..");
      else if (done != "/") done = slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : done.substr(0, slash);
      continue;
    }
    const std::string next = JoinName(done, name);
    if (::lstat(next.c_str(), &st) != 0) {
      const int why = errno;
      if (why == ENOENT && last && lastIsLink)
        throw EInOutError(message + u" Символическая ссылка ведет к файлу, которого нет.");
      if (why == ENOENT && last) return next;
      throw EInOutError(message + u" " + FileErrorReason(why));
    }
    if (S_ISLNK(st.st_mode) && (!last || followLinks)) {
      if (++hops > 40) throw EInOutError(message + u" " + FileErrorReason(ELOOP));
      if (st.st_uid != ::geteuid() && FolderOpenToOthers(next))
        throw EInOutError(message + u" Символическая ссылка «" + Utf8ToString(next) +
                          u"» принадлежит другому пользователю и стоит в общей папке: по ней файл не записывается.");
      std::error_code error;
      const std::string to = fs::read_symlink(next, error).string();
      if (error) throw EInOutError(message + u" " + FileErrorReason(error.value()));
      if (!to.empty() && to.front() == '/') done.assign(1, '/');
      lastIsLink = last;
      PushNames(pending, to);
      continue;
    }
    if (!last && !S_ISDIR(st.st_mode)) throw EInOutError(message + u" " + FileErrorReason(ENOTDIR));
    done = next;
  }
  // A path that ends at a folder ("..", "/", a link to one) is read once more as it now stands.
  if (done.empty() || ::lstat(done.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    throw EInOutError(message + u" " + FileErrorReason(EISDIR));
  if (S_ISLNK(st.st_mode) && !followLinks) return done;
  if (!S_ISREG(st.st_mode))
    throw EInOutError(message + u" На этом месте не обычный файл (устройство или канал): он не заменяется.");
  return done;
}

String ProgramFileName() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? String() : Utf8ToString(exe.string());
}

String ProgramFolder() { return ExtractFilePath(ProgramFileName()); }

String DefaultUserDataDir() {
  if (std::string dir = Environment("VESK_USER_DIR"); !dir.empty()) return WithTrailingDelimiter(Utf8ToString(dir));
  // XDG rules say a relative XDG_DATA_HOME is to be ignored.
  std::string base = Environment("XDG_DATA_HOME");
  if (base.empty() || base.front() != '/') base = HomeFolder() + "/.local/share";
  return WithTrailingDelimiter(Utf8ToString(base) + u"/vesk-client");
}

String UserDataDir() {
  std::lock_guard lock(g_userDirMutex);
  const String dir = g_userDirOverride.empty() ? DefaultUserDataDir() : g_userDirOverride;
  if (g_userDirCreated != dir) {
    // It holds the log, cached client data and key containers: the user's alone.
    fs::path folder = fs::path(StringToUtf8(dir)).lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
      // The program's own folder, made open by an earlier version, is closed to others too; a
      // folder named by hand is left as it is.
      struct stat st {};
      if (g_userDirOverride.empty() && Environment("VESK_USER_DIR").empty() && ::stat(folder.c_str(), &st) == 0 &&
          st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::chmod(folder.c_str(), 0700);
      if (DirectoryExists(dir)) g_userDirCreated = dir;
    }
  }
  return dir;
}

void SetUserDataDir(const String& directory) {
  std::lock_guard lock(g_userDirMutex);
  g_userDirOverride = directory.empty() ? String() : WithTrailingDelimiter(directory);
}

String SystemConfigDir() {
  {
    std::lock_guard lock(g_userDirMutex);
    if (!g_systemDirOverride.empty()) return g_systemDirOverride;
  }
  if (std::string dir = Environment("VESK_SYSTEM_CONFIG_DIR"); !dir.empty())
    return WithTrailingDelimiter(Utf8ToString(dir));
  return u"/etc/vesk-client/";
}

void SetSystemConfigDir(const String& directory) {
  std::lock_guard lock(g_userDirMutex);
  g_systemDirOverride = directory.empty() ? String() : WithTrailingDelimiter(directory);
}

String LastPathComponent(const String& name) {
  const std::size_t p = name.find_last_of(u"/\\");
  const String last = p == String::npos ? name : name.substr(p + 1);
  if (last.empty() || last == u"." || last == u".." || last.find(u'\0') != String::npos)
    throw EInOutError(u"Invalid file name \"" + name + u"\"");
  return last;
}

}  // namespace rtl
