#include "sim_machine_win.h"

#include "common/win32.h"

namespace halden::sim {

std::u16string FullPath(const std::u16string& path) {
  const DWORD needed = GetFullPathNameW(AsWide(path), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::u16string full(needed, u'\0');
  const DWORD written = GetFullPathNameW(AsWide(path), needed, AsWide(&full[0]), nullptr);
  if (written == 0 || written >= needed) return path;
  full.resize(written);
  return full;
}

std::u16string ExecutablePath() {
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    const DWORD written = GetModuleFileNameW(nullptr, AsWide(&path[0]), static_cast<DWORD>(path.size()));
    // A short buffer is filled without a terminator and the call returns its size.
    if (written < path.size()) {
      path.resize(written);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool IsDirectory(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(AsWide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(AsWide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace halden::sim
