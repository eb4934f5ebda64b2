// The statistics line: what the plug-in did since it was loaded, written
// periodically while it runs and once more at unload.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "agent/agent_install_win.h"
#include "agent/log_tail.h"
#include "agent/record_builder.h"
#include "halden_test_paths.h"

namespace halden::testing {
namespace {

constexpr char kExit[] = "TRACE Thread CNetActionColletction::OnActivate Exit";
constexpr char kStatisticsHead[] = "TRACE Statistics: ";

const char kWhitelist[] = R"({
  "internet_ip": {"white_list": [{"ip": "10.0.0.9", "port": "443"}]},
  "internet_domain": {"white_list": [{"domain": "*.example.org"}]}
})";

struct Expected {
  int socket_reported = 0, socket_whitelisted = 0, socket_off = 0;
  int dns_reported = 0, dns_whitelisted = 0, dns_off = 0;
  int rejected = 0, failed = 0;

  std::string Line() const {
    const auto n = [](int v) { return std::to_string(v); };
    return std::string(kStatisticsHead) + "socket " + n(socket_reported) + " reported, " + n(socket_whitelisted) +
           " whitelisted, " + n(socket_off) + " switched off; dns " + n(dns_reported) + " reported, " +
           n(dns_whitelisted) + " whitelisted, " + n(dns_off) + " switched off; " + n(rejected) +
           " rejected; 0 held, 0 dropped, " + n(failed) + " failed submissions";
  }
};

std::vector<std::string> StatisticsLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.rfind(kStatisticsHead, 0) == 0) out.push_back(l);
  }
  return out;
}

// The actions of the mix, each a different number of times, so that a count
// in the wrong place shows.
class ActionMix {
 public:
  ActionMix() {
    SocketAction builder_rejects;
    builder_rejects.version = 0;
    rejected_by_builder_ = builder_rejects.Build(store_);
    SocketAction unknown_size;
    unknown_size.size = 48;
    unknown_size_ = unknown_size.Build(store_);
    DnsAction other_host;
    other_host.dns_log = u"LPCDNS|A|www.example.net.";
    dns_reported_ = other_host.Build(store_);
  }

  // socket 4 reported (one refused by the framework, one it makes no item
  // for), 1 whitelisted, 8 switched off; dns 3 reported, 5 whitelisted, 6
  // switched off; 7 rejected; 2 failed submissions.
  Expected Play(AgentInstall& agent, const PluginModule& plugin) {
    const auto times = [&](int n, const void* record, DWORD result) {
      for (int i = 0; i < n; ++i) EXPECT_EQ(plugin.Notify(record), result);
    };
    times(2, &socket_reported_, 1);
    SetEnvironmentVariableW(doubles::kAscoreModeVariableW, L"refuse_submit");
    times(1, &socket_reported_, 1);
    SetEnvironmentVariableW(doubles::kAscoreModeVariableW, L"no_item");
    times(1, &socket_reported_, 1);
    SetEnvironmentVariableW(doubles::kAscoreModeVariableW, nullptr);
    times(1, &socket_listed_, 1);
    times(3, &dns_reported_, 1);
    times(5, &dns_listed_, 1);
    agent.SetSwitches(0, 1);
    times(8, &socket_reported_, 1);
    agent.SetSwitches(1, 0);
    times(6, &dns_reported_, 1);
    agent.SetSwitches(1, 1);
    times(1, nullptr, 0);
    times(3, &unknown_size_, 0);
    times(3, &rejected_by_builder_, 0);
    Expected e;
    e.socket_reported = 4;
    e.socket_whitelisted = 1;
    e.socket_off = 8;
    e.dns_reported = 3;
    e.dns_whitelisted = 5;
    e.dns_off = 6;
    e.rejected = 7;
    e.failed = 2;
    return e;
  }

  const SocketRecord& socket_reported() const { return socket_reported_; }

 private:
  TextStore store_;
  SocketRecord socket_reported_ = SocketTo(store_, u"10.0.0.9:444");
  SocketRecord socket_listed_ = SocketTo(store_, u"10.0.0.9:443");
  DnsRecord dns_listed_ = DnsAction{}.Build(store_);  // mail.example.org
  DnsRecord dns_reported_;
  SocketRecord rejected_by_builder_;
  SocketRecord unknown_size_;
};

TEST(Statistics, UnloadLineCountsTheMixBeforeTheWatchersExit) {
  AgentInstall agent;
  agent.WriteWhitelist(kWhitelist);
  ActionMix mix;
  LogTail tail;
  Expected expected;
  {
    LoadedPlugin plugin;
    expected = mix.Play(agent, plugin);
  }
  const std::vector<std::string> lines = tail.LevelAndMessages();
  // Only the unload writes one in a test of minutes.
  ASSERT_EQ(StatisticsLines(lines), std::vector<std::string>{expected.Line()});
  const auto statistics = std::find(lines.begin(), lines.end(), expected.Line());
  const auto exit = std::find(lines.begin(), lines.end(), kExit);
  ASSERT_NE(exit, lines.end());
  EXPECT_LT(statistics, exit);

  // What the framework saw agrees: 3 + 3 submissions, one of them refused.
  const doubles::AscoreRecording recording = agent.FrameworkRecording();
  ASSERT_TRUE(recording.ok);
  EXPECT_EQ(recording.submitted.size(), 6u);
  EXPECT_EQ(std::count_if(recording.submitted.begin(), recording.submitted.end(),
                          [](const doubles::AscoreSubmitted& s) { return s.refused; }),
            1);
  EXPECT_EQ(recording.creates.size(), 7u);
}

// Waits until the log holds the line; false after ten seconds.
bool WaitForLine(const LogTail& tail, const std::string& line) {
  for (int i = 0; i < 1000; ++i) {
    const std::vector<std::string> lines = tail.LevelAndMessages();
    if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
    Sleep(10);
  }
  return false;
}

TEST(Statistics, PeriodicLineFollowsTheCountsInEitherPhaseOfTheWatcher) {
  struct Case {
    const char* name;
    bool events;  // the writer's change events exist: the watcher waits on them
  };
  const Case cases[] = {{"waiting for change signals", true}, {"looking for the change events", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentInstall agent;
    agent.WriteWhitelist(kWhitelist);
    if (!c.events) agent.CloseEvents();
    ActionMix mix;
    LogTail tail;
    LoadedPlugin plugin(test_paths::kShortStatsPluginDll);
    Expected expected = mix.Play(agent, plugin);
    EXPECT_TRUE(WaitForLine(tail, expected.Line())) << expected.Line();
    // A later line carries what came after.
    EXPECT_EQ(plugin.Notify(&mix.socket_reported()), 1u);
    ++expected.socket_reported;
    EXPECT_TRUE(WaitForLine(tail, expected.Line())) << expected.Line();
    plugin.Unload();

    const std::vector<std::string> lines = tail.LevelAndMessages();
    const std::vector<std::string> statistics = StatisticsLines(lines);
    ASSERT_FALSE(statistics.empty());
    EXPECT_EQ(statistics.back(), expected.Line());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kExit), 1);
  }
}

}  // namespace
}  // namespace halden::testing
