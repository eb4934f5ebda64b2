// agent-sim: plays the agent's network monitor for HaldenEntNetLogPlugin.dll.
// It prepares the machine as the agent does, loads the plug-in, sends it one
// action record per line of an actions file and prints what it sent and what
// came back. Usage and the file format: simulator/README.md.
#include <winsock2.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "action_line.h"
#include "agent/agent_paths.h"
#include "agent/app_paths_win.h"
#include "agent/change_events_win.h"
#include "agent/files_win.h"
#include "agent/log_tail.h"
#include "agent/plugin_module_win.h"
#include "agent/shared_block_win.h"
#include "agent/whitelist_files.h"
#include "ascore_record.h"
#include <json/reader.h>
#include <json/value.h>
#include "common/agent_contract.h"
#include "common/scoped_handle_win.h"
#include "common/text.h"
#include "common/win32.h"
#include "env/diagnostic_log_win.h"
#include "records/action_records.h"
#include "log_follow_win.h"
#include "sim_machine_win.h"

namespace halden::sim {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitSetupFailed = 1;
constexpr int kExitUsage = 2;
// --strict: an outcome other than the line expected, or a malformed line.
constexpr int kExitMismatch = 3;
// Long runs say how far they are, on standard error.
constexpr int kProgressEvery = 10000;

// The plug-in's watcher looks for the change events about once a second, the
// first time a second after it starts; then it takes a signal at once.
constexpr DWORD kReloadTimeoutMs = 3000;
// Between taking a signal and holding the list's lock; the whole reload runs
// under that lock, so an action sent afterwards sees the new list.
constexpr DWORD kReloadSettleMs = 100;
// Where the events' state cannot be read, a bounded pause instead.
constexpr DWORD kReloadFallbackMs = 300;

constexpr char16_t kRecordingName[] = u"agent-sim-reports.jsonl";
// The plug-in opens the whitelist without sharing while it reloads a list; the
// writer waits for that read to end (10 ms a try), as the agent's own writer has to.
constexpr int kWhitelistWriteAttempts = 300;

// The lines printed since the last FlushOutput. Collected here because each
// call into the C runtime's stream costs more under Wine than the bytes do.
std::string g_unwritten;

void Print(const std::string& line) {
  g_unwritten += line;
  g_unwritten += '\n';
}

// Called before every call into the plug-in and before anything goes to
// standard error: the lines keep their order even when the plug-in takes the
// process down, and a long run writes once per action instead of once a line.
void FlushOutput() {
  std::fwrite(g_unwritten.data(), 1, g_unwritten.size(), stdout);
  g_unwritten.clear();
  std::fflush(stdout);
}

void PrintError(const std::string& line) {
  FlushOutput();
  std::fputs(("agent-sim: " + line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

std::string U8(const std::u16string& text) { return Utf16ToUtf8(text); }

std::string ErrorText(DWORD code) {
  wchar_t* raw = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  UniqueLocal<wchar_t> owned(raw);
  std::string text = "error " + std::to_string(code);
  if (n > 0 && raw) {
    std::string message = U8(AsUtf16(raw));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
      message.pop_back();
    }
    if (!message.empty()) text += " (" + message + ")";
  }
  return text;
}

struct Options {
  std::u16string actions;
  std::u16string dll;
  std::u16string install_dir;
  bool no_install = false;
  bool strict = false;
  std::u16string record;
};

constexpr char kUsage[] =
    "usage: agent-sim [--dll PATH] [--install-dir DIR | --no-install] ACTIONS_FILE\n"
    "  --dll PATH         the plug-in to load (default: HaldenEntNetLogPlugin.dll next to agent-sim)\n"
    "  --install-dir DIR  set the agent's App Paths value \"Path\" to DIR for the run\n"
    "                     (default: the plug-in's directory)\n"
    "  --no-install       leave the registry as it is\n"
    "  --record FILE      where the framework double records the reports (default:\n"
    "                     agent-sim-reports.jsonl in the installation directory); made empty\n"
    "                     when the run starts, so it holds this run's reports only\n"
    "  --strict           exit with 3 when an action's outcome is not the one its line expects\n"
    "                     (\"expect\": \"reported\" ...) or a line is malformed\n";

bool ParseOptions(int argc, wchar_t** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::u16string arg = AsUtf16(argv[i]);
    auto value = [&](std::u16string* out) {
      if (i + 1 >= argc) {
        *error = U8(arg) + " needs a value";
        return false;
      }
      *out = AsUtf16(argv[++i]);
      return true;
    };
    if (arg == u"--dll") {
      if (!value(&options->dll)) return false;
    } else if (arg == u"--install-dir") {
      if (!value(&options->install_dir)) return false;
    } else if (arg == u"--record") {
      if (!value(&options->record)) return false;
    } else if (arg == u"--no-install") {
      options->no_install = true;
    } else if (arg == u"--strict") {
      options->strict = true;
    } else if (arg == u"--help" || arg == u"-h") {
      *error = "";
      return false;
    } else if (arg.size() > 1 && arg[0] == u'-') {
      *error = "unknown option " + U8(arg);
      return false;
    } else if (options->actions.empty()) {
      options->actions = arg;
    } else {
      *error = "more than one actions file given";
      return false;
    }
  }
  if (options->actions.empty()) {
    *error = "no actions file given";
    return false;
  }
  if (options->no_install && !options->install_dir.empty()) {
    *error = "--install-dir and --no-install exclude each other";
    return false;
  }
  return true;
}

std::u16string DirectoryOf(const std::u16string& path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? std::u16string(u".") : path.substr(0, slash);
}

// The lines of a UTF-8 text file, without line breaks or a leading BOM.
bool ReadLines(const std::u16string& path, std::vector<std::string>* lines) {
  if (!IsFile(path)) return false;
  std::string text = testing::ReadFileBytes(path);
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(std::move(line));
    start = end + 1;
  }
  return true;
}

class WinsockSession {
 public:
  WinsockSession() { started_ = WSAStartup(MAKEWORD(2, 2), &data_) == 0; }
  ~WinsockSession() {
    if (started_) WSACleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;

 private:
  WSADATA data_{};
  bool started_ = false;
};

// What the framework double was handed, read after every action: only what
// it appended since, through one handle kept open, so that a long run costs
// time in proportion to it.
class ReportRecording {
 public:
  explicit ReportRecording(std::u16string path) : path_(std::move(path)) { TakeNew(); }
  const std::u16string& path() const { return path_; }

