// The program-file update: where the new file comes from, how it is checked, dated and saved, and
// how it replaces the program once the program has ended.

#include "ConnectionsManager/ProgramUpdate.h"
#include "ConnectionsManager/VersionUpdate.h"
#include "MessageTable.h"
#include "Transport/ClientExceptions.h"
#include "UpdateTestSupport.h"
#include "Utils/Metadata/MessageUtils.h"

#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

namespace {

using namespace update_test;

// The static local reads the file on the first call and keeps it for the whole run. Callers get a
// reference to the shared copy, so a test that needs other bytes builds a new string, as the
// restart test does by appending to it.
const std::string& ProbeBytes() {
  static const std::string bytes = ReadFile(UPDATE_PROBE);
  return bytes;
}

// A program of this machine for the tests that check, save and copy one without running it.
const std::string& StandInBytes() {
  static const std::string bytes = ReadFile(UPDATE_STAND_IN);
  return bytes;
}

// The text stays 512 bytes long, because four bytes replace four. The explicit length 4 keeps the
// two NULs of the signature, which a string built from the plain literal would lose.
std::string WindowsProgram() {
  std::string bytes(512, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes.replace(0x80, 4, std::string("PE\0\0", 4));
  return bytes;
}

// TDateTime counts days, so a second is 1/86400 of one: Seconds(1) is about 0.0000116. Without the
// division an offset of 2 would mean two days.
TDateTime Seconds(double s) { return s / 86400.0; }

// The date travels beside the bytes as a value of its own, so a test can pair refused bytes with a
// newer date and know that the date was not the reason.
AnsiString NewVersionAnswer(const std::string& bytes, TDateTime date) {
  return Packet([&](TPacker& p) {
    p.AddBlob(u"File_Buffer", bytes);
    p.AddDateTime(u"File_Date", date);
  });
}

TDateTime DateOf(const fs::path& file) {
  TDateTime time = 0;
  // A fatal ASSERT cannot be used in a function that returns a value. A failed read is therefore
  // recorded here and the caller still gets a time to compare.
  EXPECT_TRUE(connections::GetFileLastWriteTime(rtl::Utf8ToString(file.string()), time));
  return time;
}

TEST_F(ConnectionsManager, SettingsChooseWhereTheNewFileComesFrom) {
  TempDir network;
  WriteFile(network.Path() / "vesk-client", StandInBytes());
  // One whole day later than the program, so the network case cannot be turned down for its date.
  ASSERT_TRUE(connections::SetFileLastWriteTime(network / "vesk-client", kProgramDate + 1));
  const String share = rtl::Utf8ToString(network.Path().string());
  struct Case {
    String automatic;
    String networkPath;
    bool writable;
    const char* action;  // "write 1", "server", "network" or "none"
  };
  const Case cases[] = {
      {u"", u"", true, "write 1"},      {u"", share, true, "write 1"},     {u"0", u"", true, "none"},
      {u"1", u"", true, "server"},      {u"1", share, true, "server"},     {u"0", share, true, "network"},
      {u"2", share, true, "none"},      {u"1", u"", false, "none"},        {u"0", share, false, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.automatic + u"|" + c.networkPath) + (c.writable ? "" : " read-only"));
    // A fresh session drops the requests recorded by the case before, so the count below belongs
    // to this case alone.
    session_ = FakeSession();
    settings_->Write(connections::kAutomaticGetNewVersion, c.automatic);
    settings_->Write(connections::kNetworkUpdatePath, c.networkPath);
    // The answer is ready in every case, even where no request is expected. A missing file then
    // follows from the settings or the folder, not from a server with nothing to give.
    session_.newVersionAnswer = NewVersionAnswer(StandInBytes(), kProgramDate + 1);
    connections::TVersionUpdate updater = Updater();
    // A folder that nobody may write, root included.
    if (!c.writable) updater.ProgramPath = u"/proc/vesk-client";
    updater.CheckForNewVersion();
    const std::string action = c.action;
    EXPECT_EQ(settings_->Read(connections::kAutomaticGetNewVersion, false), action == "write 1" ? u"1" : c.automatic);
    EXPECT_EQ(session_.newVersionRequests.size(), action == "server" ? 1u : 0u);
    EXPECT_EQ(fs::exists(NewFile()), action == "server" || action == "network");
    // The pending state and the file on disk have to agree in every case, whether or not something
    // was fetched.
    EXPECT_EQ(connections::NewProgramFilePending(), fs::exists(NewFile()));
    // The next case may expect no new file, so what this one saved has to go first.
    connections::DiscardNewProgramFile();
  }
}

TEST_F(ConnectionsManager, ServerFileIsCheckedAndDatedOneSecondLater) {
  connections::TVersionUpdate updater = Updater();
  // Nothing newer: nothing written.
  session_.newVersionAnswer.clear();
  EXPECT_FALSE(updater.DownloadNewVersion(program_));
  EXPECT_FALSE(fs::exists(NewFile()));
  ASSERT_EQ(session_.newVersionRequests.size(), 1u);
  // The packer is given a pointer to this text, so the text is a named local that lives as long as
  // the packer.
  AnsiString request = session_.newVersionRequests[0];
  TPacker sent(&request);
  EXPECT_EQ(sent.GetString(u"File_Name"), u"vesk-client");
  EXPECT_EQ(sent.GetString(u"File_Version"), u"1.0.0.1");
  EXPECT_NEAR(sent.GetDateTime(u"File_Date"), kProgramDate, Seconds(0.001));

  // Not for this machine, or not a program at all: refused, nothing left.
  for (const std::string& bytes : {WindowsProgram(), std::string("#!/bin/sh\nrm -rf ~\n"), StandInBytes().substr(0, 20)}) {
    // Each refused file comes with a date a day newer than the program, so only its content can be
    // the cause. The 20-byte piece starts as a real program does but ends inside the ELF header.
    session_.newVersionAnswer = NewVersionAnswer(bytes, kProgramDate + 1);
    EXPECT_FALSE(updater.DownloadNewVersion(program_));
    EXPECT_FALSE(fs::exists(NewFile()));
    EXPECT_FALSE(connections::NewProgramFilePending());
  }
  // The distance between the iterators is the number of entries in the folder: only the program is
  // left. A forgotten temporary file of any name would make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 1);

  const TDateTime serverDate = kProgramDate + 2;
  session_.newVersionAnswer = NewVersionAnswer(StandInBytes(), serverDate);
  EXPECT_TRUE(updater.DownloadNewVersion(program_));
  EXPECT_TRUE(ReadFile(NewFile()) == StandInBytes());
  // With a server date two days after the program's, the saved file is dated two days and one
  // second after it. The 2 ms tolerance is far below that added second, so leaving it out would
  // fail.
  EXPECT_NEAR(DateOf(NewFile()), serverDate + Seconds(1), Seconds(0.002));
  EXPECT_EQ(fs::status(NewFile()).permissions(), fs::perms(0750));
  EXPECT_TRUE(connections::NewProgramFilePending());
  // The program and its new file, and no temporary file beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 2);
}

TEST_F(ConnectionsManager, NetworkCopyNeedsALaterRoundedDate) {
  TempDir network;
  const String share = rtl::Utf8ToString(network.Path().string());
  settings_->Write(connections::kNetworkUpdatePath, share);
  connections::TVersionUpdate updater = Updater();

  // Missing on the share: the user is told.
  {
    vcl::TUiScript ui;
    EXPECT_FALSE(updater.CopyNewVersionFromNetwork(program_));
    ASSERT_EQ(ui.Shown().size(), 1u);
    EXPECT_EQ(ui.Shown()[0].Request.Text, u"Файл с новой версией по указанному пути не обнаружен!");
    EXPECT_EQ(ui.Shown()[0].Request.Caption, u"Неверно указан путь автоматического обновления");
    EXPECT_EQ(ui.Shown()[0].Request.Flags, MB_ICONERROR);
  }

  WriteFile(network.Path() / "vesk-client", StandInBytes());
  struct Case {
    double offsetSeconds;
    bool copied;
  };
  // 0.00001 day is 0.864 s: 0.3 s rounds to the same value, 0.5 s to the next one.
  for (const Case c : {Case{-5, false}, Case{0, false}, Case{0.3, false}, Case{0.5, true}, Case{2, true}}) {
    SCOPED_TRACE(c.offsetSeconds);
    // In steps of 0.864 s from the program's date, 0.3 s is 0.35 and rounds to 0, 0.5 s is 0.58
    // and rounds to 1, and 2 s is 2.3 and rounds to 2. The case of -5 s falls about six steps
    // earlier.
    const TDateTime sourceDate = kProgramDate + Seconds(c.offsetSeconds);
    ASSERT_TRUE(connections::SetFileLastWriteTime(network / "vesk-client", sourceDate));
    EXPECT_EQ(updater.CopyNewVersionFromNetwork(program_), c.copied);
    EXPECT_EQ(fs::exists(NewFile()), c.copied);
    if (c.copied) {
      EXPECT_TRUE(ReadFile(NewFile()) == StandInBytes());
      // A network copy keeps the date of its source, without the second that a server file gets.
      EXPECT_NEAR(DateOf(NewFile()), sourceDate, Seconds(0.002));
    }
    connections::DiscardNewProgramFile();
  }
}

TEST_F(ConnectionsManager, NativeExecutablesOnly) {
  std::string relocatable = StandInBytes().substr(0, 64);
  // The header is copied out, changed and copied back with memcpy, since a string's buffer may not
  // be accessed as a header structure. The 64 bytes taken above hold the whole header of a 64-bit
  // ELF file.
  ElfW(Ehdr) header;
  std::memcpy(&header, relocatable.data(), sizeof header);
  // An object file for this very machine: only the type sets it apart from a program.
  header.e_type = ET_REL;
  std::memcpy(relocatable.data(), &header, sizeof header);
  std::string otherMachine = StandInBytes().substr(0, 64);
  // The type goes back to one that programs can have, so the machine alone is wrong in this
  // header.
  header.e_type = ET_DYN;
  header.e_machine = header.e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
  std::memcpy(otherMachine.data(), &header, sizeof header);

  EXPECT_TRUE(connections::IsNativeExecutable(StandInBytes()));
  for (const std::string& bytes :
       {WindowsProgram(), relocatable, otherMachine, StandInBytes().substr(0, 40), std::string(), std::string("\x7F" "ELF")})
    EXPECT_FALSE(connections::IsNativeExecutable(bytes));
}

TEST_F(ConnectionsManager, ReplacementNeedsYesAndTheSavedBytes) {
  const std::string program = ReadFile(PathOf(program_));
  struct Case {
    const char* name;
    int answer;
    bool alter;
  };
  for (const Case c : {Case{"no", IDNO, false}, Case{"altered", IDYES, true}}) {
    SCOPED_TRACE(c.name);
    // Each case saves again, because the install attempt of the case before removed the file and
    // cleared the pending state.
    ASSERT_TRUE(connections::SaveNewProgramFile(program_, StandInBytes()));
    if (c.alter) {
      // Opening for both reading and writing keeps the content, so one byte at offset 1000 changes
      // and the length does not. The stream closes at the end of this block, which puts the byte
      // on disk before the install looks.
      std::fstream file(NewFile(), std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(1000);
      file.put('\x55');
    }
    vcl::TUiScript ui;
    ui.Answer(c.answer);
    EXPECT_FALSE(connections::InstallNewProgramFile({rtl::StringToUtf8(program_), "/TABLEID:5"}));
    // One message in both cases, the question itself: the altered file is turned down after the
    // yes without a second message.
    EXPECT_EQ(ui.Shown().size(), 1u);
    EXPECT_FALSE(fs::exists(NewFile()));
    EXPECT_FALSE(connections::NewProgramFilePending());
    EXPECT_EQ(ReadFile(PathOf(program_)), program);
  }
  // Nothing saved in this run: nothing asked, even with a ".new" file in place.
  WriteFile(NewFile(), StandInBytes());
  vcl::TUiScript ui;
  // WriteFile bypasses SaveNewProgramFile, so the file exists but nothing is pending, and the
  // pending state is what decides.
  EXPECT_FALSE(connections::InstallNewProgramFile({rtl::StringToUtf8(program_)}));
  EXPECT_TRUE(ui.Shown().empty());
  EXPECT_EQ(ReadFile(PathOf(program_)), program);
}

TEST_F(ConnectionsManager, LinksPlantedBesideTheProgramAreNeverFollowed) {
  const std::string program = ReadFile(PathOf(program_));
  TempDir elsewhere;
  const fs::path victim = elsewhere.Path() / "victim";
  WriteFile(victim, "precious");
  // A link under the temporary name: the save writes a file of its own, the target stays.
  fs::path part = NewFile();
  part += ".part";
  // A save that simply opened this name for writing would go through the link and overwrite
  // "precious".
  fs::create_symlink(victim, part);
  ASSERT_TRUE(connections::SaveNewProgramFile(program_, StandInBytes()));
  EXPECT_EQ(ReadFile(victim), "precious");
  // symlink_status looks at the link itself, so a link left behind would be found even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
  EXPECT_FALSE(fs::is_symlink(NewFile()));
  EXPECT_TRUE(ReadFile(NewFile()) == StandInBytes());

  // The saved file swapped for a link to the same bytes elsewhere, which could change after the
  // check: not installed, the program stays.
  const fs::path twin = elsewhere.Path() / "twin";
  WriteFile(twin, StandInBytes());
  // The swap comes after the save, so the update is still pending and the install gets as far as
  // looking at the file. The bytes match and the answer is yes, which leaves the link as the only
  // ground for refusal.
  fs::remove(NewFile());
  fs::create_symlink(twin, NewFile());
  vcl::TUiScript ui;
  ui.Answer(IDYES);
  EXPECT_FALSE(connections::InstallNewProgramFile({rtl::StringToUtf8(program_)}));
  EXPECT_FALSE(fs::is_symlink(PathOf(program_)));
  EXPECT_EQ(ReadFile(PathOf(program_)), program);
  EXPECT_FALSE(connections::NewProgramFilePending());
}

// A copy of a small program saves its successor, is replaced by it and started again; the
// arguments reach the new program exactly, shell characters included.
TEST_F(ConnectionsManager, ReplacementRestartsTheProgramWithTheSameArguments) {
  TempDir dir;
  const fs::path program = dir.Path() / "vesk client";
  fs::copy_file(UPDATE_PROBE, program);
  fs::permissions(program, fs::perms(0755));
  // Bytes after the end of an ELF image do not stop it from running. The successor behaves like
  // the probe, yet its content shows whether the program was replaced.
  const std::string successor = ProbeBytes() + "successor";
  WriteFile(dir.Path() / "successor.bin", successor);
  const fs::path out = dir.Path() / "arguments.txt";

  // A shell would split, expand or redirect these: ">made" would create a file, "$(id)" would run
  // a command. The empty last argument is there because it is easily lost when arguments are
  // joined into one line.
  const std::vector<std::string> args = {program.string(), "a b", "x&y", "p|q", ">made", "/PARAMS:c d;$(id)", ""};
  const std::vector<std::string> env = {"PROBE_OUT=" + out.string(),
                                        "PROBE_NEW_FROM=" + (dir.Path() / "successor.bin").string(),
                                        "PROBE_TAG=first", "VESK_USER_DIR=" + dir.Path().string(),
                                        "PATH=/usr/bin:/bin"};
  // The arrays point into the strings of args and env, so neither vector may change before execve.
  // Both arrays must end with a null pointer.
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Built before the fork, so the child allocates nothing and makes only system calls until it is
  // replaced or exits.
  const std::string folder = dir.Path().string();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir(folder.c_str()) == 0) ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  // The output is read right after this wait, so both the first run and the restarted one must be
  // finished when this process ends.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // A 127 here means that chdir or execve failed and the program never ran.
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::string expected;
  for (const char* tag : {"first", "restarted"}) {
    // Starts at 1 to skip the program's path. Each run writes six argument lines, the last one
    // empty, and then its tag, so the file holds 14 lines in all.
    for (std::size_t i = 1; i < args.size(); ++i) expected += args[i] + "\n";
    expected += std::string("-- ") + tag + "\n";
  }
  EXPECT_EQ(ReadFile(out), expected);
  EXPECT_TRUE(ReadFile(program) == successor);
  EXPECT_FALSE(fs::exists(dir.Path() / "vesk client.new"));
  // The child runs in this folder, so a ">made" that reached a shell would leave its file here.
  EXPECT_FALSE(fs::exists(dir.Path() / "made"));
}

TEST_F(ConnectionsManager, FetchFailuresAreShownAndRepeatsBounded) {
  const auto messages = testing_support::MakeMessages({{-100, u"Общая ошибка"}, {-1, u"Ошибка"}});
  TMessageUtils utils(messages.get());
  MU = &utils;
  // Declared after utils, so it is destroyed first: MU is cleared before the object it points to
  // goes away, also when an ASSERT leaves the test early.
  struct RestoreMu {
    ~RestoreMu() { MU = nullptr; }
  } restore;
  struct Case {
    const char* name;
    // Exception pointers let one list hold failures of unrelated types, each thrown later with its
    // own type.
    std::vector<std::exception_ptr> failures;
    // When true, the last failure stays in the session and meets every further call, which stands
    // for a server that never recovers.
    bool keepLast;
    std::size_t calls;
    int reLogons;
    bool saved;
    String lastText;  // the last message shown; empty: none
  };
  // The cases use two codes: 103 leads to a new logon and another call, 105 ends the attempt after
  // one call without a logon.
  const auto security = [](int code) { return std::make_exception_ptr(SecurityException(code, u"refused")); };
  const Case cases[] = {
      // A re-logon, then the call again, which succeeds.
      {"relogon once", {security(103)}, false, 2, 1, true, String()},
      // A server that keeps refusing is not called forever.
      {"relogon bounded", {security(103)}, true, 4, 4, false, String()},
      {"give up", {security(105)}, false, 1, 0, false, String()},
      {"unknown", {std::make_exception_ptr(UnknownException(7, u"Нет файла"))}, false, 1, 0, false, u"Нет файла"},
      {"internal", {std::make_exception_ptr(InternalException("Ice::ConnectionLostException", u"lost"))}, false, 1, 0,
       false, String()},
      {"other", {std::make_exception_ptr(OtherException(kOtherExceptionText))}, false, 1, 0, false, u"Общая ошибка"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_ = FakeSession();
    session_.newVersionAnswer = NewVersionAnswer(StandInBytes(), kProgramDate + 1);
    session_.newVersionFailures.assign(c.failures.begin(), c.failures.end());
    session_.keepLastFailure = c.keepLast;
    vcl::TUiScript ui;
    connections::TVersionUpdate updater = Updater();
    EXPECT_EQ(updater.DownloadNewVersion(program_), c.saved);
    // In the bounded case four calls go with four logons, so the last refused call is followed by
    // a logon too, but not by a fifth call.
    EXPECT_EQ(session_.newVersionRequests.size(), c.calls);
    EXPECT_EQ(session_.reLogons, c.reLogons);
    EXPECT_EQ(fs::exists(NewFile()), c.saved);
    // An empty lastText only means that this check is skipped. That nothing at all was shown is
    // asserted for the "internal" case alone.
    if (!c.lastText.empty()) {
      ASSERT_FALSE(ui.Shown().empty());
      EXPECT_EQ(ui.Shown().back().Request.Text, c.lastText);
    }
    // A transport failure shows nothing.
    if (std::string(c.name) == "internal") {
      EXPECT_TRUE(ui.Shown().empty());
    }
    connections::DiscardNewProgramFile();
  }
}

}  // namespace

