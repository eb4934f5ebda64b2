#include "env/install_dir_win.h"

#include "common/win32.h"

#include <shlwapi.h>

#include <atomic>
#include <cwchar>
#include <string>

#include "common/agent_contract.h"
#include "common/process_wide.h"
#include "common/retry_pacing.h"
#include "common/scoped_handle_win.h"
#include "threading/locker_cs_win.h"
#include "trust/trust_win.h"

namespace halden {
namespace {


constexpr DWORD kDirUnits = 1024;
// Two bytes short of the buffer, so the zeroed last unit always terminates the text.
constexpr DWORD kMaxDirBytes = 2046;
constexpr std::size_t kJoinUnits = 2048;

struct InstallDirCache {
  JxLockerCSEx lock;
  std::u16string dir;  // guarded by lock; filled once, never cleared
  RetryPacing pacing;  // of failed lookups, under lock
  ModuleGate marker;   // under lock
};
ProcessWide<InstallDirCache> g_cache{UnloadOrder::kInstallDir};

InstallDirCache& Cache() {
  // Built once, by the first caller, before it takes the cache's lock.
  static InstallDirCache& cache = g_cache.Emplace();
  return cache;
}

bool HasNul(const std::u16string& text) { return text.find(u'\0') != std::u16string::npos; }

// The App Paths text, or false when it is missing, too long, empty or not a plain string.
bool ReadInstallDirValue(wchar_t (&text)[kDirUnits]) {
  UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, AsWide(agent::kAppPathsKey), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
    return false;
  }
  DWORD type = REG_NONE;
  DWORD bytes = kMaxDirBytes;
  if (RegQueryValueExW(key.get(), AsWide(agent::kAppPathsValue), nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) !=
      ERROR_SUCCESS) {
    return false;
  }
  // REG_EXPAND_SZ is refused: the text is used as read, never expanded.
  return type == REG_SZ && bytes != 0;
}

}  // namespace

std::u16string GetInstallDir() {
  // The whole lookup, trust check included, runs under the lock: concurrent
  // first callers wait for one answer instead of each verifying the marker.
  InstallDirCache& cache = Cache();
  auto guard = Acquire(cache.lock);
  if (!cache.dir.empty()) return cache.dir;
  // Every companion lookup asks; without a back-off each of them would read
  // the registry and check the marker's signature again.
  const std::uint32_t now = CompanionTickCount();
  if (!cache.pacing.Due(now)) return {};

  wchar_t dir[kDirUnits] = {};
  wchar_t marker[kDirUnits] = {};
  if (!ReadInstallDirValue(dir) || !IsLocalPath(AsUtf16(dir)) || !PathIsDirectoryW(dir) ||
      !PathCombineW(marker, dir, AsWide(agent::kMarkerFile)) ||
      !cache.marker.MayLoad(AsUtf16(marker))) {
    cache.pacing.Failed(now);
    return {};
  }
  cache.pacing.Succeeded();
  cache.dir = AsUtf16(dir);
  return cache.dir;
}

std::u16string JoinInstallPath(const std::u16string& relative) {
  if (HasNul(relative)) return {};
  const std::u16string dir = GetInstallDir();
  if (dir.empty()) return {};

  wchar_t joined[kJoinUnits] = {};
  if (!PathCombineW(joined, AsWide(dir), AsWide(relative))) return {};
  // PathCombineW's own limit is not the same everywhere; the classic limit is ours.
  const std::size_t length = std::wcslen(joined);
  if (length >= MAX_PATH) return {};
  return std::u16string(AsUtf16(joined), length);
}

bool MayLoadModule(const std::u16string& path) {
  if (path.empty() || HasNul(path)) return false;
  if (!PathFileExistsW(AsWide(path))) return false;
  return IsTrustedFile(path);
}

namespace {
std::atomic<std::uint32_t> g_tick_offset{0};
std::atomic<bool> g_ticks_stopped{false};
}  // namespace

std::uint32_t CompanionTickCount() {
  const std::uint32_t real = g_ticks_stopped.load(std::memory_order_relaxed) ? 0 : GetTickCount();
  return real + g_tick_offset.load(std::memory_order_relaxed);
}

void AdvanceCompanionTicksForTest(std::uint32_t ms) { g_tick_offset.fetch_add(ms); }

