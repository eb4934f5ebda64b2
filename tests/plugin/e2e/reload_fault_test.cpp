// Reloads that go wrong: a change event that stays signalled, a file that is
// broken or held at the reload, an installation that appears after Init.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/agent_install_win.h"
#include "agent/log_tail.h"
#include "agent/record_builder.h"
#include "common/agent_contract.h"
#include "common/scoped_handle_win.h"
#include "halden_test_paths.h"

namespace halden::testing {
namespace {

constexpr char kListed[] = R"({"internet_ip": {"white_list": [{"ip": "10.3.3.3"}]}})";
constexpr char kUnlisted[] = R"({"internet_ip": {"white_list": [{"ip": "10.1.1.1"}]}})";
constexpr char kExit[] = "TRACE Thread CNetActionColletction::OnActivate Exit";
constexpr char kPacedIp[] =
    "WARNING Whitelist ip change signals come faster than one per 250 ms; reloads are paced";
// A reload rests this long: the least time between two reloads of one list.
constexpr DWORD kRestMs = 250;

// Whether the action is reported now.
bool Reported(const LoadedPlugin& plugin, const AgentInstall& agent, const SocketRecord& record) {
  const std::size_t before = ItemsFor(agent, "10.3.3.3");
  plugin.Notify(&record);
  return ItemsFor(agent, "10.3.3.3") > before;
}

bool WaitUntil(const LoadedPlugin& plugin, const AgentInstall& agent, const SocketRecord& record,
               bool reported) {
  return WaitUntilReported(plugin, agent, record, "10.3.3.3", reported);
}

std::size_t CountStartingWith(const std::vector<std::string>& lines, const std::string& head) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(head, 0) == 0; });
}

// Waits until the log holds n lines starting with head.
bool WaitForLines(const LogTail& tail, const std::string& head, std::size_t n) {
  for (int i = 0; i < 1000; ++i) {
    if (CountStartingWith(tail.LevelAndMessages(), head) >= n) return true;
    Sleep(10);
  }
  return false;
}

const std::string kReadError = "ERROR CNetActionColletction::_ReadIpDnsList Read Dat Error:";

TEST(ReloadFault, EventLeftSignalledGivesPacedReloadsAndAPromptStop) {
  AgentInstall agent;
  agent.CreateEvents(/*manual_reset_ip=*/true);
  // No file: every reload writes one line, which counts the reloads.
  DeleteFileW(AsWide(agent.whitelist_path()));
  TextStore store;
  const SocketRecord record = SocketTo(store, u"10.3.3.3:80");
  LogTail tail;
  LoadedPlugin plugin;
  plugin.Notify(&record);
  agent.SignalIpChange();  // and it stays signalled
  // Init's load plus the first reload of the watcher.
  ASSERT_TRUE(WaitForLines(tail, kReadError, 2));
  const DWORD start = GetTickCount();
  Sleep(1500);
  // When the first reload served a signal set before the watcher waited, the
  // note comes only at the end of the second rest: on a loaded machine that
  // can be later than the sleep.
  WaitForLines(tail, kPacedIp, 1);
  const std::size_t reloads = CountStartingWith(tail.LevelAndMessages(), kReadError) - 1;
  const DWORD elapsed = GetTickCount() - start;
  plugin.Unload();
  const std::vector<std::string> lines = tail.LevelAndMessages();

  // At most one reload per rest, however often the event fires.
  EXPECT_LE(reloads, (elapsed + 1500) / kRestMs + 2) << elapsed << " ms";
  EXPECT_GE(reloads, 2u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kPacedIp), 1);
  // The stop was seen at once, through the signalled event.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kExit), 1);
  EXPECT_EQ(CountStartingWith(lines, "ERROR The whitelist watcher did not stop"), 0u);
}

// A change signalled before the watcher had opened the events waited for it
// (about a second); a second signal soon after the reload it caused is no
// sign of signals faster than the rest: the two came far apart.
TEST(ReloadFault, ASignalSoonAfterOneThatWaitedForTheWatcherIsNotTooFast) {
  AgentInstall agent;
  agent.CreateEvents();
  DeleteFileW(AsWide(agent.whitelist_path()));
  TextStore store;
  const SocketRecord record = SocketTo(store, u"10.3.3.3:80");
  LogTail tail;
  LoadedPlugin plugin;
  plugin.Notify(&record);
  agent.SignalIpChange();  // before the watcher looks for the events
  ASSERT_TRUE(WaitForLines(tail, kReadError, 2));
  agent.SignalIpChange();  // within the rest after that reload
  ASSERT_TRUE(WaitForLines(tail, kReadError, 3));
  plugin.Unload();
  const std::vector<std::string> lines = tail.LevelAndMessages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kPacedIp), 0);
}

