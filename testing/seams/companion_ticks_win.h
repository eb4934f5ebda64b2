#pragma once
// Tests' hold on the clock that paces companion-module retries: they move it
// forward instead of waiting out a back-off, or stop it so that real time does
// not count at all.
#include <cstdint>

namespace halden {

void AdvanceCompanionTicksForTest(std::uint32_t ms);
void StopCompanionTicksForTest();
// A test build of the DLL takes its ticks from elsewhere; null restores the system's.
void SetCompanionTickSourceForTest(std::uint32_t (*source)());

}  // namespace halden
