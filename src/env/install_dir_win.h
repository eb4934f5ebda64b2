#pragma once
// The agent's installation directory and the gate every companion module passes.
#include <string>

namespace halden {

// The directory named by the App Paths registry value, once its "safelive.dll"
// passes the load gate; cached from then on. Empty when none is found.
std::u16string GetInstallDir();

// The installation directory joined with a relative path ("." and ".."
// resolved); empty when there is no installation directory or the result does
// not fit the classic 260-unit path.
std::u16string JoinInstallPath(const std::u16string& relative);

// True when the path is not empty, the file exists and the trust check accepts it.
bool MayLoadModule(const std::u16string& path);

// Loads a module that MayLoadModule admitted by its full path, so that its own
// dependencies come only from its directory and System32.
void* LoadCompanionModule(const std::u16string& path);

}  // namespace halden
