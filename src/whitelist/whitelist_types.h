#pragma once
// The containers that hold a loaded whitelist. Every key and port text is
// compared by its UTF-16 code units: ordinal and case-sensitive.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

#include "whitelist/text_map.h"

namespace halden {

// One list ("ip" or "domain") as read from the file: key text -> its ports.
using WhitelistList = TextMap;

// std::array compares its bytes as unsigned values from the first on, which
// is the order the IPv6 map needs.
using Ipv6Address = std::array<std::uint8_t, 16>;

struct IpMaps {
  TextMap v4;  // keyed by the address text as written
  std::map<Ipv6Address, PortSet> v6;
};

// Hosts that matching may cache. Any process can resolve an endless stream of
// distinct names under a whitelisted wildcard, so the cache must not grow with
// them; past the bound a host is matched but not kept.
constexpr std::size_t kMaxCachedHosts = 65536;
// Longer hosts are matched but never cached: a DNS name has at most 253
// characters, and kMaxCachedHosts names of 32,000 units would hold 4 GiB.
constexpr std::size_t kMaxCachedHostUnits = 255;

struct DomainMaps {
  TextMap exact;     // the other entries
  TextMap wildcard;  // entries whose trimmed text starts with "*"
};

}  // namespace halden
