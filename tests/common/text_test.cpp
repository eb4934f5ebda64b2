#include "common/text.h"

#include <gtest/gtest.h>

namespace halden {
namespace {

struct Utf16Case {
  const char* name;
  std::u16string in;
  std::string out;
};

TEST(Utf16ToUtf8, ConvertsAndReplacesUnpairedSurrogates) {
  const Utf16Case cases[] = {
      {"empty", u"", ""},
      {"ascii", u"C:\\a.exe", "C:\\a.exe"},
      {"two byte", u"\u00e9", "\xc3\xa9"},
      {"three byte", u"\u4e2d", "\xe4\xb8\xad"},
      {"pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
      {"lone high", std::u16string(1, char16_t(0xD800)) + u"x", "\xef\xbf\xbdx"},
      {"lone low", std::u16string(1, char16_t(0xDC00)), "\xef\xbf\xbd"},
      {"high at end", u"a" + std::u16string(1, char16_t(0xDBFF)), "a\xef\xbf\xbd"},
      {"reversed pair", std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xef\xbf\xbd\xef\xbf\xbd"},
      {"embedded nul", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToUtf8(c.in), c.out);
  }
}

TEST(Utf8ToUtf16, RoundTripsValidTextAndReplacesInvalidBytes) {
  EXPECT_EQ(Utf8ToUtf16("\xe4\xb8\xad\xf0\x9f\x98\x80z"), u"\u4e2d\U0001F600z");
  EXPECT_EQ(Utf8ToUtf16("\xff"), u"\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xc3"), u"\uFFFD");            // truncated
  EXPECT_EQ(Utf8ToUtf16("\xc0\xaf"), u"\uFFFD");        // overlong
  EXPECT_EQ(Utf8ToUtf16("\xed\xa0\x80"), u"\uFFFD");    // encoded surrogate
}

TEST(Utf16Length, CountsToTheTerminatorAndTakesNull) {
  EXPECT_EQ(Utf16Length(nullptr), 0u);
  EXPECT_EQ(Utf16Length(u""), 0u);
  EXPECT_EQ(Utf16Length(u"abc"), 3u);
  EXPECT_TRUE(Utf16View(nullptr).empty());
}

}  // namespace
}  // namespace halden
