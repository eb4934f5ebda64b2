// The diagnostic log file as the DLL writes it on the real file system.
#include <gtest/gtest.h>

#include <algorithm>

#include <shlwapi.h>
#include <sddl.h>

#include <cstring>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "agent/files_win.h"
#include "agent/plugin_module_win.h"
#include "agent/shared_block_win.h"
#include "common/clock.h"
#include "common/system_exports_win.h"
#include "common/text.h"
#include "common/win32.h"
#include "env/diagnostic_log_file_win.h"
#include "env/diagnostic_log_win.h"
#include "halden_test_paths.h"
#include "records/action_records.h"
#include "seams/diagnostic_log_win.h"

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

// The version line of this load: what support asks for first.
const std::regex kVersionLine(
    R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3}\]\[TRACE\] HaldenEntNetLogPlugin (\S+) started in (\S+) )"
    R"(\(pid (\d+)\) on Windows (\d+)\.(\d+)\.(\d+); whitelist key fingerprint ([0-9a-f]+); test settings: ([01]))");

// The lines of a log file's bytes after its mark.
std::vector<std::string> LinesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  if (bytes.size() < 2) return lines;
  const std::string text = Utf16ToUtf8(LineText(bytes, 2));
  std::size_t start = 0;
  for (std::size_t end = text.find("\r\n"); end != std::string::npos;
       start = end + 2, end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Past the cap the file becomes NAME.1, replacing an older one, and the new
// file starts with its mark and the version line.
TEST_F(LogFile, LargerThanTheCapBecomesNameDotOne) {
  const std::u16string older = path_ + u".1";
  WriteAll(older, "older history");
  const std::string big = kMark + std::string(20971520 - 2 + 2, '\x01');  // 20,971,522 bytes
  WriteAll(path_, big);
  LogOneLine();
  const std::string moved = ReadFileBytes(older);
  EXPECT_EQ(moved.size(), big.size());
  EXPECT_TRUE(moved == big) << "NAME.1 is not the full file";
  const std::string bytes = ReadFileBytes(path_);
  EXPECT_EQ(bytes.substr(0, 2), kMark);
  EXPECT_LT(bytes.size(), 4096u);
  EXPECT_EQ(bytes.find('\x01'), std::string::npos);
  const std::vector<std::string> lines = LinesOf(bytes);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines[0], kVersionLine)) << lines[0];
  DeleteFileW(AsWide(older));
}

TEST_F(LogFile, ExactlyTheCapIsLeftAloneUntilItGrowsPast) {
  // The plug-in writes several lines in one run: the first goes after the
  // 20,971,520 bytes, the second finds the file larger and moves it first.
  const std::u16string older = path_ + u".1";
  DeleteFileW(AsWide(older));
  std::string full = kMark + std::string(20971520 - 2, '\x01');
  WriteAll(path_, full);
  AgentSharedBlock block(0, 0);  // the agent's, so that the first line is a whitelist load's
  LogOneLine();
  const std::string bytes = ReadFileBytes(path_);
  EXPECT_EQ(bytes.substr(0, 2), kMark);
  EXPECT_LT(bytes.size(), 4096u);
  EXPECT_EQ(bytes.find('\x01'), std::string::npos);
  // The version line of the load went after the old content (it is the
  // first line of the load), and the new file starts with one of its own.
  const std::string moved = ReadFileBytes(older);
  ASSERT_GT(moved.size(), full.size());
  EXPECT_TRUE(moved.compare(0, full.size(), full) == 0);
  const std::vector<std::string> moved_lines = LinesOf(kMark + moved.substr(full.size()));
  ASSERT_FALSE(moved_lines.empty());
  EXPECT_TRUE(std::regex_match(moved_lines[0], kVersionLine)) << moved_lines[0];
  const std::vector<std::string> lines = LinesOf(bytes);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines[0], kVersionLine)) << lines[0];
  const std::u16string text = LineText(bytes, 2);
  EXPECT_NE(text.find(u"receive unknow net action type"), std::u16string::npos);
  DeleteFileW(AsWide(older));
}

