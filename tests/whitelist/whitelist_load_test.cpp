#include "whitelist/whitelist_load.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "agent/log_tail.h"
#include "agent/agent_paths.h"
#include "agent/whitelist_files.h"
#include "common/agent_contract.h"
#include "whitelist/parse_address.h"

namespace halden {
namespace {

using testing::LevelAndMessage;
using testing::LogTail;
using testing::Narrow;
using testing::ScratchDir;

std::vector<std::u16string> LevelsAndMessages(const LogTail& tail) {
  std::vector<std::u16string> out;
  for (const auto& line : tail.Lines()) out.push_back(LevelAndMessage(line));
  return out;
}

const char kBothSections[] = R"({
  "internet_ip": {"white_list": [{"ip": "10.1.2.3", "port": "80"}, {"ip": "fe80::1"}]},
  "internet_domain": {"white_list": [{"domain": "*.example.com"}, {"domain": "host.example", "port": "53"}]}
})";

TEST(ReadIpDnsList, LoadsEachKindWithoutLogging) {
  ScratchDir dir;
  const auto path = dir.WriteWhitelist(testing::FileNameOf(agent::kWhitelistFile), kBothSections);
  LogTail tail;
  WhitelistList ip;
  WhitelistList domain;
  EXPECT_EQ(ReadIpDnsList(ip, path, "ip"), 1);
  EXPECT_EQ(ReadIpDnsList(domain, path, "domain"), 1);
  EXPECT_EQ(ip, (WhitelistList{{u"10.1.2.3", {u"80"}}, {u"fe80::1", {u"*"}}}));
  EXPECT_EQ(domain, (WhitelistList{{u"*.example.com", {u"*"}}, {u"host.example", {u"53"}}}));
  EXPECT_TRUE(tail.Lines().empty());
}

TEST(ReadIpDnsList, ReadFailureLogsPathAndCode) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::u16string path;
    int code;
  };
  std::string big(65537, ' ');
  big.replace(0, 2, "{}");
  const Case cases[] = {
      {"too large", dir.WriteWhitelist(u"big.dat", big), 3},
      {"missing", dir.PathOf(u"missing.dat"), 1},
      {"empty", dir.Write(u"empty.dat", {}), 255},
      {"not JSON", dir.WriteWhitelist(u"bad.dat", "{\"internet_ip\""), 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogTail tail;
    WhitelistList list{{u"stale", {u"*"}}};
    EXPECT_EQ(ReadIpDnsList(list, c.path, "ip"), 1);
    EXPECT_TRUE(list.empty());
    const std::vector<std::u16string> expected = {
        u"ERROR CNetActionColletction::_ReadIpDnsList Read Dat Error:" + c.path + u" " +
        AsciiToUtf16(std::to_string(c.code))};
    EXPECT_EQ(LevelsAndMessages(tail), expected);
  }
}

TEST(ReadIpDnsList, RootThatIsNotAnObject) {
  ScratchDir dir;
  for (const char* json : {R"([{"internet_ip": {"white_list": [{"ip": "10.0.0.1"}]}}])", "\"x\"", "12"}) {
    SCOPED_TRACE(json);
    const auto path = dir.WriteWhitelist(u"w.dat", json);
    LogTail tail;
    WhitelistList list{{u"stale", {u"*"}}};
    EXPECT_EQ(ReadIpDnsList(list, path, "ip"), 1);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(LevelsAndMessages(tail),
              std::vector<std::u16string>{u"ERROR CNetActionColletction::_ReadIpDnsList Wrong Json Value"});
  }
}

TEST(ReadIpDnsList, MissingSectionIsQuietlyEmpty) {
  ScratchDir dir;
  const auto path =
      dir.WriteWhitelist(u"w.dat", R"({"internet_domain": {"white_list": [{"domain": "a.example"}]}})");
  LogTail tail;
  WhitelistList ip{{u"stale", {u"*"}}};
  WhitelistList domain;
  ReadIpDnsList(ip, path, "ip");
  ReadIpDnsList(domain, path, "domain");
  EXPECT_TRUE(ip.empty());
  EXPECT_EQ(domain.size(), 1u);
  EXPECT_TRUE(tail.Lines().empty());
}