  // The items submitted since the last call.
  std::vector<doubles::AscoreSubmitted> TakeNew() {
    // The double creates the file with its first line.
    if (!file_) {
      file_.reset(CreateFileW(AsWide(path_), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file_) return {};
    }
    char buffer[1 << 16];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(file_.get(), buffer, sizeof buffer, &got, nullptr) || got == 0) break;
      pending_.append(buffer, got);
      // A short read found the end: asking again would only cost a call.
      if (got < sizeof buffer) break;
    }
    // Only whole lines: the double may be writing the next one.
    const std::size_t end = pending_.rfind('\n');
    if (end == std::string::npos) return {};
    doubles::AscoreRecording recording = doubles::ParseAscoreRecording(pending_.substr(0, end + 1));
    if (!recording.inits.empty()) bound_ = true;
    pending_.erase(0, end + 1);
    return std::move(recording.submitted);
  }

  // True once the plug-in has bound the framework (the double saw its InitASFramework).
  bool bound() const { return bound_; }

 private:
  std::u16string path_;
  bool bound_ = false;
  UniqueFile file_;
  std::string pending_;
};

// The item's type attribute, then its envelope line by line.
void PrintReport(const doubles::AscoreSubmitted& item) {
  std::string type = "(none)";
  std::string content;
  for (const auto& attribute : item.attributes) {
    if (attribute.name == "as.report.attr.type") type = attribute.text;
    if (attribute.name == "as.report.attr.content") content = attribute.text;
  }
  // The framework is handed the text with its terminating zero.
  if (!content.empty() && content.back() == '\0') content.pop_back();
  Print("  report type=" + type);
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Print("    " + line);
    start = end + 1;
  }
}

enum class Outcome { kReported, kWhitelisted, kSwitchedOff, kRejected, kHeld, kUnexpected, kCount };

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kReported:
      return "reported";
    case Outcome::kWhitelisted:
      return "whitelisted";
    case Outcome::kSwitchedOff:
      return "switched off";
    case Outcome::kRejected:
      return "rejected";
    case Outcome::kHeld:
      return "held";
    case Outcome::kUnexpected:
    case Outcome::kCount:
      break;
  }
  return "unexpected result";
}

