// Runs agent-sim as its users do and reads what it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

#include "agent/agent_install_win.h"
#include "agent/app_paths_win.h"
#include "agent/files_win.h"
#include "common/agent_contract.h"
#include "common/scoped_handle_win.h"
#include "common/text.h"
#include "common/win32.h"
#include "whitelist/whitelist_file.h"
#include "halden_test_paths.h"

namespace halden::sim {
namespace {

using testing::ReadAppPathsValue;

// A simulator that hangs would otherwise hold the whole test run. Unloading
// the plug-in may take its worker thread's whole stop limit (120 s).
constexpr DWORD kRunTimeoutMs = 240 * 1000;

struct RunResult {
  DWORD exit_code = 0;
  std::vector<std::string> lines;
};

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::wstring Quoted(const wchar_t* s) { return L"\"" + std::wstring(s) + L"\""; }
std::wstring WorkDir() { return std::wstring(AsWide(test_paths::kWorkDir)) + L"\\simulator"; }

RunResult RunSimulator(const std::wstring& arguments) {
  RunResult result;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  UniqueHandle read_end, write_end;
  if (!CreatePipe(read_end.put(), write_end.put(), &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
    return result;
  }
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  // Only the pipe goes to the child: anything the child leaves running (a
  // crash debugger, say) must not hold on to ctest's output.
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = write_end.get();
  startup.hStdError = write_end.get();
  std::wstring command = Quoted(AsWide(test_paths::kAgentSim)) + L" " + arguments;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    return result;
  }
  UniqueHandle process_handle(process.hProcess), thread_handle(process.hThread);
  write_end.reset();

  // Reads until the process ends rather than until the pipe closes, for the
  // same reason.
  std::string out;
  char buffer[4096];
  const ULONGLONG deadline = GetTickCount64() + kRunTimeoutMs;
  bool ended = false;
  for (;;) {
    DWORD available = 0;
    while (PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      DWORD got = 0;
      if (!ReadFile(read_end.get(), buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) ||
          got == 0) {
        break;
      }
      out.append(buffer, got);
    }
    if (ended) break;
    ended = WaitForSingleObject(process_handle.get(), 20) == WAIT_OBJECT_0;
    if (!ended && GetTickCount64() > deadline) {
      TerminateProcess(process_handle.get(), 99);
      ADD_FAILURE() << "agent-sim did not end";
      ended = true;
    }
  }
  GetExitCodeProcess(process_handle.get(), &result.exit_code);
  result.lines = SplitLines(out);
  return result;
}

std::string Dump(const RunResult& run) {
  std::string all;
  for (const auto& line : run.lines) all += line + "\n";
  return all;
}

// "line N: ..." outputs by their number.
std::map<int, std::string> LinesByNumber(const RunResult& run) {
  std::map<int, std::string> by_number;
  for (const auto& line : run.lines) {
    if (line.rfind("line ", 0) != 0) continue;
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    by_number[std::stoi(line.substr(5, colon - 5))] = line.substr(colon + 2);
  }
  return by_number;
}

std::size_t CountContaining(const RunResult& run, const std::string& prefix, const std::string& text) {
  return std::count_if(run.lines.begin(), run.lines.end(), [&](const std::string& line) {
    return line.rfind(prefix, 0) == 0 && line.find(text) != std::string::npos;
  });
}

bool HasLine(const RunResult& run, const std::string& text) {
  return std::find(run.lines.begin(), run.lines.end(), text) != run.lines.end();
}

// One report as agent-sim prints it under the action that made it.
struct PrintedReport {
  std::string type;
  std::string envelope;
};

// The reports printed right after "line N: ...", up to the next line that is
// not indented.
std::vector<PrintedReport> ReportsAfter(const RunResult& run, int line_number) {
  std::vector<PrintedReport> reports;
  const std::string head = "line " + std::to_string(line_number) + ": ";
  auto it = std::find_if(run.lines.begin(), run.lines.end(),
                         [&](const std::string& line) { return line.rfind(head, 0) == 0; });
  if (it == run.lines.end()) return reports;
  for (++it; it != run.lines.end() && it->rfind("  ", 0) == 0; ++it) {
    if (it->rfind("  report type=", 0) == 0) {
      reports.push_back({it->substr(14), std::string()});
    } else if (it->rfind("    ", 0) == 0 && !reports.empty()) {
      reports.back().envelope += it->substr(4) + "\n";
    } else {
      ADD_FAILURE() << "unexpected line under " << head << ": " << *it;
    }
  }
  return reports;
}

bool ParseJson(const std::string& text, Json::Value* root) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), root, &errors);
}

