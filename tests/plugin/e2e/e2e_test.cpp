// Socket and DNS actions from VistrelNotify to the item the framework receives.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "agent/agent_install_win.h"
#include "agent/record_builder.h"
#include "common/text.h"

namespace halden::testing {
namespace {

using doubles::AscoreRecording;

// The plug-in runs inside the test process, so the account it reports is expected to be this one.
std::string ThisUser() {
  wchar_t name[256];
  DWORD size = 256;
  GetUserNameW(name, &size);
  return Utf16ToUtf8(AsUtf16(name));
}

// The "time" member of a content text, which the test cannot know beforehand.
std::string TimeOf(const std::string& content) {
  std::smatch m;
  static const std::regex time(R"re("time" : "(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")re");
  // The fallback text is not a valid time, so a missing or malformed time makes the content
  // comparison in ExpectOneItem fail.
  return std::regex_search(content, m, time) ? m[1].str() : std::string("<no time>");
}

// The search goes on behind the inserted text, so a replacement that contains the searched text
// does not loop.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Compares the single recorded item attribute by attribute, in order, and its content byte for
// byte. The ASSERT lines guard the indexing after them; when one fails, only this helper returns.
void ExpectOneItem(const AscoreRecording& recording, const std::string& type,
                   const std::string& expected_content) {
  ASSERT_TRUE(recording.ok);
  ASSERT_EQ(recording.submitted.size(), 1u);
  const auto& attributes = recording.submitted[0].attributes;
  ASSERT_EQ(attributes.size(), 6u);
  struct Expected {
    const char* name;
    const char* kind;
  };
  const Expected order[] = {{"as.report.attr.type", "string"},
                            {"as.report.attr.user_asyn_realtime", "int"},
                            {"as.report.attr.merge", "int"},
                            {"as.report.attr.critical", "int"},
                            {"as.report.attr.api", "string"},
                            {"as.report.attr.content", "data"}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(order[i].name);
    EXPECT_EQ(attributes[i].name, order[i].name);
    EXPECT_EQ(attributes[i].kind, order[i].kind);
  }
  EXPECT_EQ(attributes[0].text, type);
  EXPECT_EQ(attributes[1].number, 1);
  EXPECT_EQ(attributes[2].number, 1);
  EXPECT_EQ(attributes[3].number, 1);
  EXPECT_EQ(attributes[4].text, "/api/upload_client_log.json");
  const std::string& data = attributes[5].text;
  // The recorded length includes the terminating NUL: a content of 100 characters must arrive with
  // a count of 101. The NUL is checked and then cut off before the texts are compared.
  ASSERT_EQ(attributes[5].count, data.size());
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.back(), '\0');
  const std::string content = data.substr(0, data.size() - 1);
  // The time is copied from the content itself, so its form is checked but not its value.
  EXPECT_EQ(content, Replace(expected_content, "{TIME}", TimeOf(content)));
  // One submitted item must be matched by exactly one recorded release.
  EXPECT_EQ(recording.releases.size(), 1u);
  EXPECT_TRUE(recording.unexpected.empty());
}

// Spacing, member order and the final newline all count, because the whole text is compared. Only
// {TIME} and {USER} are placeholders; {GUID-1234} is the literal value expected for process 1234.
// The doubled backslashes are JSON escapes, since a raw string leaves them alone.
const char kSocketContent[] = R"({
   "logdata" : [
      {
         "addr_type" : "IPV4",
         "business" : [ "edr" ],
         "collectpoint" : "as.dc.network.socket",
         "command" : "svchost.exe -k netsvcs",
         "dip" : "10.0.0.9",
         "dipv6" : "",
         "dport" : "443",
         "pid" : "1234",
         "process_guid" : "{GUID-1234}",
         "process_md5" : "D41D8CD98F00B204E9800998ECF8427E",
         "process_name" : "svchost.exe",
         "process_path" : "C:\\Windows\\System32\\svchost.exe",
         "proto" : "TCP",
         "sip" : "10.0.0.5",
         "sipv6" : "",
         "sport" : "49152",
         "time" : "{TIME}",
         "user" : "{USER}"
      }
   ],
   "module" : "network_socket",
   "version" : "2.0"
}
)";

// Unlike the socket content this has no addresses or ports, but the host, its MD5 and the record
// type. {GUID-4321} is again a literal value.
const char kDnsContent[] = R"({
   "logdata" : [
      {
         "business" : [ "edr" ],
         "collectpoint" : "as.dc.network.dns",
         "command" : "app.exe --sync",
         "dns_log_flag" : "LPCDNS",
         "dnstype" : "A",
         "host" : "mail.example.org",
         "host_md5" : "34D8ABBF2573C2E9C2F1305DE52746B5",
         "pid" : "4321",
         "process_guid" : "{GUID-4321}",
         "process_md5" : "D41D8CD98F00B204E9800998ECF8427E",
         "process_name" : "app.exe",
         "process_path" : "C:\\Program Files\\App\\app.exe",
         "time" : "{TIME}",
         "user" : "{USER}"
      }
   ],
   "module" : "network_dns",
   "version" : "2.0"
}
)";

// No whitelist is written and both switches are on after construction, so nothing may hold the
// action back.
TEST(EndToEnd, SocketActionArrivesAsOneItemWithTheExactContent) {
  AgentInstall agent;
  TextStore store;
  const SocketRecord record = SocketAction{}.Build(store);
  {
    // The inner scope unloads the DLL before the recording is read, so whatever happens during the
    // unload is judged too.
    LoadedPlugin plugin;
    EXPECT_EQ(plugin.Notify(&record), 1u);
  }
  ExpectOneItem(agent.FrameworkRecording(), "network_socket", Replace(kSocketContent, "{USER}", ThisUser()));
}

