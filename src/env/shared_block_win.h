#pragma once
#include <cstdint>

#include "common/agent_contract.h"
#include "common/win32.h"

namespace halden {

// The agent's configuration block (its name, size and words: common/agent_contract.h).
struct SharedBlock {
  HANDLE mapping = nullptr;
  volatile std::uint32_t* view = nullptr;  // null when mapping failed
  std::uint32_t size = agent::kSharedBlockSize;
};

inline const wchar_t* const kSharedBlockName = AsWide(agent::kSharedBlockName);

// Creates (or opens, when it exists) the block, readable and writable only by
// the system account and the administrators, and maps all of it.
void MapSharedBlock(SharedBlock& block);

// Unmaps the view and closes the mapping.
void UnmapSharedBlock(SharedBlock& block);

}  // namespace halden
