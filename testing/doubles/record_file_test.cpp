// The doubles keep their recording file open from record to record; these
// show that their readers still see every record whole, that a new name or
// none lets the old file go at once, and that a file removed beneath a double
// is begun anew.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "agent/files_win.h"
#include "ascore_record.h"
#include "common/text.h"
#include "common/win32.h"
#include "guid_record.h"
#include "halden_test_paths.h"

namespace halden::doubles {
namespace {

constexpr std::size_t kUnreadable = static_cast<std::size_t>(-1);

using InitFn = std::int32_t(__stdcall*)(void* first, void** out);
using QueryFn = std::int32_t(__stdcall*)(const void* request, char16_t* reply);

// One double: its signed build, the variable that names its recording, one
// record made through its export, and the records its file holds.
struct Double {
  const char* name;
  const wchar_t* file;
  const wchar_t* variable;
  void (*record)(HMODULE module, std::uint32_t tag);
  // kUnreadable for a missing file or one that its reader refuses.
  std::size_t (*count)(const std::wstring& path);
  // How many records carry each tag; empty when the double records no tag.
  std::map<std::uint32_t, std::size_t> (*tags)(const std::wstring& path);
};

void RecordInit(HMODULE module, std::uint32_t) {
  const auto init = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(module, "InitASFramework")));
  ASSERT_NE(init, nullptr);
  void* framework = nullptr;
  EXPECT_EQ(init(nullptr, &framework), 0);
}

std::size_t CountAscore(const std::wstring& path) {
  const AscoreRecording recording = ReadAscoreRecording(path);
  return recording.ok ? recording.events.size() : kUnreadable;
}

std::map<std::uint32_t, std::size_t> NoTags(const std::wstring&) { return {}; }

void RecordQuery(HMODULE module, std::uint32_t tag) {
  const auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(GetProcAddress(module, "QueryGuidData")));
  ASSERT_NE(query, nullptr);
  unsigned char request[kRequestBytes] = {};
  std::memcpy(request, &tag, sizeof tag);
  // The rest of the block says the tag too, so that two blocks written into
  // each other would show.
  for (std::size_t i = kPathOffset; i < kTailOffset; ++i) request[i] = static_cast<unsigned char>(tag);
  char16_t reply[kReplyUnits] = {};
  EXPECT_EQ(query(request, reply), 1);
}

std::size_t CountGuid(const std::wstring& path) {
  const GuidRecord record = ReadGuidRecord(path);
  return record.ok ? record.requests.size() : kUnreadable;
}

std::map<std::uint32_t, std::size_t> GuidTags(const std::wstring& path) {
  std::map<std::uint32_t, std::size_t> tags;
  for (const RecordedRequest& request : ReadGuidRecord(path).requests) {
    const auto tag = static_cast<unsigned char>(request.ProcessId());
    bool whole = true;
    for (std::size_t i = kPathOffset; i < kTailOffset; ++i) whole = whole && request.bytes()[i] == tag;
    ++tags[whole ? request.ProcessId() : 0xFFFFFFFFu];
  }
  return tags;
}

void PrintTo(const Double& d, std::ostream* out) { *out << d.name; }

const Double kDoubles[] = {
    {"ascore", L"ASCore_trusted.dll", kAscoreRecordVariableW, RecordInit, CountAscore, NoTags},
    {"proguidmgr", L"ProGuidMgr_trusted.dll", kGuidRecordVariable, RecordQuery, CountGuid, GuidTags},
};

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Removes the file as another program would: under Wine from the Unix side,
// since Wine keeps a file that DeleteFileW deletes while a handle is open on
// it until that handle closes (Windows shows the deletion to the holder).
bool RemoveBeneath(const std::wstring& path) {
  if (!UnderWine()) return DeleteFileW(path.c_str()) != FALSE;
  const std::string unix_path = halden::testing::WineUnixPath(AsUtf16(path.c_str()));
  if (unix_path.empty() || unix_path.find('"') != std::string::npos) return false;
  // Split as a Windows command line: only double quotes group.
  return halden::testing::RunAndWaitFor(u"/bin/rm -f \"" + Utf8ToUtf16(unix_path) + u"\"", AsUtf16(path.c_str()),
                                        false);
}

