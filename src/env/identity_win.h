#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/win32.h"
#include "env/identity.h"

namespace halden {

// The answers of the running Windows. Not final: tests take away single
// answers to reach the fallbacks with the rest still real.
class WinIdentitySystem : public IIdentitySystem {
 public:
  bool ThreadAccountName(char16_t* buffer, std::uint32_t& size) override;
  bool VersionEx(OsVersionInfo& version) override;
  bool RegistryCurrentVersion(std::u16string& text) override;
  std::uint32_t BasicVersion() override;
  bool RtlVersion(std::int32_t& status, OsVersionInfo& version) override;
  bool CurrentSessionUserName(std::u16string& name, std::uint32_t& error) override;
  bool ProcessSnapshot(std::vector<ProcessEntry>& processes) override;
  bool ProcessAccountName(std::uint32_t pid, std::u16string& name) override;
};

// The account (without domain) that owns the process's token; name is
// NUL-terminated on success.
bool GetProcessAccountName(DWORD pid, wchar_t (&name)[260]);

// The interactive user's account name, without domain; empty when none is found.
std::u16string GetUserName();

}  // namespace halden
