// What the library changes on the machine, and that it is undone.
#include <gtest/gtest.h>

#include "agent/app_paths_win.h"
#include "agent/change_events_win.h"
#include "agent/files_win.h"
#include "agent/shared_block_win.h"

namespace halden::testing {
namespace {

TEST(AppPathsOverride, PutsBackTheValueWhoeverChangedIt) {
  const AppPathsOverride outer;
  ASSERT_EQ(SetAppPathsValue(u"C:\\before"), 0u);
  {
    AppPathsOverride inner;
    ASSERT_EQ(SetAppPathsValue(u"C:\\during"), 0u);
    EXPECT_EQ(ReadAppPathsValue(), std::u16string(u"C:\\during"));
    EXPECT_EQ(inner.Restore(), "registry value restored to its previous data");
    EXPECT_EQ(inner.Restore(), "");  // once
  }
  EXPECT_EQ(ReadAppPathsValue(), std::u16string(u"C:\\before"));
  ASSERT_EQ(DeleteAppPathsValue(), 0u);
  {
    const AppPathsOverride inner;
    ASSERT_EQ(SetAppPathsValue(u"C:\\during"), 0u);
  }
  EXPECT_EQ(ReadAppPathsValue(), std::nullopt);
}

TEST(AgentSharedBlock, IsTheAgentsBlockAndSaysWhetherItExisted) {
  AgentSharedBlock first;
  ASSERT_EQ(first.Create(kSystemAndAdministratorsOnly), 0u);
  EXPECT_FALSE(first.existed());
  EXPECT_EQ(ProbeSharedBlock(), 0u);
  first.SetSwitches(1, 0);
  AgentSharedBlock second;
  ASSERT_EQ(second.Create(), 0u);
  EXPECT_TRUE(second.existed());
  EXPECT_EQ(second.Socket(), 1u);
  EXPECT_EQ(second.Dns(), 0u);
  first.Close();
  second.Close();
  EXPECT_EQ(ProbeSharedBlock(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(second.Socket(), 0u);  // no block, no switch
}

TEST(ChangeEvents, ReadingTheStateTakesNoSignal) {
  ChangeEvents writer;
  ASSERT_EQ(writer.Create(), 0u);
  EXPECT_FALSE(writer.existed());
  ChangeEvents watcher;
  ASSERT_EQ(watcher.Open(), 0u);
  EXPECT_TRUE(writer.BothTaken());
  writer.Signal(true, false);
  EXPECT_EQ(EventState(writer.ip()), 1);
  EXPECT_EQ(EventState(writer.ip()), 1);
  EXPECT_FALSE(writer.BothTaken());
  EXPECT_EQ(WaitForSingleObject(watcher.ip(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(writer.BothTaken());
  DWORD waited = 0;
  bool could_look = false;
  EXPECT_TRUE(writer.WaitTaken(1000, 0, &waited, &could_look));
  EXPECT_TRUE(could_look);
  EXPECT_EQ(EventState(nullptr), -1);
}

TEST(TempFolder, IsMadeEmptyAndRemovedWithItsFiles) {
  std::u16string path;
  {
    const TempFolder folder(u"halden-agent-side");
    ASSERT_TRUE(folder.ok());
    path = folder.path();
    ASSERT_EQ(MakeDirectory(folder.Path(u"sub")), 0u);
    ASSERT_TRUE(WriteFileBytes(folder.Path(u"sub\\file.bin"), "bytes"));
    EXPECT_EQ(ReadFileBytes(folder.Path(u"sub\\file.bin")), "bytes");
    EXPECT_EQ(ReadFileFrom(folder.Path(u"sub\\file.bin"), 2), "tes");
  }
  EXPECT_EQ(GetFileAttributesW(AsWide(path)), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace halden::testing
