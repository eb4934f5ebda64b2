#pragma once
// The plug-in's diagnostic log: one UTF-16LE file per host process, one
// time-stamped line per call, cut back to its byte-order mark past 20 MiB.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/clock.h"
#include "env/log_format.h"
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

 protected:
  ~ILogFile() = default;
};

class DiagnosticLogger {
 public:
  static constexpr std::uint32_t kSizeLimit = 20u * 1024u * 1024u;
  static constexpr std::int32_t kMinimumLevel = kLogTrace;

  // Nothing is owned: the platform keeps the file, lock and clock alive for
  // the logger's whole life.
  DiagnosticLogger(ILogFile& file, ILockerModeEx& lock, const IClock& clock);
  DiagnosticLogger(const DiagnosticLogger&) = delete;
  DiagnosticLogger& operator=(const DiagnosticLogger&) = delete;
  ~DiagnosticLogger();

  // (Re)opens the file and resets the settings that go with it.
  bool OpenLogFile(const std::u16string& path);
  void SetEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }

  template <class... Args>
  void Log(std::int32_t level, const char16_t* format, const Args&... args) {
    if (level < minimum_level_) return;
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
  static constexpr std::size_t kLineReserveUnits = 192;
  static constexpr std::size_t kKeptLineUnits = 1024;

  // The file's size as the logger keeps it; false when it cannot be known.
  bool CurrentSize(std::uint64_t* size);
  // The size cap and the write, under lock_.
  void WriteLocked(const char16_t* text, std::size_t length);

  ILogFile& file_;        // weak
  ILockerModeEx& lock_;   // weak
  const IClock& clock_;   // weak
  std::atomic<bool> open_{false};
  bool timestamp_ = true;
  std::atomic<bool> enabled_{true};
  std::uint32_t size_limit_ = 0;
  std::int32_t minimum_level_ = kMinimumLevel;
  bool thread_id_ = true;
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
