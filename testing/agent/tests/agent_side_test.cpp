// The library's own promises, where a test that leans on it could not tell a
// broken helper from a broken plug-in.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <json/value.h>

#include "agent/agent_paths.h"
#include "agent/log_tail.h"
#include "agent/setup_failure.h"
#include "agent/whitelist_files.h"
#include "common/agent_contract.h"
#include "env/diagnostic_log.h"
#include "whitelist/whitelist_file.h"

namespace halden::testing {
namespace {

TEST(SetupFailure, FailsTheRunningTestAsTheStepAsks) {
  EXPECT_NONFATAL_FAILURE(ReportSetupFailure(Severity::kNonFatal, "no block"), "no block");
  EXPECT_FATAL_FAILURE(ReportSetupFailure(Severity::kFatal, "no marker"), "no marker");
}

TEST(LogTail, SeesOnlyWhatWasWrittenSinceAndTheLineBeingWritten) {
  Logger().Log(kLogError, u"before the tail %s", u"x");
  const LogTail tail;
  EXPECT_TRUE(tail.Lines().empty());
  Logger().Log(kLogError, u"agent side %s", u"marker");
  std::u16string rest;
  const std::vector<std::u16string> lines = tail.LinesAndRest(&rest);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(rest.empty());
  EXPECT_TRUE(IsWholeLogLine(lines[0])) << Narrow(lines[0]);
  EXPECT_EQ(tail.LevelAndMessages(), std::vector<std::string>{"ERROR agent side marker"});
  EXPECT_FALSE(tail.Shrunk());
}

TEST(LogTail, TellsAWholeLineFromAPartOfOne) {
  EXPECT_TRUE(IsWholeLogLine(u"[2024-03-05 14:07:09:042][TRACE] x"));
  EXPECT_FALSE(IsWholeLogLine(u"[2024-03-05 14:07:09:042][NOISE] x"));
  EXPECT_FALSE(IsWholeLogLine(u"4-03-05 14:07:09:042][TRACE] x"));
  EXPECT_FALSE(IsWholeLogLine(u"[2024-03-05 14:07:09:042][TRACE]"));
}

TEST(AgentPaths, SplitTheContractsPaths) {
  EXPECT_EQ(FileNameOf(agent::kWhitelistFile), u"WhiteIpDns.dat");
  EXPECT_EQ(FolderOf(agent::kWhitelistFile), u"EntClient");
  EXPECT_EQ(FileNameOf(agent::kFrameworkModule), agent::kFrameworkModule);
  EXPECT_EQ(FolderOf(agent::kFrameworkModule), u"");
}

TEST(WhitelistFiles, TheCipherTextIsWhatThePluginDecodes) {
  const std::string json = R"({"internet_ip": {"white_list": [{"ip": "10.0.0.9"}]}})";
  const std::string cipher = WhitelistCipherText(json);
  EXPECT_NE(cipher, json);
  Json::Value root;
  ASSERT_EQ(DecodeWhitelistBytes(reinterpret_cast<const std::uint8_t*>(cipher.data()), cipher.size(), root),
            kWhitelistOk);
  EXPECT_EQ(root["internet_ip"]["white_list"][0]["ip"].asString(), "10.0.0.9");
  EXPECT_EQ(EncryptWhitelist(json), Bytes(cipher));
}

}  // namespace
}  // namespace halden::testing
