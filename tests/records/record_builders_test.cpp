#include "records/record_builders.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <stdexcept>
#include <vector>

#include "common/text.h"
#include "report/envelope_writer.h"
#include "report/report.h"
#include "agent/fixed_clock.h"
#include "agent/log_tail.h"
#include "agent/record_builder.h"
#include "seams/record_builders.h"
#include "seams/whitelist_maps.h"
#include "threading/locker_std.h"

namespace halden {
namespace {

using testing::DnsAction;
using testing::FixedClock;
using testing::LogTail;
using testing::Narrow;
using testing::SocketAction;
using testing::TextStore;

class RecordingGuids final : public IProcessGuidSource {
 public:
  std::u16string QueryProcessGuid(std::u16string_view path, std::uint32_t pid) override {
    calls.push_back({std::u16string(path), pid});
    if (fail) throw std::logic_error("Dead Reference Detected");
    return u"{GUID-" + AsciiToUtf16(std::to_string(pid)) + u"}";
  }
  struct Call {
    std::u16string path;
    std::uint32_t pid;
  };
  std::vector<Call> calls;
  bool fail = false;
};

struct BuilderFixture : ::testing::Test {
  IpMaps ip;
  CachingDomainMaps domains;
  StdLocker ip_lock;
  StdLocker domain_lock;
  std::u16string user = u"alice";
  FixedClock clock{{2024, 3, 7, 9, 5, 1, 250}};
  RecordingGuids guids;
  LockedWhitelistMaps whitelist{ip, ip_lock, domains, domain_lock};
  LogBuildContext context = FixedUserContext(whitelist, user, clock, guids);
  TextStore store;

