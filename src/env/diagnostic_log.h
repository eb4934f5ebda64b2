#pragma once
// The plug-in's diagnostic log: one UTF-16LE file per host process, one
// time-stamped line per call; past 20 MiB the file becomes NAME.1 and a new
// one is started. A file that cannot be opened or written is tried again
// with a back-off, and the next line written says how many were lost.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/clock.h"
#include "common/retry_pacing.h"
#include "env/diagnostic_line_format.h"
#include "threading/locker.h"

namespace halden {

enum LogLevel : std::int32_t {
  kLogDebug = 1,
  kLogTrace = 2,
  kLogWarning = 3,
  kLogError = 4,
  kLogFatal = 5,
};

// Name written for a level; values outside 1..5 are "INFO".
const char16_t* LogLevelName(std::int32_t level);

// Why the file could not be opened or take a line.
enum class LogFileProblem : std::int32_t {
  kNone,
  kHeld,          // another program holds it without sharing
  kAccessDenied,
  kVolumeFull,
  kRefused,       // the directory or the file failed its checks
  kOther,         // code says which
};

struct LogFileFailure {
  LogFileProblem problem = LogFileProblem::kNone;
  std::uint32_t code = 0;  // the system's error code, where there is one
};

// The file under the logger. The Windows build wraps a file handle; tests use memory.
class ILogFile {
 public:
  // Opens (creating when missing) for appending; false leaves it closed.
  virtual bool Open(const std::u16string& path) = 0;
  virtual void Close() = 0;
  virtual bool Size(std::uint64_t* size) = 0;
  // Moves the file position to offset and cuts the file there.
  virtual void TruncateAt(std::uint64_t offset) = 0;
  virtual void SeekToEnd() = 0;
  // Returns how many of the bytes it wrote.
  virtual std::size_t Write(const void* bytes, std::size_t count) = 0;
  // Why the last Open or Write failed.
  virtual LogFileFailure LastFailure() const { return {LogFileProblem::kOther, 0}; }
  // Renames the open file to name inside its own directory, replacing a file
  // of that name; the handle stays open. False leaves the file where it was.
  virtual bool MoveAside(const std::u16string& name) {
    (void)name;
    return false;
  }

 protected:
  ~ILogFile() = default;
};

// What the first line of each load and of each new file says.
struct LogVersionFacts {
  std::u16string version;       // the module's file version, e.g. 1.2.0
  std::u16string process;       // the host executable's file name
  std::uint32_t pid = 0;
  std::uint32_t major = 0, minor = 0, build = 0;  // the Windows version
  std::u16string fingerprint;   // of the whitelist key, as whitelist-tool --version prints it
  bool test_settings = false;
};

// What the logger asks of the system around it.
class ILogHost {
 public:
  // Milliseconds of a 32-bit counter, for the back-offs.
  virtual std::uint32_t TickMs() const = 0;
  // The lowest level an administrator set, or 0 when none is set.
  virtual std::int32_t ConfiguredLevel() = 0;
  // The facts of the version line; false writes none.
  virtual bool VersionFacts(LogVersionFacts& facts) = 0;

 protected:
  ~ILogHost() = default;
};

class DiagnosticLogger {
 public:
  static constexpr std::uint32_t kSizeLimit = 20u * 1024u * 1024u;
  static constexpr std::int32_t kMinimumLevel = kLogTrace;
  // How often the administrator's level is read again.
  static constexpr std::uint32_t kLevelReadIntervalMs = 60000;

  // Nothing is owned: the platform keeps the file, lock, clock and host alive
  // for the logger's whole life. Without a host the level stays TRACE, no
  // version line is written and every line tries a failed file again.
  DiagnosticLogger(ILogFile& file, ILockerModeEx& lock, const IClock& clock, ILogHost* host = nullptr);
  DiagnosticLogger(const DiagnosticLogger&) = delete;
  DiagnosticLogger& operator=(const DiagnosticLogger&) = delete;
  ~DiagnosticLogger();

