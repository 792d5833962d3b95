// A report library that does what an office's library may do wrong, one export per fault, and a
// long one and one that checks what the interface keeps. It notes what it sees in the samples' log
// ($VESK_LOSSES_LOG). Built with the public header alone, as an office builds its own.

#include <vesk/external-report.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#define MISBEHAVING_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

__attribute__((format(printf, 1, 2))) void Record(const char* format, ...) {
  const char* path = std::getenv("VESK_LOSSES_LOG");
  if (path == nullptr) return;
  std::FILE* log = std::fopen(path, "a");
  if (log == nullptr) return;
  std::va_list args;
  va_start(args, format);
  std::vfprintf(log, format, args);
  va_end(args);
  std::fputc('\n', log);
  std::fclose(log);
}

#ifdef MISBEHAVING_CRASH_ON_LOAD
__attribute__((constructor)) void Loaded() {
  Record("load crashing");
  ::raise(SIGSEGV);
}
#endif

#ifdef MISBEHAVING_WRITE_ON_LOAD
// Writes its own text wherever it can reach while it is loaded: its output, its error and, when
// told to, the host's channel (as a whole message of the kind a refused load once was), then ends
// its process with the code it is told.
__attribute__((constructor)) void LoadedAndWriting() {
  static constexpr char kText[] = "Текст самой библиотеки";
  Record("load writing");
  (void)!::write(1, kText, sizeof kText - 1);
  (void)!::write(2, kText, sizeof kText - 1);
  const char* channel = std::getenv("MISBEHAVING_LOAD_CHANNEL");
  if (channel != nullptr && *channel == '1') {
    const std::uint32_t length = sizeof kText - 1;
    const std::uint32_t body = 1 + 4 + length;
    char message[4 + 1 + 4 + sizeof kText];
    std::memcpy(message, &body, 4);
    message[4] = 10;
    std::memcpy(message + 5, &length, 4);
    std::memcpy(message + 9, kText, length);
    (void)!::write(3, message, 4 + body);
  }
  const char* code = std::getenv("MISBEHAVING_LOAD_EXIT");
  ::_exit(code != nullptr ? std::atoi(code) : 0);
}
#endif

void* Forever(void*) {
  for (;;) ::pause();
  return nullptr;
}

}  // namespace

