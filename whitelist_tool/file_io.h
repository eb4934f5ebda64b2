#pragma once
// Whole-file reads and writes for the whitelist tool; errors come back as sentences.
#include <cstdint>
#include <string>
#include <vector>

namespace halden::tool {

// Files larger than this are not read at all; whitelists are at most 64 KiB.
constexpr std::uint64_t kMaxToolFileSize = 64ull * 1024 * 1024;

bool ReadFileBytes(const std::u16string& path, std::vector<std::uint8_t>& bytes, std::string& error);
// Creates or replaces the file.
bool WriteFileBytes(const std::u16string& path, const std::vector<std::uint8_t>& bytes,
                    std::string& error);

}  // namespace halden::tool
