// A watcher that does not stop within the limit: the DLL is unloaded by the
// agent while the watcher still runs. It must neither be unmapped nor have its
// state freed, and it must be able to run on and end safely.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/agent_install_win.h"
#include "agent/log_tail.h"
#include "agent/record_builder.h"
#include "common/scoped_handle_win.h"
#include "halden_test_paths.h"

namespace halden::testing {
namespace {

constexpr char kListed[] = R"({"internet_ip": {"white_list": [{"ip": "10.3.3.3"}]}})";
constexpr char kUnlisted[] = R"({"internet_ip": {"white_list": [{"ip": "10.1.1.1"}]}})";
constexpr char kExit[] = "TRACE Thread CNetActionColletction::OnActivate Exit";
constexpr char kAbandoned[] =
    "ERROR The whitelist watcher did not stop within 200 ms; the plug-in stays loaded until the "
    "process ends";

std::size_t Count(const LogTail& tail, const std::string& message) {
  const std::vector<std::string> lines = tail.LevelAndMessages();
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), message));
}

TEST(AbandonedWatcher, KeepsTheModuleAndItsStateAndEndsLater) {
  AgentInstall agent;
  agent.WriteWhitelist(kListed);
  TextStore store;
  const SocketRecord record = SocketTo(store, u"10.3.3.3:80");
  LogTail tail;
  UniqueFile held;
  {
    LoadedPlugin plugin(test_paths::kShortStopPluginDll);
    ASSERT_TRUE(WaitUntilReported(plugin, agent, record, "10.3.3.3", false));
    // A reload that is seen puts the watcher in its waiting phase.
    agent.WriteWhitelist(kUnlisted);
    agent.SignalIpChange();
    ASSERT_TRUE(WaitUntilReported(plugin, agent, record, "10.3.3.3", true));

    // Held by its writer, the file keeps the next reload retrying its open
    // (ten seconds in this build) while the agent unloads the plug-in.
    held.reset(CreateFileW(AsWide(agent.whitelist_path()), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    Sleep(500);  // past the list's rest after the last reload
    agent.SignalIpChange();
    Sleep(1500);
  }
  EXPECT_EQ(Count(tail, kAbandoned), 1u);
  EXPECT_EQ(Count(tail, kExit), 0u);
  // Pinned: the watcher's code is still there to return into.
  EXPECT_NE(GetModuleHandleW(L"HaldenEntNetLogPlugin_shortstop.dll"), nullptr);

  // Once the writer lets go, the watcher reads the file, sees the stop and
  // ends, with its lists, locks and logger intact.
  held.reset();
  bool ended = false;
  for (int i = 0; i < 1500 && !ended; ++i) {
    ended = Count(tail, kExit) == 1;
    if (!ended) Sleep(10);
  }
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace halden::testing