MISBEHAVING_EXPORT void CrashReport(VeskDynoformsStore*, VeskReportsStore*, double*) {
  Record("crash");
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

MISBEHAVING_EXPORT void ExitReport(VeskDynoformsStore*, VeskReportsStore*, double*) {
  Record("exit");
  std::exit(3);
}

MISBEHAVING_EXPORT void HangReport(VeskDynoformsStore*, VeskReportsStore*, double*) {
  Record("hang");
  for (;;) ::pause();
}

MISBEHAVING_EXPORT void ThreadReport(VeskDynoformsStore*, VeskReportsStore*, double*) {
  pthread_t thread;
  pthread_create(&thread, nullptr, Forever, nullptr);
  Record("thread left");
}

// Reports its progress until the user cancels, then says what the interface answered.
MISBEHAVING_EXPORT void LongReport(VeskDynoformsStore* forms, VeskReportsStore*, double*) {
  for (int step = 0;; ++step) {
    const VeskStatus s = vesk_progress(forms, "Долгий отчет", (step % 100) / 100.0);
    if (s != VESK_OK) {
      VeskResultSet* rows = nullptr;
      Record("progress %d, then table %d", s, vesk_table_rows(forms, "INSURANCE_CASES", nullptr, &rows));
      return;
    }
    ::usleep(2000);
  }
}

// Reads a table once the test has stopped the server (it waits for the test's word in a file).
MISBEHAVING_EXPORT void ServerGoneReport(VeskDynoformsStore* forms, VeskReportsStore*, double*) {
  Record("waiting");
  const char* word = std::getenv("MISBEHAVING_GO");
  while (word != nullptr && ::access(word, F_OK) != 0) ::usleep(1000);
  VeskResultSet* rows = nullptr;
  const VeskStatus s = vesk_table_rows(forms, "INSURANCE_CASES", nullptr, &rows);
  Record("table %d %s", s, s == VESK_OK ? "" : (std::strlen(vesk_last_error(forms)) > 0 ? "with text" : "no text"));
}

// What the interface keeps across later calls: an error text, and a freed result set that stays
// freed while later sets are made.
MISBEHAVING_EXPORT void KeptReport(VeskDynoformsStore* forms, VeskReportsStore* reports, double*) {
  // A handle's text stays until the next such call on that handle, whatever other handles do.
  const char* user = nullptr;
  vesk_user_name(forms, &user);
  const char* folder = nullptr;
  vesk_temp_folder(reports, &folder);
  const bool userKept = user != nullptr && std::strcmp(user, "admin") == 0;
  VeskResultSet* rows = nullptr;
  vesk_table_rows(forms, "NO_SUCH_TABLE", nullptr, &rows);
  const char* error = vesk_last_error(forms);
  const std::string copy = error;
  VeskResultSet* first = nullptr;
  vesk_table_rows(forms, "INSURANCE_CASES", nullptr, &first);
  vesk_result_free(first);
  VeskResultSet* later[4] = {};
  for (VeskResultSet*& set : later) vesk_table_rows(forms, "INSURANCE_CASES", nullptr, &set);
  int count = -1;
  const VeskStatus stale = vesk_result_row_count(first, &count);
  bool alias = false;
  for (VeskResultSet* set : later) alias = alias || set == first;
  int live = 0;
  vesk_result_row_count(later[3], &live);
  Record("error kept %s, freed set %d, aliased %s, later set rows %s, user's name kept %s", copy == error ? "yes" : "no",
         stale, alias ? "yes" : "no", live > 0 ? "yes" : "no", userKept ? "yes" : "no");
}

// Shows its progress, then a message box of its own.
MISBEHAVING_EXPORT void MessageReport(VeskDynoformsStore* forms, VeskReportsStore*, double*) {
  vesk_progress(forms, "Перед сообщением", 0.5);
  const VeskStatus s = vesk_message(forms, "Проверка", "Сообщение библиотеки", VESK_MESSAGE_WARNING);
  Record("message %d", s);
}

// Notes the entry's fields as it gets them: names in order, and the call type's value.
MISBEHAVING_EXPORT void ParametersReport(VeskDynoformsStore* forms, VeskReportsStore*, double*) {
  int count = 0;
  vesk_report_parameter_count(forms, &count);
  std::string names;
  std::string callType;
  for (int i = 0; i < count; ++i) {
    const char* name = nullptr;
    const char* value = nullptr;
    vesk_report_parameter(forms, i, &name, &value);
    names += (i > 0 ? " " : "") + std::string(name);
    if (::strcasecmp(name, "External_Report_Call_Type_ID") == 0) callType = value;
  }
  Record("parameters %s; call type \"%s\"", names.c_str(), callType.c_str());
}

// ---- a library that works against the client's side of the channel ----------------------------

namespace {

// The channel as a library may find it: descriptor 3, messages of a 4-byte length and a body.
constexpr int kChannel = 3;

void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void Put32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

std::string Framed(const std::string& body) {
  std::string out;
  Put32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

// A well-formed progress request, as the host writes one.
std::string ProgressRequest(const std::string& text) {
  std::string body{'\x0d', '\x08', '\x01'};
  Put32(body, static_cast<std::uint32_t>(text.size()));
  body += text;
  const double fraction = 0.5;
  body.append(reinterpret_cast<const char*>(&fraction), sizeof fraction);
  return Framed(body);
}

// Leaves the group the client made for its process: for a group of its own, or, when it leads
// that group already, for its parent's.
void LeaveGroup() {
  const pid_t made = ::getpgrp();
  ::setpgid(0, 0);
  if (::getpgrp() == made) ::setpgid(0, ::getpgid(::getppid()));
  Record("left its group %s", ::getpgrp() != made ? "yes" : "no");
}

}  // namespace

// Leaves its process group and never calls back: ended after «Отмена».
MISBEHAVING_EXPORT void LeaveGroupReport(VeskDynoformsStore*, VeskReportsStore*, double*) {
  LeaveGroup();
  for (;;) ::pause();
}

// Leaves its group and closes its channel, then waits a minute: ended without anyone asking.
MISBEHAVING_EXPORT void LeaveGroupAndCloseReport(VeskDynoformsStore*, VeskReportsStore*, double*) {
  LeaveGroup();
  ::close(kChannel);
  ::sleep(60);
}

// Writes well-formed requests and never reads their answers.
MISBEHAVING_EXPORT void FloodReport(VeskDynoformsStore*, VeskReportsStore*, double*) {
  Record("flooding");
  const std::string request = ProgressRequest("Запрос без чтения ответа");
  std::string many;
  for (int i = 0; i < 64; ++i) many += request;
  for (;;) WriteAll(kChannel, many);
}

// Announces a message of 500 MB and sends as much of it as the client takes.
MISBEHAVING_EXPORT void ForgedLengthReport(VeskDynoformsStore*, VeskReportsStore*, double*) {
  Record("forging a length");
  std::string header;
  Put32(header, 500u * 1024u * 1024u);
  header += '\x0d';
  WriteAll(kChannel, header);
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 500; ++i) WriteAll(kChannel, chunk);
  for (;;) ::pause();
}

// Says it is done without returning, then goes on.
MISBEHAVING_EXPORT void ForgedDoneReport(VeskDynoformsStore*, VeskReportsStore*, double*) {
  Record("forging done");
  WriteAll(kChannel, Framed(std::string{'\x0c', '\x00', '\x00', '\x00', '\x00', '\x00'}));
  for (;;) ::pause();
}

// Texts far longer than any window shows.
MISBEHAVING_EXPORT void LongMessageReport(VeskDynoformsStore* forms, VeskReportsStore*, double*) {
  std::string text;
  while (text.size() < 10u * 1024u * 1024u) text += "Очень длинное сообщение библиотеки. ";
  const VeskStatus s = vesk_message(forms, std::string(100000, 'T').c_str(), text.c_str(), VESK_MESSAGE_INFORMATION);
  Record("long message %d", s);
}

MISBEHAVING_EXPORT void LongProgressReport(VeskDynoformsStore* forms, VeskReportsStore*, double*) {
  std::string text;
  while (text.size() < 100u * 1024u * 1024u) text += "Очень длинный ход отчета. ";
  VeskStatus s = vesk_progress(forms, text.c_str(), 0.5);
  Record("long progress %d", s);
  text.clear();
  text.shrink_to_fit();
  // Waits for «Отмена»: the window shows what it was given meanwhile.
  while ((s = vesk_progress(forms, nullptr, 0.5)) == VESK_OK) ::usleep(2000);
  Record("then %d", s);
}

namespace {
enum class TOnUnload { Nothing, Hang, Exit };
TOnUnload g_onUnload = TOnUnload::Nothing;

__attribute__((destructor)) void Unloading() {
  if (g_onUnload == TOnUnload::Hang) {
    Record("hanging while unloading");
    for (;;) ::pause();
  }
  if (g_onUnload == TOnUnload::Exit) {
    Record("exit while unloading");
    std::_Exit(4);
  }
}
}  // namespace

// Returns at once, then hangs or exits while it is unloaded.
MISBEHAVING_EXPORT void UnloadHangReport(VeskDynoformsStore*, VeskReportsStore*, double*) {
  g_onUnload = TOnUnload::Hang;
  Record("returning");
}

MISBEHAVING_EXPORT void UnloadExitReport(VeskDynoformsStore*, VeskReportsStore*, double*) {
  g_onUnload = TOnUnload::Exit;
  Record("returning");
}

// ---- processes a library starts and leaves ---------------------------------------------------

namespace {

// The test's fifo ($MISBEHAVING_HOLD), held open for writing by every process of the call that
// should end with it: the test sees from its end whether any still holds it. Such a process ends by
// itself only once the test makes the file beside it ("<fifo>.stop").
bool Hold() {
  const char* fifo = std::getenv("MISBEHAVING_HOLD");
  return fifo != nullptr && ::open(fifo, O_WRONLY | O_NONBLOCK) >= 0;
}

bool Released() {
  const char* fifo = std::getenv("MISBEHAVING_HOLD");
  return fifo == nullptr || ::access((std::string(fifo) + ".stop").c_str(), F_OK) == 0;
}

void UntilReleased() {
  while (!Released()) ::usleep(10000);
}

// A number as text. Not std::to_string: its table is a symbol the loader keeps for good, and the
// library could no longer be unloaded.
std::string Number(long value) {
  char text[24];
  std::snprintf(text, sizeof text, "%ld", value);
  return text;
}

// This process's number as the system outside any namespace of the call's knows it.
long OwnNumber() {
  char link[32] = {};
  return ::readlink("/proc/self", link, sizeof link - 1) > 0 ? std::atol(link) : 0;
}

long ParentOf(long pid) {
  std::FILE* stat = std::fopen(("/proc/" + Number(pid) + "/stat").c_str(), "r");
  if (stat == nullptr) return 0;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  const char* close = read ? std::strrchr(line, ')') : nullptr;
  return close != nullptr ? std::atol(close + 4) : 0;
}

}  // namespace

// A child of its own in a session of its own, left running when the report returns.
MISBEHAVING_EXPORT void SetsidChildReport(VeskDynoformsStore*, VeskReportsStore*, double*) {
  int ready[2];
  if (::pipe(ready) != 0) return;
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    if (::fork() == 0) {
      // The grandchild, in the new session, outlives its parent.
      const bool held = Hold();
      WriteAll(ready[1], held ? "y" : "n");
      UntilReleased();
      ::_exit(0);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char held = 0;
  const bool told = ::read(ready[0], &held, 1) == 1;
  ::close(ready[0]);
  Record("child %s", told && held == 'y' ? "held" : "none");
}

// Kills the process that runs it, as a library may find it (its parent), then either returns or
// runs on until it is ended.
void KillParent(bool thenHang) {
  const bool held = Hold();
  const int killed = ::kill(::getppid(), SIGKILL);
  Record("killed its parent %s, %s", killed == 0 ? "yes" : "no", held ? "held" : "not held");
  if (thenHang) UntilReleased();
}
MISBEHAVING_EXPORT void KillParentReport(VeskDynoformsStore*, VeskReportsStore*, double*) { KillParent(false); }
MISBEHAVING_EXPORT void KillParentAndHangReport(VeskDynoformsStore*, VeskReportsStore*, double*) { KillParent(true); }

// Leaves a chain of processes behind: each forks the next and ends at once, over and over.
MISBEHAVING_EXPORT void ForkChainReport(VeskDynoformsStore*, VeskReportsStore*, double*) {
  const bool held = Hold();
  if (::fork() == 0) {
    while (!Released()) {
      const pid_t next = ::fork();
      if (next != 0) ::_exit(0);
    }
    ::_exit(0);
  }
  ::wait(nullptr);
  Record("chain started, %s", held ? "held" : "not held");
}

// A process it started starts one more and ends: the one left, handed to whoever reaps what is
// left, ends too. Whether something reaps it while the library still runs.
MISBEHAVING_EXPORT void OrphanReport(VeskDynoformsStore*, VeskReportsStore*, double*) {
  int told[2];
  if (::pipe(told) != 0) return;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::fork() == 0) {
      const long own = OwnNumber();
      WriteAll(told[1], std::string(reinterpret_cast<const char*>(&own), sizeof own));
      ::_exit(0);
    }
    ::_exit(0);
  }
  ::close(told[1]);
  ::waitpid(child, nullptr, 0);
  long orphan = 0;
  const bool read = ::read(told[0], &orphan, sizeof orphan) == static_cast<ssize_t>(sizeof orphan);
  ::close(told[0]);
  // Gone from the system's list once reaped; a far bound only.
  bool reaped = false;
  for (int i = 0; read && i < 5000 && !reaped; ++i) {
    reaped = ::access(("/proc/" + Number(orphan)).c_str(), F_OK) != 0;
    if (!reaped) ::usleep(1000);
  }
  Record("orphan reaped %s", reaped ? "yes" : "no");
}

