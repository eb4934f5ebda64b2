// Loads the DLL, sends it one action (which starts its worker thread) and
// unloads it, over and over: the agent may unload the plug-in at any moment.
// Any fault ends the process before its last line.
// usage: unload_loop.exe DLL [CYCLES] [BUSY_THREADS]
//   CYCLES defaults to HALDEN_UNLOAD_CYCLES or 300; BUSY_THREADS spinning
//   threads keep the CPUs it may use oversubscribed meanwhile.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <thread>
#include <vector>

#include "agent/change_events_win.h"
#include "agent/plugin_module_win.h"
#include "common/win32.h"

namespace {

using halden::testing::PluginModule;
using halden::testing::PluginSearch;
// Every so many cycles the watcher is given time to open the change events,
// so that unloads also find it in its waiting phase.
constexpr int kWaitingPhaseEvery = 50;
constexpr DWORD kOpeningPhaseMs = 1200;

int Cycles(int argc, wchar_t** argv) {
  if (argc > 2) return _wtoi(argv[2]);
  wchar_t value[32];
  const DWORD n = GetEnvironmentVariableW(L"HALDEN_UNLOAD_CYCLES", value, 32);
  return n > 0 && n < 32 ? _wtoi(value) : 300;
}

double Ms(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency) {
  return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: unload_loop.exe DLL [CYCLES] [BUSY_THREADS]\n");
    return 2;
  }
  const int cycles = Cycles(argc, argv);
  const int busy = argc > 3 ? _wtoi(argv[3]) : 0;

  std::atomic<bool> done{false};
  std::vector<std::thread> spinners;
  for (int i = 0; i < busy; ++i) {
    spinners.emplace_back([&done] {
      volatile std::uint64_t n = 0;
      while (!done.load(std::memory_order_relaxed)) ++n;
    });
  }
  // The writer's events, so that the watcher can reach its waiting phase.
  halden::testing::ChangeEvents events;
  events.Create();

  // A socket record; without the agent's shared block both kinds read as
  // switched off, so the action ends after Init without a line or a report.
  std::uint8_t record[56] = {56};

  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  double worst_ms = 0;
  double total_ms = 0;
  int failures = 0;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    PluginModule plugin;
    if (const DWORD error = plugin.Load(halden::AsUtf16(argv[1]), PluginSearch::kAlteredSearchPath)) {
      std::fprintf(stderr, "cycle %d: LoadLibrary failed, error %lu\n", cycle, error);
      ++failures;
      break;
    }
    if (!plugin.notify() || plugin.Notify(record) != 1) {
      std::fprintf(stderr, "cycle %d: VistrelNotify missing or not 1\n", cycle);
      ++failures;
    }
    if (cycle % kWaitingPhaseEvery == 0) Sleep(kOpeningPhaseMs);
    LARGE_INTEGER before, after;
    QueryPerformanceCounter(&before);
    plugin.Unload();
    QueryPerformanceCounter(&after);
    const double ms = Ms(before, after, frequency);
    total_ms += ms;
    if (ms > worst_ms) worst_ms = ms;
  }
  done.store(true);
  for (auto& t : spinners) t.join();
  std::printf("unload loop: %d cycles, %d busy threads, %d failures, unload mean %.2f ms, worst %.1f ms\n",
              cycles, busy, failures, total_ms / cycles, worst_ms);
  if (failures == 0) std::printf("unload loop: all cycles done\n");
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
