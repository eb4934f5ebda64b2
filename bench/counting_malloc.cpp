#include "counting_malloc.h"

#include <atomic>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define HALDEN_NO_HEAP_COUNTING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALDEN_NO_HEAP_COUNTING 1
#endif
#endif

namespace halden::bench {
namespace {
std::atomic<bool> g_on{false};
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_frees{0};
std::atomic<std::uint64_t> g_bytes{0};
}  // namespace

void CountAllocation(std::size_t bytes) {
  if (!g_on.load(std::memory_order_relaxed)) return;
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(bytes, std::memory_order_relaxed);
}
void CountFree(void* block) {
  if (block && g_on.load(std::memory_order_relaxed)) g_frees.fetch_add(1, std::memory_order_relaxed);
}

#if defined(HALDEN_NO_HEAP_COUNTING)
bool HeapCountingAvailable() { return false; }
#else
bool HeapCountingAvailable() { return true; }
#endif

void StartHeapCounting() {
  g_allocations = 0;
  g_frees = 0;
  g_bytes = 0;
  g_on = true;
}

HeapCounts StopHeapCounting() {
  g_on = false;
  return HeapCounts{g_allocations.load(), g_frees.load(), g_bytes.load()};
}

}  // namespace halden::bench

#if !defined(HALDEN_NO_HEAP_COUNTING)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
  halden::bench::CountAllocation(n);
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
  halden::bench::CountAllocation(n * size);
  return __libc_calloc(n, size);
}
void* realloc(void* block, std::size_t n) {
  halden::bench::CountAllocation(n);
  return __libc_realloc(block, n);
}
void* memalign(std::size_t alignment, std::size_t n) {
  halden::bench::CountAllocation(n);
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
  halden::bench::CountAllocation(n);
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  halden::bench::CountAllocation(n);
  void* block = __libc_memalign(alignment, n);
  if (!block) return 12;  // ENOMEM
  *out = block;
  return 0;
}
void free(void* block) {
  halden::bench::CountFree(block);
  __libc_free(block);
}
}
#endif
