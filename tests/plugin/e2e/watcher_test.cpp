// The whitelist follows its change events while the agent keeps dispatching.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_install_win.h"
#include "agent/log_tail.h"
#include "agent/record_builder.h"

namespace halden::testing {
namespace {

const char kListA[] = R"({"internet_ip": {"white_list": [
    {"ip": "10.1.1.1"}, {"ip": "10.3.3.3"}]},
  "internet_domain": {"white_list": [{"domain": "*.example.org"}]}})";
const char kListB[] = R"({"internet_ip": {"white_list": [{"ip": "10.1.1.1"}]},
  "internet_domain": {"white_list": []}})";

TEST(Watcher, ReloadsTheListWhoseEventFiresAndOnlyThatOne) {
  AgentInstall agent;
  agent.WriteWhitelist(kListA);
  TextStore store;
  const SocketRecord listed_in_a = SocketTo(store, u"10.3.3.3:80");
  const DnsRecord host = DnsAction{}.Build(store);  // mail.example.org
  LoadedPlugin plugin;
  ASSERT_TRUE(WaitUntilReported(plugin, agent, listed_in_a, "10.3.3.3", false));

  agent.WriteWhitelist(kListB);
  agent.SignalIpChange();
  EXPECT_TRUE(WaitUntilReported(plugin, agent, listed_in_a, "10.3.3.3", true));
  // The domain list still holds the loaded wildcard.
  const std::size_t hosts = ItemsFor(agent, "mail.example.org");
  plugin.Notify(&host);
  EXPECT_EQ(ItemsFor(agent, "mail.example.org"), hosts);

  agent.SignalDomainChange();
  for (int i = 0; i < 400 && ItemsFor(agent, "mail.example.org") == hosts; ++i) {
    plugin.Notify(&host);
    Sleep(10);
  }
  EXPECT_GT(ItemsFor(agent, "mail.example.org"), hosts);
}

TEST(Watcher, EndsFromTheWaitingPhaseAtUnload) {
  AgentInstall agent;
  agent.WriteWhitelist(kListA);
  TextStore store;
  const SocketRecord listed = SocketTo(store, u"10.3.3.3:80");
  LogTail tail;
  {
    LoadedPlugin plugin;
    ASSERT_TRUE(WaitUntilReported(plugin, agent, listed, "10.3.3.3", false));
    // Once a signal has been acted on, the watcher is in its waiting phase.
    agent.WriteWhitelist(kListB);
    agent.SignalIpChange();
    ASSERT_TRUE(WaitUntilReported(plugin, agent, listed, "10.3.3.3", true));
  }
  const std::vector<std::string> lines = tail.LevelAndMessages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "TRACE Thread CNetActionColletction::OnActivate Exit"),
            lines.end());
}

TEST(Watcher, AnswersFollowTheOldOrTheNewListWhileReloadsRun) {
  AgentInstall agent;
  agent.WriteWhitelist(kListA);
  TextStore store;
  const SocketRecord always = SocketTo(store, u"10.1.1.1:80");  // in both lists
  const SocketRecord never = SocketTo(store, u"10.2.2.2:80");   // in neither
  const SocketRecord toggled = SocketTo(store, u"10.3.3.3:80"); // only in A
  LoadedPlugin plugin;
  ASSERT_TRUE(WaitUntilReported(plugin, agent, toggled, "10.3.3.3", false));

  std::atomic<bool> stop{false};
  std::atomic<unsigned> never_sent{0};
  std::vector<std::thread> agents;
  for (int t = 0; t < 8; ++t) {
    agents.emplace_back([&] {
      // Bounded, so that the recording stays small enough to scan.
      for (int i = 0; i < 3000 && !stop.load(); ++i) {
        plugin.Notify(&always);
        plugin.Notify(&never);
        never_sent.fetch_add(1);
        Sleep(1);
      }
    });
  }
  // Each new file is written only after the last one was seen, so the writer
  // never holds the file while the watcher reads it.
  int reloads = 0;
  for (int i = 0; i < 10; ++i) {
    agent.WriteWhitelist(kListB);
    agent.SignalIpChange();
    reloads += WaitUntilReported(plugin, agent, toggled, "10.3.3.3", true);
    agent.WriteWhitelist(kListA);
    agent.SignalIpChange();
    reloads += WaitUntilReported(plugin, agent, toggled, "10.3.3.3", false);
  }
  stop.store(true);
  for (auto& t : agents) t.join();
  plugin.Unload();
  EXPECT_EQ(reloads, 20);
  EXPECT_EQ(ItemsFor(agent, "10.1.1.1"), 0u);
  EXPECT_EQ(ItemsFor(agent, "10.2.2.2"), never_sent.load());
}

}  // namespace
}  // namespace halden::testing
