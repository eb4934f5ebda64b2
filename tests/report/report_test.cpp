#include "report/report.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "env/diagnostic_log.h"
#include "agent/fake_framework.h"
#include "agent/envelope_fixture.h"
#include "report/utf8_record_text.h"
#include "agent/log_tail.h"

namespace halden {
namespace {

using testing::FakeAttribute;
using testing::FakeFramework;
using testing::FakeItemState;
using testing::LevelAndMessage;
using testing::LogTail;
using testing::Narrow;
using testing::kNineLines;
using testing::SingleMemberRecord;

// A record shaped like the builders' output, members set out of name order.
Json::Value SocketLikeRecord() {
  // The values cover what the text has to get right: quotes, backslashes, UTF-8 beyond ASCII and
  // an array, which append() makes out of the null member.
  Json::Value record(Json::objectValue);
  record["type"] = "as.dc.network.socket";
  record["proc_name"] = "svc\"host\".exe";
  record["user"] = "ops\\admin";
  record["business"].append("edr");
  record["remote_ip"] = "10.0.0.8";
  record["cmdline"] = "C:\\Windows\\svchost.exe -k \xe4\xb8\xbb\xe6\x9c\xba";
  return record;
}

// EXPECT_TRUE rather than ASSERT_TRUE, which is not possible in a function that returns a value. A
// text that does not parse marks the test as failed and the caller goes on with whatever was read.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value)) << text;
  return value;
}

// Reduces each line to its level and message, so the expected texts below need nothing of the rest
// of the line.
std::vector<std::u16string> LevelsAndMessages(const LogTail& tail) {
  std::vector<std::u16string> lines;
  for (const std::u16string& line : tail.Lines()) lines.push_back(LevelAndMessage(line));
  return lines;
}

// The content attribute's text without its terminating zero.
std::string ContentText(const FakeItemState& item) {
  // Relies on the content being the last attribute set and on its text ending in the zero that is
  // cut off here.
  const FakeAttribute& content = item.attributes.back();
  return content.text.substr(0, content.text.size() - 1);
}

TEST(ReportContent, SingleMemberSocketRecordIsTheNineLineEnvelope) {
  std::string content;
  ASSERT_TRUE(BuildReportContent(SingleMemberRecord(), kReportTypeSocket, &content));
  // The array decays to a C string here, so its terminating zero is not part of the comparison,
  // just as BuildReportContent does not count one.
  EXPECT_EQ(content, kNineLines);
}

TEST(ReportContent, ModuleTextFollowsTheType) {
  struct Case {
    const char* name;
    std::int32_t type;
    const char* module;
  };
  // Only 13 gives the socket module. Its neighbours 12 and 14, zero, and its own negative show
  // that the choice is an exact comparison with a fallback, not a range or an absolute value.
  const Case cases[] = {
      {"socket", 13, "network_socket"}, {"dns", 14, "network_dns"},
      {"zero", 0, "network_dns"},       {"twelve", 12, "network_dns"},
      {"fifteen", 15, "network_dns"},   {"negative", -13, "network_dns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(ModuleText(c.type), c.module);
    std::string content;
    ASSERT_TRUE(BuildReportContent(SingleMemberRecord(), c.type, &content));
    EXPECT_EQ(Parse(content)["module"].asString(), c.module);

    // The module appears both as the first attribute and inside the content. The two are set
    // separately, so both are checked against the same expected text.
    FakeFramework fake;
    Report(fake.abi(), SingleMemberRecord(), c.type);
    const std::vector<FakeItemState> submitted = fake.Submitted();
    ASSERT_EQ(submitted.size(), 1u);
    ASSERT_FALSE(submitted[0].attributes.empty());
    EXPECT_EQ(submitted[0].attributes[0].text, c.module);
    EXPECT_EQ(Parse(ContentText(submitted[0]))["module"].asString(), c.module);
  }
}

TEST(ReportContent, LogdataHoldsExactlyTheRecord) {
  struct Case {
    const char* name;
    Json::Value record;
  };
  Json::Value nested(Json::objectValue);
  // Indexing or appending to a null member creates the object or array that is needed, so the
  // levels do not have to be set up first.
  nested["outer"]["inner"] = "x";
  nested["list"].append("1");
  nested["list"].append("2");
  const Case cases[] = {
      {"single member", SingleMemberRecord()},
      {"socket-like", SocketLikeRecord()},
      {"empty object", Json::Value(Json::objectValue)},
      {"nested", nested},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content;
    ASSERT_TRUE(BuildReportContent(c.record, kReportTypeDns, &content));
    const Json::Value envelope = Parse(content);
    ASSERT_TRUE(envelope.isObject());
    // getMemberNames() returns the names sorted, so this comparison also rules out any further
    // member.
    EXPECT_EQ(envelope.getMemberNames(),
              (std::vector<std::string>{"logdata", "module", "version"}));
    ASSERT_TRUE(envelope["logdata"].isArray());
    ASSERT_EQ(envelope["logdata"].size(), 1u);
    // The values are all strings, so parsing gives back the same types and the whole record can be
    // compared at once.
    EXPECT_EQ(envelope["logdata"][0], c.record);
    EXPECT_EQ(envelope["version"].asString(), "2.0");
  }
}

TEST(ReportContent, MembersAppearInNameOrderAtEveryLevel) {
  std::string content;
  ASSERT_TRUE(BuildReportContent(SocketLikeRecord(), kReportTypeSocket, &content));
  const char* const in_order[] = {"\"logdata\" : [",   "\"business\" : [", "\"cmdline\" : ",
                                  "\"proc_name\" : ",  "\"remote_ip\" : ", "\"type\" : ",
                                  "\"user\" : ",       "\"module\" : ",    "\"version\" : "};
  // Zero works as the start because the text opens with a brace, so the first member is found at a
  // higher position. Each search begins at the front again, which is why every text looked for
  // must occur just once.
  std::size_t previous = 0;
  for (const char* member : in_order) {
    SCOPED_TRACE(member);
    const std::size_t at = content.find(member);
    ASSERT_NE(at, std::string::npos) << content;
    EXPECT_GT(at, previous) << content;
    previous = at;
  }
  // Three blanks per level, JSON escapes, and one newline at the very end.
  EXPECT_NE(content.find("\n         \"proc_name\" : \"svc\\\"host\\\".exe\",\n"), std::string::npos)
      << content;
  EXPECT_NE(content.find("\"user\" : \"ops\\\\admin\"\n"), std::string::npos) << content;
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content.back(), '\n');
  EXPECT_NE(content.substr(content.size() - 2), "\n\n");
}

TEST(Report, SetsTheSixAttributesInOrderThenSubmitsAndReleases) {
  FakeFramework fake;
  Report(fake.abi(), SingleMemberRecord(), kReportTypeSocket);

  const std::vector<FakeItemState> items = fake.Items();
  ASSERT_EQ(items.size(), 1u);
  const FakeItemState& item = items[0];
  EXPECT_TRUE(item.submitted);
  // The item arrives with one reference, which Report gives back with a single release. An extra
  // AddRef without its release would leak the item, and a second release would be one too many.
  EXPECT_EQ(item.releases, 1);
  EXPECT_EQ(item.add_refs, 0);
  EXPECT_TRUE(fake.Unexpected().empty());

  struct Expected {
    const char* name;
    FakeAttribute::Kind kind;
    std::int32_t number;
    std::string text;
  };
  const Expected expected[] = {
      {"as.report.attr.type", FakeAttribute::Kind::kString, 0, "network_socket"},
      {"as.report.attr.user_asyn_realtime", FakeAttribute::Kind::kInt, 1, ""},
      {"as.report.attr.merge", FakeAttribute::Kind::kInt, 1, ""},
      {"as.report.attr.critical", FakeAttribute::Kind::kInt, 1, ""},
      {"as.report.attr.api", FakeAttribute::Kind::kString, 0, "/api/upload_client_log.json"},
      {"as.report.attr.content", FakeAttribute::Kind::kData, 0,
       std::string(kNineLines, sizeof kNineLines)},  // with the terminating zero
  };
  ASSERT_EQ(item.attributes.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    const FakeAttribute& actual = item.attributes[i];
    EXPECT_EQ(actual.name, expected[i].name);
    EXPECT_EQ(actual.kind, expected[i].kind);
    // Only the column that belongs to the attribute's kind is compared; the 0 and the empty texts
    // in the table are fillers.
    if (actual.kind == FakeAttribute::Kind::kInt) EXPECT_EQ(actual.number, expected[i].number);
    else EXPECT_EQ(actual.text, expected[i].text);
  }
}

// For a text of 100 bytes the count is 101: the newline is at index 99 and the zero at index 100.
TEST(Report, ContentByteCountIsLengthPlusOneWithNewlineBeforeTheZero) {
  const Json::Value records[] = {SingleMemberRecord(), SocketLikeRecord(),
                                 Json::Value(Json::objectValue)};
  for (const Json::Value& record : records) {
    SCOPED_TRACE(record.toStyledString());
    std::string expected_text;
    ASSERT_TRUE(BuildReportContent(record, kReportTypeDns, &expected_text));

    FakeFramework fake;
    Report(fake.abi(), record, kReportTypeDns);
    const std::vector<FakeItemState> submitted = fake.Submitted();
    ASSERT_EQ(submitted.size(), 1u);
    const FakeAttribute& content = submitted[0].attributes.back();
    ASSERT_EQ(content.kind, FakeAttribute::Kind::kData);
    EXPECT_EQ(content.count, expected_text.size() + 1);
    // Two bytes are the least for which both index expressions below stay inside the text.
    ASSERT_GE(content.text.size(), 2u);
    EXPECT_EQ(content.text[content.count - 1], '\0');
    EXPECT_EQ(content.text[content.count - 2], '\n');
    EXPECT_EQ(content.text.substr(0, content.count - 1), expected_text);
  }
}

TEST(Report, ItemNotCreatedDropsTheRecordWithoutALine) {
  FakeFramework fake;
  fake.set_yield_no_item(true);
  LogTail tail;
  Report(fake.abi(), SingleMemberRecord(), kReportTypeSocket);
  Report(fake.abi(), SocketLikeRecord(), kReportTypeDns);
  // Each report asks for an item again. One without an item does not stop the next from trying.
  EXPECT_EQ(fake.create_calls(), 2);
  EXPECT_TRUE(fake.Items().empty());
  EXPECT_TRUE(fake.Unexpected().empty());
  EXPECT_TRUE(tail.Lines().empty());

  // The same framework delivers again once it yields items.
  fake.set_yield_no_item(false);
  Report(fake.abi(), SingleMemberRecord(), kReportTypeSocket);
  // Just one item, so the two records dropped before were not kept for later delivery.
  EXPECT_EQ(fake.Submitted().size(), 1u);
}

TEST(Report, UnboundFrameworkDropsTheRecordSilently) {
  LogTail tail;
  // Null is what a binding returns before it succeeds, so it has to be an ordinary argument here
  // and not an error worth a log line.
  Report(nullptr, SingleMemberRecord(), kReportTypeSocket);
  EXPECT_TRUE(tail.Lines().empty());
}

TEST(Report, DebugLineIsNeverWritten) {
  FakeFramework fake;
  LogTail tail;
  Report(fake.abi(), SocketLikeRecord(), kReportTypeSocket);
  ASSERT_EQ(fake.Submitted().size(), 1u);
  EXPECT_TRUE(tail.Lines().empty());
}

// This writer and the three after it each fail in their own way and take the place of the real
// writer through the last parameter.
std::string ThrowingWriter(const Json::Value&) { throw std::runtime_error("writer failed"); }
std::string ThrowingJsonWriter(const Json::Value& envelope) {
  // The module is a string, and jsoncpp throws when a string is asked for a member.
  return envelope["module"]["no such member of a string"].asString();
}
// An int is not derived from std::exception, so only a catch-all handler stops it.
std::string IntThrowingWriter(const Json::Value&) { throw 7; }
// No exception at all: an envelope has at least its braces, so an empty text counts as a failure
// as well.
std::string EmptyWriter(const Json::Value&) { return std::string(); }

TEST(Report, SerialisationFailureLogsErrorAndCreatesNoItem) {
  struct Case {
    const char* name;
    EnvelopeWriter writer;
  };
  const Case cases[] = {
      {"standard exception", &ThrowingWriter},
      {"json library error", &ThrowingJsonWriter},
      {"non-standard exception", &IntThrowingWriter},
      {"empty text", &EmptyWriter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled beforehand to show that a failure clears the output, so a caller cannot send text
    // left from an earlier record.
    std::string content = "left over";
    {
      // The inner block ends this tail before the second half begins, so each half compares its
      // own single line.
      LogTail tail;
      EXPECT_FALSE(BuildReportContent(SingleMemberRecord(), kReportTypeSocket, &content, c.writer));
      EXPECT_TRUE(content.empty());
      EXPECT_EQ(LevelsAndMessages(tail),
                std::vector<std::u16string>{u"ERROR JSON序列化发生异常, 上报失败"});
    }
    FakeFramework fake;
    LogTail tail;
    Report(fake.abi(), SingleMemberRecord(), kReportTypeSocket, c.writer);
    EXPECT_EQ(fake.create_calls(), 0);
    EXPECT_TRUE(fake.Items().empty());
    // Exactly one line again: the builder logs the failure and Report does not add a second line.
    EXPECT_EQ(LevelsAndMessages(tail),
              std::vector<std::u16string>{u"ERROR JSON序列化发生异常, 上报失败"});
  }
}

TEST(Report, ConcurrentReportsEachDeliverTheirOwnItem) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25;
  FakeFramework fake;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&fake, t] {
      for (int i = 0; i < kPerThread; ++i) {
        Json::Value record(Json::objectValue);
        // Every record has its own number from 0 to 99: the last thread, 3, ends with 3 * 25 + 24.
        record["n"] = std::to_string(t * kPerThread + i);
        // Odd threads report as DNS and even ones as socket, so attributes mixed up between
        // threads would show as a module that does not match.
        Report(fake.abi(), record, t % 2 ? kReportTypeDns : kReportTypeSocket);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<FakeItemState> items = fake.Items();
  ASSERT_EQ(items.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // Used only after the joins. vector<bool> packs its elements into shared words and could not be
  // written by several threads at once.
  std::vector<bool> seen(kThreads * kPerThread, false);
  for (const FakeItemState& item : items) {
    ASSERT_TRUE(item.submitted);
    ASSERT_EQ(item.releases, 1);
    ASSERT_EQ(item.attributes.size(), 6u);
    const Json::Value envelope = Parse(ContentText(item));
    const int n = std::stoi(envelope["logdata"][0]["n"].asString());
    ASSERT_GE(n, 0);
    ASSERT_LT(n, kThreads * kPerThread);
    // With 100 items, all numbers in range and none seen twice, every record must have arrived
    // exactly once.
    EXPECT_FALSE(seen[n]);
    seen[n] = true;
    EXPECT_EQ(item.attributes[0].text, envelope["module"].asString());
  }
}

TEST(Utf8LogText, ConvertsOnlyForLinesThatAreWritten) {
  const std::string text = "host \xe4\xb8\xbb\xe6\x9c\xba [1]";
  LogTail tail;
  const Utf8LogText below_minimum(text);
  Logger().Log(kLogDebug, u"report [%s]", below_minimum);
  // The argument is passed as an object and not as converted text, so a line below the minimum
  // level costs no conversion.
  EXPECT_EQ(below_minimum.conversions(), 0u);
  EXPECT_TRUE(tail.Lines().empty());

  const Utf8LogText written(text);
  Logger().Log(kLogTrace, u"report [%s]", written);
  // Once per written line: the result must not be converted a second time while the line is put
  // together. The brackets inside the text have to come through unchanged next to those of the
  // format.
  EXPECT_EQ(written.conversions(), 1u);
  EXPECT_EQ(LevelsAndMessages(tail), std::vector<std::u16string>{u"TRACE report [host 主机 [1]]"})
      << Narrow(tail.Lines().empty() ? std::u16string() : tail.Lines()[0]);
}

}  // namespace
}  // namespace halden
