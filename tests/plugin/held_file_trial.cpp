// A measurement, run by hand (not a test): ASCore.dll held open with share
// mode 0 by another process's handle for a while, with 100 actions a second,
// then let go. Prints how many actions were made, how many reports the
// framework received in the end, and how long after the release the first
// report arrived.
//   wine held_file_trial.exe DLL [HELD_SECONDS] [AFTER_SECONDS]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent/agent_install_win.h"
#include "agent/plugin_module_win.h"
#include "agent/record_builder.h"
#include "common/agent_contract.h"
#include "common/text.h"
#include "common/win32.h"

using namespace halden;
using namespace halden::testing;

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: held_file_trial DLL [HELD_SECONDS] [AFTER_SECONDS]\n");
    return 2;
  }
  const std::u16string dll = AsUtf16(argv[1]);
  const DWORD held_ms = (argc > 2 ? std::wcstoul(argv[2], nullptr, 10) : 10) * 1000;
  const DWORD after_ms = (argc > 3 ? std::wcstoul(argv[3], nullptr, 10) : 10) * 1000;
  constexpr DWORD kActionEveryMs = 10;

  AgentInstall agent;
  agent.SetSwitches(1, 1);
  agent.CreateEvents();
  agent.WriteWhitelist("{}");
  HANDLE held = CreateFileW(AsWide(agent.Path(agent::kFrameworkModule)), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot hold ASCore.dll: %lu\n", GetLastError());
    return 1;
  }
  PluginModule plugin;
  if (const DWORD error = plugin.Load(dll)) {
    std::fprintf(stderr, "cannot load the plug-in: %lu\n", error);
    return 1;
  }
  TextStore store;
  std::uint32_t sent = 0;
  const auto send = [&] {
    SocketAction socket;
    socket.remote = u"10.0.0.77:443";
    socket.pid = 1000 + sent;
    const SocketRecord record = socket.Build(store);
    plugin.Notify(&record);
    ++sent;
  };
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < held_ms) {
    send();
    Sleep(kActionEveryMs);
  }
  const std::uint32_t sent_while_held = sent;
  CloseHandle(held);
  const DWORD released = GetTickCount();
  long first_ms = -1;
  while (GetTickCount() - released < after_ms) {
    send();
    if (first_ms < 0 && !agent.FrameworkRecording().submitted.empty()) {
      first_ms = static_cast<long>(GetTickCount() - released);
    }
    Sleep(kActionEveryMs);
  }
  plugin.Unload();
  const std::size_t received = agent.FrameworkRecording().submitted.size();
  std::printf("held %lu ms, then %lu ms more: %u actions (%u while held), %zu reports received, %ld lost; "
              "first report %ld ms after the release\n",
              held_ms, after_ms, sent, sent_while_held, received, static_cast<long>(sent) - static_cast<long>(received),
              first_ms);
  return 0;
}
