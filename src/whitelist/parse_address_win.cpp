#include <algorithm>

#include "common/win32.h"
// winsock2.h after windows.h is fine while WIN32_LEAN_AND_MEAN keeps winsock.h out.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "whitelist/parse_address.h"

namespace halden {

std::optional<AddressBytes> ParseAddress(int family, std::u16string_view text) {
  int af = AF_UNSPEC;
  if (family == kAddressFamilyIpv4) {
    af = AF_INET;
  } else if (family == kAddressFamilyIpv6) {
    af = AF_INET6;
  } else {
    return std::nullopt;
  }
  // The conversion wants a writable, zero-terminated text.
  wchar_t buffer[66] = {};
  const std::size_t count = std::min<std::size_t>(text.size(), 65);
  std::copy_n(text.data(), count, buffer);

  SOCKADDR_STORAGE storage{};
  INT length = sizeof storage;
  if (WSAStringToAddressW(buffer, af, nullptr, reinterpret_cast<SOCKADDR*>(&storage), &length) != 0) {
    return std::nullopt;
  }
  AddressBytes out;
  if (af == AF_INET) {
    const auto* in4 = reinterpret_cast<const SOCKADDR_IN*>(&storage);
    out.size = 4;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&in4->sin_addr), 4, out.bytes.begin());
  } else {
    const auto* in6 = reinterpret_cast<const SOCKADDR_IN6*>(&storage);
    out.size = 16;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr), 16, out.bytes.begin());
  }
  return out;
}

}  // namespace halden
