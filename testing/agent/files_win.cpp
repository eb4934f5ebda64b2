#include "agent/files_win.h"

#include <algorithm>
#include <atomic>

#include "common/scoped_handle_win.h"
#include "common/system_exports_win.h"
#include "common/text.h"

namespace halden::testing {

void RemoveTree(const std::u16string& dir) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(AsWide(dir + u"\\*"), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::u16string name = AsUtf16(found.cFileName);
      if (name == u"." || name == u"..") continue;
      const std::u16string path = dir + u"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        DeleteFileW(AsWide(path));
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(AsWide(dir));
}

std::string ReadFileBytes(const std::u16string& path) { return ReadFileFrom(path, 0); }

std::string ReadFileFrom(const std::u16string& path, std::uint64_t offset) {
  UniqueFile file(CreateFileW(AsWide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::string();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || static_cast<std::uint64_t>(size.QuadPart) <= offset) {
    return std::string();
  }
  LARGE_INTEGER start{};
  start.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN)) return std::string();
  std::string bytes(static_cast<std::size_t>(static_cast<std::uint64_t>(size.QuadPart) - offset), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    if (!ReadFile(file.get(), &bytes[done], want, &got, nullptr) || got == 0) break;
    done += got;
  }
  bytes.resize(done);
  return bytes;
}

DWORD ReplaceFileBytes(const std::u16string& path, std::string_view bytes, int attempts) {
  UniqueFile file;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) Sleep(10);
    file.reset(CreateFileW(AsWide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file || GetLastError() != ERROR_SHARING_VIOLATION) break;
  }
  if (!file) return GetLastError();
  DWORD written = 0;
  if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    return GetLastError();
  }
  return written == bytes.size() ? 0 : ERROR_WRITE_FAULT;
}

DWORD MakeDirectory(const std::u16string& path) {
  if (CreateDirectoryW(AsWide(path), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return 0;
  return GetLastError();
}

DWORD CopyFileOver(const std::u16string& from, const std::u16string& to) {
  return CopyFileW(AsWide(from), AsWide(to), FALSE) ? 0 : GetLastError();
}

std::string WineUnixPath(const std::u16string& path) {
  using UnixNameFn = char*(CDECL*)(LPCWSTR);
  static const auto unix_name = Kernel32Export<UnixNameFn>("wine_get_unix_file_name");
  if (!unix_name) return std::string();
  char* name = unix_name(AsWide(path));
  if (!name) return std::string();
  std::string text(name);
  HeapFree(GetProcessHeap(), 0, name);
  return text;
}

bool RunAndWaitFor(std::u16string command_line, const std::u16string& path, bool exists) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, AsWide(&command_line[0]), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  UniqueHandle thread(process.hThread);
  UniqueHandle started(process.hProcess);
  for (int i = 0; i < 1000; ++i) {
    if ((GetFileAttributesW(AsWide(path)) != INVALID_FILE_ATTRIBUTES) == exists) return true;
    Sleep(10);
  }
  return false;
}

std::u16string TempPath(const std::u16string& name) {
  static std::atomic<long> serial{0};
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  return std::u16string(AsUtf16(temp)) + name + u"-" + AsciiToUtf16(std::to_string(GetCurrentProcessId())) +
         u"-" + AsciiToUtf16(std::to_string(serial.fetch_add(1) + 1));
}

TempFolder::TempFolder(const std::u16string& name) : path_(TempPath(name)) {
  RemoveTree(path_);
  made_ = CreateDirectoryW(AsWide(path_), nullptr) != FALSE;
}

}  // namespace halden::testing
