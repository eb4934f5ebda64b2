// The whitelist follows its change events while the agent keeps dispatching.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_install_win.h"
#include "agent/log_tail.h"
#include "common/win32.h"

#include <wincrypt.h>

#include "agent/change_events_win.h"
#include "agent/files_win.h"
#include "agent/record_builder.h"
#include "common/agent_contract.h"
#include "common/scoped_handle_win.h"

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

constexpr char kBegin[] = "TRACE CNetActionColletction::OnActivate Begin";
constexpr char kExit[] = "TRACE Thread CNetActionColletction::OnActivate Exit";
constexpr char kReadError[] = "ERROR CNetActionColletction::_ReadIpDnsList Read Dat Error:";

bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& head) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; });
}

bool WaitForLineStartingWith(const LogTail& tail, const std::string& head) {
  for (int i = 0; i < 1000; ++i) {
    if (HasLineStartingWith(tail.LevelAndMessages(), head)) return true;
    Sleep(10);
  }
  return false;
}

// Signals the ip event until the watcher has taken the signal, which it does
// only as it starts a reload; false after ten seconds.
bool SignalIpUntilTaken(const AgentInstall& agent) {
  UniqueHandle ip(OpenEventW(EVENT_ALL_ACCESS, FALSE, AsWide(agent::kIpChangeEvent)));
  if (!ip) return false;
  agent.SignalIpChange();
  for (int i = 0; i < 1000; ++i) {
    if (EventState(ip.get()) == 0) return true;
    Sleep(10);
  }
  return false;
}

// However far the watcher got, an unload that stops it ends it with its Exit line.
TEST(Watcher, EveryPhaseEndsWithTheExitLineAtUnload) {
  struct Case {
    const char* name;
    bool events;  // the writer's change events exist
    // Brings the watcher into its phase; the unload follows at once.
    std::function<void(AgentInstall&, LoadedPlugin&, const SocketRecord&, const LogTail&, UniqueFile&)> phase;
    bool reload_fails;  // a reload was cut short by the stop and fails its open
  };
  const Case cases[] = {
      {"just started", true,
       [](AgentInstall&, LoadedPlugin& plugin, const SocketRecord& listed, const LogTail&, UniqueFile&) {
         plugin.Notify(&listed);
       },
       false},
      {"looking for change events that do not exist", false,
       [](AgentInstall&, LoadedPlugin& plugin, const SocketRecord& listed, const LogTail& tail, UniqueFile&) {
         plugin.Notify(&listed);
         ASSERT_TRUE(WaitForLineStartingWith(tail, kBegin));
       },
       false},
      {"waiting for change signals", true,
       [](AgentInstall& agent, LoadedPlugin& plugin, const SocketRecord& listed, const LogTail&, UniqueFile&) {
         ASSERT_TRUE(WaitUntilReported(plugin, agent, listed, "10.3.3.3", false));
         // Once a signal has been acted on, the watcher is in its waiting phase.
         agent.WriteWhitelist(kListB);
         agent.SignalIpChange();
         ASSERT_TRUE(WaitUntilReported(plugin, agent, listed, "10.3.3.3", true));
       },
       false},
      {"reloading a list whose writer holds the file", true,
       [](AgentInstall& agent, LoadedPlugin& plugin, const SocketRecord& listed, const LogTail&, UniqueFile& held) {
         plugin.Notify(&listed);
         // Held without sharing, the file keeps the reload retrying its open
         // for half a second; the stop comes meanwhile.
         held.reset(CreateFileW(AsWide(agent.whitelist_path()), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
         ASSERT_TRUE(held.valid());
         ASSERT_TRUE(SignalIpUntilTaken(agent));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentInstall agent;
    agent.WriteWhitelist(kListA);
    if (!c.events) agent.CloseEvents();
    TextStore store;
    const SocketRecord listed = SocketTo(store, u"10.3.3.3:80");
    LogTail tail;
    UniqueFile held;
    {
      LoadedPlugin plugin;
      c.phase(agent, plugin, listed, tail, held);
    }
    held.reset();
    const std::vector<std::string> lines = tail.LevelAndMessages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kBegin), 1);
    const auto exit = std::find(lines.begin(), lines.end(), kExit);
    ASSERT_NE(exit, lines.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kExit), 1);
    EXPECT_EQ(exit + 1, lines.end()) << "the watcher's Exit is the load's last line";
    EXPECT_EQ(HasLineStartingWith(std::vector<std::string>(lines.begin(), exit), kReadError), c.reload_fails);
  }
}

// The file's MD5 as the system's own provider computes it, in md5sum's spelling.
std::string SystemMd5Of(const std::u16string& path) {
  const std::string bytes = ReadFileBytes(path);
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  BYTE digest[16];
  DWORD length = sizeof digest;
  std::string hex;
  if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    if (CryptCreateHash(provider, CALG_MD5, 0, 0, &hash)) {
      if (CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0) &&
          CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0) && length == 16) {
        static const char kDigits[] = "0123456789abcdef";
        for (const BYTE b : digest) {
          hex += kDigits[b >> 4];
          hex += kDigits[b & 15];
        }
      }
      CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
  }
  return hex;
}

