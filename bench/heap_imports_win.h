#pragma once
// Heap calls counted under Wine where the plug-in makes them: the DLL's own
// imports of msvcrt's allocation functions and of the heap functions, and
// the heap functions that msvcrt itself imports (so that every malloc of
// any module in the process, the process heap's included, is seen).
// Entries of the import address tables are pointed at counting stand-ins
// that call the original; nothing is patched in the functions themselves.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/win32.h"

namespace halden::bench {

struct HeapImportCounts {
  long dll = 0;      // through the DLL's own imports
  long process = 0;  // through msvcrt's imports of the heap functions
};

namespace heap_imports {

inline std::atomic<long>& DllCalls() {
  static std::atomic<long> n{0};
  return n;
}
inline std::atomic<long>& ProcessCalls() {
  static std::atomic<long> n{0};
  return n;
}

// The originals, one per stand-in.
struct Originals {
  void* (__cdecl* malloc)(std::size_t) = nullptr;
  void* (__cdecl* calloc)(std::size_t, std::size_t) = nullptr;
  void* (__cdecl* realloc)(void*, std::size_t) = nullptr;
  void(__cdecl* free)(void*) = nullptr;
  LPVOID(WINAPI* heap_alloc)(HANDLE, DWORD, SIZE_T) = nullptr;
  LPVOID(WINAPI* heap_realloc)(HANDLE, DWORD, LPVOID, SIZE_T) = nullptr;
  BOOL(WINAPI* heap_free)(HANDLE, DWORD, LPVOID) = nullptr;
  LPVOID(WINAPI* p_heap_alloc)(HANDLE, DWORD, SIZE_T) = nullptr;
  LPVOID(WINAPI* p_heap_realloc)(HANDLE, DWORD, LPVOID, SIZE_T) = nullptr;
  BOOL(WINAPI* p_heap_free)(HANDLE, DWORD, LPVOID) = nullptr;
};
inline Originals& Saved() {
  static Originals o;
  return o;
}

inline void* __cdecl Malloc(std::size_t n) {
  DllCalls().fetch_add(1, std::memory_order_relaxed);
  return Saved().malloc(n);
}
inline void* __cdecl Calloc(std::size_t n, std::size_t size) {
  DllCalls().fetch_add(1, std::memory_order_relaxed);
  return Saved().calloc(n, size);
}
inline void* __cdecl Realloc(void* p, std::size_t n) {
  DllCalls().fetch_add(1, std::memory_order_relaxed);
  return Saved().realloc(p, n);
}
inline void __cdecl Free(void* p) {
  if (p) DllCalls().fetch_add(1, std::memory_order_relaxed);
  Saved().free(p);
}
inline LPVOID WINAPI HeapAllocHook(HANDLE heap, DWORD flags, SIZE_T n) {
  DllCalls().fetch_add(1, std::memory_order_relaxed);
  return Saved().heap_alloc(heap, flags, n);
}
inline LPVOID WINAPI HeapReAllocHook(HANDLE heap, DWORD flags, LPVOID p, SIZE_T n) {
  DllCalls().fetch_add(1, std::memory_order_relaxed);
  return Saved().heap_realloc(heap, flags, p, n);
}
inline BOOL WINAPI HeapFreeHook(HANDLE heap, DWORD flags, LPVOID p) {
  if (p) DllCalls().fetch_add(1, std::memory_order_relaxed);
  return Saved().heap_free(heap, flags, p);
}
inline LPVOID WINAPI ProcessHeapAlloc(HANDLE heap, DWORD flags, SIZE_T n) {
  ProcessCalls().fetch_add(1, std::memory_order_relaxed);
  return Saved().p_heap_alloc(heap, flags, n);
}
inline LPVOID WINAPI ProcessHeapReAlloc(HANDLE heap, DWORD flags, LPVOID p, SIZE_T n) {
  ProcessCalls().fetch_add(1, std::memory_order_relaxed);
  return Saved().p_heap_realloc(heap, flags, p, n);
}
inline BOOL WINAPI ProcessHeapFree(HANDLE heap, DWORD flags, LPVOID p) {
  if (p) ProcessCalls().fetch_add(1, std::memory_order_relaxed);
  return Saved().p_heap_free(heap, flags, p);
}

// Points module's import of `function` (from a DLL whose name starts with
// one of `dlls`, case-insensitively) at hook; returns how many entries it
// changed and the first original address in *original.
inline int PatchImport(HMODULE module, std::initializer_list<const char*> dlls, const char* function, void* hook,
                       void** original) {
  if (!module) return 0;
  const auto* base = reinterpret_cast<const BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return 0;
  int patched = 0;
  for (const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       entry->Name != 0; ++entry) {
    const char* name = reinterpret_cast<const char*>(base + entry->Name);
    bool wanted = false;
    for (const char* dll : dlls) wanted = wanted || _strnicmp(name, dll, std::strlen(dll)) == 0;
    if (!wanted || entry->OriginalFirstThunk == 0) continue;
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(const_cast<BYTE*>(base) + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) != 0) continue;
      DWORD old = 0;
      if (!VirtualProtect(&addresses->u1.Function, sizeof(void*), PAGE_READWRITE, &old)) continue;
      if (*original == nullptr) *original = reinterpret_cast<void*>(addresses->u1.Function);
      addresses->u1.Function = reinterpret_cast<ULONG_PTR>(hook);
      VirtualProtect(&addresses->u1.Function, sizeof(void*), old, &old);
      ++patched;
    }
  }
  return patched;
}

