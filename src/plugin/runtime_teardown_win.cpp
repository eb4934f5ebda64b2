// What the statically linked runtime takes per load and never gives back,
// given back at unload, so that an agent can load and unload the plug-in any
// number of times in one process.
//
// The runtime's emulated TLS (thread_local, and the exception runtime's
// per-thread record behind every throw, catch and std::uncaught_exception)
// takes a TlsAlloc slot on its first use in a module and never frees it. A
// process has 1,088 slots: ~1,100 loads that each threw once, or that each
// flushed std::cerr at unload (jsoncpp brings in <iostream>, and the sentry of
// a unit-buffered stream asks std::uncaught_exception), abort the process.
//
// The DLL is linked with --wrap for the runtime's TlsAlloc and TlsFree (see
// src/CMakeLists.txt), so that every slot it takes is recorded; the unload
// sequence (unload_sequence_win.cpp) frees the slots still held as its last step.
#include "plugin/runtime_teardown_win.h"

#include <atomic>

#include "common/win32.h"

extern "C" {
// The runtime's own entries (mingw-w64 tlsthrd.c): forget a key's destructor.
int ___w64_mingwthr_remove_key_dtor(DWORD key);

// --wrap=__imp__TlsAlloc@0 / __imp__TlsFree@4: the runtime's calls reach these
// pointers; the __real_ ones are the system's.
extern DWORD(WINAPI* real_tls_alloc)() __asm__("___real__imp__TlsAlloc@0");
extern BOOL(WINAPI* real_tls_free)(DWORD) __asm__("___real__imp__TlsFree@4");
}

namespace halden {
namespace {

// Slots taken and not yet freed, by index; the runtime takes two or three.
// Statically zero-initialised: the runtime takes its first slot before any
// constructor of the module runs. Sequentially consistent, as the Interlocked
// calls they stand for.
constexpr LONG kMaxSlots = 16;
std::atomic<LONG> g_slots[kMaxSlots];  // a slot index + 1, or 0 for none
std::atomic<LONG> g_slot_count{0};

DWORD WINAPI RecordingTlsAlloc() {
  const DWORD index = real_tls_alloc();
  if (index == TLS_OUT_OF_INDEXES) return index;
  const LONG at = g_slot_count.fetch_add(1);
  if (at < kMaxSlots) g_slots[at].store(static_cast<LONG>(index) + 1);
  return index;
}

BOOL WINAPI RecordingTlsFree(DWORD index) {
  for (std::atomic<LONG>& slot : g_slots) {
    LONG expected = static_cast<LONG>(index) + 1;
    slot.compare_exchange_strong(expected, 0);
  }
  return real_tls_free(index);
}

}  // namespace

void ReleaseRuntimeTlsSlots() {
  for (std::atomic<LONG>& slot : g_slots) {
    const LONG held = slot.exchange(0);
    if (held == 0) continue;
    const DWORD index = static_cast<DWORD>(held - 1);
    // The thread-exit destructor list would otherwise look the freed
    // index up again, and may find another module's value there.
    ___w64_mingwthr_remove_key_dtor(index);
    real_tls_free(index);
  }
}

}  // namespace halden

extern "C" {
DWORD(WINAPI* wrapped_tls_alloc)() __asm__("___wrap__imp__TlsAlloc@0") = &halden::RecordingTlsAlloc;
BOOL(WINAPI* wrapped_tls_free)(DWORD) __asm__("___wrap__imp__TlsFree@4") = &halden::RecordingTlsFree;
}
