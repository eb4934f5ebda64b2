// The diagnostic log file as the DLL writes it on the real file system.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <tuple>

#include "agent/files_win.h"
#include "agent/plugin_module_win.h"
#include "agent/shared_block_win.h"
#include "common/clock.h"
#include "common/text.h"
#include "common/win32.h"
#include "env/diag_log_win.h"
#include "records/action_records.h"

namespace halden::testing {
namespace {

void WriteAll(const std::u16string& path, const std::string& bytes) { ASSERT_TRUE(WriteFileBytes(path, bytes)); }

std::string Utf16Bytes(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

const std::string kMark("\xFF\xFE", 2);

// One line that the DLL writes for an unknown record.
void LogOneLine() {
  LoadedPlugin plugin;
  std::uint32_t unknown = 48;
  EXPECT_EQ(plugin.Notify(&unknown), 0u);
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = DiagnosticLogPath();
    ASSERT_FALSE(path_.empty());
    DeleteFileW(AsWide(path_));
  }
  void TearDown() override { DeleteFileW(AsWide(path_)); }
  std::u16string path_;
};

std::u16string LineText(const std::string& bytes, std::size_t from) {
  std::u16string text((bytes.size() - from) / 2, u'\0');
  std::memcpy(&text[0], bytes.data() + from, text.size() * 2);
  return text;
}

TEST_F(LogFile, NewFileHasTheMarkThenWholePrefixedLines) {
  LogOneLine();
  const std::string bytes = ReadFileBytes(path_);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), kMark);
  const std::string text = Utf16ToUtf8(LineText(bytes, 2));
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  // Every line is whole, with the prefix and no thread id; one is the dispatcher's.
  const std::regex prefixed(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3}\]\[(TRACE|ERROR)\] [^\r\n\[].*)");
  int dispatcher_lines = 0;
  std::size_t start = 0;
  for (std::size_t end = text.find("\r\n"); end != std::string::npos;
       start = end + 2, end = text.find("\r\n", start)) {
    const std::string line = text.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(line, prefixed)) << line;
    dispatcher_lines += line.substr(26) == "ERROR] receive unknow net action type";
  }
  EXPECT_EQ(dispatcher_lines, 1);
}

TEST_F(LogFile, ExistingFileIsAppendedWithoutSecondMark) {
  const std::string before = kMark + Utf16Bytes(u"earlier\r\n");
  WriteAll(path_, before);
  LogOneLine();
  const std::string bytes = ReadFileBytes(path_);
  EXPECT_TRUE(bytes.compare(0, before.size(), before) == 0);
  EXPECT_EQ(bytes.find(kMark, 2), std::string::npos);
}

TEST_F(LogFile, LargerThanTheCapIsCutToTheMarkFirst) {
  std::string big = kMark + std::string(20971520 - 2 + 2, '\x01');  // 20,971,522 bytes
  WriteAll(path_, big);
  LogOneLine();
  const std::string bytes = ReadFileBytes(path_);
  EXPECT_EQ(bytes.substr(0, 2), kMark);
  EXPECT_LT(bytes.size(), 4096u);
  EXPECT_EQ(bytes.find('\x01'), std::string::npos);
}

TEST_F(LogFile, ExactlyTheCapIsLeftAloneUntilItGrowsPast) {
  // The plug-in writes several lines in one run: the first goes after the
  // 20,971,520 bytes, the second finds the file larger and cuts it first.
  std::string full = kMark + std::string(20971520 - 2, '\x01');
  WriteAll(path_, full);
  AgentSharedBlock block(0, 0);  // the agent's, so that the first line is a whitelist load's
  LogOneLine();
  const std::string bytes = ReadFileBytes(path_);
  EXPECT_EQ(bytes.substr(0, 2), kMark);
  EXPECT_LT(bytes.size(), 4096u);
  EXPECT_EQ(bytes.find('\x01'), std::string::npos);
  const std::u16string text = LineText(bytes, 2);
  // The missing installation directory's line went after the old content and
  // was cut with it; both whitelist loads' lines came after the cut.
  EXPECT_EQ(text.find(u"No installation directory"), std::u16string::npos);
  const std::size_t first = text.find(u"_ReadIpDnsList");
  ASSERT_NE(first, std::u16string::npos);
  EXPECT_NE(text.find(u"_ReadIpDnsList", first + 1), std::u16string::npos);
  EXPECT_NE(text.find(u"receive unknow net action type"), std::u16string::npos);
}