  Json::Value Socket(const SocketRecord& r, bool* ok = nullptr, bool* report = nullptr) {
    Json::Value out;
    bool flag = false;
    const bool result = BuildSocketLog(context, &r, out, &flag);
    if (ok) *ok = result;
    if (report) *report = flag;
    return out;
  }
  Json::Value Dns(const DnsRecord& r, bool* ok = nullptr, bool* report = nullptr) {
    Json::Value out;
    bool flag = false;
    const bool result = BuildDnsLog(context, &r, out, &flag);
    if (ok) *ok = result;
    if (report) *report = flag;
    return out;
  }
};

Json::Value Parse(const char* text) {
  Json::Value v;
  Json::Reader().parse(text, v);
  return v;
}

// The builders lay their records out by kind; the envelope written from that
// layout is byte for byte the styled writer's text of the same record.
TEST_F(BuilderFixture, LaidOutRecordsWriteTheStyledWritersEnvelope) {
  SocketAction v6;
  v6.family = 23;
  v6.local = u"[fe80::1]:5000";
  v6.remote = u"[fe80::2]:443";
  SocketAction odd;
  odd.path = u"C:\\t\u00e9st\\\"q\".exe";
  odd.command = u"a\tb\x01 \U0001F600";
  odd.size = kSocketRecordSize;
  DnsAction dns_odd;
  dns_odd.dns_log = u"LPCDNS|AAAA|\u4e2d\u6587.example.";
  dns_odd.size = kDnsRecordSize;
  struct Case {
    const char* name;
    const SocketRecord* socket;
    const DnsRecord* dns;
  };
  const SocketRecord socket_records[] = {SocketAction{}.Build(store), v6.Build(store), odd.Build(store)};
  const DnsRecord dns_records[] = {DnsAction{}.Build(store), dns_odd.Build(store)};
  const Case cases[] = {{"socket", &socket_records[0], nullptr}, {"socket over IPv6", &socket_records[1], nullptr},
                        {"socket of escaped texts, no pid", &socket_records[2], nullptr},
                        {"dns", nullptr, &dns_records[0]}, {"dns of a non-ASCII host, no pid", nullptr, &dns_records[1]}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecord log;
    bool report = false;
    if (c.socket) {
      EXPECT_TRUE(BuildSocketLog(context, c.socket, log, &report));
    } else {
      EXPECT_TRUE(BuildDnsLog(context, c.dns, log, &report));
    }
    ASSERT_TRUE(report);
    ASSERT_NE(log.layout, nullptr);
    EXPECT_EQ(log.count, c.socket ? 18u : 14u);
    const std::int32_t type = c.socket ? kReportTypeSocket : kReportTypeDns;
    EnvelopeText direct;
    ASSERT_TRUE(WriteEnvelope(log, ModuleText(type), direct));
    std::string styled;
    ASSERT_TRUE(BuildReportContent(LogRecordToJson(log), type, &styled));
    EXPECT_EQ(std::string(direct.data(), direct.size()), styled);
  }
}

TEST_F(BuilderFixture, SocketRecordBecomesTheWholeLogRecord) {
  SocketAction a;
  a.protocol = 17;
  a.local = u"10.0.0.5:123";
  a.remote = u"10.0.0.9:53";
  bool ok = false, report = false;
  const Json::Value log = Socket(a.Build(store), &ok, &report);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(report);
  EXPECT_EQ(log, Parse(R"({
    "addr_type": "IPV4", "business": ["edr"], "collectpoint": "as.dc.network.socket",
    "command": "svchost.exe -k netsvcs", "dip": "10.0.0.9", "dipv6": "", "dport": "53",
    "pid": "1234", "process_guid": "{GUID-1234}", "process_md5": "D41D8CD98F00B204E9800998ECF8427E",
    "process_name": "svchost.exe", "process_path": "C:\\Windows\\System32\\svchost.exe",
    "proto": "UDP", "sip": "10.0.0.5", "sipv6": "", "sport": "123",
    "time": "2024-03-07 09:05:01", "user": "alice"})"))
      << log.toStyledString();
  ASSERT_EQ(guids.calls.size(), 1u);
  EXPECT_EQ(guids.calls[0].path, a.path);
  EXPECT_EQ(guids.calls[0].pid, 1234u);
  // Members serialise in ascending key order.
  const std::string text = Json::FastWriter().write(log);
  EXPECT_EQ(text.rfind("{\"addr_type\":\"IPV4\",\"business\":[\"edr\"],\"collectpoint\"", 0), 0u);
}

TEST_F(BuilderFixture, SocketFieldRules) {
  struct Case {
    const char* name;
    SocketRecord record;
    std::vector<std::pair<const char*, const char*>> members;
  };
  auto with = [&](auto&& change) {
    SocketAction a;
    change(a);
    return a.Build(store);
  };
  SocketRecord zero_length_path = SocketAction{}.Build(store);
  zero_length_path.process_path.length = 0;
  SocketRecord null_md5 = SocketAction{}.Build(store);
  null_md5.process_md5 = TextStore::Null(10);
  SocketRecord zero_md5 = SocketAction{}.Build(store);
  zero_md5.process_md5.length = 0;
  SocketRecord null_local = SocketAction{}.Build(store);
  null_local.local_endpoint = TextStore::Null();
  const Case cases[] = {
      {"size 56 has no pid", with([](SocketAction& a) { a.size = 56; }),
       {{"pid", ""}, {"process_guid", ""}}},
      {"largest pid", with([](SocketAction& a) { a.pid = 4294967295u; }),
       {{"pid", "4294967295"}, {"process_guid", "{GUID-4294967295}"}}},
      {"tcp", with([](SocketAction& a) { a.protocol = 0; }), {{"proto", "TCP"}}},
      {"protocol 6 is udp", with([](SocketAction& a) { a.protocol = 6; }), {{"proto", "UDP"}}},
      {"ipv6 keeps brackets",
       with([](SocketAction& a) {
         a.family = 23;
         a.local = u"[fe80::2]:50000";
         a.remote = u"[fe80::1]:443";
       }),
       {{"addr_type", "IPV6"}, {"dipv6", "[fe80::1]"}, {"dport", "443"}, {"dip", ""},
        {"sipv6", "[fe80::2]"}, {"sip", ""}, {"sport", "50000"}}},
      {"unspecified remote", with([](SocketAction& a) { a.remote = u"::"; }),
       {{"dip", "::"}, {"dport", ""}}},
      {"remote without colon", with([](SocketAction& a) { a.remote = u"nowhere"; }),
       {{"dip", ""}, {"dport", ""}}},
      {"zero-length path", zero_length_path, {{"process_path", ""}, {"process_name", ""}}},
      {"null md5", null_md5, {{"process_md5", ""}}},
      {"zero-length md5", zero_md5, {{"process_md5", ""}}},
      {"null local endpoint", null_local, {{"sip", ""}, {"sport", ""}}},
      {"path ending in a separator", with([](SocketAction& a) { a.path = u"C:\\Tools\\"; }),
       {{"process_name", "Tools\\"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool report = false;
    const Json::Value log = Socket(c.record, nullptr, &report);
    ASSERT_TRUE(report);
    EXPECT_EQ(log.size(), 18u);
    for (const auto& [key, value] : c.members) EXPECT_EQ(log[key].asString(), value) << key;
  }
}

TEST_F(BuilderFixture, ZeroLengthPathStillGoesToTheGuidLookup) {
  SocketRecord r = SocketAction{}.Build(store);
  r.process_path.length = 0;
  Socket(r);
  ASSERT_EQ(guids.calls.size(), 1u);
  EXPECT_EQ(guids.calls[0].path, u"C:\\Windows\\System32\\svchost.exe");
}

TEST_F(BuilderFixture, UnpairedSurrogatesBecomeReplacementCharacters) {
  SocketAction a;
  a.command = std::u16string(u"run ") + char16_t(0xD800) + u"x";
  const Json::Value log = Socket(a.Build(store));
  EXPECT_EQ(log["command"].asString(), "run \xef\xbf\xbdx");
}

TEST_F(BuilderFixture, SocketWhitelistTest) {
  ip.v4[u"192.168.1.10"] = {u"80", u"443"};
  ip.v4[u"10.0.0.1"] = {u"*"};
  struct Case {
    const char* name;
    std::uint32_t family;
    std::u16string remote;
    bool dropped;
  };
  const Case cases[] = {
      {"listed port", 0, u"192.168.1.10:80", true},
      {"other port", 0, u"192.168.1.10:81", false},
      {"other address", 0, u"192.168.1.100:80", false},
      {"every port", 0, u"10.0.0.1:5", true},
      {"empty port is never tested", 0, u"10.0.0.1:", false},
      {"no colon", 0, u"10.0.0.1", false},
      {"ipv6 list is empty", 23, u"[fe80::1]:80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketAction a;
    a.family = c.family;
    a.remote = c.remote;
    bool ok = false, report = true;
    LogTail tail;
    const Json::Value log = Socket(a.Build(store), &ok, &report);
    EXPECT_TRUE(ok);
    EXPECT_EQ(report, !c.dropped);
    EXPECT_EQ(log.isNull(), c.dropped);
    if (c.dropped) {
      EXPECT_TRUE(tail.Lines().empty());
    }
  }
}

TEST_F(BuilderFixture, WhitelistTestTakesTheRemoteTextByItsLength) {
  ip.v4[u"10.0.0.1"] = {u"80"};
  SocketRecord r = SocketAction{}.Build(store);
  // The buffer says 10.0.0.1:8080, the length only 10.0.0.1:80 (and an odd byte).
  r.remote_endpoint = store.Counted(u"10.0.0.1:8080");
  r.remote_endpoint.length = 23;
  bool report = true;
  Socket(r, nullptr, &report);
  EXPECT_FALSE(report);
  // A null buffer with a length is read as empty: no test, the record is built.
  r.remote_endpoint = TextStore::Null(20);
  bool ok = false;
  Socket(r, &ok, &report);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(report);
}

TEST_F(BuilderFixture, IpLockIsHeldAroundTheWhitelistTestOnly) {
  // A lock that records whether the GUID lookup happens inside it.
  class CheckingLock final : public ILockerModeEx {
   public:
    void Lock() override { ++depth; }
    void Unlock() override { --depth; }
    int depth = 0;
  } lock;
  class CheckingGuids final : public IProcessGuidSource {
   public:
    explicit CheckingGuids(const CheckingLock& l) : lock(l) {}
    std::u16string QueryProcessGuid(std::u16string_view, std::uint32_t) override {
      depth_seen = lock.depth;
      return u"g";
    }
    const CheckingLock& lock;
    int depth_seen = -1;
  } checking(lock);
  ip.v4[u"1.1.1.1"] = {u"1"};
  LockedWhitelistMaps checked_whitelist{ip, lock, domains, domain_lock};
  LogBuildContext ctx = FixedUserContext(checked_whitelist, user, clock, checking);
  Json::Value out;
  bool report = false;
  const SocketRecord r = SocketAction{}.Build(store);
  EXPECT_TRUE(BuildSocketLog(ctx, &r, out, &report));
  EXPECT_TRUE(report);
  EXPECT_EQ(checking.depth_seen, 0);
  EXPECT_EQ(lock.depth, 0);
}

TEST_F(BuilderFixture, RejectedRecordsLeaveTheOutputAlone) {
  SocketAction a;
  a.version = 0;
  Json::Value out = "untouched";
  bool report = true;
  const SocketRecord r = a.Build(store);
  EXPECT_FALSE(BuildSocketLog(context, &r, out, &report));
  EXPECT_FALSE(report);
  EXPECT_EQ(out.asString(), "untouched");
  EXPECT_FALSE(BuildSocketLog(context, nullptr, out, &report));
  EXPECT_FALSE(BuildDnsLog(context, nullptr, out, &report));
}

TEST_F(BuilderFixture, FailingGuidLookupDropsTheRecordAsHandled) {
  guids.fail = true;
  LogTail tail;
  bool ok = false, report = true;
  const Json::Value log = Socket(SocketAction{}.Build(store), &ok, &report);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(report);
  EXPECT_TRUE(log.isNull());
  const auto lines = tail.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Narrow(testing::LevelAndMessage(lines[0])), "ERROR 格式化JSON日志失败, 上报失败");
}

TEST_F(BuilderFixture, DnsRecordBecomesTheWholeLogRecord) {
  bool ok = false, report = false;
  const Json::Value log = Dns(DnsAction{}.Build(store), &ok, &report);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(report);
  EXPECT_EQ(log, Parse(R"({
    "business": ["edr"], "collectpoint": "as.dc.network.dns", "command": "app.exe --sync",
    "dns_log_flag": "LPCDNS", "dnstype": "A", "host": "mail.example.org",
    "host_md5": "34D8ABBF2573C2E9C2F1305DE52746B5", "pid": "4321", "process_guid": "{GUID-4321}",
    "process_md5": "D41D8CD98F00B204E9800998ECF8427E", "process_name": "app.exe",
    "process_path": "C:\\Program Files\\App\\app.exe", "time": "2024-03-07 09:05:01",
    "user": "alice"})"))
      << log.toStyledString();
}

TEST_F(BuilderFixture, DnsFieldRules) {
  DnsRecord size40 = DnsAction{}.Build(store);
  size40.size = 40;
  DnsRecord zero_md5 = DnsAction{}.Build(store);
  zero_md5.process_md5.length = 0;
  DnsRecord null_path = DnsAction{}.Build(store);
  null_path.process_path = TextStore::Null(8);
  DnsAction empty_host;
  empty_host.dns_log = u"LPCDNS|AAAA|";
  DnsAction no_type;
  no_type.dns_log = u"LPCDNS||x.example";
  struct Case {
    const char* name;
    DnsRecord record;
    std::vector<std::pair<const char*, const char*>> members;
  };
  const Case cases[] = {
      {"size 40", size40, {{"pid", ""}, {"process_guid", ""}}},
      {"md5 with zero length is still read", zero_md5,
       {{"process_md5", "D41D8CD98F00B204E9800998ECF8427E"}}},
      {"null path", null_path, {{"process_path", ""}, {"process_name", ""}}},
      {"empty host", empty_host.Build(store),
       {{"host", ""}, {"host_md5", "D41D8CD98F00B204E9800998ECF8427E"}, {"dnstype", "AAAA"}}},
      {"empty type", no_type.Build(store), {{"dnstype", ""}, {"host", "x.example"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool report = false;
    const Json::Value log = Dns(c.record, nullptr, &report);
    ASSERT_TRUE(report);
    EXPECT_EQ(log.size(), 14u);
    for (const auto& [key, value] : c.members) EXPECT_EQ(log[key].asString(), value) << key;
  }
}

TEST_F(BuilderFixture, UnrecognisedDnsTextIsRejectedWithItsLine) {
  struct Case {
    const char* name;
    CountedString text;
    const char* line;
  };
  const Case cases[] = {
      {"marker not first", store.Counted(u"XLPCDNS|A|h"), "TRACE 不识别的 dnslog: [XLPCDNS|A|h]."},
      {"no second bar", store.Counted(u"LPCDNS|A"), "TRACE 不识别的 dnslog: [LPCDNS|A]."},
      {"empty", store.Counted(u""), "TRACE 不识别的 dnslog: []."},
      {"null buffer with a length", TextStore::Null(12), "TRACE 不识别的 dnslog: []."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DnsRecord r = DnsAction{}.Build(store);
    r.dns_log = c.text;
    LogTail tail;
    bool ok = true, report = true;
    Dns(r, &ok, &report);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(report);
    const auto lines = tail.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Narrow(testing::LevelAndMessage(lines[0])), c.line);
  }
}

TEST_F(BuilderFixture, DnsTextIsTakenByItsLength) {
  DnsRecord r = DnsAction{}.Build(store);
  r.dns_log = store.Counted(u"LPCDNS|A|a.example.com.trailing");
  r.dns_log.length = static_cast<std::uint16_t>(2 * 22 + 1);  // "LPCDNS|A|a.example.com" and an odd byte
  const Json::Value log = Dns(r);
  EXPECT_EQ(log["host"].asString(), "a.example.com");
}

TEST_F(BuilderFixture, DnsWhitelistTest) {
  domains.exact[u"exact.example"] = {u"*"};
  domains.wildcard[u"*.example.com"] = {u"*"};
  domains.wildcard[u"*.ports.example"] = {u"53"};
  struct Case {
    const char* name;
    std::u16string text;
    bool dropped;
  };
  const Case cases[] = {
      {"exact", u"LPCDNS|A|exact.example.", true},
      {"wildcard", u"LPCDNS|A|mail.example.com", true},
      {"wildcard needs a label", u"LPCDNS|A|example.com", false},
      {"case matters", u"LPCDNS|A|Mail.Example.com", false},
      {"wildcard without every port", u"LPCDNS|A|a.ports.example", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DnsAction a;
    a.dns_log = c.text;
    bool ok = false, report = true;
    Dns(a.Build(store), &ok, &report);
    EXPECT_TRUE(ok);
    EXPECT_EQ(report, !c.dropped);
  }
}

}  // namespace
}  // namespace halden
