#include "env/diagnostic_log_win.h"

#include <aclapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <sddl.h>
#include <winternl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "build_settings.h"
#include "common/agent_contract.h"
#include "common/process_wide.h"
#include "common/scoped_handle_win.h"
#include "common/system_exports_win.h"
#include "common/text.h"
#include "common/win32.h"
#include "env/diagnostic_log.h"
#include "env/diagnostic_log_file_win.h"
#include "env/found_object_win.h"
#include "env/identity_win.h"
#include "env/link_seams_win.h"
#include "threading/locker_cs_win.h"

namespace halden {

std::atomic<link_seams::SetSecurityFn> link_seams::log_directory_security{nullptr};

namespace {

// NtCreateFile opens relative to a directory handle and NtSetInformationFile
// renames relative to one: ntdll has both on every Windows, kernel32 neither.
// Their flags, and the statuses that name a problem of their own:
constexpr ULONG kFileOpen = 1;
constexpr ULONG kFileCreate = 2;
constexpr ULONG kFileNonDirectoryFile = 0x40;
constexpr ULONG kFileSynchronousIoNonAlert = 0x20;
constexpr ULONG kFileOpenReparsePoint = 0x00200000;
constexpr LONG kStatusObjectNameNotFound = static_cast<LONG>(0xC0000034);
constexpr LONG kStatusAccessDenied = static_cast<LONG>(0xC0000022);
constexpr LONG kStatusSharingViolation = static_cast<LONG>(0xC0000043);
constexpr LONG kStatusDiskFull = static_cast<LONG>(0xC000007F);

LogFileFailure FailureOfStatus(LONG status) {
  switch (status) {
    case kStatusSharingViolation: return {LogFileProblem::kHeld, ERROR_SHARING_VIOLATION};
    case kStatusAccessDenied: return {LogFileProblem::kAccessDenied, ERROR_ACCESS_DENIED};
    case kStatusDiskFull: return {LogFileProblem::kVolumeFull, ERROR_DISK_FULL};
    default: break;
  }
  return {LogFileProblem::kOther, Win32ErrorOfStatus(status)};
}

LogFileFailure FailureOfError(DWORD error) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return {LogFileProblem::kHeld, error};
    case ERROR_ACCESS_DENIED: return {LogFileProblem::kAccessDenied, error};
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return {LogFileProblem::kVolumeFull, error};
    default: return {LogFileProblem::kOther, error};
  }
}

// Whether the handle leads where the path says, as far as this Windows can
// tell: Vista and later name a handle's final path, which shows a link or
// mount point anywhere on the way; XP cannot, and there the handle checks of
// the callers stand alone.
bool LeadsTo(HANDLE handle, const std::u16string& path) {
  using FinalPathFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
  static const auto final_path = Kernel32Export<FinalPathFn>("GetFinalPathNameByHandleW");
  if (!final_path) return true;
  wchar_t buffer[1024];
  const DWORD units = final_path(handle, buffer, 1024, 0);  // normalised, with its drive letter
  if (units == 0 || units >= 1024) return false;
  const wchar_t* got = buffer;
  if (std::wcsncmp(got, L"\\\\?\\", 4) == 0) got += 4;
  return _wcsicmp(got, AsWide(path)) == 0;
}

