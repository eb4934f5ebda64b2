#include "whitelist/parse_address.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "address_cases.h"
#include "agent/log_tail.h"

namespace halden {
namespace {

using testing::AddressCase;
using testing::Narrow;

std::string Hex(const std::optional<AddressBytes>& address) {
  if (!address) return "";
  std::string out;
  char buf[3];
  for (std::size_t n = 0; n < address->size; ++n) {
    std::snprintf(buf, sizeof buf, "%02x", address->bytes[n]);
    out += buf;
  }
  return out;
}

std::string Label(const AddressCase& c) {
  return "IPv" + std::to_string(c.family) + " '" + Narrow(c.text) + "'";
}

TEST(ParseAddressText, ConversionForms) {
  for (const auto& c : testing::kNamedAddressCases) {
    SCOPED_TRACE(Label(c));
    EXPECT_EQ(Hex(ParseAddressText(c.family, c.text)), c.bytes);
  }
  for (const auto& c : testing::kMoreAddressCases) {
    SCOPED_TRACE(Label(c));
    EXPECT_EQ(Hex(ParseAddressText(c.family, c.text)), c.bytes);
  }
}

TEST(ParseAddressText, WhatTheTextHeldBesidesTheAddress) {
  const auto v4 = ParseAddressTextDetails(kAddressFamilyIpv4, u"1.2.3.4:0x50");
  ASSERT_TRUE(v4);
  EXPECT_TRUE(v4->has_port);
  EXPECT_EQ(v4->port, 80);
  EXPECT_FALSE(v4->has_scope);

  const auto v6 = ParseAddressTextDetails(kAddressFamilyIpv6, u"[fe80::1%12]:443");
  ASSERT_TRUE(v6);
  EXPECT_TRUE(v6->bracketed);
  EXPECT_TRUE(v6->has_scope);
  EXPECT_EQ(v6->scope, 12u);
  EXPECT_TRUE(v6->has_port);
  EXPECT_EQ(v6->port, 443);
  EXPECT_FALSE(v6->has_ipv4_tail);

  const auto tail = ParseAddressTextDetails(kAddressFamilyIpv6, u"::ffff:10.0.0.1");
  ASSERT_TRUE(tail);
  EXPECT_TRUE(tail->has_ipv4_tail);
  EXPECT_FALSE(tail->bracketed || tail->has_scope || tail->has_port);
}

TEST(ParseAddress, SeesAtMostSixtyFiveCharactersUpToTheFirstNul) {
  // Leading zeros make a long but valid octal port.
  const std::u16string head = u"[0000:0000:0000:0000:0000:0000:0000:0001%4294967295]:";
  const std::u16string full = head + std::u16string(11, u'0') + u"1";
  ASSERT_EQ(full.size(), 65u);
  const char* const loopback = "00000000000000000000000000000001";
  struct Case {
    const char* name;
    int family;
    std::u16string text;
    const char* bytes;
  };
  const Case cases[] = {
      {"65 characters", 6, full, loopback},
      {"66th character cut off", 6, full + u"x", loopback},
      {"cut to a zero port", 6, head + std::u16string(12, u'0') + u"1", ""},
      {"text after a NUL", 4, std::u16string(u"10.0.0.1\0junk", 13), "0a000001"},
      {"IPv6 text after a NUL", 6, std::u16string(u"fe80::1\0zz", 10), "fe800000000000000000000000000001"},
      {"only a NUL", 6, std::u16string(1, u'\0'), ""},
      {"unknown family", 5, u"10.0.0.1", ""},
      {"family zero", 0, u"::1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(ParseAddress(c.family, c.text)), c.bytes);
  }
  // Whole texts, as the portable parser takes them.
  EXPECT_FALSE(ParseAddressText(kAddressFamilyIpv6, full + u"x"));
  EXPECT_TRUE(ParseAddressText(kAddressFamilyIpv6, head + std::u16string(12, u'0') + u"1"));
}

}  // namespace
}  // namespace halden
