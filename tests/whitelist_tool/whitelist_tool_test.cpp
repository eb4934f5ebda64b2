#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "agent/agent_paths.h"
#include "check.h"
#include "common/agent_contract.h"
#include "common/md5.h"
#include "common/sha256.h"
#include "common/text.h"
#include "file_io.h"
#include "agent/whitelist_files.h"
#include "tool.h"
#include "whitelist/whitelist_file.h"
#include "halden_test_paths.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace halden {
namespace {

std::string HexLower(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

using testing::FileNameOf;
using testing::ScratchDir;

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> Fixture() {
  const auto bytes = ReadAll(std::filesystem::u8path(std::string(test_paths::kWhitelistToolFixtures) + "/tool_fixture.json"));
  EXPECT_FALSE(bytes.empty());
  return bytes;
}

struct ToolRun {
  int code;
  std::string out;
  std::string err;
};

ToolRun Tool(const std::vector<std::u16string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = tool::RunTool(args, out, err);
  return {code, out.str(), err.str()};
}

bool HasLine(const std::string& report, const std::string& line) {
  std::istringstream in(report);
  for (std::string l; std::getline(in, l);) {
    if (l == line) return true;
  }
  return false;
}

// Lines the check must print for the fixture, each an exact line of the report.
const char* const kFixtureLines[] = {
    "Status 0: read, decrypted and parsed",
    "\"ip\" list, from internet_ip.white_list (15 elements):",
    "  [0] taken: \"10.1.2.3\" with ports {\"443\", \"80\"}",
    "  [1] skipped: \"10.1.2.3\" again; element [0] came first and wins, and port sets are never merged",
    "    warning: its ports {\"22\"} do not count",
    "  [10] skipped: \"10.9.9.9\" has a \"port\" that is not a string (write it as \"80\", not 80)",
    "  [11] skipped: \"10.9.9.8\" has the port text \"\", which holds no port",
    "  [12] skipped: the \"ip\" text is empty",
    "  [13] skipped: it has no \"ip\" member",
    "  [14] skipped: the element is not an object",
    "IPv4 map (4 entries):",
    "  \"10.0.0.010\" ports {\"*\"}",
    "    warning: never matches: IPv4 entries are compared as text, and the agent reports this address "
    "as \"10.0.0.8\"; a leading zero makes a number octal",
    "    warning: never matches: IPv4 entries are compared as text, and the agent reports this address "
    "as \"1.2.3.4\"; the \":80\" after it is taken as a port and ignored, so put ports in \"port\"",
    "  \"192.168.1.20\" ports {\" 443\", \"80\"}",
    "    warning: port \" 443\" has white space, so it never equals a port; write \"80,443\" without blanks",
    "IPv6 map (2 entries):",
    "  fe80::1 from \"FE80::1\" ports {\"443\"}",
    "  fe80::2 from \"fe80::2%12\" ports {\"*\"}",
    "Dropped when the list is installed (3):",
    "  \"fe80::1\": the same address as \"FE80::1\", which sorts first and wins",
    "  \"::ffff:10.0.0.1\": an IPv6 address with a dotted IPv4 tail: the \".\" sends it to the IPv4 map, "
    "where it does not parse, so it is never held; write it as \"::ffff:a00:1\"",
    "  \"fileserver\": it has neither \".\" (IPv4) nor \":\" (IPv6); host names belong in the \"domain\" list",
    "Exact domain map (3 entries):",
    "  \"ns.example.net\" ports {\"53\"}",
    "    warning: its ports {\"53\"} lack \"*\"; DNS questions carry no port, so it never matches one",
    "    warning: has upper-case letters; host names are compared case-sensitively, so it does not match "
    "the name in lower case, as resolvers usually report it",
    "    warning: ends with \".\"; the plug-in removes trailing dots from the host names it checks, so "
    "this never matches",
    "Wildcard domain map (3 entries):",
    "  \" *.blank.example\" ports {\"*\"}",
    "    warning: has white space at its ends; it is kept as written, so it only matches a host spelled "
    "exactly like it, white space included",
    "  \"*.example.com\" ports {\"*\"}: matches hosts ending in \".example.com\"",
    "    warning: starts with \"*\" but not \"*.\", so it is no wildcard: it only matches the host spelled "
    "exactly \"*example.org\"",
    "  [6] skipped: \"*.example.com\" again; element [0] came first and wins, and port sets are never merged",
    "Summary: 6 IP and 6 domain entries held, 7 elements skipped, 3 entries dropped, 10 warnings.",
};

TEST(WhitelistToolCheck, ReportsTheFixtureAsThePluginHoldsIt) {
  ScratchDir dir;
  const auto json = Fixture();
  const auto dat = dir.Write(FileNameOf(agent::kWhitelistFile), testing::EncryptWhitelist(json));
  const auto plain = dir.Write(u"whitelist.json", json);
  struct Case {
    const char* name;
    std::u16string path;
    tool::InputKind kind;
    const char* read_as;
  };
  const Case cases[] = {
      {"encrypted", dat, tool::InputKind::kAuto, "Read as: an encrypted whitelist (.dat), 951 bytes"},
      {"plain, said so", plain, tool::InputKind::kJson,
       "Read as: plain JSON, 951 bytes, checked as the plug-in would read it once encrypted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = tool::CheckFile(c.path, c.kind);
    EXPECT_EQ(result.exit_code, tool::kExitOk);
    EXPECT_TRUE(result.error.empty());
    EXPECT_TRUE(HasLine(result.report, c.read_as)) << result.report;
    for (const char* line : kFixtureLines) {
      EXPECT_TRUE(HasLine(result.report, line)) << "missing line: " << line << "\nin:\n" << result.report;
    }
    EXPECT_EQ(result.ip_entries, 6u);
    EXPECT_EQ(result.exact_entries, 3u);
    EXPECT_EQ(result.wildcard_entries, 3u);
  }

  // A .dat also gives the MD5 of its bytes and the plug-in's load lines for it.
  const auto cipher = testing::EncryptWhitelist(json);
  const std::string md5 = Md5HexLower(Md5(cipher.data(), cipher.size()));
  const auto result = tool::CheckFile(dat, tool::InputKind::kAuto);
  const std::string from = " list loaded from " + Utf16ToUtf8(dat) + ": ";
  for (const std::string& line :
       {"File MD5: " + md5, "  Whitelist ip" + from + "6 entries (file MD5 " + md5 + ")",
        "  Whitelist domain" + from + "3 exact and 3 wildcard entries (file MD5 " + md5 + ")"}) {
    EXPECT_TRUE(HasLine(result.report, line)) << "missing line: " << line << "\nin:\n" << result.report;
  }
}

TEST(WhitelistToolCheck, FilesThePluginRefuses) {
  ScratchDir dir;
  std::string big(65537, ' ');
  big.replace(0, 2, "{}");
  struct Case {
    const char* name;
    std::u16string path;
    tool::InputKind kind;
    const char* line;
  };
  const Case cases[] = {
      {"too large", dir.WriteWhitelist(u"big.dat", big), tool::InputKind::kAuto,
       "Status 3: it is larger than 65,536 bytes"},
      {"too large as JSON", dir.Write(u"big.json", testing::Bytes(big)), tool::InputKind::kAuto,
       "Status 3: it is larger than 65,536 bytes"},
      {"empty", dir.Write(u"empty.dat", {}), tool::InputKind::kAuto,
       "Status 255: the file is empty, or no memory could be obtained for the decrypted text"},
      {"plain JSON read as .dat", dir.Write(u"plain.dat", testing::Bytes("// x\n{}")), tool::InputKind::kDat,
       "Hint: the file looks like plain JSON, not an encrypted whitelist; check it with --json, or "
       "encrypt it with \"whitelist-tool encrypt\"."},
      {"root is an array", dir.WriteWhitelist(u"array.dat", "[{\"internet_ip\": {}}]"), tool::InputKind::kAuto,
       "Refused: the JSON root is an array, not an object; the plug-in logs \"CNetActionColletction::"
       "_ReadIpDnsList Wrong Json Value\" for each list and holds both lists empty."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = tool::CheckFile(c.path, c.kind);
    EXPECT_EQ(result.exit_code, tool::kExitRefused);
    EXPECT_TRUE(HasLine(result.report, c.line)) << result.report;
  }
  const auto refused = tool::CheckFile(dir.PathOf(u"empty.dat"), tool::InputKind::kDat);
  EXPECT_TRUE(HasLine(refused.report, "Refused: the plug-in logs \"CNetActionColletction::_ReadIpDnsList "
                                      "Read Dat Error:" + Utf16ToUtf8(dir.PathOf(u"empty.dat")) +
                                      " 255\" and holds both lists empty."))
      << refused.report;
}

TEST(WhitelistToolCheck, MissingSectionsAreEmptyNotRefused) {
  const auto cipher = testing::EncryptWhitelist("{\"internet_ip\": {\"white_list\": {}}}");
  Json::Value root;
  ASSERT_EQ(DecodeWhitelistBytes(cipher.data(), cipher.size(), root), kWhitelistOk);
  const auto result = tool::CheckRoot(root);
  EXPECT_EQ(result.exit_code, tool::kExitOk);
  EXPECT_TRUE(HasLine(result.report, "\"ip\" list: empty, as \"white_list\" is not an array "
                                     "(internet_ip.white_list); the plug-in logs nothing for this"))
      << result.report;
  EXPECT_TRUE(HasLine(result.report, "\"domain\" list: empty, as there is no such section "
                                     "(internet_domain.white_list); the plug-in logs nothing for this"))
      << result.report;
}

TEST(WhitelistTool, EncryptThenDecryptGivesTheText) {
  ScratchDir dir;
  const auto json = Fixture();
  const auto in = dir.Write(u"in.json", json);
  const auto dat = dir.PathOf(u"out.dat");
  const auto back = dir.PathOf(u"back.json");
  const ToolRun encrypted = Tool({u"encrypt", in, dat});
  EXPECT_EQ(encrypted.code, tool::kExitOk) << encrypted.err;
  EXPECT_EQ(ReadAll(std::filesystem::path(dat)), testing::EncryptWhitelist(json));

  const ToolRun decrypted = Tool({u"decrypt", dat, back});
  EXPECT_EQ(decrypted.code, tool::kExitOk) << decrypted.err;
  EXPECT_EQ(ReadAll(std::filesystem::path(back)), json);

  const ToolRun to_stdout = Tool({u"decrypt", dat});
  EXPECT_EQ(to_stdout.code, tool::kExitOk);
  EXPECT_EQ(to_stdout.out, std::string(json.begin(), json.end()));
}

TEST(WhitelistTool, EncryptRefusesWhatThePluginWouldRefuse) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string json;
    const char* says;
  };
  const Case cases[] = {
      {"too large", "{}" + std::string(65535, ' '), "status 3 (it is larger than 65,536 bytes)"},
      {"not JSON", "{\"internet_ip\": ", "status 6 (the decrypted text is empty, or is not valid JSON)"},
      {"empty", "", "status 255"},
      {"root not an object", "[]", "its JSON root is not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto in = dir.Write(u"in.json", testing::Bytes(c.json));
    const auto out = dir.PathOf(u"out.dat");
    std::filesystem::remove(std::filesystem::path(out));
    const ToolRun run = Tool({u"encrypt", in, out});
    EXPECT_EQ(run.code, tool::kExitRefused);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(out)));

    // Forced, it is done as asked, and says what the plug-in will make of it.
    const ToolRun forced = Tool({u"encrypt", u"--force", in, out});
    EXPECT_EQ(forced.code, tool::kExitOk);
    EXPECT_NE(forced.err.find("written as asked (--force), but the plug-in would refuse the result"),
              std::string::npos) << forced.err;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(out)));
  }
}

