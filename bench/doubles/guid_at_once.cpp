// A ProGuidMgr.dll for timing runs: answers every request at once with the
// tests' text for the process, records nothing and reads no environment.
#include "common/win32.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t kReplyUnits = 128;

}  // namespace

extern "C" std::int32_t __stdcall QueryGuidData(const void* request, char16_t* reply) {
  if (request == nullptr || reply == nullptr) return 0;
  std::uint32_t id;
  std::memcpy(&id, request, sizeof id);
  // "{GUID-<decimal id>}", like the tests' double.
  char16_t digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + id % 10);
    id /= 10;
  } while (id != 0);
  static constexpr char16_t kHead[] = u"{GUID-";
  std::size_t at = 0;
  for (char16_t c : kHead) {
    if (c) reply[at++] = c;
  }
  while (n > 0) reply[at++] = digits[--n];
  reply[at++] = u'}';
  reply[at] = 0;
  static_assert(sizeof kHead / sizeof kHead[0] + 10 + 2 < kReplyUnits, "reply fits");
  return 1;
}
