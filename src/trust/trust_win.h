#pragma once
#include <string>

namespace halden {

// The module trust check: true only for a file with a valid embedded
// Authenticode signature whose signer chain is trusted and whose signer is one
// of the configured publishers. Refuses an empty path and a missing file.
bool IsTrustedFile(const std::u16string& path);

// The same check over an open handle to the file at path, so that what is
// verified is what the handle holds, whatever happens to the path.
bool IsTrustedFile(const std::u16string& path, void* file_handle);

}  // namespace halden
