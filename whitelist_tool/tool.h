#pragma once
// The whitelist tool's commands, independent of how the program is started.
#include <ostream>
#include <string>
#include <vector>

namespace halden::tool {

// Runs one command line, without the program name; returns the exit code.
// Reports go to out, error sentences to err. Never throws.
int RunTool(const std::vector<std::u16string>& args, std::ostream& out, std::ostream& err);

std::string HelpText();
// The version, the key's fingerprint and whether the tests' settings were used.
std::string VersionText();

}  // namespace halden::tool
