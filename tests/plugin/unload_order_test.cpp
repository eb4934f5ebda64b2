// The unload sequence through the DLL: the collector goes first, stopping the
// watcher, and the logger after it, so the watcher's exit line is written
// and is the log's last line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/change_events_win.h"
#include "agent/log_tail.h"
#include "agent/plugin_module_win.h"

namespace halden::testing {
namespace {

constexpr char kExit[] = "TRACE Thread CNetActionColletction::OnActivate Exit";
// Without an installation every read of the whitelist fails with this line.
constexpr char kReadFailed[] = "ERROR CNetActionColletction::_ReadIpDnsList Read Dat Error:";
constexpr int kWaitSteps = 1000;  // of 10 ms: the watcher opens the events about a second after it starts

std::size_t ReadFailures(const LogTail& tail) {
  const auto lines = tail.LevelAndMessages();
  return std::count_if(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.rfind(kReadFailed, 0) == 0; });
}

TEST(PluginUnload, TheCollectorGoesBeforeTheLoggerAndTheWatchersLastLineIsTheLogsLast) {
  // The writer's events, so that the watcher reaches its wait loop.
  ChangeEvents events;
  ASSERT_EQ(events.Create(), 0u);
  LogTail tail;
  {
    LoadedPlugin plugin;
    std::uint32_t unknown = 0;
    plugin.Notify(&unknown);
    // Init reads both lists; a reload after a change signal shows the loop running.
    const std::size_t at_init = 2;
    bool reloaded = false;
    for (int i = 0; i < kWaitSteps && !reloaded; ++i) {
      events.Signal(true, false);
      Sleep(10);
      reloaded = ReadFailures(tail) > at_init;
    }
    ASSERT_TRUE(reloaded) << "the watcher never reloaded";
    plugin.Unload();
  }
  const auto lines = tail.LevelAndMessages();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), kExit);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kExit), 1);
}

}  // namespace
}  // namespace halden::testing
