// Says whether the module trust check of the tests' build accepts a file:
// prints "trusted" or "refused" and exits with 0 or 1.
// usage: trust_check.exe FILE
#include <cstdio>

#include "common/win32.h"
#include "trust/trust_win.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust_check.exe FILE\n");
    return 2;
  }
  const bool trusted = halden::IsTrustedFile(halden::AsUtf16(argv[1]));
  std::printf("%s\n", trusted ? "trusted" : "refused");
  return trusted ? 0 : 1;
}
