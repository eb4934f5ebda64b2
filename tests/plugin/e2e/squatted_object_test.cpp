// Named objects of the agent that an ordinary user made first: of another
// type, or with another owner. The plug-in does not use them, says so once,
// and behaves as if they were missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/agent_install_win.h"
#include "agent/log_tail.h"
#include "agent/record_builder.h"
#include "agent/shared_block_win.h"
#include "common/agent_contract.h"
#include "common/scoped_handle_win.h"
#include "common/win32.h"

#include <sddl.h>

namespace halden::testing {
namespace {

constexpr char kListed[] = R"({"internet_ip": {"white_list": [{"ip": "10.3.3.3"}]}})";
constexpr char16_t kForeignOwner[] = u"O:S-1-5-21-1-2-3-1001D:(A;;GA;;;WD)";

UniqueLocal<void> Descriptor(const char16_t* sddl) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(AsWide(sddl), SDDL_REVISION_1, &raw, nullptr)) return {};
  return UniqueLocal<void>(raw);
}

std::size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

std::string Line(const char16_t* object, const char* reason) {
  return "ERROR Object " + Narrow(object) + " is not used: " + reason;
}

const char kWrongType[] = "another kind of object holds its name";
const char kNotTrusted[] = "its owner is not the system, the administrators or this process's account";

TEST(SquattedObject, SharedBlockNameTakenOrOwnedByAnotherAccountMeansBothSwitchesOff) {
  struct Case {
    const char* name;
    bool mutex;  // else a block of the right size with another owner, switches on
    const char* reason;
  };
  const Case cases[] = {
      {"a mutex holds the name", true, kWrongType},
      {"a block owned by another account", false, kNotTrusted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentInstall agent;
    agent.CloseSharedBlock();
    UniqueHandle mutex_squatter;
    AgentSharedBlock block_squatter;
    if (c.mutex) {
      mutex_squatter.reset(CreateMutexW(nullptr, FALSE, AsWide(agent::kSharedBlockName)));
      ASSERT_TRUE(mutex_squatter);
    } else {
      ASSERT_EQ(block_squatter.Create(kForeignOwner), 0u);
      block_squatter.SetSocket(1);  // its switches say on
    }
    TextStore store;
    const SocketRecord record = SocketTo(store, u"10.3.3.3:80");
    LogTail tail;
    {
      LoadedPlugin plugin;
      for (int i = 0; i < 3; ++i) EXPECT_EQ(plugin.Notify(&record), 1u);
    }
    EXPECT_EQ(ItemsFor(agent, "10.3.3.3"), 0u);
    EXPECT_EQ(Count(tail.LevelAndMessages(), Line(agent::kSharedBlockName, c.reason)), 1u);
  }
}

TEST(SquattedObject, ChangeEventTakenOrOwnedByAnotherAccountIsNeverWaitedOn) {
  struct Case {
    const char* name;
    bool mutex;
    const char* reason;
  };
  const Case cases[] = {
      {"a mutex holds the ip event's name", true, kWrongType},
      {"an ip event owned by another account", false, kNotTrusted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentInstall agent;
    agent.CloseEvents();
    const auto descriptor = Descriptor(kForeignOwner);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    UniqueHandle squatter(c.mutex ? CreateMutexW(nullptr, FALSE, AsWide(agent::kIpChangeEvent))
                                  : CreateEventW(&attributes, FALSE, FALSE, AsWide(agent::kIpChangeEvent)));
    ASSERT_TRUE(squatter);
    TextStore store;
    const SocketRecord record = SocketTo(store, u"10.3.3.3:80");
    LogTail tail;
    LoadedPlugin plugin;
    EXPECT_EQ(plugin.Notify(&record), 1u);
    EXPECT_EQ(ItemsFor(agent, "10.3.3.3"), 1u);  // no list yet
    // The watcher looks once a second; its note comes with the first look.
    bool noted = false;
    for (int i = 0; i < 500 && !noted; ++i) {
      noted = Count(tail.LevelAndMessages(), Line(agent::kIpChangeEvent, c.reason)) == 1;
      if (!noted) Sleep(10);
    }
    EXPECT_TRUE(noted);
    // A list written and signalled through the squatted event is not taken.
    agent.WriteWhitelist(kListed);
    if (!c.mutex) SetEvent(squatter.get());
    Sleep(2500);
    EXPECT_EQ(plugin.Notify(&record), 1u);
    EXPECT_EQ(ItemsFor(agent, "10.3.3.3"), 2u);
    plugin.Unload();
    // Looked for again and again, noted once.
    EXPECT_EQ(Count(tail.LevelAndMessages(), Line(agent::kIpChangeEvent, c.reason)), 1u);
  }
}

}  // namespace
}  // namespace halden::testing
