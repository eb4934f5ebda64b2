#include "records/record_text.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "agent/fixed_clock.h"
#include "agent/log_tail.h"

namespace halden {
namespace {

using testing::FixedClock;
using testing::LogTail;
using testing::Narrow;

TEST(LogTimeText, SecondsWithoutMilliseconds) {
  EXPECT_EQ(LogTimeText(FixedClock({2024, 3, 7, 9, 5, 1, 999})), "2024-03-07 09:05:01");
  EXPECT_EQ(LogTimeText(FixedClock({1999, 12, 31, 23, 59, 59, 0})), "1999-12-31 23:59:59");
}

TEST(FileNamePart, TheShellRuleByteByByte) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"C:\\Windows\\System32\\svchost.exe", "svchost.exe"},
      {"C:\\Tools\\", "Tools\\"},
      {"", ""},
      {"svchost.exe", "svchost.exe"},
      {"C:", "C:"},
      {"C:a.exe", "a.exe"},
      {"C:\\", "C:\\"},
      {"\\\\server\\share\\x.exe", "x.exe"},
      {"a/b/c", "c"},
      {"a\\\\b", "b"},
      {"dir\\/", "dir\\/"},
      {"\xe4\xb8\xad\\\xe6\x96\x87.exe", "\xe6\x96\x87.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileNamePart(c.path), c.name);
    // Over UTF-16 units the cut falls where it falls in the UTF-8 bytes.
    const std::u16string wide = Utf8ToUtf16(c.path);
    EXPECT_EQ(Utf16ToUtf8(FileNamePart(std::u16string_view(wide))), c.name);
  }
}

TEST(WriteDecimal, UnsignedDecimalText) {
  const std::uint32_t cases[] = {0, 7, 10, 1234, 4294967295u};
  for (const std::uint32_t value : cases) {
    SCOPED_TRACE(value);
    char text[12];
    const std::size_t n = WriteDecimal(value, text);
    EXPECT_EQ(std::string(text, n), std::to_string(value));
    EXPECT_EQ(text[n], '\0');
  }
}

TEST(Utf16ToUtf8Into, SameBytesAsTheStringConversion) {
  const std::u16string cases[] = {
      u"", u"ascii", u"b\u00fccher \u4e2d\u6587", u"\U0001F600",
      std::u16string{char16_t(0xD800), u'x', char16_t(0xDC00), char16_t(0xDBFF)},
  };
  for (const std::u16string& text : cases) {
    SCOPED_TRACE(Narrow(text));
    std::string out(text.size() * 3, '?');
    const std::size_t n = Utf16ToUtf8Into(text, &out[0]);
    EXPECT_EQ(out.substr(0, n), Utf16ToUtf8(text));
  }
}

TEST(SplitEndpoint, SplitsAtTheLastColon) {
  struct Case {
    std::u16string in;
    std::u16string address, port;
    bool logs;
  };
  const Case cases[] = {
      {u"10.0.0.9:53", u"10.0.0.9", u"53", false},
      {u"[fe80::1]:443", u"[fe80::1]", u"443", false},
      {u"fe80::1:443", u"fe80::1", u"443", false},
      {u"::", u"::", u"", false},
      {u":::", u"::", u"", false},
      {u"192.168.1.10:", u"192.168.1.10", u"", false},
      {u":80", u"", u"80", false},
      {u"noport", u"", u"", true},
      {u"", u"", u"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.in));
    LogTail tail;
    const auto parts = SplitEndpoint(c.in);
    EXPECT_EQ(parts.first, c.address);
    EXPECT_EQ(parts.second, c.port);
    const auto lines = tail.Lines();
    if (c.logs) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(Narrow(testing::LevelAndMessage(lines[0])),
                "TRACE 不识别的地址格式[" + Narrow(c.in) + "]");
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(ParseDnsLog, MarkerTypeAndHost) {
  struct Case {
    std::u16string in;
    bool recognised;
    std::u16string type, host;
  };
  const Case cases[] = {
      {u"LPCDNS|A|mail.example.org.", true, u"A", u"mail.example.org"},
      {u"LPCDNS|AAAA|", true, u"AAAA", u""},
      {u"LPCDNS||x.example", true, u"", u"x.example"},
      {u"LPCDNS|A|a|b", true, u"A", u"a|b"},
      {u"LPCDNS|A|...", true, u"A", u""},
      {u"LPCDNS|A|a.b..", true, u"A", u"a.b"},
      {u"LPCDNS||", true, u"", u""},
      {u"XLPCDNS|A|h", false, u"", u""},
      {u"LPCDNS|A", false, u"", u""},
      {u"LPCDNS|", false, u"", u""},
      {u"LPCDNS", false, u"", u""},
      {u"lpcdns|A|h", false, u"", u""},
      {u"", false, u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.in));
    const DnsLogParts parts = ParseDnsLog(c.in);
    EXPECT_EQ(parts.recognised, c.recognised);
    EXPECT_EQ(parts.type, c.type);
    EXPECT_EQ(parts.host, c.host);
    const DnsLogViews views = ParseDnsLogView(c.in);
    EXPECT_EQ(views.recognised, c.recognised);
    EXPECT_EQ(std::u16string(views.type), c.type);
    EXPECT_EQ(std::u16string(views.host), c.host);
  }
}

TEST(HostDigest, Md5OfTheUtf8Bytes) {
  EXPECT_EQ(HostDigest(u"mail.example.org"), "34D8ABBF2573C2E9C2F1305DE52746B5");
  EXPECT_EQ(HostDigest(u""), "D41D8CD98F00B204E9800998ECF8427E");
  // Not the digest of the UTF-16 bytes (492F976F...).
  EXPECT_EQ(HostDigest(u"b\u00fccher.example"), "A5AB89749D75288BDFF791B0BA3955D8");
}

TEST(WriteHostDigest, SameDigitsOnTheStackAndPastIt) {
  const std::u16string cases[] = {
      u"mail.example.org", u"", u"b\u00fccher.example",
      std::u16string(512, u'\u4e2d'),  // the longest host converted on the stack
      std::u16string(513, u'\u4e2d'),  // the first one converted on the heap
      std::u16string(300, u'a') + std::u16string{char16_t(0xD800)},
  };
  for (const std::u16string& host : cases) {
    SCOPED_TRACE(host.size());
    char digest[33];
    WriteHostDigest(host, digest);
    EXPECT_EQ(std::string(digest), HostDigest(host));
  }
}

}  // namespace
}  // namespace halden
