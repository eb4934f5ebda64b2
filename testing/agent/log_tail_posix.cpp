#include <string>

#include "env/diagnostic_log_posix.h"

namespace halden::testing {

std::string CurrentLogBytes() { return NativeLogBytes(); }

}  // namespace halden::testing
