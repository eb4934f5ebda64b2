// A reporting framework for timing runs: it hands out items, takes every
// attribute and submission without looking at them, and frees each item at
// its last release. It records nothing and reads no environment, so a timed
// action pays for the plug-in's work and little more here. It only
// counts submissions, so that a run can tell reported actions from dropped ones.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "agent/framework_tables.h"
#include "common/win32.h"
#include "report/framework_abi.h"

namespace {

namespace fw = halden::framework;

// A line of its own: items used by different threads at once would
// otherwise share cache lines. Each item counts what was submitted with it.
struct alignas(64) Item {
  fw::IReportItem abi;  // first: the plug-in's item pointer is this object's address
  LONG references = 1;
  std::atomic<bool> busy{false};
  bool pooled = false;
  std::atomic<long> submitted{0};  // written only by the thread that holds the item
};

Item* FromRefCounted(fw::IRefCounted* self) {
  return reinterpret_cast<Item*>(reinterpret_cast<char*>(self) - offsetof(fw::IReportItem, refcounted));
}

std::int32_t __stdcall SetIntAttr(fw::IReportItem*, const char*, std::int32_t) { return 0; }
std::int32_t __stdcall SetStringAttr(fw::IReportItem*, const char*, const char*) { return 0; }
// Where the next contents are copied, set by CaptureContents for the bench's
// check of the bytes (one thread, never while timed).
char* g_capture = nullptr;
std::uint32_t g_capture_capacity = 0;
std::uint32_t g_captured = 0;

std::int32_t __stdcall SetDataAttr(fw::IReportItem*, const char*, const void* data, std::uint32_t count) {
  if (g_capture) {
    g_captured = count < g_capture_capacity ? count : g_capture_capacity;
    for (std::uint32_t i = 0; i < g_captured; ++i) g_capture[i] = static_cast<const char*>(data)[i];
  }
  return 0;
}
// Items taken from a fixed pool, each thread starting where its id points,
// so that threads rarely meet on one: a heap call per report here would be
// timed as the plug-in's (and Wine's heap serialises threads), and a
// thread_local item costs a TLS look-up per call in this thread model.
constexpr int kPooledItems = 64;
Item g_items[kPooledItems];
std::atomic<long> g_unpooled_submitted{0};

Item* NewItem() {
  const unsigned start = (GetCurrentThreadId() >> 2) * 7u;
  for (int k = 0; k < kPooledItems; ++k) {
    Item& item = g_items[(start + k) % kPooledItems];
    if (!item.busy.load(std::memory_order_relaxed) && !item.busy.exchange(true, std::memory_order_acquire)) {
      item.pooled = true;
      item.references = 1;
      return &item;
    }
  }
  return new Item;
}
void Free(Item* item) {
  if (item->pooled) {
    item->busy.store(false, std::memory_order_release);
  } else {
    g_unpooled_submitted.fetch_add(item->submitted.load());
    delete item;
  }
}

std::uint32_t __stdcall Release(fw::IRefCounted* self) {
  Item* item = FromRefCounted(self);
  const LONG left = InterlockedDecrement(&item->references);
  if (left == 0) Free(item);
  return static_cast<std::uint32_t>(left < 0 ? 0 : left);
}
// Slots the plug-in has no business calling.
void __stdcall Unused(void*) {}

fw::IReportItem* __stdcall CreateReportItem(fw::IReportFramework*);
std::int32_t __stdcall SubmitReportItem(fw::IReportFramework*, fw::IReportItem* item) {
  std::atomic<long>& n = reinterpret_cast<Item*>(item)->submitted;
  n.store(n.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return 0;
}

const halden::testing::OperationTables g_tables{
    {&CreateReportItem, &SubmitReportItem, &SetIntAttr, &SetStringAttr, &SetDataAttr, &Release},
    reinterpret_cast<void*>(&Unused)};
fw::IReportFramework g_framework{g_tables.framework_table.data()};

fw::IReportItem* __stdcall CreateReportItem(fw::IReportFramework*) {
  Item* item = NewItem();
  item->abi.table = g_tables.item_table.data();
  item->abi.refcounted.table = g_tables.refcounted_table.data();
  return &item->abi;
}

}  // namespace

extern "C" std::int32_t __stdcall InitASFramework(void*, fw::IReportFramework** out) {
  static_cast<void>(fw::TableEntry<fw::InitASFrameworkFn>(&InitASFramework));  // the declared signature
  if (!out) return -1;
  *out = &g_framework;
  return 0;
}

// Items submitted since the module was loaded; exact once the reporting
// threads are done.
extern "C" std::int32_t __stdcall SubmittedItems() {
  long total = g_unpooled_submitted.load();
  for (const Item& item : g_items) total += item.submitted.load(std::memory_order_relaxed);
  return static_cast<std::int32_t>(total);
}

// From now on each content attribute is copied into buffer (at most capacity
// bytes, its terminating zero included); a null buffer stops it. Returns the
// byte count of the last copy.
extern "C" std::uint32_t __stdcall CaptureContents(char* buffer, std::uint32_t capacity) {
  const std::uint32_t last = g_captured;
  g_capture = buffer;
  g_capture_capacity = capacity;
  g_captured = 0;
  return last;
}
