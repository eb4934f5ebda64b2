#include <new>
#include <vector>

#include "common/md5.h"
#include "common/scoped_handle_win.h"
#include "common/win32.h"
#include "whitelist/whitelist_file.h"

namespace halden {

int ReadWhitelistFile(const std::u16string& path, Json::Value& root, const OpenRetry& retry,
                      FileMd5* md5) {
  root = Json::Value();
  // Sharing reads only: while a writer has the file open we wait or fail
  // instead of reading a half-written list, and another reader (a support
  // tool, a scanner) does not keep us out.
  UniqueFile file;
  for (int attempt = 1;; ++attempt) {
    file.reset(CreateFileW(AsWide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file || GetLastError() != ERROR_SHARING_VIOLATION || attempt >= retry.attempts) break;
    Sleep(retry.interval_ms);
  }
  if (!file) return kWhitelistOpenFailed;

  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return kWhitelistSizeFailed;
  if (size.QuadPart < 0 || static_cast<ULONGLONG>(size.QuadPart) > kMaxWhitelistFileSize) {
    return kWhitelistTooLarge;
  }
  const DWORD length = static_cast<DWORD>(size.QuadPart);

  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(length == 0 ? 1 : length);
  } catch (const std::bad_alloc&) {
    return kWhitelistEmptyOrNoMemory;
  }
  DWORD read = 0;
  if (!ReadFile(file.get(), bytes.data(), length, &read, nullptr) || read != length) {
    return kWhitelistReadFailed;
  }
  file.reset();
  if (md5) *md5 = Md5(bytes.data(), length);
  return DecodeWhitelistBytes(bytes.data(), length, root);
}

}  // namespace halden