// switch_on is the word of the record's kind as it stood when it was sent;
// bound tells whether the plug-in had bound the framework by the end of the
// call. While none is bound the plug-in holds every report it builds.
// failing tells whether the plug-in has said that it cannot use the framework
// (or find the installation). Until it is bound the plug-in holds every report
// it builds; only an action that was to be reported tries the binding.
Outcome Classify(DWORD result, bool switch_on, std::size_t new_items, bool bound, bool failing) {
  if (result == 0) return Outcome::kRejected;
  if (result != 1) return Outcome::kUnexpected;
  if (!switch_on) return Outcome::kSwitchedOff;
  if (new_items > 0) return Outcome::kReported;
  return !bound && failing ? Outcome::kHeld : Outcome::kWhitelisted;
}

// The message of a log line, without its "[date time][LEVEL] " prefix.
std::u16string MessageOf(const std::u16string& line) {
  const std::u16string level_and_message = testing::LevelAndMessage(line);
  const std::size_t space = level_and_message.find(u' ');
  return space == std::u16string::npos ? level_and_message : level_and_message.substr(space + 1);
}

// A line of the plug-in's about a companion module or the installation directory.
bool IsCompanionLine(const std::u16string& message) {
  for (const char16_t* start : {u"Cannot use ", u"No installation directory", u"Loaded ", u"Installation directory ",
                                u"Submitted ", u"加载"}) {
    if (message.rfind(start, 0) == 0) return true;
  }
  return false;
}

// What ties a report to its action: the envelope's module and the record's pid.
struct ReportKey {
  std::string module;
  std::string pid;  // empty for a record without one
};

ReportKey KeyOfAction(const Action& action) {
  if (action.kind() == ActionKind::kSocket) {
    const SocketRecord& r = action.socket();
    return {"network_socket", r.size >= kSocketRecordSizeWithPid ? std::to_string(r.process_id) : ""};
  }
  const DnsRecord& r = action.dns();
  return {"network_dns", r.size >= kDnsRecordSizeWithPid ? std::to_string(r.process_id) : ""};
}

ReportKey KeyOfItem(const doubles::AscoreSubmitted& item) {
  if (item.attributes.size() < 6) return {};
  Json::Value content;
  Json::Reader reader;
  if (!reader.parse(item.attributes[5].text.c_str(), content, false) || !content.isObject()) return {};
  const Json::Value& record = content["logdata"][0u];
  return {content.get("module", "").asString(), record.isObject() ? record.get("pid", "").asString() : ""};
}

bool SameAction(const ReportKey& a, const ReportKey& b) {
  return a.module == b.module && (a.pid.empty() || b.pid.empty() || a.pid == b.pid);
}

struct HeldAction;
int JudgeHeld(const HeldAction& held, const char* outcome);
std::string Mismatch(const HeldAction& held, const char* outcome);

// An action whose report the plug-in held, waiting for it to be submitted.
struct HeldAction {
  std::size_t line = 0;
  ReportKey key;
  std::string expect;  // the line's expected outcome, judged once it is known
};

// 1 when the held action's outcome, now known, is not the one its line expects.
int JudgeHeld(const HeldAction& held, const char* outcome) {
  return !held.expect.empty() && held.expect != outcome ? 1 : 0;
}

std::string Mismatch(const HeldAction& held, const char* outcome) {
  return JudgeHeld(held, outcome) ? " (MISMATCH: expected " + held.expect + ")" : "";
}

std::string SwitchState(const testing::AgentSharedBlock& block) {
  return "socket=" + std::to_string(block.Socket()) + " dns=" + std::to_string(block.Dns());
}

