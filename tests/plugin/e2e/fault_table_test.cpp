// Every fault the agent's machine can put in the plug-in's way, through the
// loaded DLL: what each action then yields, which items arrive, which lines
// the diagnostic log gets, and that a second equal round leaves no handle
// behind. Each row runs twice in one installation, so a one-time
// initialisation lands in the first round and the second shows steady state.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "agent/agent_install_win.h"
#include "agent/log_tail.h"
#include "agent/process_win.h"
#include "agent/record_builder.h"
#include "agent/whitelist_files.h"
#include "common/agent_contract.h"
#include "common/scope_exit.h"
#include "common/text.h"
#include "env/diagnostic_log_win.h"

namespace halden::testing {
namespace {

using doubles::AscoreRecording;

// How long a change of the whitelist may take to show. The watcher looks for
// missing events about once a second.
constexpr DWORD kChangeDeadlineMs = 10000;

const char kListed[] = R"({
  "internet_ip": {"white_list": [{"ip": "10.0.0.9", "port": "443"}]},
  "internet_domain": {"white_list": [{"domain": "*.example.org"}]}})";

// The listed whitelist, padded with blanks to exactly size bytes.
std::string ListedOfSize(std::size_t size) {
  std::string text = kListed;
  text.resize(size, ' ');
  return WhitelistCipherText(text);
}

std::string Nested(const std::string& prefix, std::size_t depth, const std::string& suffix) {
  return WhitelistCipherText(prefix + std::string(depth, '[') + std::string(depth, ']') + suffix);
}

// An ASCII-only entry text as the plug-in reads it: through the ANSI code page.
std::u16string AnsiReading(const std::string& bytes) {
  const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                    nullptr, 0);
  std::u16string text(n, u'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), AsWide(&text[0]), n);
  return text;
}

const std::string kNonAsciiHost = "b\xC3\xBC" "cher.example";  // UTF-8 of bücher.example

struct Action {
  bool dns;
  std::u16string target;  // remote endpoint, or the DNS log text
  std::uint32_t pid;
};

// The three actions of every row: two that the listed whitelist drops, one it never does.
const Action kListedSocket{false, u"10.0.0.9:443", 101};
const Action kListedHost{true, u"LPCDNS|A|mail.example.org.", 102};
const Action kUnlisted{false, u"10.0.0.77:443", 103};

enum class Guid { kAnswered, kEmpty, kUnterminated };

// What a row changes on the machine, and what remains of it to undo.
struct Scene {
  AgentInstall& agent;
  HANDLE held = nullptr;  // the writer's open handle on the whitelist file
  std::u16string log_path = DiagnosticLogPath();
  std::u16string log_dir() const { return log_path.substr(0, log_path.rfind(u'\\')); }
  std::u16string victim() const { return log_path + u".victim"; }
};

