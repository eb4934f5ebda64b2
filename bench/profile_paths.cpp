// A native driver for instruction counts (valgrind --tool=callgrind): runs
// one reported path - the product's (builder, the whitelist test that fails,
// the envelope and the report item), the limit's or the frugal jsoncpp
// path's - a given number of times. It prints the size of the last envelope,
// a digest of all of them (so that runs before and after a change, and the
// three paths, can be compared byte for byte) and, outside sanitizer builds,
// the heap calls per action after one warm-up action.
//
// usage: profile_paths socket|dns|listed-socket|listed-dns|limit-socket|limit-dns|frugal-socket|frugal-dns [count [nodigest]]
//   nodigest  skips the digest (about 6 instructions per byte), for counts of
//             the paths alone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "counting_malloc.h"
#include "native_paths.h"

namespace halden::bench {
namespace {

int Run(const std::string& which, long count, bool with_digest) {
  NativeWorld world;
  DropFramework::DigestOn() = with_digest;
  testing::TextStore store;
  testing::SocketAction socket_action;
  socket_action.remote = u"10.0.0.9:444";  // listed address, port not allowed
  const SocketRecord socket = socket_action.Build(store);
  const DnsRecord dns = testing::DnsAction{}.Build(store);
  const SocketRecord listed = testing::SocketAction{}.Build(store);  // 10.0.0.9:443
  testing::DnsAction listed_dns_action;
  listed_dns_action.dns_log = u"LPCDNS|A|mail.listed.example.";  // under the listed wildcard
  const DnsRecord listed_dns = listed_dns_action.Build(store);
  std::vector<char> buffer(LimitBufferBytes(4096));

  std::uint64_t digest = 1469598103934665603ull;
  std::size_t last = 0;
  bool ok = true;
  // Resolved once: comparing the name on every action was counted as the path's.
  static constexpr const char* kPaths[] = {"socket",    "dns",           "listed-socket", "limit-socket",
                                           "limit-dns", "frugal-socket", "frugal-dns",    "listed-dns"};
  int path = 0;
  while (path < 8 && which != kPaths[path]) ++path;
  if (path == 8) {
    std::fprintf(stderr, "usage: profile_paths socket|dns|listed-socket|listed-dns|limit-socket|limit-dns|frugal-socket|frugal-dns [count]\n");
    std::exit(2);
  }
  const auto action = [&] {
    switch (path) {
      case 0:
        ok = ok && world.ReportSocket(socket);
        break;
      case 1:
        ok = ok && world.ReportDns(dns);
        break;
      case 2:
        ok = ok && !world.ReportSocket(listed);
        break;
      case 7:
        ok = ok && !world.ReportDns(listed_dns);
        break;
      case 3:
      case 4:
        last = path == 3 ? LimitSocket(world.floor, socket, buffer.data()) : LimitDns(world.floor, dns, buffer.data());
        ok = ok && last != 0;
        if (with_digest) digest = DropFramework::Fold(digest, buffer.data(), last + 1);
        break;
      default: {
        const std::string text = path == 5 ? FrugalSocket(world.floor, socket) : FrugalDns(world.floor, dns);
        last = text.size();
        ok = ok && last != 0;
        if (with_digest) digest = DropFramework::Fold(digest, text.c_str(), last + 1);
      }
    }
  };
  action();  // warm-up: first use of every lazy state
  StartHeapCounting();
  for (long i = 1; i < count; ++i) action();
  const HeapCounts heap = StopHeapCounting();
  if (!ok) {
    std::fprintf(stderr, "profile_paths: an action was not reported\n");
    return 1;
  }
  if (which == "socket" || which == "dns") {
    digest = DropFramework::Digest();
    last = DropFramework::LastSize() - 1;
  }
  std::printf("%s: %ld actions, last envelope %zu bytes, digest %016llx", which.c_str(), count, last,
              static_cast<unsigned long long>(digest));
  if (HeapCountingAvailable() && count > 1) {
    const double n = static_cast<double>(count - 1);
    std::printf(", heap per action: %.2f allocations, %.2f frees, %.1f bytes", heap.allocations / n,
                heap.frees / n, heap.bytes / n);
  }
  std::printf("\n");
  return 0;
}

}  // namespace
}  // namespace halden::bench

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: profile_paths socket|dns|listed-socket|listed-dns|limit-socket|limit-dns|frugal-socket|frugal-dns [count]\n");
    return 2;
  }
  return halden::bench::Run(argv[1], argc > 2 ? std::atol(argv[2]) : 1000,
                            !(argc > 3 && std::string(argv[3]) == "nodigest"));
}
