#include <string>

#include "agent/files_win.h"
#include "env/diagnostic_log_win.h"

namespace halden::testing {

// Reads the file by its path only, sharing everything: a test of the DLL must
// not hold the log open, or the DLL's logger would find it in use.
std::string CurrentLogBytes() { return ReadFileBytes(DiagnosticLogPath()); }

}  // namespace halden::testing
