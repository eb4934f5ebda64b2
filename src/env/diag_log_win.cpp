#include "env/diag_log_win.h"

#include <shlobj.h>
#include <shlwapi.h>
#include <sddl.h>

#include <cstdint>

#include "common/process_wide.h"
#include "common/scoped_handle_win.h"
#include "common/win32.h"
#include "env/diag_log.h"
#include "threading/locker_cs_win.h"

namespace halden {

namespace {

// Every diagnostic line and every record reads the clock. GetLocalTime costs
// three times as much as reading the UTC clock, so the local date and time of
// the current UTC second are kept and only the milliseconds are added. A
// daylight-saving change falls on a second boundary; a new time zone shows
// from the next second on.
class WinClock final : public IClock {
 public:
  LocalTime Now() const override {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const std::uint64_t second = ticks / kTicksPerSecond;
    const int millisecond = static_cast<int>(ticks / kTicksPerMillisecond % 1000);

    bool known;
    LocalTime local;
    {
      auto guard = Acquire(lock_);
      known = second == second_;
      local = local_;
    }
    if (!known) {
      local = LocalTimeOf(now);
      auto guard = Acquire(lock_);
      second_ = second;
      local_ = local;
    }
    local.millisecond = millisecond;
    return local;
  }

 private:
  static constexpr std::uint64_t kTicksPerMillisecond = 10000;  // of 100 ns
  static constexpr std::uint64_t kTicksPerSecond = 1000 * kTicksPerMillisecond;

  static LocalTime LocalTimeOf(const FILETIME& utc) {
    SYSTEMTIME universal;
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(&utc, &universal) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &st)) {
      GetLocalTime(&st);
    }
    LocalTime t;
    t.year = st.wYear;
    t.month = st.wMonth;
    t.day = st.wDay;
    t.hour = st.wHour;
    t.minute = st.wMinute;
    t.second = st.wSecond;
    return t;
  }

  // A critical section, not an SRW lock: those begin with Vista.
  mutable JxLockerCSEx lock_;
  mutable std::uint64_t second_ = 0;  // no UTC second is 0
  mutable LocalTime local_;
};

class WinLogFile final : public ILogFile {
 public:
  bool Open(const std::u16string& path) override {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so that it can be refused
    // below instead of being followed; FILE_READ_ATTRIBUTES lets us look at it.
    UniqueFile file(CreateFileW(AsWide(path), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return false;
    // The size cap truncates whatever file it holds: never hold one that is
    // also reachable under another name.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks > 1) {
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
  if (folder[0] == 0 || !PathAppendW(folder, L"HaldenCorvane6")) return std::u16string();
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
  dir += u"\\HaldenEntNetLogPlugin-";
  dir += AsUtf16(PathFindFileNameW(exe));
  dir += u".log";
  return dir;
}

const IClock& SystemClock() {
  static const WinClock clock;
  return clock;
}

std::uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

DiagnosticLogger& Logger() {
  static ProcessWide<ProcessLogger> instance;
  return instance.get().logger;
}

}  // namespace halden
