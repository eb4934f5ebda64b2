#include "env/companion_module_win.h"
#include "env/install_dir_win.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent_install_win.h"
#include "agent/agent_paths.h"
#include "agent/app_paths_win.h"
#include "agent/files_win.h"
#include "agent/log_tail.h"
#include "common/agent_contract.h"
#include "common/scoped_handle_win.h"
#include "common/system_exports_win.h"
#include "common/text.h"
#include "common/win32.h"
#include "env/diagnostic_log.h"

#include <shellapi.h>
#include "halden_test_paths.h"
#include "seams/companion_ticks_win.h"

namespace halden {
namespace {

using testing::DeleteAppPathsValue;
using testing::Narrow;
using testing::SetAppPathsValue;

// The agent's names of the files below its directory.
const std::u16string kMarker = agent::kMarkerFile;
const std::u16string kFramework = agent::kFrameworkModule;
const std::u16string kGuidModule = agent::kGuidModule;
const std::u16string kWhitelist = agent::kWhitelistFile;

// Upper bound for one probe process; it normally ends within a second.
constexpr DWORD kProbeTimeoutMs = 60 * 1000;

std::u16string Join(const std::u16string& dir, const std::u16string& name) {
  return dir + u"\\" + name;
}

// ---------------------------------------------------------------------------
// The App Paths value: none when a test starts, the machine's again when it ends.

class AppPathsValue {
 public:
  AppPathsValue() {
    const DWORD error = DeleteAppPathsValue();
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) ADD_FAILURE() << "cannot open the App Paths key";
  }

  void Set(DWORD type, const void* data, DWORD bytes) {
    ASSERT_EQ(ERROR_SUCCESS, testing::SetAppPathsData(type, data, bytes));
    const std::optional<testing::RegistryData> stored = testing::ReadAppPathsData();
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(bytes, stored->bytes.size()) << "the value holds other data than the test meant";
  }
  // The text and its terminator, as an installer writes it.
  void SetText(const std::u16string& text) {
    Set(REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  }

 private:
  testing::AppPathsOverride machine_;  // made first: the value as it was before the test
};

// ---------------------------------------------------------------------------
// Directories the tests point the registry at, made fresh for each test.

class InstallTree {
 public:
  InstallTree() { Check(root_.ok(), root_.path()); }

  const std::u16string& root() const { return root_.path(); }

  std::u16string Dir(const std::u16string& name) {
    const std::u16string path = Join(root(), name);
    Check(CreateDirectoryW(AsWide(path), nullptr), path);
    return path;
  }
  // A directory holding one of the built modules under the marker's name.
  std::u16string DirWithMarker(const std::u16string& name, const std::u16string& signed_file) {
    const std::u16string dir = Dir(name);
    const std::string failed = testing::InstallAgentModules(dir, {signed_file, u"", u""});
    if (!failed.empty()) ADD_FAILURE() << failed;
    return dir;
  }

