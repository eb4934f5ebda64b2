#include "whitelist/reload_pacing.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace halden {
namespace {

constexpr std::uint32_t kRest = 250;

TEST(ReloadPacing, RestsAfterEachReloadAcrossTheTickWrap) {
  struct Case {
    const char* name;
    std::uint32_t reload;
    std::uint32_t now;
    std::uint32_t left;
  };
  const Case cases[] = {
      {"just after", 1000, 1000, 250},
      {"half way", 1000, 1100, 150},
      {"at the end", 1000, 1250, 0},
      {"long after", 1000, 90000, 0},
      {"over across the wrap", 0xFFFFFF00u, 0x00000010u, 0},
      {"before the wrap", 0xFFFFFFF0u, 0xFFFFFFFFu, 250 - 15},
      {"after the wrap", 0xFFFFFFF0u, 0x00000064u, 250 - 116},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReloadPacing pacing(kRest);
    EXPECT_FALSE(pacing.resting());
    EXPECT_EQ(pacing.RestLeft(c.now), 0u);
    pacing.Reloaded(c.reload, false);
    EXPECT_TRUE(pacing.resting());
    EXPECT_EQ(pacing.RestLeft(c.now), c.left);
  }
}

// A signal found pending when the rest ends says the signals come too fast,
// unless the reload before served a signal of unknown time (one set while the
// watcher was still looking for the events).
TEST(ReloadPacing, OnlyASignalOfKnownTimeBeforeMakesAPendingOneTooFast) {
  struct Case {
    const char* name;
    bool backlog;
    bool too_fast;
  };
  const Case cases[] = {
      {"after a reload served as it was signalled", false, true},
      {"after a reload of a signal pending since before the wait", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReloadPacing pacing(kRest);
    pacing.Reloaded(5000, c.backlog);
    EXPECT_EQ(pacing.RestLeft(5200), 50u);
    EXPECT_EQ(pacing.EndRest(), c.too_fast);
    EXPECT_FALSE(pacing.resting());
    // The next reload's signal was seen as it came: its time is known.
    pacing.Reloaded(5300, false);
    EXPECT_TRUE(pacing.EndRest());
  }
}

}  // namespace
}  // namespace halden