struct ExpectedLine {
  int line;
  std::string starts_with;
  std::string ends_with;
};

// How the simulator says it wrote the whitelist file.
const std::string kWroteTheList = "whitelist -> wrote " + Utf16ToUtf8(agent::kWhitelistFile) + " (";

void ExpectLines(const RunResult& run, const std::vector<ExpectedLine>& expected) {
  const auto by_number = LinesByNumber(run);
  // Comment lines print nothing; every other line prints exactly one line.
  ASSERT_EQ(by_number.size(), expected.size());
  for (const auto& e : expected) {
    SCOPED_TRACE("line " + std::to_string(e.line));
    const auto it = by_number.find(e.line);
    ASSERT_NE(it, by_number.end());
    const std::string& text = it->second;
    EXPECT_EQ(text.rfind(e.starts_with, 0), 0u) << text;
    const std::string& tail = e.ends_with;
    EXPECT_TRUE(text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
        << text;
  }
}

void WriteInstallValue(const std::optional<std::u16string>& value) {
  if (value) {
    ASSERT_EQ(testing::SetAppPathsValue(*value), 0u);
  } else {
    const DWORD status = testing::DeleteAppPathsValue();
    ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
  }
}

// Every test leaves the machine's value as it found it.
class AgentSimRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testing::MakeDirectory(AsUtf16(WorkDir().c_str())), 0u);
    install_dir_ = WorkDir() + L"\\install";
    ASSERT_EQ(testing::MakeDirectory(AsUtf16(install_dir_.c_str())), 0u);
    // The simulator makes everything else of the agent's side itself.
    ASSERT_EQ(testing::InstallAgentModules(AsUtf16(install_dir_.c_str()), {}), "");
    // A list an earlier run left would drop actions this run expects reported.
    DeleteFileW(AsWide(whitelist_file()));
  }

  std::wstring CommonArguments() const {
    return L"--dll " + Quoted(AsWide(test_paths::kPluginDll)) + L" --install-dir " + Quoted(install_dir_.c_str());
  }

  std::u16string whitelist_file() const {
    return std::u16string(AsUtf16(install_dir_.c_str())) + u"\\" + agent::kWhitelistFile;
  }

  std::wstring install_dir_;

 private:
  testing::AppPathsOverride machine_value_;  // the value before the test, put back after it
};

