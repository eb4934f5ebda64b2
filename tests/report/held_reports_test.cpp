#include "report/held_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halden {
namespace {

std::vector<std::string> Contents(std::deque<HeldReports::Report> reports) {
  std::vector<std::string> contents;
  for (auto& report : reports) contents.push_back(report.content + "/" + std::to_string(report.type));
  return contents;
}

TEST(HeldReports, KeepsTheOrderAndDropsTheOldestPastTheBound) {
  const std::size_t entry = 10 + HeldReports::kEntryCostBytes;  // a report of ten bytes
  struct Case {
    const char* name;
    std::size_t bound;
    std::vector<std::string> added;
    std::vector<std::size_t> dropped_per_add;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"all fit", 3 * entry, {"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc"}, {0, 0, 0},
       {"aaaaaaaaaa/13", "bbbbbbbbbb/14", "cccccccccc/13"}},
      {"the fourth pushes out the first", 3 * entry, {"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc", "dddddddddd"},
       {0, 0, 0, 1}, {"bbbbbbbbbb/14", "cccccccccc/13", "dddddddddd/14"}},
      {"a large one pushes out two", 3 * entry, {"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc", std::string(20 + 64, 'L')},
       {0, 0, 0, 2}, {"cccccccccc/13", std::string(20 + 64, 'L') + "/14"}},
      {"one alone past the bound is dropped itself", entry, {std::string(11, 'x'), "aaaaaaaaaa"}, {1, 0},
       {"aaaaaaaaaa/14"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldReports held(c.bound);
    for (std::size_t i = 0; i < c.added.size(); ++i) {
      EXPECT_EQ(held.Add(c.added[i], i % 2 ? 14 : 13), c.dropped_per_add[i]) << i;
      EXPECT_LE(held.bytes(), held.bound());
    }
    EXPECT_EQ(held.size(), c.kept.size());
    EXPECT_EQ(Contents(held.TakeAll()), c.kept);
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(held.bytes(), 0u);
    // Taken once: nothing is handed out twice.
    EXPECT_TRUE(held.TakeAll().empty());
  }
}

TEST(HeldReports, TheDefaultBoundIsSixteenMebibytes) {
  EXPECT_EQ(HeldReports().bound(), 16u << 20);
}

}  // namespace
}  // namespace halden
