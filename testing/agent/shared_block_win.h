#pragma once
// The agent's configuration block (name, size and switch words:
// common/agent_contract.h), made the way the agent makes it before it loads
// the plug-in, so that the plug-in opens this one instead of making its own
// (which would read all zero); or made by another party, to hold its name.
#include <cstdint>

#include "common/agent_contract.h"
#include "common/scoped_handle_win.h"

namespace halden::testing {

// The access list of the plug-in's own block: the system and the administrators only.
inline constexpr char16_t kSystemAndAdministratorsOnly[] = u"D:P(A;;GA;;;SY)(A;;GA;;;BA)";

class AgentSharedBlock {
 public:
  AgentSharedBlock() = default;
  // Made with the default security and both switches as given; a failure is
  // reported (in a test: a failure of the test).
  AgentSharedBlock(std::uint32_t socket_on, std::uint32_t dns_on);
  AgentSharedBlock(const AgentSharedBlock&) = delete;
  AgentSharedBlock& operator=(const AgentSharedBlock&) = delete;

  // Makes (or opens, when it exists) and maps the block, with the security
  // the SDDL text gives (null: the default); 0 on success, else the Win32 error.
  DWORD Create(const char16_t* sddl = nullptr, std::uint32_t size = agent::kSharedBlockSize);
  // Whether another party held a block of that name already.
  bool existed() const { return existed_; }
  bool mapped() const { return view_.valid(); }
  HANDLE mapping() const { return mapping_.get(); }
  void Close();

  // Each does nothing while no block is mapped.
  void SetSwitches(std::uint32_t socket_on, std::uint32_t dns_on);
  void SetSocket(std::uint32_t on) { SetWord(agent::kSocketSwitchWord, on); }
  void SetDns(std::uint32_t on) { SetWord(agent::kDnsSwitchWord, on); }
  // 0 while no block is mapped.
  std::uint32_t Socket() const { return Word(agent::kSocketSwitchWord); }
  std::uint32_t Dns() const { return Word(agent::kDnsSwitchWord); }

 private:
  void SetWord(int index, std::uint32_t value);
  std::uint32_t Word(int index) const;

  UniqueHandle mapping_;
  UniqueView view_;
  bool existed_ = false;
};

// Opens the block by its name and closes it again: 0 when that works, else the
// Win32 error (ERROR_FILE_NOT_FOUND: nobody holds the name).
DWORD ProbeSharedBlock();

}  // namespace halden::testing
