#include "env/shared_block_win.h"

#include <sddl.h>

#include "common/scoped_handle_win.h"
#include "common/win32.h"
#include "env/found_object_win.h"

namespace halden {

namespace {

// Protected, so that nothing is inherited from the object directory: full access
// for the local system account and the administrators, and nobody else.
constexpr wchar_t kSharedBlockSddl[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)";

}  // namespace

void MapSharedBlock(SharedBlock& block) {
  block.mapping = nullptr;
  block.view = nullptr;
  block.size = 64;

  PSECURITY_DESCRIPTOR raw_descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kSharedBlockSddl, SDDL_REVISION_1,
                                                            &raw_descriptor, nullptr)) {
    // Without the descriptor the block would get the default, wider security.
    return;
  }
  const UniqueLocal<void> descriptor(raw_descriptor);

  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor.get();
  attributes.bInheritHandle = FALSE;

  // An existing block (ERROR_ALREADY_EXISTS) is opened as it is: the
  // descriptor and the size apply only to a new one. Any user may create the
  // name first, so an existing one is used only when its owner is trusted.
  SetLastError(ERROR_SUCCESS);
  UniqueHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                          block.size, kSharedBlockName));
  const DWORD error = GetLastError();
  if (!mapping) {
    LogObjectProblem(kSharedBlockName,
                     error == ERROR_INVALID_HANDLE ? ObjectProblem::kWrongType : ObjectProblem::kCannotOpen,
                     error);
    return;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    if (!HasTrustedOwner(mapping.get(), SE_KERNEL_OBJECT)) {
      LogObjectProblem(kSharedBlockName, ObjectProblem::kForeignOwner);
      return;
    }
  } else {
    LogObjectProblem(kSharedBlockName, ObjectProblem::kCreated);
  }

  UniqueView view(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  block.mapping = mapping.release();
  block.view = static_cast<volatile std::uint32_t*>(view.release());
}

void UnmapSharedBlock(SharedBlock& block) {
  UniqueView(const_cast<std::uint32_t*>(block.view)).reset();
  block.view = nullptr;
  UniqueHandle(block.mapping).reset();
  block.mapping = nullptr;
}

}  // namespace halden
