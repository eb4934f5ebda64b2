#include "env/diagnostic_line_format.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/text.h"

namespace halden {
namespace {

template <class... Args>
std::u16string Format(const char16_t* format, const Args&... args) {
  std::u16string out;
  const std::vector<LogArg> packed = {LogArg(args)...};
  AppendFormatted(out, format, packed.data(), packed.size());
  return out;
}

TEST(LogFormat, ConversionsFollowTheCStandard) {
  struct Case {
    const char* name;
    std::u16string got;
    std::u16string want;
  };
  const Case cases[] = {
      {"plain", Format(u"abc"), u"abc"},
      {"percent", Format(u"100%%"), u"100%"},
      {"signed", Format(u"%d", -5), u"-5"},
      {"int min", Format(u"%d", INT32_MIN), u"-2147483648"},
      {"unsigned", Format(u"%u", 4294967295u), u"4294967295"},
      {"negative as unsigned", Format(u"%u", -1), u"4294967295"},
      {"hex", Format(u"%x", 0xBEEFu), u"beef"},
      {"upper hex", Format(u"%X", 0xBEEFu), u"BEEF"},
      {"negative hex", Format(u"0x%x", -2147467259), u"0x80004005"},
      {"width", Format(u"[%5d]", 42), u"[   42]"},
      {"left", Format(u"[%-5d]", 42), u"[42   ]"},
      {"zero fill", Format(u"%04d-%02d", 2024, 3), u"2024-03"},
      {"zero fill negative", Format(u"%05d", -42), u"-0042"},
      {"string", Format(u"[%s]", u"\u4e2d\u6587"), u"[\u4e2d\u6587]"},
      {"string width", Format(u"[%6s]", u"ab"), u"[    ab]"},
      {"string precision", Format(u"[%.2s]", u"abcdef"), u"[ab]"},
      {"null string", Format(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
      {"missing argument", Format(u"a%db"), u"ab"},
      {"unknown conversion", Format(u"%q%d", 1), u"%q1"},
      {"length modifier", Format(u"%ld %ls", 7, u"x"), u"7 x"},
      {"several", Format(u"%s(%d) invalid param", u"F", 611), u"F(611) invalid param"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToUtf8(c.got), Utf16ToUtf8(c.want));
  }
}

TEST(LogFormat, LongTextArgumentIsWrittenWhole) {
  const std::u16string big(10000, u'\u00e9');
  const std::u16string out = Format(u"<%s>", big);
  ASSERT_EQ(out.size(), 10002u);
  EXPECT_EQ(out.substr(1, 10000), big);
}

TEST(LogFormat, NullFormatAppendsNothing) {
  std::u16string out = u"x";
  AppendFormatted(out, nullptr, nullptr, 0);
  EXPECT_EQ(out, u"x");
}

}  // namespace
}  // namespace halden