Ipv6Address V6(std::u16string_view text) {
  const auto parsed = ParseAddressText(kAddressFamilyIpv6, text);
  EXPECT_TRUE(parsed.has_value()) << Narrow(std::u16string(text));
  return parsed ? parsed->AsIpv6() : Ipv6Address{};
}

TEST(ApplyIpList, WhereEntriesEndUp) {
  const WhitelistList list = {
      {u"10.1.2.3", {u"80"}},
      {u"10.0.0.010", {u"*"}},        // parses (octal), kept as written
      {u"1.2.3.4:80", {u"1"}},         // the conversion takes the port suffix
      {u"300.1.2.3", {u"*"}},          // does not parse
      {u"example.com", {u"*"}},        // has a dot, is no IPv4 address
      {u"server", {u"*"}},             // neither "." nor ":"
      {u"::ffff:10.0.0.1", {u"*"}},    // the dot sends it to IPv4, where it fails
      {u"FE80::1", {u"443"}},
      {u"fe80::1", {u"22"}},           // same address, sorts after FE80::1
      {u"fe80:0:0:0:0:0:0:1", {u"8"}},
      {u"[fe80::2]:443", {u"2"}},
      {u"fe80::3%12", {u"3"}},
      {u"fe80::zz", {u"*"}},
  };
  IpMaps maps;
  maps.v4[u"stale"] = {u"*"};
  maps.v6[Ipv6Address{}] = {u"*"};
  ApplyIpList(list, maps);
  EXPECT_EQ(maps.v4, (TextMap{
                         {u"1.2.3.4:80", {u"1"}}, {u"10.0.0.010", {u"*"}}, {u"10.1.2.3", {u"80"}}}));
  EXPECT_EQ(maps.v6, (std::map<Ipv6Address, PortSet>{
                         {V6(u"fe80::1"), {u"443"}}, {V6(u"fe80::2"), {u"2"}}, {V6(u"fe80::3"), {u"3"}}}));
}

TEST(ApplyIpList, EmptyListEmptiesTheMaps) {
  IpMaps maps;
  maps.v4[u"10.0.0.1"] = {u"*"};
  maps.v6[V6(u"::1")] = {u"*"};
  ApplyIpList({}, maps);
  EXPECT_TRUE(maps.v4.empty());
  EXPECT_TRUE(maps.v6.empty());
}

TEST(ApplyDomainList, WildcardByTrimmedTextKeyedAsWritten) {
  const WhitelistList list = {
      {u"*.example.com", {u"*"}},   {u" *.blank.example", {u"53"}}, {u"\t\r\n*.tab.example", {u"*"}},
      {u"*example.org", {u"*"}},    {u"*", {u"*"}},                 {u"host.example", {u"*"}},
      {u"x*.example", {u"*"}},      {u" host.example ", {u"*"}},    {u" ", {u"*"}},
  };
  DomainMaps maps;
  maps.exact[u"cached.example.com"] = {u"*"};
  ApplyDomainList(list, maps);
  EXPECT_EQ(maps.wildcard, (TextMap{{u"\t\r\n*.tab.example", {u"*"}},
                                                              {u" *.blank.example", {u"53"}},
                                                              {u"*", {u"*"}},
                                                              {u"*.example.com", {u"*"}},
                                                              {u"*example.org", {u"*"}}}));
  EXPECT_EQ(maps.exact, (TextMap{
                            {u" ", {u"*"}}, {u" host.example ", {u"*"}}, {u"host.example", {u"*"}},
                            {u"x*.example", {u"*"}}}));
}

TEST(TrimWhiteSpace, BothEndsOnly) {
  EXPECT_EQ(TrimWhiteSpace(u" \t a b \v\f\r\n"), u"a b");
  EXPECT_EQ(TrimWhiteSpace(u"   "), u"");
  EXPECT_EQ(TrimWhiteSpace(u"*.x"), u"*.x");
  EXPECT_TRUE(IsWildcardText(u"\n*"));
  EXPECT_FALSE(IsWildcardText(u"a*"));
  EXPECT_FALSE(IsWildcardText(u""));
}

}  // namespace
}  // namespace halden
