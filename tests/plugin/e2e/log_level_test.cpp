// The lowest level an administrator sets in the registry, through the DLL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/agent_install_win.h"
#include "agent/log_tail.h"
#include "agent/record_builder.h"
#include "common/win32.h"

namespace halden::testing {
namespace {

constexpr wchar_t kKey[] = L"SOFTWARE\\Halden\\NetLogPlugin";

// Sets (or, with type 0, leaves out) the value for one test, and removes the key after it.
class LevelValue {
 public:
  LevelValue(DWORD type, const void* data, DWORD size) {
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey);
    if (type == 0) return;
    HKEY key = nullptr;
    ok_ = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
              ERROR_SUCCESS &&
          RegSetValueExW(key, L"LogLevel", 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    if (key) RegCloseKey(key);
  }
  ~LevelValue() { RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey); }
  bool ok() const { return ok_; }

 private:
  bool ok_ = true;
};

TEST(LogLevel, OnlyLevelOneFromTheRegistryWritesTheReportLine) {
  const DWORD one = 1, two = 2, nine = 9;
  const wchar_t text_one[] = L"1";
  struct Case {
    const char* name;
    DWORD type;
    const void* data;
    DWORD size;
    bool debug_written;
  };
  const Case cases[] = {
      {"1", REG_DWORD, &one, sizeof one, true},
      {"absent", 0, nullptr, 0, false},
      {"2", REG_DWORD, &two, sizeof two, false},
      {"9 is out of range", REG_DWORD, &nine, sizeof nine, false},
      {"text 1 is not a number", REG_SZ, text_one, sizeof text_one, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LevelValue value(c.type, c.data, c.size);
    ASSERT_TRUE(value.ok());
    AgentInstall agent;
    TextStore store;
    const SocketRecord record = SocketAction{}.Build(store);
    LogTail tail;
    {
      LoadedPlugin plugin;
      EXPECT_EQ(plugin.Notify(&record), 1u);
    }
    int report_lines = 0;
    for (const std::string& line : tail.LevelAndMessages()) {
      report_lines += line.rfind("DEBUG report [", 0) == 0;
    }
    EXPECT_EQ(report_lines, c.debug_written ? 1 : 0);
  }
}

}  // namespace
}  // namespace halden::testing
