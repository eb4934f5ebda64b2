#include "env/diag_log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/text.h"
#include "agent/fixed_clock.h"
#include "agent/memory_log_file.h"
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

}  // namespace
}  // namespace halden