TEST(WhitelistTool, DecryptKeepsTheTextBeforeTheFirstZero) {
  ScratchDir dir;
  const auto dat = dir.WriteWhitelist(u"w.dat", std::string("{\"a\": 1}\0tail", 13));
  const ToolRun run = Tool({u"decrypt", dat});
  EXPECT_EQ(run.code, tool::kExitOk);
  EXPECT_EQ(run.out, "{\"a\": 1}");
  EXPECT_NE(run.err.find("zero byte at offset 8"), std::string::npos) << run.err;

  const auto bad = dir.WriteWhitelist(u"bad.dat", "not json");
  const ToolRun refused = Tool({u"decrypt", bad});
  EXPECT_EQ(refused.code, tool::kExitRefused);
  EXPECT_EQ(refused.out, "not json");
  EXPECT_NE(refused.err.find("status 6"), std::string::npos) << refused.err;
}

TEST(WhitelistTool, UsageErrorsAreSentences) {
  ScratchDir dir;
  const std::vector<std::vector<std::u16string>> cases = {
      {},
      {u"frobnicate"},
      {u"encrypt", u"only-one"},
      {u"decrypt"},
      {u"decrypt", u"a", u"b", u"c"},
      {u"check"},
      {u"check", u"--bogus", u"x"},
      {u"check", u"--json", u"--dat", u"x"},
      {u"encrypt", dir.PathOf(u"missing.json"), dir.PathOf(u"out.dat")},
      {u"check", u"--json", dir.PathOf(u"missing.json")},
      // An input that cannot be read is no answer about the file, whatever the command.
      {u"check", dir.PathOf(u"missing.dat")},
      {u"check", u"--dat", dir.PathOf(u"missing.dat")},
      {u"decrypt", dir.PathOf(u"missing.dat")},
      {u"decrypt", dir.PathOf(u"missing.dat"), dir.PathOf(u"out.json")},
      {u"check", dir.path().u16string()},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? std::string("(none)") : Utf16ToUtf8(args[0]) + " ... " +
                                                            std::to_string(args.size()));
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.code, tool::kExitUsage);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_EQ(run.err.rfind("whitelist-tool: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find("terminate"), std::string::npos);
  }
}

