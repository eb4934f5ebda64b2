#include "env/install_dir_win.h"

#include "common/win32.h"

#include <shlwapi.h>

#include <atomic>
#include <cwchar>
#include <string>

#include "common/agent_contract.h"
#include "common/process_wide.h"
#include "common/scoped_handle_win.h"
#include "env/companion_module_win.h"
#include "threading/locker_cs_win.h"
#include "trust/trust_win.h"

namespace halden {
namespace {


constexpr DWORD kDirUnits = 1024;
// Two bytes short of the buffer, so the zeroed last unit always terminates the text.
constexpr DWORD kMaxDirBytes = 2046;
constexpr std::size_t kJoinUnits = 2048;

struct InstallDirCache {
  JxLockerCSEx lock{LockRank::kInstallDir};
  std::u16string dir;      // guarded by lock; filled once, never cleared
  CompanionPacing pacing;  // of failed lookups; written under lock
  ModuleGate marker;       // under lock
  CompanionNotes notes{CompanionNotes::Style::kInstallDir};  // under lock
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
  CompanionVerdict why;
  std::u16string named = agent::kAppPathsKey;
  if (!ReadInstallDirValue(dir)) {
    why.failure = CompanionFailure::kNoAppPathsValue;
  } else if (named = AsUtf16(dir), !IsLocalPath(named) || !PathIsDirectoryW(dir)) {
    why.failure = CompanionFailure::kNotLocalDir;
  } else if (!PathCombineW(marker, dir, AsWide(agent::kMarkerFile))) {
    why.failure = CompanionFailure::kMissing;
    named += u'\\';
    named += agent::kMarkerFile;
  } else if (named = AsUtf16(marker), !cache.marker.MayLoad(named, &why)) {
    // why says what is wrong with the marker.
  } else {
    cache.pacing.Succeeded();
    cache.dir = AsUtf16(dir);
    cache.notes.Used(cache.dir);
    return cache.dir;
  }
  cache.pacing.Failed(now, why.failure);
  cache.notes.Failed(named, why, nullptr, now);
  return {};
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

}  // namespace halden