// Writes the whitelist file and sets its change events; returns what was done.
std::string InstallWhitelist(const WhitelistStep& step, const std::u16string& install_dir,
                             bool plugin_started, const testing::ChangeEvents& events) {
  if (install_dir.empty()) {
    return "not written: no installation directory (--no-install and no App Paths value)";
  }
  DWORD waited = 0;
  bool could_look = false;
  // A reload still to come would read the file while it is being replaced.
  if (plugin_started && !events.WaitTaken(kReloadTimeoutMs, 0, &waited, &could_look) && could_look) {
    return "not written: the plug-in has not taken the last signal within " +
           std::to_string(kReloadTimeoutMs) + " ms";
  }
  const std::u16string folder = testing::FolderOf(agent::kWhitelistFile);
  if (const DWORD error = testing::MakeDirectory(install_dir + u"\\" + folder)) {
    return "not written: cannot make " + U8(folder) + ": " + ErrorText(error);
  }
  const std::string cipher = testing::WhitelistCipherText(step.text);
  const std::u16string path = install_dir + u"\\" + agent::kWhitelistFile;
  if (const DWORD error = testing::ReplaceFileBytes(path, cipher, kWhitelistWriteAttempts)) {
    return "not written: " + ErrorText(error);
  }
  std::string done = "wrote " + U8(agent::kWhitelistFile) + " (" + std::to_string(cipher.size()) + " bytes)";
  if (step.signal == ChangeSignal::kNone) return done + ", no signal";
  events.Signal(step.signal == ChangeSignal::kIp || step.signal == ChangeSignal::kBoth,
                step.signal == ChangeSignal::kDomain || step.signal == ChangeSignal::kBoth);
  done += ", signalled " + std::string(ChangeSignalName(step.signal));
  if (!plugin_started) return done + "; the plug-in starts at the first action and reads the file then";
  const bool taken = events.WaitTaken(kReloadTimeoutMs, kReloadFallbackMs, &waited, &could_look);
  if (!could_look) {
    return done + ", waited " + std::to_string(waited) + " ms (the events' state cannot be read)";
  }
  if (!taken) return done + ", not taken within " + std::to_string(kReloadTimeoutMs) + " ms";
  Sleep(kReloadSettleMs);
  return done + ", taken by the plug-in after " + std::to_string(waited) + " ms";
}

