#include "whitelist/whitelist_entries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ansi_codepage.h"
#include "common/text.h"
#include "agent/whitelist_files.h"
#include "whitelist/whitelist_file.h"

namespace halden {
namespace {

Json::Value Parse(const std::string& text) {
  const auto cipher = testing::EncryptWhitelist(text);
  Json::Value root;
  EXPECT_EQ(DecodeWhitelistBytes(cipher.data(), cipher.size(), root), kWhitelistOk) << text;
  return root;
}

Json::Value IpRoot(const std::string& elements) {
  return Parse("{\"internet_ip\": {\"white_list\": [" + elements + "]}}");
}

TEST(PortsFromText, Pieces) {
  struct Case {
    const char* name;
    std::u16string text;
    PortSet ports;
  };
  const Case cases[] = {
      {"one port", u"80", {u"80"}},
      {"empty pieces dropped", u"80,,443", {u"80", u"443"}},
      {"no trimming", u"80, 443", {u"80", u" 443"}},
      {"star anywhere", u"80,*", {u"*"}},
      {"star inside a piece", u"8*0", {u"*"}},
      {"repeated piece", u"80,80", {u"80"}},
      {"leading and trailing commas", u",53,", {u"53"}},
      {"range is just text", u"80-90", {u"80-90"}},
      {"empty", u"", {}},
      {"commas only", u",,,", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PortsFromText(c.text), c.ports);
  }
}

TEST(ExtractList, EntryRules) {
  struct Case {
    const char* name;
    std::string elements;
    WhitelistList expected;
  };
  const Case cases[] = {
      {"empty pieces dropped", R"({"ip": "10.0.0.1", "port": "80,,443"})",
       {{u"10.0.0.1", {u"443", u"80"}}}},
      {"blank kept in a piece", R"({"ip": "10.0.0.1", "port": "80, 443"})",
       {{u"10.0.0.1", {u"80", u" 443"}}}},
      {"star wins", R"({"ip": "10.0.0.1", "port": "80,*"})", {{u"10.0.0.1", {u"*"}}}},
      {"no port means every port", R"({"ip": "10.0.0.1"})", {{u"10.0.0.1", {u"*"}}}},
      {"numeric port skips", R"({"ip": "10.0.0.1", "port": 80})", {}},
      {"null port skips", R"({"ip": "10.0.0.1", "port": null})", {}},
      {"empty port skips", R"({"ip": "10.0.0.1", "port": ""})", {}},
      {"commas only skip", R"({"ip": "10.0.0.1", "port": ",,"})", {}},
      {"empty text skips", R"({"ip": "", "port": "80"})", {}},
      {"missing text skips", R"({"port": "80"})", {}},
      {"numeric text skips", R"({"ip": 10, "port": "80"})", {}},
      {"element not an object", R"("10.0.0.1", ["10.0.0.2"], 3, null)", {}},
      {"other members ignored", R"({"ip": "10.0.0.1", "port": "53", "note": 1, "domain": "x"})",
       {{u"10.0.0.1", {u"53"}}}},
      {"first element wins, ports never merged",
       R"({"ip": "10.0.0.1", "port": "80"}, {"ip": "10.0.0.1", "port": "443"}, {"ip": "10.0.0.1"})",
       {{u"10.0.0.1", {u"80"}}}},
      {"a skipped element claims nothing",
       R"({"ip": "10.0.0.1", "port": ""}, {"ip": "10.0.0.1", "port": "443"})",
       {{u"10.0.0.1", {u"443"}}}},
      {"texts as written, case kept", R"({"ip": "FE80::1", "port": "1"}, {"ip": "fe80::1", "port": "2"})",
       {{u"FE80::1", {u"1"}}, {u"fe80::1", {u"2"}}}},
      {"no trimming of the text", R"({"ip": " 10.0.0.1 "})", {{u" 10.0.0.1 ", {u"*"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WhitelistList list;
    EXPECT_EQ(ExtractList(IpRoot(c.elements), "ip", list), ListSource::kArray);
    EXPECT_EQ(list, c.expected);
  }
}

TEST(ExtractList, KindPicksSectionAndMember) {
  const auto root = Parse(R"({
    "internet_ip": {"white_list": [{"ip": "10.0.0.1", "domain": "ignored.example"}]},
    "internet_domain": {"white_list": [{"domain": "*.example.com", "port": "53"}, {"ip": "10.0.0.2"}]}
  })");
  WhitelistList ip;
  WhitelistList domain;
  ExtractList(root, "ip", ip);
  ExtractList(root, "domain", domain);
  EXPECT_EQ(ip, (WhitelistList{{u"10.0.0.1", {u"*"}}}));
  EXPECT_EQ(domain, (WhitelistList{{u"*.example.com", {u"53"}}}));
}

TEST(ExtractList, ShapesThatGiveAnEmptyList) {
  struct Case {
    const char* name;
    std::string json;
    ListSource source;
  };
  const Case cases[] = {
      {"root is an array", R"([{"internet_ip": {"white_list": [{"ip": "10.0.0.1"}]}}])",
       ListSource::kRootNotObject},
      {"no section", R"({"internet_domain": {"white_list": [{"ip": "10.0.0.1"}]}})", ListSource::kNoSection},
      {"section not an object", R"({"internet_ip": [{"ip": "10.0.0.1"}]})", ListSource::kSectionNotObject},
      {"no white_list", R"({"internet_ip": {"list": [{"ip": "10.0.0.1"}]}})", ListSource::kNoWhiteList},
      {"white_list not an array", R"({"internet_ip": {"white_list": {"ip": "10.0.0.1"}}})",
       ListSource::kWhiteListNotArray},
      {"empty array", R"({"internet_ip": {"white_list": []}})", ListSource::kArray},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WhitelistList list{{u"stale", {u"*"}}};
    EXPECT_EQ(ExtractList(Parse(c.json), "ip", list), c.source);
    EXPECT_TRUE(list.empty());
  }
}

TEST(ExtractList, ObserverHearsEveryElementInOrder) {
  const auto root = IpRoot(R"(
    {"ip": "10.0.0.1", "port": "80"}, 5, {"port": "1"}, {"ip": 7}, {"ip": ""},
    {"ip": "10.0.0.2", "port": 8}, {"ip": "10.0.0.3", "port": ","}, {"ip": "10.0.0.1", "port": "443"})");
  std::vector<ElementReport> reports;
  WhitelistList list;
  ExtractList(root, "ip", list, [&](const ElementReport& r) { reports.push_back(r); });
  const ElementFate expected[] = {
      ElementFate::kTaken,     ElementFate::kNotAnObject,   ElementFate::kTextMissing,
      ElementFate::kTextNotString, ElementFate::kTextEmpty, ElementFate::kPortNotString,
      ElementFate::kNoPorts,   ElementFate::kDuplicate,
  };
  ASSERT_EQ(reports.size(), std::size(expected));
  for (std::size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reports[i].index, i);
    EXPECT_EQ(reports[i].fate, expected[i]);
  }
  EXPECT_EQ(reports[7].text, u"10.0.0.1");
  EXPECT_EQ(reports[7].ports, PortSet{u"443"});
  EXPECT_EQ(reports[6].port_text, u",");
  EXPECT_TRUE(reports[0].port_given);
  EXPECT_EQ(list, (WhitelistList{{u"10.0.0.1", {u"80"}}}));
}

TEST(ExtractList, TextsGoThroughTheAnsiCodePage) {
  // "café.example" in UTF-8, as jsoncpp hands it over.
  const std::string utf8 = "caf\xC3\xA9.example";
  if (AnsiToUtf16(utf8) == Utf8ToUtf16(utf8)) GTEST_SKIP() << "the ANSI code page is UTF-8 here";
  const auto root = Parse("{\"internet_domain\": {\"white_list\": [{\"domain\": \"" + utf8 + "\"}]}}");
  WhitelistList list;
  ExtractList(root, "domain", list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.begin()->first, AnsiToUtf16(utf8));
}

TEST(AnsiCodePage, AsciiRoundTrips) {
  const std::string ascii = "fe80::1%12 *.example.com 80,443";
  EXPECT_EQ(AnsiToUtf16(ascii), AsciiToUtf16(ascii));
  EXPECT_EQ(Utf16ToAnsi(AsciiToUtf16(ascii)), ascii);
  EXPECT_EQ(AnsiToUtf16(""), u"");
}

}  // namespace
}  // namespace halden
