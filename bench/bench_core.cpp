// Timing of the portable whitelist code, natively: the IP, exact-domain and
// wildcard-domain tests against the largest whitelist one file can hold and
// against a ten-entry one, and the memory that a stream of distinct hosts
// under one whitelisted wildcard leaves behind.
//
// usage: bench_core [--reps N] [--hosts N]
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <json/value.h>

#include "bench_table.h"
#include "common/text.h"
#include "whitelist/whitelist_entries.h"
#include "whitelist/whitelist_file.h"
#include "whitelist/whitelist_load.h"
#include "whitelist/whitelist_match.h"

namespace halden::bench {
namespace {

struct Options {
  int reps = 7;
  long hosts = 1'000'000;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reps" && i + 1 < argc) {
      options.reps = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--hosts" && i + 1 < argc) {
      options.hosts = std::max(1L, std::atol(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_core [--reps N] [--hosts N]\n");
      std::exit(2);
    }
  }
  return options;
}

// Every text of a kind is spelled with the same length, in the large list and
// the small one alike, so that neither pays for longer keys or for leaving
// the short-string buffer.
std::string Padded(int n, int width) {
  std::string digits = std::to_string(n);
  return std::string(width > static_cast<int>(digits.size()) ? width - digits.size() : 0, '0') + digits;
}
std::string IpText(int n) {
  return "10." + std::to_string(100 + n / (156 * 156) % 156) + "." + std::to_string(100 + n / 156 % 156) +
         "." + std::to_string(100 + n % 156);
}
std::string ExactText(int n) { return "e" + Padded(n, 5) + ".ex"; }
std::string WildcardSuffix(int n) { return ".w" + Padded(n, 5) + ".ex"; }

std::string IpEntry(int n) { return "{\"ip\":\"" + IpText(n) + "\"}"; }
std::string ExactEntry(int n) { return "{\"domain\":\"" + ExactText(n) + "\"}"; }
std::string WildcardEntry(int n) { return "{\"domain\":\"*" + WildcardSuffix(n) + "\"}"; }

// A whitelist file's text: the three kinds of entries taken in turn, until
// the next one would make the text longer than max_bytes or each kind has
// at_most entries.
struct WhitelistText {
  std::string json;
  int ips = 0;
  int exacts = 0;
  int wildcards = 0;
};

WhitelistText MakeWhitelist(std::size_t max_bytes, int ips_at_most, int exacts_at_most,
                            int wildcards_at_most) {
  static const std::string kHead = "{\"internet_ip\":{\"white_list\":[";
  static const std::string kMiddle = "]},\"internet_domain\":{\"white_list\":[";
  static const std::string kTail = "]}}";
  std::string ip_part;
  std::string domain_part;
  WhitelistText out;
  const auto size_with = [&](std::size_t extra) {
    return kHead.size() + ip_part.size() + kMiddle.size() + domain_part.size() + kTail.size() + extra;
  };
  const auto add = [&](std::string& part, const std::string& entry) {
    const std::size_t extra = entry.size() + (part.empty() ? 0 : 1);
    if (size_with(extra) > max_bytes) return false;
    if (!part.empty()) part += ',';
    part += entry;
    return true;
  };
  for (bool grown = true; grown;) {
    grown = false;
    if (out.ips < ips_at_most && add(ip_part, IpEntry(out.ips))) {
      ++out.ips;
      grown = true;
    }
    if (out.exacts < exacts_at_most && add(domain_part, ExactEntry(out.exacts))) {
      ++out.exacts;
      grown = true;
    }
    if (out.wildcards < wildcards_at_most && add(domain_part, WildcardEntry(out.wildcards))) {
      ++out.wildcards;
      grown = true;
    }
  }
  out.json = kHead + ip_part + kMiddle + domain_part + kTail;
  return out;
}

// The maps as the plug-in builds them from the file's bytes.
struct LoadedWhitelist {
  IpMaps ip;
  DomainMaps domain;
};

LoadedWhitelist Load(const WhitelistText& text) {
  const auto cipher =
      WhitelistCipher(reinterpret_cast<const std::uint8_t*>(text.json.data()), text.json.size());
  Check(cipher.size() <= kMaxWhitelistFileSize, "the whitelist fits one file");
  Json::Value root;
  Check(DecodeWhitelistBytes(cipher.data(), cipher.size(), root) == kWhitelistOk, "the whitelist decodes");
  LoadedWhitelist loaded;
  WhitelistList ip_list;
  WhitelistList domain_list;
  ExtractList(root, "ip", ip_list);
  ExtractList(root, "domain", domain_list);
  ApplyIpList(ip_list, loaded.ip);
  ApplyDomainList(domain_list, loaded.domain);
  Check(loaded.ip.v4.size() == static_cast<std::size_t>(text.ips), "every IP entry loaded");
  Check(loaded.domain.exact.size() == static_cast<std::size_t>(text.exacts), "every exact entry loaded");
  Check(loaded.domain.wildcard.size() == static_cast<std::size_t>(text.wildcards),
        "every wildcard entry loaded");
  return loaded;
}

std::u16string U16(const std::string& ascii) { return AsciiToUtf16(ascii); }

// The queries of one list: the same number and shape whatever the list's size.
struct Queries {
  std::vector<std::u16string> ips;       // half listed, half not
  std::vector<std::u16string> exacts;    // all listed
  std::vector<std::u16string> wildcard;  // distinct hosts, each under a listed wildcard
};

constexpr std::size_t kLookupQueries = 4096;
constexpr int kLookupRounds = 16;  // passes over the queries per timed batch
constexpr std::size_t kWildcardQueries = 20000;  // below the cache bound: every host is cached

Queries MakeQueries(const WhitelistText& text) {
  std::mt19937 random(12345);
  Queries q;
  for (std::size_t i = 0; i < kLookupQueries; ++i) {
    const int pick = static_cast<int>(random() % text.ips);
    // 11.x.y.z is never listed, and spelled as long as the listed ones.
    q.ips.push_back(i % 2 ? U16(IpText(pick)) : U16("11" + IpText(pick).substr(2)));
    q.exacts.push_back(U16(ExactText(static_cast<int>(random() % text.exacts))));
  }
  for (std::size_t i = 0; i < kWildcardQueries; ++i) {
    q.wildcard.push_back(
        U16("q" + Padded(static_cast<int>(i), 6) + WildcardSuffix(static_cast<int>(random() % text.wildcards))));
  }
  return q;
}

struct LookupTimes {
  double ip = 0;
  double exact = 0;
  double wildcard = 0;
};

// Medians of one list's lookups, ns per test.
struct ListBench {
  LoadedWhitelist loaded;
  Queries queries;
  std::vector<double> ip, exact, wildcard;

