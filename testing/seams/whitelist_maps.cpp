#include "seams/whitelist_maps.h"

#include <string>

#include "whitelist/whitelist_load.h"
#include "whitelist/whitelist_match.h"

namespace halden {

void ApplyDomainList(const WhitelistList& list, CachingDomainMaps& maps) {
  ApplyDomainList(list, static_cast<DomainMaps&>(maps));
  maps.cached = 0;
}

bool MatchDomain(CachingDomainMaps& maps, std::u16string_view host, std::u16string_view port) {
  const auto exact = maps.exact.find(host);
  if (exact != maps.exact.end()) return PortAllowed(exact->second, port);

  const WhitelistList::value_type* entry = FindWildcardEntry(maps.wildcard, host);
  if (entry == nullptr) return false;
  const bool allowed = PortAllowed(entry->second, port);
  // A cached host only repeats what the wildcard lookup answers, so leaving
  // it out past the bound changes no result.
  if (maps.cached < kMaxCachedHosts && host.size() <= kMaxCachedHostUnits) {
    maps.exact.emplace(std::u16string(host), entry->second);
    ++maps.cached;
  }
  return allowed;
}

bool LockedWhitelistMaps::IpWhitelisted(std::u16string_view address, std::u16string_view port, bool ipv6) {
  auto guard = Acquire(ip_lock_);
  if (ipv6 ? ip_maps_.v6.empty() : ip_maps_.v4.empty()) return false;
  return MatchIp(ip_maps_, address, port, ipv6);
}

bool LockedWhitelistMaps::HostWhitelisted(std::u16string_view host) {
  auto guard = Acquire(domain_lock_);
  if (domain_maps_.exact.empty() && domain_maps_.wildcard.empty()) return false;
  return MatchDomain(domain_maps_, host, std::u16string_view());
}

}  // namespace halden
