#pragma once
// What Windows tests change on the machine, and undo: files and folders, and
// the App Paths value through which the plug-in finds the installation.
#include <string>
#include <vector>

#include "common/win32.h"

namespace halden::testing {

inline constexpr wchar_t kAppPathsKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Haldensafe.exe";
inline constexpr wchar_t kAppPathsValue[] = L"Path";

// Deletes a folder with everything in it; missing is fine.
void RemoveTree(const std::wstring& dir);

// The whole file, or empty when it cannot be read (it may be open for writing).
std::string ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);

// The handles this process has open, from the system's handle table
// (GetProcessHandleCount answers 0 under Wine); 0 when it cannot be read.
unsigned OpenHandleCount();

// Sets the App Paths value to text (REG_SZ), creating the key when needed.
bool WriteAppPathsValue(const std::wstring& text);
void DeleteAppPathsValue();

// The App Paths value as it was, put back (or removed again) at the end.
class SavedAppPathsValue {
 public:
  SavedAppPathsValue();
  ~SavedAppPathsValue();
  SavedAppPathsValue(const SavedAppPathsValue&) = delete;
  SavedAppPathsValue& operator=(const SavedAppPathsValue&) = delete;

 private:
  bool had_value_ = false;
  DWORD type_ = REG_NONE;
  std::vector<BYTE> data_;
};

}  // namespace halden::testing
