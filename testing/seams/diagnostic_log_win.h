#pragma once
// Tests' way into the Windows diagnostic log.
#include "env/link_seams_win.h"

namespace halden {

// Wine keeps no access list on files: tests see the list the log file's
// opening applies to its directory through this stand-in for SetSecurityInfo
// (null puts the system's back).
using SetSecurityFn = link_seams::SetSecurityFn;
void SetLogDirectorySecurityApplierForTest(SetSecurityFn apply);

}  // namespace halden