TEST_F(AgentSimRun, PlaysTheBasicExample) {
  const std::u16string before = u"Z:\\value-before-the-simulator";
  WriteInstallValue(before);

  const RunResult run = RunSimulator(CommonArguments() + L" " + Quoted((std::wstring(AsWide(test_paths::kExamplesDir)) + L"\\basic.jsonl").c_str()));
  SCOPED_TRACE(Dump(run));
  EXPECT_EQ(run.exit_code, 0u);

  ExpectLines(run, {
      {8, "socket size=60 version=1 protocol=0 (TCP) family=0 (IPv4) local=\"10.0.0.5:49731\"",
       " pid=4242 -> result 1, reported"},
      {9, "socket size=56 version=1 protocol=1 (UDP) family=1 (IPv6)", "-> result 1, reported"},
      {10, "dns size=44 version=1 dns_log=\"LPCDNS|1|www.example.com\"", " pid=5120 -> result 1, reported"},
      {11, "dns size=40 version=1 dns_log=\"LPCDNS|28|ipv6.example.org\"", "-> result 1, reported"},
      {13, "socket size=64 ", "-> result 0, rejected"},
      {15, "socket size=60 version=0 ", "-> result 0, rejected"},
      {17, "switch -> socket=0 dns=1", ""},
      {18, "socket size=60 version=0 ", "-> result 1, switched off"},
      {19, "dns size=40 version=0 ", "-> result 0, rejected"},
      {20, "switch -> socket=1 dns=0", ""},
      {21, "dns size=40 version=0 ", "-> result 1, switched off"},
      {22, "switch -> socket=1 dns=1", ""},
      {23, "socket size=60 version=1 ", " pid=31337 -> result 1, reported"},
  });
  // Only reported actions print reports, one each.
  for (int line : {8, 9, 10, 11, 23}) {
    SCOPED_TRACE("line " + std::to_string(line));
    EXPECT_EQ(ReportsAfter(run, line).size(), 1u);
  }
  for (int line : {13, 15, 18, 19, 21}) {
    SCOPED_TRACE("line " + std::to_string(line));
    EXPECT_TRUE(ReportsAfter(run, line).empty());
  }
  const std::vector<PrintedReport> dns = ReportsAfter(run, 10);
  ASSERT_EQ(dns.size(), 1u);
  EXPECT_EQ(dns[0].type, "network_dns");
  Json::Value envelope;
  ASSERT_TRUE(ParseJson(dns[0].envelope, &envelope)) << dns[0].envelope;
  EXPECT_EQ(envelope["module"].asString(), "network_dns");
  ASSERT_TRUE(envelope["logdata"].isArray());
  ASSERT_EQ(envelope["logdata"].size(), 1u);
  EXPECT_EQ(envelope["logdata"][0]["host"].asString(), "www.example.com");
  EXPECT_EQ(envelope["logdata"][0]["process_guid"].asString(), "{GUID-5120}");

  EXPECT_TRUE(HasLine(run, "summary: 10 actions: 5 reported, 0 whitelisted, 2 switched off, 3 rejected, "
                           "0 held (0 submitted later), 0 malformed lines"));
  EXPECT_TRUE(HasLine(run, "sim: IsNeedWriteOldNetLog -> 1"));
  EXPECT_TRUE(HasLine(run, "sim: shared block created, socket=1 dns=1"));
  EXPECT_TRUE(HasLine(run, "sim: installation directory " + Utf16ToUtf8(AsUtf16(install_dir_.c_str()))));
  EXPECT_TRUE(HasLine(run, "sim: registry value restored to its previous data"));
  // The refused records of this run, and only those, show in the log part.
  EXPECT_EQ(CountContaining(run, "log: ", "[ERROR] receive unknow net action type"), 3u);
  EXPECT_EQ(CountContaining(run, "log: ", "CNetActionColletction::_VistrelInfoToJson(623) invalid version param"), 1u);
  EXPECT_EQ(CountContaining(run, "log: ", "CNetActionColletction::_VistrelInfoExToJson(869) invalid param"), 1u);

  EXPECT_EQ(ReadAppPathsValue(), before);
}

