#pragma once
// Who may read a whitelist file, judged from its security descriptor (the
// self-relative form Windows hands out), so that the judgement can be tested
// with descriptors built by hand: Wine keeps no access lists on files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halden::tool {

struct AccessReview {
  bool readable = false;  // the descriptor could be read
  bool tight = false;     // only the system account and the administrators can read the file
  // Why it is not tight, one sentence each (an account that can read it, an
  // owner that can change the access list, no access list at all).
  std::vector<std::string> findings;
};

AccessReview ReviewWhitelistAccess(const std::uint8_t* descriptor, std::size_t size);

// "S-1-5-18 (SYSTEM)": the standard text of a SID, with the name of a well-known one.
std::string SidText(const std::uint8_t* sid, std::size_t size);

}  // namespace halden::tool
