// The scope guard runs its function once when it goes, and not at all once released.
#include "common/scope_exit.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace halden {
namespace {

TEST(ScopeExit, RunsOnceWhenItGoesAndNeverOnceReleased) {
  const struct {
    const char* name;
    bool release;
    int runs;
  } cases[] = {{"kept", false, 1}, {"released", true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int runs = 0;
    {
      ScopeExit guard([&] { ++runs; });
      if (c.release) guard.release();
      EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, c.runs);
  }
}

TEST(ScopeExit, RunsWhenAnExceptionLeavesTheScope) {
  int runs = 0;
  try {
    ScopeExit guard([&] { ++runs; });
    throw std::runtime_error("leaving");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace halden
