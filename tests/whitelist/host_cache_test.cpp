// Domain matching over the lists as loaded, with the hosts it finds kept in a
// cache of their own: the same answers as matching that caches in the exact
// map, within the same bound, from any number of threads.
#include "whitelist/host_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/log_tail.h"
#include "threading/locker_std.h"
#include "seams/whitelist_maps.h"
#include "whitelist/whitelist_load.h"
#include "whitelist/whitelist_match.h"

namespace halden {
namespace {

using testing::Narrow;

template <class Maps = DomainMaps>
Maps Load(const WhitelistList& list) {
  Maps maps;
  ApplyDomainList(list, maps);
  return maps;
}

std::u16string HostNumber(std::size_t n, const char16_t* suffix) {
  std::u16string host = u"h";
  for (const char c : std::to_string(n)) host.push_back(static_cast<char16_t>(c));
  return host + suffix;
}

TEST(HostCacheMatch, AgreesWithMatchingThatCachesInTheExactMap) {
  using Query = std::pair<std::u16string, std::u16string>;  // host, port
  struct Case {
    const char* name;
    WhitelistList list;
    std::vector<Query> queries;  // each asked twice in a row, then all again
  };
  const Case cases[] = {
      {"wildcard, any port", {{u"*.example.com", {u"*"}}},
       {{u"mail.example.com", u""}, {u"example.com", u""}, {u"a.example.com.example.com", u"1"},
        {u"Mail.Example.com", u""}}},
      {"wildcard port rule", {{u"*.example.com", {u"53"}}},
       {{u"ns.example.com", u""}, {u"ns.example.com", u"53"}, {u"ns.example.com", u"80"}}},
      {"exact entry wins over the wildcard", {{u"mail.example.com", {u"25"}}, {u"*.example.com", {u"*"}}},
       {{u"mail.example.com", u"80"}, {u"mail.example.com", u"25"}, {u"www.example.com", u"80"}}},
      {"smallest fitting pattern decides",
       {{u"*.b.example.com", {u"1"}}, {u"*.example.com", {u"2"}}, {u"*.zz.com", {u"1"}}, {u"*.com", {u"2"}}},
       {{u"a.b.example.com", u"1"}, {u"a.b.example.com", u"2"}, {u"a.zz.com", u"2"}, {u"a.zz.com", u"1"}}},
      {"patterns without star-dot equal only themselves",
       {{u"*example.com", {u"*"}}, {u"*", {u"*"}}, {u" *.x", {u"*"}}},
       {{u"www.example.com", u""}, {u"a", u""}, {u"a.x", u""}, {u"", u""}, {u"*example.com", u""}, {u"*", u""},
        {u" *.x", u""}}},
      {"no list", {}, {{u"a.example", u"*"}, {u"", u""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CachingDomainMaps caching = Load<CachingDomainMaps>(c.list);
    const DomainMaps loaded = Load(c.list);
    StdLocker lock;
    HostCache cache(lock);
    std::vector<Query> asked;
    for (const Query& q : c.queries) asked.insert(asked.end(), {q, q});
    asked.insert(asked.end(), c.queries.begin(), c.queries.end());
    for (const Query& q : asked) {
      SCOPED_TRACE(Narrow(q.first) + " port " + Narrow(q.second));
      EXPECT_EQ(MatchDomain(loaded, cache, q.first, q.second), MatchDomain(caching, q.first, q.second));
    }
    // What the exact map cached is what the cache holds, with the same ports.
    EXPECT_EQ(cache.size(), caching.cached);
    for (const auto& [host, ports] : caching.exact) {
      if (loaded.exact.count(host)) continue;
      const PortSet* cached = cache.Find(host);
      ASSERT_NE(cached, nullptr) << Narrow(host);
      EXPECT_EQ(*cached, ports) << Narrow(host);
    }
  }
}

TEST(HostCacheMatch, BoundedLikeTheExactMapWithResultsUnchanged) {
  const WhitelistList list = {{u"*.example.com", {u"53"}}, {u"loaded.example.com", {u"25"}}};
  CachingDomainMaps caching = Load<CachingDomainMaps>(list);
  const DomainMaps loaded = Load(list);
  StdLocker lock;
  HostCache cache(lock);
  const std::size_t hosts = kMaxCachedHosts + 100;
  std::size_t mismatches = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t n = 0; n < hosts; ++n) {
      const std::u16string port = (n + pass) % 2 ? u"53" : u"";
      const std::u16string host = HostNumber(n, u".example.com");
      if (MatchDomain(loaded, cache, host, port) != MatchDomain(caching, host, port) && mismatches++ < 5) {
        ADD_FAILURE() << Narrow(host) << " port " << Narrow(port);
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(cache.size(), kMaxCachedHosts);
  EXPECT_EQ(caching.cached, kMaxCachedHosts);
  EXPECT_NE(cache.Find(HostNumber(0, u".example.com")), nullptr);
  EXPECT_EQ(cache.Find(HostNumber(hosts - 1, u".example.com")), nullptr);
}

TEST(HostCacheMatch, ThreadsMatchingAtOnceKeepEachHostOnce) {
  const DomainMaps loaded = Load({{u"*.a.example", {u"53"}}, {u"*.b.example", {u"*"}}});
  StdLocker lock;
  HostCache cache(lock);
  constexpr std::size_t kHosts = 3000;
  std::vector<std::u16string> hosts;
  for (std::size_t n = 0; n < kHosts; ++n) hosts.push_back(HostNumber(n, n % 2 ? u".a.example" : u".b.example"));
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 4u, 16u);
  std::atomic<long> wrong{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::vector<std::size_t> order(kHosts);
      for (std::size_t i = 0; i < kHosts; ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), std::mt19937(t));
      for (int pass = 0; pass < 2; ++pass) {
        for (const std::size_t i : order) {
          const bool odd = i % 2 == 1;
          // "*.a.example" allows port 53 only, "*.b.example" every port.
          if (MatchDomain(loaded, cache, hosts[i], u"53") != true) wrong.fetch_add(1);
          if (MatchDomain(loaded, cache, hosts[i], u"80") != !odd) wrong.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(cache.size(), kHosts);
  for (std::size_t n = 0; n < kHosts; ++n) {
    const PortSet* ports = cache.Find(hosts[n]);
    ASSERT_NE(ports, nullptr) << Narrow(hosts[n]);
    EXPECT_EQ(*ports, n % 2 ? PortSet{u"53"} : PortSet{u"*"});
  }
}

TEST(MatchDomainCache, LongHostsAnsweredButNeverKept) {
  const WhitelistList list = {{u"*.example.com", {u"53"}}};
  CachingDomainMaps maps;
  ApplyDomainList(list, maps);
  const DomainMaps loaded = Load(list);  // stays as loaded: the hosts go to cache
  StdLocker lock;
  HostCache cache(lock);
  const std::u16string suffix = u".example.com";
  struct Case {
    const char* name;
    std::size_t units;
    bool kept;
  };
  const Case cases[] = {
      {"at the bound", kMaxCachedHostUnits, true},
      {"one unit past it", kMaxCachedHostUnits + 1, false},
      {"32000 units", 32000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string host = std::u16string(c.units - suffix.size(), u'h') + suffix;
    const std::size_t cached = maps.cached;
    const std::size_t kept = cache.size();
    EXPECT_TRUE(MatchDomain(maps, host, u"53"));
    EXPECT_TRUE(MatchDomain(loaded, cache, host, u"53"));
    EXPECT_EQ(maps.exact.count(host), c.kept ? 1u : 0u);
    EXPECT_EQ(maps.cached, cached + (c.kept ? 1 : 0));
    EXPECT_EQ(cache.Find(host) != nullptr, c.kept);
    EXPECT_EQ(cache.size(), kept + (c.kept ? 1 : 0));
    // Asked again, the same answer, from the cache or not.
    EXPECT_FALSE(MatchDomain(maps, host, u""));
    EXPECT_FALSE(MatchDomain(loaded, cache, host, u""));
  }
}

}  // namespace
}  // namespace halden
