#pragma once
// The agent's companion modules: the installation's marker "safelive.dll"
// (checked, never loaded), the reporting framework "ASCore.dll" and the GUID
// module "EntClient\ProGuidMgr.dll". Each is found under the installation
// directory, passes the load gate, is loaded once and never unloaded, is tried
// again after a failure, and has its lasting failures and its recovery written
// to the diagnostic log.
//
// Locking, the same for every companion:
// - One attempt lock per companion (a critical section). Its first attempt is
//   waited for by every caller, so that the first actions of the process see a
//   module that is there. After a failure the attempt lock is only tried: one
//   caller makes the attempt and the others go on at once without the module.
// - Inside an attempt a thread may take, in this order and never the other
//   way round: the installation directory's lock (GetInstallDir), then the
//   logger's lock. No thread holds two attempt locks.
// - What an attempt binds is published once with release order and read with
//   acquire order, without any lock; once published it never changes.
// - The pacing (when the next attempt is due) is read by any thread without a
//   lock and written only by the thread that holds the attempt lock.
#include <atomic>
#include <cstdint>
#include <string>

#include "common/win32.h"
#include "threading/locker_cs_win.h"

namespace halden {

// Why a companion, or the installation directory, cannot be used.
enum class CompanionFailure : std::uint8_t {
  kNone,
  kNoInstallDir,    // the directory lookup failed; it writes its own line
  kNoAppPathsValue,  // the registry value is missing, empty or not a plain string
  kNotLocalDir,      // the value names no directory on a local drive
  kNotLocal,        // the file is not on a local drive
  kMissing,         // no such file
  kHeld,            // another process holds it without read sharing
  kCannotOpen,      // any other error opening it (error)
  kNoSignature,     // no valid embedded signature
  kUntrustedChain,  // signed (signer), but the chain is not trusted
  kOtherPublisher,  // signed by a publisher that is not trusted (signer)
  kLoadFailed,      // the loader refused it (error)
  kNotVerifiedImage,  // the loaded image is not the file that was verified
  kNoExport,        // the export is missing (name)
  kNoInterface,     // the export ran but handed out nothing
};

// One failure as the log describes it.
struct CompanionVerdict {
  CompanionFailure failure = CompanionFailure::kNone;
  std::uint32_t error = 0;  // the system's error code, where there is one
  std::u16string signer;    // the signer's common name, where there is one
  bool operator==(const CompanionVerdict& o) const {
    return failure == o.failure && error == o.error && signer == o.signer;
  }
  bool operator!=(const CompanionVerdict& o) const { return !(*this == o); }
};

// The tick count that the retries of companion lookups are paced by (tests
// move it: testing/seams/companion_ticks_win.h).
std::uint32_t CompanionTickCount();

// What a file is: its volume, file index, size, last write time and change
// time. A copy can give a file another's size and last-write time, but never
// its change time, so the same stamp means the same file, unchanged.
struct FileStamp {
  std::uint32_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::uint64_t write_time = 0;
  std::uint64_t change_time = 0;  // 0 where the system does not give it
  bool operator==(const FileStamp& o) const {
    return volume == o.volume && index == o.index && size == o.size && write_time == o.write_time &&
           change_time == o.change_time;
  }
};
bool ReadFileStamp(const std::u16string& path, FileStamp* stamp);

// A local path on a fixed or removable drive of this machine; a UNC or mapped
// network path is refused for modules and for the installation directory.
bool IsLocalPath(const std::u16string& path);

// The load gate for one companion path that is tried again and again. Each
// attempt opens the file once, sharing reads only (no writer, no rename, no
// delete while it is held), verifies that handle, loads the module while it is
// held and checks that the loaded image is that file. A file that was refused
// is refused again, for the same reason, without another trust check until its
// stamp changes. Not thread-safe: its user serialises the attempts.
class ModuleGate {
 public:
  // True when the file passes; the marker file is only checked, never loaded.
  bool MayLoad(const std::u16string& path, CompanionVerdict* why = nullptr);
  // The loaded module, or null when the file is refused or does not load.
  void* Load(const std::u16string& path, CompanionVerdict* why = nullptr);

 private:
  // Opens and judges the file; the handle is kept open while it is loaded.
  bool Admit(const std::u16string& path, void** held, CompanionVerdict* why);

  bool refused_known_ = false;
  FileStamp refused_;
  CompanionVerdict refused_why_;
};

// When the next attempt after a failure is due: a file held by another
// process every 500 ms, so that it is taken up promptly once let go; every
// other failure after a back-off of 1 s doubling to 60 s.
class CompanionPacing {
 public:
  static constexpr std::uint32_t kHeldRetryMs = 500;
  static constexpr std::uint32_t kFirstDelayMs = 1000;
  static constexpr std::uint32_t kMaxDelayMs = 60000;

