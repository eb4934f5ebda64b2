#include "records/guid_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/text.h"

namespace halden {
namespace {

constexpr std::size_t kPathOffset = 42;
constexpr std::size_t kPathUnits = 520;

// The block as the module sees it: bytes at their offsets.
struct RawBlock {
  unsigned char bytes[sizeof(GuidRequest)];
  explicit RawBlock(const GuidRequest& request) { std::memcpy(bytes, &request, sizeof bytes); }
  std::uint32_t U32(std::size_t offset) const {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
  }
  char16_t Unit(std::size_t offset) const {
    return static_cast<char16_t>(bytes[offset] | bytes[offset + 1] << 8);
  }
  bool AllZero(std::size_t from, std::size_t to) const {
    for (std::size_t i = from; i < to; ++i) {
      if (bytes[i] != 0) return false;
    }
    return true;
  }
};

std::u16string Repeat(std::size_t count) {
  std::u16string text;
  for (std::size_t i = 0; i < count; ++i) text += static_cast<char16_t>(u'A' + i % 26);
  return text;
}

TEST(FillGuidRequest, ZeroesEverythingButIdAndBoundedPath) {
  const std::u16string long_path = u"C:\\" + Repeat(597);
  struct Case {
    const char* name;
    std::uint32_t pid;
    std::u16string path;
    std::size_t sent;  // units of path that reach the block
  };
  const Case cases[] = {
      {"empty path", 4321, u"", 0},
      {"ordinary path", 0x01020304u, u"C:\\Windows\\System32\\svchost.exe", 31},
      {"non-ASCII path", 7, u"D:\\程序\\客户端.exe", 13},
      {"519 units fit", 1, Repeat(519), 519},
      {"520 units are cut", 2, Repeat(520), 519},
      {"600 units are cut", 0xFFFFFFFFu, long_path, 519},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.path.size(), c.sent);
    GuidRequest request;
    std::memset(&request, 0xAB, sizeof request);  // stale stack contents
    FillGuidRequest(request, c.pid, c.path);
    const RawBlock raw(request);

    EXPECT_EQ(raw.U32(0), c.pid);
    EXPECT_TRUE(raw.AllZero(4, 8)) << "reserved word";
    EXPECT_TRUE(raw.AllZero(8, kPathOffset)) << "text field";
    for (std::size_t i = 0; i < c.sent; ++i) {
      ASSERT_EQ(raw.Unit(kPathOffset + 2 * i), c.path[i]) << "unit " << i;
    }
    EXPECT_TRUE(raw.AllZero(kPathOffset + 2 * c.sent, kPathOffset + 2 * kPathUnits))
        << "terminator and the rest of the path field";
    EXPECT_TRUE(raw.AllZero(1082, 1084)) << "padding";
    EXPECT_EQ(std::u16string(request.process_path), c.path.substr(0, c.sent));
  }
}

TEST(FillGuidRequest, CutsBetweenCodeUnitsNotCharacters) {
  // 518 units, then a surrogate pair straddling the limit: only its high half fits.
  std::u16string path = Repeat(518) + u"\U0001F600" + u"tail";
  GuidRequest request;
  FillGuidRequest(request, 9, path);
  EXPECT_EQ(request.process_path[517], path[517]);
  EXPECT_EQ(request.process_path[518], char16_t{0xD83D});
  EXPECT_EQ(request.process_path[519], char16_t{0});
}

TEST(GuidReplyText, ReadsToTheTerminatorAndNeverPastUnit127) {
  struct Case {
    const char* name;
    std::u16string written;  // what the module put at the start of the buffer
    char16_t filler;         // every other unit
    std::u16string expected;
  };
  const std::u16string full = Repeat(128);
  const Case cases[] = {
      {"guid text", std::u16string(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}") + u'\0', u'X',
       u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
      {"empty text", std::u16string(1, u'\0'), u'X', u""},
      {"garbage after the terminator", std::u16string(u"{ab}") + u'\0' + u"junk", u'Y', u"{ab}"},
      {"127 units and a terminator", Repeat(127) + u'\0', u'Z', Repeat(127)},
      {"no terminator anywhere", full, u'Q', Repeat(127)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char16_t reply[kGuidReplyUnits];
    for (char16_t& unit : reply) unit = c.filler;
    ASSERT_LE(c.written.size(), kGuidReplyUnits);
    std::memcpy(reply, c.written.data(), c.written.size() * sizeof(char16_t));
    const std::u16string text = GuidReplyText(reply);
    EXPECT_EQ(text.size(), c.expected.size());
    EXPECT_EQ(Utf16ToUtf8(text), Utf16ToUtf8(c.expected));
  }
}

}  // namespace
}  // namespace halden
