#include "records/action_records.h"

#include <gtest/gtest.h>

#include "agent/log_tail.h"

namespace halden {
namespace {

using testing::LogTail;
using testing::Narrow;

TEST(ClassifyAction, OnlyTheFourSizesAreKnown) {
  EXPECT_EQ(ClassifyAction(56), ActionKind::kSocket);
  EXPECT_EQ(ClassifyAction(60), ActionKind::kSocket);
  EXPECT_EQ(ClassifyAction(40), ActionKind::kDns);
  EXPECT_EQ(ClassifyAction(44), ActionKind::kDns);
  for (std::uint32_t other : {0u, 48u, 52u, 64u, 41u, 0xFFFFFFFFu}) {
    EXPECT_EQ(ClassifyAction(other), ActionKind::kUnknown) << other;
  }
}

TEST(ValidateRecords, EachFailureWritesItsLine) {
  SocketRecord socket{};
  DnsRecord dns{};
  struct Case {
    const char* name;
    bool ok;
    const char* line;  // null: no line
  };
  auto check = [](const Case& c, auto&& call) {
    SCOPED_TRACE(c.name);
    LogTail tail;
    EXPECT_EQ(call(), c.ok);
    const auto lines = tail.Lines();
    if (c.line) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(Narrow(testing::LevelAndMessage(lines[0])), c.line);
    } else {
      EXPECT_TRUE(lines.empty());
    }
  };
  check({"socket null", false, "ERROR CNetActionColletction::_VistrelInfoToJson(611) invalid param"},
        [] { return ValidateSocketRecord(nullptr); });
  socket.size = 52;
  socket.version = 1;
  check({"socket short", false, "ERROR CNetActionColletction::_VistrelInfoToJson(617) invalid param"},
        [&] { return ValidateSocketRecord(&socket); });
  socket.size = 56;
  socket.version = 0;
  check({"socket version", false,
         "ERROR CNetActionColletction::_VistrelInfoToJson(623) invalid version param"},
        [&] { return ValidateSocketRecord(&socket); });
  socket.size = 64;
  socket.version = 7;
  check({"socket ok", true, nullptr}, [&] { return ValidateSocketRecord(&socket); });

  check({"dns null", false, "ERROR CNetActionColletction::_VistrelInfoExToJson(857) invalid param"},
        [] { return ValidateDnsRecord(nullptr); });
  dns.size = 39;
  dns.version = 1;
  check({"dns short", false, "ERROR CNetActionColletction::_VistrelInfoExToJson(863) invalid param"},
        [&] { return ValidateDnsRecord(&dns); });
  dns.size = 40;
  dns.version = 0;
  check({"dns version", false, "ERROR CNetActionColletction::_VistrelInfoExToJson(869) invalid param"},
        [&] { return ValidateDnsRecord(&dns); });
  dns.size = 44;
  dns.version = 1;
  check({"dns ok", true, nullptr}, [&] { return ValidateDnsRecord(&dns); });
}

}  // namespace
}  // namespace halden