// The log directory, opened itself (a link is not followed) and used only
// when it is a plain directory owned by the system, the administrators or
// this process's account, and nothing on its path leads elsewhere: any user
// may create folders in the common application-data folder first.
UniqueFile OpenCheckedDirectory(const std::u16string& dir, bool* may_set_security, LogFileFailure* failure) {
  constexpr DWORD kAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;
  const auto open = [&dir](DWORD access) {
    return UniqueFile(CreateFileW(AsWide(dir), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
  };
  // Setting the access list needs WRITE_DAC, which a process that is neither
  // the owner nor an administrator lacks: it then logs with the list as it is.
  UniqueFile handle = open(kAccess | WRITE_DAC);
  *may_set_security = handle.valid();
  if (!handle) handle = open(kAccess);
  // A directory another program holds without sharing is a passing problem,
  // not a failed check.
  *failure = handle ? LogFileFailure{LogFileProblem::kRefused, 0} : FailureOfError(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!handle || !GetFileInformationByHandle(handle.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      !HasTrustedOwner(handle.get(), SE_FILE_OBJECT) || !LeadsTo(handle.get(), dir)) {
    return UniqueFile();
  }
  return handle;
}

// Opens or creates the file by its name inside the checked directory's
// handle, so that no swap of the path after the check redirects it. What is
// at the name is opened itself (FILE_OPEN_REPARSE_POINT) and checked before
// anything is created; a new file is created only where nothing is, so a
// link at the name (even one that leads nowhere) makes no file elsewhere.
UniqueFile OpenInDirectory(HANDLE dir, const std::u16string& name, LONG* status_out) {
  static const auto nt_create_file = NtdllExport<decltype(&NtCreateFile)>("NtCreateFile");
  *status_out = kStatusObjectNameNotFound;
  if (!nt_create_file || name.empty() || name.size() > 32767) return UniqueFile();
  UNICODE_STRING unicode_name;
  unicode_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  unicode_name.MaximumLength = unicode_name.Length;
  unicode_name.Buffer = const_cast<wchar_t*>(AsWide(name));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicode_name, OBJ_CASE_INSENSITIVE, dir, nullptr);
  // DELETE lets the full file be renamed to NAME.1 through this handle.
  const ACCESS_MASK access = FILE_GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE;
  const ULONG options = kFileNonDirectoryFile | kFileSynchronousIoNonAlert | kFileOpenReparsePoint;
  LONG status = -1;
  HANDLE file = nullptr;
  for (const ULONG disposition : {kFileOpen, kFileCreate}) {
    IO_STATUS_BLOCK io{};
    file = nullptr;
    status = nt_create_file(&file, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ,
                            disposition, options, nullptr, 0);
    if (status != kStatusObjectNameNotFound) break;
  }
  *status_out = status;
  if (status < 0 || file == nullptr) return UniqueFile();
  return UniqueFile(file);
}

// Gives the directory the log directory's access list, so that a directory
// of an older version, which let everyone read, is closed as well.
bool ApplyLogDirectorySecurity(HANDLE dir) {
  UniqueLocal<void> descriptor(NewLogDirectorySecurity());
  if (!descriptor) return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted) || !present) return false;
  const link_seams::SetSecurityFn set = link_seams::log_directory_security.load();
  return (set ? set : &SetSecurityInfo)(dir, SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                        nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

}  // namespace

bool WinLogFile::Open(const std::u16string& path) {
  failure_ = {LogFileProblem::kRefused, 0};
  const std::size_t slash = path.rfind(u'\\');
  if (slash == std::u16string::npos) return false;
  bool may_set_security = false;
  UniqueFile dir = OpenCheckedDirectory(path.substr(0, slash), &may_set_security, &failure_);
  if (!dir) return false;
  if (may_set_security) ApplyLogDirectorySecurity(dir.get());
  LONG status = 0;
  UniqueFile file = OpenInDirectory(dir.get(), path.substr(slash + 1), &status);
  if (!file) {
    failure_ = FailureOfStatus(status);
    return false;
  }
  // The size cap moves whatever file it holds: never hold one that is
  // also reachable under another name, nor a link itself.
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks > 1 ||
      !LeadsTo(file.get(), path)) {
    return false;
  }
  dir_ = std::move(dir);
  file_ = std::move(file);
  failure_ = LogFileFailure{};
  return true;
}

void WinLogFile::Close() {
  file_.reset();
  dir_.reset();
}

bool WinLogFile::Size(std::uint64_t* size) {
  LARGE_INTEGER li;
  if (!GetFileSizeEx(file_.get(), &li)) return false;
  *size = static_cast<std::uint64_t>(li.QuadPart);
  return true;
}

void WinLogFile::TruncateAt(std::uint64_t offset) {
  LARGE_INTEGER li;
  li.QuadPart = static_cast<LONGLONG>(offset);
  if (SetFilePointerEx(file_.get(), li, nullptr, FILE_BEGIN)) SetEndOfFile(file_.get());
}

void WinLogFile::SeekToEnd() {
  LARGE_INTEGER zero{};
  SetFilePointerEx(file_.get(), zero, nullptr, FILE_END);
}

std::size_t WinLogFile::Write(const void* bytes, std::size_t count) {
  DWORD written = 0;
  if (!WriteFile(file_.get(), bytes, static_cast<DWORD>(count), &written, nullptr)) {
    failure_ = FailureOfError(GetLastError());
    return 0;
  }
  if (written < count) failure_ = {LogFileProblem::kVolumeFull, ERROR_DISK_FULL};
  return written;
}

// The new name is relative to the directory handle held since the checks,
// so the file stays in that directory whatever its path now leads to.
bool WinLogFile::MoveAside(const std::u16string& name) {
  static const auto set_information = NtdllExport<decltype(&NtSetInformationFile)>("NtSetInformationFile");
  if (!set_information || !dir_ || name.empty() || name.size() > 1024) return false;
  struct Rename {
    BOOLEAN replace_if_exists;
    HANDLE root_directory;
    ULONG file_name_length;
    WCHAR file_name[1024];
  } rename{};
  rename.replace_if_exists = TRUE;
  rename.root_directory = dir_.get();
  rename.file_name_length = static_cast<ULONG>(name.size() * sizeof(WCHAR));
  std::memcpy(rename.file_name, name.data(), rename.file_name_length);
  IO_STATUS_BLOCK io{};
  const ULONG length = static_cast<ULONG>(offsetof(Rename, file_name) + rename.file_name_length);
  return set_information(file_.get(), &io, &rename, length, FileRenameInformation) >= 0;
}

