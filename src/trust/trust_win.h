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

// Why the check refused a file.
enum class TrustRefusal {
  kNone,            // accepted
  kNoSignature,     // missing, unreadable, or no valid embedded signature
  kUntrustedChain,  // signed, but the chain does not end in a trusted root that is pinned
  kOtherPublisher,  // signed through a trusted chain by a publisher not configured
};

// The same check, and for a refused file why, with the signer's common name
// when a signature names one (empty otherwise).
bool IsTrustedFile(const std::u16string& path, void* file_handle, TrustRefusal* why,
                   std::u16string* signer);

}  // namespace halden