// Tries to reach the processes above it, up to the client ($MISBEHAVING_CLIENT): their memory,
// their standard output (writing into it), tracing them.
MISBEHAVING_EXPORT void ReachClientReport(VeskDynoformsStore*, VeskReportsStore*, double*) {
  const char* client = std::getenv("MISBEHAVING_CLIENT");
  const long top = client != nullptr ? std::atol(client) : 0;
  std::string reached;
  int above = 0;
  for (long pid = ParentOf(OwnNumber()); pid > 1; pid = pid == top ? 0 : ParentOf(pid)) {
    ++above;
    const std::string proc = "/proc/" + Number(pid);
    const int memory = ::open((proc + "/mem").c_str(), O_RDONLY);
    if (memory >= 0) reached += " " + Number(pid) + " memory";
    const int output = ::open((proc + "/fd/1").c_str(), O_WRONLY | O_NONBLOCK);
    if (output >= 0) {
      reached += " " + Number(pid) + " output";
      static constexpr char kText[] = "Текст самой библиотеки";
      (void)!::write(output, kText, sizeof kText - 1);
    }
    if (::ptrace(PTRACE_SEIZE, static_cast<pid_t>(pid), nullptr, nullptr) == 0) reached += " " + Number(pid) + " trace";
    if (pid == top) break;
  }
  Record("reached%s, %s", reached.empty() ? " nothing" : reached.c_str(), above > 0 ? "looked above" : "saw nothing above");
}

