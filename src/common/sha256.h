#pragma once
// SHA-256 (FIPS 180-4), for the thumbprints of the roots that signatures must
// chain to: computed here because XP's CryptoAPI has no SHA-256 property of a
// certificate.
#include <array>
#include <cstddef>
#include <cstdint>

namespace halden {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(const void* data, std::size_t size);

}  // namespace halden
