// Named objects of the agent that an ordinary user made first: of another
// type, or with another owner. The plug-in does not use them, says so once,
// and behaves as if they were missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent_install.h"
#include "common/scoped_handle_win.h"
#include "common/text.h"
#include "common/win32.h"
#include "env/shared_block_win.h"

#include <sddl.h>
#include "support/log_tail.h"
#include "support/record_builder.h"

namespace halden::testing {
namespace {

constexpr wchar_t kIpEvent[] = L"Global\\CHANGE_EVENT_{C0D735A9-00E2-4911-92E3-825F77D429DE}_IPDNS_ip";
constexpr char kListed[] = R"({"internet_ip": {"white_list": [{"ip": "10.3.3.3"}]}})";
constexpr wchar_t kForeignOwner[] = L"O:S-1-5-21-1-2-3-1001D:(A;;GA;;;WD)";

UniqueLocal<void> Descriptor(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &raw, nullptr)) return {};
  return UniqueLocal<void>(raw);
}

std::vector<std::string> Messages(const LogTail& tail) {
  std::vector<std::string> out;
  for (const auto& line : tail.Lines()) out.push_back(Narrow(LevelAndMessage(line)));
  return out;
}

std::size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

std::string Line(const wchar_t* object, const char* reason) {
  return "ERROR Object " + Narrow(AsUtf16(object)) + " is not used: " + reason;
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
    const auto descriptor = Descriptor(kForeignOwner);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    UniqueHandle squatter(c.mutex ? CreateMutexW(nullptr, FALSE, kSharedBlockName)
                                  : CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                                       64, kSharedBlockName));
    ASSERT_TRUE(squatter);
    UniqueView view;
    if (!c.mutex) {
      view.reset(MapViewOfFile(squatter.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
      ASSERT_TRUE(view.valid());
      static_cast<volatile std::uint32_t*>(view.get())[0] = 1;  // its switches say on
    }
    TextStore store;
    const SocketRecord record = SocketTo(store, u"10.3.3.3:80");
    LogTail tail;
    {
      LoadedPlugin plugin;
      for (int i = 0; i < 3; ++i) EXPECT_EQ(plugin.Notify(&record), 1u);
    }
    EXPECT_EQ(ItemsFor(agent, "10.3.3.3"), 0u);
    EXPECT_EQ(Count(Messages(tail), Line(kSharedBlockName, c.reason)), 1u);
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
    UniqueHandle squatter(c.mutex ? CreateMutexW(nullptr, FALSE, kIpEvent)
                                  : CreateEventW(&attributes, FALSE, FALSE, kIpEvent));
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
      noted = Count(Messages(tail), Line(kIpEvent, c.reason)) == 1;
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
    EXPECT_EQ(Count(Messages(tail), Line(kIpEvent, c.reason)), 1u);
  }
}

}  // namespace
}  // namespace halden::testing
