// Loads the DLL, calls IsNeedWriteOldNetLog (ordinal 2) and unloads it, again
// and again, as an agent that reloads its plug-ins would. A runtime that keeps
// a TLS slot per load runs the process out of its 1,088 slots and aborts it
// after about 1,100 cycles; so the free slots are counted before and after, and
// a single slot kept by any cycle fails the run long before that.
//   plugin_load_cycles [CYCLES]   (or HALDEN_LOAD_CYCLES; default 300)
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "agent/plugin_module_win.h"
#include "common/win32.h"
#include "halden_test_paths.h"

namespace {

constexpr unsigned long kDefaultCycles = 300;

unsigned long CyclesWanted(int argc, char** argv) {
  const char* text = argc >= 2 ? argv[1] : std::getenv("HALDEN_LOAD_CYCLES");
  if (!text || !*text) return kDefaultCycles;
  char* end = nullptr;
  const unsigned long cycles = std::strtoul(text, &end, 10);
  return *end == 0 && cycles > 0 ? cycles : 0;
}

// How many TLS slots this process could still take: all are taken, then freed.
std::size_t FreeTlsSlots() {
  std::vector<DWORD> taken;
  for (DWORD index; (index = TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(index);
  for (DWORD index : taken) TlsFree(index);
  return taken.size();
}

// One load, call and unload; false (with the reason printed) when any step fails.
bool Cycle(unsigned long number) {
  halden::testing::PluginModule plugin;
  if (const DWORD error = plugin.Load(halden::test_paths::kPluginDll, halden::testing::PluginSearch::kDefault)) {
    std::printf("cycle %lu: LoadLibraryW failed (%lu)\n", number, error);
    return false;
  }
  const int answer = plugin.old_log() ? static_cast<int>(plugin.old_log()()) : -1;
  if (!plugin.Unload()) {
    std::printf("cycle %lu: FreeLibrary failed (%lu)\n", number, GetLastError());
    return false;
  }
  if (answer != 1) {
    std::printf("cycle %lu: ordinal 2 gave %d, not 1\n", number, answer);
    return false;
  }
  // Nothing else holds the DLL: each cycle must really unmap it.
  if (GetModuleHandleW(halden::AsWide(halden::test_paths::kPluginDll))) {
    std::printf("cycle %lu: the DLL is still loaded after FreeLibrary\n", number);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned long cycles = CyclesWanted(argc, argv);
  if (cycles == 0) {
    std::fprintf(stderr, "usage: plugin_load_cycles [CYCLES > 0]\n");
    return 2;
  }
  // The first load may bring in system DLLs that stay; count from after it.
  if (!Cycle(1)) return 1;
  const std::size_t slots_before = FreeTlsSlots();
  for (unsigned long i = 2; i <= cycles; ++i) {
    if (!Cycle(i)) return 1;
  }
  const std::size_t slots_after = FreeTlsSlots();
  std::printf("free TLS slots: %zu after the first cycle, %zu after the last\n", slots_before, slots_after);
  if (slots_after < slots_before) {
    std::printf("the cycles kept %zu TLS slots\n", slots_before - slots_after);
    return 1;
  }
  std::printf("load cycles: %lu of %lu, each loaded, answered 1 and unloaded\n", cycles, cycles);
  return 0;
}
