#include "report/framework_binding_win.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_install_win.h"
#include "agent/envelope_fixture.h"
#include "agent/log_tail.h"
#include "ascore_record.h"
#include "common/agent_contract.h"
#include "common/scoped_handle_win.h"
#include "common/text.h"
#include "common/win32.h"
#include "env/companion_module_win.h"
#include "env/install_dir_win.h"
#include "report/report.h"
#include "seams/companion_ticks_win.h"
#include "threading/construction_lock_win.h"
#include "halden_test_paths.h"

namespace halden {
namespace {

using doubles::AscoreAttribute;
using doubles::AscoreRecording;
using testing::LevelAndMessage;
using testing::LogTail;
using testing::Narrow;
using testing::kNineLines;
using testing::SingleMemberRecord;

// Upper bound for threads that must all be under way together.
constexpr DWORD kLongWaitMs = 30000;
// Also the number of items expected at the end, one submitted and one released for each thread.
constexpr int kConcurrentReporters = 8;
// How long a binding is given to (wrongly) get past a held construction lock.
constexpr DWORD kIntrusionWindowMs = 200;

// One installation directory for the whole program: the plug-in caches the
// first one it finds for the life of the process. Scenarios differ only in
// the ASCore.dll that lies in it.
class Installation : public ::testing::Environment {
 public:
  // Set while the program's statics are initialised, when the environment is registered.
  // Googletest owns the object and deletes it, so this pointer must not.
  static Installation* instance;

  // Runs once, before the first test. The path lookup belongs here because its first result stays
  // for the whole process: a test that looked it up earlier would fix some other directory.
  void SetUp() override {
    agent_ = std::make_unique<testing::AgentInstall>(u"", u"");
    ASSERT_TRUE(agent_->ok());
    // Fills the process-wide cache with this directory.
    ASSERT_EQ(JoinInstallPath(agent::kFrameworkModule), ModulePath());
  }

  // The module goes first, since Windows does not delete a DLL that is still loaded and the
  // directory could not be cleared with it inside.
  void TearDown() override {
    UnloadFramework();
    agent_.reset();
  }

  std::u16string Path(const std::u16string& relative) const { return agent_->Path(relative); }
  std::u16string ModulePath() const { return Path(agent::kFrameworkModule); }

  // Puts signed\ascore\<variant>\ASCore.dll in place; null: no ASCore.dll at all.
  ::testing::AssertionResult Place(const char16_t* variant) const {
    const std::u16string target = ModulePath();
    // A file that is not there is fine, as in the first scenario. Any other error, such as a
    // module still loaded, ends the call, so that a scenario never runs against the file of the
    // one before.
    if (!DeleteFileW(AsWide(target)) && GetLastError() != ERROR_FILE_NOT_FOUND) {
      return ::testing::AssertionFailure() << "cannot delete " << Narrow(target) << ", error " << GetLastError();
    }
    // With no variant, the deletion was the whole job.
    if (!variant) return ::testing::AssertionSuccess();
    const std::u16string from = std::u16string(test_paths::kSignedDir) + u"\\ascore\\" + variant + u"\\" +
                                agent::kFrameworkModule;
    // CopyFileOver returns an error code, with zero for success.
    if (const DWORD error = testing::CopyFileOver(from, target)) {
      return ::testing::AssertionFailure() << "cannot copy " << Narrow(from) << ", error " << error;
    }
    return ::testing::AssertionSuccess();
  }

  // GetModuleHandleW does not raise the reference count, so looking does not keep the module
  // loaded. The full path keeps a module of the same name from another directory from matching.
  HMODULE LoadedFramework() const { return GetModuleHandleW(AsWide(ModulePath())); }

  // The plug-in never unloads the framework; the test does, so that the next
  // scenario loads whatever file then lies there.
  void UnloadFramework() const {
    // Each successful load adds a reference and each FreeLibrary takes one away, so the loop goes
    // on until the handle is gone. The limit of 100 ends it for a module that cannot be unloaded.
    for (int i = 0; i < 100; ++i) {
      HMODULE module = LoadedFramework();
      if (!module || !FreeLibrary(module)) return;
    }
  }

