#pragma once
// The parts of a path below the installation directory (common/agent_contract.h).
#include <string>
#include <string_view>

namespace halden::testing {

// "WhiteIpDns.dat" of "EntClient\WhiteIpDns.dat".
inline std::u16string FileNameOf(std::u16string_view relative) {
  const std::size_t slash = relative.rfind(u'\\');
  return std::u16string(slash == std::u16string_view::npos ? relative : relative.substr(slash + 1));
}

// "EntClient" of "EntClient\WhiteIpDns.dat"; empty for a file directly in the directory.
inline std::u16string FolderOf(std::u16string_view relative) {
  const std::size_t slash = relative.rfind(u'\\');
  return std::u16string(slash == std::u16string_view::npos ? std::u16string_view() : relative.substr(0, slash));
}

}  // namespace halden::testing
