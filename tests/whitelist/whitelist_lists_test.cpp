// The lists in force as the watcher replaces them: what both versions hold
// is found by every reader meanwhile. Long runs: HALDEN_STRESS_VERSIONS=N.
#include "whitelist/whitelist_lists.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "threading/locker_std.h"
#include "whitelist/whitelist_load.h"

namespace halden {
namespace {

// One replacement of both lists for every 20 versions asked for.
long ReplacementsWanted() {
  const char* text = std::getenv("HALDEN_STRESS_VERSIONS");
  const long versions = text ? std::atol(text) : 0;
  return (versions > 0 ? versions : 5000) / 20;
}

constexpr unsigned kReaders = 8;

// The lists as the watcher replaces them, tested by many threads meanwhile:
// what both versions hold is always found, what neither holds never is.
TEST(WhitelistLists, AnswerThroughReplacements) {
  StdLocker cache_lock;
  WhitelistLists lists(cache_lock);
  const auto ip_list = [](const char16_t* extra) {
    IpMaps maps;
    ApplyIpList(WhitelistList{{u"10.0.0.9", PortSet{u"443"}}, {u"fe80::1", PortSet{u"*"}}, {extra, PortSet{u"*"}}},
                maps);
    return maps;
  };
  const auto domain_list = [](const char16_t* extra) {
    DomainMaps maps;
    ApplyDomainList(WhitelistList{{u"*.both.example", PortSet{u"*"}}, {u"fixed.example", PortSet{u"*"}},
                                  {extra, PortSet{u"*"}}},
                    maps);
    return maps;
  };
  lists.ReplaceIpList(ip_list(u"10.1.1.1"));
  lists.ReplaceDomainList(domain_list(u"*.a.example"));

  std::atomic<bool> done{false};
  std::atomic<long> reads{0};
  std::atomic<long> wrong{0};
  std::vector<std::thread> readers;
  for (unsigned t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      std::u16string host = u"h0000.both.example";
      for (long i = 0; !done.load(std::memory_order_relaxed); ++i) {
        // New hosts under the wildcard fill each version's cache as it goes.
        host[1] = static_cast<char16_t>(u'0' + (i + t) % 10);
        host[2] = static_cast<char16_t>(u'0' + (i / 10) % 10);
        bool right = lists.IpWhitelisted(u"10.0.0.9", u"443", false) &&
                     !lists.IpWhitelisted(u"10.0.0.9", u"444", false) &&
                     lists.IpWhitelisted(u"[fe80::1]", u"1", true) && !lists.IpWhitelisted(u"10.9.9.9", u"1", false) &&
                     lists.HostWhitelisted(host) && lists.HostWhitelisted(u"fixed.example") &&
                     !lists.HostWhitelisted(u"never.example");
        if (!right) wrong.fetch_add(1);
        reads.fetch_add(1, std::memory_order_relaxed);
        // Between tests, as an agent's thread between actions: on one CPU the
        // writer then meets few readers still holding the old list.
        std::this_thread::yield();
      }
    });
  }
  // Until every reader has read once, so that the lists change under readers.
  while (reads.load() < static_cast<long>(readers.size())) std::this_thread::yield();
  const long replacements = ReplacementsWanted();
  for (long n = 0; n < replacements; ++n) {
    lists.ReplaceIpList(ip_list(n % 2 ? u"10.1.1.1" : u"10.2.2.2"));
    lists.ReplaceDomainList(domain_list(n % 2 ? u"*.a.example" : u"*.b.example"));
  }
  done = true;
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
  // The last replacement is in force.
  EXPECT_TRUE(lists.IpWhitelisted(u"10.1.1.1", u"80", false) != lists.IpWhitelisted(u"10.2.2.2", u"80", false));
  EXPECT_EQ(lists.IpWhitelisted(u"10.2.2.2", u"80", false), replacements % 2 == 1);
  EXPECT_EQ(lists.HostWhitelisted(u"x.b.example"), replacements % 2 == 1);
  EXPECT_EQ(lists.HostWhitelisted(u"x.a.example"), replacements % 2 == 0);
}

TEST(WhitelistLists, EmptyUntilALoadAndAfterAnEmptyLoad) {
  StdLocker cache_lock;
  WhitelistLists lists(cache_lock);
  EXPECT_FALSE(lists.IpWhitelisted(u"10.0.0.9", u"443", false));
  EXPECT_FALSE(lists.HostWhitelisted(u"a.example"));
  IpMaps ip;
  ApplyIpList(WhitelistList{{u"10.0.0.9", PortSet{u"443"}}}, ip);
  lists.ReplaceIpList(std::move(ip));
  DomainMaps domains;
  ApplyDomainList(WhitelistList{{u"*.example", PortSet{u"*"}}}, domains);
  lists.ReplaceDomainList(std::move(domains));
  EXPECT_TRUE(lists.IpWhitelisted(u"10.0.0.9", u"443", false));
  EXPECT_FALSE(lists.IpWhitelisted(u"10.0.0.9", u"443", true));
  EXPECT_TRUE(lists.HostWhitelisted(u"a.example"));
  lists.ReplaceIpList(IpMaps());
  lists.ReplaceDomainList(DomainMaps());
  EXPECT_FALSE(lists.IpWhitelisted(u"10.0.0.9", u"443", false));
  EXPECT_FALSE(lists.HostWhitelisted(u"a.example"));
}

// The per-action index holds address texts of up to 15 units; a longer one
// that the map keeps (written by hand here) is still found through the map.
TEST(WhitelistLists, AnAddressLongerThanTheIndexHoldsIsStillListed) {
  StdLocker cache_lock;
  WhitelistLists lists(cache_lock);
  IpMaps ip;
  ip.v4.emplace(u"10.0.0.9", PortSet{u"443"});
  ip.v4.emplace(u"0010.0000.0000.0009", PortSet{u"80", u"443"});
  lists.ReplaceIpList(std::move(ip));
  EXPECT_TRUE(lists.IpWhitelisted(u"10.0.0.9", u"443", false));
  EXPECT_FALSE(lists.IpWhitelisted(u"10.0.0.9", u"80", false));
  EXPECT_TRUE(lists.IpWhitelisted(u"0010.0000.0000.0009", u"80", false));
  EXPECT_FALSE(lists.IpWhitelisted(u"0010.0000.0000.0009", u"22", false));
  EXPECT_FALSE(lists.IpWhitelisted(u"0010.0000.0000.0008", u"80", false));
}

}  // namespace
}  // namespace halden
