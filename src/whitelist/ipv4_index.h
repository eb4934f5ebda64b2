#pragma once
// The IPv4 entries of one published IP list, laid out for the test every
// socket action makes. Probing reads only an array of tags, sparse so that a
// probe mostly stops at its first tag, and small enough to stay in the
// first cache; a tag that matches names one entry, a cache line holding the
// address text and, when the entry names a single port or "*", the port
// too. A test of the largest list then reads at most one line beyond the
// tags, where the map's index, its node, the key's text and the port set's
// node were four.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "whitelist/text_map.h"

namespace halden {

class Ipv4Index {
 public:
  // The dotted-quad text at its longest, and a port's decimal text.
  static constexpr std::size_t kMaxAddressUnits = 15;
  static constexpr std::size_t kMaxPortUnits = 5;

  // Indexes v4, which must outlive the index and not change under it. An
  // address text longer than an entry holds (leading zeros can make one)
  // stays in the map only.
  explicit Ipv4Index(const TextMap& v4);
  Ipv4Index(const Ipv4Index&) = delete;
  Ipv4Index& operator=(const Ipv4Index&) = delete;

  // Whether Allowed answers for this address; when not, the map must.
  bool Answers(std::u16string_view address) const {
    return !map_only_ && (address.size() <= kMaxAddressUnits || !long_keys_);
  }
  // What MatchIp answers for an IPv4 address text and a port text.
  bool Allowed(std::u16string_view address, std::u16string_view port) const;

 private:
  // One cache line each. Not declared over-aligned: that would take an
  // aligned allocation that Windows XP's C runtime lacks; the storage is
  // aligned by hand instead.
  static constexpr std::size_t kLine = 64;
  struct Entry {
    const PortSet* ports = nullptr;
    std::uint8_t size = 0;       // of address
    std::uint8_t port_size = 0;  // of port; 0 when the set must be asked
    bool any_port = false;       // the set holds "*"
    char16_t address[kMaxAddressUnits];
    char16_t port[kMaxPortUnits];
  };
  static_assert(sizeof(Entry) <= kLine, "an entry fits one cache line");
  static_assert(kLine % alignof(Entry) == 0, "entries stay aligned at a line apart");
  const Entry& EntryAt(std::size_t i) const { return *reinterpret_cast<const Entry*>(first_line_ + i * kLine); }

  // A tag: the entry's number plus one in the low half (0: no entry), bits
  // of its hash that the tag's position does not use in the high half.
  static constexpr std::size_t kMaxEntries = 0xFFFE;
  static std::uint32_t HashHalf(std::size_t hash) { return static_cast<std::uint32_t>(hash >> 16) << 16; }

  std::vector<std::uint32_t> tags_;     // a power of two, at most an eighth full
  std::vector<unsigned char> storage_;  // the entries, from the first line boundary in it
  const unsigned char* first_line_ = nullptr;
  bool long_keys_ = false;  // the map holds addresses that no entry can
  bool map_only_ = false;   // too many entries to number: the map answers
};

}  // namespace halden
