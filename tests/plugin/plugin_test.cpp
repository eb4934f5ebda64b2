// The entry points, the collector's start and the dispatcher, through the DLL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agent/log_tail.h"
#include "agent/plugin_module_win.h"
#include "agent/record_builder.h"
#include "agent/shared_block_win.h"
#include "common/agent_contract.h"
#include "common/scoped_handle_win.h"

namespace halden::testing {
namespace {

// The first call starts the collector and its watcher, which log lines of their
// own; tests of later calls start once the watcher has written its first line.
void StartCollector(const PluginModule& plugin) {
  LogTail tail;
  std::uint32_t unknown = 0;
  plugin.Notify(&unknown);
  for (int i = 0; i < 500; ++i) {
    for (const auto& line : tail.Lines()) {
      if (line.find(u"CNetActionColletction::OnActivate Begin") != std::u16string::npos) return;
    }
    Sleep(10);
  }
}

TEST(Plugin, IsNeedWriteOldNetLogAnswersOneWithoutConstructingTheCollector) {
  ASSERT_NE(ProbeSharedBlock(), 0u);
  LoadedPlugin plugin;
  LogTail tail;
  EXPECT_EQ(plugin.IsNeedWriteOldNetLog(), 1u);
  EXPECT_EQ(plugin.IsNeedWriteOldNetLog(), 1u);
  // The collector maps the shared block when it is constructed.
  EXPECT_NE(ProbeSharedBlock(), 0u);
  EXPECT_TRUE(tail.Lines().empty());
  StartCollector(plugin);
  EXPECT_EQ(ProbeSharedBlock(), 0u);
  EXPECT_EQ(plugin.IsNeedWriteOldNetLog(), 1u);
}

TEST(Plugin, FirstCallInitialisesOnceAndStartsTheWatcher) {
  AgentSharedBlock block(1, 1);
  LogTail tail;
  LoadedPlugin plugin;
  StartCollector(plugin);
  std::uint32_t unknown = 0;
  plugin.Notify(&unknown);
  // The watcher logs from its own thread; unloading waits for it.
  plugin.Unload();
  const auto lines = tail.LevelAndMessages();
  const std::vector<std::string> once = {"TRACE -->组件初始化成功",
                                         "TRACE CNetActionColletction::OnActivate Begin"};
  for (const auto& expected : once) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1) << expected;
  }
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ERROR receive unknow net action type"), 2);
}

TEST(Plugin, NullRecordReturnsZero) {
  LoadedPlugin plugin;
  StartCollector(plugin);
  LogTail tail;
  EXPECT_EQ(plugin.Notify(nullptr), 0u);
  EXPECT_EQ(tail.LevelAndMessages(), std::vector<std::string>{"ERROR receive unknow net action type"});
}

TEST(Plugin, DispatchResultsAndLines) {
  AgentSharedBlock block(1, 1);
  LoadedPlugin plugin;
  StartCollector(plugin);

  TextStore store;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;  // the record as the agent passes it
    std::uint32_t socket_on, dns_on;
    DWORD result;
    std::vector<std::string> lines;
  };
  auto socket = [&](std::uint32_t size, std::uint32_t version) {
    SocketAction a;
    a.size = size;
    a.version = version;
    const SocketRecord r = a.Build(store);
    std::vector<std::uint8_t> bytes(sizeof r);
    std::memcpy(bytes.data(), &r, sizeof r);
    return bytes;
  };
  auto dns = [&](std::uint32_t size, std::uint32_t version) {
    DnsAction a;
    a.size = size;
    a.version = version;
    const DnsRecord r = a.Build(store);
    std::vector<std::uint8_t> bytes(sizeof r);
    std::memcpy(bytes.data(), &r, sizeof r);
    return bytes;
  };
  auto leading = [](std::uint32_t v) {
    std::vector<std::uint8_t> bytes(64, 0);
    std::memcpy(bytes.data(), &v, 4);
    return bytes;
  };
  const std::string unknown = "ERROR receive unknow net action type";
  const Case cases[] = {
      {"size 48", leading(48), 1, 1, 0, {unknown}},
      {"size 0", leading(0), 1, 1, 0, {unknown}},
      {"size 64", leading(64), 1, 1, 0, {unknown}},
      {"size 52", leading(52), 1, 1, 0, {unknown}},
      {"socket 56", socket(56, 1), 1, 1, 1, {}},
      {"socket 60", socket(60, 3), 1, 1, 1, {}},
      {"socket version 0", socket(56, 0), 1, 1, 0,
       {"ERROR CNetActionColletction::_VistrelInfoToJson(623) invalid version param", unknown}},
      {"dns 40", dns(40, 1), 1, 1, 1, {}},
      {"dns 44", dns(44, 9), 1, 1, 1, {}},
      {"dns version 0", dns(44, 0), 1, 1, 0,
       {"ERROR CNetActionColletction::_VistrelInfoExToJson(869) invalid param", unknown}},
      {"socket switched off", socket(56, 0), 0, 1, 1, {}},
      {"dns switched off", dns(40, 0), 1, 0, 1, {}},
      {"unknown with both off", leading(48), 0, 0, 0, {unknown}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    block.SetSwitches(c.socket_on, c.dns_on);
    LogTail tail;
    EXPECT_EQ(plugin.Notify(c.bytes.data()), c.result);
    EXPECT_EQ(tail.LevelAndMessages(), c.lines);
  }
}

TEST(Plugin, FirstArgumentNeverChangesTheOutcome) {
  AgentSharedBlock block(1, 1);
  LoadedPlugin plugin;
  StartCollector(plugin);
  TextStore store;
  const SocketRecord good = SocketAction{}.Build(store);
  std::uint32_t unknown = 48;
  for (DWORD first : {0ul, 1ul, 13ul, 0xFFFFFFFFul}) {
    SCOPED_TRACE(first);
    EXPECT_EQ(plugin.Notify(&good, first), 1u);
    EXPECT_EQ(plugin.Notify(&unknown, first), 0u);
  }
}

TEST(Plugin, SwitchWrittenByAnotherPartyTakesEffectAtTheNextDispatch) {
  AgentSharedBlock block(0, 0);
  LoadedPlugin plugin;
  StartCollector(plugin);
  TextStore store;
  DnsAction invalid;
  invalid.version = 0;  // only a built record shows the switch: it logs the rejection
  const DnsRecord r = invalid.Build(store);
  EXPECT_EQ(plugin.Notify(&r), 1u);
  block.SetSwitches(0, 1);
  EXPECT_EQ(plugin.Notify(&r), 0u);
  block.SetSwitches(0, 0);
  EXPECT_EQ(plugin.Notify(&r), 1u);
}

TEST(Plugin, UnmappableSharedBlockReadsAsBothSwitchesOff) {
  // An object of another type holding the name makes the mapping fail.
  UniqueHandle squatter(CreateEventW(nullptr, TRUE, FALSE, AsWide(agent::kSharedBlockName)));
  ASSERT_TRUE(squatter);
  {
    LoadedPlugin plugin;
    TextStore store;
    SocketAction socket;
    socket.version = 0;
    DnsAction dns;
    dns.version = 0;
    const SocketRecord s = socket.Build(store);
    const DnsRecord d = dns.Build(store);
    StartCollector(plugin);
    LogTail tail;
    EXPECT_EQ(plugin.Notify(&s), 1u);
    EXPECT_EQ(plugin.Notify(&d), 1u);
    EXPECT_TRUE(tail.Lines().empty());
  }
}

}  // namespace
}  // namespace halden::testing
