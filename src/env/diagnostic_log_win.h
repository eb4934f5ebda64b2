#pragma once
#include <string>

#include "env/diagnostic_log.h"

namespace halden {

// Where the process-wide logger writes: below the common application-data folder,
// "HaldenCorvane6\HaldenEntNetLogPlugin-<host exe>.log"; empty when the folder is unknown.
std::u16string DiagnosticLogPath();

// The log directory's security: full access for the system account and the
// administrators, none for anyone else. Free with LocalFree.
void* NewLogDirectorySecurity();

// Creates the log directory with that security.
bool CreateLogDirectory(const std::u16string& path);


}  // namespace halden
