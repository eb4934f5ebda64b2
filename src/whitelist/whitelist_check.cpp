#include "whitelist/whitelist_check.h"

#include "whitelist/whitelist_match.h"

namespace halden {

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
