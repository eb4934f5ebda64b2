#pragma once
#include <string>

namespace halden {

// The module trust check: true only for a file with a valid embedded
// Authenticode signature whose signer chain is trusted and whose signer is one
// of the configured publishers. Refuses an empty path and a missing file.
bool IsTrustedFile(const std::u16string& path);

}  // namespace halden
