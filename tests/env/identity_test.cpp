#include "env/identity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "env/diagnostic_log.h"
#include "agent/log_tail.h"

namespace halden {
namespace {

using testing::LogTail;
using testing::Narrow;

OsVersionInfo Version(std::uint32_t major, std::uint32_t minor, std::uint32_t build = 0,
                      std::u16string service_pack = u"", std::uint32_t platform = kPlatformWin32Nt) {
  OsVersionInfo v;
  v.major = major;
  v.minor = minor;
  v.build = build;
  v.platform_id = platform;
  v.service_pack = std::move(service_pack);
  return v;
}

struct RtlAnswer {
  std::int32_t status;
  OsVersionInfo record;
};

// What the substituted system answers; an empty optional is a failing query.
struct SystemAnswers {
  std::optional<std::u16string> thread_account;
  std::optional<OsVersionInfo> version_ex;
  std::optional<std::u16string> registry;
  std::uint32_t basic_version = 0;
  std::optional<RtlAnswer> rtl;
  std::optional<std::u16string> session;
  std::uint32_t session_error = 0;
  std::optional<std::vector<ProcessEntry>> processes;
  std::map<std::uint32_t, std::u16string> accounts;  // a pid without an entry cannot be opened

  SystemAnswers Thread(std::u16string name) const {
    SystemAnswers a = *this;
    a.thread_account = std::move(name);
    return a;
  }
  SystemAnswers ThreadFails() const {
    SystemAnswers a = *this;
    a.thread_account.reset();
    return a;
  }
  SystemAnswers Session(std::u16string name, std::uint32_t error = 0) const {
    SystemAnswers a = *this;
    a.session = std::move(name);
    a.session_error = error;
    return a;
  }
  SystemAnswers SessionFails(std::uint32_t error) const {
    SystemAnswers a = *this;
    a.session.reset();
    a.session_error = error;
    return a;
  }
  SystemAnswers Processes(std::vector<ProcessEntry> list) const {
    SystemAnswers a = *this;
    a.processes = std::move(list);
    return a;
  }
  SystemAnswers SnapshotFails() const {
    SystemAnswers a = *this;
    a.processes.reset();
    return a;
  }
  SystemAnswers Account(std::uint32_t pid, std::u16string name) const {
    SystemAnswers a = *this;
    a.accounts[pid] = std::move(name);
    return a;
  }
  SystemAnswers VersionExFails() const {
    SystemAnswers a = *this;
    a.version_ex.reset();
    return a;
  }
  SystemAnswers Registry(std::u16string text) const {
    SystemAnswers a = *this;
    a.registry = std::move(text);
    return a;
  }
  SystemAnswers Basic(std::uint32_t value) const {
    SystemAnswers a = *this;
    a.basic_version = value;
    return a;
  }
  SystemAnswers Rtl(std::int32_t status, OsVersionInfo record) const {
    SystemAnswers a = *this;
    a.rtl = RtlAnswer{status, std::move(record)};
    return a;
  }
  SystemAnswers NoRtl() const {
    SystemAnswers a = *this;
    a.rtl.reset();
    return a;
  }
};

// Answers from the table and keeps every query it was asked, in order.
class FakeIdentitySystem final : public IIdentitySystem {
 public:
  explicit FakeIdentitySystem(SystemAnswers answers) : answers_(std::move(answers)) {}