TEST(Watcher, EachLoadSaysWhatItHoldsAndTheFilesMd5) {
  struct Case {
    const char* name;
    const char* json;
    int ip, exact, wildcard;  // entries held after skipping and dropping
  };
  const Case cases[] = {
      {"at start, with skipped and dropped elements",
       R"({"internet_ip": {"white_list": [
           {"ip": "10.1.1.1"}, {"ip": "10.3.3.3", "port": "80,443"}, {"ip": "10.1.1.1", "port": "22"},
           {"ip": "fe80::1"}, {"ip": "FE80::1"}, {"ip": "fileserver"}, {"port": "80"}, 7]},
         "internet_domain": {"white_list": [
           {"domain": "a.example.com"}, {"domain": "b.example.com"}, {"domain": "a.example.com"},
           {"domain": "*.example.org"}, {"domain": " *.example.net"}, {"domain": ""}]}})",
       3, 2, 2},
      {"at a reload, without a domain section", R"({"internet_ip": {"white_list": [{"ip": "10.1.1.1"}]}})", 1, 0,
       0},
  };
  AgentInstall agent;
  TextStore store;
  const SocketRecord record = SocketTo(store, u"10.9.9.9:80");
  LogTail tail;
  LoadedPlugin plugin;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(agent.WriteWhitelist(c.json));
    const std::string md5 = SystemMd5Of(agent.whitelist_path());
    ASSERT_EQ(md5.size(), 32u);
    const std::string from = " list loaded from " + Narrow(agent.whitelist_path()) + ": ";
    const std::string ip_line =
        "TRACE Whitelist ip" + from + std::to_string(c.ip) + " entries (file MD5 " + md5 + ")";
    const std::string domain_line = "TRACE Whitelist domain" + from + std::to_string(c.exact) + " exact and " +
                                    std::to_string(c.wildcard) + " wildcard entries (file MD5 " + md5 + ")";
    if (k == 0) {
      plugin.Notify(&record);  // Init loads both lists
    } else {
      agent.SignalIpChange();
      agent.SignalDomainChange();
    }
    bool seen = false;
    for (int i = 0; i < 1000 && !seen; ++i) {
      const std::vector<std::string> lines = tail.LevelAndMessages();
      seen = std::find(lines.begin(), lines.end(), ip_line) != lines.end() &&
             std::find(lines.begin(), lines.end(), domain_line) != lines.end();
      if (!seen) Sleep(10);
    }
    EXPECT_TRUE(seen) << ip_line << "\n" << domain_line;
  }
  // A load that cannot read the file replaces nothing and says nothing of a load.
  const auto load_lines = [](const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.rfind("TRACE Whitelist ", 0) == 0; });
  };
  const auto loads = load_lines(tail.LevelAndMessages());
  DeleteFileW(AsWide(agent.whitelist_path()));
  Sleep(300);  // past the lists' rest after the last reload
  agent.SignalIpChange();
  ASSERT_TRUE(WaitForLineStartingWith(tail, kReadError));
  plugin.Unload();
  EXPECT_EQ(load_lines(tail.LevelAndMessages()), loads);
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
