#pragma once
// The native build keeps the process-wide log in memory.
#include <string>

namespace halden {

// Everything the process-wide logger has written, byte-order mark first.
std::string NativeLogBytes();

}  // namespace halden
