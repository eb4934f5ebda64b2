#pragma once
// The agent's App Paths value (HKLM, common/agent_contract.h), through which
// the plug-in finds the installation directory.
#include <optional>
#include <string>
#include <vector>

#include "common/win32.h"

namespace halden::testing {

struct RegistryData {
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;
};

// The value's type and bytes as stored; nullopt when the key or the value is missing.
std::optional<RegistryData> ReadAppPathsData();
// The value's text up to its terminator, when it is a REG_SZ; nullopt otherwise.
std::optional<std::u16string> ReadAppPathsValue();

// Each makes the key when it is missing; 0 on success, else the Win32 error.
// The text is written as an installer writes it: REG_SZ, with its terminator.
DWORD SetAppPathsValue(const std::u16string& text);
DWORD SetAppPathsData(DWORD type, const void* data, DWORD bytes);
DWORD DeleteAppPathsValue();

// The value as it was when this object was made, put back at Restore() or at
// the end, whoever changed it meanwhile: the old data, or no value (and no key,
// when there was none and nothing else went into it).
class AppPathsOverride {
 public:
  AppPathsOverride();
  ~AppPathsOverride() { Restore(); }
  AppPathsOverride(const AppPathsOverride&) = delete;
  AppPathsOverride& operator=(const AppPathsOverride&) = delete;

  // What was done, for a log line; empty after the first call.
  std::string Restore();

 private:
  bool key_existed_ = false;
  std::optional<RegistryData> saved_;
  bool restored_ = false;
};

}  // namespace halden::testing
