#pragma once
// The reported paths natively, for callgrind and the native benchmark: the
// product's builder and report step with a framework that drops every item
// (and keeps an FNV-1a digest of the envelopes, so that two builds or two
// writers can be compared byte for byte), next to the limit and the frugal
// jsoncpp path over the same records and world.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/fixed_clock.h"
#include "agent/framework_tables.h"
#include "agent/record_builder.h"
#include "floors.h"
#include "records/record_builders.h"
#include "report/framework_abi.h"
#include "report/report.h"
#include "seams/record_builders.h"
#include "threading/locker_std.h"
#include "whitelist/whitelist_lists.h"
#include "whitelist/whitelist_load.h"

namespace halden::bench {

namespace fw = framework;

constexpr char16_t kBenchGuid[] = u"{GUID-1234}";

inline std::size_t AtOnceGuidInto(std::u16string_view, std::uint32_t, char16_t (&out)[kGuidReplyUnits]) {
  constexpr std::size_t n = sizeof kBenchGuid / sizeof kBenchGuid[0] - 1;
  for (std::size_t i = 0; i <= n; ++i) out[i] = kBenchGuid[i];
  return n;
}

// The product's GUID source in the bench: answers at once, without a heap
// call when asked for the text in a buffer.
class AtOnceGuids final : public IProcessGuidSource {
 public:
  std::u16string QueryProcessGuid(std::u16string_view, std::uint32_t) override { return kBenchGuid; }
  std::size_t QueryProcessGuidInto(std::u16string_view path, std::uint32_t pid,
                                   char16_t (&out)[kGuidReplyUnits]) override {
    return AtOnceGuidInto(path, pid, out);
  }
};

struct DropFramework {
  struct Item {
    fw::IReportItem abi;
  };
  // Items come from a small free list, so that the framework double makes no
  // heap call of its own per action.
  static constexpr int kItems = 64;

  static std::atomic<std::uint64_t>& Digest() {
    static std::atomic<std::uint64_t> digest{1469598103934665603ull};
    return digest;
  }
  static std::atomic<long>& Submitted() {
    static std::atomic<long> n{0};
    return n;
  }
  static std::atomic<std::size_t>& LastSize() {
    static std::atomic<std::size_t> n{0};
    return n;
  }
  static bool& DigestOn() {
    static bool on = true;
    return on;
  }

  static std::int32_t SetIntAttr(fw::IReportItem*, const char*, std::int32_t) { return 0; }
  static std::int32_t SetStringAttr(fw::IReportItem*, const char*, const char*) { return 0; }
  // When set, the next envelopes are copied here (for the bytes check; never while timed).
  static std::string*& Capture() {
    static std::string* capture = nullptr;
    return capture;
  }

  static std::int32_t SetDataAttr(fw::IReportItem*, const char*, const void* data, std::uint32_t count) {
    if (Capture() && count > 0) Capture()->assign(static_cast<const char*>(data), count - 1);
    // Off while threads time the path: shared counters would be the contention measured.
    if (!DigestOn()) return 0;
    LastSize() = count;
    Digest() = Fold(Digest().load(), data, count);
    return 0;
  }
  static std::uint64_t Fold(std::uint64_t digest, const void* data, std::size_t count) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < count; ++i) digest = (digest ^ bytes[i]) * 1099511628211ull;
    return digest;
  }
  static std::uint32_t Release(fw::IRefCounted*) { return 0; }
  static void Unused(void*) {}
  static fw::IReportItem* CreateReportItem(fw::IReportFramework*);
  static std::int32_t SubmitReportItem(fw::IReportFramework*, fw::IReportItem*) {
    if (DigestOn()) ++Submitted();
    return 0;
  }

  testing::OperationTables tables{
      {&CreateReportItem, &SubmitReportItem, &SetIntAttr, &SetStringAttr, &SetDataAttr, &Release},
      reinterpret_cast<void*>(&Unused)};
  fw::IReportFramework abi{tables.framework_table.data()};
  Item item;

  DropFramework() {
    item.abi.table = tables.item_table.data();
    item.abi.refcounted.table = tables.refcounted_table.data();
    Instance() = this;
  }
  static DropFramework*& Instance() {
    static DropFramework* instance = nullptr;
    return instance;
  }
};

// One shared item: the double keeps nothing per item.
inline fw::IReportItem* DropFramework::CreateReportItem(fw::IReportFramework*) { return &Instance()->item.abi; }

struct NativeWorld {
  NativeWorld() { LoadBenchWhitelist(lists); }

  StdLocker host_cache_lock;
  // The product's lists; the floors test the same ones.
  WhitelistLists lists{host_cache_lock};
  std::u16string user = u"alice";
  testing::FixedClock clock{{2024, 5, 6, 7, 8, 9, 10}};
  AtOnceGuids guids;
  DropFramework framework;
  LogBuildContext context = FixedUserContext(lists, user, clock, guids);
  FloorContext floor{lists, user, clock, &AtOnceGuidInto};

  // The product's reported path; false when nothing was reported.
  bool ReportSocket(const SocketRecord& record) {
    LogRecord log;
    bool report = false;
    if (!BuildSocketLog(context, &record, log, &report) || !report) return false;
    Report(&framework.abi, log, kReportTypeSocket);
    return true;
  }
  bool ReportDns(const DnsRecord& record) {
    LogRecord log;
    bool report = false;
    if (!BuildDnsLog(context, &record, log, &report) || !report) return false;
    Report(&framework.abi, log, kReportTypeDns);
    return true;
  }
};

}  // namespace halden::bench
