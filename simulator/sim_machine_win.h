#pragma once
// The simulator's own view of the files it is given: what it finds where a
// user points it. The agent's side of the machine (the App Paths value, the
// shared block, the change events, the plug-in's load) comes from
// testing/agent.
#include <string>

namespace halden::sim {

std::u16string FullPath(const std::u16string& path);
std::u16string ExecutablePath();
bool IsDirectory(const std::u16string& path);
bool IsFile(const std::u16string& path);

}  // namespace halden::sim
