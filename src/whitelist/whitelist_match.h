#pragma once
// Whether an action is whitelisted. All comparisons are ordinal and
// case-sensitive; the caller holds the lock of the maps it passes.
#include <string>
#include <string_view>

#include "whitelist/host_cache.h"
#include "whitelist/whitelist_types.h"

namespace halden {

// The port rule: {"*"} allows every port, otherwise the port text must be a
// member. An empty set allows nothing. Inline: every dropped action asks.
inline bool PortAllowed(const PortSet& ports, std::u16string_view port) {
  // Most entries name one port, or "*": no tree walk for them.
  if (ports.size() == 1) {
    const std::u16string& only = *ports.begin();
    return (only.size() == 1 && only[0] == u'*') || std::u16string_view(only) == port;
  }
  if (ports.find(std::u16string_view(u"*")) != ports.end()) return true;
  return ports.find(port) != ports.end();
}

// IPv6 addresses are parsed (brackets stripped) and looked up by their bytes;
// IPv4 addresses are looked up as text, exactly as spelled.
bool MatchIp(const IpMaps& maps, std::u16string_view address, std::u16string_view port, bool ipv6);

// The text after the first "[" and before the first "]"; empty when that end
// comes before that start.
std::u16string StripBrackets(std::u16string_view text);

// "*.suffix" matches a host that ends with ".suffix"; any other pattern
// matches only the host spelled exactly like it.
bool MatchPattern(std::u16string_view host, std::u16string_view pattern);

// The wildcard entry that decides for host: the smallest pattern, by code
// units, that MatchPattern accepts; null when none does.
const WhitelistList::value_type* FindWildcardEntry(const WhitelistList& wildcard,
                                                   std::u16string_view host);

// The exact entry for host decides; otherwise the wildcard entry does, and the
// host goes to `cache` (below its bounds, kMaxCachedHosts and
// kMaxCachedHostUnits), whatever the port rule then says. The maps stay as
// loaded, so that any number of threads may match at once.
bool MatchDomain(const DomainMaps& maps, HostCache& cache, std::u16string_view host, std::u16string_view port);

}  // namespace halden
