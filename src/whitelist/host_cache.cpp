#include "whitelist/host_cache.h"

#include "whitelist/text_map.h"

#include <functional>
#include <memory>

#include "whitelist/whitelist_types.h"

namespace halden {

namespace {
constexpr std::size_t kFirstCapacity = 64;
}  // namespace

HostCache::HostCache(ILockerModeEx& add_lock) : add_lock_(add_lock) {}

HostCache::~HostCache() {
  Table* table = table_.load(std::memory_order_acquire);
  if (table) {
    for (std::size_t i = 0; i <= table->mask; ++i) delete table->slots[i].load(std::memory_order_relaxed);
  }
  while (table) {
    Table* older = table->older;
    delete[] table->slots;
    delete table;
    table = older;
  }
}

// The text maps' word-wise hash and comparison: a dropped DNS action asks
// here once, and the library's byte hash and unit-by-unit compare were most
// of its cost.
std::size_t HostCache::Hash(std::u16string_view host) { return TextHash(host); }

void HostCache::Place(Table& table, const Entry* entry) {
  std::size_t i = entry->hash & table.mask;
  while (table.slots[i].load(std::memory_order_relaxed) != nullptr) i = (i + 1) & table.mask;
  table.slots[i].store(entry, std::memory_order_release);
}

HostCache::Table* HostCache::NewTable(std::size_t capacity, Table* older) {
  std::unique_ptr<std::atomic<const Entry*>[]> slots(new std::atomic<const Entry*>[capacity]());
  Table* table = new Table{capacity - 1, slots.get(), older};
  slots.release();
  return table;
}

const PortSet* HostCache::Find(std::u16string_view host) const { return Find(host, Hash(host)); }

void HostCache::Add(std::u16string_view host, const PortSet& ports) {
  // Past the bounds nothing is kept, and no lock is taken.
  if (host.size() > kMaxCachedHostUnits || size() >= kMaxCachedHosts) return;
  const std::size_t hash = Hash(host);
  auto guard = Acquire(add_lock_);
  const std::size_t size = size_.load(std::memory_order_relaxed);
  if (size >= kMaxCachedHosts) return;
  Table* table = table_.load(std::memory_order_relaxed);
  if (table && Probe(*table, host, hash)) return;  // another thread was first
  std::unique_ptr<const Entry> entry(new Entry{hash, std::u16string(host), &ports});
  if (table == nullptr || (size + 1) * 2 > table->mask + 1) {
    Table* grown = NewTable(table ? (table->mask + 1) * 2 : kFirstCapacity, table);
    if (table) {
      for (std::size_t i = 0; i <= table->mask; ++i) {
        if (const Entry* kept = table->slots[i].load(std::memory_order_relaxed)) Place(*grown, kept);
      }
    }
    // Readers see the new table only once it holds every entry.
    table_.store(grown, std::memory_order_release);
    table = grown;
  }
  Place(*table, entry.release());
  size_.store(size + 1, std::memory_order_release);
}

}  // namespace halden
