#include "whitelist/ipv4_index.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "whitelist/whitelist_match.h"

namespace halden {

Ipv4Index::Ipv4Index(const TextMap& v4) {
  std::size_t indexed = 0;
  for (const auto& [address, ports] : v4) {
    if (address.size() > kMaxAddressUnits) {
      long_keys_ = true;
    } else {
      ++indexed;
    }
  }
  std::size_t capacity = 16;
  while (capacity < 2 * indexed) capacity *= 2;
  tags_.assign(capacity, 0);
  storage_.resize((capacity + 1) * kLine);
  const auto base = reinterpret_cast<std::uintptr_t>(storage_.data());
  first_line_ = storage_.data() + ((kLine - base % kLine) % kLine);
  for (std::size_t i = 0; i < capacity; ++i) new (&SlotAt(i)) Slot();
  const std::size_t mask = capacity - 1;
  for (const auto& [address, ports] : v4) {
    if (address.size() > kMaxAddressUnits) continue;
    const std::size_t hash = TextHash(address);
    std::size_t i = hash & mask;
    while (tags_[i] != 0) i = (i + 1) & mask;
    tags_[i] = Tag(hash);
    Slot& slot = SlotAt(i);
    slot.ports = &ports;
    slot.size = static_cast<std::uint8_t>(address.size());
    std::copy(address.begin(), address.end(), slot.address);
    slot.any_port = ports.count(std::u16string_view(u"*")) != 0;
    if (!slot.any_port && ports.size() == 1 && ports.begin()->size() <= kMaxPortUnits) {
      const std::u16string& only = *ports.begin();
      // An empty port text is a port of its own; 0 units would mean "ask".
      if (!only.empty()) {
        slot.port_size = static_cast<std::uint8_t>(only.size());
        std::copy(only.begin(), only.end(), slot.port);
      }
    }
  }
}

bool Ipv4Index::Allowed(std::u16string_view address, std::u16string_view port) const {
  if (address.size() > kMaxAddressUnits) return false;
  const std::size_t hash = TextHash(address);
  const std::uint32_t tag = Tag(hash);
  const std::size_t mask = tags_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    if (tags_[i] == 0) return false;
    if (tags_[i] != tag) continue;
    const Slot& slot = SlotAt(i);
    if (slot.size != address.size() || !SameUnits(slot.address, address.data(), address.size())) continue;
    if (slot.any_port) return true;
    if (slot.port_size != 0) {
      return port.size() == slot.port_size && SameUnits(slot.port, port.data(), port.size());
    }
    return PortAllowed(*slot.ports, port);
  }
}

}  // namespace halden