TEST_F(LogFile, LongTextArgumentIsWrittenWhole) {
  // An unrecognised DNS text is logged in full: 10,000 UTF-16 units of it.
  AgentSharedBlock block(1, 1);
  std::u16string text(10000, u'\u4e2d');
  text.replace(0, 3, u"XYZ");
  DnsRecord record{};
  record.size = 40;
  record.version = 1;
  record.dns_log = CountedString{static_cast<std::uint16_t>(text.size() * 2), 0, text.c_str()};
  {
    LoadedPlugin plugin;
    EXPECT_EQ(plugin.Notify(&record), 0u);
  }
  const std::u16string logged = LineText(ReadFileBytes(path_), 2);
  const std::u16string expected = u"不识别的 dnslog: [" + text + u"].\r\n";
  EXPECT_NE(logged.find(expected), std::u16string::npos);
}

TEST_F(LogFile, HardLinkedFileIsNeverWritten) {
  // A file another user placed a link to: the cap would truncate it.
  const std::u16string victim = path_ + u".victim";
  const std::string content = "precious";
  WriteAll(victim, content);
  ASSERT_TRUE(CreateHardLinkW(AsWide(path_), AsWide(victim), nullptr)) << GetLastError();
  LogOneLine();
  EXPECT_EQ(ReadFileBytes(victim), content);
  EXPECT_EQ(ReadFileBytes(path_), content);
  DeleteFileW(AsWide(victim));
}

// Wine does not keep a directory's access list (it reads back one made from
// the Unix mode bits), so the descriptor the directory is created with is
// checked instead.
TEST(LogDirectory, WritableOnlyBySystemAndAdministrators) {
  void* sd = NewLogDirectorySecurity();
  ASSERT_NE(sd, nullptr);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr);

  struct Expected {
    WELL_KNOWN_SID_TYPE sid;
    bool may_write;
  };
  const Expected expected[] = {{WinLocalSystemSid, true},
                               {WinBuiltinAdministratorsSid, true},
                               {WinWorldSid, false}};
  ASSERT_EQ(dacl->AceCount, 3u);
  for (WORD i = 0; i < dacl->AceCount; ++i) {
    SCOPED_TRACE(i);
    void* raw = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &raw));
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    BYTE sid_buf[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof sid_buf;
    ASSERT_TRUE(CreateWellKnownSid(expected[i].sid, nullptr, sid_buf, &sid_size));
    EXPECT_TRUE(EqualSid(&ace->SidStart, sid_buf));
    const bool writes = (ace->Mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC |
                                      WRITE_OWNER | FILE_ADD_SUBDIRECTORY)) != 0;
    EXPECT_EQ(writes, expected[i].may_write);
    EXPECT_TRUE(ace->Mask & FILE_READ_DATA);
  }
  LocalFree(sd);
}

TEST(LogDirectory, CreatedWhereItWasMissing) {
  const std::u16string dir = TempPath(u"halden-logdir");
  RemoveDirectoryW(AsWide(dir));
  ASSERT_TRUE(CreateLogDirectory(dir));
  EXPECT_NE(GetFileAttributesW(AsWide(dir)) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_FALSE(CreateLogDirectory(dir));  // exists already
  RemoveDirectoryW(AsWide(dir));
}

// The clock of every line and record keeps the local date of the current
// second; it must still read what the system reads, also across seconds.
TEST(SystemClock, ReadsTheSystemsLocalTime) {
  using Stamp = std::tuple<int, int, int, int, int, int, int>;
  auto system = [] {
    SYSTEMTIME s;
    GetLocalTime(&s);
    return Stamp(s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute, s.wSecond, s.wMilliseconds);
  };
  int seconds_seen = 0;
  int last_second = -1;
  for (int i = 0; i < 200000 && seconds_seen < 3; ++i) {
    const Stamp before = system();
    const LocalTime t = SystemClock().Now();
    const Stamp after = system();
    const Stamp now(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
    ASSERT_LE(before, now) << i;
    ASSERT_LE(now, after) << i;
    if (t.second != last_second) {
      last_second = t.second;
      ++seconds_seen;
    }
    if (i % 100 == 99) Sleep(5);
  }
  EXPECT_GE(seconds_seen, 3);
}

}  // namespace
}  // namespace halden::testing

