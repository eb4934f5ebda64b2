#include "env/companion_module_win.h"

#include "common/win32.h"

#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "common/scope_exit.h"
#include "common/scoped_handle_win.h"
#include "common/system_exports_win.h"
#include "env/diagnostic_log.h"
#include "env/install_dir_win.h"
#include "env/link_seams_win.h"
#include "trust/trust_win.h"

namespace halden {

std::atomic<link_seams::TickSource> link_seams::companion_ticks{nullptr};

namespace {

bool HasNul(const std::u16string& text) { return text.find(u'\0') != std::u16string::npos; }

std::u16string Widened(const char* ascii) {
  std::u16string text;
  for (; ascii && *ascii; ++ascii) text += static_cast<char16_t>(static_cast<unsigned char>(*ascii));
  return text;
}

}  // namespace

std::uint32_t CompanionTickCount() {
  if (const link_seams::TickSource source = link_seams::companion_ticks.load(std::memory_order_acquire)) {
    return source();
  }
  return GetTickCount();
}

namespace {

std::uint64_t Join(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

// FILE_BASIC_INFORMATION through ntdll, which every Windows since NT has:
// GetFileInformationByHandleEx, which gives it too, came only with Vista.
std::uint64_t ChangeTimeOf(HANDLE file) {
  static const auto query = NtdllExport<decltype(&NtQueryInformationFile)>("NtQueryInformationFile");
  if (!query) return 0;
  FILE_BASIC_INFORMATION basic{};
  IO_STATUS_BLOCK status{};
  if (query(file, &status, &basic, sizeof basic, FileBasicInformation) < 0) return 0;
  return static_cast<std::uint64_t>(basic.ChangeTime.QuadPart);
}

bool StampOfHandle(HANDLE file, FileStamp* stamp) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  stamp->volume = info.dwVolumeSerialNumber;
  stamp->index = Join(info.nFileIndexHigh, info.nFileIndexLow);
  stamp->size = Join(info.nFileSizeHigh, info.nFileSizeLow);
  stamp->write_time = Join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
  stamp->change_time = ChangeTimeOf(file);
  return true;
}

CompanionFailure OpenFailure(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return CompanionFailure::kMissing;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return CompanionFailure::kHeld;
    default:
      return CompanionFailure::kCannotOpen;
  }
}

void Set(CompanionVerdict* why, CompanionFailure failure, std::uint32_t error, std::u16string signer = {}) {
  if (!why) return;
  why->failure = failure;
  why->error = error;
  why->signer = std::move(signer);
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

bool ModuleGate::Admit(const std::u16string& path, void** held, CompanionVerdict* why) {
  *held = nullptr;
  if (path.empty() || HasNul(path) || !IsLocalPath(path)) {
    Set(why, CompanionFailure::kNotLocal, ERROR_BAD_PATHNAME);
    return false;
  }
  // Read sharing only: while this handle is open nobody can write, rename or
  // delete the file, so the file checked is the file the loader maps.
  UniqueFile file(CreateFileW(AsWide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    Set(why, OpenFailure(error), error);
    return false;
  }
  FileStamp stamp;
  if (!StampOfHandle(file.get(), &stamp)) {
    const DWORD error = GetLastError();
    Set(why, CompanionFailure::kCannotOpen, error);
    return false;
  }
  if (refused_known_ && stamp == refused_) {
    if (why) *why = refused_why_;
    return false;
  }
  TrustRefusal refusal = TrustRefusal::kNone;
  std::u16string signer;
  if (!IsTrustedFile(path, file.get(), &refusal, &signer)) {
    const DWORD error = GetLastError();
    const CompanionFailure failure = refusal == TrustRefusal::kOtherPublisher   ? CompanionFailure::kOtherPublisher
                                     : refusal == TrustRefusal::kUntrustedChain ? CompanionFailure::kUntrustedChain
                                                                                : CompanionFailure::kNoSignature;
    refused_known_ = true;
    refused_ = stamp;
    refused_why_ = CompanionVerdict{failure, error, std::move(signer)};
    if (why) *why = refused_why_;
    return false;
  }
  refused_known_ = false;
  *held = file.release();
  return true;
}

bool ModuleGate::MayLoad(const std::u16string& path, CompanionVerdict* why) {
  void* held = nullptr;
  const bool admitted = Admit(path, &held, why);
  UniqueFile(static_cast<HANDLE>(held)).reset();
  return admitted;
}

void* ModuleGate::Load(const std::u16string& path, CompanionVerdict* why) {
  void* raw = nullptr;
  if (!Admit(path, &raw, why)) return nullptr;
  const UniqueFile held(static_cast<HANDLE>(raw));
  const HMODULE module = static_cast<HMODULE>(LoadCompanionModule(path));
  if (!module) {
    const DWORD error = GetLastError();
    Set(why, CompanionFailure::kLoadFailed, error);
    return nullptr;
  }
  // The image must come from the file that was verified: same volume and index.
  wchar_t loaded[MAX_PATH + 1] = {};
  const DWORD units = GetModuleFileNameW(module, loaded, MAX_PATH + 1);
  FileStamp expected;
  FileStamp actual;
  if (units == 0 || units > MAX_PATH || !StampOfHandle(held.get(), &expected) ||
      !ReadFileStamp(AsUtf16(loaded), &actual) || actual.volume != expected.volume ||
      actual.index != expected.index) {
    FreeLibrary(module);
    Set(why, CompanionFailure::kNotVerifiedImage, ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return module;
}

void CompanionPacing::Failed(std::uint32_t now_ms, CompanionFailure failure) {
  std::uint32_t delay = kHeldRetryMs;
  // A held file is let go at any moment; the directory lookup paces itself.
  if (failure != CompanionFailure::kHeld && failure != CompanionFailure::kNoInstallDir) {
    delay = std::min(kFirstDelayMs << std::min<std::uint32_t>(doublings_, 6), kMaxDelayMs);
    ++doublings_;
  }
  next_ms_.store(now_ms + delay, std::memory_order_relaxed);
  failing_.store(true, std::memory_order_release);
}

void CompanionPacing::Succeeded() {
  doublings_ = 0;
  failing_.store(false, std::memory_order_release);
}

namespace {

// The same reason for the log: error codes count only where they are the reason.
bool SameReason(const CompanionVerdict& a, const CompanionVerdict& b) {
  if (a.failure != b.failure) return false;
  switch (a.failure) {
    case CompanionFailure::kCannotOpen:
    case CompanionFailure::kLoadFailed:
      return a.error == b.error;
    case CompanionFailure::kUntrustedChain:
    case CompanionFailure::kOtherPublisher:
      return a.signer == b.signer;
    default:
      return true;
  }
}

std::u16string SignerText(const std::u16string& signer) { return signer.empty() ? u"(no name)" : signer; }

void LogGuidModuleFailure(const std::u16string& path, const CompanionVerdict& why) {
  if (why.failure == CompanionFailure::kNoExport) {
    Logger().Log(kLogTrace, u"导出函数获取失败, 无法获取process_guid");
    return;
  }
  Logger().Log(kLogTrace, u"加载%s失败, 无法获取process_guid, gle:0x%x", path, why.error);
}

}  // namespace

void LogCompanionFailure(const std::u16string& path, const CompanionVerdict& why, const char* export_name) {
  DiagnosticLogger& log = Logger();
  const int error = static_cast<int>(why.error);
  switch (why.failure) {
    case CompanionFailure::kNone:
    case CompanionFailure::kNoInstallDir:
      return;
    case CompanionFailure::kNoAppPathsValue:
      log.Log(kLogError, u"No installation directory: HKLM\\%s has no value \"Path\" that is a non-empty string",
              path);
      return;
    case CompanionFailure::kNotLocalDir:
      log.Log(kLogError, u"No installation directory: %s is not a directory on a local drive", path);
      return;
    case CompanionFailure::kNotLocal:
      log.Log(kLogError, u"Cannot use %s: it is not on a local drive", path);
      return;
    case CompanionFailure::kMissing:
      log.Log(kLogError, u"Cannot use %s: the file is missing", path);
      return;
    case CompanionFailure::kHeld:
      log.Log(kLogWarning,
              u"Cannot use %s: another process holds it open (sharing violation); trying again every %d ms", path,
              static_cast<int>(CompanionPacing::kHeldRetryMs));
      return;
    case CompanionFailure::kCannotOpen:
      log.Log(kLogError, u"Cannot use %s: it cannot be opened, error %d", path, error);
      return;
    case CompanionFailure::kNoSignature:
      log.Log(kLogError, u"Cannot use %s: it is not signed by a trusted publisher (no valid signature)", path);
      return;
    case CompanionFailure::kUntrustedChain:
      log.Log(kLogError, u"Cannot use %s: it is not signed by a trusted publisher (signer \"%s\", chain not trusted)",
              path, SignerText(why.signer));
      return;
    case CompanionFailure::kOtherPublisher:
      log.Log(kLogError, u"Cannot use %s: it is not signed by a trusted publisher (signer \"%s\")", path,
              SignerText(why.signer));
      return;
    case CompanionFailure::kLoadFailed:
      log.Log(kLogError, u"Cannot use %s: the load failed, error %d", path, error);
      return;
    case CompanionFailure::kNotVerifiedImage:
      log.Log(kLogError, u"Cannot use %s: the loaded image is not the file that was verified", path);
      return;
    case CompanionFailure::kNoExport:
      log.Log(kLogError, u"Cannot use %s: the export %s is missing", path, Widened(export_name));
      return;
    case CompanionFailure::kNoInterface:
      log.Log(kLogError, u"Cannot use %s: %s handed out no interface", path, Widened(export_name));
      return;
  }
}

void CompanionNotes::Failed(const std::u16string& path, const CompanionVerdict& why, const char* export_name,
                            std::uint32_t now_ms) {
  if (noted_ && SameReason(why, last_)) return;
  // A reason that changes again and again is written at most once a minute.
  if (noted_ && now_ms - last_ms_ < kMinIntervalMs) return;
  failing_ = true;
  noted_ = true;
  last_ = why;
  last_ms_ = now_ms;
  if (style_ == Style::kGuidModule) {
    LogGuidModuleFailure(path, why);
  } else {
    LogCompanionFailure(path, why, export_name);
  }
}

void CompanionNotes::Used(const std::u16string& path) {
  if (!failing_) return;
  failing_ = false;
  noted_ = false;
  if (style_ == Style::kInstallDir) {
    Logger().Log(kLogTrace, u"Installation directory %s found after an earlier failure", path);
  } else {
    Logger().Log(kLogTrace, u"Loaded %s after an earlier failure", path);
  }
}

CompanionModule::CompanionModule(const char16_t* relative_path, const char* export_name,
                                 CompanionNotes::Style style, Complete complete, void* context)
    : relative_(relative_path), export_name_(export_name), complete_(complete), context_(context), notes_(style) {}

void* CompanionModule::Bind() {
  if (void* bound = Export()) return bound;
  if (!pacing_.Due(CompanionTickCount())) return nullptr;
  // The first attempt is waited for; a retry is made by one thread while the
  // others go on without the module.
  if (attempted_.load(std::memory_order_acquire)) {
    if (!attempt_lock_.TryLock()) return nullptr;
  } else {
    attempt_lock_.Lock();
  }
  const ScopeExit give_back([this] { attempt_lock_.Unlock(); });
  if (void* bound = Export()) return bound;
  if (attempted_.load(std::memory_order_relaxed) && !pacing_.Due(CompanionTickCount())) return nullptr;
  void* bound = Attempt();
  attempted_.store(true, std::memory_order_release);
  return bound;
}

void* CompanionModule::Attempt() {
  CompanionVerdict why;
  const std::u16string path = JoinInstallPath(relative_);
  if (path.empty()) {
    why.failure = CompanionFailure::kNoInstallDir;
  } else {
    HMODULE module = module_.load(std::memory_order_relaxed);
    if (!module) {
      module = static_cast<HMODULE>(gate_.Load(path, &why));
      // A module that is loaded stays loaded, even when its export is missing.
      if (module) module_.store(module, std::memory_order_release);
    }
    if (module) {
      void* address = reinterpret_cast<void*>(GetProcAddress(module, export_name_));
      if (!address) {
        why = CompanionVerdict{CompanionFailure::kNoExport, static_cast<std::uint32_t>(GetLastError()), {}};
      } else if (!complete_ || complete_(address, context_, &why)) {
        export_.store(address, std::memory_order_release);
        pacing_.Succeeded();
        last_failure_ = CompanionFailure::kNone;
        notes_.Used(path);
        return address;
      }
    }
  }
  const std::uint32_t now = CompanionTickCount();
  last_failure_ = why.failure;
  pacing_.Failed(now, why.failure);
  if (why.failure != CompanionFailure::kNoInstallDir) notes_.Failed(path, why, export_name_, now);
  return nullptr;
}

ModuleSearch SystemModuleSearch() {
  // Microsoft's documented sign that LoadLibraryExW takes the LOAD_LIBRARY_SEARCH_*
  // flags; without it (XP, 2003, Vista, 7 without KB2533623) they fail with
  // ERROR_INVALID_PARAMETER.
  return Kernel32Export<FARPROC>("AddDllDirectory") ? ModuleSearch::kModuleDirAndSystem32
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
