// The export and import tables of the DLL file itself.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "agent/plugin_module_win.h"
#include "common/agent_contract.h"
#include "common/win32.h"
#include "halden_test_paths.h"

namespace {

// Checks the plug-in DLL twice: as raw bytes on disk and as a module the loader has mapped.
// PeImage reads the whole file into memory and turns the RVAs stored in its headers into file
// offsets, so the tests can walk the export and import tables without loading the DLL. Pointers it
// hands out point into its own buffer and are valid only while the PeImage lives.
class PeImage {
 public:
  explicit PeImage(const wchar_t* path) {
    // Text mode on Windows would translate line ends and shift every offset after them.
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A file that could not be opened leaves the buffer empty, so it fails here too.
  bool ok() const { return bytes_.size() > 0x400; }

  template <class T>
  const T* At(std::size_t offset) const {
    if (offset + sizeof(T) > bytes_.size()) throw std::out_of_range("PE offset");
    return reinterpret_cast<const T*>(bytes_.data() + offset);
  }
  const IMAGE_NT_HEADERS32* Nt() const {
    return At<IMAGE_NT_HEADERS32>(At<IMAGE_DOS_HEADER>(0)->e_lfanew);
  }
  // Tables are addressed as mapped in memory, but the buffer has the file's layout. With a section
  // at RVA 0x3000 whose raw data starts at 0x1800, RVA 0x3010 gives offset 0x1810.
  std::size_t RvaToOffset(DWORD rva) const {
    const IMAGE_NT_HEADERS32* nt = Nt();
    // The section table follows the optional header, whose size is read from the file header.
    const auto* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
        reinterpret_cast<const char*>(&nt->OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
      const auto& s = sections[i];
      if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.Misc.VirtualSize) {
        return rva - s.VirtualAddress + s.PointerToRawData;
      }
    }
    throw std::out_of_range("RVA outside every section");
  }
  std::string StringAt(DWORD rva) const { return At<char>(RvaToOffset(rva)); }

 private:
  std::vector<char> bytes_;
};

TEST(Exports, ExactlyTheTwoEntryPointsByNameAndOrdinal) {
  PeImage pe(halden::AsWide(halden::test_paths::kPluginDll));
  ASSERT_TRUE(pe.ok());
  const IMAGE_NT_HEADERS32* nt = pe.Nt();
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
  const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(dir.VirtualAddress, 0u);
  const auto* exports = pe.At<IMAGE_EXPORT_DIRECTORY>(pe.RvaToOffset(dir.VirtualAddress));
  EXPECT_EQ(exports->Base, 1u);
  EXPECT_EQ(exports->NumberOfFunctions, 2u);
  // Fatal on a mismatch, because the loop below indexes the name tables by this count.
  ASSERT_EQ(exports->NumberOfNames, 2u);
  const auto* names = pe.At<DWORD>(pe.RvaToOffset(exports->AddressOfNames));
  const auto* ordinals = pe.At<WORD>(pe.RvaToOffset(exports->AddressOfNameOrdinals));
  std::map<std::string, DWORD> by_name;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    // The ordinal table holds indexes into the function table, without the base: index 0 with base
    // 1 is ordinal 1.
    by_name[pe.StringAt(names[i])] = exports->Base + ordinals[i];
  }
  namespace agent = halden::agent;
  const std::map<std::string, DWORD> expected = {{agent::kOldLogExport, agent::kOldLogOrdinal},
                                                 {agent::kNotifyExport, agent::kNotifyOrdinal}};
  EXPECT_EQ(by_name, expected);
}

TEST(Exports, TheLoadedModuleResolvesTheSameEntryPoints) {
  namespace agent = halden::agent;
  halden::testing::PluginModule plugin;
  ASSERT_EQ(plugin.Load(halden::test_paths::kPluginDll), 0u);
  const HMODULE module = plugin.handle();
  EXPECT_EQ(GetProcAddress(module, agent::kNotifyExport), GetProcAddress(module, MAKEINTRESOURCEA(agent::kNotifyOrdinal)));
  EXPECT_EQ(GetProcAddress(module, agent::kOldLogExport), GetProcAddress(module, MAKEINTRESOURCEA(agent::kOldLogOrdinal)));
  // Two failed lookups would also compare equal above, so a null result is ruled out here.
  EXPECT_NE(GetProcAddress(module, MAKEINTRESOURCEA(agent::kNotifyOrdinal)), nullptr);
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(3)), nullptr);
  // The name must be exported without the stdcall suffix for 8 bytes of arguments.
  EXPECT_EQ(GetProcAddress(module, (std::string(agent::kNotifyExport) + "@8").c_str()), nullptr);
}

TEST(Exports, ImportsNoRuntimeOrThreadingLibrary) {
  PeImage pe(halden::AsWide(halden::test_paths::kPluginDll));
  ASSERT_TRUE(pe.ok());
  const auto& dir = pe.Nt()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  ASSERT_NE(dir.VirtualAddress, 0u);
  std::set<std::string> imported;
  // The descriptor array has no count; an entry with a zero Name ends it.
  for (const auto* d = pe.At<IMAGE_IMPORT_DESCRIPTOR>(pe.RvaToOffset(dir.VirtualAddress)); d->Name;
       ++d) {
    std::string name = pe.StringAt(d->Name);
    // DLL names are case-insensitive, so KERNEL32.dll must match too.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    imported.insert(name);
  }
  EXPECT_TRUE(imported.count("kernel32.dll"));
  // Substring searches also catch file names that carry a version or suffix.
  for (const auto& name : imported) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name.find("libstdc++"), std::string::npos);
    EXPECT_EQ(name.find("libgcc"), std::string::npos);
    EXPECT_EQ(name.find("pthread"), std::string::npos);
    EXPECT_EQ(name.find("jsoncpp"), std::string::npos);
    EXPECT_EQ(name.find("boost"), std::string::npos);
  }
}

}  // namespace
