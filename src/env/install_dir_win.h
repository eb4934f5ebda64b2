#pragma once
// The agent's installation directory: named by the App Paths registry value,
// and the agent's only when its marker "safelive.dll" passes the load gate
// (env/companion_module_win.h).
#include <string>

namespace halden {

// The directory named by the App Paths registry value, once its "safelive.dll"
// passes the load gate; cached from then on. Empty when none is found; a
// failed lookup is tried again only after a back-off (1 s doubling to 60 s; a
// marker held by another process every 500 ms). A lasting failure writes one
// line naming its reason; the directory found after one writes a TRACE line.
// Takes the directory's lock, which no other lock of the plug-in's nests in
// except the logger's.
std::u16string GetInstallDir();

// The installation directory joined with a relative path ("." and ".."
// resolved); empty when there is no installation directory or the result does
// not fit the classic 260-unit path.
std::u16string JoinInstallPath(const std::u16string& relative);

// True when the path is not empty, the file exists and the trust check accepts it.
bool MayLoadModule(const std::u16string& path);

}  // namespace halden