TEST_F(AgentSimRun, PlaysTheWhitelistExample) {
  const RunResult run =
      RunSimulator(CommonArguments() + L" " + Quoted((std::wstring(AsWide(test_paths::kExamplesDir)) + L"\\whitelist.jsonl").c_str()));
  SCOPED_TRACE(Dump(run));
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_TRUE(HasLine(run, "sim: whitelist change events created"));

  ExpectLines(run, {
      {3, kWroteTheList, "), signalled both; the plug-in starts at the "
          "first action and reads the file then"},
      {5, "socket size=60 version=1 protocol=0 (TCP) family=0 (IPv4) local=\"10.0.0.5:49731\" "
          "remote=\"10.0.0.9:443\"", "-> result 1, whitelisted"},
      {6, "dns size=44 version=1 dns_log=\"LPCDNS|1|mail.example.org\"", "-> result 1, whitelisted"},
      {8, "socket size=60 version=1 protocol=0 (TCP) family=0 (IPv4) local=\"10.0.0.5:49732\" "
          "remote=\"10.0.0.9:8443\"", "-> result 1, reported"},
      {10, kWroteTheList, " ms"},
      {12, "socket size=60 version=1 protocol=0 (TCP) family=0 (IPv4) local=\"10.0.0.5:49731\" "
           "remote=\"10.0.0.9:443\"", "-> result 1, reported"},
      {13, "dns size=44 version=1 dns_log=\"LPCDNS|1|mail.example.org\"", "-> result 1, whitelisted"},
      {14, kWroteTheList, " ms"},
      {15, "dns size=44 version=1 dns_log=\"LPCDNS|1|mail.example.org\"", "-> result 1, reported"},
      {17, "switch -> socket=1 dns=0", ""},
      {18, "dns size=44 version=1 dns_log=\"LPCDNS|1|mail.example.org\"", "-> result 1, switched off"},
      {19, "switch -> socket=1 dns=1", ""},
      {21, "socket size=60 version=0 ", "-> result 0, rejected"},
      {22, "socket size=64 ", "-> result 0, rejected"},
  });
  const auto by_number = LinesByNumber(run);
  EXPECT_NE(by_number.at(10).find(", signalled ip, taken by the plug-in after "), std::string::npos)
      << by_number.at(10);
  EXPECT_NE(by_number.at(14).find(", signalled domain, taken by the plug-in after "), std::string::npos)
      << by_number.at(14);
  EXPECT_TRUE(HasLine(run, "summary: 9 actions: 3 reported, 3 whitelisted, 1 switched off, 2 rejected, "
                           "0 held (0 submitted later), 0 malformed lines"));

  // The same connection, dropped by the first list and reported after the reload.
  struct Report {
    int line;
    const char* type;
    const char* module;
    const char* field;
    const char* value;
  };
  const Report reports[] = {
      {8, "network_socket", "network_socket", "dport", "8443"},
      {12, "network_socket", "network_socket", "dport", "443"},
      {15, "network_dns", "network_dns", "host", "mail.example.org"},
  };
  for (const auto& r : reports) {
    SCOPED_TRACE("line " + std::to_string(r.line));
    const std::vector<PrintedReport> printed = ReportsAfter(run, r.line);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].type, r.type);
    Json::Value envelope;
    ASSERT_TRUE(ParseJson(printed[0].envelope, &envelope)) << printed[0].envelope;
    EXPECT_EQ(envelope["module"].asString(), r.module);
    EXPECT_EQ(envelope["version"].asString(), "2.0");
    ASSERT_TRUE(envelope["logdata"].isArray());
    ASSERT_EQ(envelope["logdata"].size(), 1u);
    EXPECT_EQ(envelope["logdata"][0][r.field].asString(), r.value);
  }
  for (int line : {5, 6, 13, 18, 21, 22}) {
    SCOPED_TRACE("line " + std::to_string(line));
    EXPECT_TRUE(ReportsAfter(run, line).empty());
  }

  // The file left behind is the last list, in the agent's cipher.
  const std::string bytes = testing::ReadFileBytes(whitelist_file());
  Json::Value list;
  ASSERT_EQ(DecodeWhitelistBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), list),
            kWhitelistOk);
  Json::Value expected;
  ASSERT_TRUE(ParseJson(R"({"internet_ip":{"white_list":[]},"internet_domain":{"white_list":[]}})", &expected));
  EXPECT_EQ(list, expected);
}

TEST_F(AgentSimRun, RemovesTheValueItSetAndGoesOnAfterBadLines) {
  WriteInstallValue(std::nullopt);
  const std::wstring actions = WorkDir() + L"\\short.jsonl";
  {
    std::ofstream out(actions.c_str(), std::ios::binary);
    out << "\xEF\xBB\xBF{\"action\":\"socket\",\"size\":64}\r\n"
           "{\"action\":\"dns\" \"dns_log\":\"LPCDNS|1|a.example\"}\r\n"
           "\r\n"
           "{\"step\":\"whitelist\",\"file\":\"WhiteIpDns.dat\"}\r\n"
           "{\"action\":\"dns\",\"dns_log\":\"LPCDNS|1|b.example\"}";
  }

  const RunResult run = RunSimulator(CommonArguments() + L" " + Quoted(actions.c_str()));
  SCOPED_TRACE(Dump(run));
  EXPECT_EQ(run.exit_code, 0u);
  const auto by_number = LinesByNumber(run);
  ASSERT_EQ(by_number.size(), 4u);
  EXPECT_EQ(by_number.at(1).rfind("socket size=64 ", 0), 0u);
  EXPECT_NE(by_number.at(1).find("-> result 0, rejected"), std::string::npos);
  EXPECT_EQ(by_number.at(2).rfind("not valid JSON at column 17: ", 0), 0u) << by_number.at(2);
  EXPECT_EQ(by_number.at(4), "unknown field \"file\" in a whitelist step");
  EXPECT_EQ(by_number.at(5).rfind("dns size=40 version=1 dns_log=\"LPCDNS|1|b.example\"", 0), 0u);
  EXPECT_NE(by_number.at(5).find("-> result 1, reported"), std::string::npos);
  EXPECT_TRUE(HasLine(run, "summary: 2 actions: 1 reported, 0 whitelisted, 0 switched off, 1 rejected, "
                           "0 held (0 submitted later), 2 malformed lines"));
  // Lines of earlier runs stay out.
  EXPECT_EQ(CountContaining(run, "log: ", "[ERROR] receive unknow net action type"), 1u);
  EXPECT_EQ(ReadAppPathsValue(), std::nullopt);
}

