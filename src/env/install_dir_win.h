#pragma once
// The agent's installation directory and the gate every companion module passes.
#include <cstdint>
#include <string>

namespace halden {

// The directory named by the App Paths registry value, once its "safelive.dll"
// passes the load gate; cached from then on. Empty when none is found; a
// failed lookup is tried again only after a back-off (1 s doubling to 60 s).
std::u16string GetInstallDir();

// The installation directory joined with a relative path ("." and ".."
// resolved); empty when there is no installation directory or the result does
// not fit the classic 260-unit path.
std::u16string JoinInstallPath(const std::u16string& relative);

// True when the path is not empty, the file exists and the trust check accepts it.
bool MayLoadModule(const std::u16string& path);

// What a refused module file was: its volume, file index, size and last write
// time. A file with the same stamp is the same file, unchanged.
struct FileStamp {
  std::uint32_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::uint64_t write_time = 0;
  bool operator==(const FileStamp& o) const {
    return volume == o.volume && index == o.index && size == o.size && write_time == o.write_time;
  }
};
bool ReadFileStamp(const std::u16string& path, FileStamp* stamp);

// The tick count that the retries of companion lookups are paced by; tests
// move it forward instead of waiting out a back-off, or stop it so that real
// time does not count at all.
std::uint32_t CompanionTickCount();
void AdvanceCompanionTicksForTest(std::uint32_t ms);
void StopCompanionTicksForTest();

// A local path on a fixed or removable drive of this machine; a UNC or mapped
// network path is refused for modules and for the installation directory.
bool IsLocalPath(const std::u16string& path);

// The load gate for one companion path that is tried again and again. Each
// attempt opens the file once, sharing reads only (no writer, no rename, no
// delete while it is held), verifies that handle, loads the module while it is
// held and checks that the loaded image is that file. A file that was refused
// is refused again without another trust check until it changes. Not
// thread-safe: its user serialises the attempts.
class ModuleGate {
 public:
  // True when the file passes; the marker file is only checked, never loaded.
  bool MayLoad(const std::u16string& path);
  // The loaded module, or null when the file is refused or does not load.
  void* Load(const std::u16string& path);

 private:
  // Opens and judges the file; the handle is kept open while it is loaded.
  bool Admit(const std::u16string& path, void** held);

  bool refused_known_ = false;
  FileStamp refused_;
};

// Where the loader looks for a companion module's own dependencies.
enum class ModuleSearch {
  // Its directory and System32, nowhere else (LOAD_LIBRARY_SEARCH_* flags).
  kModuleDirAndSystem32,
  // Its directory first, then the system's standard order, which goes on to the
  // Windows directories, the current directory and the PATH
  // (LOAD_WITH_ALTERED_SEARCH_PATH): the best a system without those flags has.
  kAlteredSearchPath,
};

// The search this system supports: kModuleDirAndSystem32 when kernel32 has AddDllDirectory.
ModuleSearch SystemModuleSearch();

// Loads a module that MayLoadModule admitted by its full path, with the search
// that SystemModuleSearch() gives. Null for an empty or relative path.
void* LoadCompanionModule(const std::u16string& path);

// The same with a chosen search, so that both can be tried on one system.
void* LoadCompanionModule(const std::u16string& path, ModuleSearch search);

}  // namespace halden
