#include "agent/whitelist_files.h"

#include <fstream>
#include <random>
#include <stdexcept>

#include "whitelist/whitelist_file.h"

namespace halden::testing {

ScratchDir::ScratchDir() {
  std::random_device seed;
  std::mt19937 rng(seed());
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("halden-whitelist-" + std::to_string(rng()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no scratch directory could be created");
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::u16string ScratchDir::PathOf(const std::u16string& name) const { return (path_ / name).u16string(); }

std::u16string ScratchDir::Write(const std::u16string& name, const std::vector<std::uint8_t>& bytes) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("writing a test file failed");
  return PathOf(name);
}

std::u16string ScratchDir::WriteWhitelist(const std::u16string& name, std::string_view plain) const {
  return Write(name, EncryptWhitelist(plain));
}

std::vector<std::uint8_t> Bytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> EncryptWhitelist(std::string_view plain) {
  return WhitelistCipher(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
}

std::vector<std::uint8_t> EncryptWhitelist(const std::vector<std::uint8_t>& plain) {
  return WhitelistCipher(plain.data(), plain.size());
}

std::string WhitelistCipherText(std::string_view plain) {
  const std::vector<std::uint8_t> cipher = EncryptWhitelist(plain);
  return std::string(cipher.begin(), cipher.end());
}

}  // namespace halden::testing
