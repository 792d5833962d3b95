/*
 * Converts a workbook between .xls and .xlsx by running LibreOffice as a child process.
 * ConvertWorkbook tells the source format from the bytes, finds the program, writes the input into
 * a temporary folder, starts the child in a process group of its own and polls it until it ends,
 * is cancelled or runs out of time. The output file is then read back and checked by content. The
 * folder object is created before anything is written and lives to the end of the call, so its
 * destructor clears up after success and exceptions alike.
 */
#include "Platform/Report/XlsConvert.h"

#include "Platform/Rtl/Clock.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace xlsx {

namespace {

namespace fs = std::filesystem;

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  // The regular-file test matters because a directory can pass the X_OK check as well.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

String Seconds(std::uint32_t ms) { return rtl::Utf8ToString(std::to_string((ms + 999) / 1000)); }

// file:// URL of a local path: LibreOffice reads the profile folder as a URL.
std::string FileUrl(const std::string& path) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string url = "file://";
  // Works on bytes, so a UTF-8 letter becomes several escapes and a space becomes %20. The type
  // must stay unsigned: a negative char is not valid for isalnum and would index kHex out of
  // range.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

// The per-run folder, private to this user and removed with everything in it.
class TRunFolder {
 public:
  TRunFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp != nullptr && *tmp != 0 ? std::string(tmp) : std::string("/tmp")) + "/vesk-xls-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards. If it
    // fails, the constructor throws and the destructor does not run, so nothing is removed.
    if (::mkdtemp(pattern.data()) == nullptr)
      throw EXlsxError(u"Не удалось создать временную папку для преобразования книги Excel: " +
                       rtl::Utf8ToString(std::strerror(errno)));
    path_ = pattern;
  }
  ~TRunFolder() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    fs::remove_all(path_, ec);
  }
  // A copy would remove the folder while the other object still uses it.
  TRunFolder(const TRunFolder&) = delete;
  TRunFolder& operator=(const TRunFolder&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

void WritePrivateFile(const std::string& path, std::string_view bytes) {
  // O_EXCL fails when the name already exists, and O_CLOEXEC keeps the descriptor out of a program
  // started meanwhile.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    throw EXlsxError(u"Не удалось записать временный файл книги Excel: " + rtl::Utf8ToString(std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked for, so the loop goes on from done; a call interrupted
    // by a signal is repeated.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      throw EXlsxError(u"Не удалось записать временный файл книги Excel: " + rtl::Utf8ToString(std::strerror(errno)));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What LibreOffice said last, for a failure's message.
String LastLine(const std::string& log) {
  // Trailing blanks and line ends are skipped first: "a\nb\n" gives "b". A log with nothing else
  // in it gives an empty text, and a long line is cut to 200 bytes.
  std::size_t end = log.find_last_not_of(" \r\n\t");
  if (end == std::string::npos) return {};
  std::size_t start = log.find_last_of('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  std::string line = log.substr(start, std::min<std::size_t>(end + 1 - start, 200));
  return rtl::Utf8ToString(line);
}

// The negative pid addresses the whole process group; the wait then reaps the direct child, so
// that no zombie stays behind.
void KillGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

TWorkbookKind WorkbookKindOf(std::string_view bytes) {
  if (IsOldBinaryWorkbook(bytes)) return TWorkbookKind::Xls;
  if (bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4)) return TWorkbookKind::Xlsx;
  return TWorkbookKind::Unknown;
}

std::string FindOfficeProgram(const String& program) {
  if (!program.empty()) {
    const std::string path = rtl::StringToUtf8(program);
    // A name with a slash is taken as a path: it is used or refused as it stands, with no search.
    if (path.find('/') != std::string::npos) return IsExecutableFile(path) ? path : std::string();
  }
  const std::string name = program.empty() ? std::string("soffice") : rtl::StringToUtf8(program);
  const char* envPath = std::getenv("PATH");
  std::string dirs = envPath != nullptr ? envPath : "/usr/local/bin:/usr/bin:/bin";
  // Appended last, so a program found on PATH wins over this folder.
  dirs += ":/usr/lib/libreoffice/program";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    // Empty and relative entries are skipped, so the current directory is not searched through
    // them.
    if (!dir.empty() && dir[0] == '/' && IsExecutableFile(dir + "/" + name)) return dir + "/" + name;
    start = end + 1;
  }
  return {};
}

String OfficeMissingMessage(const String& file) {
  return u"Книга «" + file +
         u"» в формате Excel 97-2003 (.xls): для таких книг нужен LibreOffice, а он не установлен. Установите его "
         u"командой «sudo apt-get install libreoffice-calc-nogui» или сохраните книгу в формате .xlsx.";
}

std::string ConvertWorkbook(std::string_view bytes, TWorkbookKind to, const String& file,
                            const TConvertOptions& options) {
  const TWorkbookKind from = WorkbookKindOf(bytes);
  if (from == TWorkbookKind::Unknown || to == TWorkbookKind::Unknown)
    throw EXlsxError(u"Файл «" + file + u"» не является книгой Excel (.xls или .xlsx)");
  // Bytes already in the wanted format are returned as a copy, even where LibreOffice is absent.
  if (from == to) return std::string(bytes);
  if (bytes.size() > PackageLimits().MaxTotalSize) throw EXlsxError(TooLarge(file, u"файл больше допустимого"));
  const std::string program = FindOfficeProgram(options.Program);
  if (program.empty()) throw EXlsxError(OfficeMissingMessage(file));

  TRunFolder run;
  const bool toXlsx = to == TWorkbookKind::Xlsx;
  const std::string input = run.Path() + (toXlsx ? "/in.xls" : "/in.xlsx");
  const std::string outDir = run.Path() + "/out";
  const std::string output = outDir + (toXlsx ? "/in.xlsx" : "/in.xls");
  const std::string logPath = run.Path() + "/soffice.log";
  WritePrivateFile(input, bytes);

  std::vector<std::string> args = {program,        "--headless",
                                   "--invisible",  "--norestore",
                                   "--nologo",     "--nolockcheck",
                                   "--nodefault",  "-env:UserInstallation=" + FileUrl(run.Path() + "/profile"),
                                   "--convert-to", toXlsx ? "xlsx:Calc MS Excel 2007 XML" : "xls:MS Excel 97",
                                   "--outdir",     outDir,
                                   input};
  // The pointers lead into the strings of args, which must not change from here on. The array is
  // built before fork because allocating memory in the child is not async-signal-safe.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls here: the parent has other threads.
    ::setpgid(0, 0);
    ::umask(077);
    // dup2 gives copies without the close-on-exec flag, so these streams survive execve while the
    // originals do not.
    if (devnull >= 0) ::dup2(devnull, 0);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    ::close_range(3, ~0U, 0);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  if (log >= 0) ::close(log);
  if (devnull >= 0) ::close(devnull);
  // Must come before pid is used further: waitpid with -1 would wait for any child, and -pid would
  // name process 1.
  if (pid < 0) throw EXlsxError(u"Не удалось запустить LibreOffice для книги «" + file + u"»");
  ::setpgid(pid, pid);  // also here, so that a kill before the child's own call reaches the group

  const std::uint64_t start = rtl::Clock().TickMs();
  int status = 0;
  for (;;) {
    // With WNOHANG the call returns 0 while the child runs, and the loop goes on to the checks
    // below.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) throw EXlsxError(u"LibreOffice не смог преобразовать книгу «" + file + u"»");
    if (options.Cancel != nullptr && options.Cancel->load()) {
      KillGroup(pid);
      throw EAbort(u"Преобразование книги «" + file + u"» отменено");
    }
    // A limit of zero does not mean unlimited: the child is killed as soon as the clock has moved
    // on.
    if (rtl::Clock().TickMs() - start > options.TimeoutMs) {
      KillGroup(pid);
      throw EXlsxError(u"LibreOffice не успел преобразовать книгу «" + file + u"» за " + Seconds(options.TimeoutMs) +
                       u" с");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Whatever the office left running in its group (a helper it started) goes with it.
  ::kill(-pid, SIGKILL);

  std::error_code ec;
  const bool made = fs::is_regular_file(output, ec);
  std::string result = made ? ReadAll(output) : std::string();
  // An exit code of 0 is not enough. A missing or empty output is of kind Unknown, so it fails
  // here like a file of the wrong format.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || WorkbookKindOf(result) != to) {
    String why = LastLine(ReadAll(logPath));
    // An exit code is put before the last log line, while a signal replaces that line. A failed
    // execve shows up here as code 127.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
      why = u"код завершения " + rtl::Utf8ToString(std::to_string(WEXITSTATUS(status))) +
            (why.empty() ? String() : u": " + why);
    else if (WIFSIGNALED(status))
      why = u"прерван сигналом " + rtl::Utf8ToString(std::to_string(WTERMSIG(status)));
    throw EXlsxError(u"LibreOffice не смог преобразовать книгу «" + file + u"»" +
                     (why.empty() ? String() : u" (" + why + u")"));
  }
  return result;
}

}  // namespace xlsx
