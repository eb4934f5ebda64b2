#pragma once
// The IP and domain lists in force: each replaced whole when its list is
// reloaded, and tested by every action without a shared lock. A test sees
// the list before a reload or the list after it, never a mix, and a list is
// freed only once no test can still be reading it.
#include <memory>
#include <string_view>
#include <utility>

#include "threading/locker.h"
#include "threading/published.h"
#include "whitelist/host_cache.h"
#include "whitelist/ipv4_index.h"
#include "whitelist/whitelist_check.h"
#include "whitelist/whitelist_types.h"

namespace halden {

class WhitelistLists final : public IWhitelistCheck {
 public:
  // The lock serialises additions to each domain version's host cache; it
  // must outlive the lists.
  explicit WhitelistLists(ILockerModeEx& host_cache_lock) : host_cache_lock_(host_cache_lock) {}
  WhitelistLists(const WhitelistLists&) = delete;
  WhitelistLists& operator=(const WhitelistLists&) = delete;

  bool IpWhitelisted(std::u16string_view address, std::u16string_view port, bool ipv6) override;
  bool HostWhitelisted(std::u16string_view host) override;

  // Writer side, one thread at a time: each returns once the list it
  // replaced is freed. An empty cache comes with each domain list.
  void ReplaceIpList(IpMaps fresh);
  void ReplaceDomainList(DomainMaps fresh);

 private:
  struct IpVersion {
    explicit IpVersion(IpMaps loaded) : maps(std::move(loaded)), v4_index(maps.v4) {}
    IpVersion(const IpVersion&) = delete;
    IpVersion& operator=(const IpVersion&) = delete;
    const IpMaps maps;
    const Ipv4Index v4_index;  // over maps.v4, which it points into
  };
  struct DomainVersion {
    DomainVersion(DomainMaps loaded, ILockerModeEx& cache_lock) : maps(std::move(loaded)), cache(cache_lock) {}
    const DomainMaps maps;  // as loaded; the hosts found under its wildcards go to cache
    HostCache cache;
  };

  ILockerModeEx& host_cache_lock_;  // weak
  Published<const IpVersion> ip_;
  Published<DomainVersion> domain_;
};

}  // namespace halden