 private:
  static void Check(bool ok, const std::u16string& what) {
    if (!ok) ADD_FAILURE() << "cannot make " << Narrow(what) << " (" << GetLastError() << ")";
  }
  testing::TempFolder root_{u"halden_env"};
};

struct FreeModule {
  void operator()(void* module) const {
    if (module) FreeLibrary(static_cast<HMODULE>(module));
  }
};
using LoadedModule = std::unique_ptr<void, FreeModule>;
using ModuleValueFn = int (*)();

// What a load of the importer module gave: its value and where its dependency
// came from, or "not loaded". The module is unloaded again.
std::u16string DescribeImporterLoad(void* module) {
  LoadedModule loaded(module);
  if (!loaded) return u"not loaded";
  auto value = reinterpret_cast<ModuleValueFn>(
      GetProcAddress(static_cast<HMODULE>(loaded.get()), "HaldenEnvImporterValue"));
  wchar_t dep[MAX_PATH] = {};
  GetModuleFileNameW(GetModuleHandleW(L"halden_env_dep.dll"), dep, MAX_PATH);
  return AsciiToUtf16(std::to_string(value ? value() : -1)) + u" " + AsUtf16(dep);
}

// ---------------------------------------------------------------------------
// The probe: this program started again with "--probe OUT STEP...", so that
// each scenario begins with an empty directory cache and a loader that has
// seen nothing. Every step writes one line to the file OUT; a file, not a
// pipe, since Wine's resident processes (explorer.exe) may be started by the
// probe and would keep a pipe open.
//   dir            GetInstallDir()
//   join=REL       JoinInstallPath(REL)
//   set=TEXT       writes TEXT as the REG_SZ value ("set")
//   delete         deletes the value ("deleted")
//   cwd=DIR        makes DIR the current directory and the PATH's first entry ("cwd")
//   load=PATH      LoadLibraryW, the default search order (see DescribeImporterLoad)
//   companion=PATH LoadCompanionModule, with the search this system supports
//   companion-dir-system32=PATH, companion-altered=PATH
//                  LoadCompanionModule with the one search or the other
// A failed load may leave the image mapped under Wine, and the file locked,
// until the process ends: one more reason to load in the probe.

std::u16string RunProbeStep(const std::u16string& step) {
  const std::size_t equals = step.find(u'=');
  const std::u16string name = step.substr(0, equals);
  const std::u16string arg = equals == std::u16string::npos ? u"" : step.substr(equals + 1);
  if (name == u"dir") return GetInstallDir();
  if (name == u"join") return JoinInstallPath(arg);
  if (name == u"set") return SetAppPathsValue(arg) == ERROR_SUCCESS ? u"set" : u"set failed";
  if (name == u"stop-clock") {
    StopCompanionTicksForTest();
    return u"stopped";
  }
  if (name == u"advance") {
    AdvanceCompanionTicksForTest(static_cast<std::uint32_t>(std::stoul(Utf16ToUtf8(arg))));
    return u"advanced";
  }
  if (name == u"delete") return DeleteAppPathsValue() == ERROR_SUCCESS ? u"deleted" : u"delete failed";
  if (name == u"cwd") {
    wchar_t path[32767] = {};
    GetEnvironmentVariableW(L"PATH", path, 32767);
    const std::u16string new_path = arg + u";" + AsUtf16(path);
    const bool ok = SetCurrentDirectoryW(AsWide(arg)) && SetEnvironmentVariableW(L"PATH", AsWide(new_path));
    return ok ? u"cwd" : u"cwd failed";
  }
  if (name == u"load") return DescribeImporterLoad(LoadLibraryW(AsWide(arg)));
  if (name == u"companion") return DescribeImporterLoad(LoadCompanionModule(arg));
  if (name == u"companion-dir-system32") {
    return DescribeImporterLoad(LoadCompanionModule(arg, ModuleSearch::kModuleDirAndSystem32));
  }
  if (name == u"companion-altered") {
    return DescribeImporterLoad(LoadCompanionModule(arg, ModuleSearch::kAlteredSearchPath));
  }
  return u"unknown step " + step;
}

int RunProbe() {
  int argc = 0;
  UniqueLocal<wchar_t*> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
  if (!argv || argc < 3) return 3;
  std::string out;
  for (int i = 3; i < argc; ++i) out += Utf16ToUtf8(RunProbeStep(AsUtf16(argv.get()[i]))) + "\n";
  std::ofstream file(argv.get()[2], std::ios::binary | std::ios::trunc);
  file << out;
  return file.good() ? 0 : 4;
}

// Quoted so that CommandLineToArgvW gives the text back unchanged.
std::u16string QuoteArgument(const std::u16string& arg) {
  std::u16string quoted = u"\"";
  std::size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, u'\\');
  return quoted + u"\"";
}

struct ProbeResult {
  DWORD exit_code = static_cast<DWORD>(-1);
  std::vector<std::u16string> lines;
};

ProbeResult Probe(const std::vector<std::u16string>& steps) {
  ProbeResult result;
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::u16string out_file = std::u16string(AsUtf16(temp)) + u"halden_env_probe_" +
                                  AsciiToUtf16(std::to_string(GetCurrentProcessId())) + u".txt";
  DeleteFileW(AsWide(out_file));

  std::u16string command = QuoteArgument(AsUtf16(exe)) + u" --probe " + QuoteArgument(out_file);
  for (const std::u16string& step : steps) command += u" " + QuoteArgument(step);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, AsWide(&command[0]), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    ADD_FAILURE() << "cannot start the probe (" << GetLastError() << ")";
    return result;
  }
  UniqueHandle process_handle(process.hProcess);
  UniqueHandle thread_handle(process.hThread);
  if (WaitForSingleObject(process_handle.get(), kProbeTimeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(process_handle.get(), 1);
    ADD_FAILURE() << "the probe did not end within " << kProbeTimeoutMs << " ms";
    return result;
  }
  GetExitCodeProcess(process_handle.get(), &result.exit_code);

  std::string output;
  {
    std::ifstream in(AsWide(out_file), std::ios::binary);
    output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  DeleteFileW(AsWide(out_file));
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    result.lines.push_back(Utf8ToUtf16(output.substr(start, end - start)));
  }
  return result;
}

// Runs the steps in a fresh process and compares every printed line.
void ExpectProbe(const std::vector<std::u16string>& steps, const std::vector<std::u16string>& expected) {
  const ProbeResult result = Probe(steps);
  ASSERT_EQ(0u, result.exit_code);
  ASSERT_EQ(expected.size(), result.lines.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(Narrow(expected[i]), Narrow(result.lines[i])) << "step " << i << ": " << Narrow(steps[i]);
  }
}

class InstallDirTest : public ::testing::Test {
 protected:
  // For the loader's search order: the importer alone, its dependency alone
  // (the probes' current directory) and both together, each in a directory of its own.
  void MakeSearchDirs() {
    lonely_ = tree_.Dir(u"importer_alone");
    elsewhere_ = tree_.Dir(u"dependency_elsewhere");
    together_ = tree_.Dir(u"together");
    const std::u16string importer = Join(test_paths::kModulesDir, kImporter);
    const std::u16string dep = Join(test_paths::kModulesDir, kDependency);
    ASSERT_EQ(0u, testing::CopyFileOver(importer, Join(lonely_, kImporter)));
    ASSERT_EQ(0u, testing::CopyFileOver(dep, Join(elsewhere_, kDependency)));
    ASSERT_EQ(0u, testing::CopyFileOver(importer, Join(together_, kImporter)));
    ASSERT_EQ(0u, testing::CopyFileOver(dep, Join(together_, kDependency)));
  }