  void Repetition() {
    std::size_t hits = 0;
    const auto ip_batch = [&] {
      for (const auto& address : queries.ips) hits += MatchIp(loaded.ip, address, u"443", false);
    };
    ip.push_back(TimeBatch(kLookupRounds, ip_batch) / queries.ips.size());
    Check(hits == kLookupRounds * queries.ips.size() / 2, "half the IP queries are listed");

    hits = 0;
    const auto exact_batch = [&] {
      for (const auto& host : queries.exacts) hits += MatchDomain(loaded.domain, host, u"");
    };
    exact.push_back(TimeBatch(kLookupRounds, exact_batch) / queries.exacts.size());
    Check(hits == kLookupRounds * queries.exacts.size(), "every exact query is listed");

    // Each repetition starts from the loaded maps: its hosts are new to the cache.
    DomainMaps fresh = loaded.domain;
    hits = 0;
    const auto wildcard_batch = [&] {
      for (const auto& host : queries.wildcard) hits += MatchDomain(fresh, host, u"");
    };
    wildcard.push_back(TimeBatch(1, wildcard_batch) / queries.wildcard.size());
    Check(hits == queries.wildcard.size(), "every wildcard query matches");
    Check(fresh.cached == queries.wildcard.size(), "every wildcard host is cached");
  }
};

std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0;
  std::size_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

int Run(const Options& options) {
  const WhitelistText large = MakeWhitelist(kMaxWhitelistFileSize, 1 << 30, 1 << 30, 1 << 30);
  const WhitelistText small = MakeWhitelist(kMaxWhitelistFileSize, 4, 3, 3);
  ListBench large_bench{Load(large), MakeQueries(large), {}, {}, {}};
  ListBench small_bench{Load(small), MakeQueries(small), {}, {}, {}};
  // Warm-up: the first pass pays for page faults of the queries and maps.
  large_bench.Repetition();
  small_bench.Repetition();
  large_bench = ListBench{Load(large), MakeQueries(large), {}, {}, {}};
  small_bench = ListBench{Load(small), MakeQueries(small), {}, {}, {}};
  for (int rep = 0; rep < options.reps; ++rep) {
    large_bench.Repetition();
    small_bench.Repetition();
  }

  const std::string sizes = std::to_string(large.json.size()) + "-byte list: " +
                            std::to_string(large.ips) + " IP, " + std::to_string(large.exacts) +
                            " exact, " + std::to_string(large.wildcards) + " wildcard";
  PrintTimeRatioRow("IP test, " + sizes, Median(large_bench.ip), "10-entry list",
                    Median(small_bench.ip), 2.0, "at most 2 x");
  PrintTimeRatioRow("exact-domain test, same list", Median(large_bench.exact), "10-entry list",
                    Median(small_bench.exact), 2.0, "at most 2 x");
  PrintTimeRatioRow("wildcard-domain test (new host, cached), same list", Median(large_bench.wildcard),
                    "10-entry list", Median(small_bench.wildcard), 2.0, "at most 2 x");

  // Memory: distinct hosts under one wildcard, each host text made and freed
  // in turn, so that only what matching keeps can stay resident.
  DomainMaps maps;
  WhitelistList one;
  one.emplace(u"*.example.com", PortSet{u"*"});
  ApplyDomainList(one, maps);
  const std::size_t before = ResidentBytes();
  std::size_t matched = 0;
  const auto start = Clock::now();
  for (long i = 0; i < options.hosts; ++i) {
    const std::u16string host = u"h" + AsciiToUtf16(std::to_string(i)) + u".example.com";
    matched += MatchDomain(maps, host, u"");
  }
  const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
  const std::size_t after = ResidentBytes();
  Check(matched == static_cast<std::size_t>(options.hosts), "every host matches the wildcard");
  const double growth = static_cast<double>(after) - static_cast<double>(before);
  PrintRow("memory after " + std::to_string(options.hosts) + " distinct hosts under one wildcard",
           FormatMiB(static_cast<double>(after)), "before: " + FormatMiB(static_cast<double>(before)),
           "grew " + FormatMiB(growth), "grows by at most 16 MiB", growth <= 16.0 * 1024 * 1024);

  std::fprintf(stderr,
               "bench_core: %d repetitions; %zu IP and %zu exact lookups, %zu new wildcard hosts per "
               "repetition, on key texts of one length per kind; 10-entry list: %d IP, %d exact, %d wildcard; memory case: %s per host, "
               "%zu hosts cached\n",
               options.reps, kLookupRounds * kLookupQueries, kLookupRounds * kLookupQueries, kWildcardQueries, small.ips, small.exacts,
               small.wildcards, FormatTime(spent.count() / options.hosts).c_str(), maps.cached);
  return CheckFailed() ? 1 : 0;
}

}  // namespace
}  // namespace halden::bench

int main(int argc, char** argv) {
  return halden::bench::Run(halden::bench::ParseOptions(argc, argv));
}
