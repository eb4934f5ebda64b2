#pragma once
// A scratch directory per test, removed afterwards, and whitelist files in it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace halden::testing {

class ScratchDir {
 public:
  ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();

  const std::filesystem::path& path() const { return path_; }
  // Writes bytes as they are and returns the file's path.
  std::u16string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
  // Encrypts plain text with the whitelist key, writes it and returns the path.
  std::u16string WriteWhitelist(const std::string& name, std::string_view plain) const;
  std::u16string PathOf(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

std::vector<std::uint8_t> Bytes(std::string_view text);
std::vector<std::uint8_t> EncryptWhitelist(std::string_view plain);

}  // namespace halden::testing
