// The wildcard lookup and the bounded cache against the plain ascending walk.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "agent/log_tail.h"
#include "seams/whitelist_maps.h"
#include "whitelist/whitelist_load.h"
#include "whitelist/whitelist_match.h"

namespace halden {
namespace {

using testing::Narrow;

// The walk as first described: patterns in ascending order, the first that
// fits decides and is cached without any bound.
const WhitelistList::value_type* WalkWildcards(const WhitelistList& wildcard, std::u16string_view host) {
  for (const auto& entry : wildcard) {
    if (MatchPattern(host, entry.first)) return &entry;
  }
  return nullptr;
}

bool ReferenceMatchDomain(CachingDomainMaps& maps, std::u16string_view host, std::u16string_view port) {
  const auto exact = maps.exact.find(std::u16string(host));
  if (exact != maps.exact.end()) return PortAllowed(exact->second, port);
  const auto* entry = WalkWildcards(maps.wildcard, host);
  if (entry == nullptr) return false;
  maps.exact.emplace(std::u16string(host), entry->second);
  ++maps.cached;
  return PortAllowed(entry->second, port);
}

std::u16string HostNumber(std::size_t n) {
  std::u16string host = u"h";
  for (const char c : std::to_string(n)) host.push_back(static_cast<char16_t>(c));
  return host + u".example.com";
}

TEST(MatchDomainCache, BoundedWithResultsUnchanged) {
  const WhitelistList list = {{u"*.example.com", {u"53"}}, {u"loaded.example.com", {u"25"}}};
  CachingDomainMaps maps;
  CachingDomainMaps reference;
  ApplyDomainList(list, maps);
  ApplyDomainList(list, reference);

  const std::size_t hosts = kMaxCachedHosts + 100;
  std::size_t mismatches = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t n = 0; n < hosts; ++n) {
      const std::u16string port = (n + pass) % 2 ? u"53" : u"";
      const std::u16string host = HostNumber(n);
      if (MatchDomain(maps, host, port) != ReferenceMatchDomain(reference, host, port) && mismatches++ < 5) {
        ADD_FAILURE() << Narrow(host) << " port " << Narrow(port);
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(maps.cached, kMaxCachedHosts);
  EXPECT_EQ(reference.cached, hosts);
  EXPECT_EQ(maps.exact.size(), kMaxCachedHosts + 1);
  EXPECT_EQ(maps.exact.at(u"loaded.example.com"), PortSet{u"25"});
  EXPECT_FALSE(MatchDomain(maps, u"loaded.example.com", u"53"));
  EXPECT_TRUE(MatchDomain(maps, u"loaded.example.com", u"25"));

  // Past the bound a host is answered but never kept.
  const std::u16string late = HostNumber(hosts - 1);
  EXPECT_TRUE(MatchDomain(maps, late, u"53"));
  EXPECT_FALSE(MatchDomain(maps, late, u""));
  EXPECT_EQ(maps.exact.count(late), 0u);
  EXPECT_EQ(maps.cached, kMaxCachedHosts);

  // A new load starts an empty cache.
  ApplyDomainList(list, maps);
  EXPECT_EQ(maps.cached, 0u);
  EXPECT_TRUE(MatchDomain(maps, late, u"53"));
  EXPECT_EQ(maps.exact.at(late), PortSet{u"53"});
  EXPECT_EQ(maps.cached, 1u);
}

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

  std::u16string Labels(std::size_t max) {
    static const char16_t* const kLabels[] = {u"a", u"b", u"ab", u"x", u"com", u"A", u""};
    std::u16string out;
    const std::size_t count = Below(max + 1);
    for (std::size_t n = 0; n < count; ++n) {
      if (n > 0) out.push_back(u'.');
      out += kLabels[Below(std::size(kLabels))];
    }
    return out;
  }

  // Appended, not inserted: gcc 12 at -O3 warns (-Wrestrict) on a literal
  // put before a temporary string.
  static std::u16string Prefixed(std::u16string_view prefix, const std::u16string& rest) {
    std::u16string text(prefix);
    text += rest;
    return text;
  }

  std::u16string Pattern() {
    switch (Below(12)) {
      case 0: return u"*";
      case 1: return u"*.";
      case 2: return u"*x";
      case 3: return u" *.x";
      case 4: return Prefixed(u"\t*.", Labels(2));
      case 5: return Prefixed(u"*", Labels(2));
      case 6: return Prefixed(u"**.", Labels(2));
      case 7: return Prefixed(u"*.*.", Labels(1));
      case 8: return Labels(3);  // an exact entry
      default: return Prefixed(u"*.", Labels(3));
    }
  }

  std::u16string Host(const WhitelistList& list) {
    switch (Below(8)) {
      case 0:
        if (!list.empty()) {
          auto it = list.begin();
          std::advance(it, static_cast<std::ptrdiff_t>(Below(list.size())));
          return it->first;
        }
        return u"";
      case 1: return u"." + Labels(3);
      case 2: return Labels(3) + u".";
      case 3: return u"*" + Labels(2);
      default: return Labels(5);
    }
  }

  PortSet Ports() {
    switch (Below(4)) {
      case 0: return {u"53"};
      case 1: return {u"80", u"443"};
      default: return {u"*"};
    }
  }

  std::u16string Port() {
    static const char16_t* const kPorts[] = {u"", u"53", u"80", u"443"};
    return kPorts[Below(std::size(kPorts))];
  }

 private:
  std::mt19937 rng_;
};

TEST(MatchDomainLookup, AgreesWithTheAscendingWalk) {
  Generator gen(20240611);
  std::size_t mismatches = 0;
  std::size_t matched = 0;
  const auto fail = [&](const std::string& what) {
    if (mismatches++ < 10) ADD_FAILURE() << what;
  };
  for (int c = 0; c < 4000; ++c) {
    WhitelistList list;
    const std::size_t entries = gen.Below(13);
    for (std::size_t n = 0; n < entries; ++n) list.emplace(gen.Pattern(), gen.Ports());
    CachingDomainMaps maps;
    CachingDomainMaps reference;
    ApplyDomainList(list, maps);
    ApplyDomainList(list, reference);
    for (int q = 0; q < 8; ++q) {
      const std::u16string host = gen.Host(list);
      const std::u16string port = gen.Port();
      const std::string where = "case " + std::to_string(c) + " host '" + Narrow(host) + "'";

      const auto* found = FindWildcardEntry(maps.wildcard, host);
      const auto* walked = WalkWildcards(maps.wildcard, host);
      if (found != walked) fail(where + ": lookup and walk pick different patterns");

      const bool result = MatchDomain(maps, host, port);
      if (result != ReferenceMatchDomain(reference, host, port)) fail(where + ": results differ");
      if (result) ++matched;
      if (maps.exact != reference.exact || maps.cached != reference.cached) {
        fail(where + ": the exact maps differ");
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
  // The generated cases must exercise matches, not only misses.
  EXPECT_GT(matched, 2000u);
}

}  // namespace
}  // namespace halden
