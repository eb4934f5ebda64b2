// Loads the DLL, calls IsNeedWriteOldNetLog (ordinal 2) and unloads it, again
// and again, as an agent that reloads its plug-ins would. A runtime that keeps
// something per load (a TLS slot, an exception key) runs the process out of it
// after about 1,088 cycles and aborts it.
//   plugin_load_cycles [CYCLES]   (or HALDEN_LOAD_CYCLES; default 1,200)
#include <cstdio>
#include <cstdlib>

#include "common/win32.h"

namespace {

constexpr unsigned long kDefaultCycles = 1200;

unsigned long CyclesWanted(int argc, char** argv) {
  const char* text = argc >= 2 ? argv[1] : std::getenv("HALDEN_LOAD_CYCLES");
  if (!text || !*text) return kDefaultCycles;
  char* end = nullptr;
  const unsigned long cycles = std::strtoul(text, &end, 10);
  return *end == 0 && cycles > 0 ? cycles : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned long cycles = CyclesWanted(argc, argv);
  if (cycles == 0) {
    std::fprintf(stderr, "usage: plugin_load_cycles [CYCLES > 0]\n");
    return 2;
  }
  using IsNeedWriteOldNetLogFunction = int(WINAPI*)();
  for (unsigned long i = 0; i < cycles; ++i) {
    HMODULE module = LoadLibraryW(HALDEN_PLUGIN_DLL);
    if (!module) {
      std::printf("cycle %lu: LoadLibraryW failed (%lu)\n", i + 1, GetLastError());
      return 1;
    }
    const auto is_need_write_old_net_log = reinterpret_cast<IsNeedWriteOldNetLogFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, MAKEINTRESOURCEA(2))));
    const int answer = is_need_write_old_net_log ? is_need_write_old_net_log() : -1;
    if (!FreeLibrary(module)) {
      std::printf("cycle %lu: FreeLibrary failed (%lu)\n", i + 1, GetLastError());
      return 1;
    }
    if (answer != 1) {
      std::printf("cycle %lu: ordinal 2 gave %d, not 1\n", i + 1, answer);
      return 1;
    }
    // Nothing else holds the DLL: each cycle must really unmap it.
    if (GetModuleHandleW(HALDEN_PLUGIN_DLL)) {
      std::printf("cycle %lu: the DLL is still loaded after FreeLibrary\n", i + 1);
      return 1;
    }
  }
  std::printf("load cycles: %lu of %lu, each loaded, answered 1 and unloaded\n", cycles, cycles);
  return 0;
}