TEST(WhitelistTool, HelpExplainsEveryCommand) {
  for (const std::vector<std::u16string>& args :
       {std::vector<std::u16string>{u"--help"}, {u"-h"}, {u"help"}, {u"check", u"--help"}}) {
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.code, tool::kExitOk);
    for (const char* word : {"encrypt IN.json OUT.dat", "decrypt IN.dat [OUT.json]", "check [--json | --dat] FILE",
                             "--force", "Exit codes:", "255 the file is empty"}) {
      EXPECT_NE(run.out.find(word), std::string::npos) << word;
    }
  }
}

TEST(WhitelistTool, JsonIsRecognisedByItsContentInEveryCommand) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"a byte-order mark", "\xEF\xBB\xBF{\"internet_ip\": {}}"},
      {"a leading newline", "\n\n  {\"internet_ip\": {}}"},
      {"a leading comment", "// the lab's list\n{\"internet_ip\": {}}"},
      {"a block comment", "/* list */ {\"internet_ip\": {}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto in = dir.Write(u"in.json", testing::Bytes(c.text));
    const auto checked = tool::CheckFile(in, tool::InputKind::kAuto);
    EXPECT_EQ(checked.exit_code, tool::kExitOk) << checked.report;
    EXPECT_TRUE(HasLine(checked.report, "Read as: plain JSON, " + std::to_string(c.text.size()) +
                                            " bytes, checked as the plug-in would read it once encrypted"))
        << checked.report;
    // The encrypted file is one the plug-in takes, without the mark.
    const auto out = dir.PathOf(u"out.dat");
    const ToolRun encrypted = Tool({u"encrypt", in, out});
    EXPECT_EQ(encrypted.code, tool::kExitOk) << encrypted.err;
    Json::Value root;
    EXPECT_EQ(ReadWhitelistFile(out, root), kWhitelistOk);
    EXPECT_TRUE(root.isObject());
    const ToolRun decrypted = Tool({u"decrypt", out});
    EXPECT_EQ(decrypted.code, tool::kExitOk);
    EXPECT_NE(decrypted.out.compare(0, 3, "\xEF\xBB\xBF"), 0) << "the mark was encrypted";
  }
  // Cipher text is not taken for JSON, even when it starts with a brace.
  std::vector<std::uint8_t> noise(200);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>((i * 73 + 11) & 0xFF);
  noise[0] = '{';
  EXPECT_FALSE(tool::LooksLikePlainJson(noise));
}

