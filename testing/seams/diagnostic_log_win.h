#pragma once
// Tests' way into the Windows diagnostic log (env/diagnostic_log_win.cpp defines
// these beside the state they change).
#include <cstdint>
#include <memory>

#include "common/win32.h"

#include <aclapi.h>

#include "env/diagnostic_log.h"

namespace halden {

// Wine keeps no access list on files: tests see the list the log file's
// opening applies to its directory through this stand-in for SetSecurityInfo
// (null puts the system's back).
using SetSecurityFn = DWORD(WINAPI*)(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL);
void SetLogDirectorySecurityApplierForTest(SetSecurityFn apply);

// Moves the back-off clock of this module's logger forward.
void AdvanceLogTicksForTest(std::uint32_t ms);

// The file the process-wide logger writes through, for tests of its checks.
std::unique_ptr<ILogFile, void (*)(ILogFile*)> NewWinLogFileForTest();

}  // namespace halden