template <class Fn>
int Patch(HMODULE module, std::initializer_list<const char*> dlls, const char* function, Fn hook, Fn& original) {
  void* first = reinterpret_cast<void*>(original);
  const int n = PatchImport(module, dlls, function, reinterpret_cast<void*>(hook), &first);
  original = reinterpret_cast<Fn>(first);
  return n;
}

}  // namespace heap_imports

// Installs the counting stand-ins in the plug-in's import table and in
// msvcrt's; returns the number of entries of each that now count (a row
// with none would count nothing and says so).
struct HeapImportHooks {
  int dll_entries = 0;
  int process_entries = 0;

  void Install(HMODULE plugin) {
    using namespace heap_imports;
    Originals& o = Saved();
    dll_entries += Patch(plugin, {"msvcrt"}, "malloc", &Malloc, o.malloc);
    dll_entries += Patch(plugin, {"msvcrt"}, "calloc", &Calloc, o.calloc);
    dll_entries += Patch(plugin, {"msvcrt"}, "realloc", &Realloc, o.realloc);
    dll_entries += Patch(plugin, {"msvcrt"}, "free", &Free, o.free);
    dll_entries += Patch(plugin, {"kernel32", "ntdll"}, "HeapAlloc", &HeapAllocHook, o.heap_alloc);
    dll_entries += Patch(plugin, {"kernel32", "ntdll"}, "HeapReAlloc", &HeapReAllocHook, o.heap_realloc);
    dll_entries += Patch(plugin, {"kernel32", "ntdll"}, "HeapFree", &HeapFreeHook, o.heap_free);
    HMODULE msvcrt = GetModuleHandleW(L"msvcrt.dll");
    for (const char* fn : {"HeapAlloc", "RtlAllocateHeap"}) {
      process_entries += Patch(msvcrt, {"kernel32", "ntdll", "api-ms-"}, fn, &ProcessHeapAlloc, o.p_heap_alloc);
    }
    for (const char* fn : {"HeapReAlloc", "RtlReAllocateHeap"}) {
      process_entries += Patch(msvcrt, {"kernel32", "ntdll", "api-ms-"}, fn, &ProcessHeapReAlloc, o.p_heap_realloc);
    }
    for (const char* fn : {"HeapFree", "RtlFreeHeap"}) {
      process_entries += Patch(msvcrt, {"kernel32", "ntdll", "api-ms-"}, fn, &ProcessHeapFree, o.p_heap_free);
    }
  }

  static HeapImportCounts Now() {
    return {heap_imports::DllCalls().load(), heap_imports::ProcessCalls().load()};
  }
};

}  // namespace halden::bench