  // Any thread, without a lock.
  bool Due(std::uint32_t now_ms) const {
    if (!failing_.load(std::memory_order_acquire)) return true;
    return static_cast<std::int32_t>(now_ms - next_ms_.load(std::memory_order_relaxed)) >= 0;
  }
  bool failing() const { return failing_.load(std::memory_order_acquire); }
  // Only the thread holding the attempt lock.
  void Failed(std::uint32_t now_ms, CompanionFailure failure);
  void Succeeded();

 private:
  std::atomic<bool> failing_{false};
  std::atomic<std::uint32_t> next_ms_{0};
  std::uint32_t doublings_ = 0;
};

// What the log says about one companion: a line when a failure begins, again
// only when its reason changes and at most once a minute, and one TRACE line
// when it is used after a failure. Under the companion's attempt lock.
class CompanionNotes {
 public:
  static constexpr std::uint32_t kMinIntervalMs = 60000;
  // How the lines read: the plug-in's own words, or the GUID module's TRACE texts.
  enum class Style { kCompanion, kGuidModule, kInstallDir };
  explicit CompanionNotes(Style style) : style_(style) {}

  void Failed(const std::u16string& path, const CompanionVerdict& why, const char* export_name,
              std::uint32_t now_ms);
  void Used(const std::u16string& path);

 private:
  Style style_;
  bool failing_ = false;
  bool noted_ = false;
  CompanionVerdict last_;
  std::uint32_t last_ms_ = 0;
};

// Writes the line that describes the failure of path (the module's words).
void LogCompanionFailure(const std::u16string& path, const CompanionVerdict& why, const char* export_name);

// One companion module under the installation directory, bound once: the
// module passes the gate, is loaded, its export is looked up and (where the
// user gives one) completed; then the export is published for every thread.
class CompanionModule {
 public:
  // Runs once the export is found, under the attempt lock, before the export
  // is published; false (with *why set) makes the attempt a failure. It may be
  // run again by a later attempt when it failed.
  using Complete = bool (*)(void* export_address, void* context, CompanionVerdict* why);

  CompanionModule(const char16_t* relative_path, const char* export_name, CompanionNotes::Style style,
                  Complete complete = nullptr, void* context = nullptr);
  CompanionModule(const CompanionModule&) = delete;
  CompanionModule& operator=(const CompanionModule&) = delete;

  // The bound export, or null; any thread, no lock.
  void* Export() const { return export_.load(std::memory_order_acquire); }
  // The export, binding it when an attempt is due (see the locking above).
  void* Bind();
  // The loaded module, or null; for tests and the attempt's own use.
  HMODULE module() const { return module_.load(std::memory_order_acquire); }
  // The last failure's reason; under the attempt lock (or after the attempts).
  CompanionFailure last_failure() const { return last_failure_; }

 private:
  void* Attempt();  // under the attempt lock

  const char16_t* relative_;
  const char* export_name_;
  Complete complete_;
  void* context_;  // weak
  std::atomic<void*> export_{nullptr};
  std::atomic<HMODULE> module_{nullptr};  // set under the attempt lock; never freed
  std::atomic<bool> attempted_{false};
  JxLockerCSEx attempt_lock_{LockRank::kCompanionAttempt};
  CompanionPacing pacing_;
  ModuleGate gate_;                  // under the attempt lock
  CompanionNotes notes_;             // under the attempt lock
  CompanionFailure last_failure_ = CompanionFailure::kNone;  // under the attempt lock
};

// Where the loader looks for a companion module's own dependencies.
enum class ModuleSearch {
  // Its directory and System32, nowhere else (LOAD_LIBRARY_SEARCH_* flags).
  kModuleDirAndSystem32,
  // Its directory first, then the system's standard order, which goes on to the
  // Windows directories, the current directory and the PATH
  // (LOAD_WITH_ALTERED_SEARCH_PATH): the best a system without those flags has.
  kAlteredSearchPath,
};

// The search this system supports: kModuleDirAndSystem32 when kernel32 has AddDllDirectory.
ModuleSearch SystemModuleSearch();

// Loads a module that the gate admitted by its full path, with the search
// that SystemModuleSearch() gives. Null for an empty or relative path.
void* LoadCompanionModule(const std::u16string& path);

// The same with a chosen search, so that both can be tried on one system.
void* LoadCompanionModule(const std::u16string& path, ModuleSearch search);

}  // namespace halden
