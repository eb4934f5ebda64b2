// A module file swapped while the plug-in checks and loads it: the file that
// is verified must be the file that is mapped, or an unsigned module's code
// would run inside the agent.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "agent/files_win.h"
#include "ascore/ascore_record.h"
#include "common/agent_contract.h"
#include "common/win32.h"
#include "env/companion_module_win.h"
#include "env/install_dir_win.h"
#include "halden_test_paths.h"

namespace halden {
namespace {

TEST(ModuleGate, ASwapperRacingTheLoadsNeverGetsAnUnsignedModuleAttached) {
  const testing::TempFolder dir(u"halden-swap");
  ASSERT_TRUE(dir.ok());
  const std::u16string signed_dir = test_paths::kSignedDir;
  const std::u16string good = signed_dir + u"\\ASCore_trusted.dll";
  const std::u16string bad = signed_dir + u"\\ASCore_unsigned.dll";
  const std::u16string path = dir.Path(agent::kFrameworkModule);
  const std::u16string stage = dir.Path(u"stage.dll");
  const std::u16string attach_log = dir.Path(u"attach.log");
  ASSERT_EQ(testing::CopyFileOver(good, path), 0u);
  SetEnvironmentVariableW(doubles::kAscoreAttachVariableW, AsWide(attach_log));

  // Puts the unsigned and the signed copy in place by turns, each with a rename
  // over the path, as fast as the file system lets it.
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::atomic<int> refused_swaps{0};
  std::thread swapper([&] {
    for (int turn = 0; !stop.load(); ++turn) {
      if (testing::CopyFileOver(turn % 2 ? good : bad, stage) != 0) continue;
      if (MoveFileExW(AsWide(stage), AsWide(path), MOVEFILE_REPLACE_EXISTING)) {
        swaps.fetch_add(1);
      } else {
        refused_swaps.fetch_add(1);
      }
    }
  });
  int loaded = 0;
  for (int i = 0; i < 300; ++i) {
    ModuleGate gate;
    if (HMODULE module = static_cast<HMODULE>(gate.Load(path))) {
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
}

}  // namespace
}  // namespace halden
