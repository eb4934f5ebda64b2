#include <gtest/gtest.h>

#include "common/scoped_handle_win.h"
#include "common/win32.h"
#include "agent/agent_paths.h"
#include "agent/whitelist_files.h"
#include "common/agent_contract.h"
#include "whitelist/whitelist_file.h"

namespace halden {
namespace {

TEST(ReadWhitelistFile, OpenSharesReadsOnly) {
  testing::ScratchDir dir;
  const auto path = dir.WriteWhitelist(testing::FileNameOf(agent::kWhitelistFile), "{\"internet_ip\": {}}");
  struct Case {
    const char* name;
    DWORD access;
    DWORD share;
    int status;
  };
  // A writer keeps the reader out whatever it shares; a reader does so only
  // when it shares no reads.
  const Case cases[] = {
      {"writer sharing nothing", GENERIC_WRITE, 0, kWhitelistOpenFailed},
      {"writer sharing reads", GENERIC_WRITE, FILE_SHARE_READ, kWhitelistOpenFailed},
      {"reader sharing nothing", GENERIC_READ, 0, kWhitelistOpenFailed},
      {"reader sharing reads", GENERIC_READ, FILE_SHARE_READ, kWhitelistOk},
      {"reader sharing everything", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
       kWhitelistOk},
  };
  const OpenRetry once{1, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value root;
    {
      UniqueFile held(CreateFileW(AsWide(path), c.access, c.share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(held.valid());
      EXPECT_EQ(ReadWhitelistFile(path, root, once), c.status);
    }
    EXPECT_EQ(ReadWhitelistFile(path, root, once), kWhitelistOk);
  }
}

DWORD WINAPI CloseAfterAWhile(void* handle) {
  Sleep(100);
  CloseHandle(static_cast<HANDLE>(handle));
  return 0;
}

TEST(ReadWhitelistFile, WaitsForAWriterThatFinishesWithinTheRetries) {
  testing::ScratchDir dir;
  const auto path = dir.WriteWhitelist(testing::FileNameOf(agent::kWhitelistFile), "{\"internet_ip\": {}}");
  struct Case {
    const char* name;
    OpenRetry retry;
    int status;
  };
  // The writer lets go after about 100 ms.
  const Case cases[] = {
      {"retries outlast the writer", {200, 20}, kWhitelistOk},
      {"a single attempt does not wait", {1, 0}, kWhitelistOpenFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE writer = CreateFileW(AsWide(path), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    UniqueHandle closer(CreateThread(nullptr, 0, &CloseAfterAWhile, writer, 0, nullptr));
    ASSERT_TRUE(closer);
    Json::Value root;
    EXPECT_EQ(ReadWhitelistFile(path, root, c.retry), c.status);
    WaitForSingleObject(closer.get(), INFINITE);
  }
}

TEST(ReadWhitelistFile, LeavesNoHandleOpen) {
  testing::ScratchDir dir;
  const auto path = dir.WriteWhitelist(testing::FileNameOf(agent::kWhitelistFile), "{}");
  Json::Value root;
  ASSERT_EQ(ReadWhitelistFile(path, root), kWhitelistOk);
  UniqueFile exclusive(CreateFileW(AsWide(path), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(exclusive.valid());
}

}  // namespace
}  // namespace halden
