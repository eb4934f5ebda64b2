#include "whitelist/ipv4_index.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "whitelist/whitelist_match.h"

namespace halden {

Ipv4Index::Ipv4Index(const TextMap& v4) {
  std::size_t count = 0;
  for (const auto& [address, ports] : v4) {
    if (address.size() > kMaxAddressUnits) {
      long_keys_ = true;
    } else {
      ++count;
    }
  }
  if (count > kMaxEntries) {
    map_only_ = true;
    return;
  }
  std::size_t capacity = 16;
  while (capacity < 8 * count) capacity *= 2;
  tags_.assign(capacity, 0);
  storage_.resize((count + 1) * kLine);
  const auto base = reinterpret_cast<std::uintptr_t>(storage_.data());
  unsigned char* const first = storage_.data() + ((kLine - base % kLine) % kLine);
  first_line_ = first;

  const std::size_t mask = capacity - 1;
  std::size_t n = 0;
  for (const auto& [address, ports] : v4) {
    if (address.size() > kMaxAddressUnits) continue;
    Entry& entry = *new (first + n * kLine) Entry();
    entry.ports = &ports;
    entry.size = static_cast<std::uint8_t>(address.size());
    std::copy(address.begin(), address.end(), entry.address);
    entry.any_port = ports.count(std::u16string_view(u"*")) != 0;
    if (!entry.any_port && ports.size() == 1 && ports.begin()->size() <= kMaxPortUnits) {
      const std::u16string& only = *ports.begin();
      // An empty port text is a port of its own; 0 units would mean "ask".
      if (!only.empty()) {
        entry.port_size = static_cast<std::uint8_t>(only.size());
        std::copy(only.begin(), only.end(), entry.port);
      }
    }
    const std::size_t hash = TextHash(address);
    std::size_t i = hash & mask;
    while (tags_[i] != 0) i = (i + 1) & mask;
    tags_[i] = HashHalf(hash) | static_cast<std::uint32_t>(n + 1);
    ++n;
  }
}

bool Ipv4Index::Allowed(std::u16string_view address, std::u16string_view port) const {
  if (address.size() > kMaxAddressUnits || tags_.empty()) return false;
  const std::size_t hash = TextHash(address);
  const std::uint32_t half = HashHalf(hash);
  const std::size_t mask = tags_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t tag = tags_[i];
    if (tag == 0) return false;
    if ((tag & 0xFFFF0000u) != half) continue;
    const Entry& entry = EntryAt((tag & 0xFFFFu) - 1);
    if (entry.size != address.size() || !SameUnits(entry.address, address.data(), address.size())) continue;
    if (entry.any_port) return true;
    if (entry.port_size != 0) {
      return port.size() == entry.port_size && SameUnits(entry.port, port.data(), port.size());
    }
    return PortAllowed(*entry.ports, port);
  }
}

}  // namespace halden
