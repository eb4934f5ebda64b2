#pragma once
// What the plug-in makes of a whitelist, as a report for administrators.
#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "whitelist/whitelist_types.h"

namespace halden::tool {

enum ExitCode : int {
  kExitOk = 0,
  kExitRefused = 1,  // the plug-in would refuse the file
  kExitUsage = 2,    // the command could not be carried out
};

enum class InputKind { kAuto, kDat, kJson };

struct CheckResult {
  std::string report;  // for standard output
  std::string error;   // a sentence for standard error, when the check could not be made
  int exit_code = kExitOk;
  // The entries the plug-in holds after installing the lists.
  std::size_t ip_entries = 0;
  std::size_t exact_entries = 0;
  std::size_t wildcard_entries = 0;
};

// Reads the file the way the plug-in does (a .dat) or as the plain JSON that
// would be encrypted into one, and reports both lists.
CheckResult CheckFile(const std::u16string& path, InputKind kind);

// Whether the bytes are plain JSON text rather than an encrypted whitelist:
// text throughout, and after an optional byte-order mark and blanks a "{",
// "[" or a comment. Every command that must tell the two apart asks this.
bool LooksLikePlainJson(const std::vector<std::uint8_t>& bytes);

// The report for the bytes of a plain JSON text, as if encrypted into a .dat.
CheckResult CheckJsonBytes(const std::vector<std::uint8_t>& json, const std::string& name);

// The lists part of the report, for a parsed root.
CheckResult CheckRoot(const Json::Value& root);

// Texts as the report shows them: quoted, with anything but printable ASCII escaped.
std::string Quote(std::u16string_view text);
std::string FormatIpv4(const std::uint8_t* bytes);
// RFC 5952 text: lower case, the longest run of zero groups as "::".
std::string FormatIpv6(const Ipv6Address& address);

}  // namespace halden::tool
