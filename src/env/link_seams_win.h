#pragma once
// Hooks that the product defines null and never sets: a unit of
// testing/seams, linked only into test programs and test builds of the DLL,
// sets them, so no test code ships. Included by the files that read them and
// by those units only.
#include <atomic>
#include <cstdint>

#include "common/win32.h"

#include <aclapi.h>

namespace halden::link_seams {

// Paces the companion lookups' retries in place of GetTickCount
// (env/companion_module_win.cpp).
using TickSource = std::uint32_t (*)();
extern std::atomic<TickSource> companion_ticks;

// Applies the log directory's access list in place of SetSecurityInfo
// (env/diagnostic_log_win.cpp); Wine keeps no access list on files.
using SetSecurityFn = decltype(&SetSecurityInfo);
extern std::atomic<SetSecurityFn> log_directory_security;

}  // namespace halden::link_seams
