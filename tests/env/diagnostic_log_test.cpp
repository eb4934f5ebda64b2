#include "env/diagnostic_log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/text.h"
#include "agent/fixed_clock.h"
#include "agent/memory_log_file.h"
#include "seams/diagnostic_log.h"
#include "threading/locker_std.h"

namespace halden {
namespace {

using testing::FixedClock;

struct LoggerFixture : ::testing::Test {
  MemoryLogFile file;
  StdLocker lock;
  FixedClock clock{{2024, 3, 5, 14, 7, 9, 42}};
  DiagnosticLogger logger{file, lock, clock};

  void Open() { ASSERT_TRUE(logger.OpenLogFile(u"C:\\log\\x.log")); }
  std::string Text() { return Utf16ToUtf8(file.Text()); }
};

TEST_F(LoggerFixture, NewFileStartsWithByteOrderMarkThenTheLine) {
  Open();
  logger.Log(kLogTrace, u"x");
  ASSERT_GE(file.bytes.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(file.bytes[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(file.bytes[1]), 0xFE);
  EXPECT_EQ(Text(), "[2024-03-05 14:07:09:042][TRACE] x\r\n");
}

TEST_F(LoggerFixture, ExistingFileGetsNoSecondMark) {
  file.bytes = std::string("\xFF\xFE", 2) + std::string("a\0", 2);
  Open();
  logger.Log(kLogError, u"y");
  EXPECT_EQ(file.bytes.substr(0, 4), std::string("\xFF\xFE" "a\0", 4));
  EXPECT_EQ(file.bytes.find(std::string("\xFF\xFE", 2), 2), std::string::npos);
}

TEST_F(LoggerFixture, LevelsAndTheirNames) {
  Open();
  struct Case {
    std::int32_t level;
    const char* written;  // null: dropped
  };
  const Case cases[] = {
      {-1, nullptr}, {0, nullptr}, {1, nullptr},    {2, "TRACE"}, {3, "WARNING"},
      {4, "ERROR"},  {5, "FATAL"}, {6, "INFO"},     {7, "INFO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    const std::size_t before = file.bytes.size();
    logger.Log(c.level, u"m");
    if (!c.written) {
      EXPECT_EQ(file.bytes.size(), before);
    } else {
      const std::string line = Utf16ToUtf8(file.Text()).substr((before - 2) / 2);
      EXPECT_EQ(line, std::string("[2024-03-05 14:07:09:042][") + c.written + "] m\r\n");
    }
  }
}

TEST_F(LoggerFixture, NothingIsWrittenWithoutFileOrFormat) {
  logger.Log(kLogError, u"before open");
  EXPECT_TRUE(file.bytes.empty());
  Open();
  logger.Log(kLogError, nullptr);
  EXPECT_EQ(file.bytes.size(), 2u);
  logger.SetEnabled(false);
  logger.Log(kLogError, u"disabled");
  EXPECT_EQ(file.bytes.size(), 2u);
  logger.SetEnabled(true);
  logger.Close();
  logger.Log(kLogError, u"after close");
  EXPECT_EQ(file.bytes.size(), 2u);
}

TEST_F(LoggerFixture, FailedOpenLeavesNoFile) {
  file.refuse_open = true;
  EXPECT_FALSE(logger.OpenLogFile(u"C:\\x.log"));
  EXPECT_FALSE(logger.OpenLogFile(u""));
  logger.Log(kLogError, u"lost");
  EXPECT_TRUE(file.bytes.empty());
}

TEST_F(LoggerFixture, CapCutsBackToTheMarkOnlyWhenLarger) {
  file.bytes = std::string("\xFF\xFE", 2) + std::string(DiagnosticLogger::kSizeLimit - 2, 'a');
  Open();
  logger.Log(kLogTrace, u"at limit");
  EXPECT_EQ(file.truncations, 0);
  EXPECT_GT(file.bytes.size(), DiagnosticLogger::kSizeLimit);
  logger.Log(kLogTrace, u"cut");
  EXPECT_EQ(file.truncations, 1);
  EXPECT_EQ(file.bytes.substr(0, 2), std::string("\xFF\xFE", 2));
  EXPECT_EQ(Text(), "[2024-03-05 14:07:09:042][TRACE] cut\r\n");
}

// The size the cap is tested against follows the logger's own lines: the
// line that takes the file past the limit is written, the next one cuts.
TEST_F(LoggerFixture, CapFollowsTheBytesEachWriteReports) {
  constexpr std::size_t kLine = 72;  // "[2024-03-05 14:07:09:042][TRACE] x\r\n" in bytes
  struct Case {
    const char* name;
    std::size_t below_limit;  // the file's size at open, under the limit by this much
    std::size_t write_limit;  // bytes the file takes per write
    std::vector<int> truncations;  // after each line
  };
  const Case cases[] = {
      {"two lines reach the limit, the fourth cuts", 2 * kLine, kLine, {0, 0, 0, 1}},
      {"one byte short of two lines", 2 * kLine - 1, kLine, {0, 0, 1, 1}},
      {"exactly at the limit after one line", kLine, kLine, {0, 0, 1, 1}},
      {"just past the limit after one line", kLine - 1, kLine, {0, 1, 1, 1}},
      {"short writes count what they wrote", 10, 4, {0, 0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryLogFile f;
    DiagnosticLogger l{f, lock, clock};
    f.bytes = std::string("\xFF\xFE", 2) + std::string(DiagnosticLogger::kSizeLimit - 2 - c.below_limit, 'a');
    ASSERT_TRUE(l.OpenLogFile(u"C:\\log\\x.log"));
    f.write_limit = c.write_limit;
    for (std::size_t i = 0; i < c.truncations.size(); ++i) {
      SCOPED_TRACE(i);
      l.Log(kLogTrace, u"x");
      EXPECT_EQ(f.truncations, c.truncations[i]);
    }
    EXPECT_EQ(f.bytes.substr(0, 2), std::string("\xFF\xFE", 2));
  }
}

TEST_F(LoggerFixture, SizeIsAskedAtOpenAndAtACutOnly) {
  file.bytes = std::string("\xFF\xFE", 2) + std::string(DiagnosticLogger::kSizeLimit - 2, 'a');
  Open();
  const int at_open = file.size_queries;
  for (int i = 0; i < 5; ++i) logger.Log(kLogTrace, u"line %d", i);
  EXPECT_EQ(file.truncations, 1);
  EXPECT_EQ(file.size_queries, at_open + 1);
  EXPECT_EQ(Text(), "[2024-03-05 14:07:09:042][TRACE] line 1\r\n"
                    "[2024-03-05 14:07:09:042][TRACE] line 2\r\n"
                    "[2024-03-05 14:07:09:042][TRACE] line 3\r\n"
                    "[2024-03-05 14:07:09:042][TRACE] line 4\r\n");
}

// A file whose size cannot be read gets no mark and is never cut; the
// logger asks again per line, and cuts once the answer comes.
TEST_F(LoggerFixture, UnknownSizeIsAskedForAgain) {
  file.bytes = std::string(DiagnosticLogger::kSizeLimit + 1, 'a');
  file.refuse_size = true;
  Open();
  logger.Log(kLogTrace, u"kept");
  EXPECT_EQ(file.truncations, 0);
  EXPECT_EQ(file.bytes.size(), DiagnosticLogger::kSizeLimit + 1 + 78);
  file.refuse_size = false;
  logger.Log(kLogTrace, u"after");
  EXPECT_EQ(file.truncations, 1);
  EXPECT_EQ(file.bytes.size(), 2u + 80u);
}

TEST_F(LoggerFixture, LongArgumentIsWrittenWhole) {
  Open();
  const std::u16string big(10000, u'\u4e2d');
  logger.Log(kLogTrace, u"%s|", big);
  const std::u16string text = file.Text();
  EXPECT_EQ(text.size(), 33u + 10000u + 3u);
  EXPECT_EQ(text.substr(33, 10000), big);
}

TEST_F(LoggerFixture, ConcurrentLinesLandWhole) {
  Open();
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i) logger.Log(kLogTrace, u"thread %d line %d end", t, i);
    });
  }
  for (auto& th : threads) th.join();
  const std::string text = Text();
  std::size_t lines = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(pos, end - pos);
    EXPECT_EQ(line.rfind("[2024-03-05 14:07:09:042][TRACE] thread ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
    ++lines;
    pos = end + 2;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLines));
}

// The system around the logger, with a clock that moves only when told.
class FakeHost final : public ILogHost {
 public:
  std::uint32_t TickMs() const override { return now; }
  std::int32_t ConfiguredLevel() override {
    ++level_reads;
    return level;
  }
  bool VersionFacts(LogVersionFacts& facts) override {
    facts.version = u"1.2.0";
    facts.process = u"host.exe";
    facts.pid = 4242;
    facts.major = 6;
    facts.minor = 1;
    facts.build = 7601;
    facts.fingerprint = u"0123456789abcdef";
    facts.test_settings = true;
    return true;
  }
  std::uint32_t now = 5000;
  std::int32_t level = 0;
  int level_reads = 0;
};

constexpr char kVersionLine[] =
    "[2024-03-05 14:07:09:042][TRACE] HaldenEntNetLogPlugin 1.2.0 started in host.exe (pid 4242) on Windows "
    "6.1.7601; whitelist key fingerprint 0123456789abcdef; test settings: 1\r\n";

std::string Line(const char* level_and_message) {
  return std::string("[2024-03-05 14:07:09:042][") + level_and_message + "\r\n";
}

struct HostedLogger : ::testing::Test {
  MemoryLogFile file;
  StdLocker lock;
  FixedClock clock{{2024, 3, 5, 14, 7, 9, 42}};
  FakeHost host;
  DiagnosticLogger logger{file, lock, clock, &host};
  std::string Text() { return Utf16ToUtf8(file.Text()); }
};

TEST_F(HostedLogger, EachOpenedFileStartsWithTheVersionLine) {
  ASSERT_TRUE(logger.OpenLogFile(u"C:\\log\\x.log"));
  logger.Log(kLogTrace, u"first");
  logger.Log(kLogTrace, u"second");
  EXPECT_EQ(Text(), kVersionLine + Line("TRACE] first") + Line("TRACE] second"));
}

// A file that cannot be opened is tried again one second after the failure,
// then after 2, 4 ... up to 60 seconds, never on every line; once it opens,
// the first line after the version line says how many were lost and why.
TEST_F(HostedLogger, FailedOpenIsTriedAgainWithTheBackOffAndCountsTheLostLines) {
  struct Case {
    const char* name;
    LogFileFailure failure;
    const char* reason;
  };
  const Case cases[] = {
      {"held without sharing", {LogFileProblem::kHeld, 32}, "the file was held by another program"},
      {"access denied", {LogFileProblem::kAccessDenied, 5}, "access to the file was denied"},
      {"refused by the checks", {LogFileProblem::kRefused, 0}, "the log directory or file failed its checks"},
      {"anything else", {LogFileProblem::kOther, 1453}, "error 1453"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryLogFile f;
    FakeHost h;
    DiagnosticLogger l{f, lock, clock, &h};
    f.refuse_open = true;
    f.open_failure = c.failure;
    EXPECT_FALSE(l.OpenLogFile(u"C:\\log\\x.log"));
    EXPECT_EQ(f.open_attempts, 1);
    // The delays after each failure in a row, in ms.
    const std::uint32_t delays[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    int lost = 0;
    if (c.failure.problem == LogFileProblem::kHeld) {
      // Let go at the first try: the lines of the back-off name the first failure.
      MemoryLogFile first;
      FakeHost first_host;
      DiagnosticLogger once{first, lock, clock, &first_host};
      first.refuse_open = true;
      EXPECT_FALSE(once.OpenLogFile(u"C:\\log\\x.log"));
      once.Log(kLogTrace, u"lost");
      first.refuse_open = false;
      first_host.now += 1000;
      once.Log(kLogTrace, u"written");
      EXPECT_EQ(Utf16ToUtf8(first.Text()),
                kVersionLine + Line((std::string("ERROR] 1 lines were lost: ") + c.reason).c_str()) +
                    Line("TRACE] written"));
    }
    for (const std::uint32_t delay : delays) {
      SCOPED_TRACE(delay);
      const int attempts = f.open_attempts;
      h.now += delay - 1;
      l.Log(kLogTrace, u"lost");
      ++lost;
      EXPECT_EQ(f.open_attempts, attempts) << "tried before the back-off passed";
      h.now += 1;
      l.Log(kLogTrace, u"lost");
      ++lost;
      EXPECT_EQ(f.open_attempts, attempts + 1);
    }
    f.refuse_open = false;
    h.now += 60000;
    l.Log(kLogTrace, u"written");
    l.Log(kLogTrace, u"next");  // nothing is pending any more
    const std::string lost_line = "ERROR] " + std::to_string(lost) + " lines were lost: " + c.reason;
    EXPECT_EQ(Utf16ToUtf8(f.Text()),
              kVersionLine + Line(lost_line.c_str()) + Line("TRACE] written") + Line("TRACE] next"));
  }
}

// A full volume: the file is cut (its old lines make the room), one line says
// why, and the line that did not fit is written after it. When even the cut
// does not make room, the lines are counted until the volume takes them.
TEST_F(HostedLogger, FullVolumeCutsTheFileAndSaysSo) {
  ASSERT_TRUE(logger.OpenLogFile(u"C:\\log\\x.log"));
  for (int i = 0; i < 20; ++i) logger.Log(kLogTrace, u"old line %d", i);
  file.volume_bytes = file.bytes.size() + 10;
  logger.Log(kLogTrace, u"does not fit");
  EXPECT_EQ(file.truncations, 1);
  EXPECT_EQ(file.bytes.substr(0, 2), std::string("\xFF\xFE", 2));
  EXPECT_EQ(Text(), kVersionLine +
                        Line("ERROR] The volume of the log file was full: the file was cut to its byte-order mark") +
                        Line("TRACE] does not fit"));

  // Now the volume holds less than the version line.
  file.volume_bytes = 100;
  logger.Log(kLogTrace, u"does not fit either");
  EXPECT_EQ(file.truncations, 2);
  logger.Log(kLogTrace, u"lost in the back-off");
  EXPECT_EQ(file.truncations, 2) << "cut once until a line is written again";
  file.volume_bytes = static_cast<std::size_t>(-1);
  host.now += 1000;
  logger.Log(kLogTrace, u"fits");
  const std::string text = Text();
  const std::string tail = Line("ERROR] 2 lines were lost: the volume was full") + Line("TRACE] fits");
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_NE(text.find("HaldenEntNetLogPlugin 1.2.0 started"), std::string::npos);
}

// At the cap the file becomes NAME.1 and a new file starts with its mark and
// the version line; where it cannot be moved it is cut and starts the same way.
TEST_F(HostedLogger, FullFileBecomesNameDotOneOrIsCut) {
  for (const bool may_move : {true, false}) {
    SCOPED_TRACE(may_move ? "moved" : "cut");
    MemoryLogFile f;
    DiagnosticLogger l{f, lock, clock, &host};
    const std::string old = std::string("\xFF\xFE", 2) + std::string(64, 'a');
    f.bytes = old;
    f.may_move = may_move;
    ASSERT_TRUE(l.OpenLogFile(u"C:\\log\\x.log"));
    DiagnosticLoggerSeam::SetSizeLimit(l, 64);
    l.Log(kLogTrace, u"after");
    EXPECT_EQ(f.bytes.substr(0, 2), std::string("\xFF\xFE", 2));
    EXPECT_EQ(Utf16ToUtf8(f.Text()), kVersionLine + Line("TRACE] after"));
    if (may_move) {
      ASSERT_EQ(f.moved.count(u"x.log.1"), 1u);
      EXPECT_EQ(f.moved[u"x.log.1"].substr(0, old.size()), old);
      EXPECT_EQ(f.truncations, 0);
    } else {
      EXPECT_TRUE(f.moved.empty());
      EXPECT_EQ(f.truncations, 1);
    }
  }
}

TEST_F(HostedLogger, AdministratorsLevelSetsTheLowestLevelWritten) {
  struct Case {
    std::int32_t configured;
    std::int32_t effective;
  };
  const Case cases[] = {{0, 2}, {1, 1}, {2, 2}, {3, 3}, {5, 5}, {6, 2}, {-1, 2}, {0x7fffffff, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    MemoryLogFile f;
    FakeHost h;
    h.level = c.configured;
    DiagnosticLogger l{f, lock, clock, &h};
    l.ReadLevel();
    ASSERT_TRUE(l.OpenLogFile(u"C:\\log\\x.log"));
    EXPECT_EQ(l.minimum_level(), c.effective);
    for (std::int32_t level = 1; level <= 5; ++level) {
      SCOPED_TRACE(level);
      const std::size_t before = f.bytes.size();
      l.Log(level, u"m");
      EXPECT_EQ(f.bytes.size() > before, level >= c.effective);
    }
  }
}

TEST_F(HostedLogger, LevelIsReadAgainAtMostOnceAMinute) {
  logger.ReadLevel();
  ASSERT_TRUE(logger.OpenLogFile(u"C:\\log\\x.log"));
  const int reads = host.level_reads;
  host.level = 1;
  for (int i = 0; i < 100; ++i) {
    host.now += 500;  // 50 s in all
    logger.Log(kLogDebug, u"not yet");
  }
  EXPECT_EQ(host.level_reads, reads);
  host.now += 10000;
  logger.Log(kLogDebug, u"debug on");
  EXPECT_EQ(host.level_reads, reads + 1);
  host.level = 0;
  host.now += 1000;
  logger.Log(kLogDebug, u"still on");
  host.now += 60000;
  logger.Log(kLogDebug, u"off again");
  EXPECT_EQ(host.level_reads, reads + 2);
  EXPECT_EQ(Text(), kVersionLine + Line("DEBUG] debug on") + Line("DEBUG] still on"));
}

}  // namespace
}  // namespace halden