  // (Re)opens the file and resets the settings that go with it. When it
  // fails, later lines try again after the back-off.
  bool OpenLogFile(const std::u16string& path);
  void SetEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }
  // Reads the administrator's level now; later lines read it again at most
  // once per kLevelReadIntervalMs.
  void ReadLevel();
  std::int32_t minimum_level() const { return minimum_level_.load(std::memory_order_relaxed); }

  template <class... Args>
  void Log(std::int32_t level, const char16_t* format, const Args&... args) {
    if (level < minimum_level_.load(std::memory_order_relaxed) && !LevelRaisedNow(level)) return;
    if constexpr (sizeof...(Args) == 0) {
      LogV(level, format, nullptr, 0);
    } else {
      const LogArg packed[] = {LogArg(args)...};
      LogV(level, format, packed, sizeof...(Args));
    }
  }
  void LogV(std::int32_t level, const char16_t* format, const LogArg* args, std::size_t count);

  // Applies the size cap and appends length UTF-16 units.
  void WriteLine(const char16_t* text, std::size_t length);

  // Closes the file; later lines are dropped without touching the lock.
  void Close();

 private:
  // Tests' way in (testing/seams/diagnostic_log.h).
  friend struct DiagnosticLoggerSeam;

  // Reads the administrator's level when it is due; true when level now passes.
  bool LevelRaisedNow(std::int32_t level);
  void ReadLevelIfDue();
  std::uint32_t Tick() const;
  // A whole line of the logger's own, with the prefix.
  template <class... Args>
  std::u16string OwnLine(std::int32_t level, const char16_t* format, const Args&... args) const;
  std::u16string VersionLine();
  // Under lock_: opens path_; on success the version line is due.
  bool OpenLocked();
  // Under lock_: the file past the limit becomes NAME.1 (or is cut when it
  // cannot be moved); false when no file is open afterwards.
  bool ApplyCapLocked();
  void CutLocked();
  // Under lock_: writes a line whole; false records the failure.
  bool PutLocked(const std::u16string& line);
  bool PutLocked(const char16_t* text, std::size_t length);
  // Under lock_: the version line, the volume note and the count of lost
  // lines that are due before the next line.
  bool PutPendingLocked();
  void LoseLocked();

  static constexpr std::size_t kLineReserveUnits = 192;
  static constexpr std::size_t kKeptLineUnits = 1024;

  // The file's size as the logger keeps it; false when it cannot be known.
  bool CurrentSize(std::uint64_t* size);
  // The size cap and the write, under lock_.
  void WriteLocked(const char16_t* text, std::size_t length);

  ILogFile& file_;        // weak
  ILockerModeEx& lock_;   // weak
  const IClock& clock_;   // weak
  ILogHost* host_;        // weak
  // Lines are taken (a file is open, or one is to be tried again): cleared
  // for good by Close.
  std::atomic<bool> active_{false};
  bool open_ = false;     // under lock_
  bool timestamp_ = true;
  std::atomic<bool> enabled_{true};
  std::uint32_t size_limit_ = 0;
  std::atomic<std::int32_t> minimum_level_{kMinimumLevel};
  std::atomic<std::uint32_t> level_read_ms_{0};
  std::atomic<bool> level_read_{false};
  bool thread_id_ = true;
  // Under lock_.
  std::u16string path_;
  RetryPacing retry_;
  LogFileFailure failure_;           // the last one
  std::uint32_t lost_ = 0;           // lines lost since the last line written
  LogFileFailure lost_reason_;
  bool version_due_ = false;
  bool volume_note_due_ = false;
  bool volume_cut_ = false;          // cut for a full volume, nothing written since
  // Under lock_. Only this logger writes the file while it is open (it is
  // opened without write sharing), so the size read at open plus what every
  // write reports is the file's size, without asking the system per line.
  bool size_known_ = false;
  std::uint64_t size_ = 0;
  std::atomic<std::u16string*> spare_line_{nullptr};  // owned
};

// The process-wide logger, created with its file on first use.
DiagnosticLogger& Logger();

}  // namespace halden
