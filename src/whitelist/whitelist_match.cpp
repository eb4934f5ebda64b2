#include "whitelist/whitelist_match.h"

#include <utility>
#include <vector>

#include "whitelist/parse_address.h"

namespace halden {

bool MatchIp(const IpMaps& maps, std::u16string_view address, std::u16string_view port, bool ipv6) {
  const PortSet* ports = nullptr;
  if (ipv6) {
    const auto parsed = ParseAddress(kAddressFamilyIpv6, StripBrackets(address));
    if (!parsed) return false;
    const auto it = maps.v6.find(parsed->AsIpv6());
    if (it != maps.v6.end()) ports = &it->second;
  } else {
    const auto it = maps.v4.find(address);
    if (it != maps.v4.end()) ports = &it->second;
  }
  return ports != nullptr && PortAllowed(*ports, port);
}

std::u16string StripBrackets(std::u16string_view text) {
  const std::size_t open = text.find(u'[');
  const std::size_t close = text.find(u']');
  const std::size_t begin = open == std::u16string_view::npos ? 0 : open + 1;
  const std::size_t end = close == std::u16string_view::npos ? text.size() : close;
  if (end < begin) return std::u16string();
  return std::u16string(text.substr(begin, end - begin));
}

bool MatchPattern(std::u16string_view host, std::u16string_view pattern) {
  if (pattern.size() >= 2 && pattern[0] == u'*' && pattern[1] == u'.') {
    const std::u16string_view suffix = pattern.substr(1);
    return host.size() >= suffix.size() && host.substr(host.size() - suffix.size()) == suffix;
  }
  return host == pattern;
}

const WhitelistList::value_type* FindWildcardEntry(const WhitelistList& wildcard,
                                                   std::u16string_view host) {
  if (wildcard.empty()) return nullptr;
  // Only the host itself and "*" followed by a suffix of the host that starts
  // at a "." can fit it, so those keys are looked up instead of walking every
  // pattern. Of those present, the smallest is what an ascending walk would
  // stop at first.
  const WhitelistList::value_type* best = nullptr;
  const auto consider = [&](std::u16string_view key) {
    const auto it = wildcard.find(key);
    if (it != wildcard.end() && (best == nullptr || it->first < best->first)) best = &*it;
  };
  consider(host);
  // A suffix is looked up only when some key has its length plus the "*":
  // a host with a dot every other unit would otherwise cost the square of
  // its length, while this costs the host's length plus, at most, the units
  // of the list's keys.
  const std::vector<std::size_t>& lengths = wildcard.key_lengths();
  std::size_t longest = 0;  // the longest suffix that a key's length allows
  for (const std::size_t length : lengths) {
    if (length < 2) continue;
    if (length - 1 > host.size()) break;  // ascending: no longer key fits
    if (host[host.size() - (length - 1)] == u'.') longest = length - 1;
  }
  if (longest == 0) return best;
  // "*" and a suffix: on the stack for hosts of ordinary length, so that a
  // reported DNS action makes no heap call here.
  constexpr std::size_t kStackUnits = 256;
  char16_t stack[kStackUnits];
  std::u16string heap;
  char16_t* candidate = stack;
  if (longest >= kStackUnits) {
    heap.resize(longest + 1);
    candidate = &heap[0];
  }
  for (const std::size_t length : lengths) {
    if (length < 2) continue;
    if (length - 1 > host.size()) break;  // ascending: no longer key fits
    const std::u16string_view suffix = host.substr(host.size() - (length - 1));
    if (suffix[0] != u'.') continue;
    candidate[0] = u'*';
    suffix.copy(candidate + 1, suffix.size());
    consider(std::u16string_view(candidate, length));
  }
  return best;
}

bool MatchDomain(const DomainMaps& maps, HostCache& cache, std::u16string_view host, std::u16string_view port) {
  // One hash for both lookups: the cache hashes as the text maps do.
  const std::size_t hash = TextHash(host);
  // No loaded exact entry is ever cached (a host is added only after the exact
  // map missed it), so the two lookups never disagree and either may go first.
  // The cache first: a host found under a wildcard then skips the exact map's
  // probe, while an exact host pays only a probe of the small cache.
  if (const PortSet* cached = cache.Find(host, hash)) return PortAllowed(*cached, port);
  const auto exact = maps.exact.find(host, hash);
  if (exact != maps.exact.end()) return PortAllowed(exact->second, port);

  const WhitelistList::value_type* entry = FindWildcardEntry(maps.wildcard, host);
  if (entry == nullptr) return false;
  const bool allowed = PortAllowed(entry->second, port);
  cache.Add(host, entry->second);
  return allowed;
}

}  // namespace halden