void StopCompanionTicksForTest() {
  g_tick_offset.store(GetTickCount() + g_tick_offset.load());
  g_ticks_stopped.store(true);
}

namespace {

FileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  const auto join = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
  FileStamp stamp;
  stamp.volume = info.dwVolumeSerialNumber;
  stamp.index = join(info.nFileIndexHigh, info.nFileIndexLow);
  stamp.size = join(info.nFileSizeHigh, info.nFileSizeLow);
  stamp.write_time = join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
  return stamp;
}

bool StampOfHandle(HANDLE file, FileStamp* stamp) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  *stamp = StampOf(info);
  return true;
}

}  // namespace

bool ReadFileStamp(const std::u16string& path, FileStamp* stamp) {
  UniqueFile file(CreateFileW(AsWide(path), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file && StampOfHandle(file.get(), stamp);
}

bool IsLocalPath(const std::u16string& path) {
  if (path.size() < 3 || path[1] != u':' || path[2] != u'\\' || PathIsUNCW(AsWide(path))) return false;
  const wchar_t root[4] = {static_cast<wchar_t>(path[0]), L':', L'\\', 0};
  const UINT type = GetDriveTypeW(root);
  return type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_RAMDISK;
}

bool ModuleGate::Admit(const std::u16string& path, void** held) {
  *held = nullptr;
  if (path.empty() || HasNul(path) || !IsLocalPath(path)) return false;
  // Read sharing only: while this handle is open nobody can write, rename or
  // delete the file, so the file checked is the file the loader maps.
  UniqueFile file(CreateFileW(AsWide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  FileStamp stamp;
  if (!file || !StampOfHandle(file.get(), &stamp)) return false;
  if (refused_known_ && stamp == refused_) return false;
  if (!IsTrustedFile(path, file.get())) {
    refused_known_ = true;
    refused_ = stamp;
    return false;
  }
  refused_known_ = false;
  *held = file.release();
  return true;
}

bool ModuleGate::MayLoad(const std::u16string& path) {
  void* held = nullptr;
  const bool admitted = Admit(path, &held);
  UniqueFile(static_cast<HANDLE>(held)).reset();
  return admitted;
}

void* ModuleGate::Load(const std::u16string& path) {
  void* raw = nullptr;
  if (!Admit(path, &raw)) return nullptr;
  const UniqueFile held(static_cast<HANDLE>(raw));
  const HMODULE module = static_cast<HMODULE>(LoadCompanionModule(path));
  if (!module) return nullptr;
  // The image must come from the file that was verified: same volume and index.
  wchar_t loaded[MAX_PATH + 1] = {};
  const DWORD units = GetModuleFileNameW(module, loaded, MAX_PATH + 1);
  FileStamp expected;
  FileStamp actual;
  if (units == 0 || units > MAX_PATH || !StampOfHandle(held.get(), &expected) ||
      !ReadFileStamp(AsUtf16(loaded), &actual) || actual.volume != expected.volume ||
      actual.index != expected.index) {
    FreeLibrary(module);
    return nullptr;
  }
  return module;
}

ModuleSearch SystemModuleSearch() {
  // Microsoft's documented sign that LoadLibraryExW takes the LOAD_LIBRARY_SEARCH_*
  // flags; without it (XP, 2003, Vista, 7 without KB2533623) they fail with
  // ERROR_INVALID_PARAMETER.
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  return kernel32 && GetProcAddress(kernel32, "AddDllDirectory") ? ModuleSearch::kModuleDirAndSystem32
                                                                  : ModuleSearch::kAlteredSearchPath;
}

void* LoadCompanionModule(const std::u16string& path) { return LoadCompanionModule(path, SystemModuleSearch()); }

void* LoadCompanionModule(const std::u16string& path, ModuleSearch search) {
  // A relative name would let the loader's search order pick the file.
  if (path.empty() || HasNul(path) || PathIsRelativeW(AsWide(path))) return nullptr;
  const DWORD flags = search == ModuleSearch::kModuleDirAndSystem32
                          ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                          : LOAD_WITH_ALTERED_SEARCH_PATH;
  return LoadLibraryExW(AsWide(path), nullptr, flags);
}

}  // namespace halden
