#pragma once
// MD5 (RFC 1321), for the host digests of DNS records.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halden {

std::array<std::uint8_t, 16> Md5(const void* data, std::size_t size);

// The digest as 32 upper-case hexadecimal digits, high nibble first.
std::string Md5HexUpper(std::string_view bytes);

// A digest as 32 lower-case hexadecimal digits, as md5sum prints it.
std::string Md5HexLower(const std::array<std::uint8_t, 16>& digest);

}  // namespace halden