TEST(ReloadFault, AReloadThatCannotReadTheFileKeepsTheList) {
  struct Case {
    const char* name;
    const char* line;  // the reload's own line
    bool hold;         // a writer holds the file through the reload
    std::string bytes;
  };
  const Case cases[] = {
      {"half-written file", " 6", false, "\x01\x02 not the cipher of any JSON"},
      {"empty file", " 255", false, ""},
      {"file held by its writer", " 1", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentInstall agent;
    agent.WriteWhitelist(kListed);
    TextStore store;
    const SocketRecord listed = SocketTo(store, u"10.3.3.3:80");
    LogTail tail;
    LoadedPlugin plugin;
    ASSERT_TRUE(WaitUntil(plugin, agent, listed, false));

    UniqueFile held;
    if (c.hold) {
      held.reset(CreateFileW(AsWide(agent.whitelist_path()), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(held.valid());
    } else {
      agent.WriteWhitelistBytes(c.bytes);
    }
    agent.SignalIpChange();
    ASSERT_TRUE(WaitForLines(tail, kReadError, 1));
    const std::vector<std::string> lines = tail.LevelAndMessages();
    const auto error = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.rfind(kReadError, 0) == 0; });
    ASSERT_NE(error, lines.end());
    EXPECT_EQ(*error, kReadError + Narrow(agent.whitelist_path()) + c.line);
    EXPECT_FALSE(Reported(plugin, agent, listed)) << "the list in force was dropped";
    held.reset();

    // The next good file still replaces it.
    agent.WriteWhitelist(kUnlisted);
    agent.SignalIpChange();
    EXPECT_TRUE(WaitUntil(plugin, agent, listed, true));
  }
}

TEST(ReloadFault, AnInstallationFoundAfterInitIsUsedAtTheNextReload) {
  AgentInstall agent;
  agent.WriteWhitelist(kListed);
  DeleteAppPathsValue();
  TextStore store;
  const SocketRecord listed = SocketTo(store, u"10.3.3.3:80");
  LogTail tail;
  LoadedPlugin plugin;
  // Init finds no installation: both lists are read from an empty path.
  plugin.Notify(&listed);
  EXPECT_EQ(CountStartingWith(tail.LevelAndMessages(), kReadError + " 1"), 2u);

  ASSERT_EQ(SetAppPathsValue(agent.dir()), 0u);
  // The framework is found once the back-off of the failed lookups has
  // passed; the list is still the empty one of Init.
  EXPECT_TRUE(WaitUntil(plugin, agent, listed, true));
  agent.SignalIpChange();
  EXPECT_TRUE(WaitUntil(plugin, agent, listed, false));
}

TEST(CompanionRetry, ARefusedFrameworkReplacedByTheAgentsOwnStartsReporting) {
  AgentInstall agent(u"ASCore_other.dll");
  TextStore store;
  const SocketRecord record = SocketTo(store, u"10.3.3.3:80");
  LoadedPlugin plugin;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(plugin.Notify(&record), 1u);
  EXPECT_EQ(ItemsFor(agent, "10.3.3.3"), 0u);

  // Never loaded, so the file can be replaced; the next attempt after the
  // back-off finds the new file and binds.
  const std::u16string trusted = std::u16string(test_paths::kSignedDir) + u"\\ASCore_trusted.dll";
  ASSERT_EQ(CopyFileOver(trusted, agent.Path(agent::kFrameworkModule)), 0u);
  EXPECT_TRUE(WaitUntil(plugin, agent, record, true));
}

// The process GUID field of each item, in order.
std::vector<std::string> GuidsOf(const AgentInstall& agent) {
  std::vector<std::string> guids;
  for (const auto& item : agent.FrameworkRecording().submitted) {
    const std::string content = item.attributes.at(5).text;
    const std::string head = "\"process_guid\" : \"";
    const std::size_t at = content.find(head);
    guids.push_back(at == std::string::npos
                        ? "?"
                        : content.substr(at + head.size(), content.find('"', at + head.size()) - at - head.size()));
  }
  return guids;
}

TEST(CompanionRetry, AGuidModuleThatArrivesLaterIsUsedAfterTheBackOff) {
  AgentInstall agent(u"ASCore_trusted.dll", u"");  // an agent update has not placed it yet
  TextStore store;
  const SocketRecord record = SocketTo(store, u"10.3.3.3:80");
  LoadedPlugin plugin;
  EXPECT_EQ(plugin.Notify(&record), 1u);
  ASSERT_EQ(GuidsOf(agent), std::vector<std::string>{""});

  const std::u16string trusted = std::u16string(test_paths::kSignedDir) + u"\\ProGuidMgr_trusted.dll";
  ASSERT_EQ(CopyFileOver(trusted, agent.Path(agent::kGuidModule)), 0u);
  bool found = false;
  for (int i = 0; i < 200 && !found; ++i) {
    plugin.Notify(&record);
    found = GuidsOf(agent).back() == "{GUID-1234}";
    if (!found) Sleep(50);
  }
  EXPECT_TRUE(found);
}

TEST(CompanionRetry, AGuidModuleThatAnswersSuccessWithoutAReplyGivesAnEmptyGuid) {
  AgentInstall agent;
  SetEnvironmentVariableW(doubles::kGuidModeVariable, L"silent");
  TextStore store;
  const SocketRecord record = SocketTo(store, u"10.3.3.3:80");
  {
    LoadedPlugin plugin;
    EXPECT_EQ(plugin.Notify(&record), 1u);
  }
  SetEnvironmentVariableW(doubles::kGuidModeVariable, nullptr);
  EXPECT_EQ(GuidsOf(agent), std::vector<std::string>{""});
}

}  // namespace
}  // namespace halden::testing
