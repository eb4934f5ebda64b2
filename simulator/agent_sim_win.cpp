// agent-sim: plays the agent's network monitor for HaldenEntNetLogPlugin.dll.
// It prepares the machine as the agent does, loads the plug-in, sends it one
// action record per line of an actions file and prints what it sent and what
// came back. Usage and the file format: simulator/README.md.
#include <winsock2.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "action_line.h"
#include "common/text.h"
#include "common/win32.h"
#include "sim_machine_win.h"

namespace halden::sim {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitSetupFailed = 1;
constexpr int kExitUsage = 2;

// The plug-in's exports, as the agent's monitor calls them.
using VistrelNotifyFn = DWORD(WINAPI*)(DWORD ignored, const void* record);
using IsNeedWriteOldNetLogFn = DWORD(WINAPI*)();

void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // Keep the order of the lines even when the plug-in takes the process down.
  std::fflush(stdout);
}

void PrintError(const std::string& line) {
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
};

constexpr char kUsage[] =
    "usage: agent-sim [--dll PATH] [--install-dir DIR | --no-install] ACTIONS_FILE\n"
    "  --dll PATH         the plug-in to load (default: HaldenEntNetLogPlugin.dll next to agent-sim)\n"
    "  --install-dir DIR  set the agent's App Paths value \"Path\" to DIR for the run\n"
    "                     (default: the plug-in's directory)\n"
    "  --no-install       leave the registry as it is\n";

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
    } else if (arg == u"--no-install") {
      options->no_install = true;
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
  std::string text = ReadWholeFile(path);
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

class PluginModule {
 public:
  PluginModule() = default;
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;
  ~PluginModule() { Free(); }

  // Loads as the agent does: by full path, its dependencies only from its own
  // directory and System32. Returns the Win32 error code, 0 on success.
  DWORD Load(const std::u16string& path) {
    module_ = LoadLibraryExW(AsWide(path), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module_) return GetLastError();
    notify_ = reinterpret_cast<VistrelNotifyFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(1))));
    old_log_ = reinterpret_cast<IsNeedWriteOldNetLogFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(2))));
    return 0;
  }
  void Free() {
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
    notify_ = nullptr;
    old_log_ = nullptr;
  }
  VistrelNotifyFn notify() const { return notify_; }
  IsNeedWriteOldNetLogFn old_log() const { return old_log_; }

 private:
  HMODULE module_ = nullptr;
  VistrelNotifyFn notify_ = nullptr;
  IsNeedWriteOldNetLogFn old_log_ = nullptr;
};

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

std::string SwitchState(const SimulatedSharedBlock& block) {
  return "socket=" + std::to_string(block.Socket()) + " dns=" + std::to_string(block.Dns());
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

  SimulatedSharedBlock block;
  bool existed = false;
  if (const DWORD error = block.Create(&existed)) {
    PrintError("cannot create the shared block: " + ErrorText(error));
    return kExitSetupFailed;
  }
  block.SetSocket(1);
  block.SetDns(1);
  Print(std::string("sim: shared block ") + (existed ? "opened (it existed already)" : "created") +
        ", " + SwitchState(block));

  InstallDirValue install_value;
  if (!options.no_install) {
    const std::u16string dir = FullPath(options.install_dir.empty() ? DirectoryOf(dll) : options.install_dir);
    if (!IsDirectory(dir)) {
      PrintError("the installation directory " + U8(dir) + " does not exist");
      return kExitSetupFailed;
    }
    if (const DWORD error = install_value.Set(dir)) {
      PrintError("cannot set the App Paths value: " + ErrorText(error));
      return kExitSetupFailed;
    }
    Print("sim: installation directory " + U8(dir));
    if (!IsFile(dir + u"\\safelive.dll")) {
      Print("sim: warning: no safelive.dll there; the plug-in will find no installation directory");
    }
  } else {
    Print("sim: registry left as it is (--no-install)");
  }

  DiagnosticLogTail log;
  PluginModule plugin;
  if (const DWORD error = plugin.Load(dll)) {
    PrintError("cannot load " + U8(dll) + ": " + ErrorText(error));
    return kExitSetupFailed;
  }
  if (!plugin.notify() || !plugin.old_log()) {
    PrintError(U8(dll) + " lacks the export at ordinal " + (plugin.notify() ? "2" : "1"));
    return kExitSetupFailed;
  }
  Print("sim: loaded " + U8(dll));
  Print("sim: IsNeedWriteOldNetLog -> " + std::to_string(plugin.old_log()()));

  int actions = 0, ones = 0, zeros = 0, malformed = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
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
      case ParsedLine::Kind::kAction: {
        ++actions;
        const DWORD result = plugin.notify()(0, parsed.action->record());
        if (result == 1) ++ones;
        if (result == 0) ++zeros;
        Print(prefix + parsed.action->Describe() + " -> result " + std::to_string(result));
        break;
      }
    }
  }

  Print("summary: " + std::to_string(actions) + " actions, " + std::to_string(ones) + " result 1, " +
        std::to_string(zeros) + " result 0, " + std::to_string(malformed) + " malformed");
  const std::vector<std::u16string> new_lines = log.NewLines();
  Print("sim: diagnostic log " + (log.path().empty() ? std::string("(no path)") : U8(log.path())) +
        ": " + std::to_string(new_lines.size()) + " new lines");
  for (const auto& line : new_lines) Print("log: " + U8(line));

  // Unloading runs the plug-in's teardown, which waits for its worker thread.
  const ULONGLONG unload_start = GetTickCount64();
  plugin.Free();
  Print("sim: plug-in unloaded after " + std::to_string(GetTickCount64() - unload_start) + " ms");
  const std::string restored = install_value.Restore();
  if (!restored.empty()) Print("sim: " + restored);
  return kExitDone;
}

}  // namespace
}  // namespace halden::sim

int wmain(int argc, wchar_t** argv) {
  try {
    _setmode(_fileno(stdout), _O_BINARY);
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
