#include <fstream>
#include <iterator>
#include <string>

#include "common/win32.h"
#include "env/diag_log_win.h"

namespace halden::testing {

// Reads the file by its path only: a test of the DLL must not open the log
// itself, or the DLL's logger would find it in use.
std::string CurrentLogBytes() {
  std::ifstream in(AsWide(DiagnosticLogPath()), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace halden::testing
