#pragma once
// What the log builders ask of the whitelist: is this remote address and
// port, or this DNS host, exempt.
#include <string_view>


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

}  // namespace halden
