#include "records/process_guid_win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_install_win.h"
#include "agent/log_tail.h"
#include "common/agent_contract.h"
#include "common/process_wide.h"
#include "common/scoped_handle_win.h"
#include "common/text.h"
#include "common/win32.h"
#include "env/companion_module_win.h"
#include "env/install_dir_win.h"
#include "guid_record.h"
#include "halden_test_paths.h"
#include "seams/companion_ticks_win.h"

namespace halden {
namespace {

using doubles::GuidTextForProcess;
using testing::AgentInstall;
using testing::LevelAndMessage;
using testing::LogTail;
using testing::Narrow;
using testing::ReadFileBytes;

// Signed copies of the double, as the build names them.
constexpr char16_t kTrusted[] = u"ProGuidMgr_trusted.dll";
constexpr char16_t kNoExport[] = u"ProGuidMgr_noexport_trusted.dll";
constexpr char16_t kUnsigned[] = u"ProGuidMgr_unsigned.dll";
constexpr char16_t kOtherPublisher[] = u"ProGuidMgr_other_publisher.dll";
constexpr char16_t kUntrustedRoot[] = u"ProGuidMgr_untrusted_root.dll";
constexpr char16_t kTampered[] = u"ProGuidMgr_tampered.dll";

// What the parent tells a child about its scenario.
constexpr wchar_t kChildVariable[] = L"HALDEN_GUID_TEST_CHILD";
// Handed over separately from the registry value, because a child may need the directory while
// that value is missing.
constexpr wchar_t kInstallDirVariable[] = L"HALDEN_GUID_TEST_INSTALL_DIR";
constexpr wchar_t kCaseVariable[] = L"HALDEN_GUID_TEST_CASE";

// Upper bound for one child process; it normally ends within a second or two.
constexpr DWORD kChildTimeoutMs = 120 * 1000;
constexpr int kConcurrentLookups = 16;
// Bound for a lookup that must not block; only a lock left held would reach it.
constexpr auto kUnblockedWait = std::chrono::seconds(30);

std::u16string Variable(const wchar_t* name) {
  wchar_t value[2048];
  const DWORD n = GetEnvironmentVariableW(name, value, 2048);
  // An unset, empty or too long variable gives an empty string. When the buffer is too small the
  // API returns the size it needs, which is why n is also checked against 2048; on success n
  // leaves out the terminator.
  return n == 0 || n >= 2048 ? std::u16string() : std::u16string(AsUtf16(value), n);
}

// A child inherits this variable and therefore runs the test body instead of starting a child of
// its own.
bool InChild() { return Variable(kChildVariable) == u"1"; }
// The leading zero lets an unset variable parse as 0, where stoul would throw on an empty string;
// "3" becomes "03" and is still 3.
std::size_t ChildCase() { return static_cast<std::size_t>(std::stoul("0" + Narrow(Variable(kCaseVariable)))); }
std::u16string InstallDir() { return Variable(kInstallDirVariable); }
// The full path the provider is expected to use and to name in its line.
std::u16string ModulePath() { return InstallDir() + u"\\" + agent::kGuidModule; }
doubles::GuidRecord Recorded() { return testing::ReadGuidRecording(Variable(doubles::kGuidRecordVariable)); }

// Takes every reference off a module and says how many there were; the module
// is gone afterwards, so this ends a scenario.
int ReleaseAllReferences(const std::u16string& path) {
  int references = 0;
  // GetModuleHandleW adds no reference, so each successful FreeLibrary here takes off one that was
  // already held.
  while (HMODULE module = GetModuleHandleW(AsWide(path))) {
    // The limit ends the loop for a module that cannot be unloaded. The result is then 101, which
    // fails the callers' expected counts of 1 or 3.
    if (!FreeLibrary(module) || ++references > 100) break;
  }
  return references;
}

// The fields the plug-in never fills stay zero in every block it sent.
void ExpectUnusedFieldsZero(const doubles::GuidRecord& record) {
  EXPECT_TRUE(record.ok);
  for (std::size_t i = 0; i < record.requests.size(); ++i) {
    const doubles::RecordedRequest& request = record.requests[i];
    EXPECT_EQ(request.Reserved(), 0u) << "request " << i;
    EXPECT_TRUE(request.TextFieldZero()) << "request " << i;
    EXPECT_EQ(request.Tail(), 0u) << "request " << i;
  }
}

bool DoubleIsLoaded() { return GetModuleHandleW(AsWide(ModulePath())) != nullptr; }

// "TRACE 加载<path>失败, 无法获取process_guid, gle:0x<lowercase hex>"; returns the hex digits.
std::u16string ExpectLoadFailureLine(const std::u16string& line) {
  const std::u16string head =
      u"TRACE 加载" + ModulePath() + u"失败, 无法获取process_guid, gle:0x";
  const std::u16string got = LevelAndMessage(line);
  if (got.compare(0, head.size(), head) != 0) {
    ADD_FAILURE() << "line: " << Narrow(got) << "\nwanted it to start with: " << Narrow(head);
    // The mismatch is already recorded as a failure; the empty string just lets the caller carry
    // on.
    return std::u16string();
  }
  const std::u16string hex = got.substr(head.size());
  EXPECT_FALSE(hex.empty());
  for (char16_t c : hex) {
    EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')) << "line: " << Narrow(got);
  }
  // A lone "0" is accepted, but "045a" is not.
  EXPECT_TRUE(hex.size() == 1 || hex[0] != u'0') << "no leading zeros: " << Narrow(got);
  return hex;
}

// ---------------------------------------------------------------------------
// The parent's side: a fresh installation directory and registry value for
// each child, and the child's verdict.

struct Installation {
  const char16_t* module = kTrusted;  // copied as EntClient\ProGuidMgr.dll; null: no file
  bool registered = true;             // whether the App Paths value names the directory
  bool attach_fails = false;          // the double refuses to initialise
};

// Variables the child inherits, removed again when the run is over.
class ChildEnvironment {
 public:
  void Set(const wchar_t* name, const std::u16string& value) {
    // This changes the parent's own environment, which the child receives because CreateProcessW
    // is given no environment block.
    SetEnvironmentVariableW(name, AsWide(value));
    names_.push_back(name);
  }
  ~ChildEnvironment() {
    // A null value deletes the variable. If the child marker stayed behind, InChild would be true
    // in the parent and the next test would run its scenario there.
    for (const wchar_t* name : names_) SetEnvironmentVariableW(name, nullptr);
  }

