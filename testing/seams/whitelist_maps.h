#pragma once
// The whitelist as the tests, the fuzz targets and the bench hold it: plain
// maps of their own, each read under their own lock, with hosts cached in the
// exact map itself. The product matches over maps that stay as loaded and
// caches in a HostCache (whitelist/whitelist_match.h); these give the same
// answers and are what the cache is checked against.
#include <cstddef>
#include <string_view>

#include "threading/locker.h"
#include "whitelist/whitelist_check.h"
#include "whitelist/whitelist_types.h"

namespace halden {

// Domain maps whose exact map also takes the hosts that matching caches.
struct CachingDomainMaps : DomainMaps {
  std::size_t cached = 0;  // hosts added to exact by matching
};

// ApplyDomainList, which also empties the cache.
void ApplyDomainList(const WhitelistList& list, CachingDomainMaps& maps);

// The exact entry for host decides; otherwise the wildcard entry does, and the
// host is cached in the exact map with a copy of its ports (while the cache
// is below kMaxCachedHosts, and for hosts of at most kMaxCachedHostUnits),
// whatever the port rule then says. One caller at a time.
bool MatchDomain(CachingDomainMaps& maps, std::u16string_view host, std::u16string_view port);

// The maps of a caller, each read under the caller's lock; domain matching
// caches hosts in the caller's exact map.
class LockedWhitelistMaps final : public IWhitelistCheck {
 public:
  LockedWhitelistMaps(const IpMaps& ip_maps, ILockerModeEx& ip_lock, CachingDomainMaps& domain_maps,
                      ILockerModeEx& domain_lock)
      : ip_maps_(ip_maps), ip_lock_(ip_lock), domain_maps_(domain_maps), domain_lock_(domain_lock) {}

  bool IpWhitelisted(std::u16string_view address, std::u16string_view port, bool ipv6) override;
  bool HostWhitelisted(std::u16string_view host) override;

 private:
  const IpMaps& ip_maps_;           // weak; under ip_lock_
  ILockerModeEx& ip_lock_;          // weak
  CachingDomainMaps& domain_maps_;  // weak; under domain_lock_
  ILockerModeEx& domain_lock_;      // weak
};

}  // namespace halden
