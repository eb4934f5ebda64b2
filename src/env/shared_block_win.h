#pragma once
#include <cstdint>

#include "common/win32.h"

namespace halden {

// The agent's 64-byte configuration block: word 0 switches socket logging,
// word 1 DNS logging.
struct SharedBlock {
  HANDLE mapping = nullptr;
  volatile std::uint32_t* view = nullptr;  // null when mapping failed
  std::uint32_t size = 64;
};

constexpr wchar_t kSharedBlockName[] = L"Global\\SHARE_{82EC62E7-5AD5-443f-BF17-6A3F5A563271}";

// Creates (or opens, when it exists) the block, readable and writable only by
// the system account and the administrators, and maps all of it.
void MapSharedBlock(SharedBlock& block);

// Unmaps the view and closes the mapping.
void UnmapSharedBlock(SharedBlock& block);

}  // namespace halden
