// The portable parser against the Windows conversion it stands in for.
#include <gtest/gtest.h>

#include <string>

#include "address_cases.h"
#include "agent/log_tail.h"
#include "whitelist/parse_address.h"

namespace halden {
namespace {

using testing::Narrow;

void ExpectAgreement(const testing::AddressCase& c) {
  SCOPED_TRACE("IPv" + std::to_string(c.family) + " '" + Narrow(c.text) + "'");
  const auto windows = ParseAddress(c.family, c.text);
  const auto portable = ParseAddressText(c.family, c.text);
  EXPECT_EQ(windows.has_value(), portable.has_value());
  if (windows && portable) {
    EXPECT_TRUE(*windows == *portable);
  }
  EXPECT_EQ(windows.has_value(), c.bytes[0] != '\0');
}

TEST(ParseAddressAgreement, NamedForms) {
  for (const auto& c : testing::kNamedAddressCases) ExpectAgreement(c);
}

TEST(ParseAddressAgreement, NeighbouringForms) {
  for (const auto& c : testing::kMoreAddressCases) ExpectAgreement(c);
}

}  // namespace
}  // namespace halden
