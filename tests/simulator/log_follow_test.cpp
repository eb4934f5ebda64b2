// The simulator's count of the plug-in's new log lines, across both ways a
// log is cut: back to its mark in place, and renamed away for a new file.
#include "log_follow_win.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/files_win.h"
#include "common/scoped_handle_win.h"
#include "common/text.h"
#include "common/win32.h"
#include "halden_test_paths.h"

namespace halden::sim {
namespace {

std::string Utf16Bytes(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

const std::string kMark("\xFF\xFE", 2);

// Writes as the logger does: one write a call, to the end of the file, or
// cut back to the mark first.
void Append(const std::u16string& path, const std::u16string& text, bool cut_to_mark = false) {
  UniqueFile file(CreateFileW(AsWide(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file) << GetLastError();
  LARGE_INTEGER at{};
  if (cut_to_mark) {
    at.QuadPart = 2;
    ASSERT_TRUE(SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file.get()));
  }
  ASSERT_TRUE(SetFilePointerEx(file.get(), LARGE_INTEGER{}, nullptr, FILE_END));
  const std::string bytes = Utf16Bytes(text);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

TEST(LogFollower, CountsEveryNewLineAcrossACutInPlaceAndARename) {
  const std::u16string dir = std::u16string(test_paths::kWorkDir) + u"\\log_follow";
  ASSERT_EQ(testing::MakeDirectory(dir), 0u);
  const std::u16string path = dir + u"\\plugin.log";
  DeleteFileW(AsWide(path));
  DeleteFileW(AsWide(path + u".1"));
  ASSERT_TRUE(testing::WriteFileBytes(path, kMark + Utf16Bytes(u"old 1\r\nold 2\r\n")));

  LogFollower log(path);
  log.Poll();
  EXPECT_TRUE(log.lines().empty()) << "lines from before the start";

  Append(path, u"a\r\nb\r\nhalf");
  log.Poll();
  EXPECT_EQ(log.lines(), (std::vector<std::u16string>{u"a", u"b"}));
  EXPECT_EQ(log.rest(), u"half");
  Append(path, u" line\r\n");
  log.Poll();

  // Cut back to the mark in place, and written on.
  Append(path, u"after cut 1\r\nafter cut 2\r\n", /*cut_to_mark=*/true);
  log.Poll();
  EXPECT_EQ(log.cuts_in_place(), 1);

  // Lines added, then the file renamed away before the next look, and a new
  // file begun at its name.
  Append(path, u"last of the old file\r\n");
  ASSERT_TRUE(MoveFileExW(AsWide(path), AsWide(path + u".1"), 0)) << GetLastError();
  ASSERT_TRUE(testing::WriteFileBytes(path, kMark + Utf16Bytes(u"new 1\r\n")));
  log.Poll();
  Append(path, u"new 2\r\n");
  log.Poll();

  EXPECT_EQ(log.files_replaced(), 1);
  EXPECT_EQ(log.cuts_in_place(), 1);
  EXPECT_EQ(log.lines(), (std::vector<std::u16string>{u"a", u"b", u"half line", u"after cut 1", u"after cut 2",
                                                      u"last of the old file", u"new 1", u"new 2"}));
  EXPECT_TRUE(log.rest().empty());
}

TEST(LogFollower, AFileThatAppearsDuringTheRunIsReadFromItsStart) {
  const std::u16string dir = std::u16string(test_paths::kWorkDir) + u"\\log_follow";
  ASSERT_EQ(testing::MakeDirectory(dir), 0u);
  const std::u16string path = dir + u"\\later.log";
  DeleteFileW(AsWide(path));
  LogFollower log(path);
  log.Poll();
  ASSERT_TRUE(testing::WriteFileBytes(path, kMark + Utf16Bytes(u"first\r\n")));
  log.Poll();
  EXPECT_EQ(log.lines(), std::vector<std::u16string>{u"first"});
}

}  // namespace
}  // namespace halden::sim
