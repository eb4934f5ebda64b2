// A module file swapped while the plug-in checks and loads it: the file that
// is verified must be the file that is mapped, or an unsigned module's code
// would run inside the agent.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "ascore/ascore_record.h"
#include "common/text.h"
#include "common/win32.h"
#include "env/install_dir_win.h"
#include "support/machine_win.h"
#include "halden_test_paths.h"

namespace halden {
namespace {

std::wstring Temp(const std::wstring& name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp) + name;
}

TEST(ModuleGate, ASwapperRacingTheLoadsNeverGetsAnUnsignedModuleAttached) {
  const std::wstring dir = Temp(L"halden-swap-" + std::to_wstring(GetCurrentProcessId()));
  testing::RemoveTree(dir);
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
  const std::wstring signed_dir = AsWide(test_paths::kSignedDir);
  const std::wstring good = signed_dir + L"\\ASCore_trusted.dll";
  const std::wstring bad = signed_dir + L"\\ASCore_unsigned.dll";
  const std::wstring path = dir + L"\\ASCore.dll";
  const std::wstring stage = dir + L"\\stage.dll";
  const std::wstring attach_log = dir + L"\\attach.log";
  ASSERT_TRUE(CopyFileW(good.c_str(), path.c_str(), FALSE));
  SetEnvironmentVariableW(doubles::kAscoreAttachVariableW, attach_log.c_str());

  // Puts the unsigned and the signed copy in place by turns, each with a rename
  // over the path, as fast as the file system lets it.
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::atomic<int> refused_swaps{0};
  std::thread swapper([&] {
    for (int turn = 0; !stop.load(); ++turn) {
      if (!CopyFileW((turn % 2 ? good : bad).c_str(), stage.c_str(), FALSE)) continue;
      if (MoveFileExW(stage.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        swaps.fetch_add(1);
      } else {
        refused_swaps.fetch_add(1);
      }
    }
  });
  int loaded = 0;
  for (int i = 0; i < 300; ++i) {
    ModuleGate gate;
    if (HMODULE module = static_cast<HMODULE>(gate.Load(AsUtf16(path.c_str())))) {
      ++loaded;
      FreeLibrary(module);
    }
  }
  stop.store(true);
  swapper.join();
  SetEnvironmentVariableW(doubles::kAscoreAttachVariableW, nullptr);

  const std::string attaches = testing::ReadFileBytes(attach_log);
  EXPECT_EQ(attaches.find("unsigned"), std::string::npos) << attaches;
  EXPECT_GT(loaded, 0);
  EXPECT_GT(swaps.load(), 0);  // the race ran
  std::printf("module swap: %d of 300 loads, %d swaps, %d swaps refused while a load held the file\n",
              loaded, swaps.load(), refused_swaps.load());
  testing::RemoveTree(dir);
}

}  // namespace
}  // namespace halden
