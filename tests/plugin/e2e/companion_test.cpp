// Every way a companion module or the installation directory can be missing,
// refused or held, through the loaded DLL: the one line that names the path
// and the reason over ten seconds of actions, the reports held meanwhile, and
// once the cause is gone, the held reports first and in order, the recovery
// line and the count of what was held. The DLL is the test build whose retries
// run on ticks that the test moves forward.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "agent/agent_install_win.h"
#include "agent/log_tail.h"
#include "agent/record_builder.h"
#include "common/agent_contract.h"
#include "common/text.h"
#include "halden_test_paths.h"

namespace halden::testing {
namespace {

constexpr wchar_t kTickOffsetVariable[] = L"HALDEN_TEST_COMPANION_TICK_OFFSET_MS";
// Ten seconds of actions, one every half second of the plug-in's ticks.
constexpr int kActionsWhileFailing = 20;
constexpr std::uint32_t kTicksPerAction = 500;
constexpr std::uint32_t kFirstPid = 1000;

class Ticks {
 public:
  Ticks() { Set(0); }
  ~Ticks() { SetEnvironmentVariableW(kTickOffsetVariable, nullptr); }
  void Advance(std::uint32_t ms) { Set(offset_ + ms); }

 private:
  void Set(std::uint32_t offset) {
    offset_ = offset;
    SetEnvironmentVariableW(kTickOffsetVariable, std::to_wstring(offset).c_str());
  }
  std::uint32_t offset_ = 0;
};

// What a row changes on the machine, and what it holds open.
struct Scene {
  AgentInstall& agent;
  HANDLE held = INVALID_HANDLE_VALUE;
  ~Scene() { Release(); }
  void Release() {
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    held = INVALID_HANDLE_VALUE;
  }
};

std::u16string Signed(const char16_t* name) { return std::u16string(test_paths::kSignedDir) + u"\\" + name; }

std::function<void(Scene&)> HoldWithoutSharing(const char16_t* relative) {
  return [relative](Scene& s) {
    s.held = CreateFileW(AsWide(s.agent.Path(relative)), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(s.held, INVALID_HANDLE_VALUE) << GetLastError();
  };
}

std::function<void(Scene&)> CopyOver(const char16_t* from, const char16_t* relative) {
  return [from, relative](Scene& s) { ASSERT_EQ(CopyFileOver(Signed(from), s.agent.Path(relative)), 0u); };
}

FILETIME LastWriteTime(const std::u16string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(GetFileAttributesExW(AsWide(path), GetFileExInfoStandard, &data)) << GetLastError();
  return data.ftLastWriteTime;
}

std::uint64_t SizeOf(const std::u16string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(GetFileAttributesExW(AsWide(path), GetFileExInfoStandard, &data)) << GetLastError();
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The refused file takes the trusted one's last-write time; both are of one size.
void GiveTrustedWriteTime(Scene& s) {
  const std::u16string target = s.agent.Path(agent::kFrameworkModule);
  ASSERT_EQ(SizeOf(target), SizeOf(Signed(u"ASCore_trusted.dll")));
  const FILETIME time = LastWriteTime(Signed(u"ASCore_trusted.dll"));
  HANDLE file = CreateFileW(AsWide(target), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
  CloseHandle(file);
}

// Copied over in place: same index, size and last-write time as the refused file.
void ReplaceInPlaceByTrusted(Scene& s) {
  const std::u16string target = s.agent.Path(agent::kFrameworkModule);
  const FILETIME before = LastWriteTime(target);
  ASSERT_TRUE(CopyFileW(AsWide(Signed(u"ASCore_trusted.dll")), AsWide(target), FALSE)) << GetLastError();
  const FILETIME after = LastWriteTime(target);
  EXPECT_EQ(CompareFileTime(&before, &after), 0) << "the copy changed the last-write time";
}

struct Row {
  std::string name;
  std::u16string ascore = u"ASCore_trusted.dll";
  std::function<void(Scene&)> arrange;
  std::string line;  // "LEVEL message" pattern; {DIR} is the installation directory
  std::function<void(Scene&)> mend;  // null: the cause lasts for the life of the process
  std::string recovery;              // the TRACE line once it is used
};

const std::string kAscorePath = "{DIR}\\\\ASCore\\.dll";
const std::string kMarkerPath = "{DIR}\\\\safelive\\.dll";
const std::string kLoadedAscore = "TRACE Loaded " + kAscorePath + " after an earlier failure";
const std::string kFoundDir = "TRACE Installation directory {DIR} found after an earlier failure";

std::vector<Row> Rows() {
  const auto held_line = [](const std::string& path) {
    return "WARNING Cannot use " + path +
           ": another process holds it open \\(sharing violation\\); trying again every 500 ms";
  };
  return {
      {"framework missing", u"", nullptr, "ERROR Cannot use " + kAscorePath + ": the file is missing",
       CopyOver(u"ASCore_trusted.dll", agent::kFrameworkModule), kLoadedAscore},
      {"framework unsigned", u"ASCore_unsigned.dll", nullptr,
       "ERROR Cannot use " + kAscorePath + ": it is not signed by a trusted publisher \\(no valid signature\\)",
       CopyOver(u"ASCore_trusted.dll", agent::kFrameworkModule), kLoadedAscore},
      {"framework of another publisher", u"ASCore_other.dll", nullptr,
       "ERROR Cannot use " + kAscorePath + ": it is not signed by a trusted publisher \\(signer \"[^\"]+\"\\)",
       CopyOver(u"ASCore_trusted.dll", agent::kFrameworkModule), kLoadedAscore},
      {"framework held with share mode 0", u"ASCore_trusted.dll", HoldWithoutSharing(agent::kFrameworkModule),
       held_line(kAscorePath), [](Scene& s) { s.Release(); }, kLoadedAscore},
      {"framework without its export", u"ASCore_noexport.dll", nullptr,
       "ERROR Cannot use " + kAscorePath + ": the export InitASFramework is missing", nullptr, ""},
      {"marker missing", u"ASCore_trusted.dll",
       [](Scene& s) { ASSERT_TRUE(DeleteFileW(AsWide(s.agent.Path(agent::kMarkerFile)))); },
       "ERROR Cannot use " + kMarkerPath + ": the file is missing", CopyOver(agent::kMarkerFile, agent::kMarkerFile),
       kFoundDir},
      {"marker held with share mode 0", u"ASCore_trusted.dll", HoldWithoutSharing(agent::kMarkerFile),
       held_line(kMarkerPath), [](Scene& s) { s.Release(); }, kFoundDir},
      {"no App Paths value", u"ASCore_trusted.dll", [](Scene&) { ASSERT_EQ(DeleteAppPathsValue(), 0u); },
       "ERROR No installation directory: HKLM\\\\SOFTWARE\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\App "
       "Paths\\\\Haldensafe\\.exe has no value \"Path\" that is a non-empty string",
       [](Scene& s) { ASSERT_EQ(SetAppPathsValue(s.agent.dir()), 0u); }, kFoundDir},
      {"refused framework replaced by a trusted one of the same size and last-write time", u"ASCore_tampered.dll",
       GiveTrustedWriteTime,
       "ERROR Cannot use " + kAscorePath + ": it is not signed by a trusted publisher \\(no valid signature\\)",
       ReplaceInPlaceByTrusted, kLoadedAscore},
  };
}

std::string RegexEscaped(const std::u16string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(Utf16ToUtf8(text), special, R"(\$&)");
}

std::string WithDir(std::string pattern, const std::u16string& dir) {
  const std::string escaped = RegexEscaped(dir);
  for (const std::string token : {"\\{DIR\\}", "{DIR}"}) {
    for (std::size_t at = pattern.find(token); at != std::string::npos; at = pattern.find(token, at + escaped.size())) {
      pattern.replace(at, token.size(), escaped);
    }
  }
  return pattern;
}

std::size_t Matching(const std::vector<std::string>& lines, const std::string& pattern) {
  const std::regex re(pattern);
  std::size_t n = 0;
  for (const auto& line : lines) n += std::regex_match(line, re) ? 1 : 0;
  return n;
}

// The pid of every item the framework received, in order.
std::vector<std::uint32_t> ItemPids(const AgentInstall& agent) {
  std::vector<std::uint32_t> pids;
  const doubles::AscoreRecording recording = agent.FrameworkRecording();
  for (const auto& submitted : recording.submitted) {
    Json::Value content;
    Json::Reader reader;
    if (submitted.attributes.size() != 6 || !reader.parse(submitted.attributes[5].text.c_str(), content, false)) {
      ADD_FAILURE() << "an item without its content";
      continue;
    }
    pids.push_back(static_cast<std::uint32_t>(std::stoul(content["logdata"][0]["pid"].asString())));
  }
  return pids;
}

DWORD SendSocket(const LoadedPlugin& plugin, TextStore& store, std::uint32_t pid) {
  SocketAction socket;
  socket.remote = u"10.0.0.77:443";
  socket.pid = pid;
  const SocketRecord record = socket.Build(store);
  return plugin.Notify(&record);
}

TEST(CompanionFailures, OneLineEachHeldReportsFlowInOrderOnceTheCauseIsGone) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    AgentInstall agent(row.ascore, u"ProGuidMgr_trusted.dll");
    ASSERT_TRUE(agent.ok());
    agent.SetSwitches(1, 1);
    agent.CreateEvents();
    agent.WriteWhitelist("{}");
    Scene scene{agent};
    if (row.arrange) row.arrange(scene);
    if (::testing::Test::HasFatalFailure()) return;

    Ticks ticks;
    const LogTail tail;
    std::vector<std::uint32_t> sent;
    {
      LoadedPlugin plugin(test_paths::kTicksPluginDll);
      TextStore store;
      for (int i = 0; i < kActionsWhileFailing; ++i) {
        sent.push_back(kFirstPid + i);
        EXPECT_EQ(SendSocket(plugin, store, sent.back()), 1u);
        ticks.Advance(kTicksPerAction);
      }
      EXPECT_TRUE(ItemPids(agent).empty()) << "a report reached a framework that cannot be used";
      std::vector<std::string> lines;
      for (const auto& line : tail.Lines()) lines.push_back(Utf16ToUtf8(LevelAndMessage(line)));
      EXPECT_EQ(Matching(lines, WithDir(row.line, agent.dir())), 1u) << "the failure's line, once in ten seconds";

      if (row.mend) {
        row.mend(scene);
        if (::testing::Test::HasFatalFailure()) return;
        ticks.Advance(60000);  // past any back-off
        sent.push_back(kFirstPid + kActionsWhileFailing);
        EXPECT_EQ(SendSocket(plugin, store, sent.back()), 1u);
        // The held ones first, in the order they were made, each once.
        EXPECT_EQ(ItemPids(agent), sent);
        sent.push_back(kFirstPid + kActionsWhileFailing + 1);
        EXPECT_EQ(SendSocket(plugin, store, sent.back()), 1u);
        EXPECT_EQ(ItemPids(agent), sent);
      }
    }
    std::vector<std::string> lines;
    for (const auto& line : tail.Lines()) lines.push_back(Utf16ToUtf8(LevelAndMessage(line)));
    EXPECT_EQ(Matching(lines, WithDir(row.line, agent.dir())), 1u);
    if (row.mend) {
      EXPECT_EQ(Matching(lines, WithDir(row.recovery, agent.dir())), 1u) << "the recovery line";
      EXPECT_EQ(Matching(lines, "TRACE Submitted " + std::to_string(kActionsWhileFailing) +
                                    " reports held while no reporting framework was bound"),
                1u);
      EXPECT_EQ(Matching(lines, "WARNING .* held reports were never submitted.*"), 0u);
    } else {
      EXPECT_TRUE(ItemPids(agent).empty());
      EXPECT_EQ(Matching(lines, "WARNING " + std::to_string(kActionsWhileFailing) +
                                    " held reports were never submitted: no trusted reporting framework was bound"),
                1u);
    }
    // No other line about a companion than the row's own.
    EXPECT_EQ(Matching(lines, "(ERROR|WARNING) (Cannot use|No installation directory).*"), 1u);
  }
}

}  // namespace
}  // namespace halden::testing