 private:
  // No framework yet: each scenario places its own.
  std::unique_ptr<testing::AgentInstall> agent_;
};

// The null is set at compile time, before any dynamic initialiser runs, so it cannot overwrite the
// pointer stored when the environment is registered.
Installation* Installation::instance = nullptr;

// Each test starts with no framework loaded and its own recording file.
class FrameworkBindingTest : public ::testing::Test {
 protected:
  // Unloading comes before everything else, because a module left by a failed test would answer
  // the binding in place of the file this test puts down.
  void SetUp() override {
    ASSERT_NE(Installation::instance, nullptr);
    installation().UnloadFramework();
    ASSERT_EQ(installation().LoadedFramework(), nullptr);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name becomes the file name, so recordings of different tests do not mix. The
    // deletion that follows matters when the same test is run again in the directory.
    record_ = installation().Path(AsciiToUtf16(info->name()) + u".jsonl");
    DeleteFileW(AsWide(record_));
    ASSERT_TRUE(SetEnvironmentVariableW(doubles::kAscoreRecordVariableW, AsWide(record_)));
    SetMode(nullptr);
  }

  // A null value removes the variable. Without this, the next test could start in the mode or with
  // the recording of this one.
  void TearDown() override {
    SetMode(nullptr);
    SetEnvironmentVariableW(doubles::kAscoreRecordVariableW, nullptr);
    installation().UnloadFramework();
  }

  // Null returns the module to its normal behaviour. The mode can be changed while the module is
  // loaded: one test sets it after binding and takes it back before its last report.
  static void SetMode(const char* mode) {
    if (!mode) {
      SetEnvironmentVariableW(doubles::kAscoreModeVariableW, nullptr);
      return;
    }
    // Widens character by character, which is right only for ASCII mode names.
    std::wstring wide(mode, mode + std::char_traits<char>::length(mode));
    SetEnvironmentVariableW(doubles::kAscoreModeVariableW, wide.c_str());
  }

  static Installation& installation() { return *Installation::instance; }

  // A missing file reads as an empty, well-formed recording: the double writes
  // its file only when something happens.
  AscoreRecording Recorded() const {
    if (GetFileAttributesW(AsWide(record_)) == INVALID_FILE_ATTRIBUTES) {
      AscoreRecording empty;
      empty.ok = true;
      return empty;
    }
    return testing::ReadFrameworkRecording(record_);
  }

  // Set anew for each test, handed to the module through the environment and read back by
  // Recorded(). It grows over the whole test, so later readings include the earlier events.
  std::u16string record_;
};

TEST_F(FrameworkBindingTest, RefusedModulesLeaveNoInterfaceUntilTheTrustedOneArrives) {
  struct Case {
    const char* name;
    const char16_t* variant;
    std::string reason;
  };
  const Case refused[] = {
      {"missing", nullptr, "the file is missing"},
      {"unsigned", u"unsigned", "it is not signed by a trusted publisher (no valid signature)"},
      {"other publisher", u"other", "it is not signed by a trusted publisher (signer \""},
      {"untrusted root", u"untrusted", "it is not signed by a trusted publisher (signer \""},
      {"tampered", u"tampered", "it is not signed by a trusted publisher (no valid signature)"},
  };
  FrameworkBinding binding;
  LogTail tail;
  std::size_t lines = 0;
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(installation().Place(c.variant));
    // Each file is tried once its predecessor's back-off has passed, and its
    // reason is written: a minute has passed since the last line.
    static_assert(CompanionPacing::kMaxDelayMs >= CompanionNotes::kMinIntervalMs);
    AdvanceCompanionTicksForTest(CompanionPacing::kMaxDelayMs);
    EXPECT_EQ(BindFramework(binding), nullptr);
    EXPECT_EQ(BindFramework(binding), nullptr);  // within the back-off
    EXPECT_EQ(ReportFramework(binding), nullptr);
    EXPECT_EQ(binding.module.module(), nullptr);
    EXPECT_EQ(installation().LoadedFramework(), nullptr) << "a refused module was loaded";
    // Each new reason is written once, naming the file and the reason.
    const std::vector<std::u16string> written = tail.Lines();
    ASSERT_EQ(written.size(), lines + 1);
    const std::string line = Narrow(written.back());
    EXPECT_NE(line.find("Cannot use " + Narrow(installation().ModulePath()) + ": " + c.reason), std::string::npos)
        << line;
    ++lines;
  }
  const AscoreRecording before = Recorded();
  EXPECT_TRUE(before.ok);
  EXPECT_TRUE(before.events.empty());

