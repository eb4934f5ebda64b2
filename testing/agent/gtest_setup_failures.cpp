// Linked into every test program: a set-up step of the agent's side that fails
// fails the running test, fatally where the step stands for an ASSERT.
#include <gtest/gtest.h>

#include "agent/setup_failure.h"

namespace halden::testing {
namespace {

void FailTheTest(Severity severity, const std::string& what) {
  if (severity == Severity::kFatal) FAIL() << what;
  ADD_FAILURE() << what;
}

[[maybe_unused]] const SetupFailureSink kReplaced = SetSetupFailureSink(&FailTheTest);

}  // namespace
}  // namespace halden::testing