// Socket and DNS records go through the same export with the same first argument, so the plug-in
// must tell them apart by the record alone.
TEST(EndToEnd, DnsActionArrivesAsOneItemWithTheExactContent) {
  AgentInstall agent;
  TextStore store;
  const DnsRecord record = DnsAction{}.Build(store);
  {
    LoadedPlugin plugin;
    EXPECT_EQ(plugin.Notify(&record), 1u);
  }
  ExpectOneItem(agent.FrameworkRecording(), "network_dns", Replace(kDnsContent, "{USER}", ThisUser()));
}

TEST(EndToEnd, ShortRecordsCarryNoProcessIdOrGuid) {
  AgentInstall agent;
  TextStore store;
  SocketAction socket;
  // The smaller sizes here and for DNS mark records that end before the process id.
  socket.size = 56;
  DnsAction dns;
  dns.size = 40;
  const SocketRecord s = socket.Build(store);
  const DnsRecord d = dns.Build(store);
  {
    LoadedPlugin plugin;
    EXPECT_EQ(plugin.Notify(&s), 1u);
    EXPECT_EQ(plugin.Notify(&d), 1u);
  }
  const AscoreRecording recording = agent.FrameworkRecording();
  ASSERT_EQ(recording.submitted.size(), 2u);
  // Both members must still be present with an empty value, not left out. The comma in the
  // searched text ties the match to the complete value.
  for (const auto& item : recording.submitted) {
    const std::string content = item.attributes.at(5).text;
    EXPECT_NE(content.find("\"pid\" : \"\","), std::string::npos) << content;
    EXPECT_NE(content.find("\"process_guid\" : \"\","), std::string::npos) << content;
  }
  // No process id, no question to the GUID module.
  EXPECT_TRUE(ReadFileBytes(agent.guid_record()).empty());
}

// Four actions are sent and one may arrive: the first two are dropped by the whitelist, the third
// by the socket switch, and the fourth passes.
TEST(EndToEnd, WhitelistedAndSwitchedOffActionsArriveAsNothing) {
  AgentInstall agent;
  // Written before the DLL is loaded, so no change event has to be signalled for it to count.
  agent.WriteWhitelist(R"({
    "internet_ip": {"white_list": [{"ip": "10.0.0.9", "port": "443"}]},
    "internet_domain": {"white_list": [{"domain": "*.example.org"}]}
  })");
  TextStore store;
  const SocketRecord listed = SocketAction{}.Build(store);
  const DnsRecord listed_host = DnsAction{}.Build(store);
  SocketAction other_port;
  // Same address as the listed entry but another port, which shows that an entry matches on both
  // together.
  other_port.remote = u"10.0.0.9:444";
  const SocketRecord reported = other_port.Build(store);
  {
    LoadedPlugin plugin;
    EXPECT_EQ(plugin.Notify(&listed), 1u);
    EXPECT_EQ(plugin.Notify(&listed_host), 1u);
    // Changed while the DLL stays loaded, so the switches have to be read again after the load.
    // The DNS switch stays off in the next step and must not affect a socket action.
    agent.SetSwitches(0, 0);
    EXPECT_EQ(plugin.Notify(&reported), 1u);
    agent.SetSwitches(1, 0);
    EXPECT_EQ(plugin.Notify(&reported), 1u);
  }
  const AscoreRecording recording = agent.FrameworkRecording();
  ASSERT_EQ(recording.submitted.size(), 1u);
  EXPECT_NE(recording.submitted[0].attributes.at(5).text.find("\"dport\" : \"444\""),
            std::string::npos);
}

TEST(EndToEnd, CreateItemYieldingNothingDropsTheRecord) {
  AgentInstall agent;
  // Not reset here, because the destructor of AgentInstall clears the mode variable.
  SetEnvironmentVariableW(doubles::kAscoreModeVariableW, L"no_item");
  TextStore store;
  const SocketRecord record = SocketAction{}.Build(store);
  {
    LoadedPlugin plugin;
    EXPECT_EQ(plugin.Notify(&record), 1u);
    EXPECT_EQ(plugin.Notify(&record), 1u);
  }
  const AscoreRecording recording = agent.FrameworkRecording();
  EXPECT_TRUE(recording.submitted.empty());
  // Both calls must have asked for an item, so a first refusal does not stop later attempts.
  EXPECT_EQ(recording.creates.size(), 2u);
}

TEST(EndToEnd, WithoutTheFrameworkModuleNothingIsReportedAndNothingFails) {
  // Empty names leave both companion modules out of the installation, while the registry value,
  // shared block and events are there as usual.
  AgentInstall agent(u"", u"");
  TextStore store;
  const SocketRecord s = SocketAction{}.Build(store);
  const DnsRecord d = DnsAction{}.Build(store);
  // Declared after the agent and so destroyed before it: the DLL is unloaded before its
  // installation directory is removed.
  LoadedPlugin plugin;
  // The result stays 1 although nothing can be reported, so the caller does not see the missing
  // module.
  EXPECT_EQ(plugin.Notify(&s), 1u);
  EXPECT_EQ(plugin.Notify(&d), 1u);
  EXPECT_TRUE(ReadFileBytes(agent.ascore_record()).empty());
}

}  // namespace
}  // namespace halden::testing