TEST(WhitelistTool, OutputOverItsOwnInputIsRefusedAndTheInputKept) {
  ScratchDir dir;
  const std::string json = "{\"internet_ip\": {}}";
  const auto in = dir.Write(u"same.json", testing::Bytes(json));
  for (const std::vector<std::u16string>& args :
       {std::vector<std::u16string>{u"encrypt", in, in}, {u"decrypt", in, in}}) {
    SCOPED_TRACE(Utf16ToUtf8(args[0]));
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.code, tool::kExitUsage);
    EXPECT_NE(run.err.find("is the input file itself"), std::string::npos) << run.err;
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(tool::ReadFileBytes(in, bytes, error));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), json);
  }
  // A write leaves no temporary file behind.
  const ToolRun run = Tool({u"encrypt", in, dir.PathOf(u"out.dat")});
  EXPECT_EQ(run.code, tool::kExitOk);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    files += entry.is_regular_file();
  }
  EXPECT_EQ(files, 2u);
}

// An output someone protected (read-only, or another account's file) is
// replaced only with --force; without it nothing changes and the exit is 2.
TEST(WhitelistTool, ProtectedOutputIsReplacedOnlyWithForce) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  const auto json = dir.Write(u"in.json", testing::Bytes("{\"internet_ip\": {}}"));
  const auto dat = dir.WriteWhitelist(u"in.dat", "{\"internet_domain\": {}}");
  const std::vector<std::uint8_t> old_bytes = testing::Bytes("old");
  struct Case {
    const char* name;
    std::u16string command;
    std::u16string input;
    bool other_owner;
    const char* why;
  };
  std::vector<Case> cases = {
      {"encrypt over a read-only file", u"encrypt", json, false, " is read-only; nothing was written"},
      {"decrypt over a read-only file", u"decrypt", dat, false, " is read-only; nothing was written"},
  };