  bool ThreadAccountName(char16_t* buffer, std::uint32_t& size) override {
    calls_.push_back("ThreadAccountName " + std::to_string(size));
    if (!answers_.thread_account) return false;
    const std::u16string& name = *answers_.thread_account;
    // GetUserNameW: the needed size, terminator included, when it does not fit.
    if (name.size() + 1 > size) {
      size = static_cast<std::uint32_t>(name.size() + 1);
      return false;
    }
    name.copy(buffer, name.size());
    buffer[name.size()] = u'\0';
    size = static_cast<std::uint32_t>(name.size() + 1);
    return true;
  }
  bool VersionEx(OsVersionInfo& version) override {
    calls_.push_back("VersionEx");
    if (!answers_.version_ex) return false;
    version = *answers_.version_ex;
    return true;
  }
  bool RegistryCurrentVersion(std::u16string& text) override {
    calls_.push_back("RegistryCurrentVersion");
    if (!answers_.registry) return false;
    text = *answers_.registry;
    return true;
  }
  std::uint32_t BasicVersion() override {
    calls_.push_back("BasicVersion");
    return answers_.basic_version;
  }
  bool RtlVersion(std::int32_t& status, OsVersionInfo& version) override {
    calls_.push_back("RtlVersion");
    if (!answers_.rtl) return false;
    status = answers_.rtl->status;
    version = answers_.rtl->record;
    return true;
  }
  bool CurrentSessionUserName(std::u16string& name, std::uint32_t& error) override {
    calls_.push_back("CurrentSessionUserName");
    error = answers_.session_error;
    if (!answers_.session) return false;
    name = *answers_.session;
    return true;
  }
  bool ProcessSnapshot(std::vector<ProcessEntry>& processes) override {
    calls_.push_back("ProcessSnapshot");
    if (!answers_.processes) return false;
    processes = *answers_.processes;
    return true;
  }
  bool ProcessAccountName(std::uint32_t pid, std::u16string& name) override {
    calls_.push_back("ProcessAccountName " + std::to_string(pid));
    const auto it = answers_.accounts.find(pid);
    if (it == answers_.accounts.end()) return false;
    name = it->second;
    return true;
  }

  const std::vector<std::string>& calls() const { return calls_; }

