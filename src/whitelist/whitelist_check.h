#pragma once
// What the log builders ask of the whitelist: is this remote address and
// port, or this DNS host, exempt.
#include <string_view>

#include "threading/locker.h"
#include "whitelist/whitelist_types.h"

namespace halden {

class IWhitelistCheck {
 public:
  // The IP list: IPv4 addresses as spelled, IPv6 addresses by their bytes.
  virtual bool IpWhitelisted(std::u16string_view address, std::u16string_view port, bool ipv6) = 0;
  // The domain list, for a DNS action's host (no port).
  virtual bool HostWhitelisted(std::u16string_view host) = 0;

 protected:
  ~IWhitelistCheck() = default;
};

// The maps of a caller, each read under the caller's lock; domain matching
// caches hosts in the caller's exact map.
class LockedWhitelistMaps final : public IWhitelistCheck {
 public:
  LockedWhitelistMaps(const IpMaps& ip_maps, ILockerModeEx& ip_lock, DomainMaps& domain_maps,
                      ILockerModeEx& domain_lock)
      : ip_maps_(ip_maps), ip_lock_(ip_lock), domain_maps_(domain_maps), domain_lock_(domain_lock) {}

  bool IpWhitelisted(std::u16string_view address, std::u16string_view port, bool ipv6) override;
  bool HostWhitelisted(std::u16string_view host) override;

 private:
  const IpMaps& ip_maps_;       // weak; under ip_lock_
  ILockerModeEx& ip_lock_;      // weak
  DomainMaps& domain_maps_;     // weak; under domain_lock_
  ILockerModeEx& domain_lock_;  // weak
};

}  // namespace halden