void HoldWhitelistOpen(Scene& s) {
  s.agent.WriteWhitelist(kListed);
  s.held = CreateFileW(AsWide(s.agent.whitelist_path()), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(s.held, INVALID_HANDLE_VALUE) << GetLastError();
}

void ReleaseWhitelist(Scene& s) {
  if (s.held && s.held != INVALID_HANDLE_VALUE) CloseHandle(s.held);
  s.held = nullptr;
}

void SignalBoth(Scene& s) {
  s.agent.SignalIpChange();
  s.agent.SignalDomainChange();
}

const char kPrecious[] = "another user's file";

struct Row {
  std::string name;
  std::u16string ascore = u"ASCore_trusted.dll";
  std::u16string guid_module = u"ProGuidMgr_trusted.dll";
  std::function<void(Scene&)> arrange;  // makes the fault true before each load
  bool listed_dropped = true;           // the whitelist was loaded
  bool items = true;                    // the framework hands items over
  Guid guid = Guid::kAnswered;
  // "LEVEL message" patterns beyond the start and end lines of every load;
  // {WL} is the whitelist path and {DIR} the installation directory.
  std::vector<std::string> lines;
  bool log_written = true;
  // Mends the fault while the plug-in runs; the listed actions must then be dropped.
  std::function<void(Scene&)> mend;
  std::vector<std::pair<Action, bool>> extra;  // further actions and whether each is reported
  std::function<void(Scene&)> verify;          // checks after the unload
  std::function<void(Scene&)> undo;            // after each round

  explicit Row(std::string n) : name(std::move(n)) {}
  Row&& Ascore(std::u16string v) && { ascore = std::move(v); return std::move(*this); }
  Row&& GuidModule(std::u16string v) && { guid_module = std::move(v); return std::move(*this); }
  Row&& Arrange(std::function<void(Scene&)> f) && { arrange = std::move(f); return std::move(*this); }
  Row&& NotLoaded() && { listed_dropped = false; return std::move(*this); }
  Row&& NoItems() && { items = false; return std::move(*this); }
  Row&& GuidIs(Guid g) && { guid = g; return std::move(*this); }
  Row&& Lines(std::vector<std::string> l) && { lines = std::move(l); return std::move(*this); }
  Row&& NoLog() && { log_written = false; return std::move(*this); }
  Row&& Mend(std::function<void(Scene&)> f) && { mend = std::move(f); return std::move(*this); }
  Row&& Extra(std::vector<std::pair<Action, bool>> e) && { extra = std::move(e); return std::move(*this); }
  Row&& Verify(std::function<void(Scene&)> f) && { verify = std::move(f); return std::move(*this); }
  Row&& Undo(std::function<void(Scene&)> f) && { undo = std::move(f); return std::move(*this); }
};

std::string ReadDatError(int code) {
  return "ERROR CNetActionColletction::_ReadIpDnsList Read Dat Error:{WL} " + std::to_string(code);
}
std::vector<std::string> BothLoadsFail(int code) { return {ReadDatError(code), ReadDatError(code)}; }
const std::string kWrongJson = "ERROR CNetActionColletction::_ReadIpDnsList Wrong Json Value";
const std::string kGuidModuleRefused =
    "TRACE 加载{DIR}\\\\EntClient\\\\ProGuidMgr\\.dll失败, 无法获取process_guid, gle:0x[0-9a-f]+";

std::function<void(Scene&)> WhitelistBytes(std::string bytes) {
  return [bytes](Scene& s) { s.agent.WriteWhitelistBytes(bytes); };
}

std::function<void(Scene&)> GuidMode(const wchar_t* mode) {
  return [mode](Scene&) { SetEnvironmentVariableW(doubles::kGuidModeVariable, mode); };
}

std::vector<Row> Rows() {
  std::vector<Row> rows;

  // The whitelist file.
  rows.push_back(Row("whitelist missing, then written and signalled")
                     .Arrange([](Scene& s) { DeleteFileW(AsWide(s.agent.whitelist_path())); })
                     .NotLoaded()
                     .Lines(BothLoadsFail(1))
                     .Mend([](Scene& s) {
                       s.agent.WriteWhitelist(kListed);
                       SignalBoth(s);
                     }));
  rows.push_back(Row("whitelist held open by its writer, then closed and signalled")
                     .Arrange(HoldWhitelistOpen)
                     .NotLoaded()
                     .Lines(BothLoadsFail(1))
                     .Mend([](Scene& s) {
                       ReleaseWhitelist(s);
                       SignalBoth(s);
                     })
                     .Undo(ReleaseWhitelist));
  rows.push_back(Row("whitelist empty").Arrange(WhitelistBytes("")).NotLoaded().Lines(BothLoadsFail(255)));
  rows.push_back(Row("whitelist of 65,536 bytes").Arrange(WhitelistBytes(ListedOfSize(65536))));
  rows.push_back(Row("whitelist of 65,537 bytes")
                     .Arrange(WhitelistBytes(ListedOfSize(65537)))
                     .NotLoaded()
                     .Lines(BothLoadsFail(3)));
  rows.push_back(Row("whitelist cipher text cut in half")
                     .Arrange(WhitelistBytes(WhitelistCipherText(kListed).substr(0, sizeof kListed / 2)))
                     .NotLoaded()
                     .Lines(BothLoadsFail(6)));
  rows.push_back(Row("whitelist decrypting to text that is not JSON")
                     .Arrange(WhitelistBytes(WhitelistCipherText("internet_ip: 10.0.0.9")))
                     .NotLoaded()
                     .Lines(BothLoadsFail(6)));
  rows.push_back(Row("whitelist decrypting to an array root")
                     .Arrange(WhitelistBytes(WhitelistCipherText(std::string("[") + kListed + "]")))
                     .NotLoaded()
                     .Lines({kWrongJson, kWrongJson}));
  // 100,000 levels take 200,000 bytes, past the file's cap; the deepest that
  // fits meets the reader's nesting limit instead.
  rows.push_back(Row("whitelist of arrays nested 100,000 deep")
                     .Arrange(WhitelistBytes(Nested("", 100000, "")))
                     .NotLoaded()
                     .Lines(BothLoadsFail(3)));
  rows.push_back(Row("whitelist of arrays nested as deep as the cap allows")
                     .Arrange(WhitelistBytes(Nested("{\"internet_ip\":", 32760, "}")))
                     .NotLoaded()
                     .Lines(BothLoadsFail(6)));
  // Entries are read through the ANSI code page: a UTF-8 host name matches
  // only its ANSI reading, and the ASCII entries beside it still load.
  rows.push_back(Row("whitelist with a non-ASCII host name")
                     .Arrange(WhitelistBytes(WhitelistCipherText(R"({
         "internet_ip": {"white_list": [{"ip": "10.0.0.9", "port": "443"}]},
         "internet_domain": {"white_list": [{"domain": ")" + kNonAsciiHost + R"("},
                                            {"domain": "*.example.org"}]}})")))
                     .Extra({{{true, u"LPCDNS|A|b\u00fccher.example.", 104}, true},
                             {{true, u"LPCDNS|A|" + AnsiReading(kNonAsciiHost) + u".", 105}, false}}));

  // The writer's change events.
  rows.push_back(Row("change events missing, then created and signalled")
                     .Arrange([](Scene& s) {
                       s.agent.CloseEvents();
                       s.agent.WriteWhitelist("{}");
                     })
                     .NotLoaded()
                     .Mend([](Scene& s) {
                       s.agent.WriteWhitelist(kListed);
                       s.agent.CreateEvents();
                       SignalBoth(s);
                     }));

  // The companion modules and the installation's marker.
  // Each refused framework names itself and its reason once; the report
  // that it could not take is held, and counted when the plug-in unloads.
  const std::string kOneHeld = "WARNING 1 held reports were never submitted: no trusted reporting framework was bound";
  const std::pair<const char16_t*, std::string> frameworks[] = {
      {u"", "the file is missing"},
      {u"ASCore_unsigned.dll", "it is not signed by a trusted publisher \\(no valid signature\\)"},
      {u"ASCore_tampered.dll", "it is not signed by a trusted publisher \\(no valid signature\\)"},
      {u"ASCore_other.dll", "it is not signed by a trusted publisher \\(signer \"Other Publisher\"\\)"},
      {u"ASCore_untrusted.dll",
       "it is not signed by a trusted publisher \\(signer \"[^\"]+\", chain not trusted\\)"},
      {u"ASCore_noexport.dll", "the export InitASFramework is missing"},
  };
  for (const auto& [variant, reason] : frameworks) {
    rows.push_back(Row("framework module: " + Utf16ToUtf8(*variant ? variant : u"missing"))
                       .Ascore(variant)
                       .NoItems()
                       .Lines({"ERROR Cannot use {DIR}\\\\ASCore\\.dll: " + reason, kOneHeld}));
  }
  for (const char16_t* variant : {u"", u"ProGuidMgr_unsigned.dll", u"ProGuidMgr_tampered.dll",
                                  u"ProGuidMgr_other_publisher.dll", u"ProGuidMgr_untrusted_root.dll"}) {
    rows.push_back(Row("GUID module: " + Utf16ToUtf8(*variant ? variant : u"missing"))
                       .GuidModule(variant)
                       .GuidIs(Guid::kEmpty)
                       .Lines({kGuidModuleRefused}));
  }
  rows.push_back(Row("GUID module without its export")
                     .GuidModule(u"ProGuidMgr_noexport_trusted.dll")
                     .GuidIs(Guid::kEmpty)
                     .Lines({"TRACE 导出函数获取失败, 无法获取process_guid"}));
  // Without the marker there is no installation directory: no whitelist path,
  // no framework, and no GUID module to complain about.
  rows.push_back(Row("installation marker missing")
                     .Arrange([](Scene& s) { DeleteFileW(AsWide(s.agent.Path(agent::kMarkerFile))); })
                     .NotLoaded()
                     .NoItems()
                     .Lines({"ERROR CNetActionColletction::_ReadIpDnsList Read Dat Error: 1",
                             "ERROR CNetActionColletction::_ReadIpDnsList Read Dat Error: 1",
                             "ERROR Cannot use {DIR}\\\\safelive\\.dll: the file is missing",
                             "WARNING 3 held reports were never submitted: no trusted reporting framework was bound"}));

  // What the companion modules answer.
  rows.push_back(Row("framework's create-item yields no item")
                     .Arrange([](Scene&) { SetEnvironmentVariableW(doubles::kAscoreModeVariableW, L"no_item"); })
                     .NoItems());
  rows.push_back(Row("GUID module returns 0").Arrange(GuidMode(L"zero")).GuidIs(Guid::kEmpty));
  rows.push_back(
      Row("GUID module writes no terminator").Arrange(GuidMode(L"unterminated")).GuidIs(Guid::kUnterminated));

  // The diagnostic log.
  rows.push_back(Row("log directory impossible to create")
                     .Arrange([](Scene& s) {
                       RemoveTree(s.log_dir());
                       ASSERT_TRUE(WriteFileBytes(s.log_dir(), kPrecious));
                     })
                     .NoLog()
                     .Verify([](Scene& s) {
                       EXPECT_EQ(ReadFileBytes(s.log_dir()), kPrecious);
                       EXPECT_EQ(GetFileAttributesW(AsWide(s.log_path)), INVALID_FILE_ATTRIBUTES);
                     })
                     .Undo([](Scene& s) { DeleteFileW(AsWide(s.log_dir())); }));
  rows.push_back(Row("log file replaced by a hard link")
                     .Arrange([](Scene& s) {
                       CreateDirectoryW(AsWide(s.log_dir()), nullptr);
                       DeleteFileW(AsWide(s.log_path));
                       ASSERT_TRUE(WriteFileBytes(s.victim(), kPrecious));
                       ASSERT_TRUE(CreateHardLinkW(AsWide(s.log_path), AsWide(s.victim()), nullptr))
                           << GetLastError();
                     })
                     .NoLog()
                     .Verify([](Scene& s) { EXPECT_EQ(ReadFileBytes(s.victim()), kPrecious); })
                     .Undo([](Scene& s) {
                       DeleteFileW(AsWide(s.log_path));
                       DeleteFileW(AsWide(s.victim()));
                     }));
  return rows;
}

std::string RegexEscaped(const std::u16string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(Utf16ToUtf8(text), special, R"(\$&)");
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Each expected pattern takes one line; the watcher's "Exit" line, the list
// loads and the statistics at unload are the watcher's and the statistics'
// tests' to check.
void ExpectLines(const std::vector<std::u16string>& written, std::vector<std::string> patterns) {
  patterns.push_back("TRACE CNetActionColletction::OnActivate Begin");
  patterns.push_back("TRACE -->组件初始化成功");
  std::vector<bool> used(patterns.size(), false);
  for (const auto& line : written) {
    const std::string text = Utf16ToUtf8(LevelAndMessage(line));
    if (text == "TRACE Thread CNetActionColletction::OnActivate Exit") continue;
    if (text.rfind("TRACE Whitelist ip list loaded from ", 0) == 0 ||
        text.rfind("TRACE Whitelist domain list loaded from ", 0) == 0 || text.rfind("TRACE Statistics: ", 0) == 0) {
      continue;
    }
    bool matched = false;
    for (std::size_t i = 0; i < patterns.size() && !matched; ++i) {
      if (!used[i] && std::regex_match(text, std::regex(patterns[i]))) used[i] = matched = true;
    }
    EXPECT_TRUE(matched) << "unexpected line: " << text;
  }
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    EXPECT_TRUE(used[i]) << "missing line: " << patterns[i];
  }
}

struct Item {
  std::uint32_t pid = 0;
  std::string guid;
};

std::vector<Item> Items(const AgentInstall& agent) {
  const AscoreRecording recording = agent.FrameworkRecording();
  std::vector<Item> items;
  for (const auto& submitted : recording.submitted) {
    Json::Value content;
    Json::Reader reader;
    const std::string& data = submitted.attributes.at(5).text;
    EXPECT_TRUE(reader.parse(data.c_str(), content, false)) << data;
    const Json::Value& record = content["logdata"][0];
    items.push_back({static_cast<std::uint32_t>(std::stoul(record["pid"].asString())),
                     record["process_guid"].asString()});
  }
  return items;
}

std::string ExpectedGuid(Guid guid, std::uint32_t pid) {
  switch (guid) {
    case Guid::kAnswered:
      return Utf16ToUtf8(doubles::GuidTextForProcess(pid));
    case Guid::kEmpty:
      return "";
    case Guid::kUnterminated: {
      std::u16string text;
      for (std::size_t i = 0; i < doubles::kReplyUnits - 1; ++i) text += doubles::UnterminatedUnit(i);
      return Utf16ToUtf8(text);
    }
  }
  return "<unknown>";
}

class Sender {
 public:
  Sender(const LoadedPlugin& plugin, const AgentInstall& agent) : plugin_(plugin), agent_(agent) {}

  // Sends the action; true when an item for it arrived.
  bool Send(const Action& action) {
    const std::size_t before = Items(agent_).size();
    DWORD result;
    if (action.dns) {
      DnsAction dns;
      dns.dns_log = action.target;
      dns.pid = action.pid;
      const DnsRecord record = dns.Build(store_);
      result = plugin_.Notify(&record);
    } else {
      SocketAction socket;
      socket.remote = action.target;
      socket.pid = action.pid;
      const SocketRecord record = socket.Build(store_);
      result = plugin_.Notify(&record);
    }
    EXPECT_EQ(result, 1u) << Utf16ToUtf8(action.target);
    return Items(agent_).size() > before;
  }

 private:
  const LoadedPlugin& plugin_;
  const AgentInstall& agent_;
  TextStore store_;
};

void RunRound(const Row& row, Scene& scene) {
  // Undone however the round ends: a row that failed half-way (or made the
  // log directory a file) must not break every test after it.
  ScopeExit undo_at_end([&] {
    if (row.undo) row.undo(scene);
    SetEnvironmentVariableW(doubles::kAscoreModeVariableW, nullptr);
    SetEnvironmentVariableW(doubles::kGuidModeVariable, nullptr);
  });
  scene.agent.SetSwitches(1, 1);
  scene.agent.CreateEvents();
  scene.agent.WriteWhitelist(kListed);
  if (row.arrange) row.arrange(scene);
  if (::testing::Test::HasFatalFailure()) return;

  const LogTail tail;
  const std::size_t items_before = Items(scene.agent).size();
  std::vector<std::pair<Action, bool>> actions = {
      {kListedSocket, !row.listed_dropped}, {kListedHost, !row.listed_dropped}, {kUnlisted, true}};
  actions.insert(actions.end(), row.extra.begin(), row.extra.end());
  {
    LoadedPlugin plugin;
    Sender sender(plugin, scene.agent);
    std::vector<std::uint32_t> expected_pids;
    for (const auto& [action, reported] : actions) {
      const bool arrived = sender.Send(action);
      if (row.items) {
        EXPECT_EQ(arrived, reported) << "pid " << action.pid;
      }
      if (reported) expected_pids.push_back(action.pid);
    }
    if (row.items) {
      const std::vector<Item> items = Items(scene.agent);
      ASSERT_EQ(items.size(), items_before + expected_pids.size());
      for (std::size_t i = 0; i < expected_pids.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[items_before + i].pid, expected_pids[i]);
        EXPECT_EQ(items[items_before + i].guid, ExpectedGuid(row.guid, expected_pids[i]));
      }
    } else {
      EXPECT_EQ(Items(scene.agent).size(), items_before);
    }

    if (row.mend) {
      row.mend(scene);
      const DWORD start = GetTickCount();
      bool dropped = false;
      while (!dropped && GetTickCount() - start < kChangeDeadlineMs) {
        dropped = !sender.Send(kListedSocket) && !sender.Send(kListedHost);
        if (!dropped) Sleep(20);
      }
      EXPECT_TRUE(dropped) << "the mended whitelist never took effect";
      EXPECT_TRUE(sender.Send(kUnlisted));
    }
  }

  if (row.log_written) {
    std::vector<std::string> patterns;
    for (const auto& pattern : row.lines) {
      patterns.push_back(Replace(Replace(pattern, "{WL}", RegexEscaped(scene.agent.whitelist_path())),
                                 "{DIR}", RegexEscaped(scene.agent.dir())));
    }
    ExpectLines(tail.Lines(), patterns);
  }
  if (row.verify) row.verify(scene);
}

// Handles that one load and unload of the DLL leaves, with no fault and no
// call: the statically linked runtime's static locks (frame registration,
// emulated TLS and one recursive lock) are semaphores that it never closes, and
// nothing in the plug-in can release them. Its TLS slots are given back.
unsigned HandlesLeftByALoad() {
  AgentInstall agent;
  { LoadedPlugin warm_up; }
  const unsigned before = OpenHandleCount();
  { LoadedPlugin plugin; }
  return OpenHandleCount() - before;
}

TEST(FaultTable, EachFaultGivesItsOutcomeAndLeavesNothingBehind) {
  const unsigned per_load = HandlesLeftByALoad();
  std::printf("handles left by a bare load and unload: %u\n", per_load);
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    AgentInstall agent(row.ascore, row.guid_module);
    Scene scene{agent};
    unsigned handles[2] = {};
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first round" : "second round");
      RunRound(row, scene);
      handles[round] = OpenHandleCount();
    }
    ASSERT_GT(handles[0], 0u) << "the handle table could not be read";
    EXPECT_EQ(handles[1] - handles[0], per_load) << "handles left behind by one round";
  }
}

}  // namespace
}  // namespace halden::testing
