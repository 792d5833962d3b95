#include "Utils/Log/Trace.h"

#include "LogTestSupport.h"
#include "Platform/Rtl/Threads.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <barrier>
#include <map>
#include <thread>

namespace {

using namespace log_test;
// Thread id and "title TAB text" of each line of the file.
std::vector<std::pair<std::uint32_t, std::string>> Records(const std::filesystem::path& file) {
  std::vector<std::pair<std::uint32_t, std::string>> records;
  for (const std::string& line : ReadLines(file)) {
    // time|tag + thread|memory|context|message
    const auto tag = line.find('|');
    const auto thread = line.find('|', tag + 5);  // the tag ends with its own bar
    const auto memory = line.find('|', thread + 1);
    const auto context = line.find('|', memory + 1);
    records.emplace_back(std::stoul(line.substr(tag + 5, thread - tag - 5)), line.substr(context + 1));
  }
  return records;
}

TEST(Utils, TraceNothingWithoutTheDebugLevel) {
  LogScope s;
  InitLog(llWarning | llError, String(), String());
  TraceStart(u"A");
  TraceStop(u"A");
  EXPECT_FALSE(std::filesystem::exists(s.Today()));
}

TEST(Utils, TraceNestedRecordsOnOneThread) {
  LogScope s;
  InitLog(llDebug, String(), String());
  TraceStart(u"A", u"ctx");
  s.clock.Advance(250);
  TraceStart(u"B");
  s.clock.Advance(1500);
  TraceStop(u"B");
  TraceStop(u"other name closes A", u"ctx");
  TraceStop(u"unmatched");  // no open trace: nothing
  const auto lines = ReadLines(s.Today());
  ASSERT_EQ(lines.size(), 4u);
  const auto message = [&](std::size_t i) { return lines[i].substr(lines[i].rfind('|') + 1); };
  EXPECT_EQ(message(0), "Start \tA");
  EXPECT_EQ(message(1), "Start \t  B");
  EXPECT_EQ(message(2), "Stop  \t  B 00:00:01.500");
  EXPECT_EQ(message(3), "Stop  \tother name closes A 00:00:01.750");
  EXPECT_NE(lines[0].find("|Dbg|"), std::string::npos);
  EXPECT_NE(lines[0].find("|ctx|Start "), std::string::npos);
  EXPECT_NE(lines[3].find("|ctx|Stop  "), std::string::npos);
}

TEST(Utils, TraceElapsedAcrossTheTickWrap) {
  LogScope s;
  rtl::ManualClock clock(EncodeDate(2025, 3, 5), 0xFFFFFF00ull);
  rtl::ScopedClock scoped(clock);
  InitLog(llDebug, String(), String());
  TraceStart(u"W");
  clock.Advance(0x200);  // the 32-bit tick wrapped meanwhile
  TraceStop(u"W");
  const auto lines = ReadLines(s.dir.Path() / "20250305.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(lines[1].rfind('|') + 1), "Stop  \tW 00:00:00.512");
}

TEST(Utils, TraceStopNamePassesThroughTheCodePage) {
  LogScope s;
  InitLog(llDebug | kLogUtf8, String(), String());
  TraceStart(u"Запись ü");
  TraceStop(u"Запись ü");
  const auto lines = ReadLines(s.Today());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(lines[0].rfind('|') + 1), "Start \t" + rtl::StringToUtf8(u"Запись ü"));
  EXPECT_EQ(lines[1].substr(lines[1].rfind('|') + 1), "Stop  \t" + rtl::StringToUtf8(u"Запись ? 00:00:00.000"));
}

TEST(Utils, TraceTwoThreadsNestIndependently) {
  LogScope s;
  InitLog(llDebug, String(), String());
  // Each phase ends with the clock moving on, so both threads see the same elapsed times.
  int phase = 0;
  std::barrier sync(2, [&]() noexcept { s.clock.Advance(++phase * 100); });
  std::map<std::uint32_t, String> names;
  std::mutex namesMutex;
  auto work = [&](String outer) {
    {
      std::lock_guard lock(namesMutex);
      names[GetCurrentThreadId()] = outer;
    }
    TraceStart(outer);
    sync.arrive_and_wait();
    TraceStart(u"Inner");
    sync.arrive_and_wait();
    TraceStop(u"Inner");
    sync.arrive_and_wait();
    TraceStop(outer);
  };
  std::thread one(work, u"One");
  std::thread two(work, u"Two");
  one.join();
  two.join();
  std::map<std::uint32_t, std::vector<std::string>> byThread;
  for (const auto& [thread, message] : Records(s.Today())) byThread[thread].push_back(message);
  ASSERT_EQ(byThread.size(), 2u);
  for (const auto& [thread, messages] : byThread) {
    const std::string outer = rtl::StringToAnsi(names.at(thread));
    EXPECT_EQ(messages, (std::vector<std::string>{"Start \t" + outer, "Start \t  Inner", "Stop  \t  Inner 00:00:00.200",
                                                  "Stop  \t" + outer + " 00:00:00.600"}));
  }
}

TEST(Utils, TraceTimerLivesWhileTracesAreOpen) {
  LogScope s;
  InitLog(llDebug, String(), String());
  const std::uint32_t self = GetCurrentThreadId();
  TraceStart(u"A");
  TraceStart(u"B");
  EXPECT_EQ(FindThreadTimer(self)->Ticks.size(), 2u);
  TraceStop(u"B");
  TraceStop(u"A");
  EXPECT_TRUE(FindThreadTimer(self)->Ticks.empty());
}

}  // namespace
