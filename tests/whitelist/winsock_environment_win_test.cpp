// The agent initialises the sockets library before it loads the plug-in;
// Windows refuses address conversions without it, so the tests do the same.
#include <gtest/gtest.h>

#include "common/win32.h"
#include <winsock2.h>

namespace {

class WinsockEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { WSACleanup(); }
};

const auto* const kWinsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

}  // namespace
