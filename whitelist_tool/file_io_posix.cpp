#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/text.h"
#include "file_io.h"

namespace halden::tool {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using UniqueStdFile = std::unique_ptr<std::FILE, FileCloser>;

std::string Because(const std::string& what, const std::u16string& path) {
  return what + " " + Utf16ToUtf8(path) + ": " + std::strerror(errno) + ".";
}

}  // namespace

bool ReadFileBytes(const std::u16string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  bytes.clear();
  UniqueStdFile file(std::fopen(Utf16ToUtf8(path).c_str(), "rb"));
  if (!file) {
    error = Because("Cannot open", path);
    return false;
  }
  std::uint8_t buffer[65536];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.insert(bytes.end(), buffer, buffer + n);
    if (bytes.size() > kMaxToolFileSize) {
      error = "The file " + Utf16ToUtf8(path) + " is larger than 64 MiB, far too large for a whitelist.";
      return false;
    }
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file.get())) {
    error = Because("Cannot read", path);
    return false;
  }
  return true;
}

bool WriteFileBytes(const std::u16string& path, const std::vector<std::uint8_t>& bytes,
                    std::string& error) {
  UniqueStdFile file(std::fopen(Utf16ToUtf8(path).c_str(), "wb"));
  if (!file) {
    error = Because("Cannot create", path);
    return false;
  }
  if ((!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) ||
      std::fclose(file.release()) != 0) {
    error = Because("Cannot write", path);
    return false;
  }
  return true;
}

}  // namespace halden::tool