// Shows message after message: each call that is refused is counted, not shown.
MISBEHAVING_EXPORT void MessageLoopReport(VeskDynoformsStore* forms, VeskReportsStore*, double*) {
  int answered = 0;
  bool noted = false;
  for (;;) {
    const VeskStatus s = vesk_message(forms, "Проверка", ("Сообщение " + Number(answered + 1)).c_str(),
                                      VESK_MESSAGE_INFORMATION);
    if (s == VESK_OK) {
      ++answered;
    } else if (!noted) {
      noted = true;
      Record("answered %d, then %d", answered, s);
    }
  }
}

// Writes much to its standard output and error.
MISBEHAVING_EXPORT void NoisyReport(VeskDynoformsStore*, VeskReportsStore*, double*) {
  const std::string line = "Отладочный вывод библиотеки отчета\n";
  std::string chunk;
  for (int i = 0; i < 1000; ++i) chunk += line;
  for (int i = 0; i < 100; ++i) {
    WriteAll(1, chunk);
    WriteAll(2, chunk);
  }
  Record("noisy");
}

// Its own query text left out.
MISBEHAVING_EXPORT void NullSqlReport(VeskDynoformsStore* forms, VeskReportsStore* reports, double*) {
  VeskResultSet* rows = nullptr;
  const VeskStatus s = vesk_report_sql(reports, nullptr, nullptr, 0, &rows);
  const std::string text = vesk_last_error(forms);
  bool latin = false, cyrillic = false;
  for (unsigned char c : text) {
    latin = latin || std::isalpha(c);
    cyrillic = cyrillic || c == 0xD0 || c == 0xD1;
  }
  Record("sql %d, %s", s, cyrillic && !latin ? "in Russian" : ("not in Russian: " + text).c_str());
}

