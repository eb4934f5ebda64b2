#include "records/guid_request.h"

#include <algorithm>
#include <cstring>

namespace halden {

namespace {
// The last unit of the path field always stays NUL.
constexpr std::size_t kPathCapacity = sizeof(GuidRequest::process_path) / sizeof(char16_t) - 1;
}  // namespace

void FillGuidRequest(GuidRequest& request, std::uint32_t process_id, std::u16string_view path) {
  std::memset(&request, 0, sizeof request);
  request.process_id = process_id;
  const std::size_t count = std::min(path.size(), kPathCapacity);
  if (count != 0) std::memcpy(request.process_path, path.data(), count * sizeof(char16_t));
}

std::u16string GuidReplyText(const char16_t (&reply)[kGuidReplyUnits]) {
  return std::u16string(reply, GuidReplyLength(reply));
}

std::size_t GuidReplyLength(const char16_t (&reply)[kGuidReplyUnits]) {
  // The module owns the buffer during the call; a reply without a terminator
  // still ends inside it.
  std::size_t length = 0;
  while (length < kGuidReplyUnits - 1 && reply[length] != 0) ++length;
  return length;
}

}  // namespace halden
