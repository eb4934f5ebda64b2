#pragma once
// The hosts that domain matching found under a wildcard, kept so that the
// next test of the same host is one lookup: looked up by any number of
// threads without a lock or a heap call, added to under a lock. Entries are
// never removed; the cache goes whole, with the list version it belongs to.
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "threading/locker.h"
#include "whitelist/text_map.h"

namespace halden {

class HostCache {
 public:
  // The lock serialises additions only; it must outlive the cache.
  explicit HostCache(ILockerModeEx& add_lock);
  HostCache(const HostCache&) = delete;
  HostCache& operator=(const HostCache&) = delete;
  ~HostCache();

  // The ports cached for host, or null.
  const PortSet* Find(std::u16string_view host) const;
  // With the host's TextHash (the hash the cache uses), computed once by a caller
  // that looks the host up in a text map too. Inline: every dropped DNS action
  // asks here, and the calls were a tenth of its cost.
  const PortSet* Find(std::u16string_view host, std::size_t hash) const {
    const Table* table = table_.load(std::memory_order_acquire);
    if (table == nullptr) return nullptr;
    const Entry* entry = Probe(*table, host, hash);
    return entry ? entry->ports : nullptr;
  }
  // Keeps host with ports (which must outlive the cache) unless it is there
  // already, is longer than kMaxCachedHostUnits or kMaxCachedHosts are kept.
  void Add(std::u16string_view host, const PortSet& ports);
  std::size_t size() const { return size_.load(std::memory_order_acquire); }

 private:
  struct Entry {
    std::size_t hash;
    std::u16string host;
    const PortSet* ports;  // weak
  };
  // Open addressing, at most half full, so that every probe ends at an empty
  // slot. A table that grows stays until the cache goes: a reader may still
  // be probing it.
  struct Table {
    std::size_t mask;
    std::atomic<const Entry*>* slots;
    Table* older;
  };

  static std::size_t Hash(std::u16string_view host);
  static const Entry* Probe(const Table& table, std::u16string_view host, std::size_t hash) {
    for (std::size_t i = hash & table.mask;; i = (i + 1) & table.mask) {
      const Entry* entry = table.slots[i].load(std::memory_order_acquire);
      if (entry == nullptr || (entry->hash == hash && entry->host.size() == host.size() &&
                               SameUnits(entry->host.data(), host.data(), host.size()))) {
        return entry;
      }
    }
  }
  static void Place(Table& table, const Entry* entry);
  static Table* NewTable(std::size_t capacity, Table* older);

  ILockerModeEx& add_lock_;  // weak
  std::atomic<Table*> table_{nullptr};
  std::atomic<std::size_t> size_{0};
};

}  // namespace halden