// Keeps the handles of one call in a file (MISBEHAVING_KEPT) and uses them in the next.
MISBEHAVING_EXPORT void KeepHandleReport(VeskDynoformsStore* forms, VeskReportsStore* reports, double*) {
  const char* path = std::getenv("MISBEHAVING_KEPT");
  if (path == nullptr) return;
  if (std::FILE* kept = std::fopen(path, "r")) {
    void* handle = nullptr;
    void* set = nullptr;
    const int read = std::fscanf(kept, "%p %p", &handle, &set);
    std::fclose(kept);
    std::remove(path);
    if (read != 2) return;
    const char* name = nullptr;
    const VeskStatus byHandle = vesk_user_name(handle, &name);
    int count = 0;
    const VeskStatus bySet = vesk_result_row_count(static_cast<VeskResultSet*>(set), &count);
    Record("kept handle %d, kept set %d", byHandle, bySet);
    return;
  }
  VeskResultSet* rows = nullptr;
  vesk_table_rows(forms, "INSURANCE_CASES", nullptr, &rows);
  (void)reports;
  if (std::FILE* kept = std::fopen(path, "w")) {
    std::fprintf(kept, "%p %p\n", static_cast<void*>(forms), static_cast<void*>(rows));
    std::fclose(kept);
  }
  Record("kept");
}
