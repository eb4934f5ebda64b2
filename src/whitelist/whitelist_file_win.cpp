#include <new>
#include <vector>

#include "common/scoped_handle_win.h"
#include "common/win32.h"
#include "whitelist/whitelist_file.h"

namespace halden {

int ReadWhitelistFile(const std::u16string& path, Json::Value& root) {
  root = Json::Value();
  // No sharing: while the writer still has the file open we fail instead of
  // reading a half-written list.
  UniqueFile file(CreateFileW(AsWide(path), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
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
  return DecodeWhitelistBytes(bytes.data(), length, root);
}

}  // namespace halden
