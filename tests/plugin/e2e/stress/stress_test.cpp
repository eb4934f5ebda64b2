// Many agent threads at once, against whitelist reloads and switch flips: one
// run (stress_run.h) that every test here reads a part of.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "agent/log_tail.h"
#include "stress_run.h"

namespace halden::testing::stress {
namespace {

class Stress : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(run.setup_problem.empty()) << run.setup_problem; }
  const StressRun& run = TheRun();
  const Counts& counts = run.counts;
  const std::uint64_t* items = run.items.per_kind;
};

TEST_F(Stress, TheWriterKeepsReloadingBothListsAndEachReloadComesIntoUse) {
  EXPECT_EQ(run.first_result, 1u);
  EXPECT_FALSE(run.writer_gave_up) << run.writer_problem;
  EXPECT_GT(run.reloads, 0u);
}

TEST_F(Stress, EveryItemArrivesWholeAndIsOneOfTheActionsSent) {
  ASSERT_TRUE(run.recorded.ok);
  EXPECT_TRUE(run.recorded.unexpected.empty());
  EXPECT_EQ(run.recorded.creates.size(), run.recorded.submitted.size());
  EXPECT_EQ(run.recorded.releases.size(), run.recorded.submitted.size());
  for (const std::string& problem : run.items.problems) ADD_FAILURE() << problem;
  EXPECT_EQ(items[kKinds], 0u);
  for (int k = 0; k < kKinds; ++k) {
    SCOPED_TRACE(kKindNames[k]);
    EXPECT_LE(items[k], counts.sent[k]);
  }
}

TEST_F(Stress, WhatBothVersionsListIsNeverReported) {
  for (int k : {kAlwaysSocket, kAlwaysHost}) {
    SCOPED_TRACE(kKindNames[k]);
    EXPECT_EQ(items[k], 0u);
  }
}

TEST_F(Stress, WhatNoVersionListsIsReportedExactlyWhileItsSwitchIsOn) {
  for (int k : {kNeverSocket, kNeverHost}) {
    SCOPED_TRACE(kKindNames[k]);
    // Reported whenever the switch was on, never while it was off.
    EXPECT_GE(items[k], counts.known_on[k]);
    EXPECT_LE(items[k], counts.sent[k] - counts.known_off[k]);
    // The soundly counted share must be a real part of the stream, or the
    // lower bound above says little.
    EXPECT_GE(counts.known_on[k] * 4, counts.sent[k])
        << counts.known_on[k] << " of " << counts.sent[k] << " known to run switched on";
  }
}

TEST_F(Stress, OnlyTheUnreadableRecordIsRejectedAndOnlyWhileItsSwitchIsOn) {
  {
    SCOPED_TRACE(kKindNames[kBrokenHost]);
    EXPECT_EQ(items[kBrokenHost], 0u);
    EXPECT_GE(counts.rejected[kBrokenHost], counts.known_on[kBrokenHost]);
    EXPECT_LE(counts.rejected[kBrokenHost], counts.sent[kBrokenHost] - counts.known_off[kBrokenHost]);
  }
  for (int k = 0; k < kKinds; ++k) {
    if (k == kBrokenHost || k == kProbeSocket || k == kProbeHost) continue;
    SCOPED_TRACE(kKindNames[k]);
    EXPECT_EQ(counts.rejected[k], 0u);
  }
}

// Every line whole; a rejected record writes its two lines and nothing else appears.
TEST_F(Stress, TheLogGetsWholeLinesAndOnlyTheExpectedOnes) {
  EXPECT_TRUE(run.log_rest.empty()) << Narrow(run.log_rest);
  std::map<std::string, std::uint64_t> messages;
  std::size_t partial = 0;
  for (const auto& line : run.log_lines) {
    if (!IsWholeLogLine(line)) {
      if (++partial <= 3) ADD_FAILURE() << "not a whole line: " << Narrow(line);
      continue;
    }
    ++messages[Narrow(LevelAndMessage(line))];
  }
  EXPECT_EQ(partial, 0u);
  const std::string broken_line = "TRACE 不识别的 dnslog: [LPCDNS broken].";
  const std::string rejected_line = "ERROR receive unknow net action type";
  if (!run.log_cut) {
    EXPECT_EQ(messages[broken_line], counts.rejected[kBrokenHost]);
    EXPECT_EQ(messages[rejected_line], counts.rejected[kBrokenHost]);
  }
  const std::set<std::string> expected = {
      broken_line, rejected_line, "TRACE -->组件初始化成功", "TRACE CNetActionColletction::OnActivate Begin",
      "TRACE Thread CNetActionColletction::OnActivate Exit",
      "WARNING Whitelist ip change signals come faster than one per 250 ms; reloads are paced",
      "WARNING Whitelist domain change signals come faster than one per 250 ms; reloads are paced"};
  // Lines that name a file or count actions, by their start.
  const std::string varying[] = {"TRACE Whitelist ip list loaded from ", "TRACE Whitelist domain list loaded from ",
                                 "TRACE Statistics: "};
  std::size_t statistics = 0;
  for (const auto& [message, n] : messages) {
    const bool known = std::any_of(std::begin(varying), std::end(varying),
                                   [&](const std::string& head) { return message.rfind(head, 0) == 0; });
    EXPECT_TRUE(expected.count(message) || known) << n << " x " << message;
    if (message.rfind(varying[2], 0) == 0) statistics += n;
    // Paced reloads are noted once a minute at most, per list.
    if (message.rfind("WARNING Whitelist", 0) == 0) {
      EXPECT_EQ(n, 1u) << message;
    }
  }
  // The run is far shorter than the hour: only the unload writes one.
  if (!run.log_cut) {
    EXPECT_EQ(statistics, 1u);
  }
}

}  // namespace
}  // namespace halden::testing::stress