int Run(const Options& options) {
  std::vector<std::string> lines;
  const std::u16string actions_path = FullPath(options.actions);
  if (!ReadLines(actions_path, &lines)) {
    PrintError("cannot read the actions file " + U8(actions_path));
    return kExitSetupFailed;
  }
  const std::u16string dll = FullPath(
      options.dll.empty() ? DirectoryOf(ExecutablePath()) + u"\\HaldenEntNetLogPlugin.dll" : options.dll);
  if (!IsFile(dll)) {
    PrintError("no plug-in at " + U8(dll));
    return kExitSetupFailed;
  }

  // The agent's process has the sockets library running before any plug-in
  // converts an address.
  WinsockSession winsock;

  // The same access list as the plug-in's own: system and administrators only.
  testing::AgentSharedBlock block;
  if (const DWORD error = block.Create(testing::kSystemAndAdministratorsOnly)) {
    PrintError("cannot create the shared block: " + ErrorText(error));
    return kExitSetupFailed;
  }
  block.SetSocket(1);
  block.SetDns(1);
  Print(std::string("sim: shared block ") + (block.existed() ? "opened (it existed already)" : "created") +
        ", " + SwitchState(block));

  testing::ChangeEvents change_events;
  if (const DWORD error = change_events.Create()) {
    PrintError("cannot create the whitelist's change events: " + ErrorText(error));
    return kExitSetupFailed;
  }
  Print(std::string("sim: whitelist change events ") +
        (change_events.existed() ? "opened (they existed already)" : "created"));

  // Saved before it is set, put back as it was at the end of the run.
  std::optional<testing::AppPathsOverride> install_value;
  std::u16string install_dir;
  if (!options.no_install) {
    const std::u16string dir = FullPath(options.install_dir.empty() ? DirectoryOf(dll) : options.install_dir);
    install_dir = dir;
    if (!IsDirectory(dir)) {
      PrintError("the installation directory " + U8(dir) + " does not exist");
      return kExitSetupFailed;
    }
    install_value.emplace();
    if (const DWORD error = testing::SetAppPathsValue(dir)) {
      PrintError("cannot set the App Paths value: " + ErrorText(error));
      return kExitSetupFailed;
    }
    Print("sim: installation directory " + U8(dir));
    if (!IsFile(dir + u"\\" + agent::kMarkerFile)) {
      Print("sim: warning: no " + U8(agent::kMarkerFile) +
            " there; the plug-in will find no installation directory");
    }
  } else {
    install_dir = testing::ReadAppPathsValue().value_or(u"");
    Print("sim: registry left as it is (--no-install), installation directory " +
          (install_dir.empty() ? std::string("unknown") : U8(install_dir)));
  }
  if (!install_dir.empty() && !IsFile(install_dir + u"\\" + agent::kFrameworkModule)) {
    Print("sim: warning: no " + U8(agent::kFrameworkModule) +
          " there; nothing can be reported, so every accepted action is held");
  }
  if (!install_dir.empty() && !IsFile(install_dir + u"\\" + agent::kGuidModule)) {
    Print("sim: warning: no " + U8(agent::kGuidModule) + " there; the plug-in gets no process GUIDs");
  }

  // The framework double appends what it is handed to this file; a fresh one per run.
  const std::u16string recording_path =
      !options.record.empty() ? FullPath(options.record)
                              : (install_dir.empty() ? DirectoryOf(dll) : install_dir) + u"\\" + kRecordingName;
  // Made empty now: a recording there is this run's, and only a run that
  // got this far makes one.
  UniqueFile recording(CreateFileW(AsWide(recording_path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!recording) {
    PrintError("cannot make the recording " + U8(recording_path) + ": " + ErrorText(GetLastError()));
    return kExitSetupFailed;
  }
  recording.reset();
  if (!SetEnvironmentVariableW(AsWide(AsciiToUtf16(doubles::kAscoreRecordVariable)),
                               AsWide(recording_path))) {
    PrintError("cannot set " + std::string(doubles::kAscoreRecordVariable) + ": " + ErrorText(GetLastError()));
    return kExitSetupFailed;
  }
  ReportRecording reports(recording_path);
  Print("sim: reports recorded by the framework double in " + U8(recording_path));

  const std::u16string log_path = DiagnosticLogPath();
  LogFollower log(log_path);
  // Loaded as the agent does: by full path, its dependencies only from its own
  // directory and System32.
  testing::PluginModule plugin;
  FlushOutput();
  if (const DWORD error = plugin.Load(dll)) {
    PrintError("cannot load " + U8(dll) + ": " + ErrorText(error));
    return kExitSetupFailed;
  }
  if (!plugin.notify() || !plugin.old_log()) {
    PrintError(U8(dll) + " lacks the export at ordinal " +
               std::to_string(plugin.notify() ? agent::kOldLogOrdinal : agent::kNotifyOrdinal));
    return kExitSetupFailed;
  }
  Print("sim: loaded " + U8(dll));
  FlushOutput();
  Print("sim: IsNeedWriteOldNetLog -> " + std::to_string(plugin.old_log()()));

  int actions = 0, malformed = 0, mismatched = 0;
  int counts[static_cast<int>(Outcome::kCount)] = {};
  // Actions whose reports are held, oldest first, and how many arrived later.
  std::vector<HeldAction> waiting;
  int submitted_later = 0;
  // How many of the plug-in's log lines were looked at, and whether one said
  // that the framework cannot be bound.
  std::size_t messages_seen = 0;
  bool failing = false;
  bool plugin_started = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Every line the last one added, before the log may be cut.
    log.Poll();
    FlushOutput();
    const std::string prefix = "line " + std::to_string(i + 1) + ": ";
    const ParsedLine parsed = ParseActionLine(lines[i]);
    switch (parsed.kind) {
      case ParsedLine::Kind::kBlank:
        break;
      case ParsedLine::Kind::kMalformed:
        ++malformed;
        Print(prefix + parsed.error);
        break;
      case ParsedLine::Kind::kSwitch:
        if (parsed.switches.socket) block.SetSocket(*parsed.switches.socket);
        if (parsed.switches.dns) block.SetDns(*parsed.switches.dns);
        Print(prefix + "switch -> " + SwitchState(block));
        break;
      case ParsedLine::Kind::kWait:
        Sleep(parsed.wait_ms);
        Print(prefix + "wait -> " + std::to_string(parsed.wait_ms) + " ms");
        break;
      case ParsedLine::Kind::kWhitelist:
        Print(prefix + "whitelist -> " +
              InstallWhitelist(parsed.whitelist, install_dir, plugin_started, change_events));
        break;
      case ParsedLine::Kind::kAction: {
        ++actions;
        std::uint32_t leading = 0;
        std::memcpy(&leading, parsed.action->record(), sizeof leading);
        const ActionKind kind = ClassifyAction(leading);
        const bool switch_on = kind == ActionKind::kSocket ? block.Socket() != 0
                               : kind == ActionKind::kDns  ? block.Dns() != 0
                                                           : true;
        plugin_started = true;
        const DWORD result = plugin.notify()(0, parsed.action->record());
        std::vector<doubles::AscoreSubmitted> items = reports.TakeNew();
        // Held reports arrive first, in the order they were made, once the
        // framework is bound; whatever is left is this action's own.
        std::vector<std::pair<HeldAction, doubles::AscoreSubmitted>> released;
        std::vector<HeldAction> whitelisted_after_all;
        if (!waiting.empty() && reports.bound()) {
          while (!items.empty() && !waiting.empty()) {
            const ReportKey key = KeyOfItem(items.front());
            auto match = waiting.begin();
            while (match != waiting.end() && !SameAction(match->key, key)) ++match;
            if (match == waiting.end()) break;
            // Held actions before it sent no report: the whitelist dropped them.
            for (auto skipped = waiting.begin(); skipped != match; ++skipped) {
              whitelisted_after_all.push_back(*skipped);
            }
            released.emplace_back(*match, std::move(items.front()));
            items.erase(items.begin());
            waiting.erase(waiting.begin(), match + 1);
          }
          for (const HeldAction& rest : waiting) whitelisted_after_all.push_back(rest);
          waiting.clear();
        }
        // The plug-in's companion lines of this call, and whether it cannot bind the framework.
        std::vector<std::u16string> companion_lines;
        // Looked at only while no framework is bound or held reports wait.
        if ((!reports.bound() && items.empty()) || released.size() > 0 || !whitelisted_after_all.empty()) {
          log.Poll();
          const std::vector<std::u16string>& lines_so_far = log.lines();
          for (; messages_seen < lines_so_far.size(); ++messages_seen) {
            const std::u16string message = MessageOf(lines_so_far[messages_seen]);
            if (!IsCompanionLine(message)) continue;
            companion_lines.push_back(message);
            if (message.rfind(u"Cannot use ", 0) == 0 || message.rfind(u"No installation directory", 0) == 0) {
              failing = failing || message.find(agent::kGuidModule) == std::u16string::npos;
            }
          }
        }
        const Outcome outcome = Classify(result, switch_on, items.size(), reports.bound(), failing);
        ++counts[static_cast<int>(outcome)];
        std::string expectation;
        if (outcome == Outcome::kHeld) {
          // Held or dropped by the whitelist: known only once a framework is bound.
          waiting.push_back({i + 1, KeyOfAction(*parsed.action), parsed.expect});
        } else if (!parsed.expect.empty() && parsed.expect != OutcomeName(outcome)) {
          ++mismatched;
          expectation = " (MISMATCH: expected " + parsed.expect + ")";
        }
        for (const auto& [held, item] : released) {
          ++submitted_later;
          mismatched += JudgeHeld(held, "held");
          Print("line " + std::to_string(held.line) + ": held report submitted now" + Mismatch(held, "held"));
          PrintReport(item);
        }
        for (const HeldAction& held : whitelisted_after_all) {
          --counts[static_cast<int>(Outcome::kHeld)];
          ++counts[static_cast<int>(Outcome::kWhitelisted)];
          mismatched += JudgeHeld(held, "whitelisted");
          Print("line " + std::to_string(held.line) +
                ": whitelisted after all (no held report of it was submitted)" + Mismatch(held, "whitelisted"));
        }
        Print(prefix + parsed.action->Describe() + " -> result " + std::to_string(result) + ", " +
              OutcomeName(outcome) + expectation);
        for (const std::u16string& message : companion_lines) Print("  plug-in: " + U8(message));
        if (actions % kProgressEvery == 0) {
          FlushOutput();
          std::fprintf(stderr, "agent-sim: %d actions played, line %zu of %zu\n", actions, i + 1, lines.size());
        }
        for (const auto& item : items) PrintReport(item);
        break;
      }
    }
  }

  // Held to the end: no trusted framework was ever bound.
  for (const HeldAction& held : waiting) mismatched += JudgeHeld(held, "held");
  std::string summary = "summary: " + std::to_string(actions) + " actions: " +
                        std::to_string(counts[static_cast<int>(Outcome::kReported)]) + " reported, " +
                        std::to_string(counts[static_cast<int>(Outcome::kWhitelisted)]) + " whitelisted, " +
                        std::to_string(counts[static_cast<int>(Outcome::kSwitchedOff)]) + " switched off, " +
                        std::to_string(counts[static_cast<int>(Outcome::kRejected)]) + " rejected, " +
                        std::to_string(counts[static_cast<int>(Outcome::kHeld)]) + " held (" +
                        std::to_string(submitted_later) + " submitted later), ";
  if (counts[static_cast<int>(Outcome::kUnexpected)] > 0) {
    summary += std::to_string(counts[static_cast<int>(Outcome::kUnexpected)]) + " unexpected results, ";
  }
  if (mismatched > 0) summary += std::to_string(mismatched) + " not as expected, ";
  Print(summary + std::to_string(malformed) + " malformed lines");
  // Whole lines, and one being written when the run ended.
  log.Poll();
  std::vector<std::u16string> new_lines = log.lines();
  const std::u16string partial = log.rest();
  if (!partial.empty()) new_lines.push_back(partial);
  Print("sim: diagnostic log " + (log_path.empty() ? std::string("(no path)") : U8(log_path)) + ": " +
        std::to_string(new_lines.size()) + " new lines");
  if (log.cuts_in_place() > 0) {
    Print("sim: the diagnostic log was cut back to its byte-order mark " + std::to_string(log.cuts_in_place()) +
          " time(s) during the run; the lines are counted across each cut, except those the action at the "
          "cut wrote before it");
  }
  if (log.files_replaced() > 0) {
    Print("sim: the diagnostic log was renamed away and begun anew " + std::to_string(log.files_replaced()) +
          " time(s) during the run; the lines are counted across each (the old file read to its end)");
  }
  for (const auto& line : new_lines) Print("log: " + U8(line));

  // Unloading runs the plug-in's teardown, which waits for its worker thread.
  FlushOutput();
  const ULONGLONG unload_start = GetTickCount64();
  plugin.Unload();
  Print("sim: plug-in unloaded after " + std::to_string(GetTickCount64() - unload_start) + " ms");
  // What its teardown wrote, such as the count of reports still held.
  {
    log.Poll();
    const std::vector<std::u16string>& all = log.lines();
    const std::size_t printed = new_lines.size() - (partial.empty() ? 0 : 1);
    for (std::size_t i = printed; i < all.size(); ++i) {
      if (!partial.empty() && i == printed && all[i].rfind(partial, 0) == 0) continue;
      Print("log: " + U8(all[i]));
    }
  }
  const std::string restored = install_value ? install_value->Restore() : std::string();
  if (!restored.empty()) Print("sim: " + restored);
  // A watcher thread that outlived the unload keeps running in the process.
  FlushOutput();
  return options.strict && (mismatched > 0 || malformed > 0) ? kExitMismatch : kExitDone;
}

}  // namespace
}  // namespace halden::sim

int wmain(int argc, wchar_t** argv) {
  try {
    _setmode(_fileno(stdout), _O_BINARY);
    // A console, or /dev/null under Wine, is a character device, to which the
    // runtime would otherwise write unbuffered: a system call per byte.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    SetConsoleOutputCP(CP_UTF8);
    halden::sim::Options options;
    std::string error;
    if (!halden::sim::ParseOptions(argc, argv, &options, &error)) {
      if (!error.empty()) halden::sim::PrintError(error);
      std::fputs(halden::sim::kUsage, error.empty() ? stdout : stderr);
      return error.empty() ? halden::sim::kExitDone : halden::sim::kExitUsage;
    }
    return halden::sim::Run(options);
  } catch (const std::exception& e) {
    halden::sim::PrintError(std::string("stopped: ") + e.what());
  } catch (...) {
    halden::sim::PrintError("stopped by an unknown failure");
  }
  return halden::sim::kExitSetupFailed;
}
