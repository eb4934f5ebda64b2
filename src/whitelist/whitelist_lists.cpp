#include "whitelist/whitelist_lists.h"

#include <utility>

#include "whitelist/whitelist_match.h"

namespace halden {

bool WhitelistLists::IpWhitelisted(std::u16string_view address, std::u16string_view port, bool ipv6) {
  const auto version = ip_.Read();
  if (!version) return false;
  const IpMaps& maps = version->maps;
  if (ipv6 ? maps.v6.empty() : maps.v4.empty()) return false;
  if (!ipv6 && version->v4_index.Answers(address)) return version->v4_index.Allowed(address, port);
  return MatchIp(maps, address, port, ipv6);
}

bool WhitelistLists::HostWhitelisted(std::u16string_view host) {
  const auto version = domain_.Read();
  if (!version || (version->maps.exact.empty() && version->maps.wildcard.empty())) return false;
  return MatchDomain(version->maps, version->cache, host, std::u16string_view());
}

void WhitelistLists::ReplaceIpList(IpMaps fresh) {
  ip_.Publish(std::make_unique<const IpVersion>(std::move(fresh)));
}

void WhitelistLists::ReplaceDomainList(DomainMaps fresh) {
  domain_.Publish(std::make_unique<DomainVersion>(std::move(fresh), host_cache_lock_));
}

}  // namespace halden
