#include "env/shared_block_win.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/shared_block_win.h"
#include "common/scoped_handle_win.h"
#include "common/win32.h"

namespace halden {
namespace {

constexpr DWORD kPage = 4096;

MEMORY_BASIC_INFORMATION RegionOf(const volatile std::uint32_t* view) {
  MEMORY_BASIC_INFORMATION region{};
  VirtualQuery(const_cast<const std::uint32_t*>(view), &region, sizeof region);
  return region;
}

struct MappedBlock {
  SharedBlock block;
  MappedBlock() { MapSharedBlock(block); }
  ~MappedBlock() { UnmapSharedBlock(block); }
};

bool BlockExists() { return testing::ProbeSharedBlock() != ERROR_FILE_NOT_FOUND; }

std::wstring SidText(PSID sid) {
  LPWSTR raw = nullptr;
  if (!ConvertSidToStringSidW(sid, &raw)) return L"?";
  const UniqueLocal<wchar_t> text(raw);
  return text.get();
}

std::wstring WellKnownSidText(WELL_KNOWN_SID_TYPE type) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  if (!CreateWellKnownSid(type, nullptr, sid, &size)) return L"!";
  return SidText(sid);
}

// Generic rights as the section object stores them.
ACCESS_MASK SectionRights(ACCESS_MASK mask) {
  GENERIC_MAPPING mapping = {STANDARD_RIGHTS_READ | SECTION_QUERY | SECTION_MAP_READ,
                             STANDARD_RIGHTS_WRITE | SECTION_MAP_WRITE,
                             STANDARD_RIGHTS_EXECUTE | SECTION_MAP_EXECUTE, SECTION_ALL_ACCESS};
  MapGenericMask(&mask, &mapping);
  return mask;
}

struct Ace {
  BYTE type;
  BYTE flags;
  ACCESS_MASK rights;
  std::wstring sid;
};

// The object's access list; a missing list (everyone allowed) is one entry "none".
std::vector<Ace> ReadAccessList(HANDLE object) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                      nullptr, &raw) != ERROR_SUCCESS) {
    return {};
  }
  const UniqueLocal<void> descriptor(raw);
  if (!dacl) return {Ace{0xFF, 0, 0, L"none"}};
  std::vector<Ace> aces;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return {};
    const auto* header = static_cast<ACE_HEADER*>(entry);
    Ace ace{header->AceType, header->AceFlags, 0, L""};
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
      ace.rights = SectionRights(allowed->Mask);
      ace.sid = SidText(&allowed->SidStart);
    }
    aces.push_back(ace);
  }
  return aces;
}

// This thread, as the same user with the administrators group only for denying.
class AsNonAdministrator {
 public:
  AsNonAdministrator() {
    UniqueHandle process_token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY,
                          process_token.put())) {
      return;
    }
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof admins;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size)) return;
    SID_AND_ATTRIBUTES deny_only{admins, 0};
    UniqueHandle restricted;
    if (!CreateRestrictedToken(process_token.get(), 0, 1, &deny_only, 0, nullptr, 0, nullptr,
                               restricted.put())) {
      return;
    }
    UniqueHandle impersonation;
    if (!DuplicateTokenEx(restricted.get(), TOKEN_IMPERSONATE | TOKEN_QUERY, nullptr,
                          SecurityImpersonation, TokenImpersonation, impersonation.put())) {
      return;
    }
    active_ = SetThreadToken(nullptr, impersonation.get()) != FALSE;
  }
  AsNonAdministrator(const AsNonAdministrator&) = delete;
  AsNonAdministrator& operator=(const AsNonAdministrator&) = delete;
  ~AsNonAdministrator() {
    if (active_) RevertToSelf();
  }
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

// The name is machine-wide: every test starts and ends without the block.
class SharedBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(BlockExists()) << "a block is left over"; }
  void TearDown() override { EXPECT_FALSE(BlockExists()) << "the test left the block open"; }
};

TEST_F(SharedBlockTest, FreshBlockReadsZeroInBothSwitches) {
  MappedBlock mapped;
  const SharedBlock& block = mapped.block;
  ASSERT_NE(block.mapping, nullptr);
  ASSERT_NE(block.view, nullptr);
  EXPECT_EQ(block.size, 64u);
  EXPECT_EQ(block.view[0], 0u);
  EXPECT_EQ(block.view[1], 0u);
  for (int i = 2; i < 16; ++i) EXPECT_EQ(block.view[i], 0u) << "word " << i;
  EXPECT_EQ(RegionOf(block.view).Protect, static_cast<DWORD>(PAGE_READWRITE));
}

TEST_F(SharedBlockTest, MapFillsTheWholeRecord) {
  SharedBlock block;
  block.size = 0;
  block.mapping = INVALID_HANDLE_VALUE;  // stale values that Map must not keep or close
  MapSharedBlock(block);
  EXPECT_EQ(block.size, 64u);
  EXPECT_NE(block.mapping, INVALID_HANDLE_VALUE);
  EXPECT_NE(block.mapping, nullptr);
  EXPECT_NE(block.view, nullptr);
  UnmapSharedBlock(block);
}