  static constexpr char16_t kImporter[] = u"halden_env_importer.dll";
  static constexpr char16_t kDependency[] = u"halden_env_dep.dll";
  AppPathsValue value_;
  InstallTree tree_;
  std::u16string lonely_;
  std::u16string elsewhere_;
  std::u16string together_;
};

// ---------------------------------------------------------------------------

TEST_F(InstallDirTest, NoValueGivesNoPaths) {
  ExpectProbe({u"dir", u"join=" + kFramework, u"join=" + kWhitelist, u"join=" + kGuidModule},
              {u"", u"", u"", u""});
}

// One registry value per case, each in a fresh process.
TEST_F(InstallDirTest, AcceptsOnlyAStringNamingADirectoryWithATrustedMarker) {
  const std::u16string good = tree_.DirWithMarker(u"good", kMarker);
  const std::u16string bare = tree_.Dir(u"bare");
  const std::u16string unsigned_marker = tree_.DirWithMarker(u"unsigned", u"env_marker_unsigned.dll");
  const std::u16string other_marker = tree_.DirWithMarker(u"other", u"env_marker_other.dll");
  const std::u16string untrusted_marker = tree_.DirWithMarker(u"untrusted", u"env_marker_untrusted.dll");
  const std::u16string marker_is_dir = tree_.Dir(u"marker_is_dir");
  tree_.Dir(u"marker_is_dir\\" + kMarker);

  const std::u16string good_z = good + u'\0';  // with its terminator
  // The good directory, a NUL and padding: the text ends at the NUL, the data
  // is as long as the case says. One more unit of padding follows in memory,
  // since Wine's RegSetValueExW counts a NUL right after REG_SZ data into it.
  auto padded = [&good_z](std::size_t bytes) {
    std::u16string data = good_z;
    data.resize(bytes / sizeof(char16_t) + 1, u'x');
    return data;
  };
  const std::u16string marker_file = Join(good, kMarker);
  const std::u16string at_limit = padded(2046);
  const std::u16string over_limit = padded(2048);
  const DWORD number = 1;

  struct Case {
    const char* name;
    DWORD type;
    const void* data;
    DWORD bytes;
    std::u16string expected;
  };
  auto text = [](const std::u16string& s) { return static_cast<DWORD>((s.size() + 1) * sizeof(char16_t)); };
  const Case cases[] = {
      {"directory with the trusted marker", REG_SZ, good.c_str(), text(good), good},
      {"2,046 bytes of data", REG_SZ, at_limit.data(), 2046, good},
      {"more than 2,046 bytes of data", REG_SZ, over_limit.data(), 2048, u""},
      {"directory without the marker", REG_SZ, bare.c_str(), text(bare), u""},
      {"unsigned marker", REG_SZ, unsigned_marker.c_str(), text(unsigned_marker), u""},
      {"marker of another publisher", REG_SZ, other_marker.c_str(), text(other_marker), u""},
      {"marker under an untrusted root", REG_SZ, untrusted_marker.c_str(), text(untrusted_marker), u""},
      {"marker that is a directory", REG_SZ, marker_is_dir.c_str(), text(marker_is_dir), u""},
      {"missing directory", REG_SZ, u"C:\\no\\such\\halden", text(u"C:\\no\\such\\halden"), u""},
      {"a file, not a directory", REG_SZ, marker_file.c_str(), text(marker_file), u""},
      {"empty text", REG_SZ, u"", sizeof(char16_t), u""},
      {"no data at all", REG_SZ, u"", 0, u""},
      {"REG_EXPAND_SZ", REG_EXPAND_SZ, good.c_str(), text(good), u""},
      {"REG_MULTI_SZ", REG_MULTI_SZ, good_z.c_str(), text(good_z), u""},
      {"REG_BINARY holding the text", REG_BINARY, good.c_str(), text(good), u""},
      {"REG_DWORD", REG_DWORD, &number, sizeof(number), u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    value_.Set(c.type, c.data, c.bytes);
    const std::u16string join = c.expected.empty() ? u"" : Join(c.expected, kFramework);
    ExpectProbe({u"dir", u"join=" + kFramework}, {c.expected, join});
  }
}

TEST_F(InstallDirTest, FailureIsNotCachedAndTheValueIsReadAgainAfterABackOff) {
  const std::u16string good = tree_.DirWithMarker(u"good", kMarker);
  const std::u16string bare = tree_.Dir(u"bare");
  value_.SetText(bare);
  // Failures in a row wait 1 s, then 2 s before the value is read again.
  ExpectProbe({u"stop-clock", u"dir", u"join=" + kFramework, u"advance=1000", u"dir", u"set=" + good,
               u"advance=1999", u"dir", u"advance=1", u"dir", u"join=" + kFramework},
              {u"stopped", u"", u"", u"advanced", u"", u"set", u"advanced", u"", u"advanced", good,
               Join(good, kFramework)});
}

TEST_F(InstallDirTest, SuccessIsKeptForTheLifeOfTheProcess) {
  const std::u16string good = tree_.DirWithMarker(u"good", kMarker);
  const std::u16string second = tree_.DirWithMarker(u"second", kMarker);
  value_.SetText(good);
  testing::LogTail tail;
  ExpectProbe({u"dir", u"delete", u"dir", u"join=" + kFramework, u"set=" + second, u"dir", u"join=" + kFramework},
              {good, u"deleted", good, Join(good, kFramework), u"set", good, Join(good, kFramework)});
  // A new process sees the value as it is now.
  ExpectProbe({u"dir"}, {second});
  // The lookup writes no diagnostic line, in success or failure.
  EXPECT_TRUE(tail.Lines().empty()) << Narrow(tail.Lines().front());
}

TEST_F(InstallDirTest, TrailingSeparatorJoinsTheSame) {
  const std::u16string good = tree_.DirWithMarker(u"good", kMarker);
  const std::u16string expected = Join(good, kFramework);
  value_.SetText(good);
  ExpectProbe({u"dir", u"join=" + kFramework}, {good, expected});
  // The cache holds the text as read; only the joined path is normalised.
  value_.SetText(good + u"\\");
  ExpectProbe({u"dir", u"join=" + kFramework}, {good + u"\\", expected});
}

TEST_F(InstallDirTest, JoinResolvesDotSegments) {
  const std::u16string good = tree_.DirWithMarker(u"good", kMarker);
  value_.SetText(good);
  const std::u16string client = testing::FolderOf(kGuidModule);
  struct Case {
    std::u16string relative;
    std::u16string expected;
  };
  const Case cases[] = {
      {kFramework, Join(good, kFramework)},
      {kWhitelist, Join(good, kWhitelist)},
      {u".\\" + kFramework, Join(good, kFramework)},
      {client + u"\\.\\" + testing::FileNameOf(kGuidModule), Join(good, kGuidModule)},
      {client + u"\\..\\" + kFramework, Join(good, kFramework)},
      {u"..\\good\\" + kFramework, Join(good, kFramework)},
      {u"..\\" + kFramework, Join(tree_.root(), kFramework)},
  };
  std::vector<std::u16string> steps;
  std::vector<std::u16string> expected;
  for (const Case& c : cases) {
    steps.push_back(u"join=" + c.relative);
    expected.push_back(c.expected);
  }
  ExpectProbe(steps, expected);
}

TEST_F(InstallDirTest, JoinKeepsToTheClassicPathLength) {
  const std::u16string good = tree_.DirWithMarker(u"good", kMarker);
  value_.SetText(good);
  // good + "\" + name: 259 units fit with the terminator, 260 do not.
  ASSERT_LT(good.size() + 2, 259u);
  const std::u16string fits(259 - good.size() - 1, u'a');
  const std::u16string too_long(260 - good.size() - 1, u'a');
  const std::u16string far_too_long(1500, u'a');
  ExpectProbe({u"join=" + fits, u"join=" + too_long, u"join=" + far_too_long, u"join=" + kFramework},
              {Join(good, fits), u"", u"", Join(good, kFramework)});
}

// ---------------------------------------------------------------------------
// The load gate and the loader, in this process: neither keeps state.

TEST(MayLoadModule, AdmitsOnlyTrustedFiles) {
  struct Case {
    const char* name;
    std::u16string path;
    bool admitted;
  };
  const Case cases[] = {
      {"trusted module", Join(test_paths::kSignedDir, kMarker), true},
      {"unsigned module", Join(test_paths::kSignedDir, u"env_marker_unsigned.dll"), false},
      {"another publisher", Join(test_paths::kSignedDir, u"env_marker_other.dll"), false},
      {"untrusted root", Join(test_paths::kSignedDir, u"env_marker_untrusted.dll"), false},
      {"missing file", Join(test_paths::kSignedDir, u"no_such_module.dll"), false},
      {"directory", test_paths::kSignedDir, false},
      {"empty path", u"", false},
  };
  testing::LogTail tail;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.admitted, MayLoadModule(c.path)) << Narrow(c.path);
  }
  EXPECT_TRUE(tail.Lines().empty());
  // The tail does see what is logged, so the check above can fail.
  Logger().Log(kLogError, u"install dir test %s", u"marker");
  ASSERT_EQ(1u, tail.Lines().size());
  EXPECT_EQ(u"ERROR install dir test marker", testing::LevelAndMessage(tail.Lines()[0]));
}