 private:
  // Holds pointers, not copies, so the names given to Set must outlive this object.
  std::vector<const wchar_t*> names_;
};

// Runs the current test again in a child process under the given installation.
void RunChild(const Installation& installation, std::size_t case_index = 0) {
  // No framework: the GUID module is the only companion the provider looks for.
  AgentInstall agent(u"", installation.module ? installation.module : u"");
  ASSERT_TRUE(agent.ok());
  if (!installation.registered) testing::DeleteAppPathsValue();

  ChildEnvironment environment;
  environment.Set(kChildVariable, u"1");
  environment.Set(kInstallDirVariable, agent.dir());
  environment.Set(kCaseVariable, AsciiToUtf16(std::to_string(case_index)));
  // A child starts in normal mode; a scenario that needs other replies changes the variable in its
  // own process.
  environment.Set(doubles::kGuidModeVariable, u"normal");
  if (installation.attach_fails) environment.Set(doubles::kGuidAttachVariable, u"fail");

  // Taking the filter from the running test lets one helper serve every scenario, and makes the
  // child enter the same test body by its other branch.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  wchar_t self[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::u16string command = u"\"" + std::u16string(AsUtf16(self)) + u"\" --gtest_color=no --gtest_filter=" +
                           Utf8ToUtf16(test->test_suite_name()) + u"." + Utf8ToUtf16(test->name());

  const std::u16string output_path = agent.Path(u"child_output.txt");
  // The output handle has to be inheritable, and CreateProcessW has to be told to pass handles on;
  // without both the child's output would not reach the file.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  UniqueFile output(CreateFileW(AsWide(output_path), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(output.valid());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output.get();
  startup.hStdError = output.get();
  PROCESS_INFORMATION process{};
  // CreateProcessW may write to the command line, so it gets the string's own buffer and not a
  // constant.
  ASSERT_TRUE(CreateProcessW(self, AsWide(&command[0]), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                             &process))
      << "error " << GetLastError();
  UniqueHandle child(process.hProcess);
  UniqueHandle child_thread(process.hThread);
  // The child has its own copy of the handle by now, so the parent gives up its write access
  // before it reads the file.
  output.reset();

  if (WaitForSingleObject(child.get(), kChildTimeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(child.get(), 99);
    // Termination is asynchronous, so this second wait lets the child end before its exit code and
    // output are read. The run then goes on to the verdict, which prints what the child wrote
    // before it hung.
    WaitForSingleObject(child.get(), kChildTimeoutMs);
    ADD_FAILURE() << "the child did not finish within " << kChildTimeoutMs << " ms";
  }
  DWORD exit_code = 0;
  GetExitCodeProcess(child.get(), &exit_code);
  const std::string text = ReadFileBytes(output_path);
  // An empty filter match would pass too: the child must have run exactly this test.
  const bool passed = exit_code == 0 && text.find("[  PASSED  ] 1 test.") != std::string::npos;
  EXPECT_TRUE(passed) << "child exit code " << exit_code << "; its output:\n" << text;
}

// ---------------------------------------------------------------------------
// Scenarios. Each runs its body only in its own child process.

TEST(ProcessGuidLoad, WithoutInstallDirectoryTheLoadIsTriedAgainAfterABackOff) {
  if (!InChild()) {
    RunChild({kTrusted, /*registered=*/false});
    return;
  }
  LogTail tail;
  EXPECT_EQ(QueryProcessGuid(u"C:\\Windows\\notepad.exe", 100), u"");
  EXPECT_EQ(QueryProcessGuid(u"", 101), u"");

  // The directory becomes findable (an agent update finished); the provider
  // looks again once the back-off of its failure and the directory's has passed.
  ASSERT_EQ(testing::SetAppPathsValue(InstallDir()), 0u);
  EXPECT_EQ(QueryProcessGuid(u"C:\\Windows\\notepad.exe", 102), u"");
  EXPECT_FALSE(DoubleIsLoaded());
  AdvanceCompanionTicksForTest(1000);
  ProcessGuidSource source;
  EXPECT_EQ(source.QueryProcessGuid(u"C:\\Windows\\notepad.exe", 103), GuidTextForProcess(103));

  // The directory's failure and its recovery; nothing from the GUID module.
  const std::vector<std::u16string> lines = tail.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Narrow(testing::LevelAndMessage(lines[0])),
            "ERROR No installation directory: HKLM\\" + Narrow(agent::kAppPathsKey) +
                " has no value \"Path\" that is a non-empty string");
  EXPECT_EQ(Narrow(testing::LevelAndMessage(lines[1])),
            "TRACE Installation directory " + Narrow(InstallDir()) + " found after an earlier failure");
  EXPECT_TRUE(DoubleIsLoaded());
  EXPECT_EQ(Recorded().requests.size(), 1u);
}

TEST(ProcessGuidLoad, ModuleThatArrivesLaterIsLoadedAfterTheBackOff) {
  if (!InChild()) {
    RunChild({nullptr});
    return;
  }
  LogTail tail;
  EXPECT_EQ(QueryProcessGuid(u"C:\\app.exe", 400), u"");
  ASSERT_EQ(tail.Lines().size(), 1u);
  ExpectLoadFailureLine(tail.Lines()[0]);
  // Still missing at the next attempt: the same failure writes no new line.
  AdvanceCompanionTicksForTest(1000);
  EXPECT_EQ(QueryProcessGuid(u"C:\\app.exe", 401), u"");
  EXPECT_EQ(tail.Lines().size(), 1u);

  ASSERT_EQ(testing::CopyFileOver(std::u16string(test_paths::kSignedDir) + u"\\" + kTrusted, ModulePath()), 0u);
  EXPECT_EQ(QueryProcessGuid(u"C:\\app.exe", 402), u"");  // within the back-off
  AdvanceCompanionTicksForTest(2000);
  EXPECT_EQ(QueryProcessGuid(u"C:\\app.exe", 403), GuidTextForProcess(403));
  EXPECT_EQ(QueryProcessGuid(u"C:\\app.exe", 404), GuidTextForProcess(404));
  // Used after the failure: one recovery line.
  ASSERT_EQ(tail.Lines().size(), 2u);
  EXPECT_EQ(Narrow(testing::LevelAndMessage(tail.Lines()[1])),
            "TRACE Loaded " + Narrow(ModulePath()) + " after an earlier failure");
}

struct RefusedCase {
  const char* name;
  Installation installation;
  const char16_t* error;  // the expected hex error code; null: whatever the gate left
};
// The parent passes a row's index to the child, which picks its expectations from the same table
// by that index.
const RefusedCase kRefused[] = {
    {"no module file", {nullptr}, nullptr},
    {"unsigned", {kUnsigned}, nullptr},
    {"signed by another publisher", {kOtherPublisher}, nullptr},
    {"publisher's name under an untrusted root", {kUntrustedRoot}, nullptr},
    {"signature does not match the image", {kTampered}, nullptr},
    {"admitted but fails to initialise", {kTrusted, true, /*attach_fails=*/true}, u"45a"},
};

TEST(ProcessGuidLoad, UnusableModuleGivesOneLineNamingItsPath) {
  if (!InChild()) {
    for (std::size_t i = 0; i < std::size(kRefused); ++i) {
      SCOPED_TRACE(kRefused[i].name);
      RunChild(kRefused[i].installation, i);
    }
    return;
  }
  const RefusedCase& c = kRefused[ChildCase()];
  SCOPED_TRACE(c.name);
  LogTail tail;
  EXPECT_EQ(QueryProcessGuid(u"C:\\Windows\\notepad.exe", 200), u"");
  const auto first = tail.Lines();
  ASSERT_EQ(first.size(), 1u);
  const std::u16string error = ExpectLoadFailureLine(first[0]);
  // 0x45a is 1114, the Windows error for a DLL whose initialisation routine failed. The other rows
  // accept any well-formed code.
  if (c.error) {
    EXPECT_EQ(Narrow(error), Narrow(c.error));
  }

  // The clock is not advanced here, so these lookups follow the failure closely and must not
  // repeat its line.
  for (std::uint32_t pid : {201u, 202u, 203u}) {
    EXPECT_EQ(QueryProcessGuid(u"C:\\Windows\\notepad.exe", pid), u"");
  }
  EXPECT_EQ(tail.Lines().size(), 1u);
  EXPECT_FALSE(DoubleIsLoaded());
  // Even the module that was admitted but refused to initialise must not have received a request.
  EXPECT_TRUE(Recorded().requests.empty());
}

TEST(ProcessGuidLoad, ModuleWithoutExportGivesOneLineAndStaysLoaded) {
  if (!InChild()) {
    RunChild({kNoExport});
    return;
  }
  LogTail tail;
  for (std::uint32_t pid : {300u, 301u, 302u}) {
    EXPECT_EQ(QueryProcessGuid(u"C:\\Windows\\notepad.exe", pid), u"");
  }
  const auto lines = tail.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Narrow(LevelAndMessage(lines[0])), "TRACE 导出函数获取失败, 无法获取process_guid");
  // A missing export does not unload the module, and the two later lookups must not load it again:
  // either would change the count from 1.
  EXPECT_EQ(ReleaseAllReferences(ModulePath()), 1);
}

std::u16string Letters(std::size_t count) {
  std::u16string text;
  // Repeating the alphabet makes neighbouring units differ, so a shifted or wrongly cut path shows
  // up in a comparison. Unit 26 is "a" again.
  for (std::size_t i = 0; i < count; ++i) text += static_cast<char16_t>(u'a' + i % 26);
  return text;
}

TEST(ProcessGuidLookup, EachLookupSendsOneBoundedRequestAndReturnsTheAnswer) {
  if (!InChild()) {
    RunChild({kTrusted});
    return;
  }
  // Three units of prefix and 597 letters make 600, well past the 519 units that are sent.
  const std::u16string long_path = u"C:\\" + Letters(597);
  struct Case {
    const char* name;
    std::uint32_t pid;
    std::u16string path;
    std::u16string sent;
    std::u16string guid;
  };
  // The double builds its answer from the process id, so an answer given to the wrong lookup would
  // be noticed. A path of 3 + 516 = 519 units goes through whole, and the 600-unit one is cut to
  // its first 519. Process id 0 and an empty path are sent like the others.
  const Case cases[] = {
      {"ordinary path", 4, u"C:\\Windows\\System32\\svchost.exe", u"C:\\Windows\\System32\\svchost.exe",
       u"{GUID-4}"},
      {"empty path", 4294967295u, u"", u"", u"{GUID-4294967295}"},
      {"non-ASCII path", 77, u"D:\\程序\\客户端.exe", u"D:\\程序\\客户端.exe", u"{GUID-77}"},
      {"519 characters", 519, u"C:\\" + Letters(516), u"C:\\" + Letters(516), u"{GUID-519}"},
      {"600 characters", 600, long_path, long_path.substr(0, 519), u"{GUID-600}"},
      {"process id 0", 0, u"System", u"System", u"{GUID-0}"},
  };
  LogTail tail;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Narrow(QueryProcessGuid(c.path, c.pid)), Narrow(c.guid));
  }

  const doubles::GuidRecord record = Recorded();
  ASSERT_TRUE(record.ok);
  // One request per lookup, in the order of the table; the loop below relies on both when it pairs
  // them by index.
  ASSERT_EQ(record.requests.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const doubles::RecordedRequest& request = record.requests[i];
    EXPECT_EQ(request.ProcessId(), cases[i].pid);
    EXPECT_EQ(Narrow(request.Path()), Narrow(cases[i].sent));
    // The rest of the field must be zero, with nothing left from an earlier request. The last row
    // tests this hardest: the six units of "System" follow a path of 519.
    EXPECT_TRUE(request.PathZeroFrom(cases[i].sent.size()));
  }
  ExpectUnusedFieldsZero(record);
  EXPECT_TRUE(tail.Lines().empty());
  EXPECT_EQ(ReleaseAllReferences(ModulePath()), 1);
}

