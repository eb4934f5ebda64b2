#pragma once
// How the agent's side reports a set-up step that failed (a module that could
// not be copied, an object that could not be made). In a test program the
// report is a failure of the running test (gtest_setup_failures.cpp puts that
// in place); the bench and the simulator print it on standard error. Either
// way the step also says so through its result.
#include <string>

namespace halden::testing {

enum class Severity {
  kNonFatal,  // as an EXPECT: the test goes on
  kFatal,     // as an ASSERT in a helper: the test is marked as stopped
};

void ReportSetupFailure(Severity severity, const std::string& what);

using SetupFailureSink = void (*)(Severity severity, const std::string& what);
// Returns the sink it replaces.
SetupFailureSink SetSetupFailureSink(SetupFailureSink sink);

}  // namespace halden::testing
