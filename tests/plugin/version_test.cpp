// What support reads from the shipped modules' version resources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/files_win.h"
#include "build_settings.h"
#include "common/text.h"
#include "common/win32.h"
#include "halden_test_paths.h"

namespace halden {
namespace {

struct VersionResource {
  bool ok = false;
  std::vector<unsigned char> data;

  explicit VersionResource(const wchar_t* file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
    if (size == 0) return;
    data.resize(size);
    ok = GetFileVersionInfoW(file, 0, size, data.data()) != FALSE;
  }
  std::string Text(const wchar_t* name) const {
    void* value = nullptr;
    UINT units = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(data.data(), path.c_str(), &value, &units) || units == 0) return "(none)";
    return Utf16ToUtf8(std::u16string(static_cast<const char16_t*>(value)));
  }
  const VS_FIXEDFILEINFO* Fixed() const {
    void* value = nullptr;
    UINT bytes = 0;
    if (!VerQueryValueW(data.data(), L"\\", &value, &bytes) || bytes < sizeof(VS_FIXEDFILEINFO)) return nullptr;
    return static_cast<const VS_FIXEDFILEINFO*>(value);
  }
};

TEST(Version, ShippedModulesCarryTheProjectsVersionAndSettings) {
  struct Case {
    const wchar_t* file;
    const char* original_name;
    DWORD type;
  };
  const Case cases[] = {{AsWide(test_paths::kPluginDll), "HaldenEntNetLogPlugin.dll", VFT_DLL},
                        {AsWide(test_paths::kWhitelistTool), "whitelist-tool.exe", VFT_APP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.original_name);
    const VersionResource version(c.file);
    ASSERT_TRUE(version.ok) << GetLastError();
    EXPECT_EQ(version.Text(L"FileVersion"), settings::kVersion);
    EXPECT_EQ(version.Text(L"ProductVersion"), settings::kVersion);
    EXPECT_EQ(version.Text(L"OriginalFilename"), c.original_name);
    EXPECT_EQ(version.Text(L"CompanyName"), "Halden");
    EXPECT_EQ(version.Text(L"Comments"),
              std::string("key fingerprint ") + settings::kKeyFingerprint + "; roots fingerprint " +
                  settings::kRootsFingerprint + "; test settings: 1");
    const VS_FIXEDFILEINFO* fixed = version.Fixed();
    ASSERT_NE(fixed, nullptr);
    const std::string dotted = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                               std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                               std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(dotted, settings::kVersion);
    EXPECT_EQ(fixed->dwFileType, c.type);

    // The PE image version: major and minor of the same version.
    const std::string bytes = testing::ReadFileBytes(AsUtf16(c.file));
    ASSERT_GT(bytes.size(), sizeof(IMAGE_DOS_HEADER));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
    ASSERT_LT(static_cast<std::size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS32), bytes.size());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(bytes.data() + dos->e_lfanew);
    EXPECT_EQ(std::to_string(nt->OptionalHeader.MajorImageVersion) + "." +
                  std::to_string(nt->OptionalHeader.MinorImageVersion),
              dotted.substr(0, dotted.rfind('.')));
  }
}

}  // namespace
}  // namespace halden
