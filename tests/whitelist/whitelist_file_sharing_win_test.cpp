#include <gtest/gtest.h>

#include "common/scoped_handle_win.h"
#include "common/win32.h"
#include "test_files.h"
#include "whitelist/whitelist_file.h"

namespace halden {
namespace {

TEST(ReadWhitelistFile, FailsToOpenWhileAnotherHandleIsOpen) {
  testing::ScratchDir dir;
  const auto path = dir.WriteWhitelist("WhiteIpDns.dat", "{\"internet_ip\": {}}");
  struct Case {
    const char* name;
    DWORD access;
    DWORD share;
  };
  // Even a reader that shares everything keeps the unshared open out.
  const Case cases[] = {
      {"writer sharing nothing", GENERIC_WRITE, 0},
      {"writer sharing reads", GENERIC_WRITE, FILE_SHARE_READ},
      {"reader sharing everything", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value root;
    {
      UniqueFile held(CreateFileW(AsWide(path), c.access, c.share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(held.valid());
      EXPECT_EQ(ReadWhitelistFile(path, root), kWhitelistOpenFailed);
    }
    EXPECT_EQ(ReadWhitelistFile(path, root), kWhitelistOk);
  }
}

TEST(ReadWhitelistFile, LeavesNoHandleOpen) {
  testing::ScratchDir dir;
  const auto path = dir.WriteWhitelist("WhiteIpDns.dat", "{}");
  Json::Value root;
  ASSERT_EQ(ReadWhitelistFile(path, root), kWhitelistOk);
  UniqueFile exclusive(CreateFileW(AsWide(path), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(exclusive.valid());
}

}  // namespace
}  // namespace halden
