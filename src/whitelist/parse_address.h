#pragma once
// Address texts of the whitelist and of socket records, turned into bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "whitelist/whitelist_types.h"

namespace halden {

constexpr int kAddressFamilyIpv4 = 4;
constexpr int kAddressFamilyIpv6 = 6;

// Network-order address bytes: 4 for IPv4, 16 for IPv6.
struct AddressBytes {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t size = 0;

  Ipv6Address AsIpv6() const { return bytes; }
  friend bool operator==(const AddressBytes& a, const AddressBytes& b) {
    return a.size == b.size && a.bytes == b.bytes;
  }
  friend bool operator!=(const AddressBytes& a, const AddressBytes& b) { return !(a == b); }
};

// The platform's address conversion (WSAStringToAddressW on Windows) applied
// to at most the first 65 characters of text, as far as its first NUL.
// A port, scope or brackets that the conversion accepts are discarded.
// Any family other than 4 or 6 fails.
std::optional<AddressBytes> ParseAddress(int family, std::u16string_view text);

// What the text held beyond the address, for tools that explain entries.
struct AddressTextDetails {
  AddressBytes address;
  bool bracketed = false;
  bool has_scope = false;
  std::uint32_t scope = 0;
  bool has_port = false;
  std::uint16_t port = 0;
  bool has_ipv4_tail = false;  // IPv6 written with a dotted IPv4 tail
};

// The portable equivalent of the Windows conversion, over the whole text.
// IPv4 takes one to four parts, each decimal, octal (leading 0) or hex (0x),
// the last part filling the remaining bytes, and an optional ":port".
// IPv6 takes the standard forms with "::", a dotted IPv4 tail, a decimal
// "%scope", and "[...]" with an optional ":port" after the bracket.
std::optional<AddressBytes> ParseAddressText(int family, std::u16string_view text);
std::optional<AddressTextDetails> ParseAddressTextDetails(int family, std::u16string_view text);

}  // namespace halden