#ifndef _WIN32
  if (::geteuid() == 0) {
    cases.push_back({"encrypt over another account's file", u"encrypt", json, true,
                     " belongs to another account (user id 4242); nothing was written"});
  } else {
    std::printf("not root: the other account's file is not tried\n");
  }
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = dir.Write(u"out.file", old_bytes);
    const fs::path out_path(out);
#ifndef _WIN32
    if (c.other_owner) {
      ASSERT_EQ(::chown(out_path.c_str(), 4242, 4242), 0);
    }
#endif
    if (!c.other_owner) fs::permissions(out_path, fs::perms::owner_write | fs::perms::group_write |
                                                      fs::perms::others_write, fs::perm_options::remove);
    const ToolRun refused = Tool({c.command, c.input, out});
    EXPECT_EQ(refused.code, tool::kExitUsage);
    EXPECT_NE(refused.err.find(Utf16ToUtf8(out) + c.why), std::string::npos) << refused.err;
    EXPECT_EQ(ReadAll(out_path), old_bytes);

    const ToolRun forced = Tool({c.command, u"--force", c.input, out});
    EXPECT_EQ(forced.code, tool::kExitOk) << forced.err;
    EXPECT_NE(ReadAll(out_path), old_bytes);
    fs::permissions(out_path, fs::perms::owner_write, fs::perm_options::add);
    fs::remove(out_path);
  }
}

TEST(WhitelistTool, VersionNamesTheKeyOnlyByItsFingerprint) {
  const ToolRun run = Tool({u"--version"});
  EXPECT_EQ(run.code, tool::kExitOk);
  EXPECT_TRUE(HasLine(run.out, std::string("whitelist-tool ") + settings::kVersion)) << run.out;
  // The fingerprint is the first 16 hexadecimal digits of the key's SHA-256.
  const std::string fingerprint = settings::kKeyFingerprint;
  ASSERT_EQ(fingerprint.size(), 16u);
  EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(HasLine(run.out, "whitelist key fingerprint (first 16 hexadecimal digits of its SHA-256): " +
                                   fingerprint));
  EXPECT_EQ(run.out.find(settings::kWhitelistKey), std::string::npos);
  // The pins' fingerprint: the first 16 hexadecimal digits of the SHA-256 of
  // the thumbprints in lower case, separated by "|".
  std::string pins;
  for (const auto& root : settings::kTrustedRoots) {
    if (!pins.empty()) pins += "|";
    pins += HexLower(root.data(), root.size());
  }
  const Sha256Digest pins_digest = Sha256(pins.data(), pins.size());
  const std::string roots_fingerprint = HexLower(pins_digest.data(), 8);
  EXPECT_EQ(roots_fingerprint, settings::kRootsFingerprint);
  EXPECT_TRUE(HasLine(run.out,
                      "trusted roots fingerprint (first 16 hexadecimal digits of the SHA-256 of the pinned "
                      "thumbprints, lower case, separated by \"|\"): " + roots_fingerprint))
      << run.out;
  // The tests build with the tests' own settings, and say so.
  EXPECT_TRUE(HasLine(run.out, "built with the tests' settings: yes")) << run.out;
}

