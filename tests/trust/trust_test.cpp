#include "trust/trust_win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/log_tail.h"
#include "common/agent_contract.h"
#include "common/text.h"
#include "common/win32.h"
#include "halden_test_paths.h"

#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

namespace halden {
namespace {

using testing::Narrow;

std::u16string SignedModule(const char16_t* name) {
  return std::u16string(test_paths::kSignedDir) + u"\\" + name;
}

bool FileExists(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(AsWide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether the image's certificate table (data directory 4) is present, read
// straight from the file, so a refusal can be told apart from "no signature".
bool HasCertificateTable(const std::u16string& path) {
  std::ifstream in(AsWide(path), std::ios::binary);
  auto read32 = [&in](std::streamoff at) {
    std::uint32_t value = 0;
    in.seekg(at);
    in.read(reinterpret_cast<char*>(&value), sizeof(value));
    return in ? value : 0u;
  };
  const std::uint32_t pe = read32(0x3c);
  if (pe == 0 || read32(pe) != 0x00004550) return false;  // "PE\0\0"
  // PE32 optional header: the data directories start 96 bytes in.
  const std::streamoff directory = pe + 24 + 96 + 4 * 8;
  return read32(directory) != 0 && read32(directory + 4) != 0;
}

struct ModuleCase {
  const char* name;
  const char16_t* file;
  bool carries_signature;
  bool trusted;
};

const ModuleCase kModuleCases[] = {
    {"signed by the trusted publisher", u"trust_signed.dll", true, true},
    {"the installation marker, signed by the trusted publisher", agent::kMarkerFile, true, true},
    {"unsigned", u"trust_unsigned.dll", false, false},
    {"one byte of code flipped after signing", u"trust_tampered.dll", true, false},
    {"another publisher under the trusted root", u"trust_other.dll", true, false},
    {"the trusted publisher's name under an untrusted root", u"trust_untrusted_root.dll", true, false},
    // The machine trusts this root as much as the pinned one; the build does not pin it.
    {"the trusted publisher's name under a second trusted root", u"trust_second_root.dll", true, false},
};

TEST(IsTrustedFile, JudgesSignedModules) {
  for (const ModuleCase& c : kModuleCases) {
    SCOPED_TRACE(c.name);
    const std::u16string path = SignedModule(c.file);
    ASSERT_TRUE(FileExists(path)) << Narrow(path);
    ASSERT_EQ(c.carries_signature, HasCertificateTable(path)) << Narrow(path);
    EXPECT_EQ(c.trusted, IsTrustedFile(path)) << Narrow(path);
  }
}

// The signer chain's error status as Windows alone sees it (any root of the
// machine's store will do), or ~0 when the signature itself does not verify.
DWORD MachineChainStatus(const std::u16string& path) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = AsWide(path);
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG verified = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  DWORD status = ~0u;
  if (verified == ERROR_SUCCESS) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (signer && signer->pChainContext) status = signer->pChainContext->TrustStatus.dwErrorStatus;
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return status;
}

// Only the build's pins tell these apart: the machine trusts both chains.
TEST(IsTrustedFile, OnlyThePinnedRootVouchesForThePublisher) {
  struct Case {
    const char* name;
    const char16_t* file;
    bool trusted;
  };
  const Case cases[] = {
      {"under the pinned root", u"trust_signed.dll", true},
      {"under a second root of the machine's store", u"trust_second_root.dll", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string path = SignedModule(c.file);
    ASSERT_EQ(MachineChainStatus(path), static_cast<DWORD>(CERT_TRUST_NO_ERROR))
        << "the test prefix does not trust the root of " << Narrow(path);
    EXPECT_EQ(IsTrustedFile(path), c.trusted);
  }
  // The helper above can tell an untrusted chain.
  EXPECT_NE(MachineChainStatus(SignedModule(u"trust_untrusted_root.dll")), static_cast<DWORD>(CERT_TRUST_NO_ERROR));
}

class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    path_ = AsUtf16(base);
    path_ += u"halden_trust_" + AsciiToUtf16(std::to_string(GetCurrentProcessId()));
    CreateDirectoryW(AsWide(path_), nullptr);
  }
  ~TempDir() {
    for (const std::u16string& file : files_) DeleteFileW(AsWide(file));
    RemoveDirectoryW(AsWide(path_));
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::u16string& path() const { return path_; }
  std::u16string Add(const char16_t* name) {
    files_.push_back(path_ + u"\\" + name);
    return files_.back();
  }

 private:
  std::u16string path_;
  std::vector<std::u16string> files_;
};

TEST(IsTrustedFile, RefusesWhatIsNoSignedModule) {
  TempDir temp;
  const std::u16string text_file = temp.Add(u"not_a_module.dll");
  {
    std::ofstream out(AsWide(text_file), std::ios::binary);
    out << "MZ but nothing after it";
  }
  ASSERT_TRUE(FileExists(text_file));

  const std::u16string trusted = SignedModule(u"trust_signed.dll");
  ASSERT_TRUE(IsTrustedFile(trusted));
  std::u16string with_nul = trusted;
  with_nul += u'\0';
  with_nul += u"ignored";

  struct Case {
    const char* name;
    std::u16string path;
  };
  const Case cases[] = {
      {"empty path", u""},
      {"missing file", SignedModule(u"no_such_module.dll")},
      {"directory", std::u16string(test_paths::kSignedDir)},
      {"file that is no image", text_file},
      {"trusted path followed by an embedded NUL", with_nul},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(IsTrustedFile(c.path));
  }
}

TEST(IsTrustedFile, VerdictFollowsTheFileNotItsPlace) {
  TempDir temp;
  const std::u16string signed_copy = temp.Add(u"copied_signed.dll");
  const std::u16string unsigned_copy = temp.Add(u"copied_unsigned.dll");
  ASSERT_TRUE(CopyFileW(AsWide(SignedModule(u"trust_signed.dll")), AsWide(signed_copy), FALSE));
  ASSERT_TRUE(CopyFileW(AsWide(SignedModule(u"trust_unsigned.dll")), AsWide(unsigned_copy), FALSE));

  EXPECT_TRUE(IsTrustedFile(signed_copy));
  EXPECT_FALSE(IsTrustedFile(unsigned_copy));
}

// No per-thread state: the same answers on many threads at once.
TEST(IsTrustedFile, SameVerdictsOnConcurrentThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 3;
  std::atomic<int> wrong{0};
  std::atomic<int> checked{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&wrong, &checked, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < std::size(kModuleCases); ++i) {
          // Each thread walks the cases from a different start.
          const ModuleCase& c = kModuleCases[(i + t) % std::size(kModuleCases)];
          if (IsTrustedFile(SignedModule(c.file)) != c.trusted) ++wrong;
          ++checked;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(kThreads * kRounds * static_cast<int>(std::size(kModuleCases)), checked.load());
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
}  // namespace halden