namespace {

// The administrator's level: HKLM only, so no ordinary user can turn on the
// lines that hold command lines, nor silence the log.
constexpr wchar_t kSettingsKey[] = L"SOFTWARE\\Halden\\NetLogPlugin";
constexpr wchar_t kLevelValue[] = L"LogLevel";

std::int32_t RegistryLogLevel() {
  HKEY raw = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS) return 0;
  const UniqueRegKey key(raw);
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExW(key.get(), kLevelValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value || value > 5) {
    return 0;
  }
  return static_cast<std::int32_t>(value);
}

class WinLogHost final : public ILogHost {
 public:
  std::uint32_t TickMs() const override { return GetTickCount(); }
  std::int32_t ConfiguredLevel() override { return RegistryLogLevel(); }
  bool VersionFacts(LogVersionFacts& facts) override {
    facts = facts_;
    return true;
  }
  LogVersionFacts facts_;
};

std::u16string CommonAppDataDirectory() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0,
                              folder))) {
    return std::u16string();
  }
  // A relative log path would land in the service's current directory: without
  // the folder there is no log.
  if (folder[0] == 0 || !PathAppendW(folder, AsWide(agent::kLogDirectory))) return std::u16string();
  return AsUtf16(folder);
}

// Gathered before the file is opened: nothing of it may log.
LogVersionFacts CurrentVersionFacts() {
  LogVersionFacts facts;
  facts.version = AsciiToUtf16(settings::kVersion);
  wchar_t exe[MAX_PATH] = {};
  if (GetModuleFileNameW(nullptr, exe, MAX_PATH) != 0) {
    exe[MAX_PATH - 1] = 0;
    facts.process = AsUtf16(PathFindFileNameW(exe));
  }
  facts.pid = GetCurrentProcessId();
  WinIdentitySystem system;
  OsVersionInfo os;
  GetOsVersion(system, os);
  facts.major = os.major;
  facts.minor = os.minor;
  facts.build = os.build;
  facts.fingerprint = AsciiToUtf16(settings::kKeyFingerprint);
  facts.test_settings = settings::kTestSettings;
  return facts;
}

struct ProcessLogger {
  ProcessLogger() : logger(file, lock, SystemClock(), &host) {
    host.facts_ = CurrentVersionFacts();
    logger.ReadLevel();
    const std::u16string path = DiagnosticLogPath();
    if (!path.empty()) {
      const std::u16string dir = path.substr(0, path.rfind(u'\\'));
      if (!PathFileExistsW(AsWide(dir))) CreateLogDirectory(dir);
      logger.OpenLogFile(path);
    }
    logger.SetEnabled(true);
  }
  JxLockerCSEx lock{LockRank::kLogger};
  WinLogFile file;
  WinLogHost host;
  DiagnosticLogger logger;
};

ProcessWide<ProcessLogger> g_logger{UnloadOrder::kLogger};

}  // namespace

void* NewLogDirectorySecurity() {
  // Protected: nothing is inherited from the folder above, where ordinary
  // users may create files and links.
  // The log names processes and, at DEBUG, command lines: no one else reads it.
  static const wchar_t kSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kSddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return nullptr;
  }
  return descriptor;
}

bool CreateLogDirectory(const std::u16string& path) {
  UniqueLocal<void> descriptor(NewLogDirectorySecurity());
  if (!descriptor) return false;
  SECURITY_ATTRIBUTES sa{sizeof sa, descriptor.get(), FALSE};
  return CreateDirectoryW(AsWide(path), &sa) != FALSE;
}

std::u16string DiagnosticLogPath() {
  std::u16string dir = CommonAppDataDirectory();
  if (dir.empty()) return dir;
  wchar_t exe[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  if (n == 0) return std::u16string();
  exe[MAX_PATH - 1] = 0;  // a full buffer comes back without its terminator
  dir += u'\\';
  dir += agent::kLogFilePrefix;
  dir += AsUtf16(PathFindFileNameW(exe));
  dir += agent::kLogFileSuffix;
  return dir;
}

DiagnosticLogger& Logger() {
  // Built once, by the first caller; it goes with the unload sequence.
  static ProcessLogger& instance = g_logger.Emplace();
  return instance.logger;
}

}  // namespace halden
