#include "whitelist/whitelist_file.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/whitelist_files.h"

namespace halden {
namespace {

using testing::Bytes;
using testing::EncryptWhitelist;
using testing::ScratchDir;

// A JSON object padded with blanks to exactly size bytes.
std::string PaddedJson(std::size_t size) {
  std::string text = "{\"internet_ip\":{\"white_list\":[{\"ip\":\"10.1.2.3\"}]}}";
  text.resize(size, ' ');
  return text;
}

std::string Nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(ReadWhitelistFile, StatusOfWrittenFiles) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string plain;  // encrypted into the file
    int status;
  };
  const Case cases[] = {
      {"exactly the size cap", PaddedJson(65536), kWhitelistOk},
      {"one byte over the cap", PaddedJson(65537), kWhitelistTooLarge},
      {"far over the cap", PaddedJson(200000), kWhitelistTooLarge},
      {"one byte", "5", kWhitelistOk},
      {"decrypts to a leading zero", std::string("\0{\"a\":1}", 8), kWhitelistBadText},
      {"only blanks", "   \n ", kWhitelistBadText},
      {"not JSON", "{\"internet_ip\":", kWhitelistBadText},
      {"comments allowed", "// list\n{ /* ip */ \"internet_ip\": {} }", kWhitelistOk},
      {"any value as the root", "[1, 2]", kWhitelistOk},
      {"a string as the root", "\"text\"", kWhitelistOk},
      {"nesting within the reader's limit", Nested(100), kWhitelistOk},
      {"nesting past the reader's limit", Nested(2000), kWhitelistBadText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.WriteWhitelist(u"w.dat", c.plain);
    Json::Value root(7);
    EXPECT_EQ(ReadWhitelistFile(path, root), c.status);
    if (c.status != kWhitelistOk) {
      EXPECT_TRUE(root.isNull());
    }
  }
}

TEST(ReadWhitelistFile, SizeCapKeepsTheWholeContent) {
  ScratchDir dir;
  Json::Value root;
  ASSERT_EQ(ReadWhitelistFile(dir.WriteWhitelist(u"w.dat", PaddedJson(65536)), root), kWhitelistOk);
  EXPECT_EQ(root["internet_ip"]["white_list"][0]["ip"].asString(), "10.1.2.3");
}

TEST(ReadWhitelistFile, EmptyFileIs255) {
  ScratchDir dir;
  Json::Value root;
  EXPECT_EQ(ReadWhitelistFile(dir.Write(u"w.dat", {}), root), kWhitelistEmptyOrNoMemory);
}

TEST(ReadWhitelistFile, TextEndsAtTheFirstZeroByte) {
  ScratchDir dir;
  // What follows the zero would not parse; it must not be looked at.
  const std::string plain = std::string("{\"a\": 1}\0{broken", 16);
  Json::Value root;
  ASSERT_EQ(ReadWhitelistFile(dir.WriteWhitelist(u"w.dat", plain), root), kWhitelistOk);
  EXPECT_EQ(root["a"].asInt(), 1);
  EXPECT_EQ(root.size(), 1u);

  // And a zero inside a value cuts the text there, which then does not parse.
  const std::string cut = std::string("{\"a\": \"x\0y\"}", 12);
  EXPECT_EQ(ReadWhitelistFile(dir.WriteWhitelist(u"w.dat", cut), root), kWhitelistBadText);
}

TEST(ReadWhitelistFile, ClassicReaderIgnoresWhatFollowsTheRootValue) {
  ScratchDir dir;
  Json::Value root;
  ASSERT_EQ(ReadWhitelistFile(dir.WriteWhitelist(u"w.dat", "{\"a\": 2} trailing"), root), kWhitelistOk);
  EXPECT_EQ(root["a"].asInt(), 2);
}

TEST(ReadWhitelistFile, PlainJsonIsNotAWhitelistFile) {
  ScratchDir dir;
  Json::Value root;
  EXPECT_EQ(ReadWhitelistFile(dir.Write(u"w.dat", Bytes("{\"internet_ip\": {}}")), root),
            kWhitelistBadText);
}

TEST(ReadWhitelistFile, OpenFailures) {
  ScratchDir dir;
  Json::Value root;
  EXPECT_EQ(ReadWhitelistFile(dir.PathOf(u"missing.dat"), root), kWhitelistOpenFailed);
  EXPECT_EQ(ReadWhitelistFile(dir.path().u16string(), root), kWhitelistOpenFailed);
  EXPECT_EQ(ReadWhitelistFile(u"", root), kWhitelistOpenFailed);
}

TEST(DecodeWhitelistBytes, SizeChecksNeedNoFile) {
  const auto cipher = EncryptWhitelist(PaddedJson(65537));
  Json::Value root;
  EXPECT_EQ(DecodeWhitelistBytes(cipher.data(), 65537, root), kWhitelistTooLarge);
  EXPECT_EQ(DecodeWhitelistBytes(cipher.data(), 65536, root), kWhitelistOk);
  EXPECT_EQ(DecodeWhitelistBytes(cipher.data(), 0, root), kWhitelistEmptyOrNoMemory);
  EXPECT_EQ(DecodeWhitelistBytes(nullptr, 0, root), kWhitelistEmptyOrNoMemory);
}

TEST(DecodeWhitelistBytes, ReportsTheReadersMessages) {
  const auto cipher = EncryptWhitelist("{\"a\": }");
  Json::Value root;
  std::string errors;
  EXPECT_EQ(DecodeWhitelistBytes(cipher.data(), cipher.size(), root, &errors), kWhitelistBadText);
  EXPECT_NE(errors.find("Line 1"), std::string::npos) << errors;
}

TEST(WhitelistStatusMeaning, NamesEveryCode) {
  for (const int code : {0, 1, 2, 3, 4, 6, 255}) {
    SCOPED_TRACE(code);
    EXPECT_STRNE(WhitelistStatusMeaning(code), WhitelistStatusMeaning(-1));
  }
  EXPECT_STREQ(WhitelistStatusMeaning(kWhitelistTooLarge), "it is larger than 65,536 bytes");
}

}  // namespace
}  // namespace halden
