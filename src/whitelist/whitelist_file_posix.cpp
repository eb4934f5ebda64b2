#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "common/md5.h"
#include "common/text.h"
#include "whitelist/whitelist_file.h"

namespace halden {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

int ReadWhitelistFile(const std::u16string& path, Json::Value& root, const OpenRetry& /*retry*/,
                      FileMd5* md5) {
  root = Json::Value();
  // O_NONBLOCK keeps a FIFO from stalling the open; regular files ignore it.
  Fd file(::open(Utf16ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return kWhitelistOpenFailed;

  struct stat info;
  if (::fstat(file.get(), &info) != 0) return kWhitelistSizeFailed;
  // The Windows open refuses directories and devices; so do we.
  if (!S_ISREG(info.st_mode)) return kWhitelistOpenFailed;
  if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > kMaxWhitelistFileSize) {
    return kWhitelistTooLarge;
  }
  const std::size_t length = static_cast<std::size_t>(info.st_size);

  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(length == 0 ? 1 : length);
  } catch (const std::bad_alloc&) {
    return kWhitelistEmptyOrNoMemory;
  }
  // One read, as on Windows: a short read is a failure, not a reason to loop.
  const ssize_t read = ::read(file.get(), bytes.data(), length);
  if (read < 0 || static_cast<std::size_t>(read) != length) return kWhitelistReadFailed;
  file.reset();
  if (md5) *md5 = Md5(bytes.data(), length);
  return DecodeWhitelistBytes(bytes.data(), length, root);
}

}  // namespace halden
