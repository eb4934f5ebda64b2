#include "plugin_install.h"

#include <cstdio>

#include "bench_paths.h"
#include "common/text.h"
#include "env/shared_block_win.h"
#include "whitelist/whitelist_file.h"

namespace halden::bench {

namespace {

constexpr wchar_t kAppPathsKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Haldensafe.exe";
constexpr wchar_t kIpEvent[] =
    L"Global\\CHANGE_EVENT_{C0D735A9-00E2-4911-92E3-825F77D429DE}_IPDNS_ip";
constexpr wchar_t kDomainEvent[] =
    L"Global\\CHANGE_EVENT_{C0D735A9-00E2-4911-92E3-825F77D429DE}_IPDNS_domain";
// The tests' doubles record only when these name a file.
constexpr const wchar_t* kRecordingVariables[] = {L"HALDEN_ASCORE_DOUBLE_RECORD",
                                                  L"HALDEN_ASCORE_DOUBLE_MODE",
                                                  L"HALDEN_GUID_DOUBLE_RECORD",
                                                  L"HALDEN_GUID_DOUBLE_MODE"};

bool CopyInto(const std::u16string& from, const std::u16string& to) {
  if (CopyFileW(AsWide(from), AsWide(to), FALSE)) return true;
  std::fprintf(stderr, "bench: cannot copy %s (error %lu)\n", Utf16ToUtf8(from).c_str(),
               GetLastError());
  return false;
}

void RemoveTree(const std::u16string& dir) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(AsWide(dir + u"\\*"), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::u16string name = AsUtf16(data.cFileName);
      if (name == u"." || name == u"..") continue;
      const std::u16string path = dir + u"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        DeleteFileW(AsWide(path));
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(AsWide(dir));
}

}  // namespace

PluginInstall::PluginInstall(const std::u16string& ascore, const std::u16string& guid) {
  for (const wchar_t* name : kRecordingVariables) SetEnvironmentVariableW(name, nullptr);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  dir_ = std::u16string(AsUtf16(temp)) + u"halden-bench-" +
         AsciiToUtf16(std::to_string(GetCurrentProcessId()));
  RemoveTree(dir_);
  CreateDirectoryW(AsWide(dir_), nullptr);
  CreateDirectoryW(AsWide(Path(u"EntClient")), nullptr);
  const std::u16string signed_dir = kSignedDir;
  ok_ = CopyInto(signed_dir + u"\\safelive.dll", Path(u"safelive.dll")) &&
        CopyInto(signed_dir + u"\\" + ascore, Path(u"ASCore.dll")) &&
        CopyInto(signed_dir + u"\\" + guid, Path(u"EntClient\\ProGuidMgr.dll"));

  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAppPathsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    RegSetValueExW(key, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir_.c_str()),
                   static_cast<DWORD>((dir_.size() + 1) * 2));
    RegCloseKey(key);
  } else {
    ok_ = false;
  }

  mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, kSharedBlockName);
  if (mapping_) {
    view_ = static_cast<volatile std::uint32_t*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 64));
  }
  if (!view_) ok_ = false;
  SetSwitches(1, 1);
  ip_event_ = CreateEventW(nullptr, FALSE, FALSE, kIpEvent);
  domain_event_ = CreateEventW(nullptr, FALSE, FALSE, kDomainEvent);
}

PluginInstall::~PluginInstall() {
  if (view_) UnmapViewOfFile(const_cast<std::uint32_t*>(view_));
  if (mapping_) CloseHandle(mapping_);
  if (ip_event_) CloseHandle(ip_event_);
  if (domain_event_) CloseHandle(domain_event_);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAppPathsKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, L"Path");
    RegCloseKey(key);
  }
  RemoveTree(dir_);
}

bool PluginInstall::WriteWhitelist(const std::string& json) const {
  const auto cipher =
      WhitelistCipher(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
  HANDLE h = CreateFileW(AsWide(Path(u"EntClient\\WhiteIpDns.dat")), GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  const bool written = WriteFile(h, cipher.data(), static_cast<DWORD>(cipher.size()), &n, nullptr) &&
                       n == cipher.size();
  CloseHandle(h);
  return written;
}

void PluginInstall::SetSwitches(std::uint32_t socket_on, std::uint32_t dns_on) {
  if (!view_) return;
  view_[0] = socket_on;
  view_[1] = dns_on;
}

LoadedPlugin::LoadedPlugin() {
  module_ = LoadLibraryExW(AsWide(kPluginDll), nullptr,
                           LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module_) {
    std::fprintf(stderr, "bench: cannot load the plug-in (error %lu)\n", GetLastError());
    return;
  }
  notify_ = reinterpret_cast<decltype(notify_)>(
      reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(1))));
}

LoadedPlugin::~LoadedPlugin() {
  if (module_) FreeLibrary(module_);
}

}  // namespace halden::bench