namespace halden::testing {
namespace {

// Links that an ordinary user could plant where the log goes. Wine follows a
// Unix symbolic link without calling it a reparse point, so it stands in for
// a junction, a mount point or a symbolic link of Windows.
class LogLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = DiagnosticLogPath();
    ASSERT_FALSE(log_path_.empty());
    log_dir_ = log_path_.substr(0, log_path_.rfind(u'\\'));
    ASSERT_TRUE(victim_.ok());
    victim_dir_ = victim_.path();
  }
  void TearDown() override {
    // The planted link goes, so that the next logger makes its own directory.
    if (planted_file_) RunUnix("/bin/rm -f '" + WineUnixPath(log_path_) + "'", log_path_, false);
    if (planted_dir_) RunUnix("/bin/rm -f '" + WineUnixPath(log_dir_) + "'", log_dir_, false);
  }

  // Runs a Unix shell command and waits until the path exists or not, as asked.
  static bool RunUnix(const std::string& command, const std::u16string& path, bool exists) {
    return RunAndWaitFor(u"/bin/sh -c \"" + Utf8ToUtf16(command) + u"\"", path, exists);
  }
  // Plants a link at link that leads to target.
  static bool Link(const std::u16string& target, const std::u16string& link) {
    return RunUnix("/bin/ln -s '" + WineUnixPath(target) + "' '" + WineUnixPath(link) + "'", link, true);
  }

  TempFolder victim_{u"halden-victim"};  // removed after TearDown's links
  std::u16string log_path_;
  std::u16string log_dir_;
  std::u16string victim_dir_;
  bool planted_dir_ = false;
  bool planted_file_ = false;
};

TEST_F(LogLinks, LogDirectoryLinkedElsewhereGetsNoLog) {
  RemoveTree(log_dir_);
  planted_dir_ = true;
  ASSERT_TRUE(Link(victim_dir_, log_dir_));
  LogOneLine();
  // Nothing was created, appended or cut in the link's target.
  const std::u16string planted = victim_dir_ + log_path_.substr(log_path_.rfind(u'\\'));
  EXPECT_EQ(GetFileAttributesW(AsWide(planted)), INVALID_FILE_ATTRIBUTES);
}

TEST_F(LogLinks, LogFileLinkedToAnotherFileLeavesItAlone) {
  CreateDirectoryW(AsWide(log_dir_), nullptr);
  DeleteFileW(AsWide(log_path_));
  const std::u16string victim = victim_dir_ + u"\\precious.txt";
  // Past the size cap, so that a followed link would also be cut.
  const std::string precious(20971520 + 100, 'p');
  ASSERT_TRUE(WriteFileBytes(victim, precious));
  planted_file_ = true;
  ASSERT_TRUE(Link(victim, log_path_));
  LogOneLine();
  EXPECT_EQ(ReadFileBytes(victim), precious);
}

TEST_F(LogLinks, PlainDirectoryOfThisAccountIsUsed) {
  RemoveTree(log_dir_);
  ASSERT_TRUE(CreateDirectoryW(AsWide(log_dir_), nullptr));
  LogOneLine();
  const std::string bytes = ReadFileBytes(log_path_);
  EXPECT_EQ(bytes.substr(0, 2), kMark);
  EXPECT_NE(Utf16ToUtf8(LineText(bytes, 2)).find("receive unknow net action type"), std::string::npos);
}

}  // namespace
}  // namespace halden::testing