// One row per statement of docs/whitelist.md, named by its mark ([P2]...):
// what whitelist-tool check prints for the statement's example. The docs'
// marks and these rows are the same set.
struct FormatRow {
  const char* id;
  bool dat;  // encrypted into a .dat; otherwise checked as plain JSON
  std::string text;
  int exit_code;
  std::string line;  // an exact line of the report
};

std::vector<FormatRow> FormatRows() {
  const std::string at_limit = "{}" + std::string(65534, ' ');
  const std::string v4 = R"({"internet_ip":{"white_list":[{"ip":"10.0.0.1"}]}})";
  const std::string taken_v4 = "  [0] taken: \"10.0.0.1\" with ports {\"*\"} (no \"port\": every port)";
  const auto ip = [](const std::string& elements) {
    return "{\"internet_ip\":{\"white_list\":[" + elements + "]}}";
  };
  const auto domain = [](const std::string& elements) {
    return "{\"internet_domain\":{\"white_list\":[" + elements + "]}}";
  };
  const std::string never_v4 = "    warning: never matches: IPv4 entries are compared as text, and the agent reports "
                               "this address as ";
  return {
      {"F1", true, v4, 0, "Status 0: read, decrypted and parsed"},
      {"F2", false, at_limit, 0, "Status 0: read, decrypted and parsed"},
      {"F3", false, at_limit + " ", 1, "Status 3: it is larger than 65,536 bytes"},
      {"F4", true, "", 1, "Status 255: the file is empty, or no memory could be obtained for the decrypted text"},
      {"F5", true, v4 + std::string("\0{broken", 8), 0, taken_v4},
      {"F6", false, "// the lab's list\n/* both kinds */ " + v4, 0, taken_v4},
      {"F7", true, "not json", 1, "Hint: a file encrypted with another key also decrypts to text that is not JSON."},
      {"F8", false, "\xEF\xBB\xBF" + v4, 0,
       "Note: the text starts with a UTF-8 byte-order mark, which the plug-in cannot read; \"whitelist-tool "
       "encrypt\" leaves it out, and it is left out here."},
      {"F9", false, "[" + v4 + "]", 1,
       "Refused: the JSON root is an array, not an object; the plug-in logs \"CNetActionColletction::"
       "_ReadIpDnsList Wrong Json Value\" for each list and holds both lists empty."},
      {"M1", false, v4, 0,
       "\"domain\" list: empty, as there is no such section (internet_domain.white_list); the plug-in logs "
       "nothing for this"},
      {"M2", false, R"({"internet_ip":[],"internet_domain":{"white_list":{}}})", 0,
       "\"ip\" list: empty, as the section is not an object (internet_ip.white_list); the plug-in logs nothing "
       "for this"},
      {"M3", false, ip("5"), 0, "  [0] skipped: the element is not an object"},
      {"M4", false, ip(R"({"port":"80"})"), 0, "  [0] skipped: it has no \"ip\" member"},
      {"M5", false, ip(R"({"ip":7})"), 0, "  [0] skipped: \"ip\" is not a string"},
      {"M6", false, ip(R"({"ip":""})"), 0, "  [0] skipped: the \"ip\" text is empty"},
      {"M7", false, ip(R"({"ip":"10.0.0.1","note":"lab gateway"})"), 0, taken_v4},
      {"P1", false, v4, 0, taken_v4},
      {"P2", false, ip(R"({"ip":"10.0.0.1","port":"80,*"})"), 0, "  [0] taken: \"10.0.0.1\" with ports {\"*\"}"},
      {"P3", false, ip(R"({"ip":"10.0.0.1","port":"80,,443"})"), 0,
       "  [0] taken: \"10.0.0.1\" with ports {\"443\", \"80\"}"},
      {"P4", false, ip(R"({"ip":"10.0.0.1","port":"80, 443"})"), 0,
       "    warning: port \" 443\" has white space, so it never equals a port; write \"80,443\" without blanks"},
      {"P5", false, ip(R"({"ip":"10.0.0.1","port":"8000-8080"})"), 0,
       "    warning: port \"8000-8080\" is not a port number; there are no ranges or names, so it only equals a "
       "port text spelled exactly like it"},
      {"P6", false, ip(R"({"ip":"10.0.0.1","port":80})"), 0,
       "  [0] skipped: \"10.0.0.1\" has a \"port\" that is not a string (write it as \"80\", not 80)"},
      {"P7", false, ip(R"({"ip":"10.0.0.1","port":","})"), 0,
       "  [0] skipped: \"10.0.0.1\" has the port text \",\", which holds no port"},
      {"P8", false, ip(R"({"ip":"10.0.0.1","port":"080"})"), 0,
       "    warning: port \"080\" has a leading zero; ports are compared as text and are written without one"},
      {"A1", false, ip(R"({"ip":"10.0.0.010"})"), 0,
       never_v4 + "\"10.0.0.8\"; a leading zero makes a number octal"},
      {"A2", false, ip(R"({"ip":"1.2.3.4:80"})"), 0,
       never_v4 + "\"1.2.3.4\"; the \":80\" after it is taken as a port and ignored, so put ports in \"port\""},
      {"A3", false, ip(R"({"ip":"10.1"})"), 0, never_v4 + "\"10.0.0.1\"; it has fewer than four parts"},
      {"A4", false, ip(R"({"ip":"10.0.0.0/8"},{"ip":"10.0.0.1-10.0.0.9"})"), 0,
       "  \"10.0.0.0/8\": it contains \".\", so it is read as IPv4, and it is not an IPv4 address"},
      {"A5", false, ip(R"({"ip":"fileserver"})"), 0,
       "  \"fileserver\": it has neither \".\" (IPv4) nor \":\" (IPv6); host names belong in the \"domain\" list"},
      {"B1", false, ip(R"({"ip":"fe80:0:0:0:0:0:0:1"})"), 0, "  fe80::1 from \"fe80:0:0:0:0:0:0:1\" ports {\"*\"}"},
      {"B2", false, ip(R"({"ip":"FE80::2"})"), 0, "  fe80::2 from \"FE80::2\" ports {\"*\"}"},
      {"B3", false, ip(R"({"ip":"[fe80::5]:443"})"), 0,
       "    note: the port 443 in the address text is ignored; only \"port\" counts"},
      {"B4", false, ip(R"({"ip":"fe80::3%12"})"), 0,
       "    note: the scope %12 is not kept: the entry matches this address on every interface"},
      {"B5", false, ip(R"({"ip":"::ffff:10.0.0.1"})"), 0,
       "  \"::ffff:10.0.0.1\": an IPv6 address with a dotted IPv4 tail: the \".\" sends it to the IPv4 map, where "
       "it does not parse, so it is never held; write it as \"::ffff:a00:1\""},
      {"B6", false, ip(R"({"ip":"fe80::/64"})"), 0,
       "  \"fe80::/64\": it contains \":\" but no \".\", so it is read as IPv6, and it is not an IPv6 address"},
      {"B7", false, ip(R"({"ip":"fe80::1","port":"22"},{"ip":"FE80::1","port":"443"})"), 0,
       "  \"fe80::1\": the same address as \"FE80::1\", which sorts first and wins"},
      {"D1", false, domain(R"({"domain":" *.blank.example"},{"domain":"example.org"})"), 0,
       "Wildcard domain map (1 entry):"},
      {"D2", false, domain(R"({"domain":"*.example.com"})"), 0,
       "  \"*.example.com\" ports {\"*\"}: matches hosts ending in \".example.com\""},
      {"D3", false, domain(R"({"domain":"*example.net"})"), 0,
       "    warning: starts with \"*\" but not \"*.\", so it is no wildcard: it only matches the host spelled "
       "exactly \"*example.net\""},
      {"D4", false, domain(R"({"domain":"*.a.*.example"})"), 0,
       "    warning: only the leading \"*\" is a wildcard; any other \"*\" must appear in the host"},
      {"D5", false, domain(R"({"domain":"Mail.Example.com"})"), 0,
       "    warning: has upper-case letters; host names are compared case-sensitively, so it does not match the "
       "name in lower case, as resolvers usually report it"},
      {"D6", false, domain(R"({"domain":"ns.example.net."})"), 0,
       "    warning: ends with \".\"; the plug-in removes trailing dots from the host names it checks, so this "
       "never matches"},
      {"D7", false, domain(R"({"domain":"exact.example "})"), 0,
       "    warning: has white space at its ends; it is kept as written, so it only matches a host spelled exactly "
       "like it, white space included"},
      {"D8", false, domain(R"({"domain":"dns.example","port":"53"})"), 0,
       "    warning: its ports {\"53\"} lack \"*\"; DNS questions carry no port, so it never matches one"},
      {"D9", false, domain(R"({"domain":"*.example.com"},{"domain":"www.example.com","port":"443"})"), 0,
       "    note: the wildcard \"*.example.com\" fits this host too, but the exact entry wins: its ports "
       "{\"443\"} count for it"},
      {"D10", false, domain(R"({"domain":"*.mail.example.com","port":"25"},{"domain":"*.example.com"})"), 0,
       "    note: hosts ending in \".mail.example.com\" fit \"*.mail.example.com\" too; \"*.example.com\" sorts "
       "first, so its ports decide for them"},
      {"U1", false, ip(R"({"ip":"10.0.0.1","port":"80"},{"ip":"10.0.0.1","port":"443"})"), 0,
       "  [1] skipped: \"10.0.0.1\" again; element [0] came first and wins, and port sets are never merged"},
  };
}

