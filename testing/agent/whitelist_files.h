#pragma once
// Whitelist files as the agent's writer makes them (the RC4 cipher text of a
// JSON text, with the build's key), and a scratch directory per test to put
// them in.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace halden::testing {

std::vector<std::uint8_t> Bytes(std::string_view text);
// The file's bytes for the plain (JSON) text.
std::vector<std::uint8_t> EncryptWhitelist(std::string_view plain);
std::vector<std::uint8_t> EncryptWhitelist(const std::vector<std::uint8_t>& plain);
std::string WhitelistCipherText(std::string_view plain);

// A directory of its own below the temporary folder, removed afterwards.
class ScratchDir {
 public:
  ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();

  const std::filesystem::path& path() const { return path_; }
  // Writes bytes as they are and returns the file's path.
  std::u16string Write(const std::u16string& name, const std::vector<std::uint8_t>& bytes) const;
  // Encrypts plain text with the whitelist key, writes it and returns the path.
  std::u16string WriteWhitelist(const std::u16string& name, std::string_view plain) const;
  std::u16string PathOf(const std::u16string& name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace halden::testing
