#include "env/diag_log_win.h"

#include <shlobj.h>
#include <shlwapi.h>
#include <sddl.h>
#include <winternl.h>

#include <cstdint>
#include <cwchar>

#include "common/agent_contract.h"
#include "common/process_wide.h"
#include "common/scoped_handle_win.h"
#include "common/win32.h"
#include "env/diag_log.h"
#include "env/found_object_win.h"
#include "threading/locker_cs_win.h"

namespace halden {

namespace {

// NtCreateFile, for an open relative to a directory handle: ntdll has it on
// every Windows, and kernel32 offers no such open.
using NtCreateFileFn = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*,
                                    LARGE_INTEGER*, ULONG, ULONG, ULONG, ULONG, void*, ULONG);
constexpr ULONG kFileOpenIf = 3;
constexpr ULONG kFileNonDirectoryFile = 0x40;
constexpr ULONG kFileSynchronousIoNonAlert = 0x20;
constexpr ULONG kFileOpenReparsePoint = 0x00200000;

// Whether the handle leads where the path says, as far as this Windows can
// tell: Vista and later name a handle's final path, which shows a link or
// mount point anywhere on the way; XP cannot, and there the handle checks of
// the callers stand alone.
bool LeadsTo(HANDLE handle, const std::u16string& path) {
  using FinalPathFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
  static const auto final_path = reinterpret_cast<FinalPathFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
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
UniqueFile OpenCheckedDirectory(const std::u16string& dir) {
  UniqueFile handle(CreateFileW(AsWide(dir), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!handle || !GetFileInformationByHandle(handle.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      !HasTrustedOwner(handle.get(), SE_FILE_OBJECT) || !LeadsTo(handle.get(), dir)) {
    return UniqueFile();
  }
  return handle;
}

// Opens (creating when missing) the file by its name inside the checked
// directory's handle, so that no swap of the path after the check redirects it.
UniqueFile OpenInDirectory(HANDLE dir, const std::u16string& name) {
  static const auto nt_create_file = reinterpret_cast<NtCreateFileFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
  if (!nt_create_file || name.empty() || name.size() > 32767) return UniqueFile();
  UNICODE_STRING unicode_name;
  unicode_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  unicode_name.MaximumLength = unicode_name.Length;
  unicode_name.Buffer = const_cast<wchar_t*>(AsWide(name));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicode_name, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE file = nullptr;
  const LONG status = nt_create_file(&file, FILE_GENERIC_WRITE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
                                     FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, kFileOpenIf,
                                     kFileNonDirectoryFile | kFileSynchronousIoNonAlert | kFileOpenReparsePoint,
                                     nullptr, 0);
  if (status < 0 || file == nullptr) return UniqueFile();
  return UniqueFile(file);
}

class WinLogFile final : public ILogFile {
 public:
  bool Open(const std::u16string& path) override {
    const std::size_t slash = path.rfind(u'\\');
    if (slash == std::u16string::npos) return false;
    const UniqueFile dir = OpenCheckedDirectory(path.substr(0, slash));
    if (!dir) return false;
    // FILE_OPEN_REPARSE_POINT opens a link itself, so that it can be refused
    // below instead of being followed.
    UniqueFile file = OpenInDirectory(dir.get(), path.substr(slash + 1));
    if (!file) return false;
    // The size cap truncates whatever file it holds: never hold one that is
    // also reachable under another name.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks > 1 ||
        !LeadsTo(file.get(), path)) {
      return false;
    }
    file_ = std::move(file);
    return true;
  }
  void Close() override { file_.reset(); }
  bool Size(std::uint64_t* size) override {
    LARGE_INTEGER li;
    if (!GetFileSizeEx(file_.get(), &li)) return false;
    *size = static_cast<std::uint64_t>(li.QuadPart);
    return true;
  }
  void TruncateAt(std::uint64_t offset) override {
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(offset);
    if (SetFilePointerEx(file_.get(), li, nullptr, FILE_BEGIN)) SetEndOfFile(file_.get());
  }
  void SeekToEnd() override {
    LARGE_INTEGER zero{};
    SetFilePointerEx(file_.get(), zero, nullptr, FILE_END);
  }
  std::size_t Write(const void* bytes, std::size_t count) override {
    DWORD written = 0;
    if (!WriteFile(file_.get(), bytes, static_cast<DWORD>(count), &written, nullptr)) return 0;
    return written;
  }

 private:
  UniqueFile file_;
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

struct ProcessLogger {
  ProcessLogger() : logger(file, lock, SystemClock()) {
    const std::u16string path = DiagnosticLogPath();
    if (!path.empty()) {
      const std::u16string dir = path.substr(0, path.rfind(u'\\'));
      if (!PathFileExistsW(AsWide(dir))) CreateLogDirectory(dir);
      logger.OpenLogFile(path);
    }
    logger.SetEnabled(true);
  }
  JxLockerCSEx lock;
  WinLogFile file;
  DiagnosticLogger logger;
};

ProcessWide<ProcessLogger> g_logger{UnloadOrder::kLogger};

}  // namespace

void* NewLogDirectorySecurity() {
  // Protected: nothing is inherited from the folder above, where ordinary
  // users may create files and links.
  static const wchar_t kSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;WD)";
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