 private:
  SystemAnswers answers_;
  std::vector<std::string> calls_;
};

constexpr std::uint32_t kErrorNoToken = 1008;  // ERROR_NO_TOKEN

// Windows 10 tells modules without a manifest that it is 6.2.
SystemAnswers Windows10() {
  SystemAnswers a;
  a.version_ex = Version(6, 2, 9200);
  a.rtl = RtlAnswer{0, Version(10, 0, 19045)};
  return a;
}
SystemAnswers Windows7() {
  SystemAnswers a;
  a.version_ex = Version(6, 1, 7601, u"Service Pack 1");
  a.rtl = RtlAnswer{0, Version(6, 1, 7601, u"Service Pack 1")};
  return a;
}
SystemAnswers WindowsXp() {
  SystemAnswers a;
  a.version_ex = Version(5, 1, 2600, u"Service Pack 3");
  return a;  // XP's ntdll has RtlGetVersion too, but it must not matter below 6.2
}
SystemAnswers Windows2000() {
  SystemAnswers a;
  a.version_ex = Version(5, 0, 2195, u"Service Pack 4");
  return a;
}
SystemAnswers WindowsNt4() {
  SystemAnswers a;
  a.version_ex = Version(4, 0, 1381, u"Service Pack 6");
  return a;
}

const std::vector<std::string> kThreadOnly = {"ThreadAccountName 256"};

struct UserNameCase {
  const char* name;
  SystemAnswers answers;
  std::u16string expected;
  std::vector<std::string> calls;
};

void RunUserNameCases(const std::vector<UserNameCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIdentitySystem system(c.answers);
    EXPECT_EQ(Narrow(GetUserName(system)), Narrow(c.expected));
    EXPECT_EQ(system.calls(), c.calls);
  }
}

TEST(GetUserName, FollowsTheSystemAccountToTheInteractiveUser) {
  const SystemAnswers shell_of_bob =
      Windows10()
          .Processes({{4, u"System"}, {388, u"svchost.exe"}, {2044, u"explorer.exe"}})
          .Account(388, u"LOCAL SERVICE")
          .Account(2044, u"bob");
  RunUserNameCases({
      {"an ordinary user is reported without any session or process query",
       shell_of_bob.Thread(u"alice").Session(u"carol"), u"alice", kThreadOnly},
      {"service on Windows 10 whose session 0 has no user: owner of the shell",
       shell_of_bob.Thread(u"SYSTEM").Session(u""), u"bob",
       {"ThreadAccountName 256", "VersionEx", "RtlVersion", "CurrentSessionUserName",
        "ProcessSnapshot", "ProcessAccountName 2044"}},
      {"Windows XP: the session's user first, and then no process is looked at",
       WindowsXp().Thread(u"SYSTEM").Session(u"carol").Processes({{1500, u"explorer.exe"}}).Account(
           1500, u"dave"),
       u"carol", {"ThreadAccountName 256", "VersionEx", "CurrentSessionUserName"}},
      {"Windows 2000: only the owner of the shell is tried",
       Windows2000().Thread(u"SYSTEM").Session(u"carol").Processes({{1500, u"explorer.exe"}}).Account(
           1500, u"dave"),
       u"dave",
       {"ThreadAccountName 256", "VersionEx", "ProcessSnapshot", "ProcessAccountName 1500"}},
      {"NT 4 counts as older than XP too",
       WindowsNt4().Thread(u"SYSTEM").Session(u"carol").Processes({{90, u"explorer.exe"}}).Account(
           90, u"dave"),
       u"dave", {"ThreadAccountName 256", "VersionEx", "ProcessSnapshot", "ProcessAccountName 90"}},
      {"empty session and no shell: empty",
       Windows10().Thread(u"SYSTEM").Session(u"").Processes({{388, u"svchost.exe"}}), u"",
       {"ThreadAccountName 256", "VersionEx", "RtlVersion", "CurrentSessionUserName",
        "ProcessSnapshot"}},
      {"failed session and no shell: the system account's own name as given",
       Windows10().Thread(u"SyStEm").SessionFails(kErrorNoToken).Processes({{388, u"svchost.exe"}}),
       u"SyStEm",
       {"ThreadAccountName 256", "VersionEx", "RtlVersion", "CurrentSessionUserName",
        "ProcessSnapshot"}},
      {"failed session: owner of the shell",
       Windows7().Thread(u"SYSTEM").SessionFails(kErrorNoToken).Processes({{640, u"explorer.exe"}}).Account(
           640, u"erin"),
       u"erin",
       {"ThreadAccountName 256", "VersionEx", "CurrentSessionUserName", "ProcessSnapshot",
        "ProcessAccountName 640"}},
      {"failed session and no snapshot: the system account's own name",
       Windows7().Thread(u"SYSTEM").SessionFails(kErrorNoToken).SnapshotFails(), u"SYSTEM",
       {"ThreadAccountName 256", "VersionEx", "CurrentSessionUserName", "ProcessSnapshot"}},
      {"first shell cannot be opened: a later one is not tried",
       Windows10()
           .Thread(u"SYSTEM")
           .Session(u"")
           .Processes({{300, u"explorer.exe"}, {400, u"explorer.exe"}})
           .Account(400, u"frank"),
       u"",
       {"ThreadAccountName 256", "VersionEx", "RtlVersion", "CurrentSessionUserName",
        "ProcessSnapshot", "ProcessAccountName 300"}},
      {"first shell cannot be opened after a failed session: the system's name stays",
       Windows10()
           .Thread(u"SYSTEM")
           .SessionFails(kErrorNoToken)
           .Processes({{300, u"explorer.exe"}, {400, u"explorer.exe"}})
           .Account(400, u"frank"),
       u"SYSTEM",
       {"ThreadAccountName 256", "VersionEx", "RtlVersion", "CurrentSessionUserName",
        "ProcessSnapshot", "ProcessAccountName 300"}},
      {"several users: the first shell in snapshot order, not the lowest id",
       Windows10()
           .Thread(u"SYSTEM")
           .Session(u"")
           .Processes({{9000, u"Explorer.EXE"}, {120, u"explorer.exe"}})
           .Account(9000, u"grace")
           .Account(120, u"heidi"),
       u"grace",
       {"ThreadAccountName 256", "VersionEx", "RtlVersion", "CurrentSessionUserName",
        "ProcessSnapshot", "ProcessAccountName 9000"}},
      {"thread account query fails: empty", Windows10().ThreadFails().Session(u"carol"), u"",
       kThreadOnly},
  });
}

TEST(GetUserName, KnowsTheSystemAccountWhateverItsCase) {
  const SystemAnswers xp = WindowsXp().Session(u"carol");
  const std::vector<std::string> session_path = {"ThreadAccountName 256", "VersionEx",
                                                 "CurrentSessionUserName"};
  RunUserNameCases({
      {"SYSTEM", xp.Thread(u"SYSTEM"), u"carol", session_path},
      {"system", xp.Thread(u"system"), u"carol", session_path},
      {"System", xp.Thread(u"System"), u"carol", session_path},
      {"longer name", xp.Thread(u"systems"), u"systems", kThreadOnly},
      {"shorter name", xp.Thread(u"syste"), u"syste", kThreadOnly},
      {"trailing space", xp.Thread(u"SYSTEM "), u"SYSTEM ", kThreadOnly},
      {"with domain", xp.Thread(u"NT AUTHORITY\\SYSTEM"), u"NT AUTHORITY\\SYSTEM", kThreadOnly},
      // Only A-Z fold: letters whose Unicode case mapping reaches ASCII do not pass.
      {"long s", xp.Thread(u"\u017Fystem"), u"\u017Fystem", kThreadOnly},
      {"Cyrillic dze", xp.Thread(u"\u0455ystem"), u"\u0455ystem", kThreadOnly},
      {"fullwidth", xp.Thread(u"\uFF33\uFF39\uFF33\uFF34\uFF25\uFF2D"), u"\uFF33\uFF39\uFF33\uFF34\uFF25\uFF2D",
       kThreadOnly},
  });
}

TEST(GetUserName, TakesAccountNamesUpTo255Characters) {
  const std::u16string longest(255, u'a');
  const std::u16string too_long(256, u'a');
  RunUserNameCases({
      {"255 characters fit with the terminator", Windows10().Thread(longest), longest, kThreadOnly},
      {"256 characters fail the first query: empty", Windows10().Thread(too_long), u"", kThreadOnly},
      {"an over-long system-like name fails before any other query",
       Windows10().Thread(u"SYSTEM" + std::u16string(300, u'x')).Session(u"carol"), u"", kThreadOnly},
  });
}

// A round trip through the thread's code page would make every one of these '?'.
TEST(GetUserName, KeepsNamesTheCodePageCannotHold) {
  const std::u16string cyrillic = u"\u0414\u043C\u0438\u0442\u0440\u0438\u0439";  // Дмитрий
  const std::u16string japanese = u"\u5C71\u7530\u592A\u90CE";                    // 山田太郎
  const std::u16string polish = u"\u0141ukasz";                                   // Łukasz
  const std::u16string outside_bmp = u"\U00020BB7\u91CE";                         // 𠮷野
  const std::u16string western = u"Jos\u00E9 M\u00FCller";                        // in 1252 anyway
  RunUserNameCases({
      {"Cyrillic thread account", Windows10().Thread(cyrillic), cyrillic, kThreadOnly},
      {"code page 1252 letters come out exactly", Windows10().Thread(western), western, kThreadOnly},
      {"CJK session user",
       WindowsXp().Thread(u"SYSTEM").Session(japanese), japanese,
       {"ThreadAccountName 256", "VersionEx", "CurrentSessionUserName"}},
      {"shell owner outside code page 1252",
       Windows2000().Thread(u"SYSTEM").Processes({{8, u"explorer.exe"}}).Account(8, polish), polish,
       {"ThreadAccountName 256", "VersionEx", "ProcessSnapshot", "ProcessAccountName 8"}},
      {"supplementary-plane shell owner",
       Windows10().Thread(u"SYSTEM").Session(u"").Processes({{8, u"explorer.exe"}}).Account(8, outside_bmp),
       outside_bmp,
       {"ThreadAccountName 256", "VersionEx", "RtlVersion", "CurrentSessionUserName",
        "ProcessSnapshot", "ProcessAccountName 8"}},
  });
}

struct VersionCase {
  const char* name;
  SystemAnswers answers;
  OsVersionInfo expected;
  std::vector<std::string> calls;
};

TEST(GetOsVersion, TakesTheFirstAnswerThatWorksAndRtlGetVersionFrom62On) {
  const SystemAnswers no_query = SystemAnswers().VersionExFails();
  const OsVersionInfo windows10 = Version(10, 0, 19045, u"", kPlatformWin32Nt);
  const VersionCase cases[] = {
      {"Windows 7: the version query alone", Windows7(), Version(6, 1, 7601, u"Service Pack 1"),
       {"VersionEx"}},
      {"Windows XP: the version query alone", WindowsXp(), Version(5, 1, 2600, u"Service Pack 3"),
       {"VersionEx"}},
      {"6.2 from the query: RtlGetVersion's whole record wins", Windows10(), windows10,
       {"VersionEx", "RtlVersion"}},
      {"RtlGetVersion failing leaves the query's answer",
       Windows10().Rtl(static_cast<std::int32_t>(0xC0000001u), windows10), Version(6, 2, 9200),
       {"VersionEx", "RtlVersion"}},
      {"RtlGetVersion missing leaves the query's answer", Windows10().NoRtl(), Version(6, 2, 9200),
       {"VersionEx", "RtlVersion"}},
      {"registry 6.1: no RtlGetVersion",
       no_query.Registry(u"6.1").Rtl(0, windows10), Version(6, 1),
       {"VersionEx", "RegistryCurrentVersion"}},
      {"registry 6.3: taken from RtlGetVersion",
       no_query.Registry(u"6.3").Rtl(0, Version(6, 3, 9600)), Version(6, 3, 9600),
       {"VersionEx", "RegistryCurrentVersion", "RtlVersion"}},
      {"registry 6.3 on Windows 10: RtlGetVersion's 10.0",
       no_query.Registry(u"6.3").Rtl(0, windows10), windows10,
       {"VersionEx", "RegistryCurrentVersion", "RtlVersion"}},
      {"registry 6.3 and RtlGetVersion failing: the registry's text",
       no_query.Registry(u"6.3").Rtl(-1, windows10), Version(6, 3),
       {"VersionEx", "RegistryCurrentVersion", "RtlVersion"}},
      {"registry 5.2", no_query.Registry(u"5.2").Rtl(0, windows10), Version(5, 2),
       {"VersionEx", "RegistryCurrentVersion"}},
      {"registry minor of two digits", no_query.Registry(u"6.10").Rtl(0, windows10), windows10,
       {"VersionEx", "RegistryCurrentVersion", "RtlVersion"}},
      {"registry major is one digit only: 10.0 reads as 1.0",
       no_query.Registry(u"10.0").Rtl(0, windows10), Version(1, 0),
       {"VersionEx", "RegistryCurrentVersion"}},
      {"registry minor stops at the first non-digit", no_query.Registry(u"5.1 SP3"), Version(5, 1),
       {"VersionEx", "RegistryCurrentVersion"}},
      {"registry text without a minor", no_query.Registry(u"5"), Version(5, 0),
       {"VersionEx", "RegistryCurrentVersion"}},
      {"registry empty text", no_query.Registry(u""), Version(0, 0),
       {"VersionEx", "RegistryCurrentVersion"}},
      {"registry non-digit major", no_query.Registry(u"x.1"), Version(0, 1),
       {"VersionEx", "RegistryCurrentVersion"}},
      {"GetVersion of 7: bytes for major and minor, build left out",
       no_query.Basic(0x1DB10106u).Rtl(0, windows10), Version(6, 1),
       {"VersionEx", "RegistryCurrentVersion", "BasicVersion"}},
      {"GetVersion of 2000", no_query.Basic(0x08930005u), Version(5, 0),
       {"VersionEx", "RegistryCurrentVersion", "BasicVersion"}},
      {"GetVersion of 98: major 4 is the older family",
       no_query.Basic(0xC0000A04u), Version(4, 10, 0, u"", kPlatformWin32Windows),
       {"VersionEx", "RegistryCurrentVersion", "BasicVersion"}},
      {"GetVersion of 8 on 10: RtlGetVersion wins",
       no_query.Basic(0x23F00206u).Rtl(0, windows10), windows10,
       {"VersionEx", "RegistryCurrentVersion", "BasicVersion", "RtlVersion"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIdentitySystem system(c.answers);
    OsVersionInfo version;
    EXPECT_TRUE(GetOsVersion(system, version));
    EXPECT_EQ(version.major, c.expected.major);
    EXPECT_EQ(version.minor, c.expected.minor);
    EXPECT_EQ(version.build, c.expected.build);
    EXPECT_EQ(version.platform_id, c.expected.platform_id);
    EXPECT_EQ(Narrow(version.service_pack), Narrow(c.expected.service_pack));
    EXPECT_EQ(system.calls(), c.calls);
  }
}

struct SessionCase {
  const char* name;
  SystemAnswers answers;
  bool found;
  std::u16string user;
};

TEST(GetLogUserXPLater, ReplacesTheNameOnlyWhenTheQuerySucceeds) {
  const SessionCase cases[] = {
      {"session user", SystemAnswers().Session(u"carol"), true, u"carol"},
      {"empty session user replaces too", SystemAnswers().Session(u""), true, u""},
      {"failure leaves the name", SystemAnswers().SessionFails(kErrorNoToken), false, u"SYSTEM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIdentitySystem system(c.answers);
    std::u16string user = u"SYSTEM";
    EXPECT_EQ(GetLogUserXPLater(system, user), c.found);
    EXPECT_EQ(Narrow(user), Narrow(c.user));
    EXPECT_EQ(system.calls(), std::vector<std::string>{"CurrentSessionUserName"});
  }
}

// Its line is at DEBUG, below the logger's minimum level.
TEST(GetLogUserXPLater, ItsLineIsNotWritten) {
  LogTail tail;
  FakeIdentitySystem found(SystemAnswers().Session(u"carol", 0));
  FakeIdentitySystem failed(SystemAnswers().SessionFails(kErrorNoToken));
  std::u16string user = u"SYSTEM";
  GetLogUserXPLater(found, user);
  GetLogUserXPLater(failed, user);
  Logger().Log(kLogTrace, u"identity test marker");
  const auto lines = tail.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Narrow(testing::LevelAndMessage(lines[0])), "TRACE identity test marker");
}

struct ExplorerCase {
  const char* name;
  SystemAnswers answers;
  bool found;
  std::u16string user;
  std::vector<std::string> calls;
};

TEST(GetExplorerUser, ReportsTheOwnerOfTheFirstShellOnly) {
  const ExplorerCase cases[] = {
      {"no snapshot", SystemAnswers().SnapshotFails(), false, u"before", {"ProcessSnapshot"}},
      {"empty snapshot", SystemAnswers().Processes({}), false, u"before", {"ProcessSnapshot"}},
      {"names that only resemble the shell",
       SystemAnswers()
           .Processes({{10, u"explorer"}, {11, u"explorer.exe.mui"}, {12, u"iexplorer.exe"},
                       {13, u"C:\\Windows\\explorer.exe"}, {14, u"explorer.ex\u0435"}})
           .Account(10, u"a").Account(11, u"b").Account(12, u"c").Account(13, u"d").Account(14, u"e"),
       false, u"before", {"ProcessSnapshot"}},
      {"case does not matter",
       SystemAnswers().Processes({{4, u"System"}, {77, u"EXPLORER.exe"}}).Account(77, u"ivan"), true,
       u"ivan", {"ProcessSnapshot", "ProcessAccountName 77"}},
      {"first shell unopenable ends the search",
       SystemAnswers().Processes({{30, u"explorer.exe"}, {40, u"explorer.exe"}}).Account(40, u"judy"),
       false, u"before", {"ProcessSnapshot", "ProcessAccountName 30"}},
      {"first of several in snapshot order",
       SystemAnswers()
           .Processes({{50, u"svchost.exe"}, {900, u"explorer.exe"}, {20, u"explorer.exe"}})
           .Account(900, u"mallory")
           .Account(20, u"niaj"),
       true, u"mallory", {"ProcessSnapshot", "ProcessAccountName 900"}},
      {"an empty owner name still replaces",
       SystemAnswers().Processes({{5, u"explorer.exe"}}).Account(5, u""), true, u"",
       {"ProcessSnapshot", "ProcessAccountName 5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIdentitySystem system(c.answers);
    std::u16string user = u"before";
    EXPECT_EQ(GetExplorerUser(system, user), c.found);
    EXPECT_EQ(Narrow(user), Narrow(c.user));
    EXPECT_EQ(system.calls(), c.calls);
  }
}

struct FoldCase {
  std::u16string a;
  std::u16string b;
  bool equal;
};

TEST(EqualsIgnoringAsciiCase, FoldsOnlyAsciiLetters) {
  const FoldCase cases[] = {
      {u"", u"", true},
      {u"SYSTEM", u"system", true},
      {u"Explorer.Exe", u"explorer.exe", true},
      {u"explorer.exe", u"explorer.exe ", false},
      {u"system", u"systen", false},
      {u"@[`{", u"@[`{", true},
      {u"@", u"`", false},   // one apart like a letter pair, but not letters
      {u"[", u"{", false},
      {u"\u00C9", u"\u00E9", false},  // É/é: no non-ASCII folding
      {u"\u0131", u"i", false},       // dotless i
      {u"\u0130", u"i", false},       // dotted capital I
      {u"\u212A", u"k", false},       // Kelvin sign
      {u"\u017F", u"s", false},       // long s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.a) + " / " + Narrow(c.b));
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal);
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace halden
