#include "seams/companion_ticks_win.h"

#include <atomic>

#include "common/win32.h"
#include "env/link_seams_win.h"

namespace halden {
namespace {

std::atomic<std::uint32_t> g_offset{0};
std::atomic<bool> g_stopped{false};
std::atomic<std::uint32_t (*)()> g_source{nullptr};

std::uint32_t TestTicks() {
  if (std::uint32_t (*source)() = g_source.load(std::memory_order_acquire)) return source();
  const std::uint32_t real = g_stopped.load(std::memory_order_relaxed) ? 0 : GetTickCount();
  return real + g_offset.load(std::memory_order_relaxed);
}

// Until a test first moves the clock, the product reads the system's ticks itself.
void Install() { link_seams::companion_ticks.store(&TestTicks, std::memory_order_release); }

}  // namespace

void AdvanceCompanionTicksForTest(std::uint32_t ms) {
  g_offset.fetch_add(ms);
  Install();
}

void StopCompanionTicksForTest() {
  g_offset.store(GetTickCount() + g_offset.load());
  g_stopped.store(true);
  Install();
}

void SetCompanionTickSourceForTest(std::uint32_t (*source)()) {
  g_source.store(source, std::memory_order_release);
  Install();
}

}  // namespace halden
