#include "whitelist/whitelist_match.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text.h"
#include "agent/log_tail.h"
#include "whitelist/parse_address.h"
#include "seams/whitelist_maps.h"
#include "whitelist/whitelist_load.h"

namespace halden {
namespace {

using testing::Narrow;

IpMaps LoadIp(const WhitelistList& list) {
  IpMaps maps;
  ApplyIpList(list, maps);
  return maps;
}

CachingDomainMaps LoadDomain(const WhitelistList& list) {
  CachingDomainMaps maps;
  ApplyDomainList(list, maps);
  return maps;
}

struct IpCase {
  std::u16string address;
  std::u16string port;
  bool ipv6;
  bool match;
};

void ExpectIp(const IpMaps& maps, const IpCase* begin, const IpCase* end) {
  for (const IpCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(Narrow(c->address + u" port " + c->port));
    EXPECT_EQ(MatchIp(maps, c->address, c->port, c->ipv6), c->match);
  }
}

TEST(MatchIp, Ipv4IsLookedUpAsText) {
  const IpMaps maps = LoadIp({{u"192.168.1.10", {u"80", u"443"}}, {u"10.0.0.010", {u"*"}}});
  const IpCase cases[] = {
      {u"192.168.1.10", u"80", false, true},    {u"192.168.1.10", u"443", false, true},
      {u"192.168.1.10", u"81", false, false},   {u"192.168.1.10", u"", false, false},
      {u"192.168.1.100", u"80", false, false},  {u"192.168.1.1", u"80", false, false},
      {u"10.0.0.8", u"80", false, false},       {u"10.0.0.10", u"80", false, false},
      {u"10.0.0.010", u"1", false, true},       {u"192.168.1.10", u"80", true, false},
  };
  ExpectIp(maps, std::begin(cases), std::end(cases));
}

TEST(MatchIp, Ipv6IsLookedUpByItsBytes) {
  const IpMaps maps = LoadIp({{u"fe80::1", {u"*"}}, {u"2001:db8::5", {u"53"}}});
  const IpCase cases[] = {
      {u"fe80::1", u"1", true, true},
      {u"[fe80::1]", u"22", true, true},
      {u"FE80::1", u"", true, true},
      {u"fe80:0:0:0:0:0:0:1", u"443", true, true},
      {u"fe80::1%12", u"443", true, true},
      {u"[fe80::1]:443", u"80", true, true},
      {u"[fe80::1%3]:443", u"80", true, true},
      {u"fe80::2", u"1", true, false},
      {u"fe80::1", u"1", false, false},  // the IPv4 map knows no such text
      {u"not an address", u"1", true, false},
      {u"", u"1", true, false},
      {u"2001:db8::5", u"53", true, true},
      {u"2001:DB8:0::5", u"53", true, true},
      {u"2001:db8::5", u"54", true, false},
  };
  ExpectIp(maps, std::begin(cases), std::end(cases));
}

TEST(StripBrackets, FirstOpeningToFirstClosing) {
  struct Case {
    std::u16string text;
    std::u16string result;
  };
  const Case cases[] = {
      {u"[fe80::1]", u"fe80::1"}, {u"fe80::1", u"fe80::1"}, {u"[fe80::1]:443", u"fe80::1"},
      {u"[fe80::1", u"fe80::1"},  {u"fe80::1]", u"fe80::1"}, {u"]x[", u""},
      {u"a]b[c]", u""},           {u"[]", u""},              {u"", u""},
      {u"[[a]]", u"[a"},          {u"x[a]y", u"a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(StripBrackets(c.text), c.result);
  }
}

TEST(MatchPattern, StarDotSuffixOrExactText) {
  struct Case {
    std::u16string host;
    std::u16string pattern;
    bool match;
  };
  const Case cases[] = {
      {u"mail.example.com", u"*.example.com", true},
      {u"a.b.example.com", u"*.example.com", true},
      {u"example.com", u"*.example.com", false},
      {u"xexample.com", u"*.example.com", false},
      {u"a.example.com.example.com", u"*.example.com", true},
      {u"mail.Example.com", u"*.example.com", false},
      {u"Mail.example.com", u"*.example.com", true},
      {u".example.com", u"*.example.com", true},
      {u"aexample.com", u"*example.com", false},
      {u"*example.com", u"*example.com", true},
      {u"a", u"*", false},
      {u"*", u"*", true},
      {u"x.", u"*.", true},
      {u".", u"*.", true},
      {u"", u"*.", false},
      {u"*.", u"*.", true},
      {u"a.x", u" *.x", false},
      {u" *.x", u" *.x", true},
      {u"host", u"host", true},
      {u"Host", u"host", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.host + u" ~ " + c.pattern));
    EXPECT_EQ(MatchPattern(c.host, c.pattern), c.match);
  }
}

TEST(MatchDomain, WildcardMatchCachesTheHost) {
  CachingDomainMaps maps = LoadDomain({{u"*.example.com", {u"*"}}});
  EXPECT_TRUE(MatchDomain(maps, u"mail.example.com", u""));
  EXPECT_EQ(maps.exact, (TextMap{{u"mail.example.com", {u"*"}}}));
  EXPECT_EQ(maps.cached, 1u);

  EXPECT_FALSE(MatchDomain(maps, u"example.com", u""));
  EXPECT_TRUE(MatchDomain(maps, u"a.example.com.example.com", u""));
  EXPECT_FALSE(MatchDomain(maps, u"Mail.Example.com", u""));
  EXPECT_EQ(maps.exact.count(u"example.com"), 0u);
  EXPECT_EQ(maps.exact.count(u"Mail.Example.com"), 0u);
  EXPECT_EQ(maps.cached, 2u);
}

TEST(MatchDomain, CachedEvenWhenThePortRuleSaysNo) {
  CachingDomainMaps maps = LoadDomain({{u"*.example.com", {u"53"}}});
  EXPECT_FALSE(MatchDomain(maps, u"ns.example.com", u""));
  EXPECT_EQ(maps.exact, (TextMap{{u"ns.example.com", {u"53"}}}));

  // From now on the cache answers, even with the wildcard gone.
  maps.wildcard.clear();
  EXPECT_FALSE(MatchDomain(maps, u"ns.example.com", u""));
  EXPECT_TRUE(MatchDomain(maps, u"ns.example.com", u"53"));
  EXPECT_FALSE(MatchDomain(maps, u"other.example.com", u"53"));
}

TEST(MatchDomain, SmallestFittingPatternByCodeUnitsDecides) {
  struct Case {
    const char* name;
    WhitelistList list;
    std::u16string host;
    PortSet cached;
  };
  const Case cases[] = {
      {"longer pattern sorts first", {{u"*.b.example.com", {u"1"}}, {u"*.example.com", {u"2"}}},
       u"a.b.example.com", {u"1"}},
      {"shorter pattern sorts first", {{u"*.zz.com", {u"1"}}, {u"*.com", {u"2"}}}, u"a.zz.com", {u"2"}},
      {"the host itself as a pattern", {{u"*.x", {u"1"}}, {u"*x", {u"2"}}}, u"*x", {u"2"}},
      {"star-dot host fits itself and suffixes", {{u"*.a.b", {u"1"}}, {u"*.b", {u"2"}}}, u"*.a.b", {u"1"}},
      {"star-dot matches a trailing dot", {{u"*.", {u"3"}}, {u"*.a.", {u"4"}}}, u"x.a.", {u"3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CachingDomainMaps maps = LoadDomain(c.list);
    MatchDomain(maps, c.host, u"");
    ASSERT_EQ(maps.exact.count(c.host), 1u);
    EXPECT_EQ(maps.exact.at(c.host), c.cached);
  }
}

TEST(MatchDomain, ExactEntryWinsOverEveryWildcard) {
  CachingDomainMaps maps = LoadDomain({{u"mail.example.com", {u"25"}}, {u"*.example.com", {u"*"}}});
  EXPECT_FALSE(MatchDomain(maps, u"mail.example.com", u"80"));
  EXPECT_TRUE(MatchDomain(maps, u"mail.example.com", u"25"));
  EXPECT_EQ(maps.cached, 0u);
  EXPECT_EQ(maps.exact.at(u"mail.example.com"), PortSet{u"25"});
}

TEST(MatchDomain, PatternsWithoutStarDotOnlyEqualThemselves) {
  CachingDomainMaps maps = LoadDomain({{u"*example.com", {u"*"}}, {u"*", {u"*"}}, {u" *.x", {u"*"}}});
  EXPECT_FALSE(MatchDomain(maps, u"www.example.com", u""));
  EXPECT_FALSE(MatchDomain(maps, u"a", u""));
  EXPECT_FALSE(MatchDomain(maps, u"a.x", u""));
  EXPECT_FALSE(MatchDomain(maps, u"", u""));
  EXPECT_TRUE(MatchDomain(maps, u"*example.com", u""));
  EXPECT_TRUE(MatchDomain(maps, u"*", u""));
  EXPECT_TRUE(MatchDomain(maps, u" *.x", u""));
  EXPECT_EQ(maps.cached, 3u);
}

TEST(MatchDomain, EmptyMapsMatchNothing) {
  CachingDomainMaps maps;
  EXPECT_FALSE(MatchDomain(maps, u"", u""));
  EXPECT_FALSE(MatchDomain(maps, u"a.example", u"*"));
  EXPECT_TRUE(maps.exact.empty());
}

}  // namespace
}  // namespace halden
