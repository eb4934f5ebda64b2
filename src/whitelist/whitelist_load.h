#pragma once
// Loading one list of the whitelist file and installing it into the maps
// that matching reads.
#include <string>
#include <string_view>

#include "whitelist/whitelist_file.h"
#include "whitelist/whitelist_types.h"

namespace halden {

// Fills out with the kind's entries ("ip" or "domain"); any failure leaves it
// empty and writes one ERROR line naming the path and the status code.
// Always returns 1; read, when given, tells whether the file was read and
// held a JSON object (a missing kind is then an empty list, not a failure);
// md5, when given, receives the MD5 of the file's bytes once they were read.
int ReadIpDnsList(WhitelistList& out, const std::u16string& path, const std::string& kind,
                  bool* read = nullptr, const OpenRetry& retry = kDefaultOpenRetry,
                  FileMd5* md5 = nullptr);

// Which IP map an "ip" text is meant for: "." anywhere means IPv4 (so an IPv6
// text with a dotted IPv4 tail is taken as IPv4 and fails), else ":" IPv6.
enum class IpTextKind { kIpv4, kIpv6, kNeither };
IpTextKind ClassifyIpText(std::u16string_view text);

// Replaces both IP maps. Texts that do not parse are dropped; of two texts
// of one IPv6 address the one that sorts first wins.
void ApplyIpList(const WhitelistList& list, IpMaps& maps);

// The text without the white space (iswspace of the C library, per UTF-16
// unit) at either end.
std::u16string_view TrimWhiteSpace(std::u16string_view text);

// A domain text whose trimmed form starts with "*" goes to the wildcard map.
bool IsWildcardText(std::u16string_view text);

// Replaces whatever both domain maps held; keys stay untrimmed.
void ApplyDomainList(const WhitelistList& list, DomainMaps& maps);

}  // namespace halden