TEST(ProcessGuidLookup, ReplyIsTakenOnlyOnSuccessAndOnlyInsideTheBuffer) {
  if (!InChild()) {
    RunChild({kTrusted});
    return;
  }
  std::u16string unterminated;
  // The reply has room for 128 units, but the expected text stops at 127: the last unit is not
  // taken even when the module leaves no terminator.
  for (std::size_t i = 0; i < 127; ++i) unterminated += doubles::UnterminatedUnit(i);
  struct Case {
    const char* name;
    const wchar_t* mode;
    std::uint32_t pid;
    std::u16string expected;
  };
  // The order matters. The second zero result and the silent success come after longer replies, so
  // text kept from an earlier call would show up as a non-empty answer.
  const Case cases[] = {
      {"zero result with text in the reply", L"zero", 10, u""},
      {"all 128 units without a terminator", L"unterminated", 11, unterminated},
      {"garbage behind the terminator", L"garbage-then-ok", 12, u"{GUID-12}"},
      {"zero result again", L"zero", 13, u""},
      {"success without writing the reply", L"silent", 15, u""},
      {"normal", L"normal", 14, u"{GUID-14}"},
  };
  LogTail tail;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The double runs inside this process, so changing the variable between lookups switches how
    // it replies to the next one.
    SetEnvironmentVariableW(doubles::kGuidModeVariable, c.mode);
    const std::u16string guid = QueryProcessGuid(u"C:\\app.exe", c.pid);
    // Comparing the length separately makes an error of one unit at the end of the buffer, 128
    // instead of 127, easy to read.
    EXPECT_EQ(guid.size(), c.expected.size());
    EXPECT_EQ(Narrow(guid), Narrow(c.expected));
  }
  const doubles::GuidRecord record = Recorded();
  EXPECT_EQ(record.requests.size(), std::size(cases));
  ExpectUnusedFieldsZero(record);
  EXPECT_TRUE(tail.Lines().empty());
}

