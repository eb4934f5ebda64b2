// Timing of the portable code, natively: the reported socket and DNS paths
// (builder, whitelist test, envelope, report item to a framework that drops
// it) against the limit and the frugal jsoncpp path of floors.h, with the
// heap calls a counting allocator sees per action, from one thread and from
// many, and with long process paths; the IP, exact-domain and
// wildcard-domain tests against the largest whitelist one file can hold and
// against a ten-entry one; and the memory that a stream of distinct hosts
// under one whitelisted wildcard leaves behind.
//
// usage: bench_core [--reps N] [--hosts N]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <json/value.h>

#include "agent/whitelist_files.h"
#include "bench_table.h"
#include "counting_malloc.h"
#include "env/action_statistics.h"
#include "native_paths.h"
#include "common/text.h"
#include "whitelist/whitelist_entries.h"
#include "whitelist/whitelist_file.h"
#include "seams/whitelist_maps.h"
#include "whitelist/whitelist_load.h"
#include "whitelist/ipv4_index.h"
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
  CachingDomainMaps domain;
  // What a socket action's test looks the address up in (the published
  // list's index over ip.v4, which stays where it is once loaded).
  std::unique_ptr<Ipv4Index> v4_index;
};

LoadedWhitelist Load(const WhitelistText& text) {
  const auto cipher = testing::EncryptWhitelist(text.json);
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
  loaded.v4_index = std::make_unique<Ipv4Index>(loaded.ip.v4);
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
  std::vector<double> ip, ip_map, exact, wildcard;

  void Repetition() {
    std::size_t hits = 0;
    const auto ip_map_batch = [&] {
      for (const auto& address : queries.ips) hits += MatchIp(loaded.ip, address, u"443", false);
    };
    ip_map.push_back(TimeBatch(kLookupRounds, ip_map_batch) / queries.ips.size());
    Check(hits == kLookupRounds * queries.ips.size() / 2, "half the IP queries are listed in the map");

    hits = 0;
    const auto ip_batch = [&] {
      for (const auto& address : queries.ips) hits += loaded.v4_index->Allowed(address, u"443");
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
    CachingDomainMaps fresh = loaded.domain;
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

std::atomic<std::size_t> g_sink{0};

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  if (!(file >> one >> five >> fifteen)) return "load unknown";
  return Format("load %.2f", one) + Format(" %.2f", five) + Format(" %.2f", fifteen);
}

void ReportedPathRows(const Options& options) {
  NativeWorld world;
  DropFramework::DigestOn() = false;
  testing::TextStore store;
  testing::SocketAction socket_action;
  socket_action.remote = u"10.0.0.9:444";  // listed address, port not allowed
  const SocketRecord socket = socket_action.Build(store);
  const DnsRecord dns = testing::DnsAction{}.Build(store);
  std::vector<SocketRecord> long_records;
  for (const std::size_t units : kLongPathUnits) {
    testing::SocketAction action = socket_action;
    action.path = u"C:\\" + std::u16string(units - 11, u'd') + u"\\app.exe";
    long_records.push_back(action.Build(store));
  }
  std::vector<char> limit_buffer(LimitBufferBytes(40000));

  // Written only on a failure, so that threads share no line while all goes well.
  std::atomic<bool> all_reported{true};
  const auto product_socket = [&] { if (!world.ReportSocket(socket)) all_reported = false; };
  const auto product_dns = [&] { if (!world.ReportDns(dns)) all_reported = false; };
  const auto limit_socket = [&] {
    char buffer[4096];
    if (LimitSocket(world.floor, socket, buffer) == 0) g_sink++;
  };
  const auto limit_dns = [&] {
    char buffer[4096];
    if (LimitDns(world.floor, dns, buffer) == 0) g_sink++;
  };
  const auto frugal_socket = [&] { g_sink += FrugalSocket(world.floor, socket).size(); };
  const auto count_action = [] { CountAction(Counted::kSocketReported); };
  const auto frugal_dns = [&] { g_sink += FrugalDns(world.floor, dns).size(); };

  SameBytesRow("native", [&](const SocketRecord* socket_record, const DnsRecord* dns_record, std::string& out) {
    DropFramework::Capture() = &out;
    out.clear();
    if (socket_record) world.ReportSocket(*socket_record);
    if (dns_record) world.ReportDns(*dns_record);
    DropFramework::Capture() = nullptr;
  }, [&](const SocketRecord* socket_record, const DnsRecord* dns_record, std::string& out) {
    const std::size_t n = socket_record ? LimitSocket(world.floor, *socket_record, limit_buffer.data())
                                        : LimitDns(world.floor, *dns_record, limit_buffer.data());
    out.assign(limit_buffer.data(), n);
  }, socket, dns, long_records);

  constexpr double kBatchMs = 30;
  constexpr double kWindowMs = 200;
  const long socket_batch = CalibrateBatch(product_socket, kBatchMs);
  const long socket_limit_batch = CalibrateBatch(limit_socket, kBatchMs);
  const long socket_frugal_batch = CalibrateBatch(frugal_socket, kBatchMs);
  const long dns_batch = CalibrateBatch(product_dns, kBatchMs);
  const long dns_limit_batch = CalibrateBatch(limit_dns, kBatchMs);
  const long dns_frugal_batch = CalibrateBatch(frugal_dns, kBatchMs);
  const long count_batch = CalibrateBatch(count_action, kBatchMs);
  std::vector<long> long_batch, long_limit_batch;
  for (const SocketRecord& r : long_records) {
    long_batch.push_back(CalibrateBatch([&] { if (!world.ReportSocket(r)) all_reported = false; }, kBatchMs));
    long_limit_batch.push_back(
        CalibrateBatch([&] { g_sink += LimitSocket(world.floor, r, limit_buffer.data()); }, kBatchMs));
  }

  ReportedTimes times;
  times.long_path.resize(long_records.size());
  times.long_path_limit.resize(long_records.size());
  std::vector<double> count_ns;
  for (int rep = 0; rep < options.reps; ++rep) {
    times.socket.push_back(TimeBatch(socket_batch, product_socket));
    times.socket_limit.push_back(TimeBatch(socket_limit_batch, limit_socket));
    times.socket_frugal.push_back(TimeBatch(socket_frugal_batch, frugal_socket));
    times.dns.push_back(TimeBatch(dns_batch, product_dns));
    times.dns_limit.push_back(TimeBatch(dns_limit_batch, limit_dns));
    times.dns_frugal.push_back(TimeBatch(dns_frugal_batch, frugal_dns));
    count_ns.push_back(TimeBatch(count_batch, count_action));
    for (std::size_t k = 0; k < long_records.size(); ++k) {
      const SocketRecord& r = long_records[k];
      times.long_path[k].push_back(TimeBatch(long_batch[k], [&] { if (!world.ReportSocket(r)) all_reported = false; }));
      times.long_path_limit[k].push_back(
          TimeBatch(long_limit_batch[k], [&] { g_sink += LimitSocket(world.floor, r, limit_buffer.data()); }));
    }
  }
  Check(all_reported, "every product action reported");

  // Heap calls per reported action in steady state (the batches above were the warm-up).
  constexpr long kCounted = 10000;
  struct HeapCase {
    const char* name;
    std::function<void()> action;
  };
  const HeapCase heap_cases[] = {
      {"socket action reported", product_socket},
      {"DNS action reported", product_dns},
      {"socket action reported, process path of 32000 units", [&] { if (!world.ReportSocket(long_records[2])) all_reported = false; }},
      {"(for reference) frugal jsoncpp socket path", frugal_socket},
  };
  for (const HeapCase& c : heap_cases) {
    if (!HeapCountingAvailable()) break;
    StartHeapCounting();
    for (long i = 0; i < kCounted; ++i) c.action();
    const HeapCounts heap = StopHeapCounting();
    const double calls = static_cast<double>(heap.allocations + heap.frees) / kCounted;
    PrintRow(std::string("native: heap calls per ") + c.name + " (counting allocator)",
             Format("%.2f calls", calls) + Format(", %.0f bytes", static_cast<double>(heap.bytes) / kCounted),
             Format("over %.0f actions", kCounted), "-", c.name[0] == '(' ? "-" : "0",
             c.name[0] == '(' ? "-" : calls == 0 ? "yes" : "NO");
  }

  PrintReportedRows("native: ", times);
  PrintTimeRatioRow("native: counting one action for the statistics line (its slot's counter)", Median(count_ns),
                    "reported socket action", Median(times.socket), 0.01, "at most 1 %");

  // Threads: the product's scaling against the limit's, paired per repetition.
  const unsigned threads = std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 16);
  struct ThreadCase {
    const char* name;
    std::function<void()> product;
    std::function<void()> limit;
    PairedThreadRows rows;
  };
  // The statistics counter's limit: an increment on the thread's own stack,
  // which shares nothing, so that its scaling is what the machine allows.
  const auto own_increment = [] {
    volatile long n = 0;
    n = n + 1;
  };
  ThreadCase thread_cases[] = {
      {"reported socket actions", product_socket, limit_socket, {}},
      {"reported DNS actions", product_dns, limit_dns, {}},
      {"statistics counts (no line shared by the threads; limit: an increment on the thread's stack)", count_action,
       own_increment, {}},
  };
  // The cases take turns within each repetition, so that a busy spell of
  // the machine falls on all of them rather than on one case's every window.
  for (ThreadCase& c : thread_cases) c.rows.load_before = LoadAverage();
  for (int rep = 0; rep < options.reps; ++rep) {
    for (ThreadCase& c : thread_cases) {
      PairedThreadRepetition(c.rows, threads, kWindowMs, rep, c.product, c.limit, &GiveBackCountingSlot);
    }
  }
  for (ThreadCase& c : thread_cases) {
    c.rows.load_after = LoadAverage();
    PrintPairedThreadRow(std::string("native: ") + c.name, threads, c.rows, 0.95);
  }
  Check(all_reported, "every product action reported");
}

// Reported DNS actions whose host grows, under a domain list with and without
// a wildcard entry that fails the host: what one action costs per unit of host.
void HostLengthRows(const Options& options) {
  for (const bool wildcard : {true, false}) {
    NativeWorld world;
    WhitelistList list{{u"exact.listed.example", PortSet{u"*"}}};
    if (wildcard) list.emplace(u"*.listed.example", PortSet{u"*"});
    DomainMaps domains;
    ApplyDomainList(list, domains);
    world.lists.ReplaceDomainList(std::move(domains));
    testing::TextStore store;
    std::vector<DnsRecord> records;
    for (const std::size_t units : kHostLengths) {
      testing::DnsAction action;
      action.dns_log = u"LPCDNS|A|" + DottedHost(units);
      records.push_back(action.Build(store));
    }
    bool all_reported = true;
    std::vector<double> per_action;
    for (const DnsRecord& record : records) {
      const auto act = [&] { if (!world.ReportDns(record)) all_reported = false; };
      const long batch = CalibrateBatch(act, 30);
      std::vector<double> ns;
      for (int rep = 0; rep < options.reps; ++rep) ns.push_back(TimeBatch(batch, act));
      per_action.push_back(Median(ns));
    }
    Check(all_reported, "every long-host DNS action reported");
    PrintHostLengthRows(std::string("native: DNS action reported, ") +
                            (wildcard ? "wildcard and exact entry" : "exact entry only"),
                        per_action);
  }
}

int Run(const Options& options) {
  ReportedPathRows(options);
  HostLengthRows(options);
  const WhitelistText large = MakeWhitelist(kMaxWhitelistFileSize, 1 << 30, 1 << 30, 1 << 30);
  const WhitelistText small = MakeWhitelist(kMaxWhitelistFileSize, 4, 3, 3);
  ListBench large_bench{Load(large), MakeQueries(large), {}, {}, {}, {}};
  ListBench small_bench{Load(small), MakeQueries(small), {}, {}, {}, {}};
  // Warm-up: the first pass pays for page faults of the queries and maps.
  large_bench.Repetition();
  small_bench.Repetition();
  large_bench = ListBench{Load(large), MakeQueries(large), {}, {}, {}, {}};
  small_bench = ListBench{Load(small), MakeQueries(small), {}, {}, {}, {}};
  for (int rep = 0; rep < options.reps; ++rep) {
    large_bench.Repetition();
    small_bench.Repetition();
  }

  const std::string sizes = std::to_string(large.json.size()) + "-byte list: " +
                            std::to_string(large.ips) + " IP, " + std::to_string(large.exacts) +
                            " exact, " + std::to_string(large.wildcards) + " wildcard";
  PrintTimeRatioRow("IP test (the IPv4 index an action asks), " + sizes, Median(large_bench.ip),
                    "10-entry list", Median(small_bench.ip), 2.0, "at most 2 x");
  PrintTimeRatioRow("(for reference) the IP map alone, same list", Median(large_bench.ip_map), "10-entry list",
                    Median(small_bench.ip_map), -1, "-");
  PrintTimeRatioRow("exact-domain test, same list", Median(large_bench.exact), "10-entry list",
                    Median(small_bench.exact), 2.0, "at most 2 x");
  PrintTimeRatioRow("wildcard-domain test (new host, cached), same list", Median(large_bench.wildcard),
                    "10-entry list", Median(small_bench.wildcard), 2.0, "at most 2 x");

  // Memory: distinct hosts under one wildcard, each host text made and freed
  // in turn, so that only what matching keeps can stay resident.
  CachingDomainMaps maps;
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
