#include "action_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"

namespace halden::sim {
namespace {

std::uint32_t WordAt(const void* record, std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
  return value;
}

std::uint16_t HalfAt(const void* record, std::size_t offset) {
  std::uint16_t value = 0;
  std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
  return value;
}

// The counted string at an offset, read as the plug-in reads it: two 16-bit
// counts, then a 32-bit pointer.
struct WireText {
  std::uint16_t length;
  std::uint16_t capacity;
  const char16_t* buffer;
};

WireText TextAt(const void* record, std::size_t offset) {
  WireText t{HalfAt(record, offset), HalfAt(record, offset + 2), nullptr};
  const std::uint32_t pointer = WordAt(record, offset + 4);
  t.buffer = reinterpret_cast<const char16_t*>(static_cast<std::uintptr_t>(pointer));
  return t;
}

struct ExpectedText {
  std::size_t offset;
  const char16_t* text;  // null: no buffer
  std::uint16_t length;
  std::uint16_t capacity;
};

struct RecordCase {
  const char* name;
  const char* line;
  ActionKind kind;
  std::vector<std::pair<std::size_t, std::uint32_t>> words;  // offset, value
  std::vector<ExpectedText> texts;
};

TEST(ParseActionLine, BuildsTheRecordByteForByte) {
  const RecordCase cases[] = {
      {"socket with pid",
       R"({"action":"socket","protocol":"tcp","family":"ipv4","local":"10.0.0.5:49731",)"
       R"("remote":"93.184.216.34:443","md5":"5d41402abc4b2a76b9719d911017c592",)"
       R"("process_path":"C:\\B\\b.exe","command_line":"b.exe -x","pid":4242})",
       ActionKind::kSocket,
       {{0, 60}, {4, 1}, {8, 0}, {12, 0}, {56, 4242}},
       {{16, u"10.0.0.5:49731", 28, 30},
        {24, u"93.184.216.34:443", 34, 36},
        {32, u"5d41402abc4b2a76b9719d911017c592", 64, 66},
        {40, u"C:\\B\\b.exe", 20, 22},
        {48, u"b.exe -x", 16, 18}}},
      {"socket udp ipv6 without pid",
       R"({"action":"socket","protocol":"UDP","family":"IPv6","remote":"[ff02::fb]:5353"})",
       ActionKind::kSocket,
       {{0, 56}, {4, 1}, {8, 1}, {12, 1}},
       {{16, nullptr, 0, 0}, {24, u"[ff02::fb]:5353", 30, 32}, {32, nullptr, 0, 0},
        {40, nullptr, 0, 0}, {48, nullptr, 0, 0}}},
      {"socket raw numbers and size",
       R"({"action":"socket","protocol":17,"family":2,"version":5,"size":64,"pid":9})",
       ActionKind::kSocket,
       {{0, 64}, {4, 5}, {8, 17}, {12, 2}, {56, 9}},
       {}},
      {"socket version 0 and pid 0",
       R"({"action":"socket","version":0,"with_pid":true})",
       ActionKind::kSocket,
       {{0, 60}, {4, 0}, {56, 0}},
       {}},
      {"socket counts given by the line",
       R"({"action":"socket","md5":{"text":"abc","length":0},)"
       R"("remote":{"text":"1.2.3.4:5","length":17,"capacity":100},"local":{"text":null,"length":8}})",
       ActionKind::kSocket,
       {{0, 56}},
       {{32, u"abc", 0, 8}, {24, u"1.2.3.4:5", 17, 100}, {16, nullptr, 8, 0}}},
      {"socket empty text keeps its buffer",
       R"({"action":"socket","command_line":""})",
       ActionKind::kSocket,
       {{0, 56}},
       {{48, u"", 0, 2}}},
      {"socket text outside ASCII",
       R"({"action":"socket","process_path":"C:\\李雷\\🚀.exe"})",
       ActionKind::kSocket,
       {{0, 56}},
       {{40, u"C:\\李雷\\🚀.exe", 24, 26}}},
      {"dns with pid",
       R"({"action":"dns","dns_log":"LPCDNS|1|www.example.com","md5":"m5",)"
       R"("process_path":"C:\\n.exe","command_line":"n x","pid":5120})",
       ActionKind::kDns,
       {{0, 44}, {4, 1}, {40, 5120}},
       {{8, u"m5", 4, 6},
        {16, u"C:\\n.exe", 16, 18},
        {24, u"n x", 6, 8},
        {32, u"LPCDNS|1|www.example.com", 48, 50}}},
      {"dns with pid but the short form",
       R"({"action":"dns","dns_log":"LPCDNS|28|a.b","pid":7,"with_pid":false})",
       ActionKind::kDns,
       {{0, 40}, {4, 1}},
       {{8, nullptr, 0, 0}, {32, u"LPCDNS|28|a.b", 26, 28}}},
      {"dns raw size and version",
       R"({"action":"dns","size":36,"version":3})",
       ActionKind::kDns,
       {{0, 36}, {4, 3}},
       {{32, nullptr, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedLine parsed = ParseActionLine(c.line);
    ASSERT_EQ(parsed.kind, ParsedLine::Kind::kAction) << parsed.error;
    ASSERT_EQ(parsed.action->kind(), c.kind);
    const void* record = parsed.action->record();
    if (c.kind == ActionKind::kSocket) {
      EXPECT_EQ(record, static_cast<const void*>(&parsed.action->socket()));
    } else {
      EXPECT_EQ(record, static_cast<const void*>(&parsed.action->dns()));
    }
    for (const auto& [offset, value] : c.words) {
      EXPECT_EQ(WordAt(record, offset), value) << "word at " << offset;
    }
    for (const auto& t : c.texts) {
      SCOPED_TRACE("text at " + std::to_string(t.offset));
      const WireText wire = TextAt(record, t.offset);
      EXPECT_EQ(wire.length, t.length);
      EXPECT_EQ(wire.capacity, t.capacity);
      if (!t.text) {
        EXPECT_EQ(wire.buffer, nullptr);
        continue;
      }
      ASSERT_NE(wire.buffer, nullptr);
      const std::u16string expected = t.text;
      // The text, then the NUL the agent always puts after it.
      EXPECT_EQ(std::u16string(wire.buffer, expected.size()), expected);
      EXPECT_EQ(wire.buffer[expected.size()], u'\0');
    }
  }
}

TEST(ParseActionLine, BuffersCoverTheDeclaredCounts) {
  const ParsedLine parsed =
      ParseActionLine(R"({"action":"dns","dns_log":{"text":"ab","length":40,"capacity":90}})");
  ASSERT_EQ(parsed.kind, ParsedLine::Kind::kAction) << parsed.error;
  const TextField& log = parsed.action->text(Action::kDnsLog);
  // The plug-in may read length / 2 units or trust the capacity; both stay inside.
  ASSERT_GE(log.storage.size(), 46u);
  EXPECT_EQ(log.storage.substr(0, 2), u"ab");
  for (std::size_t i = 2; i < log.storage.size(); ++i) EXPECT_EQ(log.storage[i], u'\0') << i;
  EXPECT_EQ(parsed.action->dns().dns_log.buffer, log.storage.data());
}

TEST(ParseActionLine, BlankAndCommentLinesAreSkipped) {
  for (const char* line : {"", "   ", "\t", "\r", "# a comment", "   # indented {\"action\":1}"}) {
    SCOPED_TRACE(line);
    const ParsedLine parsed = ParseActionLine(line);
    EXPECT_EQ(parsed.kind, ParsedLine::Kind::kBlank);
    EXPECT_EQ(parsed.action, nullptr);
  }
}

TEST(ParseActionLine, SwitchStepsSetOnlyWhatTheyName) {
  struct Case {
    const char* name;
    const char* line;
    std::optional<std::uint32_t> socket;
    std::optional<std::uint32_t> dns;
  };
  const Case cases[] = {
      {"socket off", R"({"step":"switch","socket":false})", 0u, std::nullopt},
      {"dns on", R"({"step":"switch","dns":true})", std::nullopt, 1u},
      {"both raw", R"({"step":"switch","socket":7,"dns":4294967295})", 7u, 4294967295u},
      {"both booleans", R"({"step":"switch","dns":false,"socket":true})", 1u, 0u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedLine parsed = ParseActionLine(c.line);
    ASSERT_EQ(parsed.kind, ParsedLine::Kind::kSwitch) << parsed.error;
    EXPECT_EQ(parsed.switches.socket, c.socket);
    EXPECT_EQ(parsed.switches.dns, c.dns);
  }
}

TEST(ParseActionLine, WhitelistStepsCarryTheTextAndTheSignal) {
  struct Case {
    const char* name;
    const char* line;
    const char* text;
    ChangeSignal signal;
  };
  const Case cases[] = {
      {"json, both by default",
       R"({"step":"whitelist","json":{"internet_ip":{"white_list":[{"ip":"10.0.0.9","port":"443"}]}}})",
       R"({"internet_ip":{"white_list":[{"ip":"10.0.0.9","port":"443"}]}})", ChangeSignal::kBoth},
      {"json members sorted, UTF-8 kept",
       R"({"step":"whitelist","json":{"internet_domain":{"white_list":[{"domain":"李.example"}]},"a":[]},"signal":"domain"})",
       R"({"a":[],"internet_domain":{"white_list":[{"domain":"李.example"}]}})", ChangeSignal::kDomain},
      {"text as given", R"({"step":"whitelist","text":"{\"internet_ip\": 1, /* kept */","signal":"ip"})",
       R"({"internet_ip": 1, /* kept */)", ChangeSignal::kIp},
      {"empty text, no signal", R"({"step":"whitelist","text":"","signal":"none"})", "", ChangeSignal::kNone},
      {"explicit both", R"({"step":"whitelist","json":[],"signal":"both"})", "[]", ChangeSignal::kBoth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedLine parsed = ParseActionLine(c.line);
    ASSERT_EQ(parsed.kind, ParsedLine::Kind::kWhitelist) << parsed.error;
    EXPECT_EQ(parsed.whitelist.text, c.text);
    EXPECT_EQ(parsed.whitelist.signal, c.signal);
    EXPECT_EQ(parsed.action, nullptr);
  }
}

TEST(ParseActionLine, WaitStepsTakeBoundedPauses) {
  struct Case {
    const char* line;
    std::uint32_t ms;
  };
  const Case cases[] = {{R"({"step":"wait","ms":0})", 0}, {R"({"step":"wait","ms":250})", 250},
                        {R"({"step":"wait","ms":60000})", 60000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ParsedLine parsed = ParseActionLine(c.line);
    ASSERT_EQ(parsed.kind, ParsedLine::Kind::kWait) << parsed.error;
    EXPECT_EQ(parsed.wait_ms, c.ms);
  }
}

TEST(ParseActionLine, AnActionMayExpectItsOutcome) {
  struct Case {
    const char* line;
    ParsedLine::Kind kind;
    const char* expect;
  };
  const Case cases[] = {
      {R"({"action":"socket","remote":"10.0.0.9:80","expect":"reported"})", ParsedLine::Kind::kAction, "reported"},
      {R"({"action":"dns","dns_log":"LPCDNS|1|a.example","expect":"switched off"})", ParsedLine::Kind::kAction,
       "switched off"},
      {R"({"action":"socket","size":64,"expect":"rejected"})", ParsedLine::Kind::kAction, "rejected"},
      {R"({"action":"socket","remote":"10.0.0.9:80"})", ParsedLine::Kind::kAction, ""},
      {R"({"action":"socket","expect":"dropped"})", ParsedLine::Kind::kMalformed, ""},
      {R"({"action":"socket","expect":1})", ParsedLine::Kind::kMalformed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ParsedLine parsed = ParseActionLine(c.line);
    ASSERT_EQ(parsed.kind, c.kind) << parsed.error;
    EXPECT_EQ(parsed.expect, c.expect);
  }
}

TEST(ChangeSignalName, NamesEachSignalAsTheFileDoes) {
  struct Case {
    ChangeSignal signal;
    const char* name;
  };
  const Case cases[] = {{ChangeSignal::kNone, "none"},
                        {ChangeSignal::kIp, "ip"},
                        {ChangeSignal::kDomain, "domain"},
                        {ChangeSignal::kBoth, "both"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(ChangeSignalName(c.signal), c.name);
    const ParsedLine parsed =
        ParseActionLine(std::string(R"({"step":"whitelist","json":{},"signal":")") + c.name + "\"}");
    ASSERT_EQ(parsed.kind, ParsedLine::Kind::kWhitelist) << parsed.error;
    EXPECT_EQ(parsed.whitelist.signal, c.signal);
  }
}

TEST(ParseActionLine, MalformedLinesSayWhatIsWrong) {
  struct Case {
    const char* name;
    std::string line;
    const char* error;
  };
  const Case cases[] = {
      {"trailing comma", R"({"action":"socket","remote":"10.0.0.9:80",})",
       "not valid JSON at column 43: "},
      {"not JSON", "socket 10.0.0.9:80", "not valid JSON at column 1: "},
      {"text after the object", R"({"action":"dns"} x)", "not valid JSON"},
      {"duplicate key", R"({"action":"socket","pid":1,"pid":2})", "not valid JSON"},
      {"array", R"([{"action":"socket"}])", "a line must hold one JSON object"},
      {"neither", R"({"remote":"10.0.0.9:80"})",
       R"(a line needs "action" (socket, dns) or "step" (switch, whitelist, wait))"},
      {"both", R"({"action":"socket","step":"switch"})",
       R"(a line holds either "action" or "step", not both)"},
      {"action not a string", R"({"action":1})", R"(field "action" must be a string)"},
      {"unknown action", R"({"action":"sokcet"})", R"(unknown action "sokcet" (socket or dns))"},
      {"unknown step", R"({"step":"whitelists","json":{}})",
       R"(unknown step "whitelists" (this simulator knows: switch, whitelist, wait))"},
      {"unknown whitelist field", R"({"step":"whitelist","file":"w.dat"})",
       R"(unknown field "file" in a whitelist step)"},
      {"whitelist without a list", R"({"step":"whitelist","signal":"ip"})",
       R"(a whitelist step needs either "json" (the list as JSON) or "text" (a string))"},
      {"whitelist with both", R"({"step":"whitelist","json":{},"text":"{}"})",
       R"(a whitelist step needs either "json")"},
      {"whitelist text not a string", R"({"step":"whitelist","text":{}})",
       R"(field "text" must be a string)"},
      {"unknown signal", R"({"step":"whitelist","json":{},"signal":"dns"})",
       R"(field "signal" must be "ip", "domain", "both" or "none")"},
      {"signal not a string", R"({"step":"whitelist","json":{},"signal":true})",
       R"(field "signal" must be "ip")"},
      {"wait without ms", R"({"step":"wait"})", R"(a wait step needs "ms", a whole number from 0 to 60000)"},
      {"wait too long", R"({"step":"wait","ms":60001})", R"(a wait step needs "ms")"},
      {"wait negative", R"({"step":"wait","ms":-1})", R"(a wait step needs "ms")"},
      {"wait as text", R"({"step":"wait","ms":"10"})", R"(a wait step needs "ms")"},
      {"unknown wait field", R"({"step":"wait","ms":10,"s":1})", R"(unknown field "s" in a wait step)"},
      {"unknown socket field", R"({"action":"socket","prot":"tcp"})",
       R"(unknown field "prot" in a socket action)"},
      {"socket field on dns", R"({"action":"dns","remote":"10.0.0.9:80"})",
       R"(unknown field "remote" in a DNS action)"},
      {"dns field on socket", R"({"action":"socket","dns_log":"LPCDNS|1|a"})",
       R"(unknown field "dns_log" in a socket action)"},
      {"unknown switch field", R"({"step":"switch","sockets":true})",
       R"(unknown field "sockets" in a switch step)"},
      {"empty switch", R"({"step":"switch"})", R"(a switch step needs "socket" or "dns")"},
      {"switch word", R"({"step":"switch","dns":"on"})",
       R"(field "dns" must be true, false or a whole number)"},
      {"negative pid", R"({"action":"socket","pid":-1})",
       R"(field "pid" must be a whole number from 0 to 4294967295)"},
      {"pid too big", R"({"action":"dns","pid":4294967296})",
       R"(field "pid" must be a whole number from 0 to 4294967295)"},
      {"fractional version", R"({"action":"dns","version":1.5})",
       R"(field "version" must be a whole number)"},
      {"boolean size", R"({"action":"dns","size":true})", R"(field "size" must be a whole number)"},
      {"unknown protocol", R"({"action":"socket","protocol":"icmp"})",
       R"(field "protocol" must be "tcp", "udp", or a whole number)"},
      {"unknown family", R"({"action":"socket","family":"ipx"})",
       R"(field "family" must be "ipv4", "ipv6", or a whole number)"},
      {"with_pid not boolean", R"({"action":"socket","with_pid":1})",
       R"(field "with_pid" must be true or false)"},
      {"size and with_pid", R"({"action":"socket","size":60,"with_pid":true})",
       R"(give either "size" or "with_pid", not both)"},
      {"socket with a DNS size", R"({"action":"socket","size":44})",
       "size 44 is the size of a DNS record; use a dns action"},
      {"dns with a socket size", R"({"action":"dns","size":56})",
       "size 56 is the size of a socket record; use a socket action"},
      {"text of wrong type", R"({"action":"socket","md5":5})",
       R"(field "md5" must be a string, null or an object)"},
      {"text object without text", R"({"action":"socket","md5":{"length":2}})",
       R"(field "md5" needs a "text" (a string or null))"},
      {"text object unknown member", R"({"action":"socket","md5":{"text":"a","size":2}})",
       R"(unknown field "size" in field "md5")"},
      {"length too big", R"({"action":"dns","dns_log":{"text":"a","length":65536}})",
       R"(field "dns_log.length" must be a whole number from 0 to 65535)"},
      {"capacity negative", R"({"action":"dns","dns_log":{"text":"a","capacity":-2}})",
       R"(field "dns_log.capacity" must be a whole number from 0 to 65535)"},
      {"text too long",
       R"({"action":"socket","command_line":")" + std::string(32767, 'x') + R"("})",
       R"(field "command_line" is longer than a counted string can hold (32766 UTF-16 units))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedLine parsed = ParseActionLine(c.line);
    ASSERT_EQ(parsed.kind, ParsedLine::Kind::kMalformed);
    EXPECT_EQ(parsed.action, nullptr);
    EXPECT_EQ(parsed.error.rfind(c.error, 0), 0u) << parsed.error;
  }
}

TEST(ParseActionLine, TheLongestTextStillFits) {
  const ParsedLine parsed =
      ParseActionLine(R"({"action":"socket","command_line":")" + std::string(32766, 'x') + R"("})");
  ASSERT_EQ(parsed.kind, ParsedLine::Kind::kAction) << parsed.error;
  EXPECT_EQ(parsed.action->socket().command_line.length, 65532);
  EXPECT_EQ(parsed.action->socket().command_line.capacity, 65534);
}

TEST(ActionDescribe, ShowsWhatTheRecordCarries) {
  struct Case {
    const char* name;
    const char* line;
    const char* text;
  };
  const Case cases[] = {
      {"socket",
       R"({"action":"socket","protocol":17,"family":"ipv4","remote":"10.0.0.9:80","pid":7,)"
       R"("process_path":"C:\\a b\\c.exe"})",
       R"(socket size=60 version=1 protocol=17 (UDP) family=0 (IPv4) local=null remote="10.0.0.9:80" )"
       R"(md5=null process_path="C:\a b\c.exe" command_line=null pid=7)"},
      {"socket without pid, odd counts",
       R"({"action":"socket","version":0,"family":1,"md5":{"text":"abc","length":0},)"
       R"("local":{"text":null,"length":4},"pid":3,"with_pid":false})",
       R"(socket size=56 version=0 protocol=0 (TCP) family=1 (IPv6) local=null (length 4) remote=null )"
       R"(md5="abc" (length 0) process_path=null command_line=null)"},
      {"dns",
       R"({"action":"dns","dns_log":"LPCDNS|1|李.example","command_line":"\"x\"\ty","pid":44})",
       "dns size=44 version=1 dns_log=\"LPCDNS|1|李.example\" md5=null process_path=null "
       "command_line=\"\\\"x\\\"\\u0009y\" pid=44"},
      {"dns without pid", R"({"action":"dns","size":36})",
       "dns size=36 version=1 dns_log=null md5=null process_path=null command_line=null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedLine parsed = ParseActionLine(c.line);
    ASSERT_EQ(parsed.kind, ParsedLine::Kind::kAction) << parsed.error;
    EXPECT_EQ(parsed.action->Describe(), c.text);
  }
}

}  // namespace
}  // namespace halden::sim
