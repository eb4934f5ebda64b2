// The IPv4 index against the map it indexes: the same answer for every
// address and port, whatever the entry's ports.
#include "whitelist/ipv4_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "agent/log_tail.h"
#include "common/text.h"
#include "whitelist/whitelist_load.h"
#include "whitelist/whitelist_match.h"

namespace halden {
namespace {

using testing::Narrow;

void ExpectSameAnswers(const IpMaps& maps, const Ipv4Index& index, const std::vector<std::u16string>& addresses,
                       const std::vector<std::u16string>& ports) {
  for (const std::u16string& address : addresses) {
    if (!index.Answers(address)) continue;
    for (const std::u16string& port : ports) {
      SCOPED_TRACE(Narrow(address + u" port " + port));
      EXPECT_EQ(index.Allowed(address, port), MatchIp(maps, address, port, false));
    }
  }
}

TEST(Ipv4Index, AnswersAsTheMapForEveryKindOfPorts) {
  const WhitelistList list = {
      {u"10.0.0.1", {u"443"}},                     // one port, kept in the slot
      {u"10.0.0.2", {u"*"}},                       // every port
      {u"10.0.0.3", {u"80", u"443"}},              // several: the set is asked
      {u"10.0.0.4", {u"*", u"22"}},                // "*" among others
      {u"10.0.0.5", {u"123456"}},                  // too long for the slot
      {u"10.0.0.6", {u""}},                        // an empty port text
      {u"255.255.255.255", {u"65535"}},            // the longest address, the longest slot port
      {u"1.2.3.4", {u"1"}}};
  IpMaps maps;
  ApplyIpList(list, maps);
  const Ipv4Index index(maps.v4);
  ExpectSameAnswers(maps, index,
                    {u"10.0.0.1", u"10.0.0.2", u"10.0.0.3", u"10.0.0.4", u"10.0.0.5", u"10.0.0.6",
                     u"255.255.255.255", u"1.2.3.4", u"10.0.0.7", u"10.0.0.10", u"10.0.0.", u"0.0.0.1",
                     u"255.255.255.2555", u"", u"1.2.3.4 "},
                    {u"443", u"80", u"22", u"1", u"123456", u"12345", u"", u"*", u"4430", u"44", u"65535"});
}

TEST(Ipv4Index, RandomListsAgreeWithTheMap) {
  std::mt19937 random(2024);
  const auto address = [&] {
    std::u16string text;
    for (int i = 0; i < 4; ++i) {
      if (i) text += u'.';
      text += std::u16string(u"0123456789").substr(random() % 10, 1 + random() % 2);
    }
    return text;
  };
  const std::u16string port_texts[] = {u"*", u"1", u"80", u"443", u"8080", u"65535", u"123456", u""};
  for (int round = 0; round < 20; ++round) {
    WhitelistList list;
    std::vector<std::u16string> addresses;
    for (int n = 0; n < 200; ++n) {
      PortSet ports;
      for (unsigned k = 0, count = 1 + random() % 3; k < count; ++k) ports.insert(port_texts[random() % 8]);
      addresses.push_back(address());
      list.emplace(addresses.back(), ports);
      addresses.push_back(address());  // mostly not listed
    }
    IpMaps maps;
    ApplyIpList(list, maps);
    const Ipv4Index index(maps.v4);
    ExpectSameAnswers(maps, index, addresses, {std::begin(port_texts), std::end(port_texts)});
  }
}

TEST(Ipv4Index, AddressesTooLongForASlotAreLeftToTheMap) {
  TextMap v4;
  v4.emplace(u"10.0.0.1", PortSet{u"*"});
  const Ipv4Index short_only(v4);
  // No key is longer than a slot: a longer address is simply not listed.
  EXPECT_TRUE(short_only.Answers(u"0010.0000.0000.0001"));
  EXPECT_FALSE(short_only.Allowed(u"0010.0000.0000.0001", u"80"));
  EXPECT_TRUE(short_only.Allowed(u"10.0.0.1", u"80"));

  v4.emplace(u"0010.0000.0000.0001", PortSet{u"*"});
  const Ipv4Index with_long(v4);
  EXPECT_FALSE(with_long.Answers(u"0010.0000.0000.0001"));
  EXPECT_TRUE(with_long.Answers(u"10.0.0.1"));
  EXPECT_TRUE(with_long.Allowed(u"10.0.0.1", u"80"));
  EXPECT_FALSE(Ipv4Index(TextMap{}).Allowed(u"10.0.0.1", u"80"));
}

// No file holds this many, but a map built by hand may: past what a tag can
// number, the index leaves every address to the map.
TEST(Ipv4Index, MoreEntriesThanATagNumbersLeaveTheMapToAnswer) {
  TextMap v4;
  for (int i = 0; i < 0xFFFF; ++i) {
    v4.emplace(u"10.0." + AsciiToUtf16(std::to_string(i / 256)) + u"." + AsciiToUtf16(std::to_string(i % 256)),
               PortSet{u"*"});
  }
  EXPECT_FALSE(Ipv4Index(v4).Answers(u"10.0.0.1"));
  v4.clear();
  for (int i = 0; i < 0xFFFE; ++i) {
    v4.emplace(u"10.0." + AsciiToUtf16(std::to_string(i / 256)) + u"." + AsciiToUtf16(std::to_string(i % 256)),
               PortSet{u"*"});
  }
  const Ipv4Index full(v4);
  ASSERT_TRUE(full.Answers(u"10.0.0.1"));
  EXPECT_TRUE(full.Allowed(u"10.0.0.1", u"80"));
  EXPECT_TRUE(full.Allowed(u"10.0.255.253", u"80"));
  EXPECT_FALSE(full.Allowed(u"10.0.255.254", u"80"));
}

}  // namespace
}  // namespace halden