// The version line's fields against what the test reads itself: the DLL's
// version resource, this process, the system's version record.
TEST_F(LogFile, VersionLineNamesTheBuildTheProcessAndTheSystem) {
  LogOneLine();
  const std::vector<std::string> lines = LinesOf(ReadFileBytes(path_));
  ASSERT_FALSE(lines.empty());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kVersionLine)) << lines[0];

  const wchar_t* dll = AsWide(test_paths::kPluginDll);
  DWORD ignored = 0;
  std::vector<unsigned char> resource(GetFileVersionInfoSizeW(dll, &ignored));
  ASSERT_FALSE(resource.empty());
  ASSERT_TRUE(GetFileVersionInfoW(dll, 0, static_cast<DWORD>(resource.size()), resource.data()));
  void* value = nullptr;
  UINT size = 0;
  ASSERT_TRUE(VerQueryValueW(resource.data(), L"\\", &value, &size));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  ASSERT_TRUE(VerQueryValueW(resource.data(), L"\\StringFileInfo\\040904B0\\Comments", &value, &size));
  const std::string comments = Utf16ToUtf8(std::u16string(static_cast<const char16_t*>(value)));
  std::smatch c;
  ASSERT_TRUE(std::regex_search(comments, c, std::regex("key fingerprint ([0-9a-f]+)"))) << comments;
  const std::string fingerprint = c[1];
  ASSERT_TRUE(std::regex_search(comments, c, std::regex("test settings: ([01])"))) << comments;
  const std::string test_settings = c[1];

  wchar_t exe[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  const auto rtl_get_version = NtdllExport<RtlGetVersionFn>("RtlGetVersion");
  ASSERT_NE(rtl_get_version, nullptr);
  OSVERSIONINFOW os{};
  os.dwOSVersionInfoSize = sizeof os;
  ASSERT_EQ(rtl_get_version(&os), 0);

  EXPECT_EQ(m[1].str(), version);
  EXPECT_EQ(m[2].str(), Utf16ToUtf8(AsUtf16(PathFindFileNameW(exe))));
  EXPECT_EQ(m[3].str(), std::to_string(GetCurrentProcessId()));
  EXPECT_EQ(m[4].str() + "." + m[5].str() + "." + m[6].str(),
            std::to_string(os.dwMajorVersion) + "." + std::to_string(os.dwMinorVersion) + "." +
                std::to_string(os.dwBuildNumber));
  EXPECT_EQ(m[7].str(), fingerprint);
  EXPECT_EQ(m[8].str(), test_settings);
}

// The log file, or its directory, that another program holds without sharing
// before the first line: once it lets go, the next line after the back-off (a
// second after the failure) is written, after one that says how many were lost.
TEST_F(LogFile, HeldWithoutSharingIsOpenedOnceLetGo) {
  struct Case {
    const char* name;
    bool directory;
  };
  const Case cases[] = {{"the file", false}, {"the directory", true}};
  const std::u16string dir = path_.substr(0, path_.rfind(u'\\'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileW(AsWide(path_));
    HANDLE holder = c.directory ? CreateFileW(AsWide(dir), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                                : CreateFileW(AsWide(path_), GENERIC_READ, 0, nullptr, OPEN_ALWAYS,
                                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE) << GetLastError();
    LoadedPlugin plugin;
    std::uint32_t unknown = 48;
    EXPECT_EQ(plugin.Notify(&unknown), 0u);
    CloseHandle(holder);
    // Each call logs one line; the back-off lets the open be tried only once
    // it has passed. The bound is far beyond it and only ends a broken run.
    // The watcher writes on its own thread: its line may be the first one
    // written after the back-off, and may come after the action's.
    const auto is_action_line = [](const std::string& line) {
      return line.size() > 26 && line.substr(26) == "ERROR] receive unknow net action type";
    };
    std::vector<std::string> lines;
    int calls = 1;
    for (; calls < 600 && std::none_of(lines.begin(), lines.end(), is_action_line); ++calls) {
      Sleep(50);
      EXPECT_EQ(plugin.Notify(&unknown), 0u);
      lines = LinesOf(ReadFileBytes(path_));
    }
    ASSERT_GE(lines.size(), 3u) << "nothing written after " << calls << " calls";
    EXPECT_TRUE(std::regex_match(lines[0], kVersionLine)) << lines[0];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[1], m, std::regex(
        R"(\[[^\]]+\]\[ERROR\] (\d+) lines were lost: the file was held by another program)")))
        << lines[1];
    // Every call before the one that was written lost its line, besides the
    // start's own lines (the whitelist loads, the watcher).
    EXPECT_GE(std::stoi(m[1].str()), calls - 1);
    EXPECT_TRUE(std::any_of(lines.begin() + 2, lines.end(), is_action_line));
  }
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

// The log directory's list: full access for the system account and the
// administrators, inherited by the files, and nothing for anyone else.
void ExpectSystemAndAdministratorsOnly(const ACL* dacl) {
  ASSERT_NE(dacl, nullptr);
  const WELL_KNOWN_SID_TYPE expected[] = {WinLocalSystemSid, WinBuiltinAdministratorsSid};
  ASSERT_EQ(dacl->AceCount, 2u);
  for (WORD i = 0; i < dacl->AceCount; ++i) {
    SCOPED_TRACE(i);
    void* raw = nullptr;
    ASSERT_TRUE(GetAce(const_cast<ACL*>(dacl), i, &raw));
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    BYTE sid_buf[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof sid_buf;
    ASSERT_TRUE(CreateWellKnownSid(expected[i], nullptr, sid_buf, &sid_size));
    EXPECT_TRUE(EqualSid(&ace->SidStart, sid_buf));
    EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
  }
}

TEST(LogDirectory, CreatedForSystemAndAdministratorsOnly) {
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
  ExpectSystemAndAdministratorsOnly(dacl);
  LocalFree(sd);
}

// What the log file's opening applied to its directory, recorded by the
// stand-in and then passed on to the system.
struct AppliedSecurity {
  int calls = 0;
  std::u16string directory;
  SECURITY_INFORMATION what = 0;
  std::vector<unsigned char> dacl;
  DWORD result = 0;
};
AppliedSecurity g_applied;

DWORD WINAPI RecordSecurity(HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner, PSID group,
                            PACL dacl, PACL sacl) {
  ++g_applied.calls;
  wchar_t path[1024] = {};
  const DWORD units = GetFinalPathNameByHandleW(object, path, 1024, 0);
  path[units < 1024 ? units : 0] = 0;
  g_applied.directory = AsUtf16(path);
  g_applied.what = what;
  if (dacl) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(dacl);
    g_applied.dacl.assign(bytes, bytes + dacl->AclSize);
  }
  g_applied.result = SetSecurityInfo(object, type, what, owner, group, dacl, sacl);
  return g_applied.result;
}

std::string SddlOf(const std::u16string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(AsWide(path), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS) {
    return "(unreadable)";
  }
  wchar_t* text = nullptr;
  std::string out = "(none)";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1,
                                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    out = Utf16ToUtf8(AsUtf16(text));
    LocalFree(text);
  }
  LocalFree(sd);
  return out;
}

