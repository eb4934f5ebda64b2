#include "env/diag_log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/text.h"
#include "env/memory_log_file.h"
#include "threading/locker_std.h"

namespace halden {
namespace {

class FixedClock final : public IClock {
 public:
  LocalTime Now() const override { return LocalTime{2024, 3, 5, 14, 7, 9, 42}; }
};

struct LoggerFixture : ::testing::Test {
  MemoryLogFile file;
  StdLocker lock;
  FixedClock clock;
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
  Open();
  file.bytes.resize(DiagnosticLogger::kSizeLimit, 'a');
  logger.Log(kLogTrace, u"at limit");
  EXPECT_EQ(file.truncations, 0);
  EXPECT_GT(file.bytes.size(), DiagnosticLogger::kSizeLimit);
  logger.Log(kLogTrace, u"cut");
  EXPECT_EQ(file.truncations, 1);
  EXPECT_EQ(file.bytes.substr(0, 2), std::string("\xFF\xFE", 2));
  EXPECT_EQ(Text(), "[2024-03-05 14:07:09:042][TRACE] cut\r\n");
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
