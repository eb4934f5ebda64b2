#include "agent/setup_failure.h"

#include <atomic>
#include <cstdio>

namespace halden::testing {
namespace {

void PrintToStandardError(Severity, const std::string& what) {
  std::fprintf(stderr, "agent side: %s\n", what.c_str());
  std::fflush(stderr);
}

// Constant-initialised, so a sink set during static initialisation stays set.
std::atomic<SetupFailureSink> g_sink{&PrintToStandardError};

}  // namespace

void ReportSetupFailure(Severity severity, const std::string& what) { g_sink.load()(severity, what); }

SetupFailureSink SetSetupFailureSink(SetupFailureSink sink) { return g_sink.exchange(sink); }

}  // namespace halden::testing