TEST_F(SharedBlockTest, MappingHandleIsNotInherited) {
  MappedBlock mapped;
  ASSERT_NE(mapped.block.mapping, nullptr);
  DWORD flags = HANDLE_FLAG_INHERIT;
  ASSERT_TRUE(GetHandleInformation(mapped.block.mapping, &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

TEST_F(SharedBlockTest, FreshBlockGrantsFullAccessToSystemAndAdministratorsOnly) {
  MappedBlock mapped;
  ASSERT_NE(mapped.block.mapping, nullptr);
  std::vector<Ace> aces = ReadAccessList(mapped.block.mapping);
  ASSERT_EQ(aces.size(), 2u);
  std::vector<std::wstring> sids;
  for (std::size_t i = 0; i < aces.size(); ++i) {
    SCOPED_TRACE(i);
    const Ace& ace = aces[i];
    EXPECT_EQ(ace.type, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace.flags, 0);
    EXPECT_EQ(ace.rights, static_cast<ACCESS_MASK>(FILE_MAP_ALL_ACCESS));
    sids.push_back(ace.sid);
  }
  std::vector<std::wstring> expected = {WellKnownSidText(WinLocalSystemSid),
                                        WellKnownSidText(WinBuiltinAdministratorsSid)};
  std::sort(sids.begin(), sids.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sids, expected);
}

TEST_F(SharedBlockTest, AccountOutsideTheAdministratorsIsRefused) {
  MappedBlock mapped;
  ASSERT_NE(mapped.block.view, nullptr);
  {
    AsNonAdministrator as_user;
    ASSERT_TRUE(as_user.active());
    UniqueHandle refused(OpenFileMappingW(FILE_MAP_READ, FALSE, kSharedBlockName));
    EXPECT_FALSE(refused.valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  // The same call as an administrator, so the refusal above is the access list's.
  UniqueHandle granted(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kSharedBlockName));
  EXPECT_TRUE(granted.valid());
}

TEST_F(SharedBlockTest, ExistingBlockIsOpenedAsItIs) {
  struct Case {
    const char* name;
    const char16_t* sddl;
    DWORD size;
    bool opened;
  };
  const Case cases[] = {
      {"same size, open to everyone", u"D:P(A;;GA;;;WD)", 64, true},
      {"three pages, open to everyone", u"D:P(A;;GA;;;WD)", 3 * kPage, true},
      {"read-only for everyone", u"D:P(A;;0x4;;;WD)", 64, false},  // 0x4: FILE_MAP_READ
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What another component of the agent would have made before the plug-in.
    testing::AgentSharedBlock other;
    ASSERT_EQ(other.Create(c.sddl, c.size), 0u);
    ASSERT_FALSE(other.existed());
    const std::vector<Ace> before = ReadAccessList(other.mapping());
    ASSERT_EQ(before.size(), 1u);
    {
      MappedBlock mapped;
      const SharedBlock& block = mapped.block;
      EXPECT_EQ(block.size, 64u);
      if (!c.opened) {
        EXPECT_EQ(block.mapping, nullptr);
        EXPECT_EQ(block.view, nullptr);
        continue;
      }
      ASSERT_NE(block.mapping, nullptr);
      ASSERT_NE(block.view, nullptr);

      const std::vector<Ace> after = ReadAccessList(block.mapping);
      ASSERT_EQ(after.size(), 1u);
      EXPECT_EQ(after[0].sid, WellKnownSidText(WinWorldSid));
      EXPECT_EQ(after[0].rights, before[0].rights);

      // The whole object is mapped, not the 64 bytes asked for.
      ASSERT_EQ(RegionOf(block.view).RegionSize, (c.size + kPage - 1) / kPage * kPage);

      UniqueView writer(MapViewOfFile(other.mapping(), FILE_MAP_WRITE, 0, 0, 0));
      ASSERT_TRUE(writer.valid());
      static_cast<volatile std::uint32_t*>(writer.get())[c.size / 4 - 1] = 0xA5A5A5A5u;
      EXPECT_EQ(block.view[c.size / 4 - 1], 0xA5A5A5A5u);
    }
  }
}

TEST_F(SharedBlockTest, WriteThroughAnotherMappingIsSeenAtOnce) {
  MappedBlock mapped;
  ASSERT_NE(mapped.block.view, nullptr);
  UniqueHandle other(OpenFileMappingW(FILE_MAP_WRITE, FALSE, kSharedBlockName));
  ASSERT_TRUE(other.valid());
  UniqueView writer(MapViewOfFile(other.get(), FILE_MAP_WRITE, 0, 0, 64));
  ASSERT_TRUE(writer.valid());
  auto* bytes = static_cast<volatile unsigned char*>(writer.get());

  bytes[4] = 1;  // DNS switch, little-endian
  EXPECT_EQ(mapped.block.view[1], 1u);
  EXPECT_EQ(mapped.block.view[0], 0u);
  bytes[0] = 2;  // socket switch
  EXPECT_EQ(mapped.block.view[0], 2u);
  bytes[4] = 0;
  EXPECT_EQ(mapped.block.view[1], 0u);
}

TEST_F(SharedBlockTest, UnmapTwiceIsHarmless) {
  SharedBlock block;
  MapSharedBlock(block);
  ASSERT_NE(block.view, nullptr);
  ASSERT_EQ(RegionOf(block.view).Protect, static_cast<DWORD>(PAGE_READWRITE));
  block.view[0] = 5;

  UnmapSharedBlock(block);
  EXPECT_EQ(block.mapping, nullptr);
  EXPECT_EQ(block.view, nullptr);
  EXPECT_FALSE(BlockExists());
  UnmapSharedBlock(block);
  EXPECT_EQ(block.mapping, nullptr);
  EXPECT_EQ(block.view, nullptr);

  SharedBlock never_mapped;
  UnmapSharedBlock(never_mapped);
  EXPECT_EQ(never_mapped.mapping, nullptr);

  // Closed for real: mapping again gives a fresh block.
  MapSharedBlock(block);
  ASSERT_NE(block.view, nullptr);
  EXPECT_EQ(block.view[0], 0u);
  UnmapSharedBlock(block);
}

}  // namespace
}  // namespace halden
