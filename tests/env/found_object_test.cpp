#include "env/found_object_win.h"

#include <gtest/gtest.h>

#include <string>

#include "common/scoped_handle_win.h"

#include <sddl.h>

namespace halden {
namespace {

UniqueLocal<void> Sid(const wchar_t* text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(text, &sid)) return UniqueLocal<void>();
  return UniqueLocal<void>(sid);
}

TEST(FoundObject, OnlyTheSystemTheAdministratorsOrThisProcessOwnWhatIsUsed) {
  const auto me = Sid(L"S-1-5-21-7-7-7-1000");
  const auto my_default_owner = Sid(L"S-1-5-21-7-7-7-513");
  struct Case {
    const char* name;
    const wchar_t* owner;  // null: no owner recorded
    bool trusted;
  };
  const Case cases[] = {
      {"local system", L"S-1-5-18", true},
      {"administrators", L"S-1-5-32-544", true},
      {"this process's user", L"S-1-5-21-7-7-7-1000", true},
      {"the owner this process gives new objects", L"S-1-5-21-7-7-7-513", true},
      {"another local user", L"S-1-5-21-7-7-7-1001", false},
      {"the same user number of another machine", L"S-1-5-21-8-8-8-1000", false},
      {"everyone", L"S-1-1-0", false},
      {"users", L"S-1-5-32-545", false},
      {"local service", L"S-1-5-19", false},
      {"no owner recorded", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto owner = c.owner ? Sid(c.owner) : UniqueLocal<void>();
    if (c.owner) {
      ASSERT_TRUE(owner);
    }
    EXPECT_EQ(IsTrustedOwner(owner.get(), me.get(), my_default_owner.get()), c.trusted);
  }
  // Without the process's own accounts only the well-known ones pass.
  EXPECT_FALSE(IsTrustedOwner(Sid(L"S-1-5-21-7-7-7-1000").get(), nullptr, nullptr));
  EXPECT_TRUE(IsTrustedOwner(Sid(L"S-1-5-18").get(), nullptr, nullptr));
}

TEST(FoundObject, OwnerOfARealObjectIsRead) {
  struct Case {
    const char* name;
    const wchar_t* sddl;  // null: no descriptor
    bool trusted;
  };
  const Case cases[] = {
      {"made by this process", nullptr, true},
      {"made with a descriptor naming no owner", L"D:(A;;GA;;;WD)", true},
      {"made for the system", L"O:SYD:(A;;GA;;;WD)", true},
      {"made by another account", L"O:S-1-5-21-1-2-3-1001D:(A;;GA;;;WD)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (c.sddl) {
      ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &raw, nullptr));
    }
    const UniqueLocal<void> descriptor(raw);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    UniqueHandle event(CreateEventW(c.sddl ? &attributes : nullptr, FALSE, FALSE, nullptr));
    ASSERT_TRUE(event);
    EXPECT_EQ(HasTrustedOwner(event.get(), SE_KERNEL_OBJECT), c.trusted);
  }
}

}  // namespace
}  // namespace halden