  // The same binding, once the agent's own module is in place.
  ASSERT_TRUE(installation().Place(u"trusted"));
  EXPECT_EQ(BindFramework(binding), nullptr);  // not before the back-off has passed
  AdvanceCompanionTicksForTest(CompanionPacing::kMaxDelayMs);
  framework::IReportFramework* bound = BindFramework(binding);
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(ReportFramework(binding), bound);
  EXPECT_EQ(binding.module.module(), installation().LoadedFramework());
  EXPECT_NE(binding.module.module(), nullptr);

  // Bound for good: later calls neither load nor initialise again.
  EXPECT_EQ(BindFramework(binding), bound);
  EXPECT_EQ(BindFramework(binding), bound);
  const AscoreRecording after = Recorded();
  ASSERT_TRUE(after.ok);
  EXPECT_EQ(after.events, std::vector<std::string>{"init"});
  ASSERT_EQ(after.inits.size(), 1u);
  EXPECT_TRUE(after.inits[0].first_argument_null);
  EXPECT_FALSE(after.inits[0].out_null);
  // And its recovery, once.
  const std::vector<std::u16string> written = tail.Lines();
  ASSERT_EQ(written.size(), lines + 1);
  EXPECT_EQ(Narrow(LevelAndMessage(written.back())),
            "TRACE Loaded " + Narrow(installation().ModulePath()) + " after an earlier failure");
}

TEST_F(FrameworkBindingTest, ModuleWithoutTheEntryPointLeavesNoInterface) {
  ASSERT_TRUE(installation().Place(u"noexport"));
  FrameworkBinding binding;
  LogTail tail;
  EXPECT_EQ(BindFramework(binding), nullptr);
  EXPECT_EQ(ReportFramework(binding), nullptr);
  // Loaded (it passed the gate) and kept: companion modules are never unloaded.
  EXPECT_NE(installation().LoadedFramework(), nullptr);
  EXPECT_EQ(binding.module.module(), installation().LoadedFramework());
  // Each later call tries again, and fails the same way, without another line.
  AdvanceCompanionTicksForTest(CompanionPacing::kMaxDelayMs);
  EXPECT_EQ(BindFramework(binding), nullptr);
  const std::vector<std::u16string> written = tail.Lines();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(Narrow(LevelAndMessage(written[0])),
            "ERROR Cannot use " + Narrow(installation().ModulePath()) + ": the export InitASFramework is missing");
  EXPECT_TRUE(Recorded().events.empty());
}

TEST_F(FrameworkBindingTest, ConcurrentFirstReportsBindOnce) {
  ASSERT_TRUE(installation().Place(u"trusted"));
  FrameworkBinding binding;
  // Manual reset, so one SetEvent lets all threads through, including any that begin to wait
  // later. An auto-reset event would release just one of them.
  UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(go);
  std::vector<std::thread> reporters;
  for (int i = 0; i < kConcurrentReporters; ++i) {
    reporters.emplace_back([&binding, &go, i] {
      // A thread that times out ends without a report. The counts below then fall short and the
      // test fails instead of hanging.
      if (WaitForSingleObject(go.get(), kLongWaitMs) != WAIT_OBJECT_0) return;
      // The cheap look comes first and the binding only when it finds nothing. A thread that loses
      // the race must still get the interface from BindFramework: with null its record would be
      // dropped and the count of submitted items would be below eight.
      framework::IReportFramework* bound = ReportFramework(binding);
      if (!bound) bound = BindFramework(binding);
      Json::Value record(Json::objectValue);
      record["n"] = std::to_string(i);
      Report(bound, record, kReportTypeDns);
    });
  }
  SetEvent(go.get());
  for (std::thread& reporter : reporters) reporter.join();

  const AscoreRecording recorded = Recorded();
  ASSERT_TRUE(recorded.ok);
  ASSERT_EQ(recorded.inits.size(), 1u);
  // No thread may create an item before the one initialisation is recorded.
  EXPECT_EQ(recorded.events.front(), "init");
  EXPECT_EQ(recorded.submitted.size(), static_cast<std::size_t>(kConcurrentReporters));
  EXPECT_EQ(recorded.releases.size(), static_cast<std::size_t>(kConcurrentReporters));
  EXPECT_TRUE(recorded.unexpected.empty());
}

// The content of a record that names n, as Report submits it.
std::string NumberedContent(int n) {
  Json::Value record(Json::objectValue);
  record["n"] = std::to_string(n);
  std::string content;
  EXPECT_TRUE(BuildReportContent(record, n % 2 ? kReportTypeDns : kReportTypeSocket, &content));
  return content;
}

std::vector<std::string> SubmittedContents(const AscoreRecording& recorded) {
  std::vector<std::string> contents;
  for (const auto& submitted : recorded.submitted) {
    EXPECT_EQ(submitted.attributes.size(), 6u);
    if (submitted.attributes.size() == 6) contents.push_back(submitted.attributes[5].text);
  }
  return contents;
}

TEST_F(FrameworkBindingTest, HeldReportsGoFirstInOrderOnceAsMadeWhenATrustedFrameworkIsBound) {
  ASSERT_TRUE(installation().Place(u"other"));
  FrameworkBinding binding;
  LogTail tail;
  const HeldReportTotals before = ReadHeldReportTotals();
  EXPECT_EQ(BindFramework(binding), nullptr);
  std::vector<std::string> expected;
  for (int n = 0; n < 5; ++n) {
    expected.push_back(NumberedContent(n) + '\0');
    HoldReport(binding, NumberedContent(n), n % 2 ? kReportTypeDns : kReportTypeSocket);
  }
  EXPECT_EQ(ReadHeldReportTotals().waiting, 5u);
  EXPECT_TRUE(Recorded().events.empty()) << "a refused module was handed a report";

  ASSERT_TRUE(installation().Place(u"trusted"));
  AdvanceCompanionTicksForTest(CompanionPacing::kMaxDelayMs);
  framework::IReportFramework* bound = BindFramework(binding);
  ASSERT_NE(bound, nullptr);
  HoldReport(binding, NumberedContent(5), kReportTypeDns);  // bound meanwhile: submitted at once
  expected.push_back(NumberedContent(5) + '\0');
  Report(bound, SingleMemberRecord(), kReportTypeSocket);
  expected.push_back(std::string(kNineLines, sizeof kNineLines));
  EXPECT_EQ(BindFramework(binding), bound);

  const AscoreRecording recorded = Recorded();
  ASSERT_TRUE(recorded.ok);
  EXPECT_EQ(SubmittedContents(recorded), expected);
  ASSERT_GE(recorded.submitted.size(), 2u);
  EXPECT_EQ(recorded.submitted[0].attributes[0].text, "network_socket");
  EXPECT_EQ(recorded.submitted[1].attributes[0].text, "network_dns");
  const HeldReportTotals after = ReadHeldReportTotals();
  EXPECT_EQ(after.held - before.held, 5u);
  EXPECT_EQ(after.submitted - before.submitted, 5u);
  EXPECT_EQ(after.dropped - before.dropped, 0u);
  EXPECT_EQ(after.waiting, 0u);
  bool counted = false;
  for (const auto& line : tail.Lines()) {
    counted |= Narrow(LevelAndMessage(line)) ==
               "TRACE Submitted 5 reports held while no reporting framework was bound";
  }
  EXPECT_TRUE(counted);
}

TEST_F(FrameworkBindingTest, TheSubmissionOfAQueueThatWasFullSaysHowManyWereDropped) {
  ASSERT_TRUE(installation().Place(nullptr));
  const std::size_t each = NumberedContent(0).size() + HeldReports::kEntryCostBytes;
  FrameworkBinding binding(3 * each);
  LogTail tail;
  EXPECT_EQ(BindFramework(binding), nullptr);
  std::vector<std::string> expected;
  for (int n = 0; n < 5; ++n) {
    HoldReport(binding, NumberedContent(n), kReportTypeSocket);
    if (n >= 2) expected.push_back(NumberedContent(n) + '\0');
  }
  ASSERT_TRUE(installation().Place(u"trusted"));
  AdvanceCompanionTicksForTest(CompanionPacing::kMaxDelayMs);
  ASSERT_NE(BindFramework(binding), nullptr);
  EXPECT_EQ(SubmittedContents(Recorded()), expected);
  std::size_t counted = 0;
  for (const auto& line : tail.Lines()) {
    counted += Narrow(LevelAndMessage(line)) ==
               "WARNING Submitted 3 reports held while no reporting framework was bound; 2 older ones were dropped";
  }
  EXPECT_EQ(counted, 1u);
}

TEST_F(FrameworkBindingTest, AFullQueueDropsTheOldestAndUnloadCountsWhatWasNeverSubmitted) {
  ASSERT_TRUE(installation().Place(nullptr));
  LogTail tail;
  const HeldReportTotals before = ReadHeldReportTotals();
  const std::size_t kHuge = 1u << 20;  // 17 of these are past the bound
  const std::size_t fits = HeldReports::kDefaultBoundBytes / (kHuge + HeldReports::kEntryCostBytes);
  {
    FrameworkBinding binding;
    EXPECT_EQ(BindFramework(binding), nullptr);
    for (std::size_t n = 0; n < fits + 3; ++n) {
      HoldReport(binding, std::string(kHuge, static_cast<char>('a' + n)), kReportTypeSocket);
    }
    const HeldReportTotals full = ReadHeldReportTotals();
    EXPECT_EQ(full.held - before.held, fits + 3);
    EXPECT_EQ(full.dropped - before.dropped, 3u);
    EXPECT_EQ(full.waiting, fits);
    {
      auto guard = Acquire(binding.held_lock);
      ASSERT_EQ(binding.held.size(), fits);
      // The three oldest went.
      EXPECT_EQ(binding.held.TakeAll().front().content[0], 'd');
    }
    HoldReport(binding, "late", kReportTypeDns);
  }
  EXPECT_EQ(ReadHeldReportTotals().waiting, 0u);
  const std::vector<std::u16string> written = tail.Lines();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(Narrow(LevelAndMessage(written.back())),
            "WARNING 1 held reports were never submitted: no trusted reporting framework was bound");
  EXPECT_TRUE(Recorded().events.empty());
}

// A completion that the test holds inside the attempt: the first call fails,
// later ones wait for the test's word.
struct HeldCompletion {
  UniqueHandle entered{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  UniqueHandle go_on{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::atomic<int> calls{0};

  static bool Complete(void*, void* context, CompanionVerdict* why) {
    auto& self = *static_cast<HeldCompletion*>(context);
    if (self.calls.fetch_add(1) == 0) {
      why->failure = CompanionFailure::kNoInterface;
      return false;
    }
    SetEvent(self.entered.get());
    WaitForSingleObject(self.go_on.get(), kLongWaitMs);
    return true;
  }
};

TEST_F(FrameworkBindingTest, ARetryIsMadeByOneThreadWhileTheOthersGoOnWithoutWaiting) {
  ASSERT_TRUE(installation().Place(u"trusted"));
  HeldCompletion completion;
  ASSERT_TRUE(completion.entered && completion.go_on);
  CompanionModule module(agent::kFrameworkModule, agent::kFrameworkInitExport, CompanionNotes::Style::kCompanion,
                         &HeldCompletion::Complete, &completion);
  LogTail tail;
  EXPECT_EQ(module.Bind(), nullptr);  // the first attempt fails
  AdvanceCompanionTicksForTest(CompanionPacing::kMaxDelayMs);

  void* retried = nullptr;
  std::thread retrier([&] { retried = module.Bind(); });
  ASSERT_EQ(WaitForSingleObject(completion.entered.get(), kLongWaitMs), static_cast<DWORD>(WAIT_OBJECT_0));
  // The retrier is inside its attempt: every other caller returns at once.
  for (int i = 0; i < 3; ++i) {
    std::atomic<bool> returned{false};
    void* seen = &returned;
    std::thread other([&] {
      seen = module.Bind();
      returned.store(true);
    });
    other.join();  // would never end if it waited for the retrier
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(seen, nullptr);
  }
  SetEvent(completion.go_on.get());
  retrier.join();
  ASSERT_NE(retried, nullptr);
  EXPECT_EQ(module.Bind(), retried);
  EXPECT_EQ(module.Export(), retried);
  EXPECT_EQ(completion.calls.load(), 2);
  const std::vector<std::u16string> written = tail.Lines();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(Narrow(LevelAndMessage(written[0])),
            "ERROR Cannot use " + Narrow(installation().ModulePath()) + ": InitASFramework handed out no interface");
  EXPECT_EQ(Narrow(LevelAndMessage(written[1])),
            "TRACE Loaded " + Narrow(installation().ModulePath()) + " after an earlier failure");
}

TEST_F(FrameworkBindingTest, InterfaceIsSeenOnlyAfterInitASFrameworkReturned) {
  ASSERT_TRUE(installation().Place(u"trusted"));
  // Has to be set before BindFramework, as it stretches the initialisation that this call starts.
  // That widens the time in which another thread could see the interface too early.
  SetMode(doubles::kAscoreModeSlowInit);
  FrameworkBinding binding;
  std::atomic<bool> bound{false};
  // Reports as soon as it sees an interface, the way every other agent thread does.
  std::thread eager([&] {
    // Polls without a pause to catch the first moment at which the interface is visible. The flag
    // ends the loop if the binding fails and there is never anything to see.
    while (!bound.load()) {
      if (framework::IReportFramework* seen = ReportFramework(binding)) {
        Report(seen, SingleMemberRecord(), kReportTypeSocket);
        return;
      }
    }
  });
  framework::IReportFramework* mine = BindFramework(binding);
  bound.store(true);
  // Joined before the ASSERT below, because leaving the test with a running std::thread would end
  // the whole program.
  eager.join();
  ASSERT_NE(mine, nullptr);
  Report(mine, SingleMemberRecord(), kReportTypeSocket);
  SetMode(nullptr);

  const AscoreRecording recorded = Recorded();
  ASSERT_TRUE(recorded.ok);
  EXPECT_TRUE(recorded.unexpected.empty()) << recorded.unexpected.front().table;
  EXPECT_EQ(recorded.inits.size(), 1u);
  // At least one, not two: the other thread may see the flag set and stop without having reported.
  EXPECT_GE(recorded.submitted.size(), 1u);
}

TEST_F(FrameworkBindingTest, ReportDeliversOneItemWithTheSixAttributes) {
  ASSERT_TRUE(installation().Place(u"trusted"));
  FrameworkBinding binding;
  ASSERT_NE(BindFramework(binding), nullptr);
  Report(ReportFramework(binding), SingleMemberRecord(), kReportTypeSocket);

  const AscoreRecording recorded = Recorded();
  ASSERT_TRUE(recorded.ok);
  EXPECT_EQ(recorded.events, (std::vector<std::string>{"init", "create", "submit", "release"}));
  EXPECT_TRUE(recorded.unexpected.empty());
  ASSERT_EQ(recorded.creates.size(), 1u);
  ASSERT_EQ(recorded.submitted.size(), 1u);
  ASSERT_EQ(recorded.releases.size(), 1u);
  // The create, submit and release entries must all name the same item, and after its release no
  // reference is left.
  EXPECT_EQ(recorded.submitted[0].item, recorded.creates[0]);
  EXPECT_EQ(recorded.releases[0].item, recorded.creates[0]);
  EXPECT_EQ(recorded.releases[0].references, 0);

  struct Expected {
    const char* name;
    const char* kind;
    std::int64_t number;
    std::string text;
  };
  // sizeof counts the terminating zero of the array, which a string made from the bare pointer
  // would leave out.
  const std::string content(kNineLines, sizeof kNineLines);  // with its terminating zero
  const Expected expected[] = {
      {"as.report.attr.type", "string", 0, "network_socket"},
      {"as.report.attr.user_asyn_realtime", "int", 1, ""},
      {"as.report.attr.merge", "int", 1, ""},
      {"as.report.attr.critical", "int", 1, ""},
      {"as.report.attr.api", "string", 0, "/api/upload_client_log.json"},
      {"as.report.attr.content", "data", 0, content},
  };
  const std::vector<AscoreAttribute>& attributes = recorded.submitted[0].attributes;
  ASSERT_EQ(attributes.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(attributes[i].name, expected[i].name);
    EXPECT_EQ(attributes[i].kind, expected[i].kind);
    // The column that does not apply to a kind holds just a placeholder, so only the one that
    // belongs to the kind is compared.
    if (attributes[i].kind == "int") EXPECT_EQ(attributes[i].number, expected[i].number);
    else EXPECT_EQ(attributes[i].text, expected[i].text);
  }
  EXPECT_EQ(attributes[5].count, sizeof kNineLines);
}

TEST_F(FrameworkBindingTest, DnsReportArrivesByteForByte) {
  ASSERT_TRUE(installation().Place(u"trusted"));
  FrameworkBinding binding;
  ASSERT_NE(BindFramework(binding), nullptr);
  // Quotes, backslashes, a tab and UTF-8: every kind of byte the content can hold.
  Json::Value record(Json::objectValue);
  record["type"] = "as.dc.network.dns";
  record["host"] = "\xe4\xb8\xbb\xe6\x9c\xba.example";
  record["cmdline"] = "\"C:\\Program Files\\a.exe\"\t-x";
  std::string expected;
  // The expected text comes from the same builder as the report, so this test is about the way
  // across the module boundary; the last check alone looks at the format.
  ASSERT_TRUE(BuildReportContent(record, kReportTypeDns, &expected));

  Report(ReportFramework(binding), record, kReportTypeDns);
  const AscoreRecording recorded = Recorded();
  ASSERT_TRUE(recorded.ok);
  ASSERT_EQ(recorded.submitted.size(), 1u);
  ASSERT_EQ(recorded.submitted[0].attributes.size(), 6u);
  EXPECT_EQ(recorded.submitted[0].attributes[0].text, "network_dns");
  const AscoreAttribute& content = recorded.submitted[0].attributes[5];
  // The count includes the terminating zero, so it is one more than the length of the built text.
  EXPECT_EQ(content.count, expected.size() + 1);
  EXPECT_EQ(content.text, expected + '\0');
  EXPECT_NE(content.text.find("\"module\" : \"network_dns\""), std::string::npos) << content.text;
}

TEST_F(FrameworkBindingTest, NoItemModeDropsTheRecordWithoutACrash) {
  ASSERT_TRUE(installation().Place(u"trusted"));
  FrameworkBinding binding;
  ASSERT_NE(BindFramework(binding), nullptr);
  // Set only after the binding, so the initialisation is normal and just the creation of items
  // fails.
  SetMode(doubles::kAscoreModeNoItem);
  LogTail tail;
  Report(ReportFramework(binding), SingleMemberRecord(), kReportTypeSocket);
  Report(ReportFramework(binding), SingleMemberRecord(), kReportTypeDns);
  EXPECT_TRUE(tail.Lines().empty());
  AscoreRecording recorded = Recorded();
  ASSERT_TRUE(recorded.ok);
  // Neither submit nor release follows a create without an item, since there is nothing to call
  // them on. The failed creations are recorded as item 0.
  EXPECT_EQ(recorded.events, (std::vector<std::string>{"init", "create", "create"}));
  EXPECT_EQ(recorded.creates, (std::vector<std::int64_t>{0, 0}));
  EXPECT_TRUE(recorded.submitted.empty());
  EXPECT_TRUE(recorded.releases.empty());

  // The framework's next item goes through as usual.
  SetMode(nullptr);
  Report(ReportFramework(binding), SingleMemberRecord(), kReportTypeSocket);
  recorded = Recorded();
  // One in all: the two dropped records are not kept and sent later.
  EXPECT_EQ(recorded.submitted.size(), 1u);
  EXPECT_EQ(recorded.releases.size(), 1u);
}

::testing::Environment* const kInstallation =
    ::testing::AddGlobalTestEnvironment(Installation::instance = new Installation);

}  // namespace
}  // namespace halden

