// Versions published while readers read: whole versions only, none freed
// under a reader, each freed once. Long runs: HALDEN_STRESS_VERSIONS=N.
#include "threading/published.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "threading/locker_std.h"
#include "whitelist/whitelist_lists.h"
#include "whitelist/whitelist_load.h"

namespace halden {
namespace {

constexpr std::uint32_t kAlive = 0xA11FE;

std::atomic<long> g_destroyed{0};
std::atomic<long> g_freed_while_read{0};

// Every field holds the version's number: a reader that saw two numbers saw a
// mix of two versions, one that saw the poison saw a freed one.
struct Version {
  explicit Version(std::uint32_t n) : number(n) {
    for (std::uint32_t& v : values) v = n;
  }
  ~Version() {
    if (readers.load() != 0) g_freed_while_read.fetch_add(1);
    alive = 0;
    for (std::uint32_t& v : values) v = ~number;
    g_destroyed.fetch_add(1);
  }
  std::uint32_t number;
  std::uint32_t alive = kAlive;
  std::atomic<int> readers{0};
  std::uint32_t values[16];
};

long VersionsWanted() {
  const char* text = std::getenv("HALDEN_STRESS_VERSIONS");
  const long wanted = text ? std::atol(text) : 0;
  return wanted > 0 ? wanted : 5000;
}

constexpr unsigned kReaders = 8;

// Until every reader has read once, so that the versions change under readers.
void WaitForReads(const std::atomic<long>& reads, long at_least) {
  while (reads.load() < at_least) std::this_thread::yield();
}

TEST(Published, ReadersSeeWholeVersionsAndNoneIsFreedUnderThem) {
  g_destroyed = 0;
  g_freed_while_read = 0;
  const long versions = VersionsWanted();
  std::atomic<bool> done{false};
  std::atomic<long> reads{0};
  std::atomic<long> torn{0};
  std::atomic<long> dead{0};
  std::atomic<long> backwards{0};
  {
    Published<Version> published;
    published.Publish(std::make_unique<Version>(0));
    std::vector<std::thread> readers;
    for (unsigned t = 0; t < kReaders; ++t) {
      readers.emplace_back([&, t] {
        std::uint32_t last = 0;
        for (long i = 0; !done.load(std::memory_order_relaxed); ++i) {
          const auto view = published.Read();
          view->readers.fetch_add(1);
          if (view->alive != kAlive) dead.fetch_add(1);
          for (const std::uint32_t v : view->values) {
            if (v != view->number) torn.fetch_add(1);
            // Widen the window a writer would have to slip into.
            if (((i + t) & 63) == 0) std::this_thread::yield();
          }
          // One thread's reads never go back to an older version.
          if (view->number < last) backwards.fetch_add(1);
          last = view->number;
          view->readers.fetch_sub(1);
          reads.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
    WaitForReads(reads, static_cast<long>(readers.size()));
    for (long n = 1; n <= versions; ++n) {
      published.Publish(std::make_unique<Version>(static_cast<std::uint32_t>(n)));
      if (n % 16 == 0) std::this_thread::yield();
    }
    done = true;
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(g_destroyed.load(), versions);  // all but the last, each once
  }
  EXPECT_EQ(g_destroyed.load(), versions + 1);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(dead.load(), 0);
  EXPECT_EQ(g_freed_while_read.load(), 0);
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

TEST(Published, TheWriterWaitsForTheReaderOfTheOldVersion) {
  g_destroyed = 0;
  Published<Version> published;
  EXPECT_FALSE(published.Read());
  published.Publish(std::make_unique<Version>(1));
  std::atomic<bool> published_two{false};
  std::thread writer;
  {
    const auto view = published.Read();
    ASSERT_TRUE(view);
    writer = std::thread([&] {
      published.Publish(std::make_unique<Version>(2));
      published_two = true;
    });
    // The new version is in force as soon as the writer has published it...
    while (published.Read()->number != 2) std::this_thread::yield();
    // ...and the old one stays while this thread holds it, however long the writer waits.
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_FALSE(published_two.load());
    }
    EXPECT_EQ(view->alive, kAlive);
    EXPECT_EQ(view->number, 1u);
    EXPECT_EQ(g_destroyed.load(), 0);
  }
  writer.join();
  EXPECT_TRUE(published_two.load());
  EXPECT_EQ(g_destroyed.load(), 1);
  EXPECT_EQ(published.Read()->number, 2u);
}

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
  WaitForReads(reads, static_cast<long>(readers.size()));
  const long replacements = VersionsWanted() / 20;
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
