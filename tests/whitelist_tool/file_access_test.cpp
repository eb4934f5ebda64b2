// Whether only the system account and the administrators can read a
// whitelist file, judged from security descriptors built here: Wine keeps no
// access lists on files, so the Windows answer cannot be staged there.
#include "file_access.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halden::tool {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A SID: revision 1, the authority, the sub-authorities.
Bytes Sid(std::uint8_t authority, std::vector<std::uint32_t> subs) {
  Bytes b(8 + 4 * subs.size(), 0);
  b[0] = 1;
  b[1] = static_cast<std::uint8_t>(subs.size());
  b[7] = authority;
  for (std::size_t i = 0; i < subs.size(); ++i) Put32(b, 8 + 4 * i, subs[i]);
  return b;
}
const Bytes kSystem = Sid(5, {18});
const Bytes kAdministrators = Sid(5, {32, 544});
const Bytes kUsers = Sid(5, {32, 545});
const Bytes kEveryone = Sid(1, {0});
const Bytes kSomeone = Sid(5, {21, 1111, 2222, 3333, 1001});

struct Ace {
  std::uint8_t type;  // 0 allowed, 1 denied
  std::uint8_t flags;
  std::uint32_t mask;
  Bytes sid;
};

constexpr std::uint32_t kFullControl = 0x001F01FF;
constexpr std::uint32_t kFileRead = 0x00120089;  // FILE_GENERIC_READ
constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kReadControl = 0x00020000 | 0x00100000;  // READ_CONTROL | SYNCHRONIZE
constexpr std::uint32_t kWriteDac = 0x00040000;
constexpr std::uint8_t kInheritOnly = 0x08 | 0x01;  // inherit only, to files below

// A self-relative descriptor: header, owner, then the access list (or none).
Bytes Descriptor(const Bytes& owner, const std::vector<Ace>* dacl, bool null_dacl = false) {
  Bytes b(20, 0);
  b[0] = 1;
  unsigned control = 0x8000;  // self-relative
  Put32(b, 4, 20);
  b.insert(b.end(), owner.begin(), owner.end());
  if (dacl || null_dacl) control |= 0x0004;  // an access list is present
  if (dacl) {
    const std::size_t at = b.size();
    Put32(b, 16, static_cast<std::uint32_t>(at));
    Bytes acl(8, 0);
    acl[0] = 2;
    Put16(acl, 4, static_cast<unsigned>(dacl->size()));
    for (const Ace& a : *dacl) {
      Bytes ace(8, 0);
      ace[0] = a.type;
      ace[1] = a.flags;
      Put16(ace, 2, static_cast<unsigned>(8 + a.sid.size()));
      Put32(ace, 4, a.mask);
      ace.insert(ace.end(), a.sid.begin(), a.sid.end());
      acl.insert(acl.end(), ace.begin(), ace.end());
    }
    Put16(acl, 2, static_cast<unsigned>(acl.size()));
    b.insert(b.end(), acl.begin(), acl.end());
  }
  Put16(b, 2, control);
  return b;
}

TEST(WhitelistAccess, OnlySystemAndAdministratorsReadingIsTight) {
  const std::vector<Ace> tight = {{0, 0, kFullControl, kSystem}, {0, 0, kFullControl, kAdministrators}};
  const std::vector<Ace> users_read = {{0, 0, kFullControl, kSystem}, {0, 0, kFileRead, kUsers}};
  const std::vector<Ace> everyone_generic = {{0, 0, kFullControl, kSystem}, {0, 0, kGenericRead, kEveryone}};
  const std::vector<Ace> inherit_only = {{0, 0, kFullControl, kSystem}, {0, kInheritOnly, kFileRead, kUsers}};
  const std::vector<Ace> attributes_only = {{0, 0, kFullControl, kAdministrators}, {0, 0, kReadControl, kUsers}};
  const std::vector<Ace> denied_only = {{0, 0, kFullControl, kSystem}, {1, 0, kFileRead, kEveryone}};
  const std::vector<Ace> may_change = {{0, 0, kFullControl, kSystem}, {0, 0, kWriteDac, kSomeone}};
  const std::vector<Ace> empty = {};
  struct Case {
    const char* name;
    Bytes descriptor;
    bool tight;
    std::vector<std::string> findings;
  };
  const Case cases[] = {
      {"system and administrators, owned by the administrators", Descriptor(kAdministrators, &tight), true, {}},
      {"owned by the system", Descriptor(kSystem, &tight), true, {}},
      {"an empty access list: nobody but the owner's right to change it", Descriptor(kSystem, &empty), true, {}},
      {"users may read", Descriptor(kAdministrators, &users_read), false, {"S-1-5-32-545 (Users) can read it"}},
      {"everyone, by the generic right", Descriptor(kSystem, &everyone_generic), false,
       {"S-1-1-0 (Everyone) can read it"}},
      {"an entry only files below inherit", Descriptor(kSystem, &inherit_only), true, {}},
      {"users see only its attributes and access list", Descriptor(kSystem, &attributes_only), true, {}},
      {"a denying entry grants nothing", Descriptor(kSystem, &denied_only), true, {}},
      {"an account that may change the access list", Descriptor(kSystem, &may_change), false,
       {"S-1-5-21-1111-2222-3333-1001 can read it (it may change the access list)"}},
      {"owned by an ordinary account", Descriptor(kSomeone, &tight), false,
       {"its owner S-1-5-21-1111-2222-3333-1001 can change its access list, and so read it"}},
      {"no access list", Descriptor(kSystem, nullptr), false,
       {"it has no access list, so every account can read it"}},
      {"a null access list", Descriptor(kSystem, nullptr, true), false,
       {"it has no access list, so every account can read it"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AccessReview review = ReviewWhitelistAccess(c.descriptor.data(), c.descriptor.size());
    EXPECT_TRUE(review.readable);
    EXPECT_EQ(review.tight, c.tight);
    EXPECT_EQ(review.findings, c.findings);
  }
}

TEST(WhitelistAccess, ABrokenDescriptorIsNotKnownRatherThanTight) {
  const std::vector<Ace> tight = {{0, 0, kFullControl, kSystem}};
  const Bytes whole = Descriptor(kSystem, &tight);
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    const AccessReview review = ReviewWhitelistAccess(whole.data(), cut);
    EXPECT_FALSE(review.tight);
  }
  Bytes absolute = whole;
  absolute[3] = 0;  // not self-relative
  EXPECT_FALSE(ReviewWhitelistAccess(absolute.data(), absolute.size()).readable);
  EXPECT_FALSE(ReviewWhitelistAccess(nullptr, 0).readable);
}

}  // namespace
}  // namespace halden::tool
