// A native driver for instruction counts (valgrind --tool=callgrind): runs
// the reported socket or DNS path - the builder, the whitelist test that
// fails, the envelope and the report item - a given number of times, with a
// framework that drops every item. It prints the size of the last envelope
// and a digest of all of them, so that runs before and after a change can
// be compared byte for byte.
//
// usage: profile_paths socket|dns|floor-socket|floor-dns [count]
#include <json/value.h>
#include <json/writer.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "floors.h"
#include "records/log_builders.h"
#include "report/framework_abi.h"
#include "report/report.h"
#include "support/record_builder.h"
#include "threading/locker_std.h"
#include "whitelist/whitelist_load.h"

namespace halden::bench {
namespace {

namespace fw = framework;

class FixedClock final : public IClock {
 public:
  LocalTime Now() const override { return LocalTime{2024, 5, 6, 7, 8, 9, 10}; }
};

class AtOnceGuids final : public IProcessGuidSource {
 public:
  std::u16string QueryProcessGuid(std::u16string_view, std::uint32_t) override { return u"{GUID-1234}"; }
};

// FNV-1a over every envelope handed over, so that two builds can be compared.
std::uint64_t g_digest = 1469598103934665603ull;
std::size_t g_last_size = 0;
long g_submitted = 0;

struct Item {
  fw::IReportItem abi;
};

std::int32_t SetIntAttr(fw::IReportItem*, const char*, std::int32_t) { return 0; }
std::int32_t SetStringAttr(fw::IReportItem*, const char*, const char*) { return 0; }
std::int32_t SetDataAttr(fw::IReportItem*, const char*, const void* data, std::uint32_t count) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::uint32_t i = 0; i < count; ++i) g_digest = (g_digest ^ bytes[i]) * 1099511628211ull;
  g_last_size = count;
  return 0;
}
std::uint32_t Release(fw::IRefCounted* self) {
  delete reinterpret_cast<Item*>(reinterpret_cast<char*>(self) - offsetof(fw::IReportItem, refcounted));
  return 0;
}
void Unused(void*) {}
fw::IReportItem* CreateReportItem(fw::IReportFramework*);
std::int32_t SubmitReportItem(fw::IReportFramework*, fw::IReportItem*) {
  ++g_submitted;
  return 0;
}

struct Tables {
  void* framework[32];
  void* item[8];
  void* refcounted[3];
  Tables() {
    for (void*& slot : framework) slot = reinterpret_cast<void*>(&Unused);
    for (void*& slot : item) slot = reinterpret_cast<void*>(&Unused);
    for (void*& slot : refcounted) slot = reinterpret_cast<void*>(&Unused);
    framework[fw::kCreateReportItem] = fw::TableEntry<fw::CreateReportItemFn>(&CreateReportItem);
    framework[fw::kSubmitReportItem] = fw::TableEntry<fw::SubmitReportItemFn>(&SubmitReportItem);
    item[fw::kSetIntAttr] = fw::TableEntry<fw::SetIntAttrFn>(&SetIntAttr);
    item[fw::kSetStringAttr] = fw::TableEntry<fw::SetStringAttrFn>(&SetStringAttr);
    item[fw::kSetDataAttr] = fw::TableEntry<fw::SetDataAttrFn>(&SetDataAttr);
    refcounted[fw::kRelease] = fw::TableEntry<fw::ReleaseFn>(&Release);
  }
};
const Tables g_tables;
fw::IReportFramework g_framework{g_tables.framework};

fw::IReportItem* CreateReportItem(fw::IReportFramework*) {
  Item* item = new Item;
  item->abi.table = g_tables.item;
  item->abi.refcounted.table = g_tables.refcounted;
  return &item->abi;
}

int Run(const std::string& which, long count) {
  IpMaps ip;
  DomainMaps domains;
  ApplyIpList(WhitelistList{{u"10.0.0.9", PortSet{u"443"}}}, ip);
  ApplyDomainList(WhitelistList{{u"*.listed.example", PortSet{u"*"}}}, domains);
  StdLocker ip_lock;
  StdLocker domain_lock;
  const std::u16string user = u"alice";
  FixedClock clock;
  AtOnceGuids guids;
  LogBuildContext context{ip, ip_lock, domains, domain_lock, user, clock, guids};

  testing::TextStore store;
  testing::SocketAction socket_action;
  socket_action.remote = u"10.0.0.9:444";  // listed address, port not allowed
  const SocketRecord socket = socket_action.Build(store);
  const DnsRecord dns = testing::DnsAction{}.Build(store);

  SocketTexts socket_texts;
  socket_texts.user = "alice";
  DnsTexts dns_texts;
  dns_texts.user = "alice";

  std::size_t sink = 0;
  for (long i = 0; i < count; ++i) {
    if (which == "socket" || which == "dns") {
      Json::Value log;
      bool report = false;
      const bool ok = which == "socket" ? BuildSocketLog(context, &socket, log, &report)
                                        : BuildDnsLog(context, &dns, log, &report);
      if (!ok || !report) {
        std::fprintf(stderr, "profile_paths: the action was not reported\n");
        return 1;
      }
      halden::Report(&g_framework, std::move(log), which == "socket" ? kReportTypeSocket : kReportTypeDns);
    } else if (which == "floor-socket") {
      sink += SocketFloor(socket_texts);
    } else if (which == "floor-dns") {
      sink += DnsFloor(dns_texts);
    } else {
      std::fprintf(stderr, "usage: profile_paths socket|dns|floor-socket|floor-dns [count]\n");
      return 2;
    }
  }
  std::printf("%s: %ld actions, %ld submitted, last envelope %zu bytes, digest %016llx, floor bytes %zu\n",
              which.c_str(), count, g_submitted, g_last_size, static_cast<unsigned long long>(g_digest), sink);
  return 0;
}

}  // namespace
}  // namespace halden::bench

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: profile_paths socket|dns|floor-socket|floor-dns [count]\n");
    return 2;
  }
  return halden::bench::Run(argv[1], argc > 2 ? std::atol(argv[2]) : 1000);
}