class DoubleRecording : public ::testing::TestWithParam<Double> {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    for (char& c : name) {
      if (c == '/') c = '-';
    }
    dir_ = std::wstring(AsWide(test_paths::kWorkDir)) + L"\\doubles-record-" + std::to_wstring(GetCurrentProcessId()) +
           L"-" + std::wstring(name.begin(), name.end());
    halden::testing::RemoveTree(AsUtf16(dir_.c_str()));
    ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr)) << GetLastError();
    const std::wstring module = std::wstring(AsWide(test_paths::kSignedDir)) + L"\\" + GetParam().file;
    module_ = LoadLibraryW(module.c_str());
    ASSERT_NE(module_, nullptr) << "error " << GetLastError();
  }

  void TearDown() override {
    SetEnvironmentVariableW(GetParam().variable, nullptr);
    if (module_) FreeLibrary(module_);
    halden::testing::RemoveTree(AsUtf16(dir_.c_str()));
  }

  std::wstring Path(const wchar_t* name) const { return dir_ + L"\\" + name; }
  void Name(const std::wstring& path) const { ASSERT_TRUE(SetEnvironmentVariableW(GetParam().variable, path.c_str())); }
  void Record(std::uint32_t tag = 7) const { GetParam().record(module_, tag); }
  std::size_t Count(const std::wstring& path) const { return GetParam().count(path); }

  std::wstring dir_;
  HMODULE module_ = nullptr;
};

TEST_P(DoubleRecording, ReadersSeeEveryRecordAsItLands) {
  const std::wstring a = Path(L"a.rec");
  Name(a);
  EXPECT_FALSE(Exists(a)) << "made before its first record";
  for (std::size_t n = 1; n <= 5; ++n) {
    Record();
    EXPECT_EQ(Count(a), n);
  }
}

TEST_P(DoubleRecording, RecordsFromManyThreadsLandWhole) {
  const std::wstring a = Path(L"a.rec");
  Name(a);
  constexpr std::uint32_t kThreads = 8;
  constexpr std::size_t kEach = 200;
  std::vector<std::thread> threads;
  for (std::uint32_t t = 1; t <= kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (std::size_t i = 0; i < kEach; ++i) Record(t);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Count(a), kThreads * kEach);
  const std::map<std::uint32_t, std::size_t> tags = GetParam().tags(a);
  if (!tags.empty()) {
    std::map<std::uint32_t, std::size_t> expected;
    for (std::uint32_t t = 1; t <= kThreads; ++t) expected[t] = kEach;
    EXPECT_EQ(tags, expected);
  }
}

TEST_P(DoubleRecording, ANewNameStartsANewFileAndLetsTheOldOneGo) {
  const std::wstring a = Path(L"a.rec");
  const std::wstring b = Path(L"b.rec");
  Name(a);
  Record();
  Record();
  Name(b);
  Record();
  EXPECT_EQ(Count(a), 2u);
  EXPECT_EQ(Count(b), 1u);
  // Gone at once: nothing holds it any more.
  EXPECT_TRUE(DeleteFileW(a.c_str())) << GetLastError();
  EXPECT_FALSE(Exists(a));
  Name(a);
  Record();
  EXPECT_EQ(Count(a), 1u);
  EXPECT_EQ(Count(b), 1u);
}

TEST_P(DoubleRecording, NoNameRecordsNothingAndLetsTheFileGo) {
  const std::wstring a = Path(L"a.rec");
  Name(a);
  Record();
  ASSERT_TRUE(SetEnvironmentVariableW(GetParam().variable, L""));
  Record();
  EXPECT_EQ(Count(a), 1u);
  EXPECT_TRUE(DeleteFileW(a.c_str())) << GetLastError();
  EXPECT_FALSE(Exists(a));
  ASSERT_TRUE(SetEnvironmentVariableW(GetParam().variable, nullptr));
  Record();
  EXPECT_FALSE(Exists(a));
  Name(a);
  Record();
  EXPECT_EQ(Count(a), 1u);
}

TEST_P(DoubleRecording, AnUnloadLetsTheFileGo) {
  const std::wstring a = Path(L"a.rec");
  Name(a);
  Record();
  ASSERT_TRUE(FreeLibrary(module_));
  module_ = nullptr;
  EXPECT_EQ(Count(a), 1u);
  EXPECT_TRUE(DeleteFileW(a.c_str())) << GetLastError();
  EXPECT_FALSE(Exists(a));
}

TEST_P(DoubleRecording, AFileRemovedBeneathItIsBegunAnew) {
  const std::wstring a = Path(L"a.rec");
  Name(a);
  Record();
  Record();
  ASSERT_TRUE(RemoveBeneath(a));
  Record();
  EXPECT_EQ(Count(a), 1u);
  Record();
  EXPECT_EQ(Count(a), 2u);
}

INSTANTIATE_TEST_SUITE_P(Doubles, DoubleRecording, ::testing::ValuesIn(kDoubles),
                         [](const ::testing::TestParamInfo<Double>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halden::doubles
