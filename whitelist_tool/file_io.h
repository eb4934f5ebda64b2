#pragma once
// Whole-file reads and writes for the whitelist tool; errors come back as sentences.
#include <cstdint>
#include <string>
#include <vector>

namespace halden::tool {

// Files larger than this are not read at all; whitelists are at most 64 KiB.
constexpr std::uint64_t kMaxToolFileSize = 64ull * 1024 * 1024;

bool ReadFileBytes(const std::u16string& path, std::vector<std::uint8_t>& bytes, std::string& error);
// Creates or replaces the file: the bytes go to a temporary file beside it,
// which then takes the file's name, so that a failed write never leaves half
// a file (the plug-in could read it) and never damages the old one.
// force: also over a read-only file (which is otherwise refused by the system).
bool WriteFileBytes(const std::u16string& path, const std::vector<std::uint8_t>& bytes,
                    std::string& error, bool force = false);

// Why an existing output file is not to be replaced without --force: it is
// read-only, or it belongs to another account than the one running the tool.
// Empty when it may be replaced, or does not exist.
std::string ProtectedOutput(const std::u16string& path);

// The file's owner and access list as a self-relative security descriptor;
// false where the platform has none (POSIX) or it cannot be read (error says why).
bool ReadSecurityDescriptor(const std::u16string& path, std::vector<std::uint8_t>& descriptor,
                            std::string& error);

// True when both paths name one existing file (also through a link or
// another spelling).
bool SameFile(const std::u16string& a, const std::u16string& b);

}  // namespace halden::tool