class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::u16string& dir) {
    wchar_t saved[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, saved);
    saved_ = AsUtf16(saved);
    EXPECT_TRUE(SetCurrentDirectoryW(AsWide(dir)));
  }
  ~ScopedCurrentDirectory() { SetCurrentDirectoryW(AsWide(saved_)); }
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

 private:
  std::u16string saved_;
};

TEST(LoadCompanionModule, LoadsByFullPath) {
  LoadedModule module(LoadCompanionModule(Join(test_paths::kSignedDir, kMarker)));
  ASSERT_NE(nullptr, module);
  auto id = reinterpret_cast<ModuleValueFn>(
      GetProcAddress(static_cast<HMODULE>(module.get()), "HaldenSampleModuleId"));
  ASSERT_NE(nullptr, id);
  EXPECT_EQ(0x48434e4c, id());
}

TEST(LoadCompanionModule, RefusesWhatIsNoFullPathOfAModule) {
  ScopedCurrentDirectory cwd(test_paths::kSignedDir);
  // The relative name does lead to a module by the default search order.
  LoadedModule control(LoadLibraryW(AsWide(kMarker)));
  ASSERT_NE(nullptr, control);
  control.reset();

  const std::u16string cases[] = {u"", kMarker, u".\\" + kMarker, u"Z:\\no\\such\\module.dll"};
  for (const std::u16string& path : cases) {
    SCOPED_TRACE(Narrow(path));
    LoadedModule module(LoadCompanionModule(path));
    EXPECT_EQ(nullptr, module);
    for (ModuleSearch search : {ModuleSearch::kModuleDirAndSystem32, ModuleSearch::kAlteredSearchPath}) {
      SCOPED_TRACE(search == ModuleSearch::kAlteredSearchPath ? "altered search path" : "dir and System32");
      LoadedModule chosen(LoadCompanionModule(path, search));
      EXPECT_EQ(nullptr, chosen);
    }
  }
}

