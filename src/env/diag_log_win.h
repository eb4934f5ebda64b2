#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "common/win32.h"
// After win32.h, which sets what the Windows headers see.
#include <aclapi.h>

#include "env/diag_log.h"

namespace halden {

// Where the process-wide logger writes: below the common application-data folder,
// "HaldenCorvane6\HaldenEntNetLogPlugin-<host exe>.log"; empty when the folder is unknown.
std::u16string DiagnosticLogPath();

// The log directory's security: full access for the system account and the
// administrators, none for anyone else. Free with LocalFree.
void* NewLogDirectorySecurity();

// Creates the log directory with that security.
bool CreateLogDirectory(const std::u16string& path);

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
