#include "ascore_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halden::doubles {
namespace {

TEST(AscoreRecording, ReadsEveryEventInOrder) {
  const std::string text =
      "{\"event\":\"init\",\"first_argument_null\":true,\"out_null\":false}\n"
      "{\"event\":\"create\",\"item\":1}\n"
      "{\"event\":\"create\",\"item\":null}\r\n"
      "{\"event\":\"submit\",\"item\":1,\"attributes\":["
      "{\"name\":\"n.s\",\"kind\":\"string\",\"value\":\"a\\\"b\\\\c\"},"
      "{\"name\":\"n.i\",\"kind\":\"int\",\"value\":-5},"
      "{\"name\":\"n.d\",\"kind\":\"data\",\"value\":\"x\\u000a\xe4\xb8\xbb\\u0000\",\"count\":6}]}\n"
      "{\"event\":\"release\",\"item\":1,\"references\":0}\n"
      "{\"event\":\"submit\",\"item\":2,\"refused\":true,\"attributes\":[]}\n"
      "{\"event\":\"unexpected\",\"table\":\"framework\",\"slot\":7}";  // no final newline
  const AscoreRecording recording = ParseAscoreRecording(text);
  EXPECT_TRUE(recording.ok);
  EXPECT_EQ(recording.events, (std::vector<std::string>{"init", "create", "create", "submit",
                                                         "release", "submit", "unexpected"}));
  ASSERT_EQ(recording.inits.size(), 1u);
  EXPECT_TRUE(recording.inits[0].first_argument_null);
  EXPECT_FALSE(recording.inits[0].out_null);
  EXPECT_EQ(recording.creates, (std::vector<std::int64_t>{1, 0}));
  ASSERT_EQ(recording.submitted.size(), 2u);
  EXPECT_FALSE(recording.submitted[0].refused);
  EXPECT_TRUE(recording.submitted[1].refused);
  const std::vector<AscoreAttribute>& attributes = recording.submitted[0].attributes;
  ASSERT_EQ(attributes.size(), 3u);
  EXPECT_EQ(attributes[0].kind, "string");
  EXPECT_EQ(attributes[0].text, "a\"b\\c");
  EXPECT_EQ(attributes[1].kind, "int");
  EXPECT_EQ(attributes[1].number, -5);
  EXPECT_EQ(attributes[2].kind, "data");
  EXPECT_EQ(attributes[2].count, 6u);
  EXPECT_EQ(attributes[2].text, std::string("x\n\xe4\xb8\xbb\0", 6));
  ASSERT_EQ(recording.releases.size(), 1u);
  EXPECT_EQ(recording.releases[0].references, 0);
  ASSERT_EQ(recording.unexpected.size(), 1u);
  EXPECT_EQ(recording.unexpected[0].table, "framework");
  EXPECT_EQ(recording.unexpected[0].slot, 7);
}

TEST(AscoreRecording, FlagsLinesItCannotRead) {
  struct Case {
    const char* name;
    const char* line;
  };
  const Case cases[] = {
      {"not json", "init"},
      {"cut short", "{\"event\":\"create\",\"item\":"},
      {"unknown event", "{\"event\":\"explode\"}"},
      {"data count differs from its bytes",
       "{\"event\":\"submit\",\"item\":1,\"attributes\":"
       "[{\"name\":\"d\",\"kind\":\"data\",\"value\":\"ab\",\"count\":3}]}"},
      {"refused that is not a flag", "{\"event\":\"submit\",\"item\":1,\"refused\":1,\"attributes\":[]}"},
      {"unknown kind",
       "{\"event\":\"submit\",\"item\":1,\"attributes\":"
       "[{\"name\":\"d\",\"kind\":\"float\",\"value\":\"1\"}]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string("{\"event\":\"create\",\"item\":2}\n") + c.line + "\n";
    const AscoreRecording recording = ParseAscoreRecording(text);
    EXPECT_FALSE(recording.ok);
    EXPECT_EQ(recording.creates.size(), 1u) << "the good line is still read";
  }
}

TEST(AscoreRecording, MissingFileIsNotOk) {
  EXPECT_FALSE(ReadAscoreRecording(std::string("no/such/dir/recording.jsonl")).ok);
}

}  // namespace
}  // namespace halden::doubles
