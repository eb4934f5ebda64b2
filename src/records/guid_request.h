#pragma once
// The request block and reply of ProGuidMgr.dll's QueryGuidData.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halden {

struct GuidRequest {
  std::uint32_t process_id;
  std::uint32_t reserved;        // always zero
  char16_t text[17];             // always empty
  char16_t process_path[520];    // at most 519 characters and a NUL
  std::uint16_t padding;         // zero
};
static_assert(sizeof(GuidRequest) == 1084, "request block size");
static_assert(offsetof(GuidRequest, reserved) == 4, "request block layout");
static_assert(offsetof(GuidRequest, text) == 8, "request block layout");
static_assert(offsetof(GuidRequest, process_path) == 42, "request block layout");
static_assert(offsetof(GuidRequest, padding) == 1082, "request block layout");

constexpr std::size_t kGuidReplyUnits = 128;

// Zeroes the block and fills the process id and the path (cut to 519 characters).
void FillGuidRequest(GuidRequest& request, std::uint32_t process_id, std::u16string_view path);

// The reply text up to its NUL, never more than 127 units even when the module
// left no terminator.
std::u16string GuidReplyText(const char16_t (&reply)[kGuidReplyUnits]);
// The length of that text.
std::size_t GuidReplyLength(const char16_t (&reply)[kGuidReplyUnits]);

// QueryGuidData(request, reply) -> non-zero on success, __stdcall.
#if defined(_WIN32)
using QueryGuidDataFn = std::int32_t(__stdcall*)(const GuidRequest* request, char16_t* reply);
#endif

// Where the builders get process GUIDs from; the Windows build asks ProGuidMgr.dll.
class IProcessGuidSource {
 public:
  // Empty text when there is no GUID. May throw (e.g. after the provider is gone).
  virtual std::u16string QueryProcessGuid(std::u16string_view path, std::uint32_t process_id) = 0;

  // The same text into out (at most kGuidReplyUnits - 1 units and a NUL);
  // returns its length. A source that can answer without a heap call
  // overrides it. May throw like QueryProcessGuid.
  virtual std::size_t QueryProcessGuidInto(std::u16string_view path, std::uint32_t process_id,
                                           char16_t (&out)[kGuidReplyUnits]) {
    const std::u16string guid = QueryProcessGuid(path, process_id);
    const std::size_t n = guid.size() < kGuidReplyUnits ? guid.size() : kGuidReplyUnits - 1;
    guid.copy(out, n);
    out[n] = u'\0';
    return n;
  }

 protected:
  ~IProcessGuidSource() = default;
};

}  // namespace halden
