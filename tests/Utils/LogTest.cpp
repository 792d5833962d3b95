/*
 * Checks the log at two levels. Formatting tests call utils::FormatLogLine with a fixed time,
 * thread number and memory size, so whole lines can be compared byte by byte, while the WriteLog
 * tests write real files in a temporary folder and read them back as lines split at CR LF. Tests
 * of the second kind open with a LogScope, which holds the clock still, points the shared log
 * folder at its own directory, and on leaving sets the mask to 0 and the folder to empty. Mask and
 * folder can therefore be changed inside such a test without affecting the next one.
 */
#include "Utils/Log/Log.h"

#include "LogTestSupport.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/Threads.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include <sys/stat.h>

namespace {

using namespace log_test;

// The same instant at which LogScope starts its clock, so "09:15:02:047" is the expected time in
// both kinds of test. A TDateTime counts days, so kMorning + 1 is the same time on 6 March.
const TDateTime kMorning = EncodeDate(2025, 3, 5) + EncodeTime(9, 15, 2, 47);

TEST(Utils, LogLineForEachLevel) {
  struct Case {
    int level;
    std::uint32_t threadId;
    const char* expected;
  };
  // The thread number is padded to five places but never cut: 812 gets two spaces in front,
  // 1234567 keeps its seven digits. Levels 3 and 0x40 have no tag of their own and fall back to
  // inf, so the line keeps its shape.
  const Case cases[] = {
      {llInformation, 812, "09:15:02:047|inf|  812|4096|ctx|Title\tText\r\n"},
      {llWarning, 812, "09:15:02:047|Wrn|  812|4096|ctx|Title\tText\r\n"},
      {llError, 123, "09:15:02:047|Err|  123|4096|ctx|Title\tText\r\n"},
      {llDebug, 1234567, "09:15:02:047|Dbg|1234567|4096|ctx|Title\tText\r\n"},
      {llPacket, 5, "09:15:02:047|Pck|    5|4096|ctx|Title\tText\r\n"},
      {llThreads, 12345, "09:15:02:047|Thr|12345|4096|ctx|Title\tText\r\n"},
      {llDatabase, 812, "09:15:02:047|DB |  812|4096|ctx|Title\tText\r\n"},
      {3, 812, "09:15:02:047|inf|  812|4096|ctx|Title\tText\r\n"},
      {0x40, 812, "09:15:02:047|inf|  812|4096|ctx|Title\tText\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(utils::FormatLogLine(kMorning, c.level, c.threadId, 4096, u"ctx", u"Title", u"Text", false), c.expected);
  }
  // Bars are not escaped; an empty context stays empty; memory 0 when unknown.
  EXPECT_EQ(utils::FormatLogLine(kMorning, 0, 812, 0, u"", u"a|b", u"x", false), "09:15:02:047|inf|  812|0||a|b\tx\r\n");
}

TEST(Utils, LogRecordWithLineBreaksStaysOneLine) {
  struct Case {
    const char16_t* context;
    const char16_t* title;
    const char16_t* text;
    const char* expected;
  };
  // CR LF, a lone LF and a lone CR each turn into one backslash and n, so a\r\n\r\nb gets two of
  // them. Breaks at the end of the text are dropped instead: x\r\n\r\n leaves x, and a text of one
  // LF leaves nothing after the tab.
  const Case cases[] = {
      {u"", u"t", u"x\r\ny", "t\tx\\ny"},
      {u"", u"t", u"x\ny\rz", "t\tx\\ny\\nz"},
      {u"", u"t", u"a\r\n\r\nb", "t\ta\\n\\nb"},
      {u"", u"t", u"An exception raised: boom\n[1] f\nCall stack:\n[2] g\n",
       "t\tAn exception raised: boom\\n[1] f\\nCall stack:\\n[2] g"},
      {u"", u"two\nlines", u"x\r\n\r\n", "two\\nlines\tx"},
      {u"c\nd", u"t", u"x", "c\\nd|t\tx"},
      {u"", u"t", u"\n", "t\t"},
  };
  for (const Case& c : cases) {
    // The texts hold line breaks, so a failure names its case in hex.
    SCOPED_TRACE(testing_support::Hex(rtl::StringToUtf8(c.text)));
    const AnsiString line = utils::FormatLogLine(kMorning, llError, 1, 1, c.context, c.title, c.text, false);
    // For an empty context the closing bar is added here; the one case with a context carries the
    // bar in its expected text.
    EXPECT_EQ(line, std::string("09:15:02:047|Err|    1|1|") + (c.context[0] ? "" : "|") + c.expected + "\r\n");
    // The first CR or LF found must be the terminator itself, two bytes from the end, which rules
    // out a raw break anywhere earlier.
    EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 2);
  }
}

TEST(Utils, LogLineCodePages) {
  // Context, title and text follow the UTF-8 bit together: one line, one encoding. "ü" is outside 1251.
  const String title = u"Соединен";
  const String text = u"€ü";
  // The euro sign has a place in 1251, byte 0x88, while ü turns into a question mark, so one text
  // covers both a converted and a lost character.
  EXPECT_EQ(testing_support::Hex(utils::FormatLogLine(kMorning, 0, 1, 1, u"Ж", title, text, false)),
            testing_support::Hex("09:15:02:047|inf|    1|1|\xC6|\xD1\xEE\xE5\xE4\xE8\xED\xE5\xED\t\x88?\r\n"));
  EXPECT_EQ(testing_support::Hex(utils::FormatLogLine(kMorning, 0, 1, 1, u"Ж", title, text, true)),
            testing_support::Hex("09:15:02:047|inf|    1|1|" + rtl::StringToUtf8(u"Ж") + "|" + rtl::StringToUtf8(title) + "\t" +
                                 rtl::StringToUtf8(text) + "\r\n"));
}

TEST(Utils, LogWrittenLineCarriesThreadAndMemory) {
  LogScope s;
  // The mask has to include llWarning, because mask 0 lets only level 0 through.
  InitLog(llWarning, String(), String());
  WriteLog(u"Соединен с сервером", u"text", llWarning, u"ctx");
  const auto lines = ReadLines(s.Today());
  ASSERT_EQ(lines.size(), 1u);
  // WriteLog runs on this thread, so its number is known here; it is padded to five places as in
  // the formatter.
  const std::string tid = rtl::StringToAnsi(Format(u"%5d", {GetCurrentThreadId()}));
  std::smatch m;
  // The memory size cannot be predicted, so it is captured as digits and only checked to be above
  // 0. The match keeps iterators into lines[0], so lines must live as long as m is used.
  ASSERT_TRUE(
      std::regex_match(lines[0], m, std::regex("09:15:02:047\\|Wrn\\|" + tid + "\\|([0-9]+)\\|ctx\\|(.*)\ttext")))
      << lines[0];
  EXPECT_GT(std::stoull(m[1]), 0u);
  EXPECT_EQ(m[2], rtl::StringToAnsi(u"Соединен с сервером"));
}

TEST(Utils, LogMaskDecidesWhatIsWritten) {
  LogScope s;
  struct Case {
    int mask;
    int level;
    bool written;
  };
  // Level 0 passes whatever the mask; other levels need a bit in common with it. Masks 0x41 and
  // 0x81 share bit 1, yet only 0x81 lets a warning through, so the bit that counts for a warning
  // is 0x80.
  const Case cases[] = {
      {0, llInformation, true}, {0, llWarning, false},          {0x40, llInformation, false},
      {0x41, llWarning, false}, {0x81, llWarning, true},        {7, llDebug, true},
      {7, llPacket, false},     {llDatabase, llDatabase, true}, {0x100, llInformation, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    SCOPED_TRACE(c.level);
    InitLog(c.mask, String(), String());
    // A file left by the previous case would make the existence check true for a record that was
    // not written.
    std::filesystem::remove(s.Today());
    WriteLog(u"t", u"x", c.level);
    EXPECT_EQ(std::filesystem::exists(s.Today()), c.written);
    EXPECT_EQ(IsLogLevelEnabled(c.level), c.level == 0 || (c.level & c.mask) != 0);
  }
}

TEST(Utils, LogUtf8BitChangesTheWholeRecord) {
  LogScope s;
  InitLog(0x100, String(), String());
  WriteLog(u"Заголовок", u"ü", 0, u"Ж");
  // The mask changes between two writes to the same file. Each record takes the encoding in force
  // when it is written, so one file can hold UTF-8 and 1251 lines together.
  InitLog(0, String(), String());
  WriteLog(u"Заголовок", u"ü", 0, u"Ж");
  const auto lines = ReadLines(s.Today());
  ASSERT_EQ(lines.size(), 2u);
  const std::string utf8Context = "|" + rtl::StringToUtf8(u"Ж") + "|";
  // Both positions are asserted first, since substr throws when given npos.
  ASSERT_NE(lines[0].find(utf8Context), std::string::npos);
  ASSERT_NE(lines[1].find("|\xC6|"), std::string::npos);
  // Comparison starts at the context because the thread number and memory size before it vary. The
  // letter ü is C3 BC in UTF-8 and a question mark in 1251.
  EXPECT_EQ(lines[0].substr(lines[0].find(utf8Context)), utf8Context + rtl::StringToUtf8(u"Заголовок") + "\t\xC3\xBC");
  EXPECT_EQ(lines[1].substr(lines[1].find("|\xC6|")), "|\xC6|" + rtl::StringToAnsi(u"Заголовок") + "\t?");
  // No byte order mark is put at the start, even though the first record is UTF-8.
  EXPECT_NE(ReadBytes(s.Today()).substr(0, 3), "\xEF\xBB\xBF");
}

TEST(Utils, LogDailyFileAndPrefix) {
  LogScope s;
  s.clock.SetNow(EncodeDate(2025, 3, 5) + EncodeTime(23, 59, 59, 999));
  WriteLog(u"before", u"", 0);
  // A prefix leads to a file of its own, so this record must not count among the lines of
  // 20250305.log.
  WriteLog(u"packet", u"", 0, String(), u"Pck_");
  // One step is a millisecond: 23:59:59:999 becomes 00:00:00:000, and the next record belongs to
  // the file of 6 March.
  s.clock.Advance(1);
  WriteLog(u"after", u"", 0);
  const auto before = ReadLines(s.dir.Path() / "20250305.log");
  const auto after = ReadLines(s.dir.Path() / "20250306.log");
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(before[0].substr(0, 13), "23:59:59:999|");
  EXPECT_EQ(after[0].substr(0, 13), "00:00:00:000|");
  EXPECT_EQ(ReadLines(s.dir.Path() / "Pck_20250305.log").size(), 1u);
  EXPECT_EQ(GetLogFileName(u"Pck_"), S(s.dir.Path() / "Pck_20250306.log"));
}

TEST(Utils, LogFileNameCreatesTheFolder) {
  LogScope s;
  // Neither level exists yet. Both must be there at the end although no record has been written.
  const auto folder = s.dir.Path() / "a" / "b";
  SetLogFolder(S(folder));
  EXPECT_EQ(GetLogFolder(), S(folder));
  EXPECT_EQ(GetLogFileName(), S(folder / "20250305.log"));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(Utils, LogFailedWritesAreSilentAndDoNotBlock) {
  LogScope s;
  // A folder that cannot be made (a file stands in its path).
  std::ofstream(s.dir.Path() / "file") << "x";
  SetLogFolder(S(s.dir.Path() / "file" / "log"));
  EXPECT_NO_THROW(WriteLog(u"lost", u"", 0));
  EXPECT_NO_THROW(GetLogFileName());
  // Today's file is a folder, or a FIFO without a reader.
  SetLogFolder(S(s.dir.Path()));
  std::filesystem::create_directory(s.Today());
  EXPECT_NO_THROW(WriteLog(u"lost", u"", 0));
  std::filesystem::remove(s.Today());
  // Opening a FIFO for writing normally waits for a reader, so a log that opened it that way would
  // hang this test instead of failing it.
  ASSERT_EQ(::mkfifo(s.Today().c_str(), 0600), 0);
  EXPECT_NO_THROW(WriteLog(u"lost", u"", 0));
  // The program goes on writing once the file can be written again.
  std::filesystem::remove(s.Today());
  WriteLog(u"kept", u"", 0);
  // One line only: records lost earlier are dropped, not held back and written later.
  EXPECT_EQ(ReadLines(s.Today()).size(), 1u);
}

TEST(Utils, LogFileAndFolderMayGoWhileTheProgramRuns) {
  LogScope s;
  const auto folder = s.dir.Path() / "logs";
  SetLogFolder(S(folder));
  const auto today = folder / "20250305.log";
  // ASSERT_EQ returns from this lambda only, so the steps after a failed check still run. With an
  // empty context the line has two bars in a row, and what follows them is the title, a tab and
  // the empty text, such as "first\t".
  const auto only = [&](const fs::path& file, const std::string& title) {
    const auto lines = ReadLines(file);
    ASSERT_EQ(lines.size(), 1u) << file;
    EXPECT_EQ(lines[0].substr(lines[0].find("||") + 2), title + "\t");
  };
  // Each line is in the file when the call returns; the folder is made for the first.
  WriteLog(u"first", u"", 0);
  only(today, "first");
  // A file moved away keeps what it had; the next line starts a new one.
  fs::rename(today, s.dir.Path() / "moved.log");
  WriteLog(u"second", u"", 0);
  only(s.dir.Path() / "moved.log", "first");
  only(today, "second");
  // A folder removed while the program runs is made again.
  fs::remove_all(folder);
  WriteLog(u"third", u"", 0);
  only(today, "third");
  // So is a folder under it, for another prefix on another day.
  SetLogFolder(S(folder / "deeper"));
  // Adding 1 moves the clock a whole day, hence 20250306 in the file name below.
  s.clock.SetNow(kMorning + 1);
  WriteLog(u"fourth", u"", 0, String(), u"Pck_");
  only(folder / "deeper" / "Pck_20250306.log", "fourth");
}

TEST(Utils, LogUnhandledErrorRecord) {
  LogScope s;
  InitLog(llError, String(), String());
  LogUnhandledError(u"Main window freezing detected\n");
  const auto lines = ReadLines(s.Today());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("|Err|"), std::string::npos);
  // The record has an empty context and the title Error, and the line break that ended the message
  // is gone.
  EXPECT_EQ(lines[0].substr(lines[0].find("||Error\t")), "||Error\tMain window freezing detected");
  // Errors are not written when the mask leaves them out.
  InitLog(0, String(), String());
  LogUnhandledError(u"x");
  // Still the one line from before, so the second error added nothing.
  EXPECT_EQ(ReadLines(s.Today()).size(), 1u);
}

TEST(Utils, LogConcurrentRecordsStayWholeLines) {
  LogScope s;
  constexpr int kThreads = 4;
  constexpr int kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i)
        WriteLog(u"thread " + IntToStr(t), StringOfChar(u'a' + t, 300) + IntToStr(i), 0);
    });
  for (auto& th : threads) th.join();
  const auto lines = ReadLines(s.Today());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRecords));
  // The back reference asks for 299 more copies of the first letter. The check in the loop then
  // ties letter to digit: thread 2 must go with c. The order of records is left open.
  const std::regex shape("09:15:02:047\\|inf\\|[ 0-9]{5,}\\|[0-9]+\\|\\|thread ([0-9])\t([a-d])\\2{299}[0-9]+");
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    EXPECT_EQ(m[1].str()[0] - '0', m[2].str()[0] - 'a');
  }
}

TEST(Utils, DefaultLogFolderChoice) {
  TempDir dir;
  const auto user = dir.Path() / "home";
  // The per-user folder's "log", whatever the program's folder allows.
  EXPECT_EQ(utils::DefaultLogFolder(S(user)), S(user / "log"));
  // Until a folder is set, the log takes that choice for the user's folder.
  rtl::SetUserDataDir(S(user));
  // An empty folder drops any earlier setting, so the default choice is what GetLogFolder reports.
  SetLogFolder(String());
  EXPECT_EQ(GetLogFolder(), S(user / "log"));
  // The setting is shared and its directory goes away with dir, so it is cleared before the test
  // ends.
  rtl::SetUserDataDir(String());
}

}  // namespace