TEST(LoadCompanionModule, BothSearchesLoadByFullPath) {
  for (ModuleSearch search : {ModuleSearch::kModuleDirAndSystem32, ModuleSearch::kAlteredSearchPath}) {
    SCOPED_TRACE(search == ModuleSearch::kAlteredSearchPath ? "altered search path" : "dir and System32");
    LoadedModule module(LoadCompanionModule(Join(test_paths::kSignedDir, kMarker), search));
    ASSERT_NE(nullptr, module);
    auto id = reinterpret_cast<ModuleValueFn>(
        GetProcAddress(static_cast<HMODULE>(module.get()), "HaldenSampleModuleId"));
    ASSERT_NE(nullptr, id);
    EXPECT_EQ(0x48434e4c, id());
  }
}

// Wine's kernel32 has AddDllDirectory, Microsoft's sign that the safe flags are
// understood, so here the system's choice is the narrow search; XP, 2003, Vista
// and 7 without KB2533623 lack it and get the altered search path.
TEST(LoadCompanionModule, SystemWithAddDllDirectoryGetsTheNarrowSearch) {
  ASSERT_NE(nullptr, Kernel32Export<FARPROC>("AddDllDirectory"));
  EXPECT_EQ(ModuleSearch::kModuleDirAndSystem32, SystemModuleSearch());
}

