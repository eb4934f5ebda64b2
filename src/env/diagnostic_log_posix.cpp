#include "env/diagnostic_log_posix.h"

#include <string>

#include "common/agent_contract.h"
#include "common/process_wide.h"
#include "env/diagnostic_log.h"
#include "threading/locker_std.h"

namespace halden {

namespace {

// The native build has no log directory; the tests read the lines from here.
class InMemoryFile final : public ILogFile {
 public:
  bool Open(const std::u16string&) override { return true; }
  void Close() override {}
  bool Size(std::uint64_t* size) override {
    *size = bytes.size();
    return true;
  }
  void TruncateAt(std::uint64_t offset) override {
    if (offset < bytes.size()) bytes.resize(static_cast<std::size_t>(offset));
  }
  void SeekToEnd() override {}
  std::size_t Write(const void* data, std::size_t count) override {
    bytes.append(static_cast<const char*>(data), count);
    return count;
  }

  std::string bytes;
};

struct NativeLog {
  NativeLog() : logger(file, lock, SystemClock()) {
    logger.OpenLogFile(std::u16string(agent::kLogDirectory) + u"/" + agent::kLogFilePrefix + u"native" +
                       agent::kLogFileSuffix);
    logger.SetEnabled(true);
  }
  InMemoryFile file;
  StdLocker lock{LockRank::kLogger};
  DiagnosticLogger logger;
};

ProcessWide<NativeLog> g_log{UnloadOrder::kLogger};

NativeLog& Instance() {
  static NativeLog& log = g_log.Emplace();
  return log;
}

}  // namespace

DiagnosticLogger& Logger() { return Instance().logger; }

std::string NativeLogBytes() {
  NativeLog& log = Instance();
  auto guard = Acquire(log.lock);
  return log.file.bytes;
}

}  // namespace halden