// A fresh directory and one of 1.1.0 (everyone may read) both get the list
// when the log opens. Wine keeps no access list on files, so the list is
// seen where it is applied; what Wine reads back is printed for the record.
TEST(LogDirectory, OpeningTheLogGivesTheDirectoryTheList) {
  struct Case {
    const char* name;
    const wchar_t* created_with;  // null: as the plug-in creates it
  };
  const Case cases[] = {
      {"fresh", nullptr},
      {"upgrade from 1.1.0", L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;WD)"},
  };
  SetLogDirectorySecurityApplierForTest(&RecordSecurity);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string dir = TempPath(u"halden-logacl");
    if (!c.created_with) {
      ASSERT_TRUE(CreateLogDirectory(dir));
    } else {
      PSECURITY_DESCRIPTOR sd = nullptr;
      ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.created_with, SDDL_REVISION_1, &sd, nullptr));
      SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
      ASSERT_TRUE(CreateDirectoryW(AsWide(dir), &sa));
      LocalFree(sd);
    }
    const std::string before = SddlOf(dir);
    g_applied = AppliedSecurity{};
    {
      WinLogFile file;
      ASSERT_TRUE(file.Open(dir + u"\\x.log"));
      file.Close();
    }
    EXPECT_EQ(g_applied.calls, 1);
    EXPECT_EQ(g_applied.what & (DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION),
              static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION));
    std::u16string applied_to = g_applied.directory;
    if (applied_to.rfind(u"\\\\?\\", 0) == 0) applied_to = applied_to.substr(4);
    EXPECT_EQ(Utf16ToUtf8(applied_to), Utf16ToUtf8(dir));
    ASSERT_FALSE(g_applied.dacl.empty());
    ExpectSystemAndAdministratorsOnly(reinterpret_cast<const ACL*>(g_applied.dacl.data()));
    std::printf("log directory (%s): read back before %s, after %s, SetSecurityInfo %lu\n", c.name, before.c_str(),
                SddlOf(dir).c_str(), static_cast<unsigned long>(g_applied.result));
    DeleteFileW(AsWide(dir + u"\\x.log"));
    RemoveDirectoryW(AsWide(dir));
  }
  SetLogDirectorySecurityApplierForTest(nullptr);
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
  // Removes dir and makes it anew. A file that another handle holds with
  // delete sharing stays at its path until that handle closes (and a lazily
  // unmounted volume lets go when Wine does), so the directory may outlive
  // one removal for a moment; the bound only ends a broken run.
  static ::testing::AssertionResult MakeFreshDirectory(const std::u16string& dir) {
    DWORD error = 0;
    for (int attempt = 0; attempt < 200; ++attempt) {
      RemoveTree(dir);
      if (CreateDirectoryW(AsWide(dir), nullptr)) return ::testing::AssertionSuccess();
      error = GetLastError();
      Sleep(50);
    }
    std::string left;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(AsWide(dir + u"\\*"), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        left += " " + Utf16ToUtf8(AsUtf16(found.cFileName));
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    return ::testing::AssertionFailure() << "could not make " << Utf16ToUtf8(dir) << " anew, gle " << error
                                         << "; left in it:" << left;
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

// A link at the file's name that leads to nothing: opening the name with
// "open or create" would make the link's target. Nothing may appear there.
TEST_F(LogLinks, DanglingLinkAtTheFileNameMakesNoFileElsewhere) {
  CreateDirectoryW(AsWide(log_dir_), nullptr);
  DeleteFileW(AsWide(log_path_));
  const std::u16string target = victim_dir_ + u"\\made-by-the-log.txt";
  planted_file_ = true;
  // The link itself cannot be waited for (it leads nowhere): a marker made after it can.
  const std::u16string marker = log_dir_ + u"\\linked";
  ASSERT_TRUE(RunUnix("/bin/ln -s '" + WineUnixPath(target) + "' '" + WineUnixPath(log_path_) + "' && touch '" +
                          WineUnixPath(marker) + "'",
                      marker, true));
  DeleteFileW(AsWide(marker));
  LogOneLine();
  EXPECT_EQ(GetFileAttributesW(AsWide(target)), INVALID_FILE_ATTRIBUTES);
}

// A full volume: a small tmpfs mounted (not linked) at the log directory,
// which needs root; elsewhere the test says why it did not run.
class LogVolume : public LogLinks {
 protected:
  void TearDown() override {
    if (mounted_) {
      RunUnix("/bin/umount -l '" + WineUnixPath(log_dir_) + "'", log_dir_ + u"\\mounted", false);
    }
    RemoveTree(log_dir_);
    LogLinks::TearDown();
  }
  bool mounted_ = false;
};

TEST_F(LogVolume, FullVolumeCutsTheFileAndSaysSo) {
  RemoveTree(log_dir_);
  const std::string dir = WineUnixPath(log_dir_);
  ASSERT_FALSE(dir.empty());
  mounted_ = RunUnix("/bin/mkdir -p '" + dir + "' && /bin/mount -t tmpfs -o size=64k tmpfs '" + dir +
                         "' && /usr/bin/touch '" + dir + "/mounted'",
                     log_dir_ + u"\\mounted", true);
  if (!mounted_) GTEST_SKIP() << "no tmpfs could be mounted at " << dir << " (the test needs root)";
  // Old lines that fill whole pages (so that no append fits in the last
  // one), then a filler that takes the rest of the volume.
  const std::string old = kMark + std::string(16384 - 2, '\x01');
  ASSERT_TRUE(WriteFileBytes(log_path_, old));
  ASSERT_TRUE(RunUnix("/bin/dd if=/dev/zero of='" + dir + "/filler' bs=1024 count=128 2>/dev/null; /usr/bin/touch '" +
                          dir + "/filled'",
                      log_dir_ + u"\\filled", true));
  ASSERT_FALSE(WriteFileBytes(log_dir_ + u"\\probe", std::string(8192, 'p'))) << "the volume is not full";
  LogOneLine();
  const std::string bytes = ReadFileBytes(log_path_);
  EXPECT_EQ(bytes.substr(0, 2), kMark);
  EXPECT_EQ(bytes.find('\x01'), std::string::npos);
  const std::vector<std::string> lines = LinesOf(bytes);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0], kVersionLine)) << lines[0];
  EXPECT_EQ(lines[1].substr(26), "ERROR] The volume of the log file was full: the file was cut to its byte-order mark");
  // The watcher's lines come in any order with the dispatcher's.
  int dispatcher_lines = 0;
  for (const std::string& line : lines) dispatcher_lines += line.substr(26) == "ERROR] receive unknow net action type";
  EXPECT_EQ(dispatcher_lines, 1);
}

TEST_F(LogLinks, PlainDirectoryOfThisAccountIsUsed) {
  ASSERT_TRUE(MakeFreshDirectory(log_dir_));
  LogOneLine();
  const std::string bytes = ReadFileBytes(log_path_);
  EXPECT_EQ(bytes.substr(0, 2), kMark);
  EXPECT_NE(Utf16ToUtf8(LineText(bytes, 2)).find("receive unknow net action type"), std::string::npos);
}

}  // namespace
}  // namespace halden::testing