TEST(WhitelistFormat, EveryStatementOfTheDocsHolds) {
  ScratchDir dir;
  std::set<std::string> ids;
  for (const FormatRow& row : FormatRows()) {
    SCOPED_TRACE(row.id);
    EXPECT_TRUE(ids.insert(row.id).second) << "two rows for one statement";
    const std::u16string name = AsciiToUtf16(row.id) + (row.dat ? u".dat" : u".json");
    const std::u16string path = row.dat ? dir.WriteWhitelist(name, row.text) : dir.Write(name, testing::Bytes(row.text));
    const auto result = tool::CheckFile(path, row.dat ? tool::InputKind::kDat : tool::InputKind::kJson);
    EXPECT_EQ(result.exit_code, row.exit_code) << result.report;
    EXPECT_TRUE(HasLine(result.report, row.line)) << "missing line: " << row.line << "\nin:\n" << result.report;
  }
  // The docs' marks, "**[F1]**" and the like, are the rows' names.
  const auto doc_bytes = ReadAll(std::filesystem::u8path(std::string(test_paths::kWhitelistToolFixtures) +
                                                          "/../../../docs/whitelist.md"));
  const std::string doc(doc_bytes.begin(), doc_bytes.end());
  ASSERT_FALSE(doc.empty());
  std::set<std::string> marks;
  for (std::size_t at = doc.find("**["); at != std::string::npos; at = doc.find("**[", at + 3)) {
    const std::size_t end = doc.find("]**", at);
    ASSERT_NE(end, std::string::npos);
    marks.insert(doc.substr(at + 3, end - at - 3));
  }
  EXPECT_EQ(marks, ids);
}

TEST(WhitelistToolText, QuoteAndAddressForms) {
  EXPECT_EQ(tool::Quote(u"a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(tool::Quote(u" \t\u00e9\u4e2d"), "\" \\t\\u00E9\\u4E2D\"");
  struct Case {
    Ipv6Address address;
    const char* text;
  };
  const Case cases[] = {
      {{}, "::"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "fe80::1"},
      {{0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0}, "1:0:2::3:0:0"},
      {{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}, "1:2:3:4:5:6:7:8"},
      {{0, 1, 0, 0, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}, "1:0:3:4:5:6:7:8"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}, "::ffff:a00:1"},
      {{0xab, 0xcd, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0}, "abcd:0:0:ffff::"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tool::FormatIpv6(c.address), c.text);
  }
  const std::uint8_t v4[] = {10, 0, 0, 8};
  EXPECT_EQ(tool::FormatIpv4(v4), "10.0.0.8");
}

}  // namespace
}  // namespace halden