struct ConcurrentCase {
  const char* name;
  Installation installation;
  bool answers;
  const char* line;  // the one expected line; "load failure" for that form; null: none
};
const ConcurrentCase kConcurrent[] = {
    {"module answers", {kTrusted}, true, nullptr},
    {"module without export", {kNoExport}, false, "TRACE 导出函数获取失败, 无法获取process_guid"},
    {"no module file", {nullptr}, false, "load failure"},
};

TEST(ProcessGuidLoad, ConcurrentFirstLookupsShareOneLoad) {
  if (!InChild()) {
    for (std::size_t i = 0; i < std::size(kConcurrent); ++i) {
      SCOPED_TRACE(kConcurrent[i].name);
      RunChild(kConcurrent[i].installation, i);
    }
    return;
  }
  const ConcurrentCase& c = kConcurrent[ChildCase()];
  SCOPED_TRACE(c.name);
  LogTail tail;
  // A manual-reset event stays signalled, so one SetEvent releases all the waiting threads; an
  // auto-reset event would let a single one through.
  UniqueHandle start(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(start.valid());
  // Both vectors have their full size before any thread starts. Each thread writes to its own
  // slot, so no lock is needed and no element moves.
  std::vector<std::u16string> answers(kConcurrentLookups);
  std::vector<std::string> errors(kConcurrentLookups);
  std::vector<std::thread> threads;
  for (int i = 0; i < kConcurrentLookups; ++i) {
    threads.emplace_back([&, i] {
      WaitForSingleObject(start.get(), INFINITE);
      // An exception that left the thread function would end the process, so its text is kept and
      // checked after the join.
      try {
        answers[i] = QueryProcessGuid(u"C:\\app.exe", 5000 + i);
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  }
  SetEvent(start.get());
  for (std::thread& t : threads) t.join();

  for (int i = 0; i < kConcurrentLookups; ++i) {
    EXPECT_EQ(errors[i], "");
    EXPECT_EQ(Narrow(answers[i]), c.answers ? Narrow(GuidTextForProcess(5000 + i)) : "") << "thread " << i;
  }
  const auto lines = tail.Lines();
  if (c.line == nullptr) {
    EXPECT_TRUE(lines.empty());
  } else {
    ASSERT_EQ(lines.size(), 1u);
    if (std::string(c.line) == "load failure") {
      ExpectLoadFailureLine(lines[0]);
    } else {
      EXPECT_EQ(Narrow(LevelAndMessage(lines[0])), c.line);
    }
  }
  if (c.answers) {
    const doubles::GuidRecord record = Recorded();
    ExpectUnusedFieldsZero(record);
    std::vector<std::uint32_t> pids;
    for (const auto& request : record.requests) pids.push_back(request.ProcessId());
    // The threads reach the module in no fixed order. After sorting, equality means that each id
    // from 5000 to 5015 arrived exactly once.
    std::sort(pids.begin(), pids.end());
    std::vector<std::uint32_t> expected;
    for (int i = 0; i < kConcurrentLookups; ++i) expected.push_back(5000 + i);
    EXPECT_EQ(pids, expected);
  }
  if (c.installation.module != nullptr) {
    // Sixteen first lookups at once must leave a single reference, also when the export is
    // missing.
    EXPECT_EQ(ReleaseAllReferences(ModulePath()), 1);
  }
}

using Lookup = std::u16string (*)(IProcessGuidSource&, std::uint32_t);

// Runs a lookup on a thread of its own: a creation lock left held by this
// thread would block it there, where a recursive lock cannot hide it.
std::u16string LookupOnAnotherThread(Lookup lookup, IProcessGuidSource& source, std::uint32_t pid) {
  std::promise<std::u16string> result;
  std::future<std::u16string> done = result.get_future();
  std::thread worker([&] {
    try {
      result.set_value(lookup(source, pid));
    } catch (...) {
      // An error in the lookup travels through the promise and is thrown again by done.get() in
      // the calling thread.
      result.set_exception(std::current_exception());
    }
  });
  if (done.wait_for(kUnblockedWait) != std::future_status::ready) {
    ADD_FAILURE() << "the lookup on another thread is blocked";
    // TerminateProcess does not flush the C streams, so the failure text is pushed out first.
    // Ending the process is the way out here, because a blocked thread cannot be joined; exit code
    // 3 then fails the child in the parent's eyes.
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
  }
  // The result is ready slightly before the thread ends, and destroying a thread that was not
  // joined would terminate the process.
  worker.join();
  return done.get();
}

// A provider built after the unload would never be destroyed: once gone, it
// stays gone for the rest of the load. The unload's destruction runs here in
// the child, as the module's unload sequence runs it.
TEST(ProcessGuidLifecycle, EveryLookupAfterDestructionRaisesAndNoneBuildsAProviderAgain) {
  if (!InChild()) {
    RunChild({kTrusted});
    return;
  }
  LogTail tail;
  ProcessGuidSource source;
  EXPECT_EQ(QueryProcessGuid(u"C:\\app.exe", 40), u"{GUID-40}");
  g_process_objects.UnloadAll();
  g_process_objects.UnloadAll();  // nothing left to destroy

  struct Case {
    const char* name;
    Lookup lookup;
    bool other_thread;
  };
  const Lookup free_function = [](IProcessGuidSource&, std::uint32_t pid) {
    return QueryProcessGuid(u"C:\\app.exe", pid);
  };
  const Lookup interface = [](IProcessGuidSource& s, std::uint32_t pid) {
    return s.QueryProcessGuid(u"C:\\app.exe", pid);
  };
  const Lookup into = [](IProcessGuidSource& s, std::uint32_t pid) {
    char16_t out[kGuidReplyUnits];
    return std::u16string(out, s.QueryProcessGuidInto(u"C:\\app.exe", pid, out));
  };
  const Case cases[] = {
      {"through the free function", free_function, false},
      {"through the builders' interface", interface, false},
      {"into the builders' buffer", into, false},
      {"through the free function, on another thread", free_function, true},
      {"through the builders' interface, on another thread", interface, true},
      {"through the free function, once more", free_function, false},
  };
  std::uint32_t pid = 41;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      if (c.other_thread) {
        LookupOnAnotherThread(c.lookup, source, pid);
      } else {
        c.lookup(source, pid);
      }
      ADD_FAILURE() << "no error after destruction";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "Dead Reference Detected");
    }
    ++pid;
  }
  EXPECT_EQ(Recorded().requests.size(), 1u) << "the module was called after destruction";
  EXPECT_TRUE(tail.Lines().empty());
  // The one provider's load; no other was built to load it again.
  EXPECT_EQ(ReleaseAllReferences(ModulePath()), 1);
}

}  // namespace
}  // namespace halden