TEST_F(AgentSimRun, StrictRunsFailOnAnOutcomeNotAsExpectedOrAMalformedLine) {
  const std::wstring actions = WorkDir() + L"\\expect.jsonl";
  struct Case {
    const char* name;
    const char* text;
    const wchar_t* option;
    DWORD exit_code;
    bool mismatched;  // the fourth action is not as its line expects
  };
  const char kAsExpected[] =
      "{\"action\":\"socket\",\"remote\":\"10.0.0.9:80\",\"pid\":7,\"expect\":\"reported\"}\n"
      "{\"step\":\"switch\",\"socket\":false}\n"
      "{\"action\":\"socket\",\"remote\":\"10.0.0.9:80\",\"pid\":7,\"expect\":\"switched off\"}\n";
  const std::string mismatch = std::string(kAsExpected) +
      "{\"action\":\"socket\",\"remote\":\"10.0.0.9:80\",\"pid\":7,\"expect\":\"reported\"}\n";
  const std::string malformed = std::string(kAsExpected) + "{\"action\":\"socket\",}\n";
  const Case cases[] = {
      {"as expected, strict", kAsExpected, L" --strict", 0, false},
      {"a mismatch, strict", mismatch.c_str(), L" --strict", 3, true},
      {"a mismatch, not strict", mismatch.c_str(), L"", 0, true},
      {"a malformed line, strict", malformed.c_str(), L" --strict", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out(actions.c_str(), std::ios::binary);
      out << c.text;
    }
    const RunResult run = RunSimulator(CommonArguments() + c.option + L" " + Quoted(actions.c_str()));
    EXPECT_EQ(run.exit_code, c.exit_code) << Dump(run);
    if (c.mismatched) {
      const auto by_number = LinesByNumber(run);
      ASSERT_EQ(by_number.count(4), 1u) << Dump(run);
      EXPECT_NE(by_number.at(4).find("switched off (MISMATCH: expected reported)"), std::string::npos)
          << by_number.at(4);
      EXPECT_EQ(CountContaining(run, "summary: ", "1 not as expected, 0 malformed lines"), 1u) << Dump(run);
    }
  }
}

TEST_F(AgentSimRun, WithoutAFrameworkActionsAreHeldAndTheReasonIsShown) {
  const std::u16string framework = std::u16string(AsUtf16(install_dir_.c_str())) + u"\\" + agent::kFrameworkModule;
  ASSERT_TRUE(DeleteFileW(AsWide(framework))) << GetLastError();
  const std::wstring actions = WorkDir() + L"\\held.jsonl";
  {
    std::ofstream out(actions.c_str(), std::ios::binary);
    out << "{\"action\":\"socket\",\"remote\":\"10.0.0.9:80\",\"pid\":7,\"expect\":\"held\"}\n"
           "{\"action\":\"dns\",\"dns_log\":\"LPCDNS|1|a.example\",\"pid\":8,\"expect\":\"held\"}\n"
           "{\"action\":\"socket\",\"remote\":\"10.0.0.9:81\",\"pid\":9,\"expect\":\"held\"}\n";
  }
  const RunResult run = RunSimulator(CommonArguments() + L" --strict " + Quoted(actions.c_str()));
  SCOPED_TRACE(Dump(run));
  EXPECT_EQ(run.exit_code, 0u);
  const auto by_number = LinesByNumber(run);
  ASSERT_EQ(by_number.size(), 3u);
  for (int line = 1; line <= 3; ++line) {
    EXPECT_NE(by_number.at(line).find("-> result 1, held"), std::string::npos) << by_number.at(line);
  }
  // The reason, where it happened, and once.
  EXPECT_EQ(CountContaining(run, "  plug-in: ", "Cannot use " + Utf16ToUtf8(framework) + ": the file is missing"), 1u);
  EXPECT_TRUE(HasLine(run, "summary: 3 actions: 0 reported, 0 whitelisted, 0 switched off, 0 rejected, "
                           "3 held (0 submitted later), 0 malformed lines"));
  EXPECT_EQ(CountContaining(run, "log: ",
                            "[WARNING] 3 held reports were never submitted: no trusted reporting framework was bound"),
            1u);
}

