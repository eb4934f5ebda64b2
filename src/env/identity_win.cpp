#include "env/identity_win.h"

#include <tlhelp32.h>
#include <wtsapi32.h>

#include <cwchar>
#include <memory>

#include "common/scoped_handle_win.h"
#include "common/system_exports_win.h"

namespace halden {

namespace {

static_assert(sizeof(OSVERSIONINFOW) == 276, "the version record the system expects");

// RtlGetVersion's record is OSVERSIONINFOW; its NTSTATUS is 0 on success.
using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);

struct WtsMemoryDeleter {
  void operator()(wchar_t* p) const {
    const DWORD error = GetLastError();
    WTSFreeMemory(p);
    SetLastError(error);
  }
};
using UniqueWtsText = std::unique_ptr<wchar_t, WtsMemoryDeleter>;

std::u16string BoundedText(const wchar_t* text, std::size_t capacity) {
  return std::u16string(AsUtf16(text), wcsnlen(text, capacity));
}

OsVersionInfo FromRecord(const OSVERSIONINFOW& record) {
  OsVersionInfo version;
  version.major = record.dwMajorVersion;
  version.minor = record.dwMinorVersion;
  version.build = record.dwBuildNumber;
  version.platform_id = record.dwPlatformId;
  version.service_pack = BoundedText(record.szCSDVersion, sizeof record.szCSDVersion / sizeof(wchar_t));
  return version;
}

}  // namespace

bool WinIdentitySystem::ThreadAccountName(char16_t* buffer, std::uint32_t& size) {
  DWORD capacity = size;
  const BOOL ok = GetUserNameW(AsWide(buffer), &capacity);
  size = capacity;
  return ok != FALSE;
}

bool WinIdentitySystem::VersionEx(OsVersionInfo& version) {
  OSVERSIONINFOW record = {};
  record.dwOSVersionInfoSize = sizeof record;
  // Deprecated for its 8.1 pretence, which RtlGetVersion corrects for afterwards.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  const BOOL ok = GetVersionExW(&record);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  if (!ok) return false;
  version = FromRecord(record);
  return true;
}

bool WinIdentitySystem::RegistryCurrentVersion(std::u16string& text) {
  // RegQueryValueExW rather than RegGetValueW, which 32-bit XP lacks and which
  // would keep the module from loading on the very systems this fallback is for.
  UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                    KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
    return false;
  }
  constexpr DWORD kMaxBytes = 64;
  wchar_t value[kMaxBytes / sizeof(wchar_t) + 1] = {};  // room for a terminator the data may lack
  DWORD type = 0;
  DWORD bytes = kMaxBytes;
  if (RegQueryValueExW(key.get(), L"CurrentVersion", nullptr, &type, reinterpret_cast<BYTE*>(value),
                       &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  text = BoundedText(value, bytes / sizeof(wchar_t));
  return true;
}

std::uint32_t WinIdentitySystem::BasicVersion() { return GetVersion(); }

bool WinIdentitySystem::RtlVersion(std::int32_t& status, OsVersionInfo& version) {
  const auto rtl_get_version = NtdllExport<RtlGetVersionFunction>("RtlGetVersion");
  if (!rtl_get_version) return false;
  OSVERSIONINFOW record = {};
  record.dwOSVersionInfoSize = sizeof record;
  status = rtl_get_version(&record);
  version = FromRecord(record);
  return true;
}

bool WinIdentitySystem::CurrentSessionUserName(std::u16string& name, std::uint32_t& error) {
  {
    LPWSTR raw = nullptr;
    DWORD bytes = 0;
    const BOOL ok = WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION,
                                                WTSUserName, &raw, &bytes);
    UniqueWtsText text(raw);
    if (!ok) {
      error = GetLastError();
      return false;
    }
    name = text ? BoundedText(text.get(), bytes / sizeof(wchar_t)) : std::u16string();
  }
  error = GetLastError();
  return true;
}

bool WinIdentitySystem::ProcessSnapshot(std::vector<ProcessEntry>& processes) {
  // A failed snapshot is INVALID_HANDLE_VALUE, as with files.
  UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    processes.push_back(
        {entry.th32ProcessID, BoundedText(entry.szExeFile, sizeof entry.szExeFile / sizeof(wchar_t))});
  }
  return true;
}

bool WinIdentitySystem::ProcessAccountName(std::uint32_t pid, std::u16string& name) {
  wchar_t account[260] = {};
  if (!GetProcessAccountName(pid, account)) return false;
  name = BoundedText(account, 260);
  return true;
}

bool GetProcessAccountName(DWORD pid, wchar_t (&name)[260]) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
  if (!process) return false;
  UniqueHandle token;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, token.put())) return false;

  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  std::unique_ptr<std::uint8_t[]> user(new std::uint8_t[size]);
  if (!GetTokenInformation(token.get(), TokenUser, user.get(), size, &size)) return false;

  wchar_t domain[260] = {};
  DWORD name_size = 260;
  DWORD domain_size = 260;
  SID_NAME_USE use = SidTypeUnknown;
  return LookupAccountSidW(nullptr, reinterpret_cast<const TOKEN_USER*>(user.get())->User.Sid, name,
                           &name_size, domain, &domain_size, &use) != FALSE;
}

std::u16string GetUserName() {
  WinIdentitySystem system;
  return GetUserName(system);
}

}  // namespace halden
