// After the unload sequence has destroyed the process-wide objects, a call
// that still reaches the exports builds nothing again: no collector, no
// worker thread, no GUID provider, no line for a logger that is gone. The
// collector and the exports are linked into this program, so that the
// sequence's first step can run without the module being unmapped after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/log_tail.h"
#include "common/process_wide.h"
#include "common/scoped_handle_win.h"
#include "common/win32.h"
#include "records/process_guid_win.h"

#include <tlhelp32.h>

extern "C" {
DWORD WINAPI VistrelNotify(DWORD, const void* record);
DWORD WINAPI IsNeedWriteOldNetLog();
}

namespace halden {
namespace {

using testing::LogTail;

constexpr char kUnknown[] = "ERROR receive unknow net action type";
constexpr int kWaitSteps = 1000;  // of 10 ms

int ThreadsOfThisProcess() {
  const DWORD self = GetCurrentProcessId();
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  return count;
}

TEST(UnloadSequence, AfterItTheExportsBuildNothingAgainAndWriteNothing) {
  LogTail tail;
  const int threads_before = ThreadsOfThisProcess();
  const std::uint32_t unknown = 0;
  // A collector answers an unknown record with a line: the calls below would too.
  EXPECT_EQ(VistrelNotify(0, &unknown), 0u);
  EXPECT_EQ(ThreadsOfThisProcess(), threads_before + 1) << "no worker started";
  (void)QueryProcessGuid(u"C:\\app.exe", 40);
  const std::vector<std::string> lines = tail.LevelAndMessages();
  ASSERT_EQ(std::count(lines.begin(), lines.end(), kUnknown), 1);

  g_process_objects.UnloadAll();
  ASSERT_TRUE(ProcessObjectsUnloaded());
  // The worker has left the module's code; its thread ends soon after.
  for (int i = 0; i < kWaitSteps && ThreadsOfThisProcess() != threads_before; ++i) Sleep(10);
  ASSERT_EQ(ThreadsOfThisProcess(), threads_before) << "the worker thread did not end";
  const std::size_t lines_at_end = tail.Lines().size();

  const std::uint8_t socket[56] = {56};
  struct Case {
    const char* name;
    const void* record;
  };
  const Case cases[] = {
      {"an unknown record", &unknown},
      {"no record", nullptr},
      {"a socket record", socket},
      {"an unknown record once more", &unknown},
  };
  // The case is named in each message: gtest's first trace on a thread starts
  // a watcher thread of its own, which the count would take for a worker.
  for (const Case& c : cases) {
    EXPECT_EQ(VistrelNotify(0, c.record), 0u) << c.name;
    EXPECT_EQ(ThreadsOfThisProcess(), threads_before) << c.name << ": a worker was started again";
  }
  EXPECT_EQ(IsNeedWriteOldNetLog(), 1u);
  try {
    (void)QueryProcessGuid(u"C:\\app.exe", 41);
    ADD_FAILURE() << "a GUID provider was built again";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Dead Reference Detected");
  }
  EXPECT_EQ(tail.Lines().size(), lines_at_end) << "a line was written after the logger went";
}

}  // namespace
}  // namespace halden
