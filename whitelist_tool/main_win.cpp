#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "common/win32.h"
#include <winsock2.h>

#include "tool.h"

int wmain(int argc, wchar_t** argv) {
  try {
    // decrypt writes the JSON text byte for byte.
    _setmode(_fileno(stdout), _O_BINARY);
    // The address conversion needs the sockets library, which in the agent's
    // process the agent starts.
    WSADATA data;
    const bool sockets = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    std::vector<std::u16string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(halden::AsUtf16(argv[i]));
    const int code = halden::tool::RunTool(args, std::cout, std::cerr);
    std::cout.flush();
    if (sockets) WSACleanup();
    return code;
  } catch (...) {
    return 2;
  }
}