// A module's own imports come from its directory or System32, never from the
// current directory or the PATH.
TEST_F(InstallDirTest, CompanionDependenciesComeOnlyFromTheModulesDirectory) {
  ASSERT_NO_FATAL_FAILURE(MakeSearchDirs());
  const std::u16string lonely_importer = Join(lonely_, kImporter);
  ExpectProbe({u"cwd=" + elsewhere_,
               // The default search order finds the dependency in the current directory...
               u"load=" + lonely_importer,
               // ...the companion loader does not,
               u"companion=" + lonely_importer,
               // and takes it from beside the module.
               u"companion=" + Join(together_, kImporter)},
              {u"cwd", u"42 " + Join(elsewhere_, kDependency), u"not loaded", u"42 " + Join(together_, kDependency)});
}

// Where each search finds a companion's dependency, with another copy of it in
// the current directory. The altered search path (for systems without the
// LOAD_LIBRARY_SEARCH_* flags) takes the module's own directory first, unlike a
// plain load, but falls back to the current directory when the module's
// directory lacks the dependency; the narrow search never does.
TEST_F(InstallDirTest, EachSearchFindsDependenciesWhereItShould) {
  ASSERT_NO_FATAL_FAILURE(MakeSearchDirs());
  const std::u16string lonely_importer = Join(lonely_, kImporter);
  const std::u16string together_importer = Join(together_, kImporter);
  const std::u16string dep_elsewhere = u"42 " + Join(elsewhere_, kDependency);
  const std::u16string dep_together = u"42 " + Join(together_, kDependency);

  struct Case {
    const char* name;
    std::u16string step;
    std::u16string expected;
  };
  const Case cases[] = {
      {"plain load, dependency beside the module and in the current directory",
       u"load=" + together_importer, dep_elsewhere},
      {"narrow search, dependency only in the current directory",
       u"companion-dir-system32=" + lonely_importer, u"not loaded"},
      {"narrow search, dependency beside the module", u"companion-dir-system32=" + together_importer,
       dep_together},
      {"altered search path, dependency only in the current directory",
       u"companion-altered=" + lonely_importer, dep_elsewhere},
      {"altered search path, dependency beside the module and in the current directory",
       u"companion-altered=" + together_importer, dep_together},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh process each: a loaded dependency would be found again by its name.
    ExpectProbe({u"cwd=" + elsewhere_, c.step}, {u"cwd", c.expected});
  }
}

}  // namespace
}  // namespace halden

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--probe") == 0) return halden::RunProbe();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
