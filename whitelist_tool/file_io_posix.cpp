#include <sys/stat.h>
#include <unistd.h>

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
                    std::string& error, bool /*force*/) {
  const std::string target = Utf16ToUtf8(path);
  const std::string temporary = target + ".tmp-" + std::to_string(::getpid());
  UniqueStdFile file(std::fopen(temporary.c_str(), "wb"));
  if (!file) {
    error = Because("Cannot create", Utf8ToUtf16(temporary));
    return false;
  }
  if ((!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) ||
      std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0 || std::fclose(file.release()) != 0) {
    error = Because("Cannot write", Utf8ToUtf16(temporary));
    std::remove(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    error = Because("Cannot replace", path);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

std::string ProtectedOutput(const std::u16string& path) {
  struct stat info;
  if (::stat(Utf16ToUtf8(path).c_str(), &info) != 0) return std::string();
  if (info.st_uid != ::geteuid()) {
    return Utf16ToUtf8(path) + " belongs to another account (user id " + std::to_string(info.st_uid) + ")";
  }
  if ((info.st_mode & S_IWUSR) == 0) return Utf16ToUtf8(path) + " is read-only";
  return std::string();
}

bool ReadSecurityDescriptor(const std::u16string&, std::vector<std::uint8_t>& descriptor, std::string& error) {
  descriptor.clear();
  error = "this system keeps no Windows access lists";
  return false;
}

bool SameFile(const std::u16string& a, const std::u16string& b) {
  struct stat first;
  struct stat second;
  return ::stat(Utf16ToUtf8(a).c_str(), &first) == 0 && ::stat(Utf16ToUtf8(b).c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace halden::tool
