#include "agent/shared_block_win.h"

#include <sddl.h>

#include "agent/setup_failure.h"

namespace halden::testing {

AgentSharedBlock::AgentSharedBlock(std::uint32_t socket_on, std::uint32_t dns_on) {
  if (const DWORD error = Create()) {
    ReportSetupFailure(Severity::kNonFatal, "cannot make the shared block, error " + std::to_string(error));
  }
  SetSwitches(socket_on, dns_on);
}

DWORD AgentSharedBlock::Create(const char16_t* sddl, std::uint32_t size) {
  Close();
  UniqueLocal<void> descriptor;
  if (sddl) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(AsWide(sddl), SDDL_REVISION_1, &raw, nullptr)) {
      return GetLastError();
    }
    descriptor.reset(raw);
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  mapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, sddl ? &attributes : nullptr, PAGE_READWRITE, 0, size,
                                    AsWide(agent::kSharedBlockName)));
  if (!mapping_) return GetLastError();
  existed_ = GetLastError() == ERROR_ALREADY_EXISTS;
  view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_ALL_ACCESS, 0, 0, size));
  if (!view_) return GetLastError();
  return 0;
}

void AgentSharedBlock::Close() {
  view_.reset();
  mapping_.reset();
  existed_ = false;
}

void AgentSharedBlock::SetSwitches(std::uint32_t socket_on, std::uint32_t dns_on) {
  SetSocket(socket_on);
  SetDns(dns_on);
}

void AgentSharedBlock::SetWord(int index, std::uint32_t value) {
  if (!view_) return;
  InterlockedExchange(static_cast<volatile LONG*>(view_.get()) + index, static_cast<LONG>(value));
}

std::uint32_t AgentSharedBlock::Word(int index) const {
  return view_ ? static_cast<const volatile std::uint32_t*>(view_.get())[index] : 0;
}

DWORD ProbeSharedBlock() {
  UniqueHandle block(OpenFileMappingW(FILE_MAP_READ, FALSE, AsWide(agent::kSharedBlockName)));
  return block ? 0 : GetLastError();
}

}  // namespace halden::testing