// Every bundled example is a regression script: every action carries the
// outcome it must have, and every one plays under --strict, except the
// example of malformed lines, which is to fail there. No example makes a
// WARNING line (none explains one), nor "not as expected".
TEST_F(AgentSimRun, EveryExamplePlaysStrictAndOnlyTheMalformedOneFails) {
  const std::wstring examples = AsWide(test_paths::kExamplesDir);
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((examples + L"\\*.jsonl").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  do {
    names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  ASSERT_GE(names.size(), 5u);
  for (const std::wstring& name : names) {
    const std::string narrow = Utf16ToUtf8(AsUtf16(name.c_str()));
    SCOPED_TRACE(narrow);
    // Every action line says what it expects.
    std::ifstream in((examples + L"\\" + name).c_str(), std::ios::binary);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      if (line.rfind("{\"action\"", 0) == 0) {
        EXPECT_NE(line.find("\"expect\":"), std::string::npos) << "line " << number;
      }
    }
    DeleteFileW(AsWide(whitelist_file()));
    const RunResult run = RunSimulator(CommonArguments() + L" --strict " + Quoted((examples + L"\\" + name).c_str()));
    const bool malformed = name == L"malformed.jsonl";
    EXPECT_EQ(run.exit_code, malformed ? 3u : 0u) << Dump(run);
    EXPECT_EQ(CountContaining(run, "summary: ", "not as expected"), 0u) << Dump(run);
    EXPECT_EQ(CountContaining(run, "log: ", "[WARNING]"), 0u) << Dump(run);
    if (malformed) {
      const auto by_number = LinesByNumber(run);
      EXPECT_EQ(by_number.at(5).rfind("not valid JSON at column ", 0), 0u) << by_number.at(5);
      EXPECT_EQ(by_number.at(7), "unknown field \"prot\" in a socket action");
      EXPECT_EQ(by_number.at(9).rfind("unknown step \"reboot\"", 0), 0u) << by_number.at(9);
      EXPECT_EQ(by_number.at(11).rfind("\"expect\" must be ", 0), 0u) << by_number.at(11);
      EXPECT_NE(by_number.at(14).find("-> result 1, reported"), std::string::npos) << by_number.at(14);
      EXPECT_TRUE(HasLine(run, "summary: 1 actions: 1 reported, 0 whitelisted, 0 switched off, 0 rejected, "
                               "0 held (0 submitted later), 4 malformed lines"));
    }
  }
}

TEST_F(AgentSimRun, RefusesToStartWithoutItsInputs) {
  struct Case {
    const char* name;
    std::wstring arguments;
    DWORD exit_code;
    const char* message;
  };
  const Case cases[] = {
      {"no actions file", CommonArguments(), 2, "agent-sim: no actions file given"},
      {"unknown option", CommonArguments() + L" --fast x.jsonl", 2, "agent-sim: unknown option --fast"},
      {"both install options", L"--install-dir C:\\ --no-install x.jsonl", 2,
       "agent-sim: --install-dir and --no-install exclude each other"},
      {"missing actions file", CommonArguments() + L" " + Quoted((WorkDir() + L"\\absent.jsonl").c_str()), 1,
       "agent-sim: cannot read the actions file "},
      {"missing plug-in",
       L"--dll " + Quoted((WorkDir() + L"\\absent.dll").c_str()) + L" " +
           Quoted((std::wstring(AsWide(test_paths::kExamplesDir)) + L"\\basic.jsonl").c_str()),
       1, "agent-sim: no plug-in at "},
  };
  const std::u16string before = u"Z:\\untouched";
  WriteInstallValue(before);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = RunSimulator(c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << Dump(run);
    EXPECT_EQ(CountContaining(run, c.message, ""), 1u) << Dump(run);
    EXPECT_EQ(CountContaining(run, "line ", ""), 0u) << Dump(run);
    EXPECT_EQ(ReadAppPathsValue(), before);
  }
}

}  // namespace
}  // namespace halden::sim
