#include "file_access.h"

#include <cstring>

namespace halden::tool {

namespace {

// Layouts of the self-relative security descriptor, its access list and its
// entries, as Windows documents them (all little-endian).
constexpr std::size_t kDescriptorHeader = 20;
constexpr std::uint16_t kDaclPresent = 0x0004;
constexpr std::uint16_t kSelfRelative = 0x8000;
constexpr std::size_t kAclHeader = 8;
constexpr std::uint8_t kInheritOnly = 0x08;
// Entries that grant: allowed, allowed-object, allowed-callback, allowed-callback-object.
bool Grants(std::uint8_t type) { return type == 0 || type == 5 || type == 9 || type == 11; }
// Rights that let an account read the data, directly or by changing the access list.
constexpr std::uint32_t kReadData = 0x00000001;
constexpr std::uint32_t kWriteDac = 0x00040000;
constexpr std::uint32_t kWriteOwner = 0x00080000;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kMaximumAllowed = 0x02000000;
constexpr std::uint32_t kReading = kReadData | kWriteDac | kWriteOwner | kGenericAll | kGenericRead | kMaximumAllowed;

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The SID's length when a whole one starts at sid within size bytes, else 0.
std::size_t SidLength(const std::uint8_t* sid, std::size_t size) {
  if (size < 8 || sid[0] != 1 || sid[1] > 15) return 0;
  const std::size_t length = 8 + 4u * sid[1];
  return length <= size ? length : 0;
}

bool IsSystemOrAdministrators(const std::uint8_t* sid, std::size_t length) {
  static const std::uint8_t kSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  static const std::uint8_t kAdministrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
  return (length == sizeof kSystem && std::memcmp(sid, kSystem, length) == 0) ||
         (length == sizeof kAdministrators && std::memcmp(sid, kAdministrators, length) == 0);
}

}  // namespace

std::string SidText(const std::uint8_t* sid, std::size_t size) {
  const std::size_t length = SidLength(sid, size);
  if (length == 0) return "(not a SID)";
  std::uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = authority << 8 | sid[i];
  std::string text = "S-1-" + std::to_string(authority);
  for (std::size_t i = 0; i < sid[1]; ++i) text += "-" + std::to_string(U32(sid + 8 + 4 * i));
  struct Known {
    const char* sid;
    const char* name;
  };
  static const Known kKnown[] = {
      {"S-1-5-18", "SYSTEM"},          {"S-1-5-32-544", "Administrators"}, {"S-1-1-0", "Everyone"},
      {"S-1-5-11", "Authenticated Users"}, {"S-1-5-32-545", "Users"},     {"S-1-5-32-546", "Guests"},
      {"S-1-5-32-547", "Power Users"}, {"S-1-5-4", "INTERACTIVE"},        {"S-1-3-0", "CREATOR OWNER"},
      {"S-1-3-4", "OWNER RIGHTS"},     {"S-1-5-19", "LOCAL SERVICE"},      {"S-1-5-20", "NETWORK SERVICE"},
      {"S-1-5-7", "ANONYMOUS LOGON"},
  };
  for (const auto& k : kKnown) {
    if (text == k.sid) return text + " (" + k.name + ")";
  }
  return text;
}

AccessReview ReviewWhitelistAccess(const std::uint8_t* sd, std::size_t size) {
  AccessReview review;
  if (sd == nullptr || size < kDescriptorHeader || sd[0] != 1) return review;
  const std::uint16_t control = U16(sd + 2);
  if ((control & kSelfRelative) == 0) return review;
  const std::uint32_t owner_at = U32(sd + 4);
  const std::uint32_t dacl_at = U32(sd + 16);

  if (owner_at != 0) {
    if (owner_at >= size) return review;
    const std::size_t length = SidLength(sd + owner_at, size - owner_at);
    if (length == 0) return review;
    if (!IsSystemOrAdministrators(sd + owner_at, length)) {
      review.findings.push_back("its owner " + SidText(sd + owner_at, length) +
                                " can change its access list, and so read it");
    }
  }

  if ((control & kDaclPresent) == 0 || dacl_at == 0) {
    // No access list at all, or an empty ("null") one: everyone has every right.
    review.readable = true;
    review.findings.push_back("it has no access list, so every account can read it");
    return review;
  }
  if (dacl_at > size || size - dacl_at < kAclHeader) return review;
  const std::uint8_t* acl = sd + dacl_at;
  const std::size_t acl_size = U16(acl + 2);
  const std::size_t count = U16(acl + 4);
  if (acl_size < kAclHeader || acl_size > size - dacl_at) return review;
  std::size_t at = kAclHeader;
  for (std::size_t n = 0; n < count; ++n) {
    if (acl_size - at < 4) return review;
    const std::uint8_t* ace = acl + at;
    const std::uint8_t type = ace[0];
    const std::uint8_t flags = ace[1];
    const std::size_t ace_size = U16(ace + 2);
    if (ace_size < 4 || ace_size > acl_size - at) return review;
    at += ace_size;
    // Entries that only children inherit say nothing of the file itself;
    // denying entries are left aside (the judgement stays on the safe side).
    if (!Grants(type) || (flags & kInheritOnly) != 0) continue;
    if (ace_size < 12) return review;
    const std::uint32_t mask = U32(ace + 4);
    // The object forms carry flags and two optional GUIDs before the SID.
    std::size_t sid_at = 8;
    if (type == 5 || type == 11) {
      if (ace_size < 12) return review;
      const std::uint32_t object_flags = U32(ace + 8);
      sid_at = 12 + ((object_flags & 1) ? 16 : 0) + ((object_flags & 2) ? 16 : 0);
      if (sid_at > ace_size) return review;
    }
    const std::size_t sid_length = SidLength(ace + sid_at, ace_size - sid_at);
    if (sid_length == 0) return review;
    if ((mask & kReading) != 0 && !IsSystemOrAdministrators(ace + sid_at, sid_length)) {
      review.findings.push_back(SidText(ace + sid_at, sid_length) + " can read it" +
                                ((mask & (kWriteDac | kWriteOwner)) != 0 && (mask & (kReadData | kGenericRead |
                                                                                     kGenericAll)) == 0
                                     ? " (it may change the access list)"
                                     : ""));
    }
  }
  review.readable = true;
  review.tight = review.findings.empty();
  return review;
}

}  // namespace halden::tool
